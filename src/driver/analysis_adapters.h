// The analysis steps as the driver runs them on its control block.
//
// The steps of src/analysis/ take typed control words (OrderingControl, SymbolicControl, the
// control words of UpdateTableContext); the routines here read those words from the control
// block before a step and store the step's results back into it afterwards, word for word
// as the step leaves them. A word that a step does not reach keeps the value it had.
#pragma once

#include <cstdint>

#include "analysis/ordering.h"
#include "analysis/schedules.h"
#include "analysis/symbolic.h"
#include "analysis/symbolic_factor.h"
#include "driver/control_block.h"

namespace vdx::driver {

// --- Ordering front end ----------------------------------------------------------------
// The control words of the ordering (with the handle's kind cb.kind), and their write-back:
// ndomains, mpp_mode, mpp_domains, mpptest_mode, adj_length, internal_error, both partial_rows
// words, group_separators_size, final_separator_size, max_block_size.
analysis::OrderingControl read_ordering_control(const control_block& cb) noexcept;
void write_ordering_control(const analysis::OrderingControl& ctl, control_block& cb) noexcept;

// reorder1_vandrix_ with the control words of cb (ctx.control is overwritten).
int reorder1_vandrix_(analysis::OrderingContext& ctx, control_block& cb) noexcept;

// --- Symbolic factorization ----------------------------------------------------------------
analysis::SymbolicControl read_symbolic_control(const control_block& cb) noexcept;
// Stores lnz_length, unz_length, max_group_lnz, max_group_unz, tmpsiz, max_column_length and
// internal_error.
void write_symbolic_control(const analysis::SymbolicControl& ctl, control_block& cb) noexcept;

// reorder2_vandrix_ with the control words of cb; s.control is left as it was.
int reorder2_vandrix_(analysis::SymbolicFactorization& s, control_block& cb) noexcept;

// The sizes of a symbolic factor as the control block holds them.
analysis::SymbolicSizes symbolic_sizes(const control_block& cb) noexcept;

// Stores nsuper, tmpsiz, max_chain_length, max_column_length, the group maxima and the four
// 64-bit counts of f into the control block. The group maxima are clamped to 2147483647:
// they fit their 32-bit words whenever the out-of-core layout uses them (the symbolic
// factorization refuses larger groups there) and only size memory estimates otherwise.
void store_symbolic_counts(const analysis::SymbolicFactor& f, control_block& cb) noexcept;

// A view of the arrays packed in a workspace: the layout from the integer block, the sizes
// and counts from the control block. Returns kSymbolicInvalidArgument (leaving `out` as it
// was) when an array lies outside the workspace or a size is negative.
int view_symbolic_workspace(const void* workspace, std::int64_t units, const control_block& cb,
                            analysis::SymbolicFactorView& out) noexcept;

// --- Update tables ------------------------------------------------------------------------
// reorder3_vandrix_ with the control words read from cb (ndomains, two_level, nproc,
// mpp_domains, mpp_mode) and the results stored there: queue_length, update_count,
// sep_supernodes, max_block_size, and final_sep_lnz with mpp_mode 2. The result is also
// stored as cb.internal_error; on a failure the control words of the results are left as
// they were.
int reorder3_vandrix_(analysis::UpdateTableContext& ctx, control_block& cb) noexcept;

// --- Domain list ---------------------------------------------------------------------------
// ddist_init_vandrix_ with n, ndomains and the thread count of the control block.
void ddist_init_vandrix_(const control_block& cb, std::int32_t* iwork, const std::int32_t* ddist) noexcept;

}  // namespace vdx::driver
