/*
 * Derives the factor structure column by column with ordered sets, then cuts the columns into
 * supernodes and lays out row lists and value offsets from those sets. Columns, rows and offsets
 * are 1-based, so vectors are read at index - 1, while below and parent carry an unused entry 0.
 */
#include "support/brute_force_symbolic.h"

#include <set>

namespace vdx::test {

using Index = std::int64_t;

std::vector<int> inverse_permutation(const std::vector<int>& perm) {
  std::vector<int> invp(perm.size());
  // perm must hold each of 1..n once; {3, 1, 2} gives {2, 3, 1}.
  for (std::size_t k = 0; k < perm.size(); ++k) invp[perm[k] - 1] = static_cast<int>(k) + 1;
  return invp;
}

BruteSymbolic brute_force_symbolic(const std::vector<std::vector<int>>& graph, const std::vector<int>& perm,
                                   int maxsup) {
  const int n = static_cast<int>(graph.size());
  const std::vector<int> invp = inverse_permutation(perm);
  std::vector<std::set<int>> below(static_cast<std::size_t>(n) + 1);
  std::vector<int> parent(static_cast<std::size_t>(n) + 1, 0);
  for (int j = 1; j <= n; ++j) {
    for (int v : graph[perm[j - 1] - 1])
      if (invp[v - 1] > j) below[j].insert(invp[v - 1]);
    if (!below[j].empty()) {
      const int p = *below[j].begin();
      parent[j] = p;
      // Handing the rows to the parent alone is enough, since the parent passes them on in its
      // turn. As p > j, below[p] is complete when the loop reaches p.
      for (int r : below[j])
        if (r != p) below[p].insert(r);
    }
  }
  BruteSymbolic s;
  s.n = n;
  s.snode.resize(static_cast<std::size_t>(n));
  s.xsuper.push_back(1);
  int size = 0;
  for (int j = 1; j <= n; ++j) {
    // below[j - 1] without j is contained in below[j], so matching counts mean equal sets. That is
    // why below[f] can later stand for the whole supernode.
    const bool chain = j > 1 && parent[j - 1] == j && below[j - 1].size() == below[j].size() + 1;
    if (j > 1 && (!chain || size >= maxsup)) {
      s.xsuper.push_back(j);
      size = 0;
    }
    ++size;
    s.snode[j - 1] = static_cast<int>(s.xsuper.size());
  }
  s.xsuper.push_back(n + 1);
  s.nsuper = static_cast<int>(s.xsuper.size()) - 1;
  s.xlindx.push_back(1);
  s.xlnz.assign(static_cast<std::size_t>(n) + 1, 0);
  s.xunz.assign(static_cast<std::size_t>(n) + 1, 0);
  Index ol = 1, ou = 1;
  for (int J = 1; J <= s.nsuper; ++J) {
    const int f = s.xsuper[J - 1], l = s.xsuper[J] - 1;
    s.lindx.push_back(f);
    s.lindx.insert(s.lindx.end(), below[f].begin(), below[f].end());
    s.xlindx.push_back(static_cast<Index>(s.lindx.size()) + 1);
    const Index nr = s.xlindx[J] - s.xlindx[J - 1];
    for (int j = f; j <= l; ++j) {
      s.xlnz[j - 1] = ol;
      s.xunz[j - 1] = ou;
      ol += nr;
      // With 5 rows and 2 columns, each column advances ol by 5 and ou by 3.
      ou += nr - (l - f + 1);
    }
  }
  s.xlnz[n] = ol;
  s.xunz[n] = ou;
  s.nmod.assign(static_cast<std::size_t>(s.nsuper), 0);
  s.sparent.assign(static_cast<std::size_t>(s.nsuper), 0);
  for (int J = 1; J <= s.nsuper; ++J) {
    // A set counts J once per target, however many of its rows fall there.
    std::set<int> targets;
    for (Index q = s.xlindx[J - 1]; q < s.xlindx[J]; ++q)
      if (s.snode[s.lindx[q - 1] - 1] != J) targets.insert(s.snode[s.lindx[q - 1] - 1]);
    for (int T : targets) ++s.nmod[T - 1];
    const int p = parent[s.xsuper[J] - 1];
    s.sparent[J - 1] = p > 0 ? s.snode[p - 1] : 0;
  }
  return s;
}

}  // namespace vdx::test
