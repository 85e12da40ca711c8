// Adjacency graphs of a matrix pattern, the input of every fill-reducing ordering.
//
// The graph has one vertex per row and column, an edge {i, j} for every off-diagonal entry
// (i, j) or (j, i) of the pattern, and no self loops. It is stored in compressed form:
// the neighbours of vertex v are adjncy(xadj(v) .. xadj(v+1)-1), 1-based, xadj(1) = 1,
// and adj_length = xadj(n+1) - 1 entries in all. Arrays are passed as pointers to their
// first element and hold 1-based values, as the caller's CSR pattern does.
//
// Every builder reads the caller's pattern without changing it, checks what it indexes
// with (row starts from 1 and non-decreasing, columns in 1..n and strictly increasing in a
// row, the storage rule of its form) and returns a GraphStatus; on a failure the outputs
// hold nothing meaningful. Counts are kept in 64 bits; a graph whose length does not fit
// the int32 xadj gives graph_too_large, and one that does not fit the caller's adjncy
// (`adjncy_capacity` entries) gives graph_short_array, with the number of entries adjncy
// needs in adj_length.
#pragma once

#include <cstdint>

namespace vdx::analysis {

enum GraphStatus : int {
  graph_ok = 0,
  graph_invalid_argument = 1,     // n < 0 or a missing array
  graph_invalid_pattern = 2,      // bad row starts, a column outside 1..n, columns not strictly
                                  // increasing, an entry below the diagonal in upper storage, a
                                  // row without its diagonal where every row must hold one
  graph_invalid_permutation = 3,  // the row permutation is not a bijection of 1..n
  graph_too_large = 4,            // adj_length + 1 does not fit an int32
  graph_short_array = 5,          // adjncy has fewer than the needed entries
  graph_out_of_memory = 6,        // a work array could not be allocated
};

}  // namespace vdx::analysis

// Graph of a symmetric or structurally symmetric kind.
//
// symmetric_storage (upper triangle stored): every entry (i, j) with j > i gives j to the list
// of i and i to the list of j; the list of v is first every i < v whose row holds v, in
// increasing i, then the entries of row v after its diagonal, in stored order. A row may lack
// its diagonal; an entry below the diagonal is an invalid pattern.
//
// full storage: the graph of the pattern without its diagonal. For a structurally symmetric
// pattern (the contract of kinds 1 and 3) each list is its row without the diagonal, in stored
// order. An entry (i, j) whose mirror (j, i) is missing also gives i to the list of j (put in
// front, in increasing i), so the graph is always that of A + A^T.
//
// With nproc > 1 the work runs in one parallel region of nproc threads; the rows are cut into
// ranges of about equal entry counts, each with its own insertion cursors, and the result is
// identical to that of nproc = 1. adj_length (optional) receives xadj(n+1) - 1.
int ladj_mod_vandrix_(int n, int nproc, const int* ia, const int* ja, int* xadj, int* adjncy,
                      std::int64_t adjncy_capacity, bool symmetric_storage, std::int64_t* adj_length = nullptr);

// Graph of B + B^T without diagonal, where row i of B is row rowperm(i) of A (the unsymmetric
// kinds, with the matching permutation). B's pattern is left in bptr (n+1) and bind
// (ia(n+1)-1 entries). adjncy needs room for 2 * (entries of B) entries in the worst case; the
// exact need is checked. adj_length receives xadj(n+1) - 1. Runs in the calling thread.
int ladjun_vandrix_(int n, const int* ia, const int* ja, const int* rowperm, int* xadj, int* adjncy,
                    std::int64_t adjncy_capacity, int* bptr, int* bind, std::int64_t& adj_length);

// Graph of B + B^T without diagonal from a pattern whose rows are sorted and may or may not
// hold their diagonal. Built in place in adjncy: each vertex first gets room for its row and
// column entries, the transposed pattern is spread into that room, and the merged, compacted
// lists follow one another. The lists come out sorted in increasing order.
int kg_diafree_adjnodia_vandrix_(int n, const int* bptr, const int* bind, int* xadj, int* adjncy,
                                 std::int64_t adjncy_capacity, std::int64_t& adj_length);

// The same for a pattern in which every row holds its diagonal exactly once (a row without it
// is an invalid pattern); the room per vertex is one entry smaller.
int kg_diafree_adj_vandrix_(int n, const int* ia, const int* ja, int* xadj, int* adjncy,
                            std::int64_t adjncy_capacity, std::int64_t& adj_length);

// With flag = 1, writes the row-permuted pattern: row i of (ia2, ja2) is row rowperm(i) of
// (ia, ja); ia2 has n+1 entries, ja2 ia(n+1)-1. Any other flag does nothing.
int perm_str_vandrix_(int n, const int* ia, const int* ja, int* ia2, int* ja2, int flag, const int* rowperm);

// Graph of the strictly upper entries (column > row) of a pattern, each mirrored: entries on or
// below the diagonal are ignored. Lists are ordered as in the upper-triangle form above.
int ladj_vandrix_(int n, const int* ia, const int* ja, int* xadj, int* adjncy, std::int64_t adjncy_capacity,
                  std::int64_t* adj_length = nullptr);
