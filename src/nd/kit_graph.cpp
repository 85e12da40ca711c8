/*
 * Hands out int32 arrays from two stacks in the control record, the ordering pool for graphs and
 * the workspace for arrays of one call, and builds and releases pool graphs on top of them; heap
 * allocators, timers and a small random generator stand beside. A release passes a count, not an
 * address, and must repeat the count of the request. The stacks differ on failure: a refused
 * workspace request takes nothing, while a refused pool request leaves the top raised, so its
 * count is still to be released.
 */
#include "nd/kit_graph.h"

#include <omp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/allocation_hook.h"
#include "nd/kit_memory.h"

namespace vdx::nd::kit {

kidx* idxwspacemalloc(KitCtrl& ctrl, std::int64_t n) {
  Workspace& w = ctrl.wspace;
  const std::int64_t take = round_even(std::max<std::int64_t>(n, 0));
  if (w.core == nullptr || w.ccore + take > w.maxcore) return nullptr;
  kidx* p = w.core + w.ccore;
  w.ccore += take;
  return p;
}

void idxwspacefree(KitCtrl& ctrl, std::int64_t n) { ctrl.wspace.ccore -= round_even(std::max<std::int64_t>(n, 0)); }

std::int64_t WspaceAvail(const KitCtrl& ctrl) { return ctrl.wspace.maxcore - ctrl.wspace.ccore; }

kidx* idxgraph_malloc(KitCtrl& ctrl, std::int64_t n) {
  // Rounding to even keeps the returned addresses 8-byte aligned when the base is, as records with
  // pointers in the pool need; 5 entries take 6.
  const std::int64_t take = round_even(std::max<std::int64_t>(n, 0));
  kidx* p = ctrl.pool + ctrl.pool_used;
  ctrl.pool_used += take;
  if (ctrl.pool == nullptr || ctrl.pool_used > ctrl.pool_size) return nullptr;
  return p;
}

// The added entry covers bytes left over by the division: 10 bytes give 2 + 1 = 3 entries, rounded
// to 4.
void* graph_malloc(KitCtrl& ctrl, std::int64_t bytes) { return idxgraph_malloc(ctrl, bytes / 4 + 1); }

void idxgraph_free(KitCtrl& ctrl, std::int64_t n) { ctrl.pool_used -= round_even(std::max<std::int64_t>(n, 0)); }

void graph_free(KitCtrl& ctrl, std::int64_t bytes) {
  // graph_malloc takes 2 entries even for 0 bytes, so a count of 0 here has to mean that no
  // request was made.
  if (bytes > 0) ctrl.pool_used -= round_even(bytes / 4 + 1);
}

int allocate_memory(KitCtrl& ctrl, std::int64_t nvtxs, std::int64_t nedges, int nthreads, int compressed,
                    double vratio, double eratio) {
  free_memory(ctrl);
  const std::int64_t size = estmem_pool(nvtxs, nedges, std::max(nthreads, 1), compressed, vratio, eratio);
  // At least one entry is requested, because malloc(0) may return null and would pass for a
  // failure.
  kidx* block = core::allocation_refused()
                    ? nullptr
                    : static_cast<kidx*>(std::malloc(static_cast<std::size_t>(std::max<std::int64_t>(size, 1)) *
                                                     sizeof(kidx)));
  // A pool lent through set_pool is still in place after this failure, with its size and top
  // unchanged.
  if (block == nullptr) return kit_no_memory;
  ctrl.owned_pool.reset(block);
  ctrl.pool = block;
  ctrl.pool_size = size;
  ctrl.pool_used = 0;
  return kit_ok;
}

void free_memory(KitCtrl& ctrl) {
  // Only an owned block clears the address; a lent pool keeps its address, size and top.
  if (ctrl.owned_pool) ctrl.pool = nullptr;
  ctrl.owned_pool.reset();
  if (ctrl.pool == nullptr) {
    ctrl.pool_size = 0;
    ctrl.pool_used = 0;
  }
}

void set_pool(KitCtrl& ctrl, kidx* base, std::int64_t size) {
  // An owned block is freed first, so base must not point into it.
  ctrl.owned_pool.reset();
  ctrl.pool = base;
  ctrl.pool_size = size;
  ctrl.pool_used = 0;
}

int AllocateWorkSpace(KitCtrl& ctrl, std::int64_t core, std::int64_t aux) {
  FreeWorkSpace(ctrl);
  core = std::max<std::int64_t>(core, 2);
  aux = std::max<std::int64_t>(aux, 2);
  kidx* c = new (std::nothrow) kidx[static_cast<std::size_t>(core)];
  kidx* a = new (std::nothrow) kidx[static_cast<std::size_t>(aux)];
  // Both arrays or neither: after a failure the workspace is empty, since the former one was
  // released above.
  if (c == nullptr || a == nullptr) {
    delete[] c;
    delete[] a;
    return kit_no_memory;
  }
  Workspace& w = ctrl.wspace;
  w.owned_core.reset(c);
  w.owned_aux.reset(a);
  w.core = c;
  w.maxcore = core;
  w.ccore = 0;
  w.auxcore = a;
  w.auxsize = aux;
  return kit_ok;
}

void set_workspace(KitCtrl& ctrl, kidx* core, std::int64_t maxcore, kidx* aux, std::int64_t auxsize) {
  FreeWorkSpace(ctrl);
  Workspace& w = ctrl.wspace;
  w.core = core;
  w.maxcore = maxcore;
  w.ccore = 0;
  w.auxcore = aux;
  w.auxsize = auxsize;
}

void FreeWorkSpace(KitCtrl& ctrl) {
  Workspace& w = ctrl.wspace;
  w.owned_core.reset();
  w.owned_aux.reset();
  w.core = nullptr;
  w.auxcore = nullptr;
  w.maxcore = w.ccore = w.auxsize = 0;
}

void InitGraph(KitGraph& g) {
  // Clears the record without releasing anything, so arrays it still points to must be given back
  // first. memset is allowed because the record is trivially copyable.
  std::memset(static_cast<void*>(&g), 0, sizeof(KitGraph));
  g.nvtxs = g.nedges = -1;
  g.mincut = g.minvol = -1;
  g.ncon = -1;
}

KitGraph* CreateGraph() {
  KitGraph* g = new (std::nothrow) KitGraph;
  if (g != nullptr) InitGraph(*g);
  return g;
}

int setup_pool_graph(KitCtrl& ctrl, KitGraph& g, kidx nvtxs, const kidx* xadj, const kidx* adjncy, const kidx* vwgt) {
  InitGraph(g);
  const std::int64_t n = nvtxs;
  const std::int64_t m = xadj[nvtxs];
  g.nvtxs = nvtxs;
  g.nedges = static_cast<kidx>(m);
  g.ncon = 1;
  // n = 3 and m = 4 give 21 entries, taken as 22. Each size is stored before its request, so
  // release_pool_graph lowers the top by the right amount even after a failure here.
  g.gdata_size = 4 * n + 1 + 2 * m;
  g.gdata = idxgraph_malloc(ctrl, g.gdata_size);
  if (g.gdata == nullptr) return kit_exhausted;
  g.label_size = n;
  g.label = idxgraph_malloc(ctrl, n);
  if (g.label == nullptr && n > 0) return kit_exhausted;
  g.pool_owned = 1;
  g.xadj = g.gdata;
  g.vwgt = g.xadj + n + 1;
  g.adjwgt_total = g.vwgt + n;
  g.cmap = g.adjwgt_total + n;
  g.adjncy = g.cmap + n;
  g.adjwgt = g.adjncy + m;
  std::copy(xadj, xadj + n + 1, g.xadj);
  std::copy(adjncy, adjncy + m, g.adjncy);
  for (std::int64_t i = 0; i < n; ++i) {
    g.vwgt[i] = vwgt ? vwgt[i] : 1;
    // Edges weigh 1, so the sum is the list length. cmap is left unwritten.
    g.adjwgt_total[i] = xadj[i + 1] - xadj[i];
    g.label[i] = static_cast<kidx>(i);
  }
  std::fill(g.adjwgt, g.adjwgt + m, 1);
  return kit_ok;
}

void release_rdata(KitCtrl& ctrl, KitGraph& g) {
  idxgraph_free(ctrl, g.rdata_size);
  // With the size at 0 a second release lowers nothing.
  g.rdata_size = 0;
  g.rdata = nullptr;
}

void release_coarser_graphs(KitCtrl& ctrl, KitGraph& graph) {
  KitGraph* c = graph.coarser;
  graph.coarser = nullptr;
  while (c != nullptr) {
    // The link is read before the record's own space goes back to the pool; labels are not
    // released on this path.
    KitGraph* next = c->coarser;
    idxgraph_free(ctrl, c->gdata_size);
    idxgraph_free(ctrl, c->rdata_size);
    graph_free(ctrl, c->nvwgt_bytes);
    graph_free(ctrl, static_cast<std::int64_t>(sizeof(KitGraph)));
    c = next;
  }
}

void release_pool_graph(KitCtrl& ctrl, KitGraph& g) {
  release_coarser_graphs(ctrl, g);
  release_rdata(ctrl, g);
  idxgraph_free(ctrl, g.gdata_size);
  idxgraph_free(ctrl, g.label_size);
  g.gdata_size = g.label_size = 0;
  g.gdata = g.label = nullptr;
}

void* GKmalloc(std::int64_t bytes) {
  if (bytes <= 0 || core::allocation_refused()) return nullptr;
  return std::calloc(static_cast<std::size_t>(bytes), 1);
}

kidx* imalloc(std::int64_t n) { return n > 0 ? static_cast<kidx*>(GKmalloc(n * std::int64_t{sizeof(kidx)})) : nullptr; }

kidx* idxmalloc(std::int64_t n) { return imalloc(n); }

float* fmalloc(std::int64_t n) {
  return n > 0 ? static_cast<float*>(GKmalloc(n * std::int64_t{sizeof(float)})) : nullptr;
}

kidx* ismalloc(std::int64_t n, kidx value) {
  kidx* p = imalloc(n);
  if (p != nullptr) std::fill(p, p + n, value);
  return p;
}

kidx* idxsmalloc(std::int64_t n, kidx value) { return ismalloc(n, value); }

namespace {

int incint(const void* a, const void* b) {
  const kidx x = *static_cast<const kidx*>(a), y = *static_cast<const kidx*>(b);
  return x < y ? -1 : x > y ? 1 : 0;  // the difference without overflow
}

}  // namespace

void iincsort(std::int64_t n, kidx* a) {
  // Short arrays are skipped, so a may be null when n is 0.
  if (n > 1) std::qsort(a, static_cast<std::size_t>(n), sizeof(kidx), incint);
}

double kit_seconds() { return omp_get_wtime(); }

void InitTimers(KitTimers& t, kidx debug_level) {
  t = KitTimers{};
  if (debug_level & dbg_time) t.start = kit_seconds();
}

namespace {

// The total is the call's own; every other timer sums the runs'.
void add_parts(KitTimers& t, const double* seconds) {
  for (int k = timer_total + 1; k < timer_count; ++k) t.seconds[k] += seconds[k];
}

}  // namespace

void AddTimers(KitTimers& t, const KitCtrl& source) {
  if (source.debug_level & dbg_time) add_parts(t, source.timers);
}

void AddTimers(KitTimers& t, const KitTimers& source) { add_parts(t, source.seconds); }

void PrintTimers(KitTimers& t, kidx debug_level) {
  if ((debug_level & dbg_time) == 0) return;
  // Replaces any total that stood there; start must come from InitTimers called with the same
  // debug bit.
  t.seconds[timer_total] = kit_seconds() - t.start;
  // Indentation shows which timer a timer is part of.
  static constexpr struct {
    const char* label;
    int timer;
  } lines[] = {
      {" Multilevel:", timer_total},           {"     Coarsening:", timer_coarsen},
      {"            Matching:", timer_match},  {"            Contract:", timer_contract},
      {"     Initial Partition:", timer_initpart}, {"     Construct Separator:", timer_sep},
      {"     Uncoarsening:", timer_uncoarsen}, {"          Refinement:", timer_refine},
      {"          Projection:", timer_project}, {"     Splitting:", timer_split},
  };
  std::printf("\nTiming Information -------------------------------------------------\n");
  for (const auto& l : lines) std::printf("%-28s %7.3f\n", l.label, t.seconds[l.timer]);
  std::printf("********************************************************************\n");
  std::fflush(stdout);
}

void KitRandom::seed(long s) {
  if (s == -1) {
    a_ = 7654321u;
    b_ = 4321u;
  } else {
    // The low bit keeps a_ from being zero, a state that next would repeat forever; seed 42 gives
    // a_ 43.
    a_ = static_cast<std::uint32_t>(s) | 1u;
    b_ = static_cast<std::uint32_t>(s >> 16) ^ 0x9e3779b9u;
  }
}

// Two multiply-with-carry generators combined (a period near 2^60, no table).
std::int32_t KitRandom::next() {
  // Low half times the multiplier plus the high half as carry: at most 36970 * 65535 = 2422828950,
  // so 32 bits do not wrap.
  a_ = 36969u * (a_ & 65535u) + (a_ >> 16);
  b_ = 18000u * (b_ & 65535u) + (b_ >> 16);
  // The low halves of the two words form one 32-bit value, and the mask clears the sign bit.
  return static_cast<std::int32_t>(((a_ << 16) + (b_ & 65535u)) & 0x7fffffffu);
}

void RandomPermute(kidx n, kidx* p, int flag) {
  if (flag != 1) return;
  for (kidx i = 0; i < n; ++i) p[i] = i;
}

void RandomPermute_parallel(kidx n, kidx* p, int flag, int nthreads) {
  if (flag != 1) return;
#pragma omp parallel for num_threads(std::max(nthreads, 1)) schedule(static)
  // Each iteration writes its own entry, so the result does not depend on the thread count.
  for (kidx i = 0; i < n; ++i) p[i] = i;
}

}  // namespace vdx::nd::kit
