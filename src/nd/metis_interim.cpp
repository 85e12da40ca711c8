#include "nd/metis_interim.h"

#include <amd.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>
#include <vector>

namespace vdx::nd {

namespace {

constexpr std::int64_t idx_max = std::numeric_limits<idx_t>::max();

int from_metis_status(int status) {
  switch (status) {
    case METIS_OK: return nd_ok;
    case METIS_ERROR_MEMORY: return nd_out_of_memory;
    case METIS_ERROR_INPUT: return nd_invalid_input;
    default: return nd_metis_error;
  }
}

// Recursive bisection with subdomain recording over one clean graph.
//
// A part is a list of vertices of the whole graph; its subgraph is induced through `local_`
// (vertex -> index in the part, -1 outside), so vertices outside the part (other parts,
// separators above, pruned vertices) are never seen by the calls below it.
class Dissector {
 public:
  Dissector(const SymmetricGraph& g, const DissectionSettings& settings, Dissection& out)
      : g_(g), settings_(settings), out_(out), local_(static_cast<std::size_t>(g.n), -1) {
    std::copy(settings.options, settings.options + METIS_NOPTIONS, options_);
    options_[METIS_OPTION_NUMBERING] = 0;
    options_[METIS_OPTION_PFACTOR] = 0;  // pruning is done once, for the whole graph, in run()
    options_[METIS_OPTION_CCORDER] = 0;
  }

  int run(int slots, int levels);

 private:
  struct Subgraph {
    std::vector<idx_t> xadj, adjncy;
    idx_t n() const { return static_cast<idx_t>(xadj.size()) - 1; }
    bool has_edges() const { return !adjncy.empty(); }
  };

  void enter(const std::vector<idx_t>& verts) {
    for (std::size_t i = 0; i < verts.size(); ++i) local_[verts[i]] = static_cast<idx_t>(i);
  }
  void leave(const std::vector<idx_t>& verts) {
    for (idx_t v : verts) local_[v] = -1;
  }
  // The subgraph induced by the part (the part must have been entered).
  void induce(const std::vector<idx_t>& verts, Subgraph& sub) const;

  void record(int slot, idx_t first, idx_t last) {
    out_.ddist[2 * static_cast<std::size_t>(slot)] = static_cast<int>(first);
    out_.ddist[2 * static_cast<std::size_t>(slot) + 1] = static_cast<int>(last);
  }
  // Writes a local order of the part into positions end-size .. end-1.
  void place(const std::vector<idx_t>& verts, const idx_t* local_perm, idx_t end) {
    const idx_t first = end - static_cast<idx_t>(verts.size());
    for (std::size_t i = 0; i < verts.size(); ++i)
      out_.perm[first + static_cast<idx_t>(i)] = local_perm ? verts[local_perm[i]] : verts[i];
  }

  int dissect(const std::vector<idx_t>& verts, idx_t end, int slot, int span, int levels);
  int order_child(const std::vector<idx_t>& verts, bool has_edges, idx_t end, int slot, int span, int levels);
  int order_by_nested_dissection(const std::vector<idx_t>& verts, Subgraph& sub, idx_t end, bool by_components);
  int order_by_minimum_degree(const std::vector<idx_t>& verts, idx_t end);

  const SymmetricGraph& g_;
  const DissectionSettings& settings_;
  Dissection& out_;
  std::vector<idx_t> local_;
  idx_t options_[METIS_NOPTIONS];
};

void Dissector::induce(const std::vector<idx_t>& verts, Subgraph& sub) const {
  sub.xadj.assign(verts.size() + 1, 0);
  std::size_t count = 0;
  for (std::size_t i = 0; i < verts.size(); ++i) {
    const idx_t v = verts[i];
    for (idx_t p = g_.xadj[v]; p < g_.xadj[v + 1]; ++p) count += local_[g_.adjncy[p]] >= 0;
    sub.xadj[i + 1] = static_cast<idx_t>(count);
  }
  sub.adjncy.resize(count);
  std::size_t q = 0;
  for (idx_t v : verts)
    for (idx_t p = g_.xadj[v]; p < g_.xadj[v + 1]; ++p)
      if (const idx_t u = local_[g_.adjncy[p]]; u >= 0) sub.adjncy[q++] = u;
}

int Dissector::run(int slots, int levels) {
  const idx_t n = g_.n;
  out_.perm.assign(static_cast<std::size_t>(n), 0);
  out_.iperm.assign(static_cast<std::size_t>(n), 0);
  out_.sepmark.assign(static_cast<std::size_t>(n), 0);
  out_.ddist.assign(2 * static_cast<std::size_t>(slots), -1);
  out_.nd = 0;
  if (n == 0) return nd_ok;

  // Pruning: a vertex of degree >= trunc(factor * |adjncy| / n) goes last. When every vertex
  // would go, nothing is pruned.
  std::vector<idx_t> kept, pruned;
  kept.reserve(static_cast<std::size_t>(n));
  if (settings_.prune_factor > 0.0) {
    const double limit = settings_.prune_factor * static_cast<double>(g_.xadj[n]) / static_cast<double>(n);
    const std::int64_t thresh = static_cast<std::int64_t>(std::min(limit, static_cast<double>(idx_max) + 1.0));
    for (idx_t v = 0; v < n; ++v) (g_.xadj[v + 1] - g_.xadj[v] < thresh ? kept : pruned).push_back(v);
    if (kept.empty()) std::swap(kept, pruned);
  } else {
    for (idx_t v = 0; v < n; ++v) kept.push_back(v);
  }
  const idx_t nkept = static_cast<idx_t>(kept.size());
  if (!pruned.empty() && !settings_.compress_after_pruning) options_[METIS_OPTION_COMPRESS] = 0;
  for (std::size_t i = 0; i < pruned.size(); ++i) {
    out_.perm[n - 1 - static_cast<idx_t>(i)] = pruned[i];  // the lowest-numbered pruned vertex is last
    out_.sepmark[pruned[i]] = -1;
  }

  int status = nd_ok;
  if (settings_.component_order) {
    Subgraph sub;
    enter(kept);
    induce(kept, sub);
    leave(kept);
    status = order_by_nested_dissection(kept, sub, nkept, true);
    record(0, 0, n - 1);
  } else {
    status = dissect(kept, nkept, 0, slots, levels);
  }
  if (status != nd_ok) return status;

  // Pack the recorded pairs to the front, in slot (= position) order.
  int packed = 0;
  for (int s = 0; s < slots; ++s) {
    const int first = out_.ddist[2 * static_cast<std::size_t>(s)];
    const int last = out_.ddist[2 * static_cast<std::size_t>(s) + 1];
    if (first == -1) continue;
    out_.ddist[2 * static_cast<std::size_t>(packed)] = first;
    out_.ddist[2 * static_cast<std::size_t>(packed) + 1] = last;
    ++packed;
  }
  std::fill(out_.ddist.begin() + 2 * packed, out_.ddist.end(), -1);
  out_.nd = packed;

  for (idx_t k = 0; k < n; ++k) out_.iperm[out_.perm[k]] = k;
  return nd_ok;
}

// One node of the dissection: the part takes positions end-|part| .. end-1; `span` slots
// starting at `slot` belong to it. The part is recorded as a subdomain when span is 1; below
// the subdomain level (span 0) METIS_NodeND orders it, unless separators must still be marked.
int Dissector::dissect(const std::vector<idx_t>& verts, idx_t end, int slot, int span, int levels) {
  const idx_t size = static_cast<idx_t>(verts.size());
  if (span == 1 && size > 0) {
    record(slot, end - size, end - 1);
    span = 0;
  }
  Subgraph sub;
  enter(verts);
  induce(verts, sub);
  if (span == 0 && levels < 2) {
    leave(verts);
    return order_by_nested_dissection(verts, sub, end, false);
  }

  // Bisection: part[i] is 0 (left), 1 (right) or 2 (separator).
  std::vector<idx_t> part(static_cast<std::size_t>(size), 0);
  idx_t nv = size, sepsize = 0;
  const int status =
      METIS_ComputeVertexSeparator(&nv, sub.xadj.data(), sub.adjncy.data(), nullptr, options_, &sepsize, part.data());
  if (status != METIS_OK) {
    leave(verts);
    return from_metis_status(status);
  }
  std::vector<idx_t> sides[3];
  bool side_has_edges[2] = {false, false};
  for (idx_t i = 0; i < size; ++i) {
    const idx_t p = part[i] >= 0 && part[i] <= 2 ? part[i] : 2;
    sides[p].push_back(verts[i]);
    if (p < 2 && !side_has_edges[p])
      for (idx_t q = sub.xadj[i]; q < sub.xadj[i + 1]; ++q)
        if (part[sub.adjncy[q]] == p) {
          side_has_edges[p] = true;
          break;
        }
  }
  const std::vector<idx_t>& left = sides[0];
  const std::vector<idx_t>& right = sides[1];
  const std::vector<idx_t>& sep = sides[2];
  if (sep.empty() && (left.empty() || right.empty())) {
    // Nothing to split (a single vertex, or METIS kept the part whole): order it as one
    // block, a subdomain of its own above the subdomain level.
    leave(verts);
    if (span > 0) record(slot, end - size, end - 1);
    return order_by_nested_dissection(verts, sub, end, false);
  }
  leave(verts);
  sub = Subgraph{};
  part = {};

  // Separator vertices take the last positions, the i-th at end - 1 - i.
  for (std::size_t i = 0; i < sep.size(); ++i) {
    out_.perm[end - 1 - static_cast<idx_t>(i)] = sep[i];
    if (levels >= 2) out_.sepmark[sep[i]] = -1;
  }
  const int child_levels = levels >= 2 ? levels / 2 : levels;
  const int half = span / 2;
  const idx_t right_end = end - static_cast<idx_t>(sep.size());
  const idx_t left_end = right_end - static_cast<idx_t>(right.size());
  int st = order_child(left, side_has_edges[0], left_end, slot, half, child_levels);
  if (st == nd_ok) st = order_child(right, side_has_edges[1], right_end, slot + half, half, child_levels);
  return st;
}

// A part produced by a bisection: large parts with edges are dissected further; small ones
// are ordered by minimum degree and, above the subdomain level, become one subdomain.
int Dissector::order_child(const std::vector<idx_t>& verts, bool has_edges, idx_t end, int slot, int span,
                           int levels) {
  const idx_t size = static_cast<idx_t>(verts.size());
  if (size > settings_.leaf_size && has_edges) return dissect(verts, end, slot, span, levels);
  if (span > 0 && size > 0) record(slot, end - size, end - 1);
  return order_by_minimum_degree(verts, end);
}

int Dissector::order_by_nested_dissection(const std::vector<idx_t>& verts, Subgraph& sub, idx_t end,
                                          bool by_components) {
  if (!sub.has_edges()) {
    place(verts, nullptr, end);
    return nd_ok;
  }
  idx_t options[METIS_NOPTIONS];
  std::copy(options_, options_ + METIS_NOPTIONS, options);
  if (by_components) options[METIS_OPTION_CCORDER] = 1;
  idx_t nv = sub.n();
  std::vector<idx_t> perm(static_cast<std::size_t>(nv)), iperm(static_cast<std::size_t>(nv));
  const int status = METIS_NodeND(&nv, sub.xadj.data(), sub.adjncy.data(), nullptr, options, perm.data(), iperm.data());
  if (status != METIS_OK) return from_metis_status(status);
  place(verts, perm.data(), end);
  return nd_ok;
}

int Dissector::order_by_minimum_degree(const std::vector<idx_t>& verts, idx_t end) {
  Subgraph sub;
  enter(verts);
  induce(verts, sub);
  leave(verts);
  if (!sub.has_edges()) {
    place(verts, nullptr, end);
    return nd_ok;
  }
  const std::vector<int> ap(sub.xadj.begin(), sub.xadj.end()), ai(sub.adjncy.begin(), sub.adjncy.end());
  std::vector<int> p(verts.size());
  double control[AMD_CONTROL], info[AMD_INFO];
  amd_defaults(control);
  const int status = amd_order(static_cast<int>(verts.size()), ap.data(), ai.data(), p.data(), control, info);
  if (status == AMD_OUT_OF_MEMORY) return nd_out_of_memory;
  if (status != AMD_OK && status != AMD_OK_BUT_JUMBLED) return nd_metis_error;
  const std::vector<idx_t> local_perm(p.begin(), p.end());
  place(verts, local_perm.data(), end);
  return nd_ok;
}

// True when every list of the (validated) graph is strictly increasing without its own
// vertex and u is in the list of v exactly when v is in the list of u. The lists are walked
// in vertex order: each entry (v, u) with u above v is matched against the next unmatched
// entry of list u, which must be v; an entry below v must have been matched that way.
bool sorted_symmetric(std::int64_t n, const int* xadj, const int* adjncy, int base) {
  const std::size_t nn = static_cast<std::size_t>(n);
  std::vector<std::int64_t> cursor(nn);
  for (std::size_t v = 0; v < nn; ++v) cursor[v] = xadj[v] - base;
  for (std::int64_t v = 0; v < n; ++v) {
    std::int64_t previous = -1;
    for (std::int64_t p = xadj[v] - base; p < xadj[v + 1] - base; ++p) {
      const std::int64_t u = adjncy[p] - base;
      if (u <= previous || u == v) return false;
      previous = u;
      if (u < v) {
        // Entry (v, u) below v: the walk of list u has already matched it.
        if (p >= cursor[static_cast<std::size_t>(v)]) return false;
      } else {
        // Entry (v, u) above v: list u must hold v as its next entry below u.
        const std::int64_t q = cursor[static_cast<std::size_t>(u)];
        if (q >= xadj[u + 1] - base || adjncy[q] - base != v) return false;
        cursor[static_cast<std::size_t>(u)] = q + 1;
      }
    }
  }
  return true;
}

}  // namespace

int make_symmetric_graph(std::int64_t n, const int* xadj, const int* adjncy, int base, SymmetricGraph& g) noexcept {
  try {
    g = SymmetricGraph{};
    if (n < 0 || n >= idx_max || (base != 0 && base != 1)) return nd_invalid_input;
    if (n == 0) return nd_ok;
    if (!xadj || xadj[0] != base) return nd_invalid_input;
    for (std::int64_t i = 0; i < n; ++i)
      if (xadj[i + 1] < xadj[i]) return nd_invalid_input;
    const std::int64_t entries = static_cast<std::int64_t>(xadj[n]) - base;
    if (entries > 0 && !adjncy) return nd_invalid_input;
    for (std::int64_t p = 0; p < entries; ++p)
      if (adjncy[p] < base || adjncy[p] - base >= n) return nd_invalid_input;

    const std::size_t nn = static_cast<std::size_t>(n);
    // A graph that already is symmetric, with every list strictly increasing and no self
    // loop, is its own G + G^T with the same list order: it is copied as it stands.
    if (sorted_symmetric(n, xadj, adjncy, base)) {
      g.n = static_cast<idx_t>(n);
      g.xadj.resize(nn + 1);
      for (std::size_t v = 0; v <= nn; ++v) g.xadj[v] = static_cast<idx_t>(xadj[v] - base);
      g.adjncy.assign(adjncy, adjncy + entries);
      if (base != 0)
        for (idx_t& u : g.adjncy) u -= base;
      return nd_ok;
    }
    // Lists of G + G^T with repeats (each off-diagonal entry gives both directions), then
    // repeats removed in place with a marker per vertex. Counts are 64-bit: G + G^T can hold
    // twice as many entries as G.
    std::vector<std::int64_t> start(nn + 1, 0);
    for (std::int64_t v = 0; v < n; ++v)
      for (std::int64_t p = xadj[v] - base; p < xadj[v + 1] - base; ++p) {
        const std::int64_t u = adjncy[p] - base;
        if (u == v) continue;
        ++start[v + 1];
        ++start[u + 1];
      }
    for (std::size_t v = 0; v < nn; ++v) start[v + 1] += start[v];
    std::vector<idx_t> lists(static_cast<std::size_t>(start[nn]));
    std::vector<std::int64_t> cursor(start.begin(), start.end() - 1);
    for (std::int64_t v = 0; v < n; ++v)
      for (std::int64_t p = xadj[v] - base; p < xadj[v + 1] - base; ++p) {
        const std::int64_t u = adjncy[p] - base;
        if (u == v) continue;
        lists[cursor[v]++] = static_cast<idx_t>(u);
        lists[cursor[u]++] = static_cast<idx_t>(v);
      }
    cursor = {};
    std::vector<idx_t> mark(nn, -1);
    std::vector<idx_t> new_xadj(nn + 1, 0);
    std::int64_t write = 0;
    for (std::size_t v = 0; v < nn; ++v) {
      for (std::int64_t p = start[v]; p < start[v + 1]; ++p) {
        const idx_t u = lists[p];
        if (mark[u] == static_cast<idx_t>(v)) continue;
        mark[u] = static_cast<idx_t>(v);
        lists[write++] = u;
      }
      if (write > idx_max) return nd_invalid_input;
      new_xadj[v + 1] = static_cast<idx_t>(write);
    }
    lists.resize(static_cast<std::size_t>(write));
    lists.shrink_to_fit();
    g.n = static_cast<idx_t>(n);
    g.xadj = std::move(new_xadj);
    g.adjncy = std::move(lists);
    return nd_ok;
  } catch (const std::bad_alloc&) {
    // Emptied without allocating (a fresh SymmetricGraph would allocate its xadj).
    g.n = 0;
    std::vector<idx_t>().swap(g.xadj);
    std::vector<idx_t>().swap(g.adjncy);
    return nd_out_of_memory;
  }
}

int domain_slots(int request) noexcept {
  int p = 1;
  while (p < request) {
    if (p >= (1 << 30)) return -1;
    p *= 2;
  }
  return p;
}

int nested_dissection(const SymmetricGraph& g, const DissectionSettings& settings, int slots, int levels,
                      Dissection& out) noexcept {
  if (slots < 1 || (slots & (slots - 1)) != 0 || g.n < 0 || g.xadj.size() != static_cast<std::size_t>(g.n) + 1)
    return nd_invalid_input;
  try {
    Dissector dissector(g, settings, out);
    return dissector.run(slots, levels);
  } catch (const std::bad_alloc&) {
    return nd_out_of_memory;
  } catch (...) {
    return nd_metis_error;
  }
}

DissectionSettings settings_from_metis4_words(const int* words) noexcept {
  DissectionSettings s;
  // Defaults: coarsening 3, initial partitioning 1, refinement 2, debug 0, ordering flags 1,
  // pruning 0, one separator.
  int coarsening = 3, refinement = 2, order_flags = 1, pruning = 0, separators = 1;
  if (words && words[0] != 0) {
    coarsening = words[1];
    refinement = words[3];
    order_flags = words[5];
    pruning = words[6];
    separators = std::max(1, words[7]);
  }
  if (coarsening == 1) s.options[METIS_OPTION_CTYPE] = METIS_CTYPE_RM;
  if (coarsening == 2 || coarsening == 3) s.options[METIS_OPTION_CTYPE] = METIS_CTYPE_SHEM;
  if (refinement == 1) s.options[METIS_OPTION_RTYPE] = METIS_RTYPE_SEP2SIDED;
  if (refinement == 2) s.options[METIS_OPTION_RTYPE] = METIS_RTYPE_SEP1SIDED;
  s.options[METIS_OPTION_COMPRESS] = (order_flags & 1) ? 1 : 0;
  s.component_order = (order_flags & 2) != 0;
  s.prune_factor = pruning > 0 ? 0.1 * pruning : 0.0;
  s.options[METIS_OPTION_NSEPS] = separators;
  s.options[METIS_OPTION_UFACTOR] = 100;  // imbalance 1.1 = 1 + 100/1000
  s.leaf_size = 200;
  return s;
}

}  // namespace vdx::nd
