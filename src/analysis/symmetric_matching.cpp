// Symmetric matching with 2x2 pivot blocks, the condensed graph and the padded 2x2 pattern.
#include "analysis/symmetric_matching.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "analysis/condensed_ordering.h"
#include "analysis/pivot_blocks.h"

namespace vdx::analysis {
namespace {

using Index = std::int32_t;

// The upper triangle the routines index with: ia[0] = 0, non-decreasing, every column in
// row..n-1 and strictly increasing within its row.
bool upper_pattern_ok(int n, const Index* ia, const Index* ja) {
  // With n = 0 null arrays pass, and the return below comes before ia[0] is read.
  if (n < 0 || (n > 0 && (!ia || !ja))) return false;
  if (n == 0) return true;
  if (ia[0] != 0) return false;
  for (int i = 0; i < n; ++i) {
    if (ia[i + 1] < ia[i]) return false;
    for (Index p = ia[i]; p < ia[i + 1]; ++p) {
      if (ja[p] < i || ja[p] >= n) return false;
      // Strict increase also rules out duplicate columns: in row 2, columns 2, 5 pass while 2, 2
      // fails here and 1, 5 fails the test above. A row without its diagonal is accepted.
      if (p > ia[i] && ja[p] <= ja[p - 1]) return false;
    }
  }
  return true;
}

using pivots::is_permutation;

// First symmetric order and its 1x1 marks (1 = 1x1) by position: 1-cycles first, pairs of
// two large diagonals kept apart as two 1x1 pivots.
void first_order(int n, const Index* ia, const Index* ja, const double* a, const Index* matching,
                 std::vector<Index>& order, std::vector<char>& one) {
  const pivots::CsrView upper{n, n, ia, ja, a};
  pivots::cycle_pivot_order(n, matching, true, &upper, order, one, nullptr);
}

void write_marks(MORKVAND_bitvec* marks, const std::vector<char>& one) {
  // The loop only sets bits, so old marks must be cleared first. Position 37 lands in word 1, bit
  // 5. The callers make sure that marks has one bit per entry of one.
  MORKVAND_bitvec_clear(marks);
  for (std::size_t k = 0; k < one.size(); ++k)
    if (one[k]) marks->words[k >> 5] |= std::uint32_t{1} << (k & 31u);
}

bool bit_set(const MORKVAND_bitvec* marks, std::size_t k) { return (marks->words[k >> 5] >> (k & 31u)) & 1u; }

using Condensed = pivots::Condensed;

bool condense(int n, const Index* bia, const Index* bja, const std::vector<char>& one, Condensed& K) {
  return pivots::condense_blocks(n, bia, bja, one, K);
}

// The result is a new matrix that the caller must free with MORKVAND_smat_free; K itself is only
// read.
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
  // Row r is counted in bia[r + 1], so the running sum below turns the counts directly into row
  // starts.
  bia.assign(static_cast<std::size_t>(n) + 1, 0);
  for (int i = 0; i < n; ++i)
    for (Index p = ia[i]; p < ia[i + 1]; ++p) ++bia[std::min(pos_of[i], pos_of[ja[p]]) + 1];
  for (int r = 0; r < n; ++r) bia[r + 1] += bia[r];
  bja.assign(static_cast<std::size_t>(bia[n]), 0);
  // Separate write cursors, because bia must keep the row starts for the sort at the end.
  std::vector<Index> fill(bia.begin(), bia.end() - 1);
  for (int i = 0; i < n; ++i)
    for (Index p = ia[i]; p < ia[i + 1]; ++p) {
      const Index r = pos_of[i], c = pos_of[ja[p]];
      // Taking (min, max) folds an entry that the permutation moves below the diagonal back into
      // the upper triangle: old (0, 2) with positions 3 and 1 is stored in row 1, column 3.
      bja[fill[std::min(r, c)]++] = std::max(r, c);
    }
  // Entries arrive in the order of the old rows, so the new columns are not yet increasing within
  // a row.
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
    // Both outputs are written only after the work on local vectors is done, so running out of
    // memory leaves order and marks as they were.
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

// Every step works on local arrays, and ctx is written only at the end. C outlives the matrix K
// made from it, because the expansion needs its node table after K is freed. The ordering sees
// only K, so the two positions of a block cannot be separated by it.
int MORKVAND_mps_sym_vandrix(SymmetricMatchingContext& ctx) noexcept {
  using Index = std::int32_t;
  const int n = ctx.n;
  if (!ctx.marks) return kSymMatchInvalidInput;  // "sym_perm_1x1_pivots != NULL"
  // The smallest domain list takes four entries: one (first, last) pair and the two closing values
  // n.
  if (!upper_pattern_ok(n, ctx.ia, ctx.ja) || ctx.marks->size != static_cast<std::uint32_t>(n) ||
      (n > 0 && (!ctx.matching || !ctx.sepmark)) || !ctx.ddist || ctx.ddist_capacity < 4 || ctx.choice < 0 ||
      ctx.choice > 4 || ctx.nparts < 1)
    return kSymMatchInvalidInput;
  // Declared outside the try block so that the handlers can free it.
  MORKVAND_smat* K = nullptr;
  try {
    if (!is_permutation(n, ctx.matching)) return kSymMatchInvalidInput;

    // First order P and marks; B = P A P^T; the condensed graph K of B.
    std::vector<Index> order;
    std::vector<char> one;
    first_order(n, ctx.ia, ctx.ja, ctx.a, ctx.matching, order, one);
    std::vector<Index> pos_of(static_cast<std::size_t>(n));
    // Inverts the order: permute_upper looks up positions by input index.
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
    // At least one entry, so that the ordering gets a non-null pointer even when m is 0.
    std::vector<Index> sep_k(static_cast<std::size_t>(std::max(m, 1)), 0);
    CondensedDomains out;
    out.ddist = ddist_k.data();
    out.capacity = ctx.ddist_capacity;
    out.sepmark = sep_k.data();
    // A local copy, so a failed ordering does not change ctx.domains.
    int domains = ctx.domains;
    const int status = order_condensed(K, ctx.choice, ctx.nparts, ctx.parallel, &pk, out, domains);
    // Freed before the status is tested, so the success and failure paths both release it; the
    // reset to null keeps the handlers from freeing it twice.
    MORKVAND_smat_free(K);
    K = nullptr;
    if (status != kCondensedOk)
      return status == kCondensedNoMemory       ? kSymMatchNoMemory
             : status == kCondensedInvalidInput ? kSymMatchInvalidInput
                                                : kSymMatchOrderingFailed;
    const bool dissection = ctx.choice == 2 || ctx.choice == 3;

    // Expand: nodes in their new order, a block contributing its two positions (first,
    // then second); final order = P composed with the expansion, marks carried along.
    std::vector<Index> at, exp_first;
    pivots::expand_condensed(n, C, one, perm_k.data(), at, exp_first);
    std::vector<Index> final_order(static_cast<std::size_t>(n)), exp_last(static_cast<std::size_t>(m) + 1),
        final_sep(static_cast<std::size_t>(n), 0);
    std::vector<char> final_one(static_cast<std::size_t>(n), 1);
    const bool with_sep = dissection && domains >= 2;
    for (int q = 0; q < n; ++q) {
      // k is a position of the first order. With order = (2, 0, 1), a block at positions 1 and 2,
      // and that block ordered first, at is (1, 2, 0) and the final order (0, 1, 2).
      const Index k = at[q];
      final_order[q] = order[k];
      final_one[q] = one[k];
      // sep_k is read by node number, not by new position, so both members of a block get the same
      // mark.
      final_sep[q] = (with_sep && sep_k[C.node_of[k]] != 0) ? -1 : 0;
    }
    // A node ends just before the next one starts: for a block followed by a single pivot,
    // exp_first = (0, 2, 3) gives the ends 1 and 2, and the entry for m becomes n = 3.
    for (int c = 0; c < m; ++c) exp_last[c] = exp_first[c + 1] - 1;
    exp_last[m] = n;

    // Domain list in final positions: range starts go to the node's first position, range
    // ends to its last (the second of a block), the closing value m to n.
    std::vector<Index> ddist(static_cast<std::size_t>(ctx.ddist_capacity), -1);
    int ndomains = 1;
    if (dissection) {
      ndomains = std::max(1, out.ddist_length / 2);
      for (int e = 0; e < 2 * ndomains; ++e) {
        const Index c = ddist_k[e];
        // m itself is allowed because both tables have m + 1 entries. An entry still at its
        // initial -1 is rejected here, before anything in ctx has been written.
        if (c < 0 || c > m) return kSymMatchOrderingFailed;
        // With the tables above, the node ranges (0, 0) and (1, 1) become the positions (0, 1) and
        // (2, 2).
        ddist[e] = (e % 2 == 0) ? exp_first[c] : exp_last[c];
      }
    } else {
      // One domain covers everything; n = 0 gives the empty range 0..-1.
      ddist[0] = 0;
      ddist[1] = n - 1;
    }
    // The closing pair is optional and written only when it fits; unused entries stay -1.
    if (2 * ndomains + 2 <= ctx.ddist_capacity) ddist[2 * ndomains] = ddist[2 * ndomains + 1] = n;

    // Nothing from here on allocates, so the results are stored together or not at all. The
    // matching can be overwritten because first_order was its last reader.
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
  // Set in advance, so each early return below only has to return null.
  status = kSymMatchInvalidInput;
  if (!A || !A->sym || !order || !marks || !map_o2f || A->n < 0 || A->m != static_cast<std::uint32_t>(A->n))
    return nullptr;  // "A != NULL", "A->sym"
  const int n = static_cast<int>(A->m);
  if (map_o2f->n != A->nnz || (A->nnz > 0 && !map_o2f->p) || marks->size != A->m)
    return nullptr;  // "map_o2f->n == A->nnz"
  // ia[n] must equal nnz, since the map has exactly one entry per stored entry of A.
  if (!upper_pattern_ok(n, A->ia, A->ja) || static_cast<std::uint32_t>(n > 0 ? A->ia[n] : 0) != A->nnz) return nullptr;
  MORKVAND_smat* Af = nullptr;
  try {
    if (!is_permutation(n, order)) return nullptr;

    std::vector<char> one(static_cast<std::size_t>(n));
    // The marks are unpacked into a copy, which leaves the caller's bits untouched until success.
    for (int k = 0; k < n; ++k) one[k] = bit_set(marks, k) ? 1 : 0;
    std::vector<Index> afia, afja, map;
    if (pivots::padded_2x2_pattern(n, A->ia, A->ja, order, one, false, afia, afja, map) != pivots::kOk) return nullptr;
    // The last allocation comes before the first write to map_o2f and marks, so a failure leaves
    // both unchanged.
    Af = MORKVAND_smat_new_nnz_struct(A->m, A->n, static_cast<std::uint32_t>(afja.size()), 1);
    std::copy(afia.begin(), afia.end(), Af->ia);
    std::copy(afja.begin(), afja.end(), Af->ja);
    std::copy(map.begin(), map.end(), map_o2f->p);
    // Sets the n bits in use and clears none.
    for (int k = 0; k < n; ++k) marks->words[k >> 5] |= std::uint32_t{1} << (k & 31);
    status = kSymMatchOk;
    return Af;
  } catch (const std::bad_alloc&) {
    if (Af) MORKVAND_smat_free(Af);
    status = kSymMatchNoMemory;
    return nullptr;
  } catch (...) {
    // status still holds kSymMatchInvalidInput from the start.
    if (Af) MORKVAND_smat_free(Af);
    return nullptr;
  }
}

}  // namespace vdx::analysis

MORKVAND_smat* MORKVAND_build_padded_2x2_mat(const MORKVAND_smat* A, const std::int32_t* order, MORKVAND_bitvec* marks,
                                             MORKVAND_perm* map_o2f) noexcept {
  int status = 0;
  // The reason for a null result is dropped here; callers that need it use build_padded_2x2.
  return vdx::analysis::build_padded_2x2(A, order, marks, map_o2f, status);
}
