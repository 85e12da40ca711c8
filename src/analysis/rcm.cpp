#include "analysis/rcm.h"

#include <cstdint>
#include <cstdlib>
#include <utility>

#include "analysis/adjacency.h"

namespace vdx::analysis {
namespace {

using Index = std::int64_t;

// A 1-based view of an array: at[k] is element k, k >= 1, so the loops read as the algorithm.
template <class T>
struct OneBased {
  T* data;
  T& operator[](Index k) const { return data[k - 1]; }
};
template <class T>
OneBased(T*) -> OneBased<T>;

// Visit marks are negated xadj entries (every entry is >= 1, so the sign is free). The guard
// restores the entries of nodes[0 .. count-1] when it goes out of scope, however the routine
// is left; `count` follows the caller's running count of marked nodes.
class XadjMarks {
 public:
  XadjMarks(int* xadj, const int* nodes, const int& count) : xadj_(xadj), nodes_(nodes), count_(count) {}
  XadjMarks(const XadjMarks&) = delete;
  XadjMarks& operator=(const XadjMarks&) = delete;
  ~XadjMarks() {
    for (int k = 0; k < count_; ++k) xadj_[nodes_[k] - 1] = std::abs(xadj_[nodes_[k] - 1]);
  }

 private:
  int* xadj_;
  const int* nodes_;
  const int& count_;
};

// What the level-structure routines index with: xadj(1) = 1, xadj non-decreasing (so every
// entry is >= 1 and its sign is free for marks), neighbours in 1..n.
int check_graph(int n, const int* xadj, const int* adjncy) {
  if (n < 0 || (n > 0 && !xadj)) return graph_invalid_argument;
  if (n == 0) return graph_ok;
  if (xadj[0] != 1) return graph_invalid_pattern;
  for (int v = 0; v < n; ++v)
    if (xadj[v + 1] < xadj[v]) return graph_invalid_pattern;
  const Index length = Index{xadj[n]} - 1;
  if (length > 0 && !adjncy) return graph_invalid_argument;
  for (Index p = 0; p < length; ++p)
    if (adjncy[p] < 1 || adjncy[p] > n) return graph_invalid_pattern;
  return graph_ok;
}

}  // namespace
}  // namespace vdx::analysis

using vdx::analysis::Index;
using vdx::analysis::OneBased;

void degreevandrix_(int root, int* xadj_array, const int* adjncy_array, const int* mask_array, int* deg_array,
                    int& ccsize, int* level_nodes) {
  OneBased xadj{xadj_array};
  OneBased adjncy{adjncy_array};
  OneBased mask{mask_array};
  OneBased deg{deg_array};
  OneBased ls{level_nodes};
  ccsize = 0;
  const vdx::analysis::XadjMarks marks(xadj_array, level_nodes, ccsize);
  ls[1] = root;
  ccsize = 1;
  xadj[root] = -xadj[root];
  // Breadth-first, level by level: ls(lbegin..lvlend) is the current level.
  Index lvlend = 0;
  do {
    const Index lbegin = lvlend + 1;
    lvlend = ccsize;
    for (Index i = lbegin; i <= lvlend; ++i) {
      const int node = ls[i];
      const Index jstrt = -Index{xadj[node]};
      const Index jstop = std::abs(xadj[node + 1]) - Index{1};
      int ideg = 0;
      for (Index j = jstrt; j <= jstop; ++j) {
        const int nbr = adjncy[j];
        if (mask[nbr] == 0) continue;
        ++ideg;
        if (xadj[nbr] < 0) continue;
        xadj[nbr] = -xadj[nbr];
        ls[++ccsize] = nbr;
      }
      deg[node] = ideg;
    }
  } while (ccsize > lvlend);
}

void rcmvandrix_(int root, int* xadj_array, const int* adjncy_array, int* mask_array, int* perm_array, int& ccsize,
                 int* deg_array) {
  degreevandrix_(root, xadj_array, adjncy_array, mask_array, deg_array, ccsize, perm_array);
  OneBased xadj{xadj_array};
  OneBased adjncy{adjncy_array};
  OneBased mask{mask_array};
  OneBased perm{perm_array};
  OneBased deg{deg_array};
  mask[root] = 0;
  if (ccsize <= 1) return;
  // perm(1) = root; the numbered nodes are taken in order, each appending its unnumbered
  // neighbours, which are then sorted by increasing degree.
  Index lvlend = 0, lnbr = 1;
  do {
    const Index lbegin = lvlend + 1;
    lvlend = lnbr;
    for (Index i = lbegin; i <= lvlend; ++i) {
      const int node = perm[i];
      const Index fnbr = lnbr + 1;
      for (Index j = xadj[node]; j < xadj[node + 1]; ++j) {
        const int nbr = adjncy[j];
        if (mask[nbr] == 0) continue;
        mask[nbr] = 0;
        perm[++lnbr] = nbr;
      }
      // Linear insertion of perm(fnbr..lnbr): a node moves only past strictly larger
      // degrees, so equal degrees keep adjacency order.
      for (Index k = fnbr + 1; k <= lnbr; ++k) {
        const int nbr = perm[k];
        Index l = k - 1;
        while (l >= fnbr && deg[perm[l]] > deg[nbr]) {
          perm[l + 1] = perm[l];
          --l;
        }
        perm[l + 1] = nbr;
      }
    }
  } while (lnbr > lvlend);
  ccsize = static_cast<int>(lnbr);
  revrsevandrix_(ccsize, perm_array);
}

void revrsevandrix_(int n, int* perm) {
  for (int i = 0, j = n - 1; i < j; ++i, --j) std::swap(perm[i], perm[j]);
}

void rootlsvandrix_(int root, const int* xadj_array, const int* adjncy_array, int* mask_array, int& nlvl,
                    int* level_start, int* level_nodes) {
  OneBased xadj{xadj_array};
  OneBased adjncy{adjncy_array};
  OneBased mask{mask_array};
  OneBased xls{level_start};
  OneBased ls{level_nodes};
  // Level 1 = {root}; level l+1 = the masked, not yet placed neighbours of level l in the
  // order met. Placed nodes are marked by mask 0 and get mask 1 back at the end.
  mask[root] = 0;
  ls[1] = root;
  nlvl = 0;
  Index lvlend = 0, ccsize = 1;
  do {
    const Index lbegin = lvlend + 1;
    lvlend = ccsize;
    ++nlvl;
    xls[nlvl] = static_cast<int>(lbegin);
    for (Index i = lbegin; i <= lvlend; ++i) {
      const int node = ls[i];
      for (Index j = xadj[node]; j < xadj[node + 1]; ++j) {
        const int nbr = adjncy[j];
        if (mask[nbr] == 0) continue;
        ls[++ccsize] = nbr;
        mask[nbr] = 0;
      }
    }
  } while (ccsize > lvlend);
  xls[nlvl + 1] = static_cast<int>(lvlend + 1);
  for (Index i = 1; i <= ccsize; ++i) mask[ls[i]] = 1;
}

void fnrootvandrix_(int& root, const int* xadj_array, const int* adjncy_array, int* mask_array, int& nlvl,
                    int* level_start, int* level_nodes) {
  OneBased xadj{xadj_array};
  OneBased adjncy{adjncy_array};
  OneBased mask{mask_array};
  OneBased xls{level_start};
  OneBased ls{level_nodes};
  rootlsvandrix_(root, xadj_array, adjncy_array, mask_array, nlvl, level_start, level_nodes);
  const Index ccsize = Index{xls[nlvl + 1]} - 1;
  if (nlvl == 1 || nlvl == ccsize) return;
  for (;;) {
    // The candidate: the node of the last level with the fewest masked neighbours (the first
    // one found wins ties).
    const Index jstrt = xls[nlvl];
    int candidate = ls[jstrt];
    if (ccsize != jstrt) {
      Index mindeg = ccsize;
      for (Index j = jstrt; j <= ccsize; ++j) {
        const int node = ls[j];
        Index ndeg = 0;
        for (Index k = xadj[node]; k < xadj[node + 1]; ++k)
          if (mask[adjncy[k]] != 0) ++ndeg;
        if (ndeg < mindeg) {
          candidate = node;
          mindeg = ndeg;
        }
      }
    }
    int candidate_levels = 0;
    rootlsvandrix_(candidate, xadj_array, adjncy_array, mask_array, candidate_levels, level_start, level_nodes);
    if (candidate_levels <= nlvl) {
      // No deeper structure: keep the last root that gave one, with its structure.
      rootlsvandrix_(root, xadj_array, adjncy_array, mask_array, nlvl, level_start, level_nodes);
      return;
    }
    root = candidate;
    nlvl = candidate_levels;
    if (nlvl >= ccsize) return;
  }
}

void fndsepvandrix_(int root, int* xadj_array, const int* adjncy_array, int* mask_array, int& nsep, int* sep_array,
                    int* level_start, int* level_nodes) {
  OneBased xadj{xadj_array};
  OneBased adjncy{adjncy_array};
  OneBased mask{mask_array};
  OneBased sep{sep_array};
  OneBased xls{level_start};
  OneBased ls{level_nodes};
  int nlvl = 0;
  fnrootvandrix_(root, xadj_array, adjncy_array, mask_array, nlvl, level_start, level_nodes);
  if (nlvl < 3) {
    // Fewer than three levels: the whole component is the separator.
    nsep = xls[nlvl + 1] - 1;
    for (Index i = 1; i <= nsep; ++i) {
      const int node = ls[i];
      sep[i] = node;
      mask[node] = 0;
    }
    return;
  }
  // The separator: every node of the middle level with a neighbour in the next level, whose
  // nodes are marked through their xadj signs meanwhile.
  const Index midlvl = (nlvl + 2) / 2;
  const Index midbeg = xls[midlvl];
  const Index mp1beg = xls[midlvl + 1];
  const Index midend = mp1beg - 1;
  const Index mp1end = Index{xls[midlvl + 2]} - 1;
  int marked = 0;
  const vdx::analysis::XadjMarks marks(xadj_array, level_nodes + (mp1beg - 1), marked);
  for (Index i = mp1beg; i <= mp1end; ++i, ++marked) xadj[ls[i]] = -xadj[ls[i]];
  nsep = 0;
  for (Index i = midbeg; i <= midend; ++i) {
    const int node = ls[i];
    const Index jstop = std::abs(xadj[node + 1]) - Index{1};
    for (Index j = std::abs(xadj[node]); j <= jstop; ++j) {
      if (xadj[adjncy[j]] > 0) continue;
      sep[++nsep] = node;
      mask[node] = 0;
      break;
    }
  }
}

int genndvandrix_(int n, int* xadj, const int* adjncy, int* mask_array, int* perm, int* level_start,
                  int* level_nodes) {
  const int status = vdx::analysis::check_graph(n, xadj, adjncy);
  if (status != vdx::analysis::graph_ok) return status;
  if (n == 0) return status;
  if (!mask_array || !perm || !level_start || !level_nodes) return vdx::analysis::graph_invalid_argument;
  OneBased mask{mask_array};
  for (int i = 1; i <= n; ++i) mask[i] = 1;
  // While node i is unnumbered, split its component and append the separator.
  Index num = 0;
  for (int i = 1; i <= n && num < n; ++i) {
    while (mask[i] != 0 && num < n) {
      int nsep = 0;
      fndsepvandrix_(i, xadj, adjncy, mask_array, nsep, perm + num, level_start, level_nodes);
      num += nsep;
    }
  }
  // Separators found first are numbered last.
  revrsevandrix_(n, perm);
  return status;
}

int genrcmvandrix_(int n, int* xadj, const int* adjncy, int* perm, int* mask_array, int* level_start) {
  const int status = vdx::analysis::check_graph(n, xadj, adjncy);
  if (status != vdx::analysis::graph_ok) return status;
  if (n == 0) return status;
  if (!mask_array || !perm || !level_start) return vdx::analysis::graph_invalid_argument;
  OneBased mask{mask_array};
  for (int i = 1; i <= n; ++i) mask[i] = 1;
  // Each component, in the order of its smallest node, from a pseudo-peripheral node whose
  // level structure is built in the free tail of perm; level_start also serves as the degree
  // array of the component's ordering.
  Index num = 1;
  for (int i = 1; i <= n; ++i) {
    if (mask[i] == 0) continue;
    int root = i, nlvl = 0, ccsize = 0;
    fnrootvandrix_(root, xadj, adjncy, mask_array, nlvl, level_start, perm + (num - 1));
    rcmvandrix_(root, xadj, adjncy, mask_array, perm + (num - 1), ccsize, level_start);
    num += ccsize;
    if (num > n) break;
  }
  return status;
}
