#include "driver/analysis_adapters.h"

#include <algorithm>
#include <climits>

#include "analysis/scaling.h"
#include "core/matrix_kind.h"

namespace vdx::driver {

// The symbolic workspace records its arrays in the integer block at the entries that the
// readers of a finished factor use, and the two agree on the empty marker and the timers.
constexpr bool same_entry(analysis::SymbolicEntry a, IntegerEntry b) {
  return static_cast<int>(a) == static_cast<int>(b);
}
static_assert(same_entry(analysis::entry_xsuper, int_xsuper) && same_entry(analysis::entry_xlindx, int_xlindx) &&
              same_entry(analysis::entry_lindx, int_lindx) && same_entry(analysis::entry_xlnz, int_xlnz) &&
              same_entry(analysis::entry_xunz, int_xunz) && same_entry(analysis::entry_snode, int_snode) &&
              same_entry(analysis::entry_perm, int_perm) && same_entry(analysis::entry_ddist, int_ddist));
static_assert(analysis::kEmptyEntry == unset_sentinel);
static_assert(analysis::kOperationCountEntry == real_operation_count);

// --- Ordering front end ----------------------------------------------------------------

analysis::OrderingControl read_ordering_control(const control_block& cb) noexcept {
  analysis::OrderingControl c;
  c.kind = cb.kind;  // the handle's kind, decoded at the door
  c.preprocessing = cb.preprocessing;
  c.nproc = cb.nproc;
  c.mmd_maxint = cb.mmd_maxint;
  c.mmd_delta = cb.mmd_delta;
  c.cmd_release = cb.cmd_release;
  c.user_perm_mode = cb.user_perm_mode;
  c.matching = cb.matching;
  c.ooc_level = cb.ooc_level;
  c.parallel_metis = cb.parallel_metis;
  c.partial_solve_mode = cb.partial_solve_mode;
  c.mpp_nodes = cb.mpp_nodes;
  c.nschur = cb.nschur;
  std::copy(std::begin(cb.metis_options), std::end(cb.metis_options), c.metis_options);
  c.ndomains = cb.ndomains;
  c.mpp_mode = cb.mpp_mode;
  c.mpp_domains = cb.mpp_domains;
  c.mpptest_mode = cb.mpptest_mode;
  c.adj_length = cb.adj_length;
  c.internal_error = cb.internal_error;
  c.partial_rows[0] = cb.partial_rows[0];
  c.partial_rows[1] = cb.partial_rows[1];
  c.group_separators_size = cb.group_separators_size;
  c.final_separator_size = cb.final_separator_size;
  c.max_block_size = cb.max_block_size;
  return c;
}

void write_ordering_control(const analysis::OrderingControl& c, control_block& cb) noexcept {
  cb.ndomains = c.ndomains;
  cb.mpp_mode = c.mpp_mode;
  cb.mpp_domains = c.mpp_domains;
  cb.mpptest_mode = c.mpptest_mode;
  cb.adj_length = c.adj_length;
  cb.internal_error = c.internal_error;
  cb.partial_rows[0] = c.partial_rows[0];
  cb.partial_rows[1] = c.partial_rows[1];
  cb.group_separators_size = c.group_separators_size;
  cb.final_separator_size = c.final_separator_size;
  cb.max_block_size = c.max_block_size;
}

int reorder1_vandrix_(analysis::OrderingContext& ctx, control_block& cb) noexcept {
  ctx.control = read_ordering_control(cb);
  const int code = ::reorder1_vandrix_(ctx);
  write_ordering_control(ctx.control, cb);
  return code;
}

// --- Symbolic factorization ----------------------------------------------------------------

analysis::SymbolicControl read_symbolic_control(const control_block& cb) noexcept {
  analysis::SymbolicControl c;
  c.n = cb.n;
  c.nsuper = cb.nsuper;
  c.nproc = cb.nproc;
  c.symmetric_storage = cb.symmetric_storage;
  c.ndomains = cb.ndomains;
  c.ooc_level = cb.ooc_level;
  c.partial_solve_mode = cb.partial_solve_mode;
  c.partial_rows = cb.partial_rows[0];
  c.mpp_mode = cb.mpp_mode;
  c.mpp_domains = cb.mpp_domains;
  c.mpptest_mode = cb.mpptest_mode;
  c.lnz_length = cb.lnz_length.get();
  c.unz_length = cb.unz_length.get();
  c.max_group_lnz = cb.max_group_lnz;
  c.max_group_unz = cb.max_group_unz;
  c.tmpsiz = cb.tmpsiz;
  c.max_column_length = cb.max_column_length;
  c.internal_error = cb.internal_error;
  return c;
}

void write_symbolic_control(const analysis::SymbolicControl& c, control_block& cb) noexcept {
  cb.lnz_length.set(c.lnz_length);
  cb.unz_length.set(c.unz_length);
  cb.max_group_lnz = c.max_group_lnz;
  cb.max_group_unz = c.max_group_unz;
  cb.tmpsiz = c.tmpsiz;
  cb.max_column_length = c.max_column_length;
  cb.internal_error = c.internal_error;
}

int reorder2_vandrix_(analysis::SymbolicFactorization& s, control_block& cb) noexcept {
  analysis::SymbolicControl c = read_symbolic_control(cb);
  analysis::SymbolicControl* const saved = s.control;
  s.control = &c;
  const int code = analysis::reorder2_vandrix_(s);
  s.control = saved;
  write_symbolic_control(c, cb);
  return code;
}

analysis::SymbolicSizes symbolic_sizes(const control_block& cb) noexcept {
  analysis::SymbolicSizes z;
  z.n = cb.n;
  z.nsuper = cb.nsuper;
  z.lindx_length = cb.lindx_length.get();
  z.ddist_length = cb.ddist_length;
  return z;
}

void store_symbolic_counts(const analysis::SymbolicFactor& f, control_block& cb) noexcept {
  cb.nsuper = f.nsuper;
  cb.tmpsiz = f.tmpsiz;
  cb.max_chain_length = f.max_chain_length;
  cb.max_column_length = f.max_column_length;
  cb.max_group_lnz = static_cast<int>(std::clamp<std::int64_t>(f.max_group_lnz, 0, INT32_MAX));
  cb.max_group_unz = static_cast<int>(std::clamp<std::int64_t>(f.max_group_unz, 0, INT32_MAX));
  cb.lnz_length.set(f.lnz_length);
  cb.unz_length.set(f.unz_length);
  cb.lindx_length.set(f.lindx_length);
  cb.l_nonzeros.set(f.l_nonzeros);
}

int view_symbolic_workspace(const void* workspace, std::int64_t units, const control_block& cb,
                            analysis::SymbolicFactorView& out) noexcept {
  analysis::SymbolicFactorView v;
  const int rc = analysis::view_symbolic_workspace(workspace, units, analysis::read_symbolic_layout(cb.integer_block),
                                                   symbolic_sizes(cb), v);
  if (rc != analysis::kSymbolicOk) return rc;
  v.tmpsiz = cb.tmpsiz;
  v.lnz_length = cb.lnz_length.get();
  v.unz_length = cb.unz_length.get();
  v.lindx_length = cb.lindx_length.get();
  v.l_nonzeros = cb.l_nonzeros.get();
  out = v;
  return analysis::kSymbolicOk;
}

// --- Update tables ------------------------------------------------------------------------

int reorder3_vandrix_(analysis::UpdateTableContext& ctx, control_block& cb) noexcept {
  ctx.ndomains = cb.ndomains;
  ctx.two_level = cb.two_level;
  ctx.nproc = cb.nproc;
  ctx.mpp_domains = cb.mpp_domains;
  ctx.mpp_mode = cb.mpp_mode;
  const int code = analysis::update_table_words_fit(ctx, analysis::reorder3_vandrix_(ctx));
  if (code == analysis::kUpdateTablesOk) {
    cb.queue_length = static_cast<std::int32_t>(ctx.queue_length);
    cb.update_count = static_cast<std::int32_t>(ctx.update_count);
    cb.sep_supernodes = ctx.sep_supernodes;
    cb.max_block_size = ctx.max_block_size;
    if (ctx.mpp_mode == 2) cb.final_sep_lnz = static_cast<std::int32_t>(ctx.final_sep_lnz);
  }
  cb.internal_error = code;
  return code;
}

// --- Domain list ---------------------------------------------------------------------------

void ddist_init_vandrix_(const control_block& cb, std::int32_t* iwork, const std::int32_t* ddist) noexcept {
  ::ddist_init_vandrix_(cb.n, cb.ndomains, cb.nproc, iwork, ddist);
}

}  // namespace vdx::driver
