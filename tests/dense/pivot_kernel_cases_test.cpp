// The special cases of the dense diagonal-block kernels, in one table over their named
// members: ties, all-zero blocks, perturbed pivots counted, the single-precision thresholds,
// signs of replaced pivots, NaN and infinite pivots reported, the argument errors and their
// messages, and the small examples (a 2x2 block with diagonal (2, -2) and off-diagonal 1 has
// the pivots -2 and then 2.5).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "dense/cholesky.h"
#include "dense/diagonal_pivoting.h"
#include "dense/lu_complete_pivoting.h"
#include "support/test_support.h"

namespace {

using C = std::complex<double>;
// Serves in the table both as a matrix entry and as an expected value. NaN compares unequal to
// itself, so the test recognises it with isnan instead of equality.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
// The smallest int32 marks an argument that is not overridden. Zero or -1 could not do this,
// because the table passes both as real arguments (lda_arg = 0, m_arg = -1).
constexpr std::int32_t unset = std::numeric_limits<std::int32_t>::min();

// Selects the kernel in run(). The det members share a signature with their plain counterparts but
// also accumulate the log-determinant.
enum class Member { dgetc2, zgetc2, sgetc2, dpotf2, dgetf2, dgetf2det, sgetf2, sgetf2det, zgetf2 };

// Rounds to float and widens back, giving the exact double that a single-precision result turns
// into when it is read back. Comparing with plain 1e-8 would fail, since no float equals it.
double f32(double x) { return static_cast<double>(static_cast<float>(x)); }

// One row of the table. The rows use designated initializers, so they must name fields in
// declaration order, and reordering fields here breaks them. Defaults are expectations too: a row
// that omits perturbed, npos, nneg, logdet, info or message asserts zero or an empty text for it.
struct Case {
  const char* name;
  Member member;
  // Sizes the buffers and the results read back, even when n_arg passes something else to the
  // kernel. It must therefore stay non-negative: potf2_negative_n stores n = 0 and passes -1
  // through n_arg.
  std::int32_t n;          // order of the stored block (column-major, leading dimension n)
  // Column by column: {4, -4, 1, 2} is the matrix [4 1; -4 2]. The real kernels receive the real
  // parts alone.
  std::vector<C> a;        // its entries
  // Passed as a double to the single-precision kernels as well. Zero does not switch replacement
  // off: the rows expect an exact zero to become 1e-13 in dgetc2 and 1e-8 in dgetf2, while a tiny
  // nonzero pivot is kept.
  double eps = 0;          // threshold (getc2, getf2)
  const char* uplo = "L";  // potf2
  // A nonzero start separates adding from overwriting and from leaving alone: dgetf2 must return
  // 0.75 as 0.75, and potf2 on the identity must turn 0.5 into 0.5 + 0.
  double logdet_start = 0;
  // Arguments passed in place of n, n and max(1, n) (argument-error cases).
  std::int32_t m_arg = unset, n_arg = unset, lda_arg = unset;
  // Expected results. Empty vectors are not checked; a NaN in `diagonal` means "is NaN".
  std::int32_t info = 0;
  // One-based indices, as the kernels return them; {2, 2} for n = 2 means that step 1 took index 2
  // and step 2 stayed in place.
  std::vector<std::int32_t> ipiv = {}, jpiv = {};
  // Listed in elimination order, after the interchanges, so [2 1; 1 -2] gives {-2, 2.5} and not
  // the order of the input diagonal.
  std::vector<C> diagonal = {};
  // A replaced pivot counts in perturbed and also under its sign: dgetf2 on -0.0 expects perturbed
  // = 1 and nneg = 1.
  std::int32_t perturbed = 0, npos = 0, nneg = 0;
  double logdet = 0;  // expected logdet (start included)
  // Relative once the expected value exceeds 1 in magnitude, absolute below that. The
  // single-precision det rows loosen it because their logarithms carry float rounding.
  double logdet_tol = 1e-14;
  // Left empty, it asserts that the kernel printed nothing.
  std::string message = "";
};

// What a kernel left behind, in the same terms as the expectations in Case. Outputs that a kernel
// does not have keep their zeros here and match the defaults of Case, so the test can compare the
// counts without knowing which member ran.
struct Outcome {
  std::int32_t info = 0;
  std::vector<std::int32_t> ipiv, jpiv;
  std::vector<C> diagonal;
  std::int32_t perturbed = 0, npos = 0, nneg = 0;
  double logdet = 0;
  std::string message;
};

template <class T>
std::vector<T> entries(const Case& c) {
  // At least one element, so that data() is a usable address when n = 0 and the entry list is
  // empty.
  std::vector<T> v(std::max<std::size_t>(1, c.a.size()));
  for (std::size_t k = 0; k < c.a.size(); ++k) {
    // The complex kernels get the entries whole. For float the cast is where 1e-9 is rounded,
    // which is why the expected diagonals go through f32.
    if constexpr (std::is_same_v<T, std::complex<double>>)
      v[k] = c.a[k];
    else
      v[k] = static_cast<T>(c.a[k].real());
  }
  return v;
}

// Reads the diagonal back as complex doubles, so one comparison serves the three element types.
// The widening from float is exact.
template <class T>
std::vector<C> diagonal_of(const std::vector<T>& v, std::int32_t n) {
  std::vector<C> d;
  // The stride is n and not the lda handed to the kernel, since the block is stored with leading
  // dimension n. For n = 3 this reads elements 0, 4 and 8; for n = 0 it reads none.
  for (std::int32_t i = 0; i < n; ++i) d.emplace_back(v[static_cast<std::size_t>(i + i * n)]);
  return d;
}

// Holds the integers as named objects because the kernels take them by address.
struct Arguments {
  std::int32_t m, n, lda;
};
Arguments arguments(const Case& c) {
  // An override changes what the kernel is told, not how much memory the runner allocates. The
  // default lda is at least 1, so an empty block with n = 0 still passes a valid leading
  // dimension.
  return {c.m_arg != unset ? c.m_arg : c.n, c.n_arg != unset ? c.n_arg : c.n,
          c.lda_arg != unset ? c.lda_arg : std::max(1, c.n)};
}

// The three complete-pivoting kernels differ in element type alone, so the kernel is passed in as
// a parameter and T fixes the buffer type.
template <class T, class F>
Outcome run_getc2(const Case& c, F kernel) {
  Outcome o;
  std::vector<T> a = entries<T>(c);
  const std::size_t k = static_cast<std::size_t>(std::max(1, c.n));
  // -7 is no valid one-based index, so a pivot entry the kernel failed to write shows up as a
  // mismatch in rows that list pivots.
  o.ipiv.assign(k, -7);
  o.jpiv.assign(k, -7);
  const Arguments g = arguments(c);
  // info is compared in every row, and no row expects -99, so a kernel that forgets to set it on
  // success fails instead of passing on a leftover zero.
  o.info = -99;
  // Descriptor 1 is standard output, where the argument-error text is expected. The kernel runs
  // inside the capture, and its results land in o and a through the references.
  o.message = vdx::test::capture_fd(
      1, [&] { kernel(&g.n, a.data(), &g.lda, o.ipiv.data(), o.jpiv.data(), &o.perturbed, &c.eps, &o.info); });
  // Drops the padding element used for n = 0, because the vector comparison in the test includes
  // the length.
  o.ipiv.resize(static_cast<std::size_t>(c.n));
  o.jpiv.resize(static_cast<std::size_t>(c.n));
  o.diagonal = diagonal_of(a, c.n);
  // These kernels have no log-determinant argument, so the start value is carried over to keep the
  // common comparison valid.
  o.logdet = c.logdet_start;
  return o;
}

// Cholesky takes no threshold and returns no pivots or counts, so those fields stay at their
// defaults. The diagonal is read back after an argument error too: the rows with diagonal {4}
// check that the block was left as it was.
Outcome run_potf2(const Case& c) {
  Outcome o;
  std::vector<double> a = entries<double>(c);
  const Arguments g = arguments(c);
  // An in-out argument: it must be set before the call, as the kernel adds to it. For the 1x1
  // block 4 the lower form gives start + ln 4, while the upper form leaves the start alone.
  o.logdet = c.logdet_start;
  o.info = -99;
  o.message = vdx::test::capture_fd(1, [&] { dpotf2_vandrix_(c.uplo, &g.n, a.data(), &g.lda, &o.logdet, &o.info); });
  o.diagonal = diagonal_of(a, c.n);
  return o;
}

// Shared by the plain and det kernels in both precisions. The log-determinant and the threshold
// are doubles even for float blocks. With [2 1; 1 -2] the plain kernel leaves the start value, and
// the det kernel adds ln 2 + ln 2.5, taking absolute values of the pivots.
template <class T, class F>
Outcome run_real_getf2(const Case& c, F kernel) {
  Outcome o;
  std::vector<T> a = entries<T>(c);
  o.ipiv.assign(static_cast<std::size_t>(std::max(1, c.n)), -7);
  const Arguments g = arguments(c);
  o.logdet = c.logdet_start;
  o.info = -99;
  o.message = vdx::test::capture_fd(1, [&] {
    kernel(&g.m, &g.n, a.data(), &g.lda, o.ipiv.data(), &o.perturbed, &o.npos, &o.nneg, &o.logdet, &c.eps, &o.info);
  });
  o.ipiv.resize(static_cast<std::size_t>(c.n));
  o.diagonal = diagonal_of(a, c.n);
  return o;
}

// Separate from the real runner because the complex kernel has no sign counts and no
// log-determinant in its argument list. Its counts stay 0 and logdet keeps the start value.
Outcome run_zgetf2(const Case& c) {
  Outcome o;
  std::vector<C> a = entries<C>(c);
  o.ipiv.assign(static_cast<std::size_t>(std::max(1, c.n)), -7);
  const Arguments g = arguments(c);
  o.logdet = c.logdet_start;
  o.info = -99;
  o.message = vdx::test::capture_fd(
      1, [&] { zgetf2_vandrix_(&g.m, &g.n, a.data(), &g.lda, o.ipiv.data(), &o.perturbed, &c.eps, &o.info); });
  o.ipiv.resize(static_cast<std::size_t>(c.n));
  o.diagonal = diagonal_of(a, c.n);
  return o;
}

// Maps the table's member to its kernel and element type. A new enumerator needs a case here, with
// a T that matches the kernel's pointer type.
Outcome run(const Case& c) {
  switch (c.member) {
    case Member::dgetc2:
      return run_getc2<double>(c, dgetc2_vandrix_);
    case Member::zgetc2:
      return run_getc2<C>(c, zgetc2_vandrix_);
    case Member::sgetc2:
      return run_getc2<float>(c, sgetc2_vandrix_);
    case Member::dpotf2:
      return run_potf2(c);
    case Member::dgetf2:
      return run_real_getf2<double>(c, dgetf2_vandrix_);
    case Member::dgetf2det:
      return run_real_getf2<double>(c, dgetf2det_vandrix_);
    case Member::sgetf2:
      return run_real_getf2<float>(c, sgetf2_vandrix_);
    case Member::sgetf2det:
      return run_real_getf2<float>(c, sgetf2det_vandrix_);
    case Member::zgetf2:
      return run_zgetf2(c);
  }
  return {};
}

// Builds the exact text expected from an argument error, newline included. The position equals
// -info in the rows that use it. The field %2d pads a single digit, so position 3 prints with two
// spaces before it.
std::string illegal(const char* routine, int position) {
  char line[128];
  std::snprintf(line, sizeof line, "** On entry to %6s, parameter number %2d had an illegal value\n", routine,
                position);
  return line;
}

// Must stay above the table: objects at namespace scope in one source file are initialised in
// order of definition, and cases copies this vector. The zeros are positive, so their replacements
// are expected to be positive.
const std::vector<C> zeros3(9, C(0));

// clang-format off
const std::vector<Case> cases = {
    // ---- LU with complete pivoting
    {.name = "getc2_1x1_kept", .member = Member::dgetc2, .n = 1, .a = {5}, .ipiv = {1}, .jpiv = {1},
     .diagonal = {5}},
    {.name = "getc2_pivot_equal_to_eps_replaced_and_counted", .member = Member::dgetc2, .n = 1, .a = {1e-6},
     .eps = 1e-6, .ipiv = {1}, .jpiv = {1}, .diagonal = {1e-6}, .perturbed = 1},
    {.name = "getc2_small_negative_pivot_keeps_its_sign", .member = Member::dgetc2, .n = 1, .a = {-4e-7},
     .eps = 1e-6, .diagonal = {-1e-6}, .perturbed = 1},
    {.name = "getc2_eps0_keeps_a_tiny_nonzero_pivot", .member = Member::dgetc2, .n = 1, .a = {1e-300},
     .diagonal = {1e-300}},
    {.name = "getc2_eps0_zero_becomes_1e-13", .member = Member::dgetc2, .n = 1, .a = {0.0}, .diagonal = {1e-13},
     .perturbed = 1},
    {.name = "getc2_eps0_negative_zero_becomes_minus_1e-13", .member = Member::dgetc2, .n = 1, .a = {-0.0},
     .diagonal = {-1e-13}, .perturbed = 1},
    {.name = "getc2_all_zero_block_pivots_on_the_last_entry", .member = Member::dgetc2, .n = 3, .a = zeros3,
     .ipiv = {3, 3, 3}, .jpiv = {3, 3, 3}, .diagonal = {1e-13, 1e-13, 1e-13}, .perturbed = 3},
    // [4 1; -4 2]: |4| = |-4| in column 1, the later row wins; then 1 - (-1)(2) = 3.
    {.name = "getc2_tie_in_two_rows_later_row_wins", .member = Member::dgetc2, .n = 2, .a = {4, -4, 1, 2},
     .ipiv = {2, 2}, .jpiv = {1, 2}, .diagonal = {-4, 3}},
    // [1 2; 4 -4]: |4| = |-4| in row 2, the later column wins; then 1 - (-0.5)(4) = 3.
    {.name = "getc2_tie_in_one_row_later_column_wins", .member = Member::dgetc2, .n = 2, .a = {1, 4, 2, -4},
     .ipiv = {2, 2}, .jpiv = {2, 2}, .diagonal = {-4, 3}},
    {.name = "sgetc2_eps_1e-8_acts_as_0", .member = Member::sgetc2, .n = 1, .a = {1e-9}, .eps = 1e-8,
     .diagonal = {f32(1e-9)}},
    {.name = "sgetc2_eps_1e-8_zero_becomes_float_1e-8", .member = Member::sgetc2, .n = 1, .a = {0.0},
     .eps = 1e-8, .diagonal = {f32(1e-8)}, .perturbed = 1},
    {.name = "sgetc2_eps_1e-6_replaces_5e-7", .member = Member::sgetc2, .n = 1, .a = {-5e-7}, .eps = 1e-6,
     .diagonal = {-f32(1e-6)}, .perturbed = 1},
    {.name = "sgetc2_all_zero_block", .member = Member::sgetc2, .n = 3, .a = zeros3, .ipiv = {3, 3, 3},
     .jpiv = {3, 3, 3}, .diagonal = {f32(1e-8), f32(1e-8), f32(1e-8)}, .perturbed = 3},
    {.name = "zgetc2_tiny_complex_pivot_becomes_real", .member = Member::zgetc2, .n = 1, .a = {C(1e-20, -3e-20)},
     .eps = 1e-12, .diagonal = {C(1e-12, 0)}, .perturbed = 1},
    {.name = "zgetc2_sign_from_the_real_part", .member = Member::zgetc2, .n = 1, .a = {C(-1e-20, -3e-20)},
     .eps = 1e-12, .diagonal = {C(-1e-12, 0)}, .perturbed = 1},
    {.name = "zgetc2_last_pivot_follows_the_same_rule", .member = Member::zgetc2, .n = 2,
     .a = {C(2, 1), 0, 0, C(1e-20, 1e-20)}, .eps = 1e-12, .ipiv = {1, 2}, .jpiv = {1, 2},
     .diagonal = {C(2, 1), C(1e-12, 0)}, .perturbed = 1},
    // [NaN 1; 2 3]: the NaN is passed over (pivot 3), then reaches the last pivot.
    {.name = "getc2_nan_never_chosen_and_nan_pivot_reported", .member = Member::dgetc2, .n = 2,
     .a = {nan, 2, 1, 3}, .info = 2, .ipiv = {2, 2}, .jpiv = {2, 2}, .diagonal = {3, nan}},
    {.name = "getc2_infinite_pivot_reported", .member = Member::dgetc2, .n = 2, .a = {inf, 1, 1, 1}, .info = 1,
     .ipiv = {1, 2}, .jpiv = {1, 2}},
    {.name = "zgetc2_nan_pivot_reported", .member = Member::zgetc2, .n = 1, .a = {C(nan, 0)}, .info = 1},
    {.name = "getc2_lda_below_n_reported", .member = Member::dgetc2, .n = 2, .a = {1, 2, 3, 4}, .lda_arg = 1,
     .info = -3, .message = illegal("DGETC2", 3)},

    // ---- Cholesky with log-determinant
    {.name = "potf2_n0", .member = Member::dpotf2, .n = 0, .a = {}, .logdet_start = 0.75, .logdet = 0.75},
    {.name = "potf2_1x1_4_becomes_2_and_adds_ln4", .member = Member::dpotf2, .n = 1, .a = {4},
     .diagonal = {2}, .logdet = std::log(4.0)},
    {.name = "potf2_identity_unchanged_adds_0", .member = Member::dpotf2, .n = 3,
     .a = {1, 0, 0, 0, 1, 0, 0, 0, 1}, .logdet_start = 0.5, .diagonal = {1, 1, 1}, .logdet = 0.5},
    {.name = "potf2_zero_second_minor_stops_at_2", .member = Member::dpotf2, .n = 2, .a = {4, 2, 2, 1},
     .info = 2, .diagonal = {2, 0}, .logdet = std::log(4.0)},
    {.name = "potf2_upper_leaves_logdet", .member = Member::dpotf2, .n = 2, .a = {4, 2, 2, 5}, .uplo = "U",
     .logdet_start = 0.75, .diagonal = {2, 2}, .logdet = 0.75},
    {.name = "potf2_lower_case_letter_accepted", .member = Member::dpotf2, .n = 1, .a = {4}, .uplo = "l",
     .diagonal = {2}, .logdet = std::log(4.0)},
    {.name = "potf2_bad_uplo", .member = Member::dpotf2, .n = 1, .a = {4}, .uplo = "X", .info = -1,
     .diagonal = {4}, .message = illegal("DPOTF2", 1)},
    {.name = "potf2_negative_n", .member = Member::dpotf2, .n = 0, .a = {}, .n_arg = -1, .info = -2,
     .message = illegal("DPOTF2", 2)},
    {.name = "potf2_lda_too_small", .member = Member::dpotf2, .n = 1, .a = {4}, .lda_arg = 0, .info = -4,
     .diagonal = {4}, .message = illegal("DPOTF2", 4)},
    {.name = "potf2_nan_pivot_reported", .member = Member::dpotf2, .n = 1, .a = {nan}, .info = 1,
     .diagonal = {nan}},
    {.name = "potf2_infinite_pivot_reported", .member = Member::dpotf2, .n = 1, .a = {inf}, .info = 1,
     .diagonal = {inf}},
    {.name = "potf2_nan_below_reaches_the_next_pivot", .member = Member::dpotf2, .n = 2, .a = {4, nan, nan, 4},
     .info = 2, .diagonal = {2, nan}, .logdet = std::log(4.0)},

    // ---- diagonal pivoting
    // [2 1; 1 -2]: |-2| = |2|, the later index wins; pivots -2, then 2 - (1)(1)/(-2) = 2.5.
    {.name = "getf2_2_minus2_1_example", .member = Member::dgetf2, .n = 2, .a = {2, 1, 1, -2},
     .logdet_start = 0.75, .ipiv = {2, 2}, .diagonal = {-2, 2.5}, .npos = 1, .nneg = 1, .logdet = 0.75},
    {.name = "getf2det_2_minus2_1_example", .member = Member::dgetf2det, .n = 2, .a = {2, 1, 1, -2},
     .ipiv = {2, 2}, .diagonal = {-2, 2.5}, .npos = 1, .nneg = 1, .logdet = std::log(2.0) + std::log(2.5)},
    {.name = "sgetf2det_2_minus2_1_example", .member = Member::sgetf2det, .n = 2, .a = {2, 1, 1, -2},
     .ipiv = {2, 2}, .diagonal = {-2, 2.5}, .npos = 1, .nneg = 1, .logdet = std::log(2.0) + std::log(2.5),
     .logdet_tol = 1e-6},
    {.name = "zgetf2_2_minus2_1_example", .member = Member::zgetf2, .n = 2, .a = {2, 1, 1, -2}, .ipiv = {2, 2},
     .diagonal = {-2, 2.5}},
    {.name = "getf2det_1x1_positive", .member = Member::dgetf2det, .n = 1, .a = {3}, .ipiv = {1},
     .diagonal = {3}, .npos = 1, .logdet = std::log(3.0)},
    {.name = "getf2det_1x1_negative", .member = Member::dgetf2det, .n = 1, .a = {-3}, .ipiv = {1},
     .diagonal = {-3}, .nneg = 1, .logdet = std::log(3.0)},
    {.name = "getf2_eps0_zero_becomes_1e-8", .member = Member::dgetf2, .n = 1, .a = {0.0}, .diagonal = {1e-8},
     .perturbed = 1, .npos = 1},
    {.name = "getf2_eps0_negative_zero_becomes_minus_1e-8", .member = Member::dgetf2, .n = 1, .a = {-0.0},
     .diagonal = {-1e-8}, .perturbed = 1, .nneg = 1},
    {.name = "getf2_eps0_keeps_a_tiny_nonzero_pivot", .member = Member::dgetf2, .n = 1, .a = {-1e-300},
     .diagonal = {-1e-300}, .nneg = 1},
    {.name = "getf2_zero_diagonal_picks_the_last_entry", .member = Member::dgetf2, .n = 3, .a = zeros3,
     .eps = 1e-10, .ipiv = {3, 3, 3}, .diagonal = {1e-10, 1e-10, 1e-10}, .perturbed = 3, .npos = 3},
    {.name = "getf2det_adds_ln_eps_for_a_replaced_pivot", .member = Member::dgetf2det, .n = 1, .a = {-2e-11},
     .eps = 1e-10, .diagonal = {-1e-10}, .perturbed = 1, .nneg = 1, .logdet = std::log(1e-10)},
    {.name = "sgetf2_eps_1e-8_acts_as_0", .member = Member::sgetf2, .n = 1, .a = {1e-9}, .eps = 1e-8,
     .diagonal = {f32(1e-9)}, .npos = 1},
    {.name = "sgetf2_eps_1e-8_zero_becomes_float_1e-8", .member = Member::sgetf2, .n = 1, .a = {0.0},
     .eps = 1e-8, .diagonal = {f32(1e-8)}, .perturbed = 1, .npos = 1},
    {.name = "sgetf2det_eps_1e-6_replaces_5e-7", .member = Member::sgetf2det, .n = 1, .a = {5e-7}, .eps = 1e-6,
     .diagonal = {f32(1e-6)}, .perturbed = 1, .npos = 1,
     .logdet = static_cast<double>(std::log(static_cast<float>(1e-6))), .logdet_tol = 1e-7},
    {.name = "zgetf2_replaced_pivot_is_real", .member = Member::zgetf2, .n = 1, .a = {C(1e-20, -3e-20)},
     .eps = 1e-12, .diagonal = {C(1e-12, 0)}, .perturbed = 1},
    {.name = "getf2_nan_pivot_reported", .member = Member::dgetf2, .n = 1, .a = {nan}, .info = 1, .ipiv = {1}},
    // [2 0; Inf 1]: the pivot 2 is fine, its multiplier is not.
    {.name = "getf2_infinite_multiplier_reported", .member = Member::dgetf2, .n = 2, .a = {2, inf, 0, 1},
     .info = 1, .ipiv = {1, 2}},
    {.name = "zgetf2_infinite_pivot_reported", .member = Member::zgetf2, .n = 1, .a = {C(inf, 1)}, .info = 1},
    {.name = "getf2_negative_m", .member = Member::dgetf2, .n = 1, .a = {1}, .m_arg = -1, .info = -1,
     .diagonal = {1}, .message = illegal("DGETF2", 1)},
    {.name = "getf2det_negative_n", .member = Member::dgetf2det, .n = 1, .a = {1}, .n_arg = -1, .info = -2,
     .diagonal = {1}, .message = illegal("DGETF2", 2)},
    {.name = "getf2_lda_below_m", .member = Member::dgetf2, .n = 2, .a = {1, 0, 0, 1}, .lda_arg = 1, .info = -4,
     .diagonal = {1, 1}, .message = illegal("DGETF2", 4)},
    {.name = "zgetf2_negative_m", .member = Member::zgetf2, .n = 1, .a = {1}, .m_arg = -1, .info = -1,
     .diagonal = {1}, .message = illegal("ZGETF2", 1)},
    {.name = "sgetf2_negative_m", .member = Member::sgetf2, .n = 1, .a = {1}, .m_arg = -1, .info = -1,
     .diagonal = {1}, .message = illegal("SGETF2", 1)},
};
// clang-format on

class PivotKernelCases : public ::testing::TestWithParam<Case> {};

// Runs one row and compares everything it states. The checks are mostly non-fatal, so one failing
// row shows its wrong info, pivots and counts together.
TEST_P(PivotKernelCases, Table) {
  const Case& c = GetParam();
  const Outcome o = run(c);
  EXPECT_EQ(o.info, c.info);
  if (!c.ipiv.empty()) {
    EXPECT_EQ(o.ipiv, c.ipiv);
  }
  if (!c.jpiv.empty()) {
    EXPECT_EQ(o.jpiv, c.jpiv);
  }
  if (!c.diagonal.empty()) {
    // Fatal, because the loop below indexes both vectors with the same i.
    ASSERT_EQ(o.diagonal.size(), c.diagonal.size());
    for (std::size_t i = 0; i < c.diagonal.size(); ++i) {
      SCOPED_TRACE(i);
      // The NaN marker is tested on the real part alone; a NaN entry says nothing about the
      // imaginary part.
      if (std::isnan(c.diagonal[i].real())) {
        EXPECT_TRUE(std::isnan(o.diagonal[i].real()));
      } else {
        // Exact values: the replacements and the hand-checked pivots are exact.
        EXPECT_EQ(o.diagonal[i], c.diagonal[i]);
        // Equality treats -0.0 and 0.0 as the same, so the sign is checked separately. It matters
        // for potf2 on [4 2; 2 1], where the second pivot is 1 - 1 * 1 = 0 and must be positive
        // zero.
        EXPECT_EQ(std::signbit(o.diagonal[i].real()), std::signbit(c.diagonal[i].real()));
      }
    }
  }
  EXPECT_EQ(o.perturbed, c.perturbed);
  EXPECT_EQ(o.npos, c.npos);
  EXPECT_EQ(o.nneg, c.nneg);
  // For ln(1e-10), about -23.03, the default tolerance becomes about 2.3e-13. A NaN
  // log-determinant fails this check, so the rows with NaN pivots also require that the bad pivot
  // was not added.
  EXPECT_NEAR(o.logdet, c.logdet, c.logdet_tol * std::max(1.0, std::abs(c.logdet)));
  EXPECT_EQ(o.message, c.message);
}

// The last argument turns each row's name into the test name. Names must stay distinct after the
// replacement below, as GoogleTest rejects duplicates.
INSTANTIATE_TEST_SUITE_P(DenseKernels, PivotKernelCases, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           std::string name = info.param.name;
                           // GoogleTest accepts letters, digits and underscores here, so a name
                           // ending in 1e-13 ends in 1e_13. The cast to unsigned char is needed
                           // because isalnum is undefined for negative values other than EOF.
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

}  // namespace
