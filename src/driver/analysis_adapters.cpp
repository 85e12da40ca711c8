/*
 * Carries the control words of a handle between its control block and the typed words that the
 * analysis steps work on. Two tables of member-pointer pairs drive the copying: one lists the
 * words that are only loaded, the other those that are loaded before a step and stored after it.
 * Each step routine loads a local copy, runs its step on that copy and stores the second table
 * back. The remaining routines move the sizes and counts of a symbolic factor between the control
 * block and the analysis types.
 */
#include "driver/analysis_adapters.h"

#include <algorithm>
#include <climits>

#include "analysis/scaling.h"
#include "core/matrix_kind.h"
#include "core/word_copy.h"

namespace vdx::driver {

// The symbolic workspace records its arrays in the integer block at the entries that the
// readers of a finished factor use, and the two agree on the empty marker and the timers.
constexpr bool same_entry(analysis::SymbolicEntry a, IntegerEntry b) {
  // The entries come from two separate enumerations, so they are compared by their integer values.
  return static_cast<int>(a) == static_cast<int>(b);
}
// view_symbolic_workspace reads the layout straight from cb.integer_block, so an index that
// differed between the two sides would take one array's position for another's; the build stops
// instead.
static_assert(same_entry(analysis::entry_xsuper, int_xsuper) && same_entry(analysis::entry_xlindx, int_xlindx) &&
              same_entry(analysis::entry_lindx, int_lindx) && same_entry(analysis::entry_xlnz, int_xlnz) &&
              same_entry(analysis::entry_xunz, int_xunz) && same_entry(analysis::entry_snode, int_snode) &&
              same_entry(analysis::entry_perm, int_perm) && same_entry(analysis::entry_ddist, int_ddist));
static_assert(analysis::kEmptyEntry == unset_sentinel);
// run_analysis hands cb.real_block to the analysis and also writes the operation count there under
// the driver's index, so both names have to select the same slot.
static_assert(analysis::kOperationCountEntry == real_operation_count);

// --- The control words of the analysis steps ----------------------------------------------

namespace {

using analysis::AnalysisControl;

// The words of the control block as the typed control words hold them; the 64-bit counts
// live in two 32-bit words.
using core::copy_word;
// These two overloads join core::copy_word under one name, so the generic lambdas below can copy a
// split 64-bit count and a plain word with the same call.
void copy_word(std::int64_t& to, const Int64Words& from) noexcept { to = from.get(); }
void copy_word(Int64Words& to, std::int64_t from) noexcept { to.set(from); }

// The options the steps read: visit(control-block word, typed word) for each.
template <class Visit>
void option_words(Visit&& visit) {
  // A word listed only in this table is not stored back: what a step writes to it stays in the
  // local copy and is lost. The order of the entries has no effect.
  visit(&control_block::preprocessing, &AnalysisControl::preprocessing);
  visit(&control_block::nproc, &AnalysisControl::nproc);
  visit(&control_block::mmd_maxint, &AnalysisControl::mmd_maxint);
  visit(&control_block::mmd_delta, &AnalysisControl::mmd_delta);
  visit(&control_block::cmd_release, &AnalysisControl::cmd_release);
  visit(&control_block::user_perm_mode, &AnalysisControl::user_perm_mode);
  visit(&control_block::matching, &AnalysisControl::matching);
  visit(&control_block::scaling, &AnalysisControl::scaling);
  visit(&control_block::ooc_level, &AnalysisControl::ooc_level);
  visit(&control_block::parallel_metis, &AnalysisControl::parallel_metis);
  visit(&control_block::partial_solve_mode, &AnalysisControl::partial_solve_mode);
  visit(&control_block::mpp_nodes, &AnalysisControl::mpp_nodes);
  visit(&control_block::nschur, &AnalysisControl::nschur);
  visit(&control_block::two_level, &AnalysisControl::two_level);
  visit(&control_block::block_size, &AnalysisControl::block_size);
  visit(&control_block::dense_columns, &AnalysisControl::dense_columns);
  visit(&control_block::symmetric_storage, &AnalysisControl::symmetric_storage);
  visit(&control_block::metis_options, &AnalysisControl::metis_options);
  visit(&control_block::nnz, &AnalysisControl::nnz);
  visit(&control_block::ddist_length, &AnalysisControl::ddist_length);
}

// The words the steps read and write.
template <class Visit>
void result_words(Visit&& visit) {
  // A new result of a step has to be listed here to reach the control block. Since these words are
  // loaded first, one that the step leaves alone is written back with its old value.
  visit(&control_block::n, &AnalysisControl::n);
  visit(&control_block::maxsup, &AnalysisControl::maxsup);
  visit(&control_block::ndomains, &AnalysisControl::ndomains);
  visit(&control_block::mpp_mode, &AnalysisControl::mpp_mode);
  visit(&control_block::mpp_domains, &AnalysisControl::mpp_domains);
  visit(&control_block::mpptest_mode, &AnalysisControl::mpptest_mode);
  visit(&control_block::adj_length, &AnalysisControl::adj_length);
  visit(&control_block::internal_error, &AnalysisControl::internal_error);
  visit(&control_block::partial_rows, &AnalysisControl::partial_rows);
  visit(&control_block::group_separators_size, &AnalysisControl::group_separators_size);
  visit(&control_block::final_separator_size, &AnalysisControl::final_separator_size);
  visit(&control_block::max_block_size, &AnalysisControl::max_block_size);
  visit(&control_block::nsuper, &AnalysisControl::nsuper);
  visit(&control_block::max_chain_length, &AnalysisControl::max_chain_length);
  visit(&control_block::max_column_length, &AnalysisControl::max_column_length);
  visit(&control_block::max_group_lnz, &AnalysisControl::max_group_lnz);
  visit(&control_block::max_group_unz, &AnalysisControl::max_group_unz);
  // This length, the two after it and l_nonzeros are Int64Words in the control block and go
  // through the overloads above.
  visit(&control_block::lnz_length, &AnalysisControl::lnz_length);
  visit(&control_block::unz_length, &AnalysisControl::unz_length);
  visit(&control_block::lindx_length, &AnalysisControl::lindx_length);
  visit(&control_block::l_nonzeros, &AnalysisControl::l_nonzeros);
  visit(&control_block::tmpsiz, &AnalysisControl::tmpsiz);
  visit(&control_block::queue_length, &AnalysisControl::queue_length);
  visit(&control_block::update_count, &AnalysisControl::update_count);
  visit(&control_block::sep_supernodes, &AnalysisControl::sep_supernodes);
  visit(&control_block::final_sep_lnz, &AnalysisControl::final_sep_lnz);
  visit(&control_block::max_update_product, &AnalysisControl::max_update_product);
  visit(&control_block::work_size, &AnalysisControl::work_size);
}

}  // namespace

analysis::AnalysisControl analysis_control(const control_block& cb) noexcept {
  AnalysisControl w;
  // The destination comes first in copy_word; store_analysis_control swaps the two sides. The
  // parameters are auto because the member-pointer types vary from pair to pair.
  const auto load = [&](auto word, auto typed) { copy_word(w.*typed, cb.*word); };
  option_words(load);
  result_words(load);
  return w;
}

analysis::AnalysisControl analysis_control(const control_block& cb, const CallOptions& options) noexcept {
  // The full load has to come first, since the assignments below replace some of its words.
  AnalysisControl w = analysis_control(cb);
  w.preprocessing = options.ordering;
  w.nproc = options.threads;
  w.user_perm_mode = options.user_perm;
  w.ooc_level = options.ooc_level;
  w.mpp_nodes = options.mpp_nodes;
  w.block_size = options.block_size;
  w.dense_columns = options.dense_columns;
  const SettledOptions& settled = cb.settled;
  w.partial_solve_mode = settled.partial_solve_mode;
  w.nschur = settled.nschur;
  w.two_level = settled.two_level;
  // The one replaced word that is also in the result table. The others, such as nproc, hold for
  // this copy only and leave the control block's own word unchanged.
  w.mpp_mode = settled.mpp_mode;
  return w;
}

void store_analysis_control(const analysis::AnalysisControl& w, control_block& cb) noexcept {
  result_words([&](auto word, auto typed) { copy_word(cb.*word, w.*typed); });
  // The next analysis takes its starting mode from the settled options, not from cb.mpp_mode;
  // without this line it would begin with the mode from before this one.
  cb.settled.mpp_mode = w.mpp_mode;  // the domain-split mode the analysis kept
}

// --- The steps on the control block ---------------------------------------------------------

int reorder1_vandrix_(analysis::OrderingContext& ctx, control_block& cb) noexcept {
  // The overload without call options: the step sees the control block's own words, for instance
  // cb.nproc and not options.threads.
  analysis::AnalysisControl w = analysis_control(cb);
  const int code = analysis::run_ordering(ctx, cb.kind, w);
  // Stored whatever the code, so a failed step also hands back the words it had set by then.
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
  // A 64-bit count kept in two 32-bit words, hence get(); the other three sizes are plain words.
  z.lindx_length = cb.lindx_length.get();
  z.ddist_length = cb.ddist_length;
  return z;
}

void store_symbolic_counts(const analysis::SymbolicFactor& f, control_block& cb) noexcept {
  cb.nsuper = f.nsuper;
  cb.tmpsiz = f.tmpsiz;
  cb.max_chain_length = f.max_chain_length;
  cb.max_column_length = f.max_column_length;
  // The clamp runs in 64 bits before the cast: 5000000000 is stored as 2147483647, where a bare
  // cast would leave 705032704, a plausible but wrong size.
  cb.max_group_lnz = static_cast<int>(std::clamp<std::int64_t>(f.max_group_lnz, 0, INT32_MAX));
  cb.max_group_unz = static_cast<int>(std::clamp<std::int64_t>(f.max_group_unz, 0, INT32_MAX));
  cb.lnz_length.set(f.lnz_length);
  cb.unz_length.set(f.unz_length);
  cb.lindx_length.set(f.lindx_length);
  cb.l_nonzeros.set(f.l_nonzeros);
}

int view_symbolic_workspace(const void* workspace, std::int64_t units, const control_block& cb,
                            analysis::SymbolicFactorView& out) noexcept {
  // Filled locally and copied to out only at the end, so a refused workspace leaves the caller's
  // view untouched.
  analysis::SymbolicFactorView v;
  const int rc = analysis::view_symbolic_workspace(workspace, units, analysis::read_symbolic_layout(cb.integer_block),
                                                   symbolic_sizes(cb), v);
  if (rc != analysis::kSymbolicOk) return rc;
  // The counts come from the control block and not from the workspace, so cb must still hold those
  // of the factorization that filled it.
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
  // Only the result table goes back; two_level and nproc are inputs here and keep their values in
  // cb.
  store_analysis_control(w, cb);
  return code;
}

// --- Domain list ---------------------------------------------------------------------------

void ddist_init_vandrix_(const control_block& cb, std::int32_t* iwork, const std::int32_t* ddist) noexcept {
  ::ddist_init_vandrix_(cb.n, cb.ndomains, cb.nproc, iwork, ddist);
}

}  // namespace vdx::driver
