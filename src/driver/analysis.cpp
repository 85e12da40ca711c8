#include "driver/analysis.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

#include "analysis/entry_map.h"
#include "analysis/matching.h"
#include "analysis/scaling.h"
#include "analysis/ordering.h"
#include "analysis/schedules.h"
#include "analysis/symbolic.h"
#include "driver/error_report.h"
#include "driver/handle_memory.h"
#include "driver/statistics.h"
#include "driver/unavailable.h"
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

// iparm(18) with a negative entry receives the factor entries nnz(L) + nnz(U); a count that
// does not fit is reported in thousands, negated.
void report_factor_size(int* iparm, const control_block& cb) {
  if (iparm_get(iparm, IparmIndex::factor_entries) >= 0) return;
  const double s = static_cast<double>(cb.lnz_length.get()) + static_cast<double>(cb.unz_length.get());
  iparm_ref(iparm, IparmIndex::factor_entries) =
      s <= 2147483647.0 ? static_cast<int>(s) : -static_cast<int>(std::trunc((s + 1000.0) / 1000.0));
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

}  // namespace

int run_matching_stage(const AnalysisInput& in, control_block& cb, AnalysisStore& store) {
  const int n = in.n;
  const int mtype = cb.mtype;
  store.matching_perm.clear();
  store.scaling_factors.clear();
  if (mtype != 11 && mtype != 13) {
    // The symmetric matching with 2x2 pivot blocks of the indefinite kinds is not part of
    // this build; without a matching (the default of these kinds) nothing runs.
    if (cb.matching > 0 && (mtype == -2 || mtype == -4 || mtype == 6)) {
      cb.internal_error = unavailable_symmetric_matching;
      return report_unavailable(unavailable_operation(unavailable_symmetric_matching), cb.msglvl_flag);
    }
    return 0;
  }
  store.matching_perm.assign(static_cast<std::size_t>(n), 0);
  store.scaling_factors.assign(2 * static_cast<std::size_t>(n), 1.0);
  if (cb.matching == 0) {
    rr33adcopy_(-1, n, nullptr, nullptr, store.matching_perm.data(), store.scaling_factors.data(), mtype, cb.nschur);
    return 0;
  }
  if (cb.matching >= 5) {
    cb.internal_error = 0;
    return VANDRIX_ERROR_PREORDERING;
  }
  if (cb.matching >= 3) {
    cb.internal_error = unavailable_saddle_point_matching;
    return report_unavailable(unavailable_operation(unavailable_saddle_point_matching), cb.msglvl_flag);
  }
  // The leading m x m block (all of A without a Schur block), 0-based, on a copy.
  const int m = n - cb.nschur;
  const int width = mtype == 13 ? 2 : 1;
  const double* values = static_cast<const double*>(in.a);
  std::vector<int> ia0(static_cast<std::size_t>(m) + 1, 0), ja0;
  std::vector<double> a0;
  ja0.reserve(static_cast<std::size_t>(in.ia[m] - 1));
  a0.reserve(ja0.capacity() * width);
  for (int i = 0; i < m; ++i) {
    for (int p = in.ia[i] - 1; p < in.ia[i + 1] - 1; ++p) {
      if (in.ja[p] > m) continue;
      ja0.push_back(in.ja[p] - 1);
      for (int w = 0; w < width; ++w) a0.push_back(values[static_cast<std::size_t>(p) * width + w]);
    }
    ia0[i + 1] = static_cast<int>(ja0.size());
  }
  std::vector<int> match(static_cast<std::size_t>(n), 0);
  std::vector<double> logs(2 * static_cast<std::size_t>(n), 0.0);  // v (columns), then u (rows)
  const int r =
      mtype == 11
          ? mps_vandrix(0, 0, 0, m, ia0.data(), ja0.data(), a0.data(), match.data(), logs.data() + n, logs.data(), 0)
          : analysis::max_product_matching<std::complex<double>>(
                m, ia0.data(), ja0.data(), reinterpret_cast<const std::complex<double>*>(a0.data()), match.data(),
                logs.data() + n, logs.data(), 0);
  if (r != 0) {
    cb.internal_error = -r;  // 2: no memory for the cost matrix; 1: values or arrays unusable
    return VANDRIX_ERROR_PREORDERING;
  }
  // The Schur block keeps its own rows, unscaled.
  for (int k = m; k < n; ++k) match[k] = k, logs[k] = 0.0, logs[n + k] = 0.0;
  for (int& v : match) ++v;
  rr33adcopy_(cb.scaling, n, match.data(), logs.data(), store.matching_perm.data(), store.scaling_factors.data(),
              mtype, cb.nschur);
  return 0;
}

int run_analysis(const AnalysisInput& in, control_block& cb, AnalysisStore& store) {
  MemoryArea area = mem_struc_s0;
  try {
    enter_area(mem_struc_s0, area);
    const int n = in.n;
    if (const int code = run_matching_stage(in, cb, store)) return code;
    analysis::SymbolicFactor& sf = store.symbolic;
    sf = analysis::SymbolicFactor{};
    sf.n = n;
    double* rb = cb.real_block;

    // Step 1: ordering, then the symbolic initialisation on its result.
    double t0 = timer_vandrix_();
    rb[real_between_stages] += t0 - rb[real_call_start];
    analysis::OrderingContext oc;
    oc.n = n;
    oc.ia = in.ia;
    oc.ja = in.ja;
    oc.user_perm = in.user_perm;
    oc.matching_perm = store.matching_perm.empty() ? in.matching_perm : store.matching_perm.data();
    oc.cb = &cb;
    sf.perm.assign(n, 0);
    sf.invp.assign(n, 0);
    sf.ddist.assign(static_cast<std::size_t>(std::max(cb.ddist_length, 16)), -1);
    store.partial_map.assign(n, 0);
    std::vector<int> perm_before_symbolic(n, 0);
    store.xadj.assign(static_cast<std::size_t>(n) + 1, 0);
    store.adjncy.assign(static_cast<std::size_t>(std::max<std::int64_t>(analysis::ordering_adjacency_capacity(n, in.ia), 1)),
                        0);
    oc.perm = all(sf.perm);
    oc.invp = all(sf.invp);
    oc.ddist = all(sf.ddist);
    oc.partial_map = all(store.partial_map);
    oc.perm_before_symbolic = all(perm_before_symbolic);
    oc.xadj = all(store.xadj);
    oc.adjncy = all(store.adjncy);
    if (const int code = reorder1_vandrix_(oc)) return fail_step(cb, code);
    store.adjncy.resize(static_cast<std::size_t>(std::max(store.xadj[n] - 1, 0)));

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
    fs.cb = &cb;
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
    if (const int code = reorder2_vandrix_(fs)) return fail_step(cb, code);
    sf.tmpsiz = static_cast<int>(std::min<std::int64_t>(fs.tmpsiz, 2147483647));
    sf.lnz_length = cb.lnz_length.get();
    sf.unz_length = cb.unz_length.get();
    sf.max_column_length = cb.max_column_length;
    sf.max_group_lnz = fs.max_group_lnz;
    sf.max_group_unz = fs.max_group_unz;
    sf.max_chain_length = si.max_chain_length;
    const double t2 = timer_vandrix_();
    rb[real_boundary_time] = t2;

    // Step 3: factor size, the caller's copy of the ordering, entry maps, update tables,
    // operation count and work sizes.
    enter_area(mem_struc_fi, area);
    report_factor_size(in.iparm, cb);
    if (iparm_get(in.iparm, IparmIndex::user_perm) < 0 && in.caller_perm_out)
      std::copy(sf.perm.begin(), sf.perm.end(), in.caller_perm_out);
    const analysis::SymbolicFactorView view = sf.view();
    const std::int64_t nnz = cb.nnz;
    const bool scaling = cb.scaling != 0;
    store.map_entry.assign(static_cast<std::size_t>(std::max<std::int64_t>(nnz, 1)), 0);
    store.map_pos.assign(static_cast<std::size_t>(std::max<std::int64_t>(nnz, 1)), 0);
    if (scaling) store.map_row.assign(static_cast<std::size_t>(std::max<std::int64_t>(nnz, 1)), 0);
    int map_code = 0;
    if (cb.symmetric_storage == 1) {
      analysis::SymmetricMapContext mc;
      mc.n = n;
      mc.ia = in.ia;
      mc.ja = in.ja;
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
      mc.mtype = cb.mtype;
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
      if (const int code = analysis::reorder3_vandrix_(uc, cb)) return fail_step(cb, code);
    }

    // Operation count and the sizes of the update buffer and the work array.
    OperationCountInput oci;
    oci.s.n = n;
    oci.s.nsuper = nsuper;
    oci.s.xsuper = view.xsuper;
    oci.s.snode = view.snode;
    oci.s.xlindx = view.xlindx;
    oci.s.lindx = view.lindx;
    oci.s.xlnz = view.xlnz;
    oci.s.nmod = view.nmod;
    oci.symmetric_storage = cb.symmetric_storage;
    oci.mtype = cb.mtype;
    oci.nschur = cb.nschur;
    const OperationCount count = flops_vandrix_(oci);
    rb[real_operation_count] = count.gflop;
    store.gflop = count.gflop;
    // iparm(19) with a negative entry receives the operation count in millions.
    if (iparm_get(in.iparm, IparmIndex::mflops) < 0)
      iparm_ref(in.iparm, IparmIndex::mflops) = static_cast<int>(std::min(count.gflop * 1e3, 2147483647.0));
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
    cb.internal_error = 0;
    return 0;
  } catch (const std::bad_alloc&) {
    cb.internal_error = allocation_failure_code(area, 0);
    return VANDRIX_ERROR_MEMORY;
  }
}

}  // namespace vdx::driver
