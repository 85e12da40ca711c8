// The analysis steps as the driver runs them on its control block.
//
// The steps of src/analysis/ take typed control words (analysis::AnalysisControl, from which
// they read OrderingControl, SymbolicControl and the words of UpdateTableContext); the routines
// here copy those words from the control block before a step and back into it afterwards, as
// the step leaves them. A word that a step does not reach keeps the value it had.
#pragma once

#include <cstdint>

#include "analysis/analyse.h"
#include "analysis/ordering.h"
#include "analysis/schedules.h"
#include "analysis/symbolic.h"
#include "analysis/symbolic_factor.h"
#include "driver/control_block.h"

namespace vdx::driver {

// --- The control words of the analysis steps ----------------------------------------------
// The words of analysis::AnalysisControl from the control block, and all of them back (a word
// no step reached goes back as it was read).
analysis::AnalysisControl analysis_control(const control_block& cb) noexcept;
// The words of a call's analysis: the options of the call (ordering choice, threads, the
// caller's permutation mode, out-of-core level, processes, block size, dense columns) from
// `options` and the options that outlive their call (partial solve, Schur block, two-level
// switch, domain-split mode) from the handle's settled options; the set-up's presets and the
// sizes the sequencer leaves for the analysis (entries, domains, room of the domain list) from
// the control block.
analysis::AnalysisControl analysis_control(const control_block& cb, const CallOptions& options) noexcept;
void store_analysis_control(const analysis::AnalysisControl& w, control_block& cb) noexcept;

// --- The steps on the control block --------------------------------------------------------
// analysis::run_ordering (with the handle's kind cb.kind) and run_symbolic_factorization
// with the control words of cb, stored back afterwards.
int reorder1_vandrix_(analysis::OrderingContext& ctx, control_block& cb) noexcept;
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
// analysis::run_update_tables with the control words of cb (ndomains, two_level, nproc,
// mpp_domains, mpp_mode) and its results stored there: queue_length, update_count,
// sep_supernodes, max_block_size, and final_sep_lnz with mpp_mode 2. The result is also
// stored as cb.internal_error; on a failure the control words of the results are left as
// they were.
int reorder3_vandrix_(analysis::UpdateTableContext& ctx, control_block& cb) noexcept;

// --- Domain list ---------------------------------------------------------------------------
// ddist_init_vandrix_ with n, ndomains and the thread count of the control block.
void ddist_init_vandrix_(const control_block& cb, std::int32_t* iwork, const std::int32_t* ddist) noexcept;

}  // namespace vdx::driver
