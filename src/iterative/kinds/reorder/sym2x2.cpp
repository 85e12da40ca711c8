// Symmetric 1x1/2x2 orders for the preconditioners.
#include "iterative/kinds/reorder/sym2x2.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "analysis/pivot_blocks.h"
#include "iterative/kinds/reorder/matching.h"
#include "iterative/kinds/reorder/ordering.h"
#include "iterative/runtime/mork_runtime.h"

namespace {

constexpr char kUnit[] = "src/MORK/corelib/smat_reorderings";

namespace pv = vdx::analysis::pivots;
using vdx::mork::debug_line;

using vdx::mork::reorder::Owner;

std::vector<char> marks_of(const bitvec* x1, std::uint32_t n) {
  std::vector<char> one(n);
  for (std::uint32_t k = 0; k < n; ++k) one[k] = bitvec_is_set(x1, k) ? 1 : 0;
  return one;
}

// The stored diagonal of row i of a symmetric matrix, 0 when the row does not hold it.
double diagonal(const smat* A, std::uint32_t i) {
  // A matrix without values also yields 0, so callers see all its diagonals as zero.
  for (std::int32_t k = A->ia[i]; k < A->ia[i + 1]; ++k)
    if (A->ja[k] == static_cast<std::int32_t>(i)) return A->a ? A->a[k] : 0.0;
  return 0.0;
}

// Position -> index list of an order p[old] = new (checked).
std::vector<std::int32_t> positions(const perm* p) {
  // The check must precede the inversion below, which writes at p's entries and would leave the
  // array on a value out of range.
  VANDRIX_MORK_CHECK(perm_is_consistent(p));
  std::vector<std::int32_t> at(p->n);
  for (std::uint32_t i = 0; i < p->n; ++i) at[p->p[i]] = static_cast<std::int32_t>(i);
  return at;
}

void compress(smat* B, const bitvec* x1, perm* cnd, const char* dimension_line) {
  // Shrinks B to one vertex per pivot block. B must already be permuted so that both positions of
  // a 2x2 block are neighbours. cnd receives the first position of each block and -1 in the rest:
  // marks 1, 0, 0, 1 give three vertices and cnd = 0, 1, 3, -1. Only the pattern of B is
  // condensed; its values, if it has them, are not brought along and mean nothing afterwards.
  VANDRIX_MORK_CHECK(B != nullptr && B->sym);
  VANDRIX_MORK_CHECK(B->m == B->n);
  const std::uint32_t n = B->m;
  VANDRIX_MORK_CHECK(x1 != nullptr && x1->size == n);
  VANDRIX_MORK_CHECK(cnd != nullptr && cnd->n >= n);
  const std::vector<char> one = marks_of(x1, n);
  // Steps from block to block by its width and refuses a 2x2 block that would start at the last
  // position.
  for (std::uint32_t k = 0; k < n; k += one[k] ? 1 : 2)
    VANDRIX_MORK_CHECK(one[k] || k + 1 < n);  // "i < A_struct->m - 1"
  pv::Condensed K;
  VANDRIX_MORK_CHECK(pv::condense_blocks(static_cast<int>(n), B->ia, B->ja, one, K));  // "col >= prev_col"
  // K has its own arrays, so B's can be resized and overwritten. The size is at least 1, so that a
  // condensed graph without entries does not ask for an empty allocation.
  smat_realloc(B, static_cast<std::uint32_t>(std::max<std::size_t>(K.ja.size(), 1)));
  std::copy(K.ia.begin(), K.ia.end(), B->ia);
  std::copy(K.ja.begin(), K.ja.end(), B->ja);
  B->m = B->n = static_cast<std::uint32_t>(K.m);
  B->nnz = static_cast<std::uint32_t>(K.ja.size());
  B->sym = 1;
  debug_line(kUnit, dimension_line, K.m);
  std::fill(cnd->p, cnd->p + cnd->n, -1);
  std::copy(K.first.begin(), K.first.end(), cnd->p);
}

perm* expand(const bitvec* x1, const perm* cnd, perm* o) {
  // Turns the order o of the condensed vertices into an order of all n positions, keeping each
  // block together. o is inverted in place on the way, so the caller must not go on using it as
  // the order it passed in. The returned perm is a new one that the caller owns.
  VANDRIX_MORK_CHECK(x1 != nullptr && cnd != nullptr && o != nullptr);
  const std::uint32_t n = x1->size;
  VANDRIX_MORK_CHECK(o->n <= n && cnd->n >= o->n);
  VANDRIX_MORK_CHECK(perm_is_consistent(o));
  pv::Condensed K;
  K.m = static_cast<int>(o->n);
  K.first.assign(cnd->p, cnd->p + o->n);
  const std::vector<char> one = marks_of(x1, n);
  std::uint32_t covered = 0;
  for (std::uint32_t v = 0; v < o->n; ++v) {
    const std::int32_t f = K.first[v];
    VANDRIX_MORK_CHECK(f >= 0 && static_cast<std::uint32_t>(f) < n &&
                       (one[f] || static_cast<std::uint32_t>(f) + 1 < n));
    covered += one[f] ? 1 : 2;
  }
  // The block widths must add up to n: first positions 0, 1, 3 with marks 1, 0, 0, 1 cover 1 + 2 +
  // 1 = 4. A block left out of cnd or o makes the sum fall short.
  VANDRIX_MORK_CHECK(covered == n);
  std::vector<std::int32_t> at, first_at;
  pv::expand_condensed(static_cast<int>(n), K, one, o->p, at, first_at);
  perm_invert(o);
  // This perm only borrows at's storage; it must not be freed or outlive at, which is why an
  // inverted copy is returned.
  perm expanded{n, at.data()};
  VANDRIX_MORK_CHECK(perm_is_consistent(&expanded));
  return perm_copy_invert(nullptr, &expanded);
}

int symmetrize(const smat* A, perm* q, vec* s, smat_match_fn match, smat_order_fn order, bitvec* x1, bool fill_order) {
  // The common path of both symmetrisations: match yields a matching and two logarithmic scalings,
  // the matching's cycles give q and the 1x1 marks, and with fill_order the condensed graph is
  // ordered and that order is worked into q. All arguments are checked before the first output is
  // written.
  VANDRIX_MORK_CHECK(A != nullptr && A->m == A->n);
  const std::uint32_t n = A->m;
  VANDRIX_MORK_CHECK(q != nullptr && q->n == n);
  VANDRIX_MORK_CHECK(s != nullptr && static_cast<std::uint32_t>(s->n) == n && s->is_complex == 0);
  VANDRIX_MORK_CHECK(match != nullptr);
  VANDRIX_MORK_CHECK(!fill_order || order != nullptr);
  VANDRIX_MORK_CHECK(x1 != nullptr && x1->size == n);
  Owner<perm> m(perm_new(n));
  Owner<vec> t(vec_new(n));
  match(A, m.get(), s, t.get());
  // An identical matching is not an error: each index is then a cycle of length one, and the run
  // goes on.
  if (perm_is_ident(m.get())) _mork_print_warn_msg("Permutation is the identical permutation!");
  smat_reordering_matching_sym2(A, m.get(), q, x1);
  // s came back from match with one logarithmic factor and t with the other; their mean in the
  // exponent is the geometric mean of the two factors. Factors 4 and 9 give exp((ln 4 + ln 9) / 2)
  // = 6. One factor for both row and column keeps the scaled matrix symmetric.
  for (std::uint32_t i = 0; i < n; ++i) s->v[i] = std::exp((t->v[i] + s->v[i]) / 2.0);
  if (!fill_order) return 1;
  // Permuting by q first brings the two members of a pair next to each other, as compress
  // requires.
  Owner<smat> B(smat_copy_permute(A, q));
  Owner<perm> cnd(perm_new(n));
  compress(B.get(), x1, cnd.get(), "Condensed system has dimension: %d");
  // B->m is the condensed dimension by now, so o must not be created before compress.
  Owner<perm> o(perm_new(B->m));
  order(B.get(), o.get());
  Owner<perm> e(expand(x1, cnd.get(), o.get()));
  // e maps positions under q to final positions; composing the two lets q map original indices
  // directly to final positions.
  perm_permute(q, e.get());
  return 1;
}

}  // namespace

void smat_reordering_matching_sym2(const smat* A, const perm* m, perm* q, bitvec* x1) {
  // Only the dimension of A is used; which indices form pairs follows from the cycles of m alone.
  VANDRIX_MORK_CHECK(A != nullptr && m != nullptr && q != nullptr);
  VANDRIX_MORK_CHECK(x1 != nullptr);  // "sym_perm_1x1_pivots != NULL"
  const std::uint32_t n = m->n;
  VANDRIX_MORK_CHECK(q->n == n && x1->size == n && A->m == n);
  debug_line(kUnit, "Symmetric maxmatching reordering ...");
  timeval t;
  start_timing(&t);
  permcycle_print_hist(Owner<permcycle>(permcycle_new_from(m)).get());  // checks that m is a permutation
  std::vector<std::int32_t> order;
  std::vector<char> one;
  pv::cycle_pivot_order(static_cast<int>(n), m->p, false, nullptr, order, one, nullptr);
  if (!pv::is_permutation(static_cast<int>(n), order.data())) {
    // Logs a readable line first; the same test repeated as a check then stops the run before q is
    // written.
    _mork_print_error_msg("Symmetric permutation is not consistent!");
    VANDRIX_MORK_CHECK(pv::is_permutation(static_cast<int>(n), order.data()));
  }
  bitvec_clear(x1);
  for (std::uint32_t k = 0; k < n; ++k) {
    // order lists the old index at each position, so q is its inverse, while x1 is indexed by
    // position and not by old index. With order 2, 0, 1 and marks 1, 0, 0, q becomes 1, 2, 0 and
    // only bit 0 of x1 is set.
    q->p[order[k]] = static_cast<std::int32_t>(k);
    if (one[k]) bitvec_set(x1, k);
  }
  _mork_print_stat_msg("Symmetric maxmatching reordering finished.");
  _mork_print_stat_msg("Symmetric maxmatching took %f secs.", get_time_span(&t));
}

void compress_2x2_blocks(smat* B, const bitvec* x1, perm* cnd) {
  compress(B, x1, cnd, "Condensed system has dimension: %d");
}

perm* expand_cond_perm(const bitvec* x1, const perm* cnd, perm* o) { return expand(x1, cnd, o); }

int smat_symmetrize_combine_2x2_frr(const smat* A, perm* q, vec* s, smat_match_fn match, smat_order_fn order,
                                    bitvec* x1, void* /*spare*/) {
  return symmetrize(A, q, s, match, order, x1, true);
}

int smat_symmetrize_scaling_frr(const smat* A, perm* q, vec* s, smat_match_fn match, smat_order_fn order, bitvec* x1) {
  // Without the fill ordering, order is not called and may be null.
  return symmetrize(A, q, s, match, order, x1, false);
}

extern "C" {

perm* condense_metis_perm(const smat* A, const bitvec* x1, const perm* p) {
  return vdx::mork::guarded<perm*>(nullptr, [&]() -> perm* {
    // The result orders the positions under p, not A's original indices: p is left unchanged and
    // is not composed in. Its order must already place both members of a 2x2 block side by side.
    // The caller owns the result and gets null on failure.
    VANDRIX_MORK_CHECK(A != nullptr && A->sym && A->m == A->n);
    VANDRIX_MORK_CHECK(p != nullptr && p->n == A->m);
    VANDRIX_MORK_CHECK(perm_is_consistent(p));
    smat_is_consistent(A);  // findings go to the log
    Owner<smat> B(smat_copy_permute(A, p));
    smat_is_consistent(B.get());
    Owner<perm> cnd(perm_new(A->m));
    compress(B.get(), x1, cnd.get(), "Condensed system has dimension %d");
    Owner<perm> o(perm_new(B->m));
    smat_reordering_metis(B.get(), o.get());
    return expand(x1, cnd.get(), o.get());
  });
}

int put_zero_1x1s_to_end(const smat* A, perm* p, bitvec* x1) {
  return vdx::mork::run_guarded([&] {
    VANDRIX_MORK_CHECK(A != nullptr);
    VANDRIX_MORK_CHECK(A->sym);
    const std::uint32_t n = A->m;
    VANDRIX_MORK_CHECK(p != nullptr && p->n == n);
    VANDRIX_MORK_CHECK(x1 != nullptr && x1->size == n);
    const std::vector<std::int32_t> at = positions(p);
    const std::vector<char> one = marks_of(x1, n);
    std::int64_t top = 0, bot = static_cast<std::int64_t>(n) - 1;
    std::uint32_t moved = 0;
    // Filled with 1 because the positions behind the kept ones go to moved entries, and those are
    // all 1x1.
    std::vector<char> new_one(n, 1);
    // Kept entries fill the front in their old sequence, and moved ones fill the end backwards, so
    // they finish in reverse sequence. With marks 1, 1, 0, 0 and zero diagonals at the first two
    // positions, position 0 goes to 3, position 1 to 2 and the pair to 0 and 1; the new marks are
    // 0, 0, 1, 1. A pair is not moved to the end and stays adjacent, because its two positions are
    // visited one after the other.
    for (std::uint32_t k = 0; k < n; ++k) {
      const std::int32_t r = at[k];
      if (one[k] && diagonal(A, static_cast<std::uint32_t>(r)) == 0.0) {
        p->p[r] = static_cast<std::int32_t>(bot--);
        ++moved;
      } else {
        new_one[top] = one[k];
        p->p[r] = static_cast<std::int32_t>(top++);
      }
    }
    VANDRIX_MORK_CHECK(top - 1 == bot);  // "top_ind-1 == bot_ind"
    bitvec_clear(x1);
    for (std::uint32_t k = 0; k < n; ++k)
      if (new_one[k]) bitvec_set(x1, k);
    _mork_print_stat_msg("Number of 1x1 zero diagonals put to end:  %u", moved);
  });
}

int enforce_2x2_blocking_order(const smat* A, perm* p, const permcycle* cyc) {
  return vdx::mork::run_guarded([&] {
    VANDRIX_MORK_CHECK(A != nullptr);
    VANDRIX_MORK_CHECK(A->sym);
    const std::uint32_t n = A->m;
    VANDRIX_MORK_CHECK(p != nullptr && p->n == n);
    VANDRIX_MORK_CHECK(cyc != nullptr && cyc->n == n);
    std::vector<char> single(n, 0);
    std::vector<std::int32_t> partner(n, -1);
    for (std::int32_t c = 0; c < cyc->ncycles; ++c) {
      const std::int32_t b = cyc->start[c], e = cyc->start[c + 1];
      VANDRIX_MORK_CHECK(b >= 0 && e > b && static_cast<std::uint32_t>(e) <= n);
      // A longer cycle has just its first two elements paired; the others keep partner -1 and are
      // placed as untouched below.
      if (e - b == 1) {
        single[cyc->elems[b]] = 1;
      } else {
        partner[cyc->elems[b]] = cyc->elems[b + 1];
        partner[cyc->elems[b + 1]] = cyc->elems[b];
      }
    }
    const std::vector<std::int32_t> at = positions(p);
    std::vector<std::int32_t> pos(n);
    for (std::uint32_t k = 0; k < n; ++k) pos[at[k]] = static_cast<std::int32_t>(k);
    std::vector<char> waiting(n, 0), placed(n, 0);
    std::vector<std::int32_t> deferred_by(n, -1), order;
    order.reserve(n);
    std::uint32_t ones = 0, couples = 0, untouched = 0;
    const auto place = [&](std::int32_t r) {
      placed[r] = 1;
      order.push_back(r);
    };
    for (std::uint32_t k = 0; k < n; ++k) {
      const std::int32_t r = at[k];
      // An element with a tiny diagonal is held back until its partner comes up, then both are
      // placed together, the larger diagonal first. With sequence 0, 1, 2, the pair (0, 2),
      // diagonals 0 and 5 and 1 single, the new sequence is 1, 2, 0. The waiting test stands
      // before the diagonal test, so a partner that is itself tiny completes the couple instead of
      // being deferred too.
      if (single[r]) {
        place(r);
        ++ones;
      } else if (waiting[r]) {
        const std::int32_t d = deferred_by[r];
        const bool r_first = std::fabs(diagonal(A, r)) >= std::fabs(diagonal(A, d));
        place(r_first ? r : d);
        place(r_first ? d : r);
        // Deferring is allowed only while the partner is still ahead; if it has already been
        // placed, nothing would release r and it would be missing from the order.
        ++couples;
      } else if (partner[r] >= 0 && std::fabs(diagonal(A, r)) < 1e-6 &&
                 pos[partner[r]] > static_cast<std::int32_t>(k)) {
        waiting[partner[r]] = 1;
        deferred_by[partner[r]] = r;
      } else {
        place(r);
        ++untouched;
      }
    }
    _mork_print_stat_msg("1x1 elements:            %u", ones);
    _mork_print_stat_msg("2x2 couples:             %u", couples);
    _mork_print_stat_msg("Untouched 2-c elements:  %u", untouched);
    // p is written only after this check, so a failed run leaves the caller's order as it was.
    VANDRIX_MORK_CHECK(order.size() == n);  // "mod_cnt == A->m"
    for (std::uint32_t k = 0; k < n; ++k) p->p[order[k]] = static_cast<std::int32_t>(k);
  });
}

int smat_remove_vars(smat* A, vec* x, std::uint32_t nR, const jdxlist* removed, smat** R_out) {
  return vdx::mork::run_guarded([&] {
    // Removes the listed rows and columns from A in place and compacts x to match. With R_out, the
    // entries that the kept rows below nR had in removed columns go to a new matrix R, one column
    // per removed index; otherwise those entries are dropped.
    VANDRIX_MORK_CHECK(A != nullptr && A->m == A->n);
    VANDRIX_MORK_CHECK(removed != nullptr && removed->nentries >= 0);
    const std::uint32_t n = A->m;
    const std::uint32_t k = static_cast<std::uint32_t>(removed->nentries);
    VANDRIX_MORK_CHECK(nR <= n);
    if (x) VANDRIX_MORK_CHECK(static_cast<std::uint32_t>(x->n) == n);
    // New index of every index: the rank among the kept ones, or -1 - the rank among the removed.
    std::vector<std::int32_t> index(n, 0);
    for (std::uint32_t e = 0; e < k; ++e) {
      // Strictly increasing entries exclude duplicates, so exactly n - k indices remain.
      VANDRIX_MORK_CHECK(removed->entries[e] < n && (e == 0 || removed->entries[e] > removed->entries[e - 1]));
      index[removed->entries[e]] = 1;
    }
    std::int32_t kept = 0, gone = 0;
    // The sign separates the two groups, and the - 1 keeps removed rank 0 distinct from kept rank
    // 0. With n = 5 and 1 and 3 removed, index becomes 0, -1, 1, -2, 2; -1 - c turns -2 back into
    // rank 1.
    for (std::uint32_t i = 0; i < n; ++i) index[i] = index[i] ? -1 - gone++ : kept++;
    const int w = A->is_complex ? 2 : 1;
    // R sized by counting first.
    std::vector<std::int32_t> rcount(nR + 1, 0);
    for (std::uint32_t i = 0; i < nR; ++i)
      if (index[i] >= 0)
        for (std::int32_t e = A->ia[i]; e < A->ia[i + 1]; ++e) rcount[i + 1] += index[A->ja[e]] < 0;
    smat* R = nullptr;
    std::uint32_t r_rows = 0;
    // R is allocated before A is touched, so a failed allocation leaves A and x intact.
    if (R_out) {
      std::int64_t total = 0;
      std::uint32_t rows = 0;
      for (std::uint32_t i = 0; i < nR; ++i) {
        total += rcount[i + 1];
        rows += index[i] >= 0;
      }
      const int type = A->is_complex ? 2 : 0;
      R = A->a ? smat_new_nnz(rows, k, static_cast<std::uint32_t>(total), type)
               : smat_new_nnz_struct(rows, k, static_cast<std::uint32_t>(total), 0);
      R->ia[0] = 0;
    }
    Owner<smat> R_owner(R);
    std::int32_t pos = 0, rpos = 0, row = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
      // Both bounds are read before ia[row] is written below. row does not exceed i and pos does
      // not exceed q, so the compaction overwrites only what has already been read.
      const std::int32_t b = A->ia[i], e = A->ia[i + 1];
      if (index[i] < 0) continue;
      const std::int32_t start = pos;
      for (std::int32_t q = b; q < e; ++q) {
        const std::int32_t c = index[A->ja[q]];
        if (c >= 0) {
          A->ja[pos] = c;
          // A complex entry takes two doubles, so value offsets are multiplied by w while ja uses
          // plain entry offsets.
          if (A->a)
            for (int t = 0; t < w; ++t) A->a[w * pos + t] = A->a[w * q + t];
          ++pos;
        } else if (R && i < nR) {
          R->ja[rpos] = -1 - c;
          if (A->a)
            for (int t = 0; t < w; ++t) R->a[w * rpos + t] = A->a[w * q + t];
          ++rpos;
        }
      }
      A->ia[row] = start;
      ++row;
      // Closes the row of R even when it received nothing, so its rows stay in step with the kept
      // rows below nR.
      if (R && i < nR) R->ia[++r_rows] = rpos;
    }
    A->ia[row] = pos;
    A->m = A->n = static_cast<std::uint32_t>(kept);
    A->nnz = static_cast<std::uint32_t>(pos);
    if (x) {
      const int xw = x->is_complex ? 2 : 1;
      // Going upwards is safe in place, since a kept index never grows.
      for (std::uint32_t i = 0; i < n; ++i)
        if (index[i] >= 0)
          for (int t = 0; t < xw; ++t) x->v[xw * index[i] + t] = x->v[xw * i + t];
      x->n = kept;
    }
    if (R) {
      // R_out is set only once everything has succeeded; until then R_owner frees R on a failure.
      VANDRIX_MORK_CHECK(r_rows == R->m);  // "R_row == R->m"
      *R_out = R_owner.release();
    }
  });
}

}  // extern "C"
