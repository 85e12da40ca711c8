// Symmetric matching with 2x2 pivot blocks, the condensed graph and the padded 2x2 pattern.
#include "analysis/symmetric_matching.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "analysis/condensed_ordering.h"

namespace vdx::analysis {
namespace {

using Index = std::int32_t;

// The upper triangle the routines index with: ia[0] = 0, non-decreasing, every column in
// row..n-1 and strictly increasing within its row.
bool upper_pattern_ok(int n, const Index* ia, const Index* ja) {
  if (n < 0 || (n > 0 && (!ia || !ja))) return false;
  if (n == 0) return true;
  if (ia[0] != 0) return false;
  for (int i = 0; i < n; ++i) {
    if (ia[i + 1] < ia[i]) return false;
    for (Index p = ia[i]; p < ia[i + 1]; ++p) {
      if (ja[p] < i || ja[p] >= n) return false;
      if (p > ia[i] && ja[p] <= ja[p - 1]) return false;
    }
  }
  return true;
}

bool is_permutation(int n, const Index* p) {
  std::vector<char> seen(static_cast<std::size_t>(n), 0);
  for (int i = 0; i < n; ++i) {
    if (p[i] < 0 || p[i] >= n || seen[p[i]]) return false;
    seen[p[i]] = 1;
  }
  return true;
}

// |a_ii| > 1e-8 for a stored diagonal entry of row i (rows sorted: the diagonal comes first).
// A missing entry, or no values at all, counts as small; so does NaN.
bool large_diagonal(const Index* ia, const Index* ja, const double* a, int i) {
  if (!a || ia[i] == ia[i + 1] || ja[ia[i]] != i) return false;
  return std::fabs(a[ia[i]]) > kSymMatchSmallDiagonal;
}

// First symmetric order and its 1x1 marks (1 = 1x1) by position.
//   1-cycles, in cycle order, take positions 0, 1, ...;
//   then every longer cycle (e0, e1, ...) listed from its smallest element along the
//   matching gives the pairs (e0, e1), (e2, e3), ... when even, and when odd sends e0 to the
//   end (the first such element to n-1, the next to n-2, ...) and gives (e1, e2), ...;
//   a pair stays two 1x1 pivots when both diagonals are large, else it is a 2x2 block.
void first_order(int n, const Index* ia, const Index* ja, const double* a, const Index* matching,
                 std::vector<Index>& order, std::vector<char>& one) {
  order.assign(static_cast<std::size_t>(n), -1);
  one.assign(static_cast<std::size_t>(n), 1);
  std::vector<char> seen(static_cast<std::size_t>(n), 0);
  std::vector<Index> cycle;
  int next = 0;
  for (int i = 0; i < n; ++i)
    if (matching[i] == i) {
      seen[i] = 1;
      order[next++] = i;
    }
  int tail = n - 1;
  for (int s = 0; s < n; ++s) {
    if (seen[s]) continue;
    cycle.clear();
    for (Index e = s; !seen[e]; e = matching[e]) {
      seen[e] = 1;
      cycle.push_back(e);
    }
    std::size_t k = 0;
    if (cycle.size() % 2 == 1) {
      order[tail--] = cycle[0];
      k = 1;
    }
    for (; k + 1 < cycle.size(); k += 2) {
      const Index x = cycle[k], y = cycle[k + 1];
      const bool keep_apart = large_diagonal(ia, ja, a, x) && large_diagonal(ia, ja, a, y);
      one[next] = one[next + 1] = keep_apart ? 1 : 0;
      order[next++] = x;
      order[next++] = y;
    }
  }
}

void write_marks(MORKVAND_bitvec* marks, const std::vector<char>& one) {
  MORKVAND_bitvec_clear(marks);
  for (std::size_t k = 0; k < one.size(); ++k)
    if (one[k]) marks->words[k >> 5] |= std::uint32_t{1} << (k & 31u);
}

bool bit_set(const MORKVAND_bitvec* marks, std::size_t k) { return (marks->words[k >> 5] >> (k & 31u)) & 1u; }

// Condensed pattern from B's rows: node of each position (a block's two positions share
// one), the first position of each node, and the upper rows of K (self first, sorted).
struct Condensed {
  int m = 0;
  std::vector<Index> node_of, first, ia, ja;
};

bool condense(int n, const Index* bia, const Index* bja, const std::vector<char>& one, Condensed& K) {
  K.node_of.assign(static_cast<std::size_t>(n), -1);
  K.first.clear();
  for (int k = 0; k < n;) {
    const Index node = static_cast<Index>(K.first.size());
    K.first.push_back(k);
    K.node_of[k] = node;
    if (!one[k]) {
      if (k + 1 >= n) return false;  // a block cannot start at the last position
      K.node_of[k + 1] = node;
      k += 2;
    } else {
      k += 1;
    }
  }
  K.m = static_cast<int>(K.first.size());
  K.ia.assign(static_cast<std::size_t>(K.m) + 1, 0);
  K.ja.clear();
  std::vector<Index> row;
  for (int v = 0; v < K.m; ++v) {
    const Index k = K.first[v];
    const Index last = (k + 1 < n && K.node_of[k + 1] == v) ? k + 1 : k;
    row.assign(1, v);
    for (Index r = k; r <= last; ++r)
      for (Index p = bia[r]; p < bia[r + 1]; ++p) {
        const Index c = K.node_of[bja[p]];
        if (c < v) return false;  // the mapped columns of an upper row never fall below it
        row.push_back(c);
      }
    std::sort(row.begin(), row.end());
    row.erase(std::unique(row.begin(), row.end()), row.end());
    K.ja.insert(K.ja.end(), row.begin(), row.end());
    K.ia[v + 1] = static_cast<Index>(K.ja.size());
  }
  return true;
}

MORKVAND_smat* to_smat(const Condensed& K) {
  MORKVAND_smat* S =
      MORKVAND_smat_new_nnz_struct(static_cast<std::uint32_t>(K.m), K.m, static_cast<std::uint32_t>(K.ja.size()), 1);
  std::copy(K.ia.begin(), K.ia.end(), S->ia);
  std::copy(K.ja.begin(), K.ja.end(), S->ja);
  return S;
}

// B = P A P^T, structure only, upper triangle, rows sorted; pos_of[i] = position of index i.
void permute_upper(int n, const Index* ia, const Index* ja, const std::vector<Index>& pos_of, std::vector<Index>& bia,
                   std::vector<Index>& bja) {
  bia.assign(static_cast<std::size_t>(n) + 1, 0);
  for (int i = 0; i < n; ++i)
    for (Index p = ia[i]; p < ia[i + 1]; ++p) ++bia[std::min(pos_of[i], pos_of[ja[p]]) + 1];
  for (int r = 0; r < n; ++r) bia[r + 1] += bia[r];
  bja.assign(static_cast<std::size_t>(bia[n]), 0);
  std::vector<Index> fill(bia.begin(), bia.end() - 1);
  for (int i = 0; i < n; ++i)
    for (Index p = ia[i]; p < ia[i + 1]; ++p) {
      const Index r = pos_of[i], c = pos_of[ja[p]];
      bja[fill[std::min(r, c)]++] = std::max(r, c);
    }
  for (int r = 0; r < n; ++r) std::sort(bja.begin() + bia[r], bja.begin() + bia[r + 1]);
}

}  // namespace

int MORKVAND_reordering_matching_sym2x2(int n, const Index* ia, const Index* ja, const double* a, const Index* matching,
                                        Index* order, MORKVAND_bitvec* marks) noexcept {
  try {
    if (!upper_pattern_ok(n, ia, ja) || (n > 0 && (!matching || !order)) || !marks ||
        marks->size != static_cast<std::uint32_t>(n) || !is_permutation(n, matching))
      return kSymMatchInvalidInput;
    std::vector<Index> p;
    std::vector<char> one;
    first_order(n, ia, ja, a, matching, p, one);
    std::copy(p.begin(), p.end(), order);
    write_marks(marks, one);
    return kSymMatchOk;
  } catch (const std::bad_alloc&) {
    return kSymMatchNoMemory;
  }
}

MORKVAND_smat* MORKVAND_compress_2x2_blocks(const MORKVAND_smat* B, const MORKVAND_bitvec* marks,
                                            Index* node_first) noexcept {
  try {
    if (!B || !marks || B->n < 0 || B->m != static_cast<std::uint32_t>(B->n) || marks->size != B->m) return nullptr;
    const int n = static_cast<int>(B->m);
    if (!upper_pattern_ok(n, B->ia, B->ja)) return nullptr;
    std::vector<char> one(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k) one[k] = bit_set(marks, k) ? 1 : 0;
    Condensed K;
    if (!condense(n, B->ia, B->ja, one, K)) return nullptr;
    if (node_first) std::copy(K.first.begin(), K.first.end(), node_first);
    return to_smat(K);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace vdx::analysis

using namespace vdx::analysis;

int MORKVAND_mps_sym_vandrix(SymmetricMatchingContext& ctx) noexcept {
  using Index = std::int32_t;
  const int n = ctx.n;
  if (!ctx.marks) return kSymMatchInvalidInput;  // "sym_perm_1x1_pivots != NULL"
  if (!upper_pattern_ok(n, ctx.ia, ctx.ja) || ctx.marks->size != static_cast<std::uint32_t>(n) ||
      (n > 0 && (!ctx.matching || !ctx.sepmark)) || !ctx.ddist || ctx.ddist_capacity < 4 || ctx.choice < 0 ||
      ctx.choice > 4 || ctx.nparts < 1)
    return kSymMatchInvalidInput;
  MORKVAND_smat* K = nullptr;
  try {
    if (!is_permutation(n, ctx.matching)) return kSymMatchInvalidInput;

    // First order P and marks; B = P A P^T; the condensed graph K of B.
    std::vector<Index> order;
    std::vector<char> one;
    first_order(n, ctx.ia, ctx.ja, ctx.a, ctx.matching, order, one);
    std::vector<Index> pos_of(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k) pos_of[order[k]] = k;
    std::vector<Index> bia, bja;
    permute_upper(n, ctx.ia, ctx.ja, pos_of, bia, bja);
    Condensed C;
    if (!condense(n, bia.data(), bja.data(), one, C)) return kSymMatchInvalidInput;
    const int m = C.m;
    K = to_smat(C);

    // Order K. The domain list starts as one domain; the dissection choices replace it by
    // theirs (in condensed positions).
    std::vector<Index> perm_k(static_cast<std::size_t>(std::max(m, 1)));
    MORKVAND_perm pk{static_cast<std::uint32_t>(m), perm_k.data(), 0};
    std::vector<Index> ddist_k(static_cast<std::size_t>(ctx.ddist_capacity), -1);
    std::vector<Index> sep_k(static_cast<std::size_t>(std::max(m, 1)), 0);
    CondensedDomains out;
    out.ddist = ddist_k.data();
    out.capacity = ctx.ddist_capacity;
    out.sepmark = sep_k.data();
    int domains = ctx.domains;
    const int status = order_condensed(K, ctx.choice, ctx.nparts, ctx.parallel, &pk, out, domains);
    MORKVAND_smat_free(K);
    K = nullptr;
    if (status != kCondensedOk)
      return status == kCondensedNoMemory       ? kSymMatchNoMemory
             : status == kCondensedInvalidInput ? kSymMatchInvalidInput
                                                : kSymMatchOrderingFailed;
    const bool dissection = ctx.choice == 2 || ctx.choice == 3;

    // Expand: nodes in their new order, a block contributing its two positions (first,
    // then second); final order = P composed with the expansion, marks carried along.
    std::vector<Index> node_at(static_cast<std::size_t>(m));
    for (int v = 0; v < m; ++v) node_at[perm_k[v]] = v;
    std::vector<Index> final_order(static_cast<std::size_t>(n)), exp_first(static_cast<std::size_t>(m) + 1),
        exp_last(static_cast<std::size_t>(m) + 1), final_sep(static_cast<std::size_t>(n), 0);
    std::vector<char> final_one(static_cast<std::size_t>(n), 1);
    const bool with_sep = dissection && domains >= 2;
    Index q = 0;
    for (int c = 0; c < m; ++c) {
      const Index v = node_at[c];
      const Index k = C.first[v];
      const int size = one[k] ? 1 : 2;
      exp_first[c] = q;
      for (int t = 0; t < size; ++t) {
        final_order[q] = order[k + t];
        final_one[q] = one[k + t];
        final_sep[q] = (with_sep && sep_k[v] != 0) ? -1 : 0;
        ++q;
      }
      exp_last[c] = q - 1;
    }
    exp_first[m] = exp_last[m] = n;

    // Domain list in final positions: range starts go to the node's first position, range
    // ends to its last (the second of a block), the closing value m to n.
    std::vector<Index> ddist(static_cast<std::size_t>(ctx.ddist_capacity), -1);
    int ndomains = 1;
    if (dissection) {
      ndomains = std::max(1, out.ddist_length / 2);
      for (int e = 0; e < 2 * ndomains; ++e) {
        const Index c = ddist_k[e];
        if (c < 0 || c > m) return kSymMatchOrderingFailed;
        ddist[e] = (e % 2 == 0) ? exp_first[c] : exp_last[c];
      }
    } else {
      ddist[0] = 0;
      ddist[1] = n - 1;
    }
    if (2 * ndomains + 2 <= ctx.ddist_capacity) ddist[2 * ndomains] = ddist[2 * ndomains + 1] = n;

    std::copy(final_order.begin(), final_order.end(), ctx.matching);
    write_marks(ctx.marks, final_one);
    std::copy(ddist.begin(), ddist.end(), ctx.ddist);
    std::copy(final_sep.begin(), final_sep.end(), ctx.sepmark);
    ctx.ndomains = ndomains;
    ctx.domains = domains;
    return kSymMatchOk;
  } catch (const std::bad_alloc&) {
    if (K) MORKVAND_smat_free(K);
    return kSymMatchNoMemory;
  } catch (...) {
    if (K) MORKVAND_smat_free(K);
    return kSymMatchInvalidInput;
  }
}

namespace vdx::analysis {

MORKVAND_smat* build_padded_2x2(const MORKVAND_smat* A, const std::int32_t* order, MORKVAND_bitvec* marks,
                                MORKVAND_perm* map_o2f, int& status) noexcept {
  using Index = std::int32_t;
  status = kSymMatchInvalidInput;
  if (!A || !A->sym || !order || !marks || !map_o2f || A->n < 0 || A->m != static_cast<std::uint32_t>(A->n))
    return nullptr;  // "A != NULL", "A->sym"
  const int n = static_cast<int>(A->m);
  if (map_o2f->n != A->nnz || (A->nnz > 0 && !map_o2f->p) || marks->size != A->m)
    return nullptr;  // "map_o2f->n == A->nnz"
  if (!upper_pattern_ok(n, A->ia, A->ja) || static_cast<std::uint32_t>(n > 0 ? A->ia[n] : 0) != A->nnz) return nullptr;
  MORKVAND_smat* Af = nullptr;
  try {
    if (!is_permutation(n, order)) return nullptr;
    const Index* ia = A->ia;
    const Index* ja = A->ja;

    // Full pattern of every row (both triangles, sorted): the transposed strict upper part
    // (columns i < j), then the row's own entries.
    std::vector<Index> fptr(static_cast<std::size_t>(n) + 1, 0);
    for (int i = 0; i < n; ++i) {
      fptr[i + 1] += ia[i + 1] - ia[i];
      for (Index p = ia[i]; p < ia[i + 1]; ++p)
        if (ja[p] > i) ++fptr[ja[p] + 1];
    }
    for (int i = 0; i < n; ++i) fptr[i + 1] += fptr[i];
    std::vector<Index> fcol(static_cast<std::size_t>(fptr[n]));
    std::vector<Index> fill(fptr.begin(), fptr.end() - 1);
    for (int i = 0; i < n; ++i)
      for (Index p = ia[i]; p < ia[i + 1]; ++p)
        if (ja[p] > i) fcol[fill[ja[p]]++] = i;  // rows i ascending: sorted
    for (int i = 0; i < n; ++i)
      for (Index p = ia[i]; p < ia[i + 1]; ++p) fcol[fill[i]++] = ja[p];

    // Every block (p, q) = (order[k], order[k+1]): a column of one row's pattern that the
    // other lacks becomes an extra (explicit zero) entry of the other.
    std::vector<std::vector<Index>> extra(static_cast<std::size_t>(n));
    for (int k = 0; k < n;) {
      if (bit_set(marks, k)) {
        ++k;
        continue;
      }
      if (k + 1 >= n) return nullptr;  // a block cannot start at the last position
      const Index p = order[k], q = order[k + 1];
      Index s = fptr[p], t = fptr[q];
      const Index se = fptr[p + 1], te = fptr[q + 1];
      while (s < se || t < te) {
        if (t >= te || (s < se && fcol[s] < fcol[t])) {
          extra[q].push_back(fcol[s++]);
        } else if (s >= se || fcol[t] < fcol[s]) {
          extra[p].push_back(fcol[t++]);
        } else {
          ++s;
          ++t;
        }
      }
      k += 2;
    }

    // Af row by row: own entries merged with the extra columns at or right of the diagonal.
    std::vector<Index> afia(static_cast<std::size_t>(n) + 1, 0), afja;
    afja.reserve(A->nnz);
    std::vector<Index> map(A->nnz);
    for (int i = 0; i < n; ++i) {
      std::vector<Index>& x = extra[i];
      x.erase(std::remove_if(x.begin(), x.end(), [i](Index c) { return c < i; }), x.end());
      std::sort(x.begin(), x.end());
      x.erase(std::unique(x.begin(), x.end()), x.end());
      Index p = ia[i];
      std::size_t e = 0;
      while (p < ia[i + 1] || e < x.size()) {
        if (e >= x.size() || (p < ia[i + 1] && ja[p] <= x[e])) {
          if (e < x.size() && ja[p] == x[e]) ++e;
          map[p] = static_cast<Index>(afja.size());
          afja.push_back(ja[p++]);
        } else {
          afja.push_back(x[e++]);
        }
      }
      afia[i + 1] = static_cast<Index>(afja.size());
    }
    Af = MORKVAND_smat_new_nnz_struct(A->m, A->n, static_cast<std::uint32_t>(afja.size()), 1);
    std::copy(afia.begin(), afia.end(), Af->ia);
    std::copy(afja.begin(), afja.end(), Af->ja);
    std::copy(map.begin(), map.end(), map_o2f->p);
    for (int k = 0; k < n; ++k) marks->words[k >> 5] |= std::uint32_t{1} << (k & 31);
    status = kSymMatchOk;
    return Af;
  } catch (const std::bad_alloc&) {
    if (Af) MORKVAND_smat_free(Af);
    status = kSymMatchNoMemory;
    return nullptr;
  } catch (...) {
    if (Af) MORKVAND_smat_free(Af);
    return nullptr;
  }
}

}  // namespace vdx::analysis

MORKVAND_smat* MORKVAND_build_padded_2x2_mat(const MORKVAND_smat* A, const std::int32_t* order, MORKVAND_bitvec* marks,
                                             MORKVAND_perm* map_o2f) noexcept {
  int status = 0;
  return vdx::analysis::build_padded_2x2(A, order, marks, map_o2f, status);
}
