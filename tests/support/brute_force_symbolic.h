// A brute-force supernodal symbolic factorization, the reference the entry-map and
// update-table tests check the library's structures against.
//
// Elimination with sets: struct(j) = the rows of column j of A below j and the structures of
// j's children without j. Fundamental supernodes (column j continues column j-1 when
// parent(j-1) = j and the counts differ by one) capped at maxsup; row lists in increasing
// order; column-major blocks in lnz (the whole block) and unz (the rows below the diagonal
// block); nmod(J) = the number of earlier supernodes that update J; sparent(J) = the
// supernode of the parent of J's last column (0 for a root).
#pragma once

#include <cstdint>
#include <vector>

namespace vdx::test {

struct BruteSymbolic {
  int n = 0, nsuper = 0;
  std::vector<int> xsuper, snode, lindx, nmod, sparent;
  std::vector<std::int64_t> xlindx, xlnz, xunz;
};

// invp(perm(k)) = k, both 1-based.
std::vector<int> inverse_permutation(const std::vector<int>& perm);

// The structure of the factor of the symmetric pattern `graph` (1-based adjacency lists, no
// self loops) in the order perm (perm(k) = the vertex at position k, 1-based).
BruteSymbolic brute_force_symbolic(const std::vector<std::vector<int>>& graph, const std::vector<int>& perm,
                                   int maxsup);

}  // namespace vdx::test
