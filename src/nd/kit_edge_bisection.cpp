/*
 * Splits a graph into two parts by growing or filling part 0 towards its target weight, then moves
 * single vertices to repair the balance and lower the edge cut. The labels in where are the
 * source: Compute2WayPartitionParams derives pwgts, id, ed, the boundary list and mincut from them
 * and must run before Balance2Way or FM_2WayEdgeRefine. Those two keep these values current
 * through move_vertex and pick vertices from queues keyed by gain, ed minus id.
 */
#include "nd/kit_edge_bisection.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "nd/kit_kernels.h"
#include "nd/kit_pqueue.h"

namespace vdx::nd::kit {

namespace {

kidx max_adjwgt_total(const KitGraph& g) {
  kidx m = 0;
  for (kidx i = 0; i < g.nvtxs; ++i) m = std::max(m, g.adjwgt_total[i]);
  return m;
}

inline bool has_edges(const KitGraph& g, kidx v) { return g.xadj[v] < g.xadj[v + 1]; }

// Moves h to part `to`, updating degrees, the boundary and the cut; queue maintenance of the
// neighbours is left to `touch(k, oldgain)`, called for every neighbour after its update.
template <class Touch>
void move_vertex(KitGraph& g, kidx h, kidx to, kidx& cut, Touch touch) {
  // Moving h turns its cut edges into inner ones and the reverse, so id and ed swap. With id 2 and
  // ed 5 the cut falls by 3 and h ends with id 5 and ed 2.
  const kidx from = 1 - to;
  cut -= g.ed[h] - g.id[h];
  g.pwgts[to] += g.vwgt[h];
  g.pwgts[from] -= g.vwgt[h];
  g.where[h] = to;
  std::swap(g.id[h], g.ed[h]);
  // A vertex without edges also has ed 0 but stays in the boundary list, so it remains available
  // as a move that costs no cut.
  if (g.ed[h] == 0 && has_edges(g, h) && g.bndptr[h] != -1) bnd_delete(g, h);
  if ((g.ed[h] > 0 || !has_edges(g, h)) && g.bndptr[h] == -1) bnd_insert(g, h);
  for (kidx j = g.xadj[h]; j < g.xadj[h + 1]; ++j) {
    const kidx k = g.adjncy[j];
    const kidx oldgain = g.ed[k] - g.id[k];
    // Edges to neighbours in `to` become inner, the others become cut. For weight 4 and k in `to`,
    // id gains 4 and ed loses 4, so the gain of k drops by 8.
    const kidx kw = g.where[k] == to ? g.adjwgt[j] : -g.adjwgt[j];
    g.id[k] += kw;
    g.ed[k] -= kw;
    if (g.bndptr[k] != -1 && g.ed[k] == 0) bnd_delete(g, k);
    else if (g.bndptr[k] == -1 && g.ed[k] > 0) bnd_insert(g, k);
    touch(k, oldgain);
  }
}

}  // namespace

int Allocate2WayPartitionMemory_vandrix(KitCtrl& ctrl, KitGraph& g) {
  const std::int64_t n = g.nvtxs;
  g.rdata_size = 5 * n + 2;
  g.rdata = idxgraph_malloc(ctrl, g.rdata_size);
  if (g.rdata == nullptr) return kit_exhausted;
  g.pwgts = g.rdata;
  g.where = g.rdata + 2;
  g.id = g.where + n;
  g.ed = g.id + n;
  g.bndptr = g.ed + n;
  g.bndind = g.bndptr + n;
  return kit_ok;
}

void Compute2WayPartitionParams(KitCtrl& /*ctrl*/, KitGraph& g) {
  g.pwgts[0] = g.pwgts[1] = 0;
  g.nbnd = 0;
  // Each cut edge is met from both ends, so the sum is twice the cut and is halved below; this
  // relies on symmetric lists.
  std::int64_t cut = 0;
  for (kidx i = 0; i < g.nvtxs; ++i) {
    const kidx me = g.where[i];
    g.pwgts[me] += g.vwgt[i];
    kidx tid = 0, ted = 0;
    for (kidx j = g.xadj[i]; j < g.xadj[i + 1]; ++j) {
      if (g.where[g.adjncy[j]] == me)
        tid += g.adjwgt[j];
      else
        ted += g.adjwgt[j];
    }
    g.id[i] = tid;
    g.ed[i] = ted;
    g.bndptr[i] = -1;
    if (ted > 0 || !has_edges(g, i)) bnd_insert(g, i);
    cut += ted;
  }
  g.mincut = static_cast<kidx>(cut / 2);
}

int Balance2Way(KitCtrl& ctrl, KitGraph& g, const kidx* tpwgts, float ubfactor) {
  const kidx n = g.nvtxs;
  if (n == 0) return kit_ok;
  const std::int64_t tvwgt = static_cast<std::int64_t>(g.pwgts[0]) + g.pwgts[1];
  // Within three mean vertex weights of the target nothing is moved: with 100 vertices of total
  // weight 100 and target 50, a part 0 of 48 stays, as 2 < 3.
  if (std::abs(tpwgts[0] - g.pwgts[0]) < 3 * tvwgt / n) return kit_ok;
  if (g.pwgts[0] <= static_cast<double>(ubfactor) * tpwgts[0] && g.pwgts[1] <= static_cast<double>(ubfactor) * tpwgts[1])
    return kit_ok;
  const kidx from = g.pwgts[0] > tpwgts[0] ? 0 : 1, to = 1 - from;
  PQueue q;
  if (PQueueInit(ctrl, q, n, max_adjwgt_total(g)) != kit_ok) return kit_exhausted;
  kidx* moved = idxwspacemalloc(ctrl, n);
  if (moved == nullptr) {
    PQueueFree(ctrl, q);
    return kit_exhausted;
  }
  std::fill(moved, moved + n, -1);
  // boundary mode: candidates are the boundary vertices of `from`; general mode (no
  // boundary): every vertex of `from`
  const bool boundary_mode = g.nbnd > 0;
  if (boundary_mode) {
    for (kidx b = 0; b < g.nbnd; ++b) {
      const kidx v = g.bndind[b];
      if (g.where[v] == from) PQueueInsert(q, v, g.ed[v] - g.id[v]);
    }
  } else {
    for (kidx v = 0; v < n; ++v)
      if (g.where[v] == from) PQueueInsert(q, v, g.ed[v] - g.id[v]);
  }
  kidx cut = g.mincut;
  for (kidx s = 0; s < n; ++s) {
    const kidx h = PQueueGetMax(q);
    if (h == -1) break;
    // Stops at the first vertex that would push `to` over its target, even when a lighter one is
    // queued. The cut may rise until then, since negative gains are taken too.
    if (g.pwgts[to] + g.vwgt[h] > tpwgts[to]) break;
    moved[h] = 1;
    move_vertex(g, h, to, cut, [&](kidx k, kidx oldgain) {
      // Moved vertices are locked, so none moves twice. In boundary mode the queue follows the
      // boundary list; otherwise each unmoved vertex of `from` is already queued and only its gain
      // changes.
      if (g.where[k] != from || moved[k] != -1) return;
      const kidx gain = g.ed[k] - g.id[k];
      if (q.in_queue(k)) {
        if (boundary_mode && g.bndptr[k] == -1)
          PQueueDelete(q, k, oldgain);
        else
          PQueueUpdate(q, k, oldgain, gain);
      } else if (boundary_mode && g.bndptr[k] != -1) {
        PQueueInsert(q, k, gain);
      }
    });
  }
  g.mincut = cut;
  idxwspacefree(ctrl, n);
  PQueueFree(ctrl, q);
  return kit_ok;
}

int FM_2WayEdgeRefine(KitCtrl& ctrl, KitGraph& g, const kidx* tpwgts, int npasses) {
  const kidx n = g.nvtxs;
  if (n == 0) return kit_ok;
  const kidx maxgain = max_adjwgt_total(g);
  PQueue q[2];
  if (PQueueInit(ctrl, q[0], n, maxgain) != kit_ok) return kit_exhausted;
  if (PQueueInit(ctrl, q[1], n, maxgain) != kit_ok) {
    PQueueFree(ctrl, q[0]);
    return kit_exhausted;
  }
  kidx* moved = idxwspacemalloc(ctrl, n);
  kidx* swaps = moved ? idxwspacemalloc(ctrl, n) : nullptr;
  if (swaps == nullptr) {
    if (moved) idxwspacefree(ctrl, n);
    PQueueFree(ctrl, q[1]);
    PQueueFree(ctrl, q[0]);
    return kit_exhausted;
  }
  std::fill(moved, moved + n, -1);
  // How far a pass may run past its best cut: one percent of n, held between 15 and 100, so 15 for
  // n = 500 and 50 for n = 5000.
  const kidx limit = std::min(std::max(static_cast<kidx>(0.01 * n), kidx{15}), kidx{100});
  const kidx tvwgt = g.pwgts[0] + g.pwgts[1];
  // Balance slack: twice the mean vertex weight, at most a twentieth of the total, so min(50, 20)
  // = 20 for total 1000 and n = 100. origdiff is taken once, so the slack does not add up over the
  // passes.
  const kidx avgvwgt = std::min(tvwgt / 20, 2 * tvwgt / n);
  const kidx origdiff = std::abs(tpwgts[0] - g.pwgts[0]);
  for (int pass = 0; pass < npasses; ++pass) {
    PQueueReset(q[0]);
    PQueueReset(q[1]);
    kidx mincutorder = -1;
    const kidx initcut = g.mincut;
    kidx newcut = initcut, mincut = initcut;
    kidx mindiff = std::abs(tpwgts[0] - g.pwgts[0]);
    for (kidx b = 0; b < g.nbnd; ++b) {
      const kidx v = g.bndind[b];
      PQueueInsert(q[g.where[v]], v, g.ed[v] - g.id[v]);
    }
    kidx nswaps = 0;
    for (; nswaps < n; ++nswaps) {
      // Takes from the part further above its target. Targets 50 and 50 with weights 55 and 45
      // compare -5 < 5, so part 0 gives; on a tie part 1 gives.
      const kidx from = (tpwgts[0] - g.pwgts[0] < tpwgts[1] - g.pwgts[1]) ? 0 : 1, to = 1 - from;
      const kidx h = PQueueGetMax(q[from]);
      if (h == -1) break;
      const kidx gain = g.ed[h] - g.id[h];
      const kidx cand = newcut - gain;
      const kidx diff = std::abs(tpwgts[0] - (g.pwgts[0] + (to == 0 ? g.vwgt[h] : -g.vwgt[h])));
      // The move is judged before it is made: a lower cut counts only within the balance limit, an
      // equal cut only if it improves the balance. Other moves are made as well, since later ones
      // may pay off; with limit 15 and no improvement the pass stops at the sixteenth candidate.
      if ((cand < mincut && diff <= origdiff + avgvwgt) || (cand == mincut && diff < mindiff)) {
        mincut = cand;
        mindiff = diff;
        mincutorder = nswaps;
      } else if (nswaps - mincutorder > limit) {
        PQueueInsert(q[from], h, gain);  // keep the queue consistent with the boundary
        break;
      }
      moved[h] = nswaps;
      swaps[nswaps] = h;
      move_vertex(g, h, to, newcut, [&](kidx k, kidx oldgain) {
        if (moved[k] != -1) return;
        PQueue& qk = q[g.where[k]];
        const bool inq = qk.in_queue(k);
        if (g.bndptr[k] == -1) {
          if (inq) PQueueDelete(qk, k, oldgain);
        } else if (inq) {
          PQueueUpdate(qk, k, oldgain, g.ed[k] - g.id[k]);
        } else {
          PQueueInsert(qk, k, g.ed[k] - g.id[k]);
        }
      });
    }
    for (kidx s = 0; s < nswaps; ++s) moved[swaps[s]] = -1;
    // roll back the moves after the best cut
    for (kidx s = nswaps - 1; s > mincutorder; --s) {
      const kidx h = swaps[s];
      // Undoing needs no queue upkeep, because both queues are reset when a pass starts; newcut is
      // back at mincut after the loop.
      move_vertex(g, h, 1 - g.where[h], newcut, [](kidx, kidx) {});
    }
    g.mincut = mincut;
    // A pass that improved only the balance keeps its moves but still ends the refinement.
    if (mincutorder == -1 || mincut == initcut) break;
  }
  idxwspacefree(ctrl, n);
  idxwspacefree(ctrl, n);
  PQueueFree(ctrl, q[1]);
  PQueueFree(ctrl, q[0]);
  return kit_ok;
}

namespace {

// Counts of the untouched vertices in a Fenwick tree, so that a restart finds the r-th
// untouched vertex in O(log n) instead of a scan from vertex 0 (a graph of many small
// components restarts once per component). Built at the first restart.
class UntouchedIndex {
 public:
  bool built() const { return !tree_.empty(); }
  void build(kidx n, const kidx* touched) {
    tree_.assign(static_cast<std::size_t>(n) + 1, 0);
    // Linear build: when i is reached its sum is complete and is passed to the next node covering
    // it, as from 6 to 8.
    for (kidx i = 1; i <= n; ++i) {
      tree_[i] += touched[i - 1] == 0 ? 1 : 0;
      const kidx parent = i + (i & -i);
      if (parent <= n) tree_[parent] += tree_[i];
    }
    top_ = 1;
    while (2 * top_ <= n) top_ *= 2;
  }
  void remove(kidx v) {
    const kidx n = static_cast<kidx>(tree_.size()) - 1;
    for (kidx i = v + 1; i <= n; i += i & -i) --tree_[i];
  }
  // The untouched vertex with r untouched vertices before it.
  kidx find(kidx r) const {
    // Walks down the tree, skipping each block that holds at most r untouched vertices; r must be
    // below their total number. With n = 4 and vertex 1 touched, find(1) rejects the block of four
    // (3 > 1), skips the first two (1 <= 1, r becomes 0), rejects vertex 2 alone (1 > 0) and
    // returns 2.
    const kidx n = static_cast<kidx>(tree_.size()) - 1;
    kidx pos = 0;
    for (kidx step = top_; step > 0; step /= 2)
      if (pos + step <= n && tree_[pos + step] <= r) {
        pos += step;
        r -= tree_[pos];
      }
    return pos;
  }

 private:
  std::vector<kidx> tree_;
  kidx top_ = 1;
};

// Grows part 0 breadth-first from the fixed start vertex until part 1 is light enough
// (where must have room for n labels; queue and touched are n-entry work arrays).
void grow_part0(KitGraph& g, const kidx* tpwgts, float ubfactor, kidx* queue, kidx* touched) {
  const kidx n = g.nvtxs;
  const kidx maxpwgt1 = static_cast<kidx>(ubfactor * static_cast<float>(tpwgts[1]));
  const kidx minpwgt1 = static_cast<kidx>((1.0 / ubfactor) * tpwgts[1]);
  std::fill(touched, touched + n, 0);
  std::fill(g.where, g.where + n, 1);
  if (n == 0) return;
  UntouchedIndex untouched;
  const auto touch = [&](kidx k) {
    touched[k] = 1;
    if (untouched.built()) untouched.remove(k);
  };
  // All vertices start in part 1, so the two targets must add up to the total vertex weight.
  kidx pwgt1 = tpwgts[0] + tpwgts[1];
  kidx first = 0, last = 0;
  const kidx s0 = static_cast<kidx>(kGrowSeed % n);
  queue[last++] = s0;
  touch(s0);
  kidx nleft = n - 1;
  for (;;) {
    const kidx i = queue[first++];
    // A vertex too heavy to leave part 1 stays there. It remains touched, so it is not tried
    // again, and its neighbours are not queued through it.
    if (pwgt1 - g.vwgt[i] < minpwgt1) {
      if (first == last) break;  // drained
      continue;
    }
    g.where[i] = 0;
    pwgt1 -= g.vwgt[i];
    if (pwgt1 <= maxpwgt1) break;
    for (kidx j = g.xadj[i]; j < g.xadj[i + 1]; ++j) {
      const kidx k = g.adjncy[j];
      if (touched[k] == 0) {
        queue[last++] = k;
        touch(k);
        --nleft;
      }
    }
    if (first == last) {
      if (nleft == 0) break;
      // restart in an untouched component: the (seed mod nleft)-th untouched vertex
      if (!untouched.built()) untouched.build(n, touched);
      // nleft equals the number of untouched vertices and is not zero here, which both the
      // remainder and find need.
      const kidx k = untouched.find(static_cast<kidx>(kGrowSeed % nleft));
      queue[last++] = k;
      touch(k);
      --nleft;
    }
  }
}

}  // namespace

int grow_edge_bisection(KitCtrl& ctrl, KitGraph& g, const kidx* tpwgts, float ubfactor) {
  const kidx n = g.nvtxs;
  kidx* queue = idxwspacemalloc(ctrl, n);
  kidx* touched = queue ? idxwspacemalloc(ctrl, n) : nullptr;
  if (touched == nullptr) {
    if (queue) idxwspacefree(ctrl, n);
    return kit_exhausted;
  }
  try {
    grow_part0(g, tpwgts, ubfactor, queue, touched);
  } catch (const std::bad_alloc&) {
    idxwspacefree(ctrl, n);
    idxwspacefree(ctrl, n);
    return kit_exhausted;
  }
  Compute2WayPartitionParams(ctrl, g);
  int st = Balance2Way(ctrl, g, tpwgts, ubfactor);
  if (st == kit_ok) st = FM_2WayEdgeRefine(ctrl, g, tpwgts, 4);
  idxwspacefree(ctrl, n);
  idxwspacefree(ctrl, n);
  return st;
}

int GrowBisection_vandrix(KitCtrl& ctrl, KitGraph& g, const kidx* tpwgts, float ubfactor) {
  if (Allocate2WayPartitionMemory_vandrix(ctrl, g) != kit_ok) return kit_exhausted;
  return grow_edge_bisection(ctrl, g, tpwgts, ubfactor);
}

int RandomBisection(KitCtrl& ctrl, KitGraph& g, const kidx* tpwgts, float ubfactor) {
  const kidx n = g.nvtxs;
  if (Allocate2WayPartitionMemory_vandrix(ctrl, g) != kit_ok) return kit_exhausted;
  kidx* perm = idxwspacemalloc(ctrl, n);
  if (perm == nullptr) return kit_exhausted;
  RandomPermute(n, perm, 1);
  std::fill(g.where, g.where + n, 1);
  kidx pwgt0 = 0;
  for (kidx ii = 0; ii < n; ++ii) {
    const kidx i = perm[ii];
    // Stops at the first vertex that does not fit: weights 3, 4, 5 with target 8 put the first two
    // in part 0, weight 7.
    if (pwgt0 + g.vwgt[i] > tpwgts[0]) break;
    g.where[i] = 0;
    pwgt0 += g.vwgt[i];
  }
  idxwspacefree(ctrl, n);
  Compute2WayPartitionParams(ctrl, g);
  int st = Balance2Way(ctrl, g, tpwgts, ubfactor);
  if (st == kit_ok) st = FM_2WayEdgeRefine(ctrl, g, tpwgts, 4);
  return st;
}

int Init2WayPartition_vandrix(KitCtrl& ctrl, KitGraph& g, const kidx* tpwgts, float ubfactor) {
  const double t0 = (ctrl.debug_level & dbg_time) ? kit_seconds() : 0.0;
  const kidx saved = ctrl.debug_level;
  // Clears two debug bits for the calls below and leaves the timer bit alone; the saved level
  // returns before the cut is printed.
  ctrl.debug_level &= ~(dbg_refine | dbg_moveinfo);
  int st;
  switch (ctrl.initpart_type) {
    case 1: st = GrowBisection_vandrix(ctrl, g, tpwgts, ubfactor); break;
    case 3: st = RandomBisection(ctrl, g, tpwgts, ubfactor); break;
    default: st = kit_bad_option; break;
  }
  ctrl.debug_level = saved;
  if (st == kit_ok && (ctrl.debug_level & dbg_initcut)) std::printf("Initial Cut: %d\n", g.mincut);
  if (ctrl.debug_level & dbg_time) ctrl.timers[timer_initpart] += kit_seconds() - t0;
  return st;
}

}  // namespace vdx::nd::kit
