// Shared helpers of the ordering and graph tests: adjacency graphs built from edges, lists,
// grids and matrices; the exact count of the factor's entries for an ordering; reference
// orderings (AMD, METIS_NodeND); permutation and domain-list checks (as test assertions).
//
// A Graph is an adjacency graph as the library's orderings take it: the neighbours of vertex
// v are adjncy(xadj(v) .. xadj(v+1)-1), numbered from `base` (1 unless stated), both
// directions of every edge, no self loops. Orderings follow the library's convention:
// perm(k) is the vertex placed at position k, invp(perm(k)) = k.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/test_support.h"

namespace vdx::test {

struct Graph {
  int n = 0;
  std::vector<int> xadj{1};
  std::vector<int> adjncy;
  int base = 1;
  std::int64_t edges() const { return static_cast<std::int64_t>(adjncy.size()) / 2; }
};

// The graph of an undirected edge list (1-based): both directions, self loops and repeated
// edges dropped, each list in increasing order.
Graph from_edges(int n, const std::vector<std::pair<int, int>>& edges);

// The graph of 0-based neighbour lists, kept as given, numbered from `base`.
Graph from_lists(const std::vector<std::vector<int>>& lists, int base = 1);

// Appends an nx x ny grid with 5-point connectivity (vertex offset + i + nx*j, 0-based) to
// the lists, each new list in increasing order, so that several grids side by side make one
// disconnected graph.
void add_grid(std::vector<std::vector<int>>& lists, int nx, int ny);

Graph path(int n);

// Vertex 1 joined to every other vertex.
Graph star(int n);

Graph complete(int n);

// The nx x ny grid, 5-point connectivity, vertex i + nx*j + 1 (0 <= i < nx, 0 <= j < ny),
// numbered from `base`.
Graph grid_2d(int nx, int ny, int base = 1);

// The nx x ny x nz grid, 7-point connectivity, vertex i + nx*(j + ny*l) + 1.
Graph grid_3d(int nx, int ny, int nz);

// The graph of a CSR matrix: the pattern of A + A^T without its diagonal (so an upper
// triangle gives the graph of the whole symmetric matrix), lists in increasing order.
Graph graph_of_matrix(const CsrMatrix& a);

// The graph of a test matrix (tests/data/matrices).
Graph graph_of_matrix(const std::string& name);

// Entries of L strictly below the diagonal for the order perm (1-based, signs ignored):
// row k of L is the set of elimination-tree nodes reached from the earlier neighbours of
// perm(k) upwards, each once (the row subtree of k).
std::int64_t strict_lower_entries(const Graph& g, const std::vector<int>& perm);

// Entries of L with its diagonal: nnz(L).
std::int64_t factor_nonzeros(const Graph& g, const std::vector<int>& perm);

// 1, 2, ..., n.
std::vector<int> identity_order(int n);

// AMD's order (1-based) of a 1-based graph, with AMD's defaults.
std::vector<int> amd_reference_order(const Graph& g);

// METIS_NodeND's order (1-based) of a 1-based graph, with METIS's default options.
std::vector<int> metis_nodend_order(const Graph& g);

// Whether perm holds every value of base..base+n-1 exactly once.
bool is_bijection(const std::vector<int>& perm, int base = 1);

// Whether perm is a bijection and invp its inverse: invp(perm(k)) = k.
bool is_inverse(const std::vector<int>& perm, const std::vector<int>& invp, int base = 1);

// The same as test assertions that name the first offending entry. With `signed_entries`
// perm is read as absolute values (separator marks); invp is never negated.
void expect_inverse_permutations(const std::vector<int>& perm, const std::vector<int>& invp, int base = 1,
                                 bool signed_entries = false);

// Checks nd domain pairs (first, last) of positions numbered from g.base: non-empty, inside
// the positions, in increasing order without overlap; no edge joins two domains, and a
// neighbour of a domain outside every domain (a separator vertex) comes after it. Returns
// the domain of every position (0-based, -1 outside the domains).
std::vector<int> check_domains(const Graph& g, const std::vector<int>& invp, const int* ddist, int nd);

}  // namespace vdx::test
