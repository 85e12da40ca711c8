// The interpolations of AMG: Ruge-Stueben standard, exact for constants, and by blocks.
#include "iterative/multilevel/amg_interpolation.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "iterative/linalg/bmat.h"
#include "iterative/linalg/dmat.h"
#include "iterative/precon/precon.h"
#include "iterative/runtime/mork_runtime.h"

namespace {

// Computes the matrix W that carries values from the coarse (C) points to the fine (F) points, out
// of the F-F and F-C parts of a level matrix. The two scalar variants walk the F rows once, append
// kept entries to growing column and value lists, note each row's end, and leave the final copy to
// one shared helper. The block variant instead counts its blocks first, fills a block matrix of
// that size and converts it to scalar form at the end. A row that offers nothing to divide by ends
// the work with AmgSingularRow.
constexpr char kUnit[] = "src/MORK/corelib/amg_interpolation";

// One deleter covers the three matrix kinds, so a Held of either kind is freed by its own routine,
// also when AmgSingularRow is thrown halfway through the block rows.
struct Release {
  void operator()(smat* A) const { smat_free(A); }
  void operator()(bmat* B) const { bmat_free(B); }
  void operator()(dmat* D) const { dmat_free(D); }
};
template <class T>
using Held = std::unique_ptr<T, Release>;

// rows is the number of strength entries the caller will read from w: one per F row for the scalar
// form, one per F block row for the block form.
void check_blocks(const smat* A_ff, const smat* A_fc, const vec* w, std::uint32_t rows) {
  VANDRIX_MORK_CHECK(A_ff != nullptr && A_fc != nullptr && w != nullptr);
  VANDRIX_MORK_CHECK(A_ff->is_complex == 0 && A_fc->is_complex == 0 && w->is_complex == 0);
  VANDRIX_MORK_CHECK(A_ff->sym == 0 && A_fc->sym == 0);
  VANDRIX_MORK_CHECK(A_ff->m == A_ff->n && A_fc->m == A_ff->m);
  // Value arrays are demanded only when there are F rows, so a level without F points passes.
  VANDRIX_MORK_CHECK(A_ff->m == 0 || (A_ff->a != nullptr && A_fc->a != nullptr));
  VANDRIX_MORK_CHECK(w->n >= static_cast<std::int64_t>(rows));
}

// A general nf x nc matrix from per-row entry lists.
smat* assemble(std::uint32_t m, std::uint32_t n, const std::vector<std::int32_t>& start,
               const std::vector<std::int32_t>& cols, const std::vector<double>& vals) {
  // The entry count comes from cols, so vals must have the same length, and start must hold m + 1
  // offsets whose last one equals that count. With start = {0, 2, 3}, row 0 owns entries 0 and 1,
  // and row 1 owns entry 2.
  smat* W = smat_new_nnz(m, n, static_cast<std::uint32_t>(cols.size()), 0);
  std::copy(start.begin(), start.end(), W->ia);
  std::copy(cols.begin(), cols.end(), W->ja);
  std::copy(vals.begin(), vals.end(), W->a);
  return W;
}

// Largest row sum of absolute values of a row-major block: [1 -3; 2 1] has row sums 4 and 3, so
// the result is 4.
double block_inf_norm(const double* b, int bs) {
  double norm = 0.0;
  for (int r = 0; r < bs; ++r) {
    double s = 0.0;
    for (int c = 0; c < bs; ++c) s += std::fabs(b[r * bs + c]);
    norm = std::max(norm, s);
  }
  return norm;
}

}  // namespace

smat* rs_standard_interpolation(const smat* A_ff, const smat* A_fc, const vec* w, double theta_neg, double theta_pos) {
  check_blocks(A_ff, A_fc, w, A_ff->m);
  vdx::mork::debug_line(kUnit, "Ruge/Stueben Standard Interpolation ...");
  const std::uint32_t nf = A_ff->m;
  std::vector<std::int32_t> start(std::size_t{nf} + 1, 0), cols;
  std::vector<double> vals;
  // Worked row: diagonal 4, F-F coupling -1, F-C couplings -2 and -0.5, w = 2, theta_neg = 0.25.
  // The limit is 0.5, so only -2 is strong. neg = -3.5 and strong_neg = -2 give alpha = 1.75, and
  // the single weight is 1.75 * 2 / 4 = 0.875.
  for (std::uint32_t j = 0; j < nf; ++j) {
    const double wj = w->v[j];
    double neg = 0.0, pos = 0.0, strong_neg = 0.0, strong_pos = 0.0, d = 0.0;
    for (std::int32_t k = A_fc->ia[j]; k < A_fc->ia[j + 1]; ++k) {
      const double g = A_fc->a[k];
      if (g < 0.0) {
        neg += g;
        if (-g > theta_neg * wj) strong_neg += g;
      } else {
        pos += g;
        if (g > theta_pos * wj) strong_pos += g;
      }
    }
    for (std::int32_t k = A_ff->ia[j]; k < A_ff->ia[j + 1]; ++k) {
      const double g = A_ff->a[k];
      // Repeated diagonal entries add up in d. Both indices count F points, because A_ff is
      // square.
      if (static_cast<std::uint32_t>(A_ff->ja[k]) == j)
        d += g;
      else if (g < 0.0)
        neg += g;
      else
        pos += g;
    }
    // Positive couplings that have no strong C partner are lumped into the diagonal: d = 4 with
    // pos = 1 divides by 5.
    if (!(strong_pos > 0.0)) d += pos;
    // alpha scales the strong negative couplings up so that they stand for the whole negative sum
    // of the row. The test also prevents a division by zero; with a nonnegative limit, no entry
    // then uses alpha.
    const double alpha = strong_neg < 0.0 ? neg / strong_neg : 1.0;
    for (std::int32_t k = A_fc->ia[j]; k < A_fc->ia[j + 1]; ++k) {
      const double g = A_fc->a[k];
      // These tests must select the same entries as the first pass, or alpha would not match the
      // entries it scales.
      const bool sn = -g > theta_neg * wj;
      const bool sp = g >= 0.0 && g > theta_pos * wj;
      if (!sn && !sp) continue;
      // Tested only once an entry is to be written, so a row with d = 0 and no strong coupling
      // simply stays empty.
      if (d == 0.0) {
        _mork_print_error_msg("AMG: F row %u has a zero diagonal; it cannot be interpolated.", j);
        throw AmgSingularRow{j};
      }
      cols.push_back(A_fc->ja[k]);
      // The strong positive coupling keeps its place in W's pattern with a zero value.
      vals.push_back(sn ? -(alpha * g) / d : (0.0 * g) / d);
    }
    start[j + 1] = static_cast<std::int32_t>(cols.size());
  }
  return assemble(nf, A_fc->n, start, cols, vals);
}

smat* exact_constant_interpolation(const smat* A_ff, const smat* A_fc, const vec* w, double theta) {
  // Only A_ff's row count is used here, so its storage kind and values are left unchecked, unlike
  // in check_blocks.
  VANDRIX_MORK_CHECK(A_ff != nullptr && A_fc != nullptr && w != nullptr);
  VANDRIX_MORK_CHECK(A_fc->is_complex == 0 && A_fc->sym == 0 && w->is_complex == 0);
  VANDRIX_MORK_CHECK(A_fc->m == A_ff->m && w->n >= static_cast<std::int64_t>(A_ff->m));
  VANDRIX_MORK_CHECK(A_fc->m == 0 || A_fc->a != nullptr);
  vdx::mork::debug_line(kUnit, "Interpolation for exact constants ...");
  const std::uint32_t nf = A_ff->m;
  std::vector<std::int32_t> start(std::size_t{nf} + 1, 0), cols;
  std::vector<double> vals;
  for (std::uint32_t j = 0; j < nf; ++j) {
    const double limit = theta * w->v[j];
    double s = 0.0;
    // The sum has to be complete before any weight is formed. With a nonnegative limit every
    // selected coupling is negative, so s is nonzero whenever something is selected, and the
    // weights are positive: -1 and -3 give s = -4 and the weights 0.25 and 0.75.
    for (std::int32_t k = A_fc->ia[j]; k < A_fc->ia[j + 1]; ++k)
      if (-A_fc->a[k] > limit) s += A_fc->a[k];
    for (std::int32_t k = A_fc->ia[j]; k < A_fc->ia[j + 1]; ++k) {
      if (!(-A_fc->a[k] > limit)) continue;
      cols.push_back(A_fc->ja[k]);
      vals.push_back(A_fc->a[k] / s);
    }
    start[j + 1] = static_cast<std::int32_t>(cols.size());
  }
  return assemble(nf, A_fc->n, start, cols, vals);
}

smat* amg_block_interpolation(const smat* A_ff, const smat* A_fc, const vec* w, int bs, const vec* /*w2*/,
                              double theta) {
  // Comes before the conversion to unsigned, since ubs is the divisor of the checks and counts
  // below.
  VANDRIX_MORK_CHECK(bs >= 1);
  const auto ubs = static_cast<std::uint32_t>(bs);
  VANDRIX_MORK_CHECK(A_ff != nullptr && A_fc != nullptr);
  VANDRIX_MORK_CHECK(A_ff->m % ubs == 0 && A_fc->n % ubs == 0);
  check_blocks(A_ff, A_fc, w, A_ff->m / ubs);
  vdx::mork::debug_line(kUnit, "AMG Block Interpolation ...");
  const std::uint32_t nfb = A_ff->m / ubs, ncb = A_fc->n / ubs;
  // Every node coarse: the empty interpolation, with its (empty) value array as every W has.
  if (nfb == 0) return assemble(0, A_fc->n, {0}, {}, {});
  // A block row without F-C blocks gets a placeholder in block column 0, so that column has to
  // exist.
  VANDRIX_MORK_CHECK(ncb > 0);
  Held<bmat> Bff(bmat_new_from_smat(A_ff, bs));
  Held<bmat> Bfc(bmat_new_from_smat(A_fc, bs));
  const std::int32_t bn2 = bs * bs;
  std::uint32_t nzb = 0;
  // Exactly the number of blocks the main loop writes, placeholders included: rows with 3, 0 and 2
  // blocks need 3 + 1 + 2 = 6.
  for (std::uint32_t e = 0; e < nfb; ++e) nzb += std::max(1, Bfc->ia[e + 1] - Bfc->ia[e]);
  Held<bmat> W(bmat_new_nzb(nfb, static_cast<std::int32_t>(ncb), bs, nzb, 0));
  Held<dmat> D(dmat_new(bs, bs));
  std::vector<double> diag(static_cast<std::size_t>(bn2));
  std::uint32_t W_nnz = 0;
  W->ia[0] = 0;
  for (std::uint32_t e = 0; e < nfb; ++e) {
    const double limit = theta * w->v[e];
    std::fill(diag.begin(), diag.end(), 0.0);
    for (std::int32_t k = Bff->ia[e]; k < Bff->ia[e + 1]; ++k) {
      const double* blk = Bff->a + static_cast<std::size_t>(k) * bn2;
      // The diagonal block is taken whatever its norm. Strong off-diagonal F-F blocks are passed
      // over here.
      if (static_cast<std::uint32_t>(Bff->ja[k]) == e || block_inf_norm(blk, bs) < limit)
        for (int q = 0; q < bn2; ++q) diag[q] += blk[q];
    }
    for (std::int32_t k = Bfc->ia[e]; k < Bfc->ia[e + 1]; ++k) {
      const double* blk = Bfc->a + static_cast<std::size_t>(k) * bn2;
      // Same limit as in the output loop below, so each F-C block counts once: in the diagonal
      // when weak, in W when strong.
      if (block_inf_norm(blk, bs) < limit)
        for (int q = 0; q < bn2; ++q) diag[q] += blk[q];
    }
    // D is reused for every block row: it receives the lumped sum, and after the inversion its
    // values are read as the inverse.
    std::memcpy(D->values, diag.data(), sizeof(double) * diag.size());
    if (dmat_invert(D.get()) != 0) {
      _mork_print_error_msg("AMG: the diagonal block of F block row %u cannot be inverted.", e);
      throw AmgSingularRow{e};
    }
    // The zero block keeps the row nonempty; the loop after it then runs zero times for this row.
    if (Bfc->ia[e] == Bfc->ia[e + 1]) {
      _mork_print_warn_msg("No interpolation block in row %3d.", static_cast<int>(e));
      VANDRIX_MORK_CHECK(W_nnz < W->nzb);
      W->ja[W_nnz] = 0;
      std::fill_n(W->a + static_cast<std::size_t>(W_nnz) * bn2, bn2, 0.0);
      ++W_nnz;
    }
    for (std::int32_t k = Bfc->ia[e]; k < Bfc->ia[e + 1]; ++k) {
      VANDRIX_MORK_CHECK(W_nnz < W->nzb);
      const double* blk = Bfc->a + static_cast<std::size_t>(k) * bn2;
      double* out = W->a + static_cast<std::size_t>(W_nnz) * bn2;
      W->ja[W_nnz] = Bfc->ja[k];
      if (block_inf_norm(blk, bs) < limit) {
        std::fill_n(out, bn2, 0.0);
      } else {
        // out := -D^-1 A_ek (row-major bs x bs).
        for (int r = 0; r < bs; ++r)
          for (int c = 0; c < bs; ++c) {
            // With bs = 1, a lumped diagonal of 4 and a coupling of -2 give -(0.25 * -2) = 0.5.
            double s = 0.0;
            for (int q = 0; q < bs; ++q) s += D->values[r * bs + q] * blk[q * bs + c];
            out[r * bs + c] = -s;
          }
      }
      ++W_nnz;
    }
    W->ia[e + 1] = static_cast<std::int32_t>(W_nnz);
  }
  VANDRIX_MORK_CHECK(bmat_check_ia(W.get()) == 1);
  VANDRIX_MORK_CHECK(bmat_check_ja(W.get()) == 1);
  Held<smat> S(bmat_to_smat(W.get(), 0.0));
  VANDRIX_MORK_CHECK(smat_check_ia(S.get()) == 1);
  VANDRIX_MORK_CHECK(smat_check_ja(S.get()) == 1);
  // Hands the scalar matrix to the caller; the block matrices and D are freed on return.
  return S.release();
}
