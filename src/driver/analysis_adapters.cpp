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

// --- The control words of the analysis steps ----------------------------------------------

analysis::AnalysisControl analysis_control(const control_block& cb) noexcept {
  analysis::AnalysisControl w;
  w.preprocessing = cb.preprocessing;
  w.nproc = cb.nproc;
  w.mmd_maxint = cb.mmd_maxint;
  w.mmd_delta = cb.mmd_delta;
  w.cmd_release = cb.cmd_release;
  w.user_perm_mode = cb.user_perm_mode;
  w.matching = cb.matching;
  w.scaling = cb.scaling;
  w.ooc_level = cb.ooc_level;
  w.parallel_metis = cb.parallel_metis;
  w.partial_solve_mode = cb.partial_solve_mode;
  w.mpp_nodes = cb.mpp_nodes;
  w.nschur = cb.nschur;
  w.two_level = cb.two_level;
  w.block_size = cb.block_size;
  w.dense_columns = cb.dense_columns;
  w.symmetric_storage = cb.symmetric_storage;
  std::copy(std::begin(cb.metis_options), std::end(cb.metis_options), w.metis_options);
  w.nnz = cb.nnz;
  w.ddist_length = cb.ddist_length;
  w.n = cb.n;
  w.maxsup = cb.maxsup;
  w.ndomains = cb.ndomains;
  w.mpp_mode = cb.mpp_mode;
  w.mpp_domains = cb.mpp_domains;
  w.mpptest_mode = cb.mpptest_mode;
  w.adj_length = cb.adj_length;
  w.internal_error = cb.internal_error;
  w.partial_rows[0] = cb.partial_rows[0];
  w.partial_rows[1] = cb.partial_rows[1];
  w.group_separators_size = cb.group_separators_size;
  w.final_separator_size = cb.final_separator_size;
  w.max_block_size = cb.max_block_size;
  w.nsuper = cb.nsuper;
  w.max_chain_length = cb.max_chain_length;
  w.max_column_length = cb.max_column_length;
  w.max_group_lnz = cb.max_group_lnz;
  w.max_group_unz = cb.max_group_unz;
  w.lnz_length = cb.lnz_length.get();
  w.unz_length = cb.unz_length.get();
  w.lindx_length = cb.lindx_length.get();
  w.l_nonzeros = cb.l_nonzeros.get();
  w.tmpsiz = cb.tmpsiz;
  w.queue_length = cb.queue_length;
  w.update_count = cb.update_count;
  w.sep_supernodes = cb.sep_supernodes;
  w.final_sep_lnz = cb.final_sep_lnz;
  w.max_update_product = cb.max_update_product;
  w.work_size = cb.work_size;
  return w;
}

void store_analysis_control(const analysis::AnalysisControl& w, control_block& cb) noexcept {
  cb.n = w.n;
  cb.maxsup = w.maxsup;
  cb.ndomains = w.ndomains;
  cb.mpp_mode = w.mpp_mode;
  cb.mpp_domains = w.mpp_domains;
  cb.mpptest_mode = w.mpptest_mode;
  cb.adj_length = w.adj_length;
  cb.internal_error = w.internal_error;
  cb.partial_rows[0] = w.partial_rows[0];
  cb.partial_rows[1] = w.partial_rows[1];
  cb.group_separators_size = w.group_separators_size;
  cb.final_separator_size = w.final_separator_size;
  cb.max_block_size = w.max_block_size;
  cb.nsuper = w.nsuper;
  cb.max_chain_length = w.max_chain_length;
  cb.max_column_length = w.max_column_length;
  cb.max_group_lnz = w.max_group_lnz;
  cb.max_group_unz = w.max_group_unz;
  cb.lnz_length.set(w.lnz_length);
  cb.unz_length.set(w.unz_length);
  cb.lindx_length.set(w.lindx_length);
  cb.l_nonzeros.set(w.l_nonzeros);
  cb.tmpsiz = w.tmpsiz;
  cb.queue_length = w.queue_length;
  cb.update_count = w.update_count;
  cb.sep_supernodes = w.sep_supernodes;
  cb.final_sep_lnz = w.final_sep_lnz;
  cb.max_update_product = w.max_update_product;
  cb.work_size = w.work_size;
}

// --- The steps on the control block ---------------------------------------------------------

int reorder1_vandrix_(analysis::OrderingContext& ctx, control_block& cb) noexcept {
  analysis::AnalysisControl w = analysis_control(cb);
  const int code = analysis::run_ordering(ctx, cb.kind, w);
  store_analysis_control(w, cb);
  return code;
}

int reorder2_vandrix_(analysis::SymbolicFactorization& s, control_block& cb) noexcept {
  analysis::AnalysisControl w = analysis_control(cb);
  const int code = analysis::run_symbolic_factorization(s, w);
  store_analysis_control(w, cb);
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
  analysis::AnalysisControl w = analysis_control(cb);
  const int code = analysis::run_update_tables(ctx, w);
  store_analysis_control(w, cb);
  return code;
}

// --- Domain list ---------------------------------------------------------------------------

void ddist_init_vandrix_(const control_block& cb, std::int32_t* iwork, const std::int32_t* ddist) noexcept {
  ::ddist_init_vandrix_(cb.n, cb.ndomains, cb.nproc, iwork, ddist);
}

}  // namespace vdx::driver
