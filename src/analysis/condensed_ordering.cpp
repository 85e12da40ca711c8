// Orderings of a lean CSR matrix. Every form builds the 1-based adjacency of A + A^T without
// the diagonal once, runs the ordering on it and turns the result (1-based positions) into
// perm->p[v] = 0-based new position of node v.
#include "analysis/condensed_ordering.h"

#include <amd.h>
#include <metis.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include "analysis/cmd.h"
#include "analysis/metis_drivers.h"
#include "analysis/pivot_blocks.h"
#include "nd/mmd.h"
#include "nd/metis_interim.h"

namespace vdx::analysis {
namespace {

// Adjacency of A + A^T without the diagonal, 1-based: neighbours of v are
// adjncy[xadj[v]-1 .. xadj[v+1]-2].
struct Graph1 {
  // Number of nodes, equal to the matrix order once build_graph has accepted the matrix as square.
  int m = 0;
  // xadj has m + 1 entries; adjncy keeps at least one entry even for a graph without edges, so
  // read its length from xadj[m] - 1 and not from adjncy.size().
  std::vector<int> xadj, adjncy;
};

// Fills g from the 0-based adjacency that the matrix library returns, adding 1 to pointers and
// neighbours. The intermediate arrays belong to this routine and are released on each path out; g
// must not be used unless the result is kCondensedOk.
int build_graph(const MORKVAND_smat* A, Graph1& g) {
  // n is signed and m unsigned, hence the sign test before the cast. The upper limit keeps m + 1,
  // the length of xadj, within the range of int.
  if (!A || A->n < 0 || static_cast<std::uint32_t>(A->n) != A->m || A->m > 0x7ffffffeu) return kCondensedInvalidInput;
  g.m = static_cast<int>(A->m);
  std::int32_t* xadj = nullptr;
  std::int32_t* adjncy = nullptr;
  try {
    MORKVAND_smat_build_adjacency(A, &xadj, &adjncy);
  } catch (const std::bad_alloc&) {
    // Both pointers start as null, so freeing them is valid even if the builder threw before
    // setting either one.
    std::free(xadj);
    std::free(adjncy);
    return kCondensedNoMemory;
  } catch (...) {
    std::free(xadj);
    std::free(adjncy);
    return kCondensedInvalidInput;
  }
  int status = kCondensedOk;
  // The copies can throw as well. Catching here, instead of returning, lets control reach the two
  // free calls below.
  try {
    g.xadj.resize(static_cast<std::size_t>(g.m) + 1);
    // Pointers 0, 2, 3 become 1, 3, 4: node 0 then owns adjncy[0..1] and node 1 owns adjncy[2].
    for (int v = 0; v <= g.m; ++v) g.xadj[v] = xadj[v] + 1;
    const std::size_t len = static_cast<std::size_t>(xadj[g.m]);
    // At least one element, so that data() is a real address when the matrix has no off-diagonal
    // entries.
    g.adjncy.resize(std::max<std::size_t>(len, 1));
    for (std::size_t k = 0; k < len; ++k) g.adjncy[k] = adjncy[k] + 1;
  } catch (const std::bad_alloc&) {
    status = kCondensedNoMemory;
  }
  std::free(xadj);
  std::free(adjncy);
  return status;
}

// The permutation must already be allocated by the caller with exactly A->m entries; nothing here
// resizes it.
bool perm_fits(const MORKVAND_smat* A, const MORKVAND_perm* perm) { return A && perm && perm->p && perm->n == A->m; }

// perm->p[v] := position[v] - 1 for 1-based positions, after checking they form a bijection.
int write_positions(const std::vector<int>& position, MORKVAND_perm* perm) {
  const int m = static_cast<int>(perm->n);
  // m values that are all in range and all different must cover 0..m-1, so marking the used ones
  // is enough to prove a bijection.
  std::vector<char> seen(static_cast<std::size_t>(m), 0);
  for (int v = 0; v < m; ++v) {
    const int q = position[v] - 1;
    if (q < 0 || q >= m || seen[q]) return kCondensedOrderingFailed;
    seen[q] = 1;
  }
  // Written only after the whole list has passed, so a bad ordering leaves perm as it was.
  // Positions 2, 3, 1 give p = 1, 2, 0.
  for (int v = 0; v < m; ++v) perm->p[v] = position[v] - 1;
  return kCondensedOk;
}

// The single domain of an undissected matrix: (0, m-1, m, m), length 1.
int write_single_domain(int m, CondensedDomains& out) {
  // Four entries are written although ddist_length becomes 1, while write_domain_pairs sets it to
  // the number of entries written.
  if (!out.ddist || out.capacity < 4) return kCondensedInvalidInput;
  out.ddist[0] = 0;
  out.ddist[1] = m - 1;
  out.ddist[2] = m;
  out.ddist[3] = m;
  out.ddist_length = 1;
  return kCondensedOk;
}

// Copies nd pairs of 1-based positions from the service's list into out (0-based).
int write_domain_pairs(int m, const std::vector<int>& ddist, int nd, CondensedDomains& out) {
  if (nd <= 0) {  // no pair reported: the whole order is one domain
    if (out.capacity < 2) return kCondensedInvalidInput;
    out.ddist[0] = 0;
    out.ddist[1] = m - 1;
    out.ddist_length = 2;
    return kCondensedOk;
  }
  // Doubled in 64 bits, since 2 * nd could overflow int before the comparison with the capacity.
  if (2 * static_cast<std::int64_t>(nd) > out.capacity) return kCondensedInvalidInput;
  for (int k = 0; k < 2 * nd; ++k) {
    // The pair 1, 5 becomes 0, 4. Entries are checked as they are copied, so a failure can leave
    // out.ddist partly overwritten, with ddist_length not updated.
    const int q = ddist[k] - 1;
    if (q < 0 || q >= m) return kCondensedOrderingFailed;
    out.ddist[k] = q;
  }
  out.ddist_length = 2 * nd;
  return kCondensedOk;
}

// The capacity of 4 covers what write_single_domain stores. A positive slot count matters because
// it sizes the local pair list in nested_dissection_form.
bool domains_usable(const CondensedDomains& out, int m, int nparts) {
  return out.ddist && out.capacity >= 4 && (m == 0 || out.sepmark) && nparts >= 1 && nd::domain_slots(nparts) > 0;
}

// Common body of the two METIS forms. perm is written before the domain pairs, so a failure in the
// pairs can still leave a new permutation behind.
int nested_dissection_form(const MORKVAND_smat* A, MORKVAND_perm* perm, int nparts, CondensedDomains& out, int parallel,
                           int& domains, bool metis51) noexcept {
  if (!perm_fits(A, perm) || !domains_usable(out, A ? static_cast<int>(A->m) : 0, nparts))
    return kCondensedInvalidInput;
  try {
    const int m = static_cast<int>(A->m);
    // Tiny matrices keep their natural order and skip METIS; domains and out.sepmark are not
    // touched on this path.
    if (m < 9) {
      for (int v = 0; v < m; ++v) perm->p[v] = v;
      return write_single_domain(m, out);
    }
    Graph1 g;
    if (const int s = build_graph(A, g); s != kCondensedOk) return s;
    const int slots = nd::domain_slots(nparts);
    // Two entries per slot. The -1 filler turns into -2 in write_domain_pairs, so a pair counted
    // but never filled in is rejected.
    std::vector<int> order(m), position(m), ddist(2 * static_cast<std::size_t>(slots), -1);
    int nd_pairs = 0;
    if (metis51) {
      idx_t options[METIS_NOPTIONS];
      metis51_options(m, g.xadj.data(), nullptr, options);
      const int status = METIS51VANDRIX_NodeND_vandrix(m, g.xadj.data(), g.adjncy.data(), options, order.data(),
                                                       position.data(), nparts, ddist.data(), nd_pairs, domains);
      if (status != METIS_OK) return status == METIS_ERROR_MEMORY ? kCondensedNoMemory : kCondensedOrderingFailed;
      // This branch takes no separator marks from the service, so they are cleared; parallel is
      // not consulted here.
      std::fill(out.sepmark, out.sepmark + m, 0);
      domains = 1;
    } else {
      const std::array<int, 8> words = metis4_option_words(m, g.xadj.data(), nullptr, 0);
      int error = 0, request = nparts;
      // parallel == 1 takes precedence over domains. Otherwise the incoming value of domains
      // selects the service: 1 for the plain call with cleared marks, any other value for the call
      // that receives out.sepmark.
      if (parallel == 1) {
        METIS41PARALLELVANDRIX_NodeND_vandrix(m, g.xadj.data(), g.adjncy.data(), 1, words.data(), order.data(),
                                              position.data(), nparts, ddist.data(), nd_pairs, error);
        std::fill(out.sepmark, out.sepmark + m, 0);
      } else if (domains == 1) {
        METIS41VANDRIX_NodeND_vandrix(m, g.xadj.data(), g.adjncy.data(), 1, words.data(), order.data(), position.data(),
                                      request, ddist.data(), nd_pairs, error, domains);
        std::fill(out.sepmark, out.sepmark + m, 0);
      } else {
        METIS41VANDRIX_NodeND_vandrix_sep(m, g.xadj.data(), g.adjncy.data(), 1, words.data(), order.data(),
                                          position.data(), request, ddist.data(), nd_pairs, error, domains,
                                          out.sepmark);
      }
      if (error != nd::nd_ok) return error == nd::nd_out_of_memory ? kCondensedNoMemory : kCondensedOrderingFailed;
    }
    if (const int s = write_positions(position, perm); s != kCondensedOk) return s;
    return write_domain_pairs(m, ddist, nd_pairs, out);
  } catch (const std::bad_alloc&) {
    return kCondensedNoMemory;
  }
}

}  // namespace

// Dispatches on choice. Only choices 2 and 3 use out, parallel and domains; the others leave out
// and domains unchanged, and nparts also matters for choice 1.
int order_condensed(const MORKVAND_smat* A, int choice, int nparts, int parallel, MORKVAND_perm* perm,
                    CondensedDomains& out, int& domains) noexcept {
  switch (choice) {
    case 0:
      return MORKVAND_smat_reordering_gepmmd(A, perm);
    case 1:
      return MORKVAND_smat_reordering_gepcmd(A, perm, nparts);
    case 2:
      return MORKVAND_smat_reordering_metis_ddist(A, perm, nparts, out, parallel, domains);
    case 3:
      return smat_reordering_metis51_ddist(A, perm, nparts, out, parallel, domains);
    case 4:
      return MORKVAND_smat_reordering_amd(A, perm);
    default:
      return kCondensedInvalidInput;
  }
}

}  // namespace vdx::analysis

using namespace vdx::analysis;

int MORKVAND_smat_reordering_gepmmd(const MORKVAND_smat* A, MORKVAND_perm* perm) noexcept {
  if (!perm_fits(A, perm)) return kCondensedInvalidInput;
  try {
    Graph1 g;
    if (const int s = build_graph(A, g); s != kCondensedOk) return s;
    // The ordering call fills both arrays, but only position is kept: it maps a node to its place,
    // which is the direction perm->p stores.
    std::vector<int> order(g.m), position(g.m);
    vdx::nd::MmdControl control;  // maxint 2147483647, delta 0
    if (vdx::nd::minimum_degree_ordering(g.m, g.xadj, g.adjncy, control, order, position) != vdx::nd::kMmdOk)
      return kCondensedOrderingFailed;
    return write_positions(position, perm);
  } catch (const std::bad_alloc&) {
    return kCondensedNoMemory;
  }
}

// Same sequence as the gepmmd form, with nparts passed on to the constrained ordering; a count
// below 1 is refused before any work.
int MORKVAND_smat_reordering_gepcmd(const MORKVAND_smat* A, MORKVAND_perm* perm, int nparts) noexcept {
  if (!perm_fits(A, perm) || nparts < 1) return kCondensedInvalidInput;
  try {
    Graph1 g;
    if (const int s = build_graph(A, g); s != kCondensedOk) return s;
    std::vector<int> order(g.m), position(g.m);
    vdx::nd::MmdControl control;
    if (constrained_minimum_degree_ordering(g.m, nparts, g.xadj, g.adjncy, control, 1, order, position) != vdx::nd::kMmdOk)
      return kCondensedOrderingFailed;
    return write_positions(position, perm);
  } catch (const std::bad_alloc&) {
    return kCondensedNoMemory;
  }
}

int MORKVAND_smat_reordering_metis_ddist(const MORKVAND_smat* A, MORKVAND_perm* perm, int nparts, CondensedDomains& out,
                                         int parallel, int& domains) noexcept {
  return nested_dissection_form(A, perm, nparts, out, parallel, domains, false);
}

int smat_reordering_metis51_ddist(const MORKVAND_smat* A, MORKVAND_perm* perm, int nparts, CondensedDomains& out,
                                  int parallel, int& domains) noexcept {
  return nested_dissection_form(A, perm, nparts, out, parallel, domains, true);
}

int MORKVAND_smat_reordering_amd(const MORKVAND_smat* A, MORKVAND_perm* perm) noexcept {
  if (!perm_fits(A, perm)) return kCondensedInvalidInput;
  try {
    Graph1 g;
    if (const int s = build_graph(A, g); s != kCondensedOk) return s;
    // One element at least, so AMD gets non-null arrays for an empty matrix. write_positions loops
    // over perm->n and ignores the extra entry.
    std::vector<int> order(std::max(g.m, 1)), position(std::max(g.m, 1));
    const int status = amd_ordering(g.m, g.xadj.data(), g.adjncy.data(), order.data(), position.data(), nullptr);
    if (status == AMD_OUT_OF_MEMORY) return kCondensedNoMemory;
    // AMD_OK_BUT_JUMBLED is a success: AMD reports it for unsorted or duplicate entries, and the
    // ordering is still valid.
    if (status != AMD_OK && status != AMD_OK_BUT_JUMBLED) return kCondensedOrderingFailed;
    return write_positions(position, perm);
  } catch (const std::bad_alloc&) {
    return kCondensedNoMemory;
  }
}

// Needs numerical values as soon as G has entries. The result goes straight into match->p, without
// the bijection check that the orderings get from write_positions.
int MORKVAND_smat_maxmatching(const MORKVAND_smat* G, MORKVAND_perm* match, double* U, double* D, int warm) noexcept {
  if (!G || G->n < 0 || !match || match->n != static_cast<std::uint32_t>(G->n) || (G->nnz > 0 && !G->a)) {
    return kCondensedInvalidInput;
  }
  if (G->n > 0 && !match->p) return kCondensedInvalidInput;
  const int r = pivots::max_weight_matching(pivots::view_of(G), match->p, U, D, warm, nullptr);
  // Only the two error codes are translated; any other result of the matching reaches the caller
  // unchanged.
  return r == pivots::kInvalid ? kCondensedInvalidInput : r == pivots::kNoMemory ? kCondensedNoMemory : r;
}

int MORKVAND_smat_unsym_reordering_mps(const MORKVAND_smat* A, MORKVAND_perm* match, double* u, double* v,
                                       int warm) noexcept {
  // u is required when A has rows by m, v when it has n > 0, so empty dimensions may come with
  // null arrays.
  if (!A || A->n < 0 || (A->m > 0 && !u) || (A->n > 0 && !v) || (A->nnz > 0 && !A->a)) return kCondensedInvalidInput;
  if (!match || match->n != static_cast<std::uint32_t>(A->n) || (A->n > 0 && !match->p)) return kCondensedInvalidInput;
  MORKVAND_smat* W = nullptr;
  try {
    // The matching works on this separate matrix, whose value array is handed over below. If the
    // copy throws, W is still null and there is nothing to release.
    W = MORKVAND_smat_copy_log_to_full(A);
  } catch (const std::bad_alloc&) {
    return kCondensedNoMemory;
  } catch (...) {
    return kCondensedInvalidInput;
  }
  const int r = pivots::log_scaled_matching(pivots::view_of(W), W->a, match->p, u, v, warm, nullptr, nullptr);
  // W can go only after the matching has returned, because the call reads its structure and
  // values; r is a plain int and outlives it.
  MORKVAND_smat_free(W);
  return r == pivots::kInvalid ? kCondensedInvalidInput : r == pivots::kNoMemory ? kCondensedNoMemory : r;
}
