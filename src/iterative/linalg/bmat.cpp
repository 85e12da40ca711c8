// The block CSR matrix (see bmat.h).
#include "iterative/linalg/bmat.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "iterative/runtime/mork_runtime.h"
#include "iterative/linalg/smat_internal.h"

using vdx::mork::smat_detail::checked_count;

namespace {

// Adapter for the operator table: new_record stores the record itself in linop.data, so the cast
// back to bmat recovers the matrix and a generic linop caller ends up in bmat_gemv.
vec* gemv_op(void* data, const vec* x, vec* y, double alpha, double beta) {
  return bmat_gemv(static_cast<const bmat*>(data), x, y, alpha, beta);
}
vec* gemv_trans_op(void* data, const vec* x, vec* y, double alpha, double beta) {
  return bmat_gemv_trans(static_cast<const bmat*>(data), x, y, alpha, beta);
}

// Values held by nzb blocks of bn2 doubles, refused when they cannot be addressed.
std::size_t value_count(std::int64_t nzb, std::int64_t bn2) {
  // Dividing the limit by nzb tests the product without forming it, so nzb * bn2 is computed only
  // once it is known to fit in 64 bits.
  const std::int64_t limit = std::numeric_limits<std::int64_t>::max() / 2;
  if (nzb > 0 && bn2 > limit / nzb) vdx::mork::smat_detail::memory_failure("ERROR during memory allocation!");
  return static_cast<std::size_t>(nzb * bn2);
}

// Builds a record without arrays: calloc leaves ia, ja, a, nzb and is_complex at zero, and the
// constructors below attach the storage. linop.data points back at the record, so a bitwise copy
// of the struct would still operate on the original.
bmat* new_record(std::uint32_t m, std::int32_t n, std::int32_t bn, int sym) {
  // 46340 is the largest order whose square fits in 32 bits: 46340 * 46340 = 2147395600, while
  // 46341 squared exceeds 2147483647. This keeps bn2 below from overflowing.
  VANDRIX_MORK_CHECK(bn > 0 && bn <= 46340);
  VANDRIX_MORK_CHECK(n >= 0);
  VANDRIX_MORK_CHECK(sym == 0 || sym == 1);
  // The scalar dimensions m * bn and n * bn must fit the 32-bit linop fields; the product is
  // formed in 64 bits so that the test itself cannot wrap.
  VANDRIX_MORK_CHECK(static_cast<std::int64_t>(m) * bn <= std::numeric_limits<std::int32_t>::max());
  VANDRIX_MORK_CHECK(static_cast<std::int64_t>(n) * bn <= std::numeric_limits<std::int32_t>::max());
  auto* B = static_cast<bmat*>(_mork_calloc(1, sizeof(bmat)));
  B->m = m;
  B->n = n;
  B->bn = bn;
  B->bn2 = bn * bn;
  B->sym = sym;
  B->linop.tag = kLinopTag;
  B->linop.m = static_cast<std::int32_t>(static_cast<std::int64_t>(m) * bn);
  B->linop.n = static_cast<std::int32_t>(static_cast<std::int64_t>(n) * bn);
  B->linop.data = B;
  B->linop.name = "B";
  B->linop.gemv = gemv_op;
  B->linop.gemv_trans = gemv_trans_op;
  return B;
}

// Frees a record under construction when something throws.
struct Held {
  bmat* B;
  explicit Held(bmat* p) noexcept : B(p) {}
  ~Held() {
    if (B) bmat_free(B);
  }
  // Clears the pointer before handing it over, so the destructor that runs on return leaves the
  // finished record alone.
  bmat* release() noexcept {
    bmat* p = B;
    B = nullptr;
    return p;
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
};

// The position of block (bi, bj) as stored (no symmetric swap), or -1.
std::int64_t find_block(const bmat* B, std::uint32_t bi, std::uint32_t bj) noexcept {
  // Stopping at the first column not below bj relies on ascending block columns within the row.
  // With columns 0, 3, 7 a search for 5 ends at 7 and returns -1; in an unsorted row a stored
  // block could be missed.
  for (std::int64_t k = B->ia[bi]; k < B->ia[bi + 1]; ++k) {
    if (B->ja[k] >= static_cast<std::int64_t>(bj)) return B->ja[k] == static_cast<std::int64_t>(bj) ? k : -1;
  }
  return -1;
}

// t := t + blk x (Trans: blk^T x), blk bn x bn row-major. BN > 0 fixes the order at
// compile time, so the order-5 blocks run fully unrolled.
template <int BN, bool Trans>
inline void block_mul_add(const double* __restrict blk, const double* __restrict x, double* __restrict t,
                          int bn_runtime) noexcept {
  const int bn = BN > 0 ? BN : bn_runtime;
  if constexpr (!Trans) {
    for (int r = 0; r < bn; ++r) {
      double s = 0.0;
      for (int c = 0; c < bn; ++c) s += blk[r * bn + c] * x[c];
      t[r] += s;
    }
  } else {
    // The transposed product also walks the block row by row, scattering x[r] times row r into t,
    // so the values are read in storage order. The restrict qualifiers require that t overlaps
    // neither x nor blk.
    for (int r = 0; r < bn; ++r) {
      const double xr = x[r];
      for (int c = 0; c < bn; ++c) t[c] += blk[r * bn + c] * xr;
    }
  }
}

// General storage with blocks of order 5: the row sums of each block kept in registers.
void gemv_rows_general5(const bmat* B, const double* __restrict x, double* __restrict y, double alpha) noexcept {
  const std::int32_t* __restrict ia = B->ia;
  const std::int32_t* __restrict ja = B->ja;
  const double* __restrict a = B->a;
  for (std::int64_t i = 0; i < static_cast<std::int64_t>(B->m); ++i) {
    double t0 = 0.0, t1 = 0.0, t2 = 0.0, t3 = 0.0, t4 = 0.0;
    for (std::int64_t k = ia[i]; k < ia[i + 1]; ++k) {
      // Block k occupies 25 consecutive values: k = 2 starts at a + 50, and its row 1 is b[5] to
      // b[9].
      const double* b = a + k * 25;
      const double* xj = x + static_cast<std::int64_t>(ja[k]) * 5;
      const double x0 = xj[0], x1 = xj[1], x2 = xj[2], x3 = xj[3], x4 = xj[4];
      t0 += b[0] * x0 + b[1] * x1 + b[2] * x2 + b[3] * x3 + b[4] * x4;
      t1 += b[5] * x0 + b[6] * x1 + b[7] * x2 + b[8] * x3 + b[9] * x4;
      t2 += b[10] * x0 + b[11] * x1 + b[12] * x2 + b[13] * x3 + b[14] * x4;
      t3 += b[15] * x0 + b[16] * x1 + b[17] * x2 + b[18] * x3 + b[19] * x4;
      t4 += b[20] * x0 + b[21] * x1 + b[22] * x2 + b[23] * x3 + b[24] * x4;
    }
    double* yi = y + i * 5;
    yi[0] += alpha * t0;
    yi[1] += alpha * t1;
    yi[2] += alpha * t2;
    yi[3] += alpha * t3;
    yi[4] += alpha * t4;
  }
}

// The kernel for symmetric storage of order 5 (BN = 5) and for other orders in either storage (BN
// = 0, order read from the record). Each stored block feeds row i through t; in symmetric storage
// an off-diagonal block also feeds row j.
template <int BN>
void gemv_rows(const bmat* B, const double* x, double* y, double alpha) noexcept {
  const int bn = BN > 0 ? BN : B->bn;
  const std::int64_t bn2 = B->bn2;
  // With a fixed order the row sums live on the stack and tvec stays empty; the run-time order
  // needs the vector. ubuf is sized only for symmetric storage, the one case that uses it.
  double tbuf[BN > 0 ? BN : 1];
  std::vector<double> tvec(BN > 0 ? 0 : static_cast<std::size_t>(bn));
  double* t = BN > 0 ? tbuf : tvec.data();
  std::vector<double> ubuf(B->sym ? static_cast<std::size_t>(bn) : 0);
  for (std::int64_t i = 0; i < static_cast<std::int64_t>(B->m); ++i) {
    for (int r = 0; r < bn; ++r) t[r] = 0.0;
    const double* xi = x + i * bn;
    for (std::int64_t k = B->ia[i]; k < B->ia[i + 1]; ++k) {
      const std::int64_t j = B->ja[k];
      const double* blk = B->a + k * bn2;
      block_mul_add<BN, false>(blk, x + j * bn, t, bn);
      // Diagonal blocks are stored full, so they have no mirror to add; applying the transpose for
      // j == i as well would count them twice.
      if (B->sym && j != i) {
        // The mirrored block: y_j += alpha blk^T x_i.
        double* u = ubuf.data();
        for (int c = 0; c < bn; ++c) u[c] = 0.0;
        block_mul_add<BN, true>(blk, xi, u, bn);
        double* yj = y + j * bn;
        for (int c = 0; c < bn; ++c) yj[c] += alpha * u[c];
      }
    }
    double* yi = y + i * bn;
    // Added rather than assigned: y_i already holds beta y from prepare and, in symmetric storage,
    // possibly mirrored contributions from earlier block rows.
    for (int r = 0; r < bn; ++r) yi[r] += alpha * t[r];
  }
}

// Adds alpha B^T x without forming the transpose: block (i, j) takes x_i and scatters blk^T x_i
// into y_j. It has no mirrored part, because bmat_gemv_trans sends symmetric storage to bmat_gemv.
template <int BN>
void gemv_trans_rows(const bmat* B, const double* x, double* y, double alpha) noexcept {
  const int bn = BN > 0 ? BN : B->bn;
  const std::int64_t bn2 = B->bn2;
  std::vector<double> u(static_cast<std::size_t>(bn));
  for (std::int64_t i = 0; i < static_cast<std::int64_t>(B->m); ++i) {
    const double* xi = x + i * bn;
    for (std::int64_t k = B->ia[i]; k < B->ia[i + 1]; ++k) {
      for (int c = 0; c < bn; ++c) u[c] = 0.0;
      block_mul_add<BN, true>(B->a + k * bn2, xi, u.data(), bn);
      double* yj = y + static_cast<std::int64_t>(B->ja[k]) * bn;
      for (int c = 0; c < bn; ++c) yj[c] += alpha * u[c];
    }
  }
}

// The stored pattern is what the products and lookups index: row pointers ordered within
// the block count, block columns in range.
void check_pattern(const bmat* B) {
  // A zero start together with the ordering test below makes every row pointer non-negative, which
  // is what lets ia[m] be cast to unsigned afterwards.
  VANDRIX_MORK_CHECK(B->ia != nullptr && B->ia[0] == 0);
  for (std::uint32_t i = 0; i < B->m; ++i) VANDRIX_MORK_CHECK(B->ia[i] <= B->ia[i + 1]);
  // nzb is a capacity here and may exceed the blocks in use, hence <= and not equality. Neither
  // the order of columns within a row nor duplicates are tested.
  VANDRIX_MORK_CHECK(static_cast<std::uint32_t>(B->ia[B->m]) <= B->nzb);
  for (std::int64_t k = 0; k < B->ia[B->m]; ++k) VANDRIX_MORK_CHECK(B->ja[k] >= 0 && B->ja[k] < B->n);
}

// Checks the operands of a product and prepares y (cleared for beta 0, else scaled).
vec* prepare(const bmat* B, const vec* x, vec* y, double beta) {
  VANDRIX_MORK_CHECK(B != nullptr && x != nullptr);
  // Products are limited to square block matrices, so one length, m * bn, serves x and y in both
  // the plain and the transposed form.
  VANDRIX_MORK_CHECK(B->m == static_cast<std::uint32_t>(B->n));
  VANDRIX_MORK_CHECK(!B->is_complex && !x->is_complex);
  // A pattern without values, such as bmat_copy_full_structure returns for symmetric storage, is
  // refused here unless it has no blocks.
  VANDRIX_MORK_CHECK(B->ia[B->m] == 0 || B->a != nullptr);
  check_pattern(B);  // one pass over the block columns, small beside the values
  const std::int64_t len = static_cast<std::int64_t>(B->m) * B->bn;
  VANDRIX_MORK_CHECK((B->m * B->bn) == static_cast<std::uint32_t>(x->n));
  // Without a y the result starts from zero, beta has no effect, and the new vector is handed back
  // through the product's return value.
  if (!y) return vec_new_zero(static_cast<std::uint32_t>(len), 0);
  VANDRIX_MORK_CHECK(!y->is_complex && y->n == len);
  // x is still being read while y is written, so the two must not share storage; empty vectors are
  // exempt because their pointers may coincide.
  VANDRIX_MORK_CHECK(y->v != x->v || len == 0);
  if (beta == 0.0) {
    // Filling instead of multiplying by zero keeps NaN, infinity or uninitialised contents of y
    // out of the result.
    std::fill(y->v, y->v + len, 0.0);
  } else if (beta != 1.0) {
    for (std::int64_t k = 0; k < len; ++k) y->v[k] *= beta;
  }
  return y;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Construction and release.
bmat* bmat_new(std::uint32_t m, std::int32_t n, std::int32_t bn, int sym) {
  Held h(new_record(m, n, bn, sym));
  // The m + 1 zeroed row pointers already describe a valid matrix with no blocks, so the record
  // can be passed to the products before anything is filled in.
  h.B->ia = static_cast<std::int32_t*>(_mork_calloc(std::size_t{m} + 1, sizeof(std::int32_t)));
  return h.release();
}

// Reserves room for nzb blocks but leaves ja and a uninitialised and ia at zero: the caller must
// write the columns, the values and the row pointers. Even nzb = 0 gets arrays of one element.
bmat* bmat_new_nzb(std::uint32_t m, std::int32_t n, std::int32_t bn, std::uint32_t nzb, int sym) {
  VANDRIX_MORK_CHECK(nzb <= static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()));
  Held h(bmat_new(m, n, bn, sym));
  h.B->ja = static_cast<std::int32_t*>(_mork_malloc(std::max<std::size_t>(nzb, 1), sizeof(std::int32_t)));
  h.B->a = static_cast<double*>(_mork_malloc(std::max<std::size_t>(value_count(nzb, h.B->bn2), 1), sizeof(double)));
  h.B->nzb = nzb;
  return h.release();
}

// Adopts the three arrays without copying; bmat_free later releases them with _mork_free, so they
// must come from the matching allocator. The pointers are stored only after new_record succeeds,
// so on a failure they still belong to the caller, which bmat_copy_full_structure relies on.
bmat* bmat_new_from(std::uint32_t m, std::int32_t n, std::int32_t bn, std::int32_t* ia, std::int32_t* ja, double* a,
                    int sym) {
  VANDRIX_MORK_CHECK(ia != nullptr && ia[m] >= 0);
  bmat* B = new_record(m, n, bn, sym);
  B->ia = ia;
  B->ja = ja;
  B->a = a;
  B->nzb = static_cast<std::uint32_t>(ia[m]);
  return B;
}

void bmat_realloc(bmat* B, std::uint32_t nzb) {
  VANDRIX_MORK_CHECK(B != nullptr);
  // A request for zero blocks resets the count only; both arrays keep their memory and remain
  // owned by the record.
  if (nzb == 0) {
    _mork_print_warn_msg("Trying to realloc 0 memory.");
    B->nzb = 0;
    return;
  }
  VANDRIX_MORK_CHECK(nzb <= static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()));
  // The size is computed before either array is touched, so a refused count leaves the record as
  // it was.
  const std::size_t values = value_count(nzb, B->bn2);
  // Both arrays may move, so pointers taken from B->ja or B->a earlier, including those from
  // bmat_get_ij_block, are invalid after this.
  B->ja = static_cast<std::int32_t*>(_mork_realloc(B->ja, nzb, sizeof(std::int32_t)));
  B->a = static_cast<double*>(_mork_realloc(B->a, values, sizeof(double)));
  B->nzb = nzb;
}

void bmat_free(bmat* B) {
  if (!B) return;
  _mork_free(B->a);
  _mork_free(B->ia);
  _mork_free(B->ja);
  _mork_free(B);
}

// ---------------------------------------------------------------------------------------
// Conversions.
bmat* bmat_new_from_smat(const smat* A, std::int32_t bs) {
  // The conversion handles one block row at a time: a first pass over its bs scalar rows collects
  // the distinct block columns, these are sorted, and a second pass adds the values into their
  // blocks.
  VANDRIX_MORK_CHECK(A != nullptr && A->a != nullptr && !A->is_complex);
  VANDRIX_MORK_CHECK(bs > 0);
  const std::uint32_t b_m = A->m / static_cast<std::uint32_t>(bs);
  const std::uint32_t b_n = A->n / static_cast<std::uint32_t>(bs);
  // The division truncates, so multiplying back detects a dimension that is no multiple of bs: m =
  // 10 with bs = 3 gives b_m = 3, and 9 != 10 is refused.
  VANDRIX_MORK_CHECK((static_cast<std::uint32_t>(bs) * b_m) == A->m);
  VANDRIX_MORK_CHECK((static_cast<std::uint32_t>(bs) * b_n) == A->n);
  VANDRIX_MORK_CHECK(!A->sym || A->m == A->n);
  vdx::core::csr::check_columns(A, "bmat_new_from_smat");
  const std::int64_t bn2 = static_cast<std::int64_t>(bs) * bs;
  // An initial capacity of nnz / bs blocks, at least one; it grows by half, by one at least.
  std::uint32_t capacity = std::max<std::uint32_t>(A->ia[A->m] / static_cast<std::uint32_t>(bs), 1);
  Held h(bmat_new_nzb(b_m, static_cast<std::int32_t>(b_n), bs, capacity, A->sym));
  bmat* B = h.B;
  // During the first pass an entry of 0 merely marks the column as seen; true positions are filled
  // in after the sort, since sorting moves the blocks.
  std::vector<std::int32_t> where(b_n, -1);  // block column -> its block's position in the row
  std::int64_t count = 0;
  for (std::uint32_t j = 0; j < b_m; ++j) {
    B->ia[j] = static_cast<std::int32_t>(count);
    const std::int64_t row_start = count;
    const std::int64_t r0 = static_cast<std::int64_t>(j) * bs, r1 = r0 + bs;
    auto add_block = [&](std::int32_t bc) {
      if (where[static_cast<std::size_t>(bc)] >= 0) return;
      where[static_cast<std::size_t>(bc)] = 0;
      if (count == static_cast<std::int64_t>(B->nzb)) {
        // A capacity of 20 grows to 30, then 45. From 1, half rounds down to nothing, so the
        // second term guarantees progress to 2.
        const std::int64_t grown = std::max<std::int64_t>(B->nzb + B->nzb / 2, B->nzb + 1);
        bmat_realloc(B, checked_count(grown, "bmat_new_from_smat"));
      }
      B->ja[count++] = bc;
    };
    // Symmetric storage leads each block row with its diagonal block, stored or not.
    if (A->sym) add_block(static_cast<std::int32_t>(j));
    for (std::int64_t r = r0; r < r1; ++r)
      for (std::int64_t k = A->ia[r]; k < A->ia[r + 1]; ++k) {
        // With no entry left of the scalar diagonal, no block column is below j. Together with the
        // diagonal block added above, this makes j the first column after sorting, which the
        // mirroring step depends on.
        VANDRIX_MORK_CHECK(!A->sym || A->ja[k] >= r);  // the upper triangle
        add_block(A->ja[k] / bs);
      }
    // find_block needs ascending columns, so the order of first appearance cannot be kept.
    std::sort(B->ja + row_start, B->ja + count);
    for (std::int64_t k = row_start; k < count; ++k) where[static_cast<std::size_t>(B->ja[k])] = static_cast<std::int32_t>(k);
    // Storage from malloc and realloc is uninitialised, and the positions a block leaves empty
    // must read as zero. Clearing waits until the row's block count is final, when the array no
    // longer moves for this row.
    std::fill(B->a + row_start * bn2, B->a + count * bn2, 0.0);
    for (std::int64_t r = r0; r < r1; ++r)
      for (std::int64_t k = A->ia[r]; k < A->ia[r + 1]; ++k) {
        const std::int32_t col = A->ja[k];
        const std::int64_t blk = where[static_cast<std::size_t>(col / bs)];
        // Accumulating sums repeated scalar entries. With bs = 5, entry (7, 13) belongs to block
        // row 1 and block column 2, at offset (7 - 5) * 5 + 3 = 13 within the block.
        B->a[blk * bn2 + (r - r0) * bs + col % bs] += A->a[k];
      }
    if (A->sym) {
      double* d = B->a + row_start * bn2;  // the diagonal block leads the row
      // The scalar input supplied only the upper half of the diagonal block. The lower half is
      // copied from it because the product kernels apply diagonal blocks as full ones and skip
      // their mirror.
      for (std::int32_t r = 0; r < bs; ++r)
        for (std::int32_t q = 0; q < r; ++q) d[r * bs + q] = d[q * bs + r];
    }
    // Resets just the entries this row used, which keeps the cost proportional to its blocks
    // instead of b_n per row.
    for (std::int64_t k = row_start; k < count; ++k) where[static_cast<std::size_t>(B->ja[k])] = -1;
  }
  B->ia[b_m] = static_cast<std::int32_t>(count);
  // Trims the spare capacity so that nzb equals ia[b_m]. A matrix without blocks takes the zero
  // branch there, which sets nzb and leaves the arrays allocated.
  bmat_realloc(B, static_cast<std::uint32_t>(count));
  return h.release();
}

// Expands the blocks into scalar rows. tol = 0 copies every value, stored zeros included;
// otherwise an entry survives only if its magnitude exceeds tol, so with tol = 0.1 a value of
// exactly 0.1 is dropped.
smat* bmat_to_smat(const bmat* B, double tol) {
  VANDRIX_MORK_CHECK(B != nullptr && !B->is_complex);
  check_pattern(B);
  const std::int64_t bn = B->bn, bn2 = B->bn2;
  const std::int64_t rows = static_cast<std::int64_t>(B->m) * bn;
  // Room for the worst case, every stored value kept; 10 blocks of order 5 reserve 250 entries.
  // The final resize cuts this to what was written.
  const std::uint32_t room = checked_count(static_cast<std::int64_t>(B->ia[B->m]) * bn2, "bmat_to_smat");
  vdx::mork::smat_detail::Owned g(smat_new_nnz(static_cast<std::uint32_t>(rows), static_cast<std::uint32_t>(B->n * bn),
                                               room, B->sym ? 1 : 0));
  smat* S = g.A;
  std::int64_t pos = 0;
  for (std::int64_t i = 0; i < B->m; ++i)
    for (std::int64_t r = 0; r < bn; ++r) {
      // Taking row r of each block in turn, before moving to row r + 1, yields scalar columns in
      // ascending order whenever the block columns are ascending.
      for (std::int64_t k = B->ia[i]; k < B->ia[i + 1]; ++k) {
        const double* row = B->a + k * bn2 + r * bn;
        // A symmetric B stores its diagonal blocks full, while the scalar form keeps the
        // upper triangle only: copying both triangles would count each mirror twice.
        const std::int64_t q0 = B->sym && B->ja[k] == i ? r : 0;
        for (std::int64_t q = q0; q < bn; ++q) {
          const double v = row[q];
          // The negated comparison also drops NaN when a tolerance is given, since NaN > tol is
          // false.
          if (tol != 0.0 && !(std::fabs(v) > tol)) continue;
          S->ja[pos] = static_cast<std::int32_t>(B->ja[k] * bn + q);
          S->a[pos] = v;
          ++pos;
        }
      }
      S->ia[i * bn + r + 1] = static_cast<std::int32_t>(pos);
    }
  vdx::core::csr::CsrTraits<smat>::resize(S, pos, 1);
  return g.release();
}

// Presents the block pattern as a scalar matrix with one entry per block. ia and ja are borrowed
// from B, so the view must be released with _mork_free on the record alone and must not outlive
// B's arrays.
smat* bmat_fake_smat(const bmat* B) {
  VANDRIX_MORK_CHECK(B != nullptr);
  smat* S = smat_new(B->m, static_cast<std::uint32_t>(B->n), B->sym ? 1 : 0);
  // smat_new made its own row pointers; they are released before the borrowed ones replace them,
  // or they would leak.
  _mork_free(S->ia);
  S->ia = B->ia;
  S->ja = B->ja;
  S->a = nullptr;
  S->nnz = B->nzb;
  return S;
}

bmat* bmat_copy_full_structure(bmat* B, int with_values, std::int32_t* map) {
  VANDRIX_MORK_CHECK(B != nullptr);
  // A general matrix is its own full structure: the caller holds one matrix, not two.
  if (!B->sym) return B;
  // For symmetric storage only the pattern can be expanded. The result carries no values, so the
  // caller has to attach an array before using it in a product.
  VANDRIX_MORK_CHECK(with_values == 0);
  check_pattern(B);
  smat* view = bmat_fake_smat(B);
  // The view was given nzb, which may count unused capacity; the expansion should see only the
  // blocks the row pointers cover.
  view->nnz = static_cast<std::uint32_t>(B->ia[B->m]);
  smat* full = nullptr;
  try {
    full = smat_copy_full_structure(view, 0, map);
  } catch (...) {
    _mork_free(view);
    throw;
  }
  // Only the shell is freed, on this path and in the handler above, because its ia and ja still
  // belong to B.
  _mork_free(view);
  bmat* F = nullptr;
  try {
    F = bmat_new_from(B->m, B->n, B->bn, full->ia, full->ja, nullptr, 0);
  } catch (...) {
    smat_free(full);
    throw;
  }
  // F has taken over full's ia and ja, so smat_free would be wrong here: the value array and the
  // record go, the pattern stays.
  _mork_free(full->a);
  _mork_free(full);
  return F;
}

// ---------------------------------------------------------------------------------------
// Products.
vec* bmat_gemv(const bmat* B, const vec* x, vec* y, double alpha, double beta) {
  // prepare comes first because it carries out the beta part; the kernels merely add alpha B x to
  // what they find in y. It may also replace a null y by a new vector, which is why y is
  // reassigned.
  y = prepare(B, x, y, beta);
  if (B->bn == 5 && !B->sym)
    gemv_rows_general5(B, x->v, y->v, alpha);
  else if (B->bn == 5)
    gemv_rows<5>(B, x->v, y->v, alpha);
  else
    gemv_rows<0>(B, x->v, y->v, alpha);
  return y;
}

vec* bmat_gemv_trans(const bmat* B, const vec* x, vec* y, double alpha, double beta) {
  VANDRIX_MORK_CHECK(B != nullptr);
  // A symmetric matrix equals its transpose, and bmat_gemv already applies the mirrored blocks, so
  // the plain product is the answer.
  if (B->sym) return bmat_gemv(B, x, y, alpha, beta);
  y = prepare(B, x, y, beta);
  if (B->bn == 5)
    gemv_trans_rows<5>(B, x->v, y->v, alpha);
  else
    gemv_trans_rows<0>(B, x->v, y->v, alpha);
  return y;
}

// ---------------------------------------------------------------------------------------
// Access, scaling, comparison.
double* bmat_get_ij_block(const bmat* B, std::uint32_t bi, std::uint32_t bj) {
  VANDRIX_MORK_CHECK(B != nullptr);
  // In symmetric storage a request below the diagonal returns the stored block (bj, bi), whose
  // transpose is the block asked for; the caller must swap row and column when reading it.
  if (B->sym && bj < bi) std::swap(bi, bj);
  VANDRIX_MORK_CHECK(bi < B->m && bj < static_cast<std::uint32_t>(B->n));
  const std::int64_t k = find_block(B, bi, bj);
  // Complex values take two doubles each, so block offsets double. The result points into the
  // matrix itself and is null when the block is not stored.
  return k < 0 ? nullptr : B->a + k * B->bn2 * (B->is_complex ? 2 : 1);
}

void bmat_get_ij_elem(const bmat* B, std::uint32_t i, std::uint32_t j, double* re, double* im) {
  VANDRIX_MORK_CHECK(B != nullptr && re != nullptr && im != nullptr);
  // Swapping the scalar indices, not just the block ones, also accounts for the transposition
  // inside the block. With bn = 5, (12, 3) becomes (3, 12): block (0, 2), position 3 * 5 + 2 = 17.
  // Afterwards the block lookup has nothing left to swap.
  if (B->sym && j < i) std::swap(i, j);
  const std::uint32_t bn = static_cast<std::uint32_t>(B->bn);
  const double* blk = bmat_get_ij_block(B, i / bn, j / bn);
  if (!blk) {
    *re = 0.0;
    *im = 0.0;
    return;
  }
  const std::size_t at = std::size_t{i % bn} * bn + j % bn;
  if (B->is_complex) {
    *re = blk[2 * at];
    *im = blk[2 * at + 1];
  } else {
    *re = blk[at];
    *im = 0.0;
  }
}

vec* bmat_get_diag_scaling(const bmat* B) {
  VANDRIX_MORK_CHECK(B != nullptr && !B->is_complex);
  // Every block row needs a diagonal block column, so there may not be more block rows than
  // columns.
  VANDRIX_MORK_CHECK(B->m <= static_cast<std::uint32_t>(B->n));
  const std::int64_t bn = B->bn;
  vec* d = vec_new(static_cast<std::uint32_t>(B->m * bn));
  for (std::uint32_t i = 0; i < B->m; ++i) {
    const double* D = bmat_get_ij_block(B, i, i);
    if (!D) {
      // d is a plain pointer with no guard, so it has to be released before the throw.
      vec_release(d);
      _mork_print_error_msg("Matrix has no diagonal block.");
      throw vdx::mork::Failure(vdx::mork::FailureKind::precondition, vdx::mork::kStatusPrecondition,
                               "Matrix has no diagonal block.");
    }
    // A diagonal value of 4 gives the factor 0.5. The values must be positive: the square root
    // makes a negative one NaN, and zero gives infinity.
    for (std::int64_t r = 0; r < bn; ++r) d->v[i * bn + r] = 1.0 / std::sqrt(D[r * bn + r]);
  }
  return d;
}

// Overwrites B with diag(rs) B diag(cs). Symmetric storage scales just the stored blocks and their
// mirrors follow implicitly, so there rs and cs should hold the same values for the result to be
// that product.
void bmat_scale(bmat* B, const vec* rs, const vec* cs) {
  VANDRIX_MORK_CHECK(B);
  VANDRIX_MORK_CHECK(rs != nullptr && cs != nullptr && !B->is_complex && !rs->is_complex && !cs->is_complex);
  VANDRIX_MORK_CHECK(B->m * B->bn == static_cast<std::uint32_t>(rs->n));
  VANDRIX_MORK_CHECK(B->n * B->bn == cs->n);
  check_pattern(B);
  const std::int64_t bn = B->bn, bn2 = B->bn2;
  for (std::int64_t i = 0; i < B->m; ++i)
    for (std::int64_t k = B->ia[i]; k < B->ia[i + 1]; ++k) {
      double* blk = B->a + k * bn2;
      const double* r = rs->v + i * bn;
      const double* c = cs->v + static_cast<std::int64_t>(B->ja[k]) * bn;
      for (std::int64_t p = 0; p < bn; ++p)
        for (std::int64_t q = 0; q < bn; ++q) blk[p * bn + q] = r[p] * blk[p * bn + q] * c[q];
    }
}

// Compares element by element through bmat_get_ij_elem once the shapes and block counts agree, so
// the order in which values are stored does not matter directly. The cost is a lookup per scalar
// position, rows times columns, in both matrices.
int bmat_equal(const bmat* B, const bmat* C) {
  VANDRIX_MORK_CHECK(B != nullptr && C != nullptr);
  if (B->m != C->m || B->n != C->n || B->nzb != C->nzb || B->bn != C->bn || B->bn2 != C->bn2 || B->sym != C->sym)
    return 0;
  const std::uint32_t rows = B->m * static_cast<std::uint32_t>(B->bn);
  const std::uint32_t cols = static_cast<std::uint32_t>(B->n * B->bn);
  for (std::uint32_t i = 0; i < rows; ++i)
    for (std::uint32_t j = 0; j < cols; ++j) {
      double br, bi, cr, ci;
      bmat_get_ij_elem(B, i, j, &br, &bi);
      bmat_get_ij_elem(C, i, j, &cr, &ci);
      // Written as a negated equality so that NaN counts as a difference, even against NaN.
      if (!(br == cr) || !(bi == ci)) return 0;
    }
  return 1;
}

int bmat_equal_smat(const bmat* B, const smat* S) {
  VANDRIX_MORK_CHECK(B != nullptr && S != nullptr);
  const std::uint32_t rows = B->m * static_cast<std::uint32_t>(B->bn);
  const std::uint32_t cols = static_cast<std::uint32_t>(B->n * B->bn);
  // The symmetry flags must agree, but block and entry counts are not compared: a zero filled into
  // a block equals an entry the scalar matrix does not store.
  if (S->m != rows || S->n != cols || (S->sym != 0) != (B->sym != 0)) return 0;
  for (std::uint32_t i = 0; i < rows; ++i)
    for (std::uint32_t j = 0; j < cols; ++j) {
      double br, bi, sr = 0.0, si = 0.0;
      bmat_get_ij_elem(B, i, j, &br, &bi);
      smat_get_ij_elem(S, i, j, &sr, &si);
      if (!(br == sr) || !(bi == si)) return 0;
    }
  return 1;
}

// ---------------------------------------------------------------------------------------
// Checks.
int bmat_check_ia(const bmat* B) {
  // Stricter than check_pattern, and it reports instead of failing: an empty block row counts as
  // an error and ia[m] must equal nzb exactly. The first offending row is printed in detail, the
  // rest only counted.
  VANDRIX_MORK_CHECK(B != nullptr && B->ia != nullptr);
  int ok = 1;
  if (B->ia[0] != 0) {
    _mork_print_error_msg("ia[0] != 0");
    ok = 0;
  }
  int bad = 0;
  for (std::uint32_t i = 1; i <= B->m; ++i)
    if (B->ia[i] <= B->ia[i - 1]) {
      if (bad == 0)
        _mork_print_error_msg("ia[%5d] (%7d) <= ia[%5d] (%7d)", static_cast<int>(i), B->ia[i], static_cast<int>(i - 1),
                              B->ia[i - 1]);
      ++bad;
    }
  if (bad) {
    _mork_print_error_msg("Matrix has %d non-increasing rows.", bad);
    ok = 0;
  }
  if (B->ia[B->m] < 0 || static_cast<std::uint32_t>(B->ia[B->m]) != B->nzb) {
    _mork_print_error_msg("Matrix nzb not consistent! ia[%d]=%d, nzb=%d.", static_cast<int>(B->m), B->ia[B->m],
                          static_cast<int>(B->nzb));
    ok = 0;
  }
  return ok;
}

int bmat_check_ja(const bmat* B) {
  VANDRIX_MORK_CHECK(B != nullptr && B->ia != nullptr);
  int out_of_bounds = 0, wrong_order = 0;
  for (std::uint32_t r = 0; r < B->m; ++r) {
    // Only the part of the row that lies in the stored blocks is read.
    const std::int64_t b = std::max<std::int64_t>(B->ia[r], 0);
    // Clamping to nzb keeps reads inside ja even if bmat_check_ia would reject the row pointers.
    const std::int64_t e = std::min<std::int64_t>(B->ia[r + 1], B->nzb);
    for (std::int64_t k = b; k < e; ++k) {
      // Equal neighbours count as wrong order too, so a duplicate block column is reported. The
      // last entry of a row has no successor to compare with.
      if (k + 1 < e && B->ja[k] >= B->ja[k + 1]) {
        if (wrong_order == 0)
          _mork_print_error_msg("ja[%d] >= ja[%d] in row %d", static_cast<int>(k), static_cast<int>(k + 1),
                                static_cast<int>(r));
        ++wrong_order;
      }
      if (B->ja[k] < 0 || B->ja[k] >= B->n) {
        if (out_of_bounds == 0)
          _mork_print_error_msg("ja[%d] out of bounds: %d (>= %d)", static_cast<int>(k), B->ja[k], B->n);
        ++out_of_bounds;
      }
    }
  }
  if (out_of_bounds) _mork_print_error_msg("Matrix has %d out-of-bounds elements.", out_of_bounds);
  if (wrong_order) _mork_print_error_msg("Matrix has %d elements in wrong order.", wrong_order);
  return out_of_bounds == 0 && wrong_order == 0 ? 1 : 0;
}

int bmat_check_structural_symmetry(const bmat* B) {
  VANDRIX_MORK_CHECK(B != nullptr);
  // General storage passes without a look at its pattern. For symmetric storage the test is that
  // no block lies below the diagonal, since the products would otherwise add it and its mirror in
  // the wrong roles.
  if (!B->sym) return 1;
  int lower = 0;
  for (std::uint32_t r = 0; r < B->m; ++r)
    for (std::int64_t k = B->ia[r]; k < B->ia[r + 1]; ++k)
      if (B->ja[k] < static_cast<std::int64_t>(r)) {
        if (lower == 0)
          _mork_print_error_msg("Symmetric matrix has element (%d, %d) in lower part.", static_cast<int>(r), B->ja[k]);
        ++lower;
      }
  if (lower) _mork_print_error_msg("Symmetric matrix has %d elements in lower part.", lower);
  return lower == 0 ? 1 : 0;
}

// ---------------------------------------------------------------------------------------
// Printers.
namespace {

// Prints up to 40 values in full, longer arrays as their first and last 20: for 100 values,
// indices 0 to 19 and 80 to 99. The formats are passed to printf as they are, so they must suit T.
template <class T>
void print_array(const char* head, const T* v, std::int64_t count, const char* first, const char* next) {
  if (!v) return;
  std::printf("%s", head);
  auto one = [&](std::int64_t k, const char* fmt) { std::printf(fmt, v[k]); };
  if (count > 0) one(0, first);
  if (count <= 40) {
    for (std::int64_t k = 1; k < count; ++k) one(k, next);
  } else {
    for (std::int64_t k = 1; k < 20; ++k) one(k, next);
    std::printf(", ...");
    for (std::int64_t k = count - 20; k < count; ++k) one(k, next);
  }
  std::printf(" }\n");
}

}  // namespace

// Prints the arrays as held, without check_pattern, so an inconsistent matrix can still be
// inspected. Lengths follow nzb, hence unused capacity shows up as well.
void bmat_print_raw(const bmat* B) {
  VANDRIX_MORK_CHECK(B != nullptr);
  std::printf("*B     = { %d, %d, bdim: %d, nzb: %d, %s };\n", static_cast<int>(B->m), B->n, B->bn,
              static_cast<int>(B->nzb), B->sym ? "symmetric" : "non-symmetric");
  print_array("*B->ia = { ", B->ia, std::int64_t{B->m} + 1, "%d", ", %d");
  print_array("*B->ja = { ", B->ja, B->nzb, "%d", ", %d");
  print_array("*B->a = { ", B->a, static_cast<std::int64_t>(B->nzb) * B->bn2, "%e", ", %e");
  std::printf("\n");
}

void bmat_print(const bmat* B) {
  VANDRIX_MORK_CHECK(B != nullptr);
  // Larger or non-square matrices are skipped silently. The equality of m and n is also what
  // allows ia[n] to serve as the block count below.
  if (B->n > 20 || B->m != static_cast<std::uint32_t>(B->n)) return;
  check_pattern(B);
  const std::int64_t n = B->n, bn2 = B->bn2, nb = B->ia[n];
  std::printf("\nB->n: %d", B->n);
  std::printf("\na:  ");
  for (std::int64_t k = 0; k < nb * bn2; ++k) std::printf("%e ", B->a[k]);
  std::printf("\nia: ");
  for (std::int64_t i = 0; i <= n; ++i) std::printf("%d ", B->ia[i]);
  std::printf("\nja: ");
  for (std::int64_t k = 0; k < nb; ++k) std::printf("%d ", B->ja[k]);
  std::printf("\n");
  for (std::int64_t i = 0; i < n; ++i) {
    for (std::int64_t k = B->ia[i]; k < B->ia[i + 1]; ++k)
      for (std::int64_t v = 0; v < bn2; ++v) std::printf("%8.2f ", B->a[k * bn2 + v]);
    std::printf("\n+++\n");
  }
  std::printf("---\n");
}

// Prints the expanded matrix as pairs of real and imaginary parts. Reading through
// bmat_get_ij_elem fills in zeros for absent blocks and the lower triangle of symmetric storage.
void bmat_print_ij(const bmat* B) {
  VANDRIX_MORK_CHECK(B != nullptr);
  if (B->n > 20 || B->m != static_cast<std::uint32_t>(B->n)) return;
  check_pattern(B);
  const std::uint32_t size = static_cast<std::uint32_t>(B->n * B->bn);
  for (std::uint32_t i = 0; i < size; ++i) {
    for (std::uint32_t j = 0; j < size; ++j) {
      double re, im;
      bmat_get_ij_elem(B, i, j, &re, &im);
      std::printf("%8.2f %8.2f ", re, im);
    }
    std::printf("\n");
  }
  std::printf("\n");
}
