#include "driver/analysis.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

#include "analysis/entry_map.h"
#include "analysis/adjacency.h"
#include "analysis/compression.h"
#include "analysis/ordering.h"
#include "analysis/schedules.h"
#include "analysis/symbolic.h"
#include "driver/analysis_adapters.h"
#include "driver/error_report.h"
#include "driver/handle_memory.h"
#include "driver/statistics.h"
#include "driver/utilities.h"

namespace vdx::driver {

namespace {

template <class T>
std::span<T> all(std::vector<T>& v) {
  return std::span<T>(v.data(), v.size());
}
template <class T>
std::span<const T> all_const(const std::vector<T>& v) {
  return std::span<const T>(v.data(), v.size());
}

// The memory area of the step in progress: a failed allocation is reported under it.
// Each step first takes a token from the handle allocator, so that a failure injected there
// (tests) strikes where that step's arrays are allocated.
void enter_area(MemoryArea area, MemoryArea& current) {
  current = area;
  void* token = handle_allocate(1);
  if (!token) throw std::bad_alloc();
  std::free(token);
}

int fail_step(control_block& cb, int internal) {
  cb.internal_error = internal;
  if (internal == -187) return VANDRIX_ERROR_MEMORY;  // a work array of the entry map
  return analysis_failure_code(internal);
}

// The ordering step: a failed allocation inside it is a memory failure of the step's area
// (array 2: the ordering's own work), every other failure the reordering error.
int fail_ordering(control_block& cb, int internal, MemoryArea area) {
  if (!analysis::ordering_out_of_memory(internal)) return fail_step(cb, internal);
  cb.internal_error = allocation_failure_code(area, 2);
  return VANDRIX_ERROR_MEMORY;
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

// Whether the structure compression of iparm(53) and iparm(54) runs. It is declined (the
// analysis runs on the scalar pattern, with the same result) where the compressed graph
// cannot carry what the analysis needs: a matching (its permutation and 2x2 pairs are
// scalar), a trailing Schur block, a partial solve or the caller's permutation.
bool compression_applies(const AnalysisInput& in, const control_block& cb, const AnalysisStore& store) {
  if (in.n <= 0 || (cb.block_size <= 1 && cb.dense_columns <= 0)) return false;
  if (cb.matching > 0 || !store.padded_ia.empty()) return false;
  if (cb.nschur > 0 || cb.partial_solve_mode > 0 || cb.user_perm_mode > 0) return false;
  return true;
}

// Expands the symbolic factor of the compressed analysis (block_size G, dense columns) and
// writes its counts into the control block. False with internal_error set on failure.
bool expand_compressed(control_block& cb, int G, int dense, analysis::SymbolicFactor& sf) {
  const bool position_form = cb.mpptest_mode >= 2;
  if (G > 1) {
    analysis::BlockExpansionContext bc;
    bc.block_size = G;
    bc.position_form = position_form;
    bc.symmetric_storage = cb.symmetric_storage == 1;
    bc.factor = &sf;
    if (modifystructuresblocks_(bc) != analysis::kCompressionOk) {
      if (bc.internal_error == analysis::kCompressionOutOfMemory) throw std::bad_alloc();
      cb.internal_error = bc.internal_error;
      return false;
    }
  }
  if (dense > 0) {
    analysis::DenseColumnContext dc;
    dc.dense_columns = dense;
    dc.maxsup = cb.maxsup;
    dc.position_form = position_form;
    dc.symmetric_storage = cb.symmetric_storage == 1;
    dc.nproc = std::max(cb.nproc, 1);
    dc.factor = &sf;
    if (modifystructuresdensecolumns_(dc) != analysis::kCompressionOk) {
      if (dc.internal_error == analysis::kCompressionOutOfMemory) throw std::bad_alloc();
      cb.internal_error = dc.internal_error;
      return false;
    }
  }
  cb.nsuper = sf.nsuper;
  cb.lnz_length.set(sf.lnz_length);
  cb.unz_length.set(sf.unz_length);
  cb.lindx_length.set(sf.lindx_length);
  cb.l_nonzeros.set(sf.l_nonzeros);
  cb.max_chain_length = sf.max_chain_length;
  cb.max_column_length = sf.max_column_length;
  return true;
}

thread_local AnalysisStepTimes step_times;

// Adds the time since `mark` to `slot` and moves the mark.
void add_step_time(double& slot, double& mark) {
  const double now = timer_vandrix_();
  slot += now - mark;
  mark = now;
}

}  // namespace

const AnalysisStepTimes& last_analysis_step_times() noexcept { return step_times; }

void report_factor_size(const CallOptions& options, CallStatistics& stats, const control_block& cb,
                        const analysis::AnalysisStore& store) {
  if (stats.factor_entries.value_or(options.factor_entries_on_entry) >= 0) return;
  const double lnz = static_cast<double>(factor_l_entries(cb, store));
  const double s = lnz + static_cast<double>(cb.unz_length.get());
  stats.factor_entries =
      s <= 2147483647.0 ? static_cast<int>(s) : -static_cast<int>(std::trunc((s + 1000.0) / 1000.0));
}

std::int64_t factor_l_entries(const control_block& cb, const analysis::AnalysisStore& store) {
  const std::vector<std::int64_t>& xlnz = store.symbolic.xlnz;
  if (store.ooc_level < 1 || xlnz.size() < 2) return cb.lnz_length.get();
  // A group ends where the next starts (its pointer negated) or at n + 1; |xlnz| there - 1
  // is the group's size.
  std::int64_t total = 0;
  for (std::size_t c = 1; c < xlnz.size(); ++c)
    if (xlnz[c] < 0 || c + 1 == xlnz.size()) total += (xlnz[c] < 0 ? -xlnz[c] : xlnz[c]) - 1;
  return total;
}

int run_analysis(const AnalysisInput& in, control_block& cb, AnalysisStore& store) {
  MemoryArea area = mem_struc_s0;
  step_times = AnalysisStepTimes{};
  const double start = timer_vandrix_();
  double mark = start;
  struct TotalTime {
    double start;
    ~TotalTime() { step_times.total = timer_vandrix_() - start; }
  } total_time{start};
  try {
    enter_area(mem_struc_s0, area);
    if (const int code = run_matching_stage(in, cb, store)) return code;
    add_step_time(step_times.matching, mark);
    // The pattern of the analysis: the padded 2x2 pattern of the matching stage when there
    // is one (its entry map is restricted to the caller's entries at the end), else the
    // caller's.
    const bool padded = !store.padded_ia.empty();
    const int* pattern_ia = padded ? store.padded_ia.data() : in.ia;
    const int* pattern_ja = padded ? store.padded_ja.data() : in.ja;
    // Structure compression (iparm(53) > 1 blocks, iparm(54) > 0 dense columns): steps 1 and
    // 2 run on the compressed pattern (a private copy), of order nc, with maxsup / G; the
    // symbolic factor is expanded before step 3, which works on the caller's pattern.
    const int G = std::max(cb.block_size, 1);
    const int dense = std::max(cb.dense_columns, 0);
    analysis::CompressionContext cc;
    const bool compress = compression_applies(in, cb, store);
    const int maxsup_full = cb.maxsup;
    if (compress) {
      enter_area(mem_struc_s1, area);
      cc.n = in.n;
      cc.block_size = G;
      cc.dense_columns = dense;
      cc.symmetric_storage = cb.symmetric_storage == 1;
      cc.ia = in.ia;
      cc.ja = in.ja;
      if (compressstructuresiaja_(cc) != analysis::kCompressionOk) {
        if (cc.internal_error == analysis::kCompressionOutOfMemory) throw std::bad_alloc();
        return fail_step(cb, cc.internal_error);
      }
      pattern_ia = cc.ia_compressed.data();
      pattern_ja = cc.ja_compressed.data();
      cb.n = cc.compressed_n;
      cb.maxsup = std::max(maxsup_full / G, 1);
    }
    // Restores n and maxsup of the control block when the compressed steps end early.
    struct CompressedScope {
      control_block& cb;
      int n, maxsup;
      bool active;
      ~CompressedScope() {
        if (active) cb.n = n, cb.maxsup = maxsup;
      }
    } scope{cb, in.n, maxsup_full, compress};
    int n = compress ? cc.compressed_n : in.n;
    analysis::SymbolicFactor& sf = store.symbolic;
    sf = analysis::SymbolicFactor{};
    sf.n = n;
    double* rb = cb.real_block;

    // Step 1: ordering, then the symbolic initialisation on its result.
    double t0 = timer_vandrix_();
    rb[real_between_stages] += t0 - rb[real_call_start];
    analysis::OrderingContext oc;
    oc.n = n;
    oc.ia = pattern_ia;
    oc.ja = pattern_ja;
    oc.user_perm = in.user_perm;
    oc.matching_perm = compress ? nullptr : store.matching_perm.empty() ? in.matching_perm : store.matching_perm.data();
    sf.perm.assign(n, 0);
    sf.invp.assign(n, 0);
    sf.ddist.assign(static_cast<std::size_t>(std::max(cb.ddist_length, 16)), -1);
    // The domain list of the symmetric matching goes to the ordering with its order.
    std::copy_n(store.matching_ddist.begin(), std::min(store.matching_ddist.size(), sf.ddist.size()), sf.ddist.begin());
    store.matching_ddist.clear();
    store.partial_map.assign(n, 0);
    std::vector<int> perm_before_symbolic(n, 0);
    store.xadj.assign(static_cast<std::size_t>(n) + 1, 0);
    store.adjncy.assign(
        static_cast<std::size_t>(std::max<std::int64_t>(analysis::ordering_adjacency_capacity(n, pattern_ia), 1)), 0);
    oc.perm = all(sf.perm);
    oc.invp = all(sf.invp);
    oc.ddist = all(sf.ddist);
    oc.partial_map = all(store.partial_map);
    oc.perm_before_symbolic = all(perm_before_symbolic);
    oc.xadj = all(store.xadj);
    oc.adjncy = all(store.adjncy);
    if (const int code = reorder1_vandrix_(oc, cb)) return fail_ordering(cb, code, area);
    store.adjncy.resize(static_cast<std::size_t>(std::max(store.xadj[n] - 1, 0)));
    {
      // The ordering front end times its own steps: what is not the ordering is the graph
      // with the set-up of its arrays.
      const double now = timer_vandrix_();
      const double ordering = std::min(oc.times[1] + oc.times[2], now - mark);
      step_times.ordering += ordering;
      step_times.graph += now - mark - ordering;
      mark = now;
    }

    analysis::SymbolicInit si;
    si.n = n;
    si.xadj = all_const(store.xadj);
    si.adjncy = all_const(store.adjncy);
    si.perm = all_const(sf.perm);
    si.invp = all_const(sf.invp);
    si.ndomains = oc.ndomains;
    si.maxsup = cb.maxsup;
    si.trailing = oc.trailing_size;
    si.two_level = oc.two_level;
    si.domains_per_group = oc.group_size;
    si.groups = oc.groups;
    si.nproc = cb.nproc;
    si.ddist = all(sf.ddist);
    sf.colcnt.assign(n, 0);
    sf.snode.assign(n, 0);
    sf.xsuper.assign(static_cast<std::size_t>(n) + 1, 0);
    std::vector<int> init_work(static_cast<std::size_t>(analysis::sfinit_work_length(n)));
    si.colcnt = all(sf.colcnt);
    si.snode = all(sf.snode);
    si.xsuper = all(sf.xsuper);
    si.work = all(init_work);
    if (const int code = sfinit_vandrix_(si)) return fail_step(cb, code);
    sf.nsuper = si.nsuper;
    sf.xsuper.resize(static_cast<std::size_t>(si.nsuper) + 1);
    cb.nsuper = si.nsuper;
    cb.max_chain_length = si.max_chain_length;
    cb.lindx_length.set(si.lindx_length);
    cb.l_nonzeros.set(si.l_nonzeros);
    sf.lindx_length = si.lindx_length;
    sf.l_nonzeros = si.l_nonzeros;
    double t1 = timer_vandrix_();
    rb[real_boundary_time] = t1;

    // Step 2: row lists, factor pointers, update counts and the task order.
    enter_area(mem_struc_s2, area);
    const int nsuper = si.nsuper;
    analysis::SymbolicFactorization fs;
    fs.analysis_times = rb;
    fs.perm = all_const(sf.perm);
    fs.invp = all_const(sf.invp);
    fs.xadj = all_const(store.xadj);
    fs.adjncy = all_const(store.adjncy);
    fs.colcnt = all_const(sf.colcnt);
    fs.xsuper = all_const(sf.xsuper);
    fs.snode = all_const(sf.snode);
    fs.ddist = all_const(sf.ddist);
    fs.partial_map = all_const(store.partial_map);
    // The initialisation's elimination tree (the first n entries of its work array) serves
    // the row lists as it stands: same ordering, same graph.
    fs.parent = std::span<const int>(init_work.data(), static_cast<std::size_t>(n));
    sf.sparent.assign(nsuper, 0);
    sf.xlindx.assign(static_cast<std::size_t>(nsuper) + 1, 0);
    sf.lindx.assign(static_cast<std::size_t>(std::max<std::int64_t>(si.lindx_length, 1)), 0);
    sf.xlnz.assign(static_cast<std::size_t>(n) + 1, 0);
    sf.xunz.assign(static_cast<std::size_t>(n) + 1, 0);
    sf.nmod.assign(nsuper, 0);
    sf.pnlsch.assign(static_cast<std::size_t>(nsuper) + 1, 0);
    sf.solve_partial_map.assign(n, 0);
    sf.partial_index.assign(n, 0);
    sf.final_sep_rows.assign(nsuper, 0);
    std::vector<int> work2(static_cast<std::size_t>(analysis::reorder2_work_length(n, nsuper, cb.nproc)));
    fs.sparent = all(sf.sparent);
    fs.xlindx = all(sf.xlindx);
    fs.lindx = all(sf.lindx);
    fs.xlnz = all(sf.xlnz);
    fs.xunz = all(sf.xunz);
    fs.nmod = all(sf.nmod);
    fs.pnlsch = std::span<int>(sf.pnlsch.data(), static_cast<std::size_t>(nsuper));
    fs.solve_partial_map = all(sf.solve_partial_map);
    fs.partial_index = all(sf.partial_index);
    fs.final_sep_rows = all(sf.final_sep_rows);
    fs.work = all(work2);
    fs.domains_per_group = oc.group_size;
    fs.groups = oc.groups;
    store.group_size = oc.group_size;
    store.groups = oc.groups;
    if (const int code = reorder2_vandrix_(fs, cb)) return fail_step(cb, code);
    sf.tmpsiz = static_cast<int>(std::min<std::int64_t>(fs.tmpsiz, 2147483647));
    sf.lnz_length = cb.lnz_length.get();
    sf.unz_length = cb.unz_length.get();
    sf.max_column_length = cb.max_column_length;
    sf.max_group_lnz = fs.max_group_lnz;
    sf.max_group_unz = fs.max_group_unz;
    sf.max_chain_length = si.max_chain_length;
    if (compress) {
      // Back to the scalar structure: blocks first, then the dense columns.
      scope.active = false;
      cb.n = in.n;
      cb.maxsup = maxsup_full;
      if (!expand_compressed(cb, G, dense, sf)) return fail_step(cb, cb.internal_error);
      n = in.n;
      pattern_ia = in.ia;
      pattern_ja = in.ja;
      store.partial_map.assign(n, 0);
      // The graph of the caller's pattern for the LU map (the ordering saw the blocks).
      store.xadj.assign(static_cast<std::size_t>(n) + 1, 0);
      store.adjncy.assign(
          static_cast<std::size_t>(std::max<std::int64_t>(analysis::ordering_adjacency_capacity(n, in.ia), 1)), 0);
      if (ladj_mod_vandrix_(n, 1, in.ia, in.ja, store.xadj.data(), store.adjncy.data(),
                                      static_cast<std::int64_t>(store.adjncy.size()), cb.symmetric_storage == 1) != 0)
        return fail_step(cb, analysis::kCompressionInvalidArgument);
      store.adjncy.resize(static_cast<std::size_t>(std::max(store.xadj[n] - 1, 0)));
    }
    const double t2 = timer_vandrix_();
    rb[real_boundary_time] = t2;
    add_step_time(step_times.symbolic, mark);

    // Step 3: factor size, the caller's copy of the ordering, entry maps, update tables,
    // operation count and work sizes.
    enter_area(mem_struc_fi, area);
    report_factor_size(*in.options, *in.stats, cb, store);
    if (in.options->user_perm < 0 && in.caller_perm_out)
      std::copy(sf.perm.begin(), sf.perm.end(), in.caller_perm_out);
    const analysis::SymbolicFactorView view = sf.view();
    const std::int64_t nnz = padded ? static_cast<std::int64_t>(pattern_ia[n]) - 1 : cb.nnz;
    const bool scaling = cb.scaling != 0;
    store.map_entry.assign(static_cast<std::size_t>(std::max<std::int64_t>(nnz, 1)), 0);
    store.map_pos.assign(static_cast<std::size_t>(std::max<std::int64_t>(nnz, 1)), 0);
    if (scaling) store.map_row.assign(static_cast<std::size_t>(std::max<std::int64_t>(nnz, 1)), 0);
    int map_code = 0;
    if (cb.symmetric_storage == 1) {
      analysis::SymmetricMapContext mc;
      mc.n = n;
      mc.ia = pattern_ia;
      mc.ja = pattern_ja;
      mc.perm = all_const(sf.perm);
      mc.invp = all_const(sf.invp);
      mc.symbolic = analysis::entry_map_symbolic(view);
      mc.scaling = scaling;
      store.map_ptr.assign(static_cast<std::size_t>(n) + 1, 0);
      mc.map_ptr = all(store.map_ptr);
      mc.map_pos = all(store.map_pos);
      mc.map_entry = all(store.map_entry);
      if (scaling) mc.map_row = all(store.map_row);
      map_code = analysis::invs_perm_mod_vandrix_(mc);
    } else {
      analysis::LuMapContext mc;
      mc.n = n;
      mc.kind = in.kind;
      mc.ia = in.ia;
      mc.ja = in.ja;
      mc.perm = all_const(sf.perm);
      mc.invp = all_const(sf.invp);
      mc.xadj = all_const(store.xadj);
      mc.adjncy = all_const(store.adjncy);
      if (!store.matching_perm.empty()) mc.matching_perm = all_const(store.matching_perm);
      mc.symbolic = analysis::entry_map_symbolic(view);
      mc.scaling = scaling;
      store.map_ptr.assign(static_cast<std::size_t>(n) + 1, 0);
      store.u_map_ptr.assign(static_cast<std::size_t>(n) + 1, 0);
      mc.l_map_ptr = all(store.map_ptr);
      mc.u_map_ptr = all(store.u_map_ptr);
      mc.positions = all(store.map_pos);
      mc.map_entry = all(store.map_entry);
      if (scaling) mc.map_row = all(store.map_row);
      map_code = analysis::inv_perm_mod_mod_vandrix_(mc);
    }
    if (map_code != 0) return fail_step(cb, map_code);
    if (padded) restrict_entry_map(store, n, cb.nnz);
    add_step_time(step_times.entry_map, mark);

    // Update tables of the parallel factorization, only for more than one thread.
    cb.queue_length = 1;
    cb.update_count = 1;
    if (static_cast<std::int64_t>(cb.nproc) * std::max(cb.mpp_nodes, 1) >= 2) {
      analysis::UpdateTableContext uc;
      analysis::bind_symbolic(uc, view);
      uc.ndomains = cb.ndomains;
      uc.two_level = cb.two_level;
      uc.nproc = cb.nproc;
      uc.mpp_domains = cb.mpp_domains;
      uc.mpp_mode = cb.mpp_mode;
      uc.domains_per_group = oc.group_size;
      uc.groups = oc.groups;
      analysis::UpdateTableShape shape;
      if (const int code = analysis::update_table_shape(uc, shape)) return fail_step(cb, code);
      store.queue_start.assign(static_cast<std::size_t>(std::max<std::int64_t>(shape.queue_start_length, 0)), 0);
      store.update_ptr.assign(static_cast<std::size_t>(std::max<std::int64_t>(shape.update_ptr_length, 1)), 0);
      store.update_list.assign(static_cast<std::size_t>(std::max<std::int64_t>(shape.list_capacity, 1)), 0);
      store.update_rows.assign(store.update_list.size(), 0);
      uc.queue_start = all(store.queue_start);
      uc.update_ptr = all(store.update_ptr);
      uc.update_list = all(store.update_list);
      uc.update_rows = all(store.update_rows);
      if (const int code = reorder3_vandrix_(uc, cb)) return fail_step(cb, code);
    }

    // Operation count and the sizes of the update buffer and the work array.
    OperationCountInput oci;
    oci.s.n = n;
    oci.s.nsuper = sf.nsuper;
    oci.s.xsuper = view.xsuper;
    oci.s.snode = view.snode;
    oci.s.xlindx = view.xlindx;
    oci.s.lindx = view.lindx;
    oci.s.xlnz = view.xlnz;
    oci.s.nmod = view.nmod;
    oci.symmetric_storage = cb.symmetric_storage;
    oci.complex_values = in.kind.complex;
    oci.nschur = cb.nschur;
    const OperationCount count = flops_vandrix_(oci);
    rb[real_operation_count] = count.gflop;
    store.gflop = count.gflop;
    // iparm(19) with a negative entry receives the operation count in millions.
    if (in.stats->mflops.value_or(in.options->mflops_on_entry) < 0)
      in.stats->mflops = static_cast<int>(std::min(count.gflop * 1e3, 2147483647.0));
    store_int32_checked(cb.max_update_product, count.max_update_product);
    const std::int64_t y = std::max<std::int64_t>(n, count.max_work_block) + 1024;
    if (!store_int32_checked(cb.tmpsiz, y + y % 4)) return fail_step(cb, internal_index_overflow);
    const std::int64_t D = std::max(cb.ndomains, cb.nproc);
    const std::int64_t nodes = std::max(cb.mpp_nodes, 1);
    std::int64_t m = std::max<std::int64_t>(static_cast<std::int64_t>(n) * D,
                                            static_cast<std::int64_t>(in.nrhs) * cb.max_column_length * D) *
                     nodes;
    if (m < static_cast<std::int64_t>(cb.tmpsiz) * D) m = static_cast<std::int64_t>(cb.tmpsiz) * D;
    if (!store_int32_checked(cb.work_size, m + 1024)) return fail_step(cb, internal_index_overflow);
    const double t3 = timer_vandrix_();
    rb[real_schedule_time] += t3 - t2;
    rb[real_boundary_time] = t3;
    add_step_time(step_times.schedules, mark);
    cb.internal_error = 0;
    return 0;
  } catch (const std::bad_alloc&) {
    cb.internal_error = allocation_failure_code(area, 0);
    return VANDRIX_ERROR_MEMORY;
  }
}

}  // namespace vdx::driver
