// The steps of the analysis (see analyse.h).
#include "analysis/analyse.h"

#include <omp.h>

#include <algorithm>
#include <limits>
#include <new>
#include <span>
#include <vector>

#include "analysis/adjacency.h"
#include "analysis/compression.h"
#include "analysis/operation_count.h"
#include "core/word_copy.h"

namespace vdx::analysis {

// --- Control words of the steps -------------------------------------------------------------

namespace {

// The words of the ordering: those it only reads, then those it reads and writes (or only
// writes), as visit(OrderingControl word, AnalysisControl word).
template <class Visit>
void ordering_read_words(Visit&& visit) {
  visit(&OrderingControl::preprocessing, &AnalysisControl::preprocessing);
  visit(&OrderingControl::nproc, &AnalysisControl::nproc);
  visit(&OrderingControl::mmd_maxint, &AnalysisControl::mmd_maxint);
  visit(&OrderingControl::mmd_delta, &AnalysisControl::mmd_delta);
  visit(&OrderingControl::cmd_release, &AnalysisControl::cmd_release);
  visit(&OrderingControl::user_perm_mode, &AnalysisControl::user_perm_mode);
  visit(&OrderingControl::matching, &AnalysisControl::matching);
  visit(&OrderingControl::ooc_level, &AnalysisControl::ooc_level);
  visit(&OrderingControl::parallel_metis, &AnalysisControl::parallel_metis);
  visit(&OrderingControl::partial_solve_mode, &AnalysisControl::partial_solve_mode);
  visit(&OrderingControl::mpp_nodes, &AnalysisControl::mpp_nodes);
  visit(&OrderingControl::nschur, &AnalysisControl::nschur);
  visit(&OrderingControl::metis_options, &AnalysisControl::metis_options);
}
template <class Visit>
void ordering_written_words(Visit&& visit) {
  visit(&OrderingControl::ndomains, &AnalysisControl::ndomains);
  visit(&OrderingControl::mpp_mode, &AnalysisControl::mpp_mode);
  visit(&OrderingControl::mpp_domains, &AnalysisControl::mpp_domains);
  visit(&OrderingControl::mpptest_mode, &AnalysisControl::mpptest_mode);
  visit(&OrderingControl::adj_length, &AnalysisControl::adj_length);
  visit(&OrderingControl::internal_error, &AnalysisControl::internal_error);
  visit(&OrderingControl::partial_rows, &AnalysisControl::partial_rows);
  visit(&OrderingControl::group_separators_size, &AnalysisControl::group_separators_size);
  visit(&OrderingControl::final_separator_size, &AnalysisControl::final_separator_size);
  visit(&OrderingControl::max_block_size, &AnalysisControl::max_block_size);
}

// The same for the symbolic factorization (its trailing partial-solve rows are the first of
// the pair).
template <class Visit>
void symbolic_read_words(Visit&& visit) {
  visit(&SymbolicControl::n, &AnalysisControl::n);
  visit(&SymbolicControl::nsuper, &AnalysisControl::nsuper);
  visit(&SymbolicControl::nproc, &AnalysisControl::nproc);
  visit(&SymbolicControl::symmetric_storage, &AnalysisControl::symmetric_storage);
  visit(&SymbolicControl::ndomains, &AnalysisControl::ndomains);
  visit(&SymbolicControl::ooc_level, &AnalysisControl::ooc_level);
  visit(&SymbolicControl::partial_solve_mode, &AnalysisControl::partial_solve_mode);
  visit(&SymbolicControl::mpp_mode, &AnalysisControl::mpp_mode);
  visit(&SymbolicControl::mpp_domains, &AnalysisControl::mpp_domains);
  visit(&SymbolicControl::mpptest_mode, &AnalysisControl::mpptest_mode);
}
template <class Visit>
void symbolic_written_words(Visit&& visit) {
  visit(&SymbolicControl::lnz_length, &AnalysisControl::lnz_length);
  visit(&SymbolicControl::unz_length, &AnalysisControl::unz_length);
  visit(&SymbolicControl::max_group_lnz, &AnalysisControl::max_group_lnz);
  visit(&SymbolicControl::max_group_unz, &AnalysisControl::max_group_unz);
  visit(&SymbolicControl::tmpsiz, &AnalysisControl::tmpsiz);
  visit(&SymbolicControl::max_column_length, &AnalysisControl::max_column_length);
  visit(&SymbolicControl::internal_error, &AnalysisControl::internal_error);
}

}  // namespace

OrderingControl ordering_control(const AnalysisControl& w, const core::MatrixKind& kind) noexcept {
  OrderingControl c;
  c.kind = kind;
  const auto load = [&](auto word, auto typed) { core::copy_word(c.*word, w.*typed); };
  ordering_read_words(load);
  ordering_written_words(load);
  return c;
}

void store_ordering_control(const OrderingControl& c, AnalysisControl& w) noexcept {
  ordering_written_words([&](auto word, auto typed) { core::copy_word(w.*typed, c.*word); });
}

SymbolicControl symbolic_control(const AnalysisControl& w) noexcept {
  SymbolicControl c;
  const auto load = [&](auto word, auto typed) { core::copy_word(c.*word, w.*typed); };
  symbolic_read_words(load);
  symbolic_written_words(load);
  c.partial_rows = w.partial_rows[0];
  return c;
}

void store_symbolic_control(const SymbolicControl& c, AnalysisControl& w) noexcept {
  symbolic_written_words([&](auto word, auto typed) { core::copy_word(w.*typed, c.*word); });
}

int run_ordering(OrderingContext& ctx, const core::MatrixKind& kind, AnalysisControl& w) noexcept {
  ctx.control = ordering_control(w, kind);
  const int code = ::reorder1_vandrix_(ctx);
  store_ordering_control(ctx.control, w);
  return code;
}

int run_symbolic_factorization(SymbolicFactorization& s, AnalysisControl& w) noexcept {
  SymbolicControl c = symbolic_control(w);
  SymbolicControl* const saved = s.control;
  s.control = &c;
  const int code = reorder2_vandrix_(s);
  s.control = saved;
  store_symbolic_control(c, w);
  return code;
}

int run_update_tables(UpdateTableContext& ctx, AnalysisControl& w) noexcept {
  ctx.ndomains = w.ndomains;
  ctx.two_level = w.two_level;
  ctx.nproc = w.nproc;
  ctx.mpp_domains = w.mpp_domains;
  ctx.mpp_mode = w.mpp_mode;
  const int code = update_table_words_fit(ctx, reorder3_vandrix_(ctx));
  if (code == kUpdateTablesOk) {
    w.queue_length = static_cast<std::int32_t>(ctx.queue_length);
    w.update_count = static_cast<std::int32_t>(ctx.update_count);
    w.sep_supernodes = ctx.sep_supernodes;
    w.max_block_size = ctx.max_block_size;
    if (ctx.mpp_mode == 2) w.final_sep_lnz = static_cast<std::int32_t>(ctx.final_sep_lnz);
  }
  w.internal_error = code;
  return code;
}

namespace {

template <class T>
std::span<T> all(std::vector<T>& v) {
  return std::span<T>(v.data(), v.size());
}
template <class T>
std::span<const T> all_const(const std::vector<T>& v) {
  return std::span<const T>(v.data(), v.size());
}

// A 32-bit word from a 64-bit count; false (the word left as it was) when it does not fit.
bool store_int32_checked(int& word, std::int64_t v) noexcept {
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) return false;
  word = static_cast<int>(v);
  return true;
}

// The end of a failed step: its code as the result's internal code and internal_error.
AnalysisResult& fail_step(AnalysisResult& r, int internal) {
  r.control.internal_error = internal;
  r.failure = AnalysisResult::Failure::step;
  r.internal = internal;
  return r;
}

// The ordering step: a failed allocation inside it is a memory failure of the step, every
// other failure the step's code.
AnalysisResult& fail_ordering(AnalysisResult& r, int internal) {
  if (!ordering_out_of_memory(internal)) return fail_step(r, internal);
  r.failure = AnalysisResult::Failure::ordering_out_of_memory;
  r.internal = internal;
  return r;
}

// The entry map of the padded pattern restricted to the caller's nnz entries: a slot of a
// caller entry keeps its place with the caller's entry number, a padding slot is dropped
// (its factor position keeps the zero the load starts from).
void restrict_entry_map(AnalysisStore& store, int n, std::int64_t nnz) {
  const std::size_t padded_nnz = store.padded_ja.size();
  std::vector<int> f2o(padded_nnz + 1, 0);
  for (std::int64_t e = 0; e < nnz; ++e)
    f2o[static_cast<std::size_t>(store.padded_map_o2f[e])] = static_cast<int>(e + 1);
  const bool rows = !store.map_row.empty();
  int out = 0;
  int start = 1;
  for (int t = 0; t < n; ++t) {
    const int begin = start, end = store.map_ptr[t + 1];
    store.map_ptr[t] = out + 1;
    for (int s = begin; s < end; ++s) {
      const int e = f2o[static_cast<std::size_t>(store.map_entry[s - 1])];
      if (e == 0) continue;
      store.map_entry[out] = e;
      store.map_pos[out] = store.map_pos[s - 1];
      if (rows) store.map_row[out] = store.map_row[s - 1];
      ++out;
    }
    start = end;
  }
  store.map_ptr[n] = out + 1;
  const std::size_t keep = static_cast<std::size_t>(std::max<std::int64_t>(nnz, 1));
  store.map_entry.resize(keep);
  store.map_pos.resize(keep);
  if (rows) store.map_row.resize(keep);
}

// Whether the structure compression of block_size and dense_columns runs. It is declined
// (the analysis runs on the scalar pattern, with the same result) where the compressed graph
// cannot carry what the analysis needs: a matching (its permutation and 2x2 pairs are
// scalar), a trailing Schur block, a partial solve or the caller's permutation.
bool compression_applies(int n, const AnalysisControl& w, const AnalysisStore& store) {
  if (n <= 0 || (w.block_size <= 1 && w.dense_columns <= 0)) return false;
  if (w.matching > 0 || !store.padded_ia.empty()) return false;
  if (w.nschur > 0 || w.partial_solve_mode > 0 || w.user_perm_mode > 0) return false;
  return true;
}

// Expands the symbolic factor of the compressed analysis (block_size G, dense columns) and
// writes its counts into the control words. False with internal_error set on failure.
bool expand_compressed(AnalysisControl& w, int G, int dense, SymbolicFactor& sf) {
  const bool position_form = w.mpptest_mode >= 2;
  if (G > 1) {
    BlockExpansionContext bc;
    bc.block_size = G;
    bc.position_form = position_form;
    bc.symmetric_storage = w.symmetric_storage == 1;
    bc.factor = &sf;
    if (modifystructuresblocks_(bc) != kCompressionOk) {
      if (bc.internal_error == kCompressionOutOfMemory) throw std::bad_alloc();
      w.internal_error = bc.internal_error;
      return false;
    }
  }
  if (dense > 0) {
    DenseColumnContext dc;
    dc.dense_columns = dense;
    dc.maxsup = w.maxsup;
    dc.position_form = position_form;
    dc.symmetric_storage = w.symmetric_storage == 1;
    dc.nproc = std::max(w.nproc, 1);
    dc.factor = &sf;
    if (modifystructuresdensecolumns_(dc) != kCompressionOk) {
      if (dc.internal_error == kCompressionOutOfMemory) throw std::bad_alloc();
      w.internal_error = dc.internal_error;
      return false;
    }
  }
  w.nsuper = sf.nsuper;
  w.lnz_length = sf.lnz_length;
  w.unz_length = sf.unz_length;
  w.lindx_length = sf.lindx_length;
  w.l_nonzeros = sf.l_nonzeros;
  w.max_chain_length = sf.max_chain_length;
  w.max_column_length = sf.max_column_length;
  return true;
}

// Adds the time since `mark` to `slot` and moves the mark.
void add_step_time(double& slot, double& mark) {
  const double now = omp_get_wtime();
  slot += now - mark;
  mark = now;
}

// The run of the steps; analyse() turns a failed allocation into the result.
class Analysis {
 public:
  Analysis(const AnalysisOptions& o, const AnalysisInputs& in, AnalysisResult& r)
      : o_(o), in_(in), r_(r), w_(r.control), store_(*in.store), sf_(store_.symbolic) {}

  AnalysisResult& run() {
    if (!match_and_scale_step()) return r_;
    r_.step = AnalysisStep::ordering;
    mark_ = omp_get_wtime();
    padded_ = !store_.padded_ia.empty();
    // The pattern of the analysis: the padded 2x2 pattern of the matching stage when there
    // is one (its entry map is restricted to the caller's entries at the end), else the
    // caller's.
    pattern_ia_ = padded_ ? store_.padded_ia.data() : in_.ia;
    pattern_ja_ = padded_ ? store_.padded_ja.data() : in_.ja;
    G_ = std::max(w_.block_size, 1);
    dense_ = std::max(w_.dense_columns, 0);
    compress_ = compression_applies(in_.n, w_, store_);
    maxsup_full_ = w_.maxsup;
    if (compress_ && !compress()) return r_;
    // Restores n and maxsup of the control words when the compressed steps end early.
    struct CompressedScope {
      AnalysisControl& w;
      int n, maxsup;
      bool active;
      ~CompressedScope() {
        if (active) w.n = n, w.maxsup = maxsup;
      }
    } scope{w_, in_.n, maxsup_full_, compress_};
    n_ = compress_ ? cc_.compressed_n : in_.n;
    sf_ = SymbolicFactor{};
    sf_.n = n_;
    if (!order_and_initialise()) return r_;
    if (!factorize_symbolically(scope.active)) return r_;
    in_.enter_step(r_.step = AnalysisStep::maps);
    r_.symbolic_done = true;
    if (!map_entries()) return r_;
    if (!build_update_tables()) return r_;
    if (!count_and_size()) return r_;
    w_.internal_error = 0;
    record_decisions();
    return r_;
  }

 private:
  // The matching and scaling into the store, with the control words it settles.
  bool match_and_scale_step() {
    const double start = omp_get_wtime();
    in_.enter_step(r_.step = AnalysisStep::matching);
    r_.matching = match_and_scale(in_.kind, in_.n, in_.ia, in_.ja, in_.a, w_, store_, in_.leading_block_dump);
    r_.times.matching = omp_get_wtime() - start;
    if (r_.matching.ok()) return true;
    r_.failure = AnalysisResult::Failure::matching;
    r_.internal = r_.matching.internal;
    return false;
  }

  // Structure compression: steps 1 and 2 run on a private compressed copy of the pattern.
  bool compress() {
    in_.enter_step(r_.step = AnalysisStep::compression);
    cc_.n = in_.n;
    cc_.block_size = G_;
    cc_.dense_columns = dense_;
    cc_.symmetric_storage = w_.symmetric_storage == 1;
    cc_.ia = in_.ia;
    cc_.ja = in_.ja;
    if (compressstructuresiaja_(cc_) != kCompressionOk) {
      if (cc_.internal_error == kCompressionOutOfMemory) throw std::bad_alloc();
      fail_step(r_, cc_.internal_error);
      return false;
    }
    pattern_ia_ = cc_.ia_compressed.data();
    pattern_ja_ = cc_.ja_compressed.data();
    w_.n = cc_.compressed_n;
    w_.maxsup = std::max(maxsup_full_ / G_, 1);
    return true;
  }

  // Step 1: ordering, then the symbolic initialisation on its result.
  bool order_and_initialise() {
    r_.step1_start = omp_get_wtime();
    oc_.n = n_;
    oc_.ia = pattern_ia_;
    oc_.ja = pattern_ja_;
    oc_.user_perm = in_.user_perm;
    oc_.matching_perm = compress_ || store_.matching_perm.empty() ? nullptr : store_.matching_perm.data();
    sf_.perm.assign(n_, 0);
    sf_.invp.assign(n_, 0);
    sf_.ddist.assign(static_cast<std::size_t>(std::max(w_.ddist_length, 16)), -1);
    // The domain list of the symmetric matching goes to the ordering with its order.
    std::copy_n(store_.matching_ddist.begin(), std::min(store_.matching_ddist.size(), sf_.ddist.size()),
                sf_.ddist.begin());
    store_.matching_ddist.clear();
    store_.partial_map.assign(n_, 0);
    perm_before_symbolic_.assign(n_, 0);
    store_.xadj.assign(static_cast<std::size_t>(n_) + 1, 0);
    store_.adjncy.assign(
        static_cast<std::size_t>(std::max<std::int64_t>(ordering_adjacency_capacity(n_, pattern_ia_), 1)), 0);
    oc_.perm = all(sf_.perm);
    oc_.invp = all(sf_.invp);
    oc_.ddist = all(sf_.ddist);
    oc_.partial_map = all(store_.partial_map);
    oc_.perm_before_symbolic = all(perm_before_symbolic_);
    oc_.xadj = all(store_.xadj);
    oc_.adjncy = all(store_.adjncy);
    if (const int code = run_ordering(oc_, in_.kind, w_)) {
      fail_ordering(r_, code);
      return false;
    }
    store_.adjncy.resize(static_cast<std::size_t>(std::max(store_.xadj[n_] - 1, 0)));
    {
      // The ordering front end times its own steps: what is not the ordering is the graph
      // with the set-up of its arrays.
      const double now = omp_get_wtime();
      const double ordering = std::min(oc_.times[1] + oc_.times[2], now - mark_);
      r_.times.ordering += ordering;
      r_.times.graph += now - mark_ - ordering;
      mark_ = now;
    }

    SymbolicInit& si = si_;
    si.n = n_;
    si.xadj = all_const(store_.xadj);
    si.adjncy = all_const(store_.adjncy);
    si.perm = all_const(sf_.perm);
    si.invp = all_const(sf_.invp);
    si.ndomains = oc_.ndomains;
    si.maxsup = w_.maxsup;
    si.trailing = oc_.trailing_size;
    si.two_level = oc_.two_level;
    si.domains_per_group = oc_.group_size;
    si.groups = oc_.groups;
    si.nproc = w_.nproc;
    si.ddist = all(sf_.ddist);
    sf_.colcnt.assign(n_, 0);
    sf_.snode.assign(n_, 0);
    sf_.xsuper.assign(static_cast<std::size_t>(n_) + 1, 0);
    init_work_.assign(static_cast<std::size_t>(sfinit_work_length(n_)), 0);
    si.colcnt = all(sf_.colcnt);
    si.snode = all(sf_.snode);
    si.xsuper = all(sf_.xsuper);
    si.work = all(init_work_);
    if (const int code = sfinit_vandrix_(si)) {
      fail_step(r_, code);
      return false;
    }
    sf_.nsuper = si.nsuper;
    sf_.xsuper.resize(static_cast<std::size_t>(si.nsuper) + 1);
    w_.nsuper = si.nsuper;
    w_.max_chain_length = si.max_chain_length;
    w_.lindx_length = si.lindx_length;
    w_.l_nonzeros = si.l_nonzeros;
    sf_.lindx_length = si.lindx_length;
    sf_.l_nonzeros = si.l_nonzeros;
    r_.boundary = omp_get_wtime();
    return true;
  }

  // Step 2: row lists, factor pointers, update counts and the task order; then, for a
  // compressed analysis, back to the scalar structure.
  bool factorize_symbolically(bool& scope_active) {
    in_.enter_step(r_.step = AnalysisStep::symbolic);
    const int nsuper = si_.nsuper;
    SymbolicFactorization fs;
    fs.analysis_times = in_.analysis_times;
    fs.perm = all_const(sf_.perm);
    fs.invp = all_const(sf_.invp);
    fs.xadj = all_const(store_.xadj);
    fs.adjncy = all_const(store_.adjncy);
    fs.colcnt = all_const(sf_.colcnt);
    fs.xsuper = all_const(sf_.xsuper);
    fs.snode = all_const(sf_.snode);
    fs.ddist = all_const(sf_.ddist);
    fs.partial_map = all_const(store_.partial_map);
    // The initialisation's elimination tree (the first n entries of its work array) serves
    // the row lists as it stands: same ordering, same graph.
    fs.parent = std::span<const int>(init_work_.data(), static_cast<std::size_t>(n_));
    sf_.sparent.assign(nsuper, 0);
    sf_.xlindx.assign(static_cast<std::size_t>(nsuper) + 1, 0);
    sf_.lindx.assign(static_cast<std::size_t>(std::max<std::int64_t>(si_.lindx_length, 1)), 0);
    sf_.xlnz.assign(static_cast<std::size_t>(n_) + 1, 0);
    sf_.xunz.assign(static_cast<std::size_t>(n_) + 1, 0);
    sf_.nmod.assign(nsuper, 0);
    sf_.pnlsch.assign(static_cast<std::size_t>(nsuper) + 1, 0);
    sf_.solve_partial_map.assign(n_, 0);
    sf_.partial_index.assign(n_, 0);
    sf_.final_sep_rows.assign(nsuper, 0);
    std::vector<int> work2(static_cast<std::size_t>(reorder2_work_length(n_, nsuper, w_.nproc)));
    fs.sparent = all(sf_.sparent);
    fs.xlindx = all(sf_.xlindx);
    fs.lindx = all(sf_.lindx);
    fs.xlnz = all(sf_.xlnz);
    fs.xunz = all(sf_.xunz);
    fs.nmod = all(sf_.nmod);
    fs.pnlsch = std::span<int>(sf_.pnlsch.data(), static_cast<std::size_t>(nsuper));
    fs.solve_partial_map = all(sf_.solve_partial_map);
    fs.partial_index = all(sf_.partial_index);
    fs.final_sep_rows = all(sf_.final_sep_rows);
    fs.work = all(work2);
    fs.domains_per_group = oc_.group_size;
    fs.groups = oc_.groups;
    store_.group_size = oc_.group_size;
    store_.groups = oc_.groups;
    if (const int code = run_symbolic_factorization(fs, w_)) {
      fail_step(r_, code);
      return false;
    }
    sf_.tmpsiz = static_cast<int>(std::min<std::int64_t>(fs.tmpsiz, 2147483647));
    sf_.lnz_length = w_.lnz_length;
    sf_.unz_length = w_.unz_length;
    sf_.max_column_length = w_.max_column_length;
    sf_.max_group_lnz = fs.max_group_lnz;
    sf_.max_group_unz = fs.max_group_unz;
    sf_.max_chain_length = si_.max_chain_length;
    if (compress_) {
      // Back to the scalar structure: blocks first, then the dense columns.
      scope_active = false;
      w_.n = in_.n;
      w_.maxsup = maxsup_full_;
      if (!expand_compressed(w_, G_, dense_, sf_)) {
        fail_step(r_, w_.internal_error);
        return false;
      }
      n_ = in_.n;
      pattern_ia_ = in_.ia;
      pattern_ja_ = in_.ja;
      store_.partial_map.assign(n_, 0);
      // The graph of the caller's pattern for the LU map (the ordering saw the blocks).
      store_.xadj.assign(static_cast<std::size_t>(n_) + 1, 0);
      store_.adjncy.assign(
          static_cast<std::size_t>(std::max<std::int64_t>(ordering_adjacency_capacity(n_, in_.ia), 1)), 0);
      if (ladj_mod_vandrix_(n_, 1, in_.ia, in_.ja, store_.xadj.data(), store_.adjncy.data(),
                            static_cast<std::int64_t>(store_.adjncy.size()), w_.symmetric_storage == 1) != 0) {
        fail_step(r_, kCompressionInvalidArgument);
        return false;
      }
      store_.adjncy.resize(static_cast<std::size_t>(std::max(store_.xadj[n_] - 1, 0)));
    }
    t2_ = omp_get_wtime();
    r_.boundary = t2_;
    add_step_time(r_.times.symbolic, mark_);
    return true;
  }

  // Step 3: the maps from the caller's entries to their factor positions.
  bool map_entries() {
    view_ = sf_.view();
    const std::int64_t nnz = padded_ ? static_cast<std::int64_t>(pattern_ia_[n_]) - 1 : w_.nnz;
    const bool scaling = w_.scaling != 0;
    store_.map_entry.assign(static_cast<std::size_t>(std::max<std::int64_t>(nnz, 1)), 0);
    store_.map_pos.assign(static_cast<std::size_t>(std::max<std::int64_t>(nnz, 1)), 0);
    if (scaling) store_.map_row.assign(static_cast<std::size_t>(std::max<std::int64_t>(nnz, 1)), 0);
    int map_code = 0;
    if (w_.symmetric_storage == 1) {
      SymmetricMapContext mc;
      mc.n = n_;
      mc.ia = pattern_ia_;
      mc.ja = pattern_ja_;
      mc.perm = all_const(sf_.perm);
      mc.invp = all_const(sf_.invp);
      mc.symbolic = entry_map_symbolic(view_);
      mc.scaling = scaling;
      store_.map_ptr.assign(static_cast<std::size_t>(n_) + 1, 0);
      mc.map_ptr = all(store_.map_ptr);
      mc.map_pos = all(store_.map_pos);
      mc.map_entry = all(store_.map_entry);
      if (scaling) mc.map_row = all(store_.map_row);
      map_code = invs_perm_mod_vandrix_(mc);
    } else {
      LuMapContext mc;
      mc.n = n_;
      mc.kind = in_.kind;
      mc.ia = in_.ia;
      mc.ja = in_.ja;
      mc.perm = all_const(sf_.perm);
      mc.invp = all_const(sf_.invp);
      mc.xadj = all_const(store_.xadj);
      mc.adjncy = all_const(store_.adjncy);
      if (!store_.matching_perm.empty()) mc.matching_perm = all_const(store_.matching_perm);
      mc.symbolic = entry_map_symbolic(view_);
      mc.scaling = scaling;
      store_.map_ptr.assign(static_cast<std::size_t>(n_) + 1, 0);
      store_.u_map_ptr.assign(static_cast<std::size_t>(n_) + 1, 0);
      mc.l_map_ptr = all(store_.map_ptr);
      mc.u_map_ptr = all(store_.u_map_ptr);
      mc.positions = all(store_.map_pos);
      mc.map_entry = all(store_.map_entry);
      if (scaling) mc.map_row = all(store_.map_row);
      map_code = inv_perm_mod_mod_vandrix_(mc);
    }
    if (map_code != 0) {
      fail_step(r_, map_code);
      return false;
    }
    if (padded_) restrict_entry_map(store_, n_, w_.nnz);
    add_step_time(r_.times.entry_map, mark_);
    return true;
  }

  // Update tables of the parallel factorization, only for more than one thread.
  bool build_update_tables() {
    w_.queue_length = 1;
    w_.update_count = 1;
    if (static_cast<std::int64_t>(w_.nproc) * std::max(w_.mpp_nodes, 1) < 2) return true;
    UpdateTableContext uc;
    bind_symbolic(uc, view_);
    uc.ndomains = w_.ndomains;
    uc.two_level = w_.two_level;
    uc.nproc = w_.nproc;
    uc.mpp_domains = w_.mpp_domains;
    uc.mpp_mode = w_.mpp_mode;
    uc.domains_per_group = oc_.group_size;
    uc.groups = oc_.groups;
    UpdateTableShape shape;
    if (const int code = update_table_shape(uc, shape)) {
      fail_step(r_, code);
      return false;
    }
    store_.queue_start.assign(static_cast<std::size_t>(std::max<std::int64_t>(shape.queue_start_length, 0)), 0);
    store_.update_ptr.assign(static_cast<std::size_t>(std::max<std::int64_t>(shape.update_ptr_length, 1)), 0);
    store_.update_list.assign(static_cast<std::size_t>(std::max<std::int64_t>(shape.list_capacity, 1)), 0);
    store_.update_rows.assign(store_.update_list.size(), 0);
    uc.queue_start = all(store_.queue_start);
    uc.update_ptr = all(store_.update_ptr);
    uc.update_list = all(store_.update_list);
    uc.update_rows = all(store_.update_rows);
    if (const int code = run_update_tables(uc, w_)) {
      fail_step(r_, code);
      return false;
    }
    return true;
  }

  // The operation count and the sizes of the update buffer and the work array.
  bool count_and_size() {
    OperationCountInput oci;
    oci.s.n = n_;
    oci.s.nsuper = sf_.nsuper;
    oci.s.xsuper = view_.xsuper;
    oci.s.snode = view_.snode;
    oci.s.xlindx = view_.xlindx;
    oci.s.lindx = view_.lindx;
    oci.s.xlnz = view_.xlnz;
    oci.s.nmod = view_.nmod;
    oci.symmetric_storage = w_.symmetric_storage;
    oci.complex_values = in_.kind.complex;
    oci.nschur = w_.nschur;
    const OperationCount count = flops_vandrix_(oci);
    store_.gflop = count.gflop;
    r_.counted = true;
    store_int32_checked(w_.max_update_product, count.max_update_product);
    const std::int64_t y = std::max<std::int64_t>(n_, count.max_work_block) + 1024;
    if (!store_int32_checked(w_.tmpsiz, y + y % 4)) {
      fail_step(r_, kAnalysisIndexOverflow);
      return false;
    }
    const std::int64_t D = std::max(w_.ndomains, w_.nproc);
    const std::int64_t nodes = std::max(w_.mpp_nodes, 1);
    std::int64_t m = std::max<std::int64_t>(static_cast<std::int64_t>(n_) * D,
                                            static_cast<std::int64_t>(o_.nrhs) * w_.max_column_length * D) *
                     nodes;
    if (m < static_cast<std::int64_t>(w_.tmpsiz) * D) m = static_cast<std::int64_t>(w_.tmpsiz) * D;
    if (!store_int32_checked(w_.work_size, m + 1024)) {
      fail_step(r_, kAnalysisIndexOverflow);
      return false;
    }
    const double t3 = omp_get_wtime();
    r_.schedule_time = t3 - t2_;
    r_.boundary = t3;
    add_step_time(r_.times.schedules, mark_);
    return true;
  }

  // The control words the numerical phases read of a finished analysis.
  void record_decisions() {
    store_.decided = AnalysisDecisions{w_.n,
                                       w_.nnz,
                                       w_.ndomains,
                                       w_.mpp_mode,
                                       w_.mpp_domains,
                                       w_.mpptest_mode,
                                       w_.matching,
                                       w_.scaling,
                                       w_.nsuper,
                                       w_.tmpsiz,
                                       w_.max_column_length,
                                       w_.symmetric_storage,
                                       {w_.partial_rows[0], w_.partial_rows[1]}};
    r_.decided = store_.decided;
  }

  const AnalysisOptions& o_;
  const AnalysisInputs& in_;
  AnalysisResult& r_;
  AnalysisControl& w_;
  AnalysisStore& store_;
  SymbolicFactor& sf_;
  double mark_ = 0.0, t2_ = 0.0;
  bool padded_ = false, compress_ = false;
  const int* pattern_ia_ = nullptr;
  const int* pattern_ja_ = nullptr;
  int G_ = 1, dense_ = 0, maxsup_full_ = 0, n_ = 0;
  CompressionContext cc_;
  OrderingContext oc_;
  SymbolicInit si_;
  SymbolicFactorView view_;
  std::vector<int> perm_before_symbolic_, init_work_;
};

}  // namespace

AnalysisResult analyse(const AnalysisOptions& options, const AnalysisInputs& inputs) {
  AnalysisResult r;
  r.control = options.control;
  AnalysisInputs in = inputs;
  if (!in.enter_step) in.enter_step = [](AnalysisStep) {};
  try {
    Analysis(options, in, r).run();
  } catch (const std::bad_alloc&) {
    r.failure = AnalysisResult::Failure::out_of_memory;
    r.internal = 0;
  }
  return r;
}

}  // namespace vdx::analysis
