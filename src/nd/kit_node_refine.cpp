#include "nd/kit_node_refine.h"

#include <omp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "nd/kit_edge_bisection.h"
#include "nd/kit_kernels.h"
#include "nd/kit_node_separator.h"
#include "nd/kit_pqueue.h"

namespace vdx::nd::kit {

namespace {

inline kidx& edeg(KitGraph& g, kidx v, kidx side) { return g.nrinfo[v].edegrees[side]; }

inline kidx node_gain(KitGraph& g, kidx v, kidx other) { return g.vwgt[v] - edeg(g, v, other); }

bool parallel_setup(const KitCtrl& ctrl, const KitGraph& g) { return use_parallel_forms(ctrl, g.nvtxs); }

// The node gain bound of g, exact up to `limit`; past it the scan stops and returns the first
// value above.
kidx bounded_max_node_gain(const KitGraph& g, kidx limit) {
  kidx m = 0;
  const kidx* xadj = g.xadj;
  const kidx* adjncy = g.adjncy;
  const kidx* vwgt = g.vwgt;
  for (kidx i = 0; i < g.nvtxs; ++i) {
    kidx s = 0;
    for (kidx j = xadj[i]; j < xadj[i + 1]; ++j) s += vwgt[adjncy[j]];
    m = std::max({m, s, vwgt[i]});
    if (m > limit) break;
  }
  return m;
}

// A bound of the node gains of g from its heaviest vertex and longest list alone (no pass over
// the lists): max(vwgt) * max(1, max degree) is at least every vertex weight and every
// neighbour weight sum. Capped at limit + 1.
kidx cheap_max_node_gain(const KitGraph& g, kidx limit) {
  kidx maxw = 0, maxd = 1;
  const kidx* xadj = g.xadj;
  const kidx* vwgt = g.vwgt;
  for (kidx i = 0; i < g.nvtxs; ++i) {
    maxw = std::max(maxw, vwgt[i]);
    maxd = std::max(maxd, xadj[i + 1] - xadj[i]);
  }
  const std::int64_t b = static_cast<std::int64_t>(maxw) * maxd;
  return b > limit ? limit + 1 : static_cast<kidx>(b);
}

// The gain bound of the queues of g: a queue of fewer than kPQueueHeapBelow nodes, or with a
// bound above kPQueueBucketGains, is a heap, which does not read it, so small graphs skip the
// pass over their lists and the sequential scan stops once the bound passes the bucket limit.
// A bucket queue behaves the same for every gain span from the exact bound up to the bucket
// limit (no gain is clamped, the lists are the same), so when the cheap bound is within the
// limit it serves and the pass over the lists is skipped.
kidx max_gain(const KitCtrl& ctrl, const KitGraph& g, bool parallel) {
  if (g.nvtxs < kPQueueHeapBelow) return 0;
  if (parallel) return ComputeMaxNodeGain_parallel(g.nvtxs, g.xadj, g.adjncy, g.vwgt, ctrl.nthreads, ctrl.nthreads);
  const kidx cheap = cheap_max_node_gain(g, kPQueueBucketGains);
  return cheap <= kPQueueBucketGains ? cheap : bounded_max_node_gain(g, kPQueueBucketGains);
}

// Pulls vertex k of part `other` into the separator: its neighbour weights are computed and
// every separator neighbour kk loses k from its `other` side; raise(kk, oldgain, newgain) is
// called for each such kk with its gain into `to`.
template <class Raise>
void pull_into_separator(KitGraph& g, kidx k, kidx other, Raise raise) {
  bnd_insert(g, k);
  g.where[k] = 2;
  g.pwgts[other] -= g.vwgt[k];
  kidx* ed = g.nrinfo[k].edegrees;
  ed[0] = ed[1] = 0;
  for (kidx j = g.xadj[k]; j < g.xadj[k + 1]; ++j) {
    const kidx kk = g.adjncy[j];
    if (g.where[kk] != 2) {
      ed[g.where[kk]] += g.vwgt[kk];
    } else {
      const kidx old = node_gain(g, kk, other);
      edeg(g, kk, other) -= g.vwgt[k];
      raise(kk, old, old + g.vwgt[k]);
    }
  }
}

// Undoes move h -> `to` (h back into the separator) and returns the vertices that move pulled
// in, listed in mind[first, last), to `other`.
void roll_back_move(KitGraph& g, kidx h, kidx to, const kidx* mind, kidx first, kidx last) {
  const kidx other = 1 - to;
  g.pwgts[2] += g.vwgt[h];
  g.pwgts[to] -= g.vwgt[h];
  g.where[h] = 2;
  bnd_insert(g, h);
  kidx* ed = g.nrinfo[h].edegrees;
  ed[0] = ed[1] = 0;
  for (kidx j = g.xadj[h]; j < g.xadj[h + 1]; ++j) {
    const kidx k = g.adjncy[j];
    if (g.where[k] != 2)
      ed[g.where[k]] += g.vwgt[k];
    else
      edeg(g, k, to) -= g.vwgt[h];
  }
  for (kidx f = first; f < last; ++f) {
    const kidx k = mind[f];
    g.where[k] = other;
    g.pwgts[other] += g.vwgt[k];
    g.pwgts[2] -= g.vwgt[k];
    bnd_delete(g, k);
    for (kidx j = g.xadj[k]; j < g.xadj[k + 1]; ++j) {
      const kidx kk = g.adjncy[j];
      if (g.where[kk] == 2) edeg(g, kk, other) += g.vwgt[k];
    }
  }
}

// How many moves past the best one a refinement pass tries before it stops.
kidx pass_limit(const KitCtrl& ctrl, const KitGraph& g) {
  return (ctrl.order_flags & 1) ? std::min(5 * g.nbnd, 400) : std::min(2 * g.nbnd, 300);
}

// Move number nswaps takes h out of the separator into side `to`: the separator weight
// pw[2] loses h's gain. A lighter separator, or an equal one better balanced, becomes the
// best of the pass (mincut, mincutorder, mindiff); past `limit` moves without one the move
// is undone and false returned (the pass stops). gain := h's gain.
bool take_move(KitGraph& g, kidx h, kidx to, kidx* pw, kidx nswaps, kidx limit, kidx& mincut, kidx& mincutorder,
               kidx& mindiff, kidx& gain) {
  const kidx other = 1 - to;
  gain = node_gain(g, h, other);
  pw[2] -= gain;
  const kidx newdiff = std::abs(pw[to] + g.vwgt[h] - (pw[other] - edeg(g, h, other)));
  if (pw[2] < mincut || (pw[2] == mincut && newdiff < mindiff)) {
    mincut = pw[2];
    mincutorder = nswaps;
    mindiff = newdiff;
  } else if (nswaps - mincutorder > limit) {
    pw[2] += gain;
    return false;
  }
  return true;
}

int balance(KitCtrl& ctrl, KitGraph& g, float ubfactor, bool parallel) {
  const kidx n = g.nvtxs;
  kidx* pw = g.pwgts;
  const kidx diff = std::abs(pw[0] - pw[1]);
  if (diff < static_cast<kidx>((static_cast<double>(ubfactor) - 1.0) * (pw[0] + pw[1]))) return kit_ok;
  if (n == 0) return kit_ok;
  const std::int64_t tvwgt = parallel ? idxsum_parallel(n, g.vwgt, ctrl.nthreads, ctrl.nthreads) : idxsum(n, g.vwgt);
  if (diff < 3 * tvwgt / n) return kit_ok;
  const kidx to = pw[0] < pw[1] ? 0 : 1, other = 1 - to;
  PQueue q;
  const kidx mg = max_gain(ctrl, g, parallel);
  if ((parallel ? PQueueInit_parallel(ctrl, q, n, mg) : PQueueInit(ctrl, q, n, mg)) != kit_ok) return kit_exhausted;
  kidx* moved = idxwspacemalloc(ctrl, n);
  if (moved == nullptr) {
    PQueueFree(ctrl, q);
    return kit_exhausted;
  }
  if (parallel)
    idxset_parallel(n, -1, moved, ctrl.nthreads);
  else
    std::fill(moved, moved + n, -1);
  if (ctrl.debug_level & dbg_refine)
    std::printf("Partitions: [%6d %6d] Nv-Nb[%6d %6d]. ISep: %6d [B]\n", pw[0], pw[1], n, g.nbnd, g.mincut);
  for (kidx b = 0; b < g.nbnd; ++b) {
    const kidx v = g.bndind[b];
    PQueueInsert(q, v, node_gain(g, v, other));
  }
  kidx rounds = 0;
  for (; rounds < n; ++rounds) {
    const kidx h = PQueueGetMax(q);
    if (h == -1) break;
    moved[h] = 1;
    const kidx gain = node_gain(g, h, other);
    if (pw[other] - edeg(g, h, other) < (pw[0] + pw[1]) / 2) continue;
    pw[2] -= gain;
    bnd_delete(g, h);
    pw[to] += g.vwgt[h];
    g.where[h] = to;
    if (ctrl.debug_level & dbg_moveinfo)
      std::printf("Moved %6d to %3d, Gain: %3d, \t[%5d %5d %5d]\n", h, to, gain, pw[0], pw[1], pw[2]);
    for (kidx j = g.xadj[h]; j < g.xadj[h + 1]; ++j) {
      const kidx k = g.adjncy[j];
      if (g.where[k] == 2) {
        edeg(g, k, to) += g.vwgt[h];
      } else if (g.where[k] == other) {
        pull_into_separator(g, k, other, [&](kidx kk, kidx old, kidx neu) {
          if (moved[kk] == -1) PQueueUpdateUp(q, kk, old, neu);
        });
        PQueueInsert(q, k, node_gain(g, k, other));
      }
    }
    if (pw[other] < pw[to]) {
      ++rounds;
      break;
    }
  }
  g.mincut = pw[2];
  if (ctrl.debug_level & dbg_refine)
    std::printf("\tBalanced sep: %6d at %4d, PWGTS: [%6d %6d], NBND: %6d\n", pw[2], rounds, pw[0], pw[1], g.nbnd);
  idxwspacefree(ctrl, n);
  PQueueFree(ctrl, q);
  return kit_ok;
}

int one_sided(KitCtrl& ctrl, KitGraph& g, int npasses, float ubfactor, bool parallel) {
  const kidx n = g.nvtxs;
  if (n == 0) return kit_ok;
  kidx* pw = g.pwgts;
  PQueue q;
  const kidx mg = max_gain(ctrl, g, parallel);
  if ((parallel ? PQueueInit_parallel(ctrl, q, n, mg) : PQueueInit(ctrl, q, n, mg)) != kit_ok) return kit_exhausted;
  const std::int64_t need = 3 * round_even(n) + round_even(static_cast<std::int64_t>(n) + 1);
  kidx* block = idxwspacemalloc(ctrl, need);
  if (block == nullptr) {
    PQueueFree(ctrl, q);
    return kit_exhausted;
  }
  kidx* perm = block;  // visiting order of the separator: the list order itself
  kidx* swaps = perm + round_even(n);
  kidx* mind = swaps + round_even(n);
  kidx* mptr = mind + round_even(n);
  if (ctrl.debug_level & dbg_refine)
    std::printf("Partitions-N1: [%6d %6d] Nv-Nb[%6d %6d]. ISep: %6d\n", pw[0], pw[1], n, g.nbnd, g.mincut);
  const kidx badmaxpwgt = static_cast<kidx>(static_cast<float>(pw[0] + pw[1] + pw[2]) * ubfactor * 0.5f);
  kidx to = pw[0] < pw[1] ? 1 : 0;
  for (int pass = 0; pass < npasses; ++pass) {
    const kidx other = to;
    to = 1 - to;
    if (parallel)
      PQueueReset_parallel(q, ctrl.nthreads);
    else
      PQueueReset(q);
    const kidx initcut = g.mincut;
    kidx mincut = initcut, mincutorder = -1;
    RandomPermute(g.nbnd, perm, 1);
    for (kidx b = 0; b < g.nbnd; ++b) {
      const kidx v = g.bndind[perm[b]];
      PQueueInsert(q, v, node_gain(g, v, other));
    }
    const kidx limit = pass_limit(ctrl, g);
    kidx mindiff = std::abs(pw[0] - pw[1]);
    kidx nmind = 0;
    mptr[0] = 0;
    kidx nswaps = 0;
    for (; nswaps < n; ++nswaps) {
      const kidx h = PQueueGetMax(q);
      if (h == -1) break;
      if (pw[to] + g.vwgt[h] > badmaxpwgt) break;
      kidx gain = 0;
      if (!take_move(g, h, to, pw, nswaps, limit, mincut, mincutorder, mindiff, gain)) break;
      bnd_delete(g, h);
      pw[to] += g.vwgt[h];
      g.where[h] = to;
      swaps[nswaps] = h;
      for (kidx j = g.xadj[h]; j < g.xadj[h + 1]; ++j) {
        const kidx k = g.adjncy[j];
        if (g.where[k] == 2) {
          edeg(g, k, to) += g.vwgt[h];
        } else if (g.where[k] == other) {
          pull_into_separator(g, k, other, [&](kidx kk, kidx old, kidx neu) { PQueueUpdateUp(q, kk, old, neu); });
          mind[nmind++] = k;
          PQueueInsert(q, k, node_gain(g, k, other));
        }
      }
      mptr[nswaps + 1] = nmind;
      if (ctrl.debug_level & dbg_moveinfo)
        std::printf("Moved %6d to %3d, Gain: %5d [%5d] \t[%5d %5d %5d] [%3d %2d]\n", h, to, gain, g.vwgt[h], pw[0],
                    pw[1], pw[2], nswaps, limit);
    }
    for (kidx s = nswaps - 1; s > mincutorder; --s) roll_back_move(g, swaps[s], to, mind, mptr[s], mptr[s + 1]);
    g.mincut = mincut;
    if (ctrl.debug_level & dbg_refine)
      std::printf("\tMinimum sep: %6d at %5d, PWGTS: [%6d %6d], NBND: %6d\n", mincut, mincutorder, pw[0], pw[1],
                  g.nbnd);
    if ((pass % 2) == 1 && (mincutorder == -1 || mincut >= initcut)) break;
  }
  idxwspacefree(ctrl, need);
  PQueueFree(ctrl, q);
  return kit_ok;
}

}  // namespace

kidx ComputeMaxNodeGain(const KitGraph& g) {
  kidx m = 0;
  for (kidx i = 0; i < g.nvtxs; ++i) {
    kidx s = 0;
    for (kidx j = g.xadj[i]; j < g.xadj[i + 1]; ++j) s += g.vwgt[g.adjncy[j]];
    m = std::max({m, s, g.vwgt[i]});
  }
  return m;
}

kidx ComputeMaxNodeGain_parallel(kidx nvtxs, const kidx* xadj, const kidx* adjncy, const kidx* vwgt, int nparts,
                                 int nthreads) {
  kidx m = 0;
  nparts = std::max(nparts, 1);
#pragma omp parallel num_threads(std::max(nthreads, 1))
  {
    std::int64_t pf, pl;
    static_share(nparts, omp_get_num_threads(), omp_get_thread_num(), pf, pl);
    for (std::int64_t p = pf; p < pl; ++p) {
      kidx lm = 0;
      const kidx lo = static_cast<kidx>(static_cast<std::int64_t>(nvtxs) * p / nparts);
      const kidx hi = static_cast<kidx>(static_cast<std::int64_t>(nvtxs) * (p + 1) / nparts);
      for (kidx i = lo; i < hi; ++i) {
        kidx s = 0;
        for (kidx j = xadj[i]; j < xadj[i + 1]; ++j) s += vwgt[adjncy[j]];
        lm = std::max({lm, s, vwgt[i]});
      }
#pragma omp critical
      m = std::max(m, lm);
    }
  }
  return m;
}

int FM_2WayNodeBalance(KitCtrl& ctrl, KitGraph& g, float ubfactor) {
  return balance(ctrl, g, ubfactor, parallel_setup(ctrl, g));
}

int FM_2WayNodeBalance_parallel(KitCtrl& ctrl, KitGraph& g, float ubfactor) { return balance(ctrl, g, ubfactor, true); }

int FM_2WayNodeRefine_OneSided(KitCtrl& ctrl, KitGraph& g, int npasses, float ubfactor) {
  return one_sided(ctrl, g, npasses, ubfactor, parallel_setup(ctrl, g));
}

int FM_2WayNodeRefine_OneSided_parallel(KitCtrl& ctrl, KitGraph& g, int npasses, float ubfactor) {
  return one_sided(ctrl, g, npasses, ubfactor, true);
}

namespace {

// Two-sided passes. eqwgt: every move goes into the lighter part (part 1 on equal weights),
// which keeps the parts level without a weight bound; otherwise the better direction within
// badmaxpwgt.
int two_sided(KitCtrl& ctrl, KitGraph& g, float ubfactor, int npasses, bool eqwgt) {
  const kidx n = g.nvtxs;
  if (n == 0) return kit_ok;
  kidx* pw = g.pwgts;
  const kidx mg = max_gain(ctrl, g, false);
  PQueue q[2];
  if (PQueueInit(ctrl, q[0], n, mg) != kit_ok) return kit_exhausted;
  if (PQueueInit(ctrl, q[1], n, mg) != kit_ok) {
    PQueueFree(ctrl, q[0]);
    return kit_exhausted;
  }
  // moved, swaps, mptr (n + 1), mind (2n: a vertex is pulled in at most twice per pass)
  const std::int64_t need = 2 * round_even(n) + round_even(static_cast<std::int64_t>(n) + 1) + 2 * round_even(n);
  kidx* block = idxwspacemalloc(ctrl, need);
  if (block == nullptr) {
    PQueueFree(ctrl, q[1]);
    PQueueFree(ctrl, q[0]);
    return kit_exhausted;
  }
  kidx* moved = block;
  kidx* swaps = moved + round_even(n);
  kidx* mptr = swaps + round_even(n);
  kidx* mind = mptr + round_even(static_cast<std::int64_t>(n) + 1);
  std::fill(moved, moved + n, -1);
  const kidx badmaxpwgt = static_cast<kidx>(static_cast<float>(pw[0] + pw[1] + pw[2]) * ubfactor * 0.5f);
  for (int pass = 0; pass < npasses; ++pass) {
    PQueueReset(q[0]);
    PQueueReset(q[1]);
    const kidx initcut = g.mincut;
    kidx mincut = initcut, mincutorder = -1;
    kidx mindiff = std::abs(pw[0] - pw[1]);
    for (kidx b = 0; b < g.nbnd; ++b) {
      const kidx v = g.bndind[b];
      PQueueInsert(q[0], v, node_gain(g, v, 1));
      PQueueInsert(q[1], v, node_gain(g, v, 0));
    }
    const kidx limit = pass_limit(ctrl, g);
    kidx nmind = 0, nswaps = 0;
    mptr[0] = 0;
    for (; nswaps < n; ++nswaps) {
      const bool e0 = PQueueGetSize(q[0]) > 0, e1 = PQueueGetSize(q[1]) > 0;
      if (!e0 && !e1) break;
      kidx to;
      if (eqwgt) {
        to = pw[0] < pw[1] ? 0 : 1;
        if (PQueueGetSize(q[to]) == 0) break;
      } else if (e0 && e1) {
        const kidx g0 = PQueueSeeMaxGain(q[0]), g1 = PQueueSeeMaxGain(q[1]);
        to = g0 > g1 ? 0 : g1 > g0 ? 1 : (pw[0] < pw[1] ? 0 : 1);
      } else {
        to = e0 ? 0 : 1;
      }
      if (!eqwgt && pw[to] + g.vwgt[PQueueSeeMax(q[to])] > badmaxpwgt) {
        const kidx o = 1 - to;
        if (PQueueGetSize(q[o]) > 0 && pw[o] + g.vwgt[PQueueSeeMax(q[o])] <= badmaxpwgt)
          to = o;
        else
          break;
      }
      const kidx other = 1 - to;
      const kidx h = PQueueGetMax(q[to]);
      PQueueDelete(q[other], h, node_gain(g, h, to));
      kidx gain = 0;
      if (!take_move(g, h, to, pw, nswaps, limit, mincut, mincutorder, mindiff, gain)) break;
      moved[h] = nswaps;
      swaps[nswaps] = h;
      bnd_delete(g, h);
      pw[to] += g.vwgt[h];
      g.where[h] = to;
      for (kidx j = g.xadj[h]; j < g.xadj[h + 1]; ++j) {
        const kidx k = g.adjncy[j];
        if (g.where[k] == 2) {
          // k's gain into `other` falls by vwgt[h]
          const kidx old = node_gain(g, k, to);
          edeg(g, k, to) += g.vwgt[h];
          if (moved[k] == -1) PQueueUpdate(q[other], k, old, old - g.vwgt[h]);
        } else if (g.where[k] == other) {
          pull_into_separator(g, k, other, [&](kidx kk, kidx old, kidx neu) {
            if (moved[kk] == -1) PQueueUpdate(q[to], kk, old, neu);
          });
          mind[nmind++] = k;
          if (moved[k] == -1) {
            PQueueInsert(q[0], k, node_gain(g, k, 1));
            PQueueInsert(q[1], k, node_gain(g, k, 0));
          }
        }
      }
      mptr[nswaps + 1] = nmind;
    }
    for (kidx s = 0; s < nswaps; ++s) moved[swaps[s]] = -1;
    for (kidx s = nswaps - 1; s > mincutorder; --s) {
      const kidx h = swaps[s];
      roll_back_move(g, h, g.where[h], mind, mptr[s], mptr[s + 1]);
    }
    g.mincut = mincut;
    if (mincutorder == -1 || mincut >= initcut) break;
  }
  idxwspacefree(ctrl, need);
  PQueueFree(ctrl, q[1]);
  PQueueFree(ctrl, q[0]);
  return kit_ok;
}

}  // namespace

int FM_2WayNodeRefine(KitCtrl& ctrl, KitGraph& g, float ubfactor, int npasses) {
  return two_sided(ctrl, g, ubfactor, npasses, false);
}

int FM_2WayNodeRefineEqWgt(KitCtrl& ctrl, KitGraph& g, int npasses) { return two_sided(ctrl, g, 1.0f, npasses, true); }

int Refine2WayNode_vandrix(KitCtrl& ctrl, KitGraph& orggraph, KitGraph& graph, float ubfactor) {
  const double t0 = (ctrl.debug_level & dbg_time) ? kit_seconds() : 0.0;
  KitGraph* g = &graph;
  int st = kit_ok;
  for (;;) {
    const double tr = (ctrl.debug_level & dbg_time) ? kit_seconds() : 0.0;
    if (ctrl.refine_type != 15) st = FM_2WayNodeBalance(ctrl, *g, ubfactor);
    if (st == kit_ok) {
      switch (ctrl.refine_type) {
        case 1: st = FM_2WayNodeRefine(ctrl, *g, ubfactor, 8); break;
        case 5: st = FM_2WayNodeRefineEqWgt(ctrl, *g, 8); break;
        case 2: st = FM_2WayNodeRefine_OneSided(ctrl, *g, 8, ubfactor); break;
        case 3:
          st = FM_2WayNodeRefine(ctrl, *g, ubfactor, 8);
          if (st == kit_ok) st = FM_2WayNodeRefine_OneSided(ctrl, *g, 8, ubfactor);
          break;
        case 4:
          st = FM_2WayNodeRefine_OneSided(ctrl, *g, 8, ubfactor);
          if (st == kit_ok) st = FM_2WayNodeRefine(ctrl, *g, ubfactor, 8);
          break;
        default: break;
      }
    }
    if (ctrl.debug_level & dbg_time) ctrl.timers[timer_refine] += kit_seconds() - tr;
    if (st != kit_ok || g == &orggraph) break;
    g = g->finer;
    st = Project2WayNodePartition_vandrix(ctrl, *g);
    if (st != kit_ok) break;
  }
  if (ctrl.debug_level & dbg_time) ctrl.timers[timer_uncoarsen] += kit_seconds() - t0;
  return st;
}

}  // namespace vdx::nd::kit
