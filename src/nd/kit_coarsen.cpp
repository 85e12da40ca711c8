#include "nd/kit_coarsen.h"

#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <new>
#include <type_traits>

#include "nd/kit_kernels.h"

namespace vdx::nd::kit {

namespace {

constexpr kidx kMaskBits = 2047;  // masked table: 2048 slots indexed by (coarse number AND 2047)

void print_level(const KitCtrl& ctrl, const KitGraph& g) {
  if ((ctrl.debug_level & dbg_coarsen) == 0) return;
  const long long w = g.vwgt ? idxsum(g.nvtxs, g.vwgt) : g.nvtxs;
  std::printf("%6d %7d [%d] [%d %lld]\n", g.nvtxs, g.nedges, ctrl.coarsen_target, ctrl.maxvwgt, w);
}

// Records the pair (i, k) as the next coarse vertex; with `leader`, i as its first member.
inline void make_pair(kidx* match, kidx* cmap, kidx i, kidx k, kidx& cnvtxs, kidx* leader = nullptr) {
  if (leader != nullptr) leader[cnvtxs] = i;
  cmap[i] = cmap[k] = cnvtxs++;
  match[i] = k;
  match[k] = i;
}

// Adds the entries of fine vertex w's list to coarse vertex q's list under construction.
// nbr(j) gives the coarse neighbour of adjacency entry j. table[k & mask] holds the list
// position of the entry that claimed the slot; a slot counts as claimed for this list only
// when that position is inside the list and its entry maps to the slot, so values left by
// earlier lists need no clearing.
template <bool Masked, class Nbr>
inline void add_entries(const KitGraph& g, kidx w, kidx q, Nbr nbr, kidx* table, kidx mask, kidx* list, kidx* wl,
                        kidx& nl, kidx& wsum) {
  const kidx* adjwgt = g.adjwgt;
  const kidx jend = g.xadj[w + 1];
  for (kidx j = g.xadj[w]; j < jend; ++j) {
    const kidx k = nbr(j);
    const kidx ew = adjwgt[j];
    if (k == q) {
      wsum -= ew;  // collapsed edge inside the pair
      continue;
    }
    const kidx slot = Masked ? k & mask : k;
    const kidx m = table[slot];
    if (!Masked) {
      // full table: a slot is k's own
      if (static_cast<std::uint32_t>(m) < static_cast<std::uint32_t>(nl) && list[m] == k) {
        wl[m] += ew;
      } else {
        list[nl] = k;
        wl[nl] = ew;
        table[slot] = nl++;
      }
      continue;
    }
    if (static_cast<std::uint32_t>(m) >= static_cast<std::uint32_t>(nl) || (list[m] & mask) != slot) {
      list[nl] = k;
      wl[nl] = ew;
      table[slot] = nl++;
    } else if (list[m] == k) {
      wl[m] += ew;
    } else {
      // slot taken by another vertex (masked table only): search the list
      kidx f = 0;
      while (f < nl && list[f] != k) ++f;
      if (f < nl) {
        wl[f] += ew;
      } else {
        list[nl] = k;
        wl[nl] = ew;
        ++nl;
      }
    }
  }
}

// Builds coarse vertex q from the pair (v, u) into list/wl; returns the list length.
template <bool Masked = true, class Nbr>
inline kidx build_vertex(const KitGraph& g, KitGraph& cg, bool dovsize, kidx q, kidx v, kidx u, Nbr nbr,
                         kidx* table, kidx mask, kidx* list, kidx* wl) {
  kidx nl = 0;
  kidx wsum = g.adjwgt_total[v];
  cg.vwgt[q] = g.vwgt[v];
  if (dovsize) cg.vsize[q] = g.vsize[v];
  add_entries<Masked>(g, v, q, nbr, table, mask, list, wl, nl, wsum);
  if (u != v) {
    cg.vwgt[q] += g.vwgt[u];
    if (dovsize) cg.vsize[q] += g.vsize[u];
    wsum += g.adjwgt_total[u];
    add_entries<Masked>(g, u, q, nbr, table, mask, list, wl, nl, wsum);
  }
  cg.adjwgt_total[q] = wsum;
  return nl;
}

// The vertices of the coarse graph in the order of their first fine vertex in perm, or, with
// ByLeader, coarse vertex q from the pair of its first member perm[q].
template <bool Masked, bool DoVsize, bool ByLeader>
void contract_lists(const KitGraph& g, KitGraph& cg, kidx cnvtxs, const kidx* match, const kidx* perm, kidx* table,
                    kidx mask) {
  const kidx* cmap = g.cmap;
  const kidx* adjncy = g.adjncy;
  const auto nbr = [cmap, adjncy](kidx j) { return cmap[adjncy[j]]; };
  kidx* cxadj = cg.xadj;
  kidx* cadjncy = cg.adjncy;
  kidx* cadjwgt = cg.adjwgt;
  cxadj[0] = 0;
  kidx total = 0;
  if (ByLeader) {
    for (kidx q = 0; q < cnvtxs; ++q) {
      const kidx v = perm[q];
      total +=
          build_vertex<Masked>(g, cg, DoVsize, q, v, match[v], nbr, table, mask, cadjncy + total, cadjwgt + total);
      cxadj[q + 1] = total;
    }
  } else {
    kidx q = 0;
    const kidx n = g.nvtxs;
    for (kidx i = 0; i < n; ++i) {
      const kidx v = perm[i];
      if (cmap[v] != q) continue;
      total +=
          build_vertex<Masked>(g, cg, DoVsize, q, v, match[v], nbr, table, mask, cadjncy + total, cadjwgt + total);
      cxadj[++q] = total;
    }
  }
  cg.nedges = total;
}

// by_leader: perm[q] is the first member of coarse vertex q (the matchings' own record).
int contract_sequential(KitCtrl& ctrl, KitGraph& g, kidx cnvtxs, const kidx* match, const kidx* perm, bool masked,
                        bool by_leader = false) {
  const double t0 = (ctrl.debug_level & dbg_time) ? kit_seconds() : 0.0;
  const bool dovsize = ctrl.op_type == 6;
  KitGraph* cg = SetUpCoarseGraph_vandrix(ctrl, g, cnvtxs, dovsize ? 1 : 0);
  if (cg == nullptr) return kit_exhausted;
  kidx* aux = ctrl.wspace.auxcore;
  if (aux == nullptr || ctrl.wspace.auxsize < g.nedges) return kit_exhausted;
  const kidx tsize = masked ? kMaskBits + 1 : cnvtxs;
  const kidx mask = masked ? kMaskBits : ~kidx{0};
  kidx* table = idxwspacemalloc(ctrl, tsize);
  if (table == nullptr) return kit_exhausted;
  std::fill(table, table + tsize, -1);
  // One instance per table form, vertex-size flag and visiting order.
  const auto run = [&](auto masked_c, auto vsize_c, auto leader_c) {
    contract_lists<decltype(masked_c)::value, decltype(vsize_c)::value, decltype(leader_c)::value>(
        g, *cg, cnvtxs, match, perm, table, mask);
  };
  const auto on = [](bool flag, auto&& next) {
    flag ? next(std::true_type{}) : next(std::false_type{});
  };
  on(masked, [&](auto m) { on(dovsize, [&](auto v) { on(by_leader, [&](auto l) { run(m, v, l); }); }); });
  idxwspacefree(ctrl, tsize);
  if (ctrl.debug_level & dbg_time) ctrl.timers[timer_contract] += kit_seconds() - t0;
  return kit_ok;
}

int contract_parallel(KitCtrl& ctrl, KitGraph& g, kidx cnvtxs, const kidx* match, const kidx* perm, bool masked) {
  const double t0 = (ctrl.debug_level & dbg_time) ? kit_seconds() : 0.0;
  const bool dovsize = ctrl.op_type == 6;
  const int nthreads = std::max<int>(ctrl.nthreads, 1);
  KitGraph* cg = SetUpCoarseGraph_vandrix(ctrl, g, cnvtxs, dovsize ? 1 : 0);
  if (cg == nullptr) return kit_exhausted;
  kidx* aux = ctrl.wspace.auxcore;
  if (aux == nullptr || ctrl.wspace.auxsize < g.nedges) return kit_exhausted;
  const kidx n = g.nvtxs;
  // B blocks of perm positions, about 50 coarse vertices or more each, up to 4 per thread
  const kidx nblocks = contraction_blocks(nthreads, cnvtxs);
  const kidx tsize = masked ? kMaskBits + 1 : cnvtxs;
  const kidx mask = masked ? kMaskBits : ~kidx{0};
  const std::int64_t need = round_even(n) + static_cast<std::int64_t>(nthreads) * round_even(tsize) +
                            5 * round_even(nblocks);
  kidx* block = idxwspacemalloc(ctrl, need);
  if (block == nullptr) return kit_exhausted;
  kidx* pos = block;
  kidx* tables = pos + round_even(n);
  kidx* pairs = tables + static_cast<std::int64_t>(nthreads) * round_even(tsize);  // then first coarse vertex
  kidx* bound = pairs + round_even(nblocks);   // edge bound, then scratch offset
  kidx* nedge = bound + round_even(nblocks);   // edges made by the block
  kidx* endv = nedge + round_even(nblocks);    // one past the block's last coarse vertex
  kidx* offset = endv + round_even(nblocks);   // final edge offset
  kidx* cxadj = cg->xadj;
  kidx* cadjncy = cg->adjncy;
  kidx* cadjwgt = cg->adjwgt;
  const auto lo_of = [n, nblocks](kidx b) {
    return static_cast<kidx>(static_cast<std::int64_t>(n) * b / nblocks);
  };
  kidx total = 0;
#pragma omp parallel num_threads(nthreads)
  {
    const int t = omp_get_thread_num();
    kidx* table = tables + static_cast<std::int64_t>(t) * round_even(tsize);
    std::fill(table, table + tsize, -1);
#pragma omp for schedule(static)
    for (kidx i = 0; i < n; ++i) pos[perm[i]] = i;
    // pass 1: pairs opened and an edge bound per block
#pragma omp for schedule(dynamic, 1)
    for (kidx b = 0; b < nblocks; ++b) {
      kidx np = 0, eb = 0;
      for (kidx i = lo_of(b); i < lo_of(b + 1); ++i) {
        const kidx v = perm[i], u = match[v];
        if (pos[u] < i) continue;
        ++np;
        eb += g.xadj[v + 1] - g.xadj[v];
        if (u != v) eb += g.xadj[u + 1] - g.xadj[u];
      }
      pairs[b] = np;
      bound[b] = eb;
    }
#pragma omp single
    {
      kidx sp = 0, sb = 0;
      for (kidx b = 0; b < nblocks; ++b) {
        const kidx p = pairs[b], e = bound[b];
        pairs[b] = sp;
        bound[b] = sb;
        sp += p;
        sb += e;
      }
    }
    // pass 2: each block builds its coarse vertices; block 0 in place, the others in scratch
    // (neighbours in the coarse adjwgt, weights in aux, from the block's bound offset on)
#pragma omp for schedule(dynamic, 1)
    for (kidx b = 0; b < nblocks; ++b) {
      kidx* list = b == 0 ? cadjncy : cadjwgt + bound[b];
      kidx* wl = b == 0 ? cadjwgt : aux + bound[b];
      const auto nbr = [&g](kidx j) { return g.cmap[g.adjncy[j]]; };
      kidx local = 0, q = pairs[b];
      if (b == 0) cxadj[0] = 0;
      for (kidx i = lo_of(b); i < lo_of(b + 1); ++i) {
        const kidx v = perm[i], u = match[v];
        if (pos[u] < i) continue;
        q = g.cmap[v];
        local += build_vertex(g, *cg, dovsize, q, v, u, nbr, table, mask, list + local, wl + local);
        cxadj[q + 1] = local;
        ++q;
      }
      nedge[b] = local;
      endv[b] = q;
    }
#pragma omp single
    {
      kidx s = 0;
      for (kidx b = 0; b < nblocks; ++b) {
        offset[b] = s;
        s += nedge[b];
      }
      total = s;
    }
    // pass 3: final list starts; neighbours of blocks >= 1 to their place
#pragma omp for schedule(dynamic, 1)
    for (kidx b = 0; b < nblocks; ++b) {
      const kidx off = offset[b];
      if (off != 0)
        for (kidx q = pairs[b]; q < endv[b]; ++q) cxadj[q + 1] += off;
      if (b > 0) std::copy(cadjwgt + bound[b], cadjwgt + bound[b] + nedge[b], cadjncy + off);
    }
    // pass 4: edge weights of blocks >= 1 to their place
#pragma omp for schedule(dynamic, 1)
    for (kidx b = 1; b < nblocks; ++b) std::copy(aux + bound[b], aux + bound[b] + nedge[b], cadjwgt + offset[b]);
  }
  cxadj[cnvtxs] = total;
  cg->nedges = total;
  idxwspacefree(ctrl, need);
  if (ctrl.debug_level & dbg_time) ctrl.timers[timer_contract] += kit_seconds() - t0;
  return kit_ok;
}

bool use_mask(const KitGraph& g, kidx cnvtxs) { return contraction_uses_mask(g, cnvtxs); }

}  // namespace

bool contraction_uses_mask(const KitGraph& g, kidx cnvtxs) {
  return cnvtxs >= 8 * kMaskBits && g.nvtxs > 0 && g.nedges / g.nvtxs <= 15;
}

kidx contraction_blocks(int nthreads, kidx cnvtxs) {
  kidx nblocks = 4 * std::max(nthreads, 1);
  while (nblocks != 1 && cnvtxs / nblocks <= 49) nblocks >>= 1;
  return nblocks;
}

KitGraph* SetUpCoarseGraph_vandrix(KitCtrl& ctrl, KitGraph& graph, kidx cnvtxs, int dovsize) {
  void* mem = graph_malloc(ctrl, static_cast<std::int64_t>(sizeof(KitGraph)));
  if (mem == nullptr) return nullptr;
  KitGraph* cg = new (mem) KitGraph;  // the pool keeps 8-byte alignment (even entry counts)
  InitGraph(*cg);
  graph.coarser = cg;
  cg->finer = &graph;
  cg->nvtxs = cnvtxs;
  cg->ncon = graph.ncon;
  const std::int64_t n = cnvtxs, m = graph.nedges;
  cg->gdata_size = (dovsize ? 5 : 4) * n + 1 + 2 * m;
  cg->gdata = idxgraph_malloc(ctrl, cg->gdata_size);
  if (cg->gdata == nullptr) return nullptr;
  kidx* p = cg->gdata;
  cg->xadj = p;
  p += n + 1;
  cg->vwgt = p;
  p += n;
  if (dovsize) {
    cg->vsize = p;
    p += n;
  }
  cg->adjwgt_total = p;
  p += n;
  cg->cmap = p;
  p += n;
  cg->adjncy = p;
  p += m;
  cg->adjwgt = p;
  return cg;
}

int CreateCoarseGraphNoMask_vandrix(KitCtrl& ctrl, KitGraph& graph, kidx cnvtxs, const kidx* match,
                                    const kidx* perm) {
  return contract_sequential(ctrl, graph, cnvtxs, match, perm, false);
}

int CreateCoarseGraphMask_vandrix(KitCtrl& ctrl, KitGraph& graph, kidx cnvtxs, const kidx* match, const kidx* perm) {
  return contract_sequential(ctrl, graph, cnvtxs, match, perm, true);
}

int CreateCoarseGraphNoMask_vandrix_parallel(KitCtrl& ctrl, KitGraph& graph, kidx cnvtxs, const kidx* match,
                                             const kidx* perm) {
  return contract_parallel(ctrl, graph, cnvtxs, match, perm, false);
}

int CreateCoarseGraph_vandrix_parallel(KitCtrl& ctrl, KitGraph& graph, kidx cnvtxs, const kidx* match,
                                       const kidx* perm) {
  return contract_parallel(ctrl, graph, cnvtxs, match, perm, use_mask(graph, cnvtxs));
}

int CreateCoarseGraph_vandrix(KitCtrl& ctrl, KitGraph& graph, kidx cnvtxs, const kidx* match, const kidx* perm) {
  if (use_parallel_forms(ctrl, graph.nvtxs)) return CreateCoarseGraph_vandrix_parallel(ctrl, graph, cnvtxs, match, perm);
  return contract_sequential(ctrl, graph, cnvtxs, match, perm, use_mask(graph, cnvtxs));
}

int BucketSortKeysInc_ctrl(KitCtrl& ctrl, kidx n, kidx max, const kidx* keys, const kidx* tperm, kidx* perm) {
  kidx* counts = idxwspacemalloc(ctrl, static_cast<std::int64_t>(max) + 2);
  if (counts == nullptr) return kit_exhausted;
  std::fill(counts, counts + max + 2, 0);
  for (kidx i = 0; i < n; ++i) ++counts[keys[i] + 1];
  for (kidx k = 1; k <= max + 1; ++k) counts[k] += counts[k - 1];
  for (kidx ii = 0; ii < n; ++ii) {
    const kidx i = tperm[ii];
    perm[counts[keys[i]]++] = i;
  }
  idxwspacefree(ctrl, static_cast<std::int64_t>(max) + 2);
  return kit_ok;
}

namespace {

// The stable sort of 0..n-1 by keys in 0..max (BucketSortKeysInc_ctrl with the identity as
// tperm) for max below kLaneKeys, on counters of its own: the order is cut into four ranges
// whose placements run side by side, each from where the ranges before it end within every
// key. The same order as one sweep, without the wait of each placement on the one before.
constexpr kidx kLaneKeys = 256;

void sort_identity_by_small_keys(kidx n, kidx max, const kidx* keys, kidx* perm) {
  constexpr int lanes = 4;
  kidx count[lanes][kLaneKeys];
  for (auto& c : count) std::fill(c, c + max + 1, 0);
  kidx lo[lanes + 1];
  for (int l = 0; l <= lanes; ++l) lo[l] = static_cast<kidx>(static_cast<std::int64_t>(n) * l / lanes);
  for (int l = 0; l < lanes; ++l)
    for (kidx i = lo[l]; i < lo[l + 1]; ++i) ++count[l][keys[i]];
  kidx start = 0;
  for (kidx k = 0; k <= max; ++k) {
    for (int l = 0; l < lanes; ++l) {
      const kidx c = count[l][k];
      count[l][k] = start;
      start += c;
    }
  }
  const kidx len = lo[1] - lo[0];  // the first range is the shortest
  for (kidx t = 0; t < len; ++t) {
    const kidx i0 = lo[0] + t, i1 = lo[1] + t, i2 = lo[2] + t, i3 = lo[3] + t;
    perm[count[0][keys[i0]]++] = i0;
    perm[count[1][keys[i1]]++] = i1;
    perm[count[2][keys[i2]]++] = i2;
    perm[count[3][keys[i3]]++] = i3;
  }
  for (int l = 1; l < lanes; ++l)
    for (kidx i = lo[l] + len; i < lo[l + 1]; ++i) perm[count[l][keys[i]]++] = i;
}

// Where a matching records the first member of each coarse vertex: over its visiting order
// perm itself (coarse vertex q is made at position q or later, so the entry it overwrites
// has been read), for the sequential contraction; none for the data-parallel one, which reads
// the whole visiting order.
kidx* leader_record(const KitCtrl& ctrl, const KitGraph& g, kidx* perm) {
  return use_parallel_forms(ctrl, g.nvtxs) ? nullptr : perm;
}

// The end of every matching: its time, the coarse graph of cnvtxs vertices, and the release
// of match and perm (the last two arrays taken from the workspace). With `leaders` perm holds
// the first member of each coarse vertex.
int finish_matching(KitCtrl& ctrl, KitGraph& g, double t0, kidx cnvtxs, kidx* match, kidx* perm, bool leaders) {
  if (ctrl.debug_level & dbg_time) ctrl.timers[timer_match] += kit_seconds() - t0;
  const int status = leaders ? contract_sequential(ctrl, g, cnvtxs, match, perm, use_mask(g, cnvtxs), true)
                             : CreateCoarseGraph_vandrix(ctrl, g, cnvtxs, match, perm);
  idxwspacefree(ctrl, g.nvtxs);
  idxwspacefree(ctrl, g.nvtxs);
  return status;
}

// A matching that visits the vertices in one random order: pass(perm, match, cnvtxs, leader)
// pairs them, match cleared to -1 before.
template <class Pass>
int match_in_random_order(KitCtrl& ctrl, KitGraph& g, Pass&& pass) {
  const double t0 = (ctrl.debug_level & dbg_time) ? kit_seconds() : 0.0;
  const kidx n = g.nvtxs;
  kidx* match = idxwspacemalloc(ctrl, n);
  kidx* perm = match ? idxwspacemalloc(ctrl, n) : nullptr;
  if (perm == nullptr) {
    if (match) idxwspacefree(ctrl, n);
    return kit_exhausted;
  }
  std::fill(match, match + n, -1);
  RandomPermute(n, perm, 1);
  kidx cnvtxs = 0;
  kidx* leader = leader_record(ctrl, g, perm);
  pass(perm, match, cnvtxs, leader);
  return finish_matching(ctrl, g, t0, cnvtxs, match, perm, leader != nullptr);
}

// Heavy-edge pass from position ii of perm on: each unmatched vertex takes its unmatched
// neighbour of strictly heaviest edge (the earlier one on ties) within the weight bound.
// leader may be perm itself (see leader_record).
void heavy_edge_pass(const KitCtrl& ctrl, KitGraph& g, const kidx* perm, kidx ii, kidx* match, kidx& cnvtxs,
                     kidx* leader) {
  for (; ii < g.nvtxs; ++ii) {
    const kidx i = perm[ii];
    if (match[i] != -1) continue;
    kidx maxidx = i, maxwgt = 0;
    for (kidx j = g.xadj[i]; j < g.xadj[i + 1]; ++j) {
      const kidx k = g.adjncy[j];
      if (maxwgt < g.adjwgt[j] && match[k] == -1 && g.vwgt[i] + g.vwgt[k] <= ctrl.maxvwgt) {
        maxidx = k;
        maxwgt = g.adjwgt[j];
      }
    }
    make_pair(match, g.cmap, i, maxidx, cnvtxs, leader);
  }
}

}  // namespace

int Match_RM_vandrix(KitCtrl& ctrl, KitGraph& g) {
  return match_in_random_order(ctrl, g, [&](const kidx* perm, kidx* match, kidx& cnvtxs, kidx* leader) {
    for (kidx ii = 0; ii < g.nvtxs; ++ii) {
      const kidx i = perm[ii];
      if (match[i] != -1) continue;
      kidx maxidx = i;
      for (kidx j = g.xadj[i]; j < g.xadj[i + 1]; ++j) {
        const kidx k = g.adjncy[j];
        if (match[k] == -1 && g.vwgt[i] + g.vwgt[k] <= ctrl.maxvwgt) {
          maxidx = k;
          break;
        }
      }
      make_pair(match, g.cmap, i, maxidx, cnvtxs, leader);
    }
  });
}

int CreateCoarseGraph_NVW(KitCtrl& ctrl, KitGraph& g, kidx cnvtxs, const kidx* match, const kidx* perm) {
  const double t0 = (ctrl.debug_level & dbg_time) ? kit_seconds() : 0.0;
  KitGraph* cg = SetUpCoarseGraph_vandrix(ctrl, g, cnvtxs, 0);
  if (cg == nullptr) return kit_exhausted;
  kidx* table = idxwspacemalloc(ctrl, cnvtxs);
  if (table == nullptr && cnvtxs > 0) return kit_exhausted;
  std::fill(table, table + cnvtxs, -1);
  cg->xadj[0] = 0;
  kidx q = 0, total = 0;
  for (kidx i = 0; i < g.nvtxs; ++i) {
    const kidx v = perm[i];
    if (g.cmap[v] != q) continue;
    const kidx u = match[v];
    kidx* list = cg->adjncy + total;
    kidx* wl = cg->adjwgt + total;
    kidx nl = 0, wsum = 0;
    cg->vwgt[q] = 0;
    for (const kidx w : {v, u}) {
      cg->vwgt[q] += g.vwgt ? g.vwgt[w] : 1;
      for (kidx j = g.xadj[w]; j < g.xadj[w + 1]; ++j) {
        // Every fine edge counts 1: merged edges get their multiplicity as weight.
        const kidx k = g.cmap[g.adjncy[j]];
        ++wsum;
        const kidx m = table[k];
        if (m == -1) {
          list[nl] = k;
          wl[nl] = 1;
          table[k] = nl++;
        } else {
          ++wl[m];
        }
      }
      if (u == v) break;
    }
    // The entry of the coarse vertex itself (the edge inside the pair) goes, its weight off
    // the sum, the last entry into its place.
    if (const kidx m = table[q]; m != -1) {
      wsum -= wl[m];
      list[m] = list[nl - 1];
      wl[m] = wl[nl - 1];
      --nl;
    }
    for (kidx f = 0; f < nl; ++f) table[list[f]] = -1;
    table[q] = -1;
    cg->adjwgt_total[q] = wsum;
    total += nl;
    cg->xadj[++q] = total;
  }
  cg->nedges = total;
  idxwspacefree(ctrl, cnvtxs);
  if (ctrl.debug_level & dbg_time) ctrl.timers[timer_contract] += kit_seconds() - t0;
  return kit_ok;
}

int Match_RM_NVW(KitCtrl& ctrl, KitGraph& g) {
  const double t0 = (ctrl.debug_level & dbg_time) ? kit_seconds() : 0.0;
  const kidx n = g.nvtxs;
  kidx* match = idxwspacemalloc(ctrl, n);
  kidx* perm = match ? idxwspacemalloc(ctrl, n) : nullptr;
  if (perm == nullptr && n > 0) {
    if (match) idxwspacefree(ctrl, n);
    return kit_exhausted;
  }
  std::fill(match, match + n, -1);
  RandomPermute(n, perm, 1);
  kidx cnvtxs = 0;
  // The first unmatched neighbour, whatever the weights.
  for (kidx ii = 0; ii < n; ++ii) {
    const kidx i = perm[ii];
    if (match[i] != -1) continue;
    kidx maxidx = i;
    for (kidx j = g.xadj[i]; j < g.xadj[i + 1]; ++j) {
      if (match[g.adjncy[j]] == -1) {
        maxidx = g.adjncy[j];
        break;
      }
    }
    make_pair(match, g.cmap, i, maxidx, cnvtxs);
  }
  if (ctrl.debug_level & dbg_time) ctrl.timers[timer_match] += kit_seconds() - t0;
  const int status = CreateCoarseGraph_NVW(ctrl, g, cnvtxs, match, perm);
  idxwspacefree(ctrl, n);
  idxwspacefree(ctrl, n);
  return status;
}

int Match_HEM(KitCtrl& ctrl, KitGraph& g) {
  return match_in_random_order(ctrl, g, [&](const kidx* perm, kidx* match, kidx& cnvtxs, kidx* leader) {
    heavy_edge_pass(ctrl, g, perm, 0, match, cnvtxs, leader);
  });
}

int Match_SHEM_vandrix(KitCtrl& ctrl, KitGraph& g) {
  const double t0 = (ctrl.debug_level & dbg_time) ? kit_seconds() : 0.0;
  const kidx n = g.nvtxs;
  if (WspaceAvail(ctrl) < 4 * round_even(n)) return kit_exhausted;
  kidx* match = idxwspacemalloc(ctrl, n);
  kidx* perm = idxwspacemalloc(ctrl, n);
  kidx* tperm = idxwspacemalloc(ctrl, n);
  kidx* degrees = idxwspacemalloc(ctrl, n);
  std::fill(match, match + n, -1);
  // keys: degrees capped at 0.7 times the mean degree
  const kidx avgdegree = n > 0 ? static_cast<kidx>(0.7 * static_cast<double>(g.xadj[n] / n)) : 0;
  for (kidx i = 0; i < n; ++i) degrees[i] = std::min(g.xadj[i + 1] - g.xadj[i], avgdegree);
  if (avgdegree < kLaneKeys) {
    sort_identity_by_small_keys(n, avgdegree, degrees, perm);  // the visiting order is the identity
  } else {
    RandomPermute(n, tperm, 1);
    if (BucketSortKeysInc_ctrl(ctrl, n, avgdegree, degrees, tperm, perm) != kit_ok) {
      idxwspacefree(ctrl, 4 * round_even(n));
      return kit_exhausted;
    }
  }
  kidx cnvtxs = 0;
  kidx* leader = leader_record(ctrl, g, perm);
  // vertices without neighbours first, each paired with the last unmatched vertex that has some.
  // A position passed over from the back stays unfit (matched, or without neighbours), so the
  // search resumes where the previous one stopped.
  kidx ii = 0;
  kidx back = n - 1;  // every position after back is unfit
  for (; ii < n; ++ii) {
    const kidx i = perm[ii];
    if (match[i] != -1) continue;
    if (g.xadj[i] < g.xadj[i + 1]) break;
    kidx maxidx = i;
    for (; back > ii; --back) {
      const kidx k = perm[back];
      if (match[k] == -1 && g.xadj[k] < g.xadj[k + 1]) {
        maxidx = k;
        break;
      }
    }
    make_pair(match, g.cmap, i, maxidx, cnvtxs, leader);
  }
  heavy_edge_pass(ctrl, g, perm, ii, match, cnvtxs, leader);
  idxwspacefree(ctrl, n);  // degrees
  idxwspacefree(ctrl, n);  // tperm
  return finish_matching(ctrl, g, t0, cnvtxs, match, perm, leader != nullptr);
}

KitGraph* Coarsen2Way_vandrix(KitCtrl& ctrl, KitGraph& graph, int* status) {
  const double t0 = (ctrl.debug_level & dbg_time) ? kit_seconds() : 0.0;
  int level = 0;
  if (ctrl.match_type > 20) {
    ctrl.match_type -= 20;
    level = 1;
  }
  KitGraph* g = &graph;
  for (;;) {
    print_level(ctrl, *g);
    int st = kit_ok;
    if (g->adjwgt == nullptr) {
      st = Match_RM_NVW(ctrl, *g);  // a graph without edge weights: plain random matching
    } else {
      switch (ctrl.match_type) {
        case 1: st = Match_RM_vandrix(ctrl, *g); break;
        case 2: st = level == 0 ? Match_RM_vandrix(ctrl, *g) : Match_HEM(ctrl, *g); break;
        case 3: st = level == 0 ? Match_RM_vandrix(ctrl, *g) : Match_SHEM_vandrix(ctrl, *g); break;
        case 4: st = Match_SHEM_vandrix(ctrl, *g); break;
        default: st = kit_bad_option; break;
      }
    }
    if (st != kit_ok) {
      *status = st;
      return g;
    }
    KitGraph* finer = g;
    g = g->coarser;
    ++level;
    if (g->nvtxs <= ctrl.coarsen_target) break;
    if (!(0.9 * static_cast<double>(finer->nvtxs) > static_cast<double>(g->nvtxs))) break;
    if (g->nedges <= g->nvtxs / 2) break;
  }
  print_level(ctrl, *g);
  if (ctrl.debug_level & dbg_time) ctrl.timers[timer_coarsen] += kit_seconds() - t0;
  return g;
}

}  // namespace vdx::nd::kit
