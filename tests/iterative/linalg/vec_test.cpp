// The dense vector `vec`: every operation against a plain loop on real and complex vectors of
// lengths 0, 1 and 1000, the kind rules of the copies, resizing, permutations, comparisons,
// printing, and the refused mixes of real and complex operands.
#include "iterative/linalg/vec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "iterative/runtime/mork_runtime.h"
#include "support/temp_cwd.h"

namespace {

using cplx = std::complex<double>;
constexpr double kEps = std::numeric_limits<double>::epsilon();

// A vector of n entries of the given kind with values in [-1, 1] (shifted to [0.5, 1.5]
// when positive is set), from a fixed seed.
vec* random_vec(int n, bool cpx, unsigned seed, bool positive = false) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> d(-1.0, 1.0);
  vec* v = cpx ? vec_new_cpx(static_cast<std::uint32_t>(n)) : vec_new(static_cast<std::uint32_t>(n));
  for (int i = 0; i < n * (cpx ? 2 : 1); ++i) v->v[i] = positive ? 1.0 + 0.5 * d(gen) : d(gen);
  return v;
}

std::vector<double> values(const vec* v) { return {v->v, v->v + v->n * (v->is_complex ? 2 : 1)}; }
cplx entry(const vec* v, int k) { return v->is_complex ? cplx(v->v[2 * k], v->v[2 * k + 1]) : cplx(v->v[k], 0.0); }

// Stored doubles of a vector of the kind, from complex entries.
std::vector<double> stored(const std::vector<cplx>& e, bool cpx) {
  std::vector<double> s;
  for (const cplx& z : e) {
    s.push_back(z.real());
    if (cpx) s.push_back(z.imag());
  }
  return s;
}

// Entry-wise results agree to a few rounding errors.
void expect_values(const std::vector<double>& got, const std::vector<double>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i)
    EXPECT_NEAR(got[i], want[i], 8 * kEps * (std::fabs(want[i]) + 1.0)) << "at " << i;
}
// A reduction over n terms of magnitude at most `scale`.
void expect_sum(double got, double want, int n, double scale) {
  EXPECT_NEAR(got, want, 4.0 * (n + 1) * kEps * scale);
}

struct Operation {
  const char* name;
  bool real, complex;  // kinds the operation takes
  std::function<void(int n, bool cpx)> check;
};

std::vector<Operation> operations() {
  return {
      {"vec_copy into a new vector", true, true,
       [](int n, bool c) {
         vec* x = random_vec(n, c, 1);
         vec* y = vec_copy(nullptr, x);
         EXPECT_EQ(y->is_complex, x->is_complex);
         expect_values(values(y), values(x));
         vec_release(x), vec_release(y);
       }},
      {"vec_copy into a given vector", true, true,
       [](int n, bool c) {
         vec* x = random_vec(n, c, 1);
         vec* y = random_vec(n, c, 2);
         EXPECT_EQ(vec_copy(y, x), y);
         expect_values(values(y), values(x));
         vec_release(x), vec_release(y);
       }},
      {"vec_copy_from", true, true,
       [](int n, bool c) {
         vec* x = random_vec(n, c, 1);
         vec* y = random_vec(n, c, 2);
         vec_copy_from(y, x->v);
         expect_values(values(y), values(x));
         vec_release(x), vec_release(y);
       }},
      {"vec_set", true, true,
       [](int n, bool c) {
         vec* x = random_vec(n, c, 1);
         vec_set(x, 2.5);
         expect_values(values(x), stored(std::vector<cplx>(n, cplx(2.5, 0.0)), c));
         vec_release(x);
       }},
      {"vec_set_cpx", false, true,
       [](int n, bool c) {
         vec* x = random_vec(n, c, 1);
         vec_set_cpx(x, 1.5, -0.5);
         expect_values(values(x), stored(std::vector<cplx>(n, cplx(1.5, -0.5)), c));
         vec_release(x);
       }},
      {"vec_clear", true, true,
       [](int n, bool c) {
         vec* x = random_vec(n, c, 1);
         vec_clear(x);
         expect_values(values(x), std::vector<double>(values(x).size(), 0.0));
         vec_release(x);
       }},
      {"vec_rand", true, true,
       [](int n, bool c) {
         vec* x = random_vec(n, c, 1);
         vec_rand(x);
         for (int k = 0; k < n; ++k) {
           EXPECT_GE(entry(x, k).real(), 0.0);
           EXPECT_LE(entry(x, k).real(), 1.0);
           EXPECT_EQ(entry(x, k).imag(), 0.0);
         }
         vec_release(x);
       }},
      {"vec_scale", true, true,
       [](int n, bool c) {
         vec* x = random_vec(n, c, 1);
         std::vector<double> want = values(x);
         for (double& d : want) d *= -1.75;
         EXPECT_EQ(vec_scale(x, -1.75), x);
         expect_values(values(x), want);
         vec_release(x);
       }},
      {"vec_copy_scaled", true, true,
       [](int n, bool c) {
         vec* x = random_vec(n, c, 1);
         std::vector<double> want = values(x);
         for (double& d : want) d *= 3.0;
         vec* y = vec_copy_scaled(nullptr, x, 3.0);
         EXPECT_EQ(y->is_complex, x->is_complex);
         expect_values(values(y), want);
         vec_release(x), vec_release(y);
       }},
      {"vec_copy_scaled_cpx", false, true,
       [](int n, bool c) {
         vec* x = random_vec(n, c, 1);
         std::vector<cplx> want;
         for (int k = 0; k < n; ++k) want.push_back(cplx(0.5, -2.0) * entry(x, k));
         vec* y = vec_copy_scaled_cpx(nullptr, x, 0.5, -2.0);
         expect_values(values(y), stored(want, true));
         vec_release(x), vec_release(y);
       }},
      {"vec_scale_vec by a vector of the same kind", true, true,
       [](int n, bool c) {
         vec* x = random_vec(n, c, 1);
         vec* w = random_vec(n, c, 2);
         std::vector<cplx> want;
         for (int k = 0; k < n; ++k) want.push_back(entry(x, k) * entry(w, k));
         vec_scale_vec(x, w);
         expect_values(values(x), stored(want, c));
         vec_release(x), vec_release(w);
       }},
      {"vec_scale_vec by a real vector", true, true,
       [](int n, bool c) {
         vec* x = random_vec(n, c, 1);
         vec* w = random_vec(n, false, 2);
         std::vector<cplx> want;
         for (int k = 0; k < n; ++k) want.push_back(entry(x, k) * w->v[k]);
         vec_scale_vec(x, w);
         expect_values(values(x), stored(want, c));
         vec_release(x), vec_release(w);
       }},
      {"vec_scale_vec_squared", true, false,
       [](int n, bool) {
         vec* x = random_vec(n, false, 1);
         vec* w = random_vec(n, false, 2);
         std::vector<double> want;
         for (int k = 0; k < n; ++k) want.push_back(x->v[k] * w->v[k] * w->v[k]);
         vec_scale_vec_squared(x, w);
         expect_values(values(x), want);
         vec_release(x), vec_release(w);
       }},
      {"vec_copy_scale_vec and _squared, w of the same kind", true, true,
       [](int n, bool c) {
         vec* x = random_vec(n, c, 1);
         vec* w = random_vec(n, c, 2);
         std::vector<cplx> once, twice;
         for (int k = 0; k < n; ++k) {
           once.push_back(entry(x, k) * entry(w, k));
           twice.push_back(entry(x, k) * entry(w, k) * entry(w, k));
         }
         vec* y = vec_copy_scale_vec(nullptr, x, w);
         vec* z = vec_copy_scale_vec_squared(nullptr, x, w);
         EXPECT_EQ(y->is_complex, c ? 1 : 0);
         expect_values(values(y), stored(once, c));
         expect_values(values(z), stored(twice, c));
         vec_release(x), vec_release(w), vec_release(y), vec_release(z);
       }},
      {"vec_copy_scale_vec and _squared, real w", true, true,
       [](int n, bool c) {
         vec* x = random_vec(n, c, 1);
         vec* w = random_vec(n, false, 2);
         std::vector<cplx> once, twice;
         for (int k = 0; k < n; ++k) {
           once.push_back(entry(x, k) * w->v[k]);
           twice.push_back(entry(x, k) * (w->v[k] * w->v[k]));
         }
         vec* y = vec_copy_scale_vec(nullptr, x, w);
         vec* z = vec_copy_scale_vec_squared(nullptr, x, w);
         expect_values(values(y), stored(once, c));
         expect_values(values(z), stored(twice, c));
         vec_release(x), vec_release(w), vec_release(y), vec_release(z);
       }},
      {"vec_scale_vec_recip", true, true,
       [](int n, bool c) {
         vec* x = random_vec(n, c, 1);
         vec* w = random_vec(n, false, 2, true);
         std::vector<cplx> want;
         for (int k = 0; k < n; ++k) want.push_back(entry(x, k) / w->v[k]);
         vec_scale_vec_recip(x, w);
         expect_values(values(x), stored(want, c));
         vec_scale_vec_recip(x, nullptr);
         expect_values(values(x), stored(want, c));
         vec_release(x), vec_release(w);
       }},
      {"vec_recip, vec_sqrt, vec_apply_func", true, false,
       [](int n, bool) {
         vec* x = random_vec(n, false, 1, true);
         std::vector<double> r, s, e;
         for (int k = 0; k < n; ++k) {
           r.push_back(1.0 / x->v[k]);
           s.push_back(std::sqrt(1.0 / x->v[k]));
           e.push_back(std::exp(std::sqrt(1.0 / x->v[k])));
         }
         vec_recip(x);
         expect_values(values(x), r);
         vec_sqrt(x);
         expect_values(values(x), s);
         vec_apply_func(x, [](double t) { return std::exp(t); });
         expect_values(values(x), e);
         vec_release(x);
       }},
      {"vec_dot", true, false,
       [](int n, bool) {
         vec* x = random_vec(n, false, 1);
         vec* y = random_vec(n, false, 2);
         double want = 0.0;
         for (int k = 0; k < n; ++k) want += x->v[k] * y->v[k];
         expect_sum(vec_dot(x, y), want, n, 1.0);
         vec_release(x), vec_release(y);
       }},
      {"vec_dot_cpx is not conjugated", false, true,
       [](int n, bool) {
         vec* x = random_vec(n, true, 1);
         vec* y = random_vec(n, true, 2);
         cplx want = 0.0;
         for (int k = 0; k < n; ++k) want += entry(x, k) * entry(y, k);
         double re = 9, im = 9;
         vec_dot_cpx(x, y, &re, &im);
         expect_sum(re, want.real(), n, 2.0);
         expect_sum(im, want.imag(), n, 2.0);
         vec_release(x), vec_release(y);
       }},
      {"vec_1_norm", true, false,
       [](int n, bool) {
         vec* x = random_vec(n, false, 1);
         double want = 0.0;
         for (int k = 0; k < n; ++k) want += std::fabs(x->v[k]);
         expect_sum(vec_1_norm(x), want, n, 1.0);
         vec_release(x);
       }},
      {"vec_euclid_norm conjugates for complex entries", true, true,
       [](int n, bool c) {
         vec* x = random_vec(n, c, 1);
         double want = 0.0;
         for (int k = 0; k < n; ++k) want += std::norm(entry(x, k));
         EXPECT_NEAR(vec_euclid_norm(x), std::sqrt(want), 4.0 * (n + 1) * kEps);
         vec_release(x);
       }},
      {"vec_inf_norm and vec_min_norm use the modulus", true, true,
       [](int n, bool c) {
         vec* x = random_vec(n, c, 1);
         double hi = 0.0, lo = std::numeric_limits<double>::max();
         for (int k = 0; k < n; ++k) hi = std::max(hi, std::abs(entry(x, k))), lo = std::min(lo, std::abs(entry(x, k)));
         EXPECT_NEAR(vec_inf_norm(x), hi, 4 * kEps);
         if (n == 0)
           EXPECT_EQ(vec_min_norm(x), std::numeric_limits<double>::max());
         else
           EXPECT_NEAR(vec_min_norm(x), lo, 4 * kEps);
         vec_release(x);
       }},
      {"vec_add, vec_sub", true, true,
       [](int n, bool c) {
         vec* x = random_vec(n, c, 1);
         vec* y = random_vec(n, c, 2);
         std::vector<cplx> s, d;
         for (int k = 0; k < n; ++k) s.push_back(entry(x, k) + entry(y, k)), d.push_back(entry(x, k) - entry(y, k));
         vec* a = vec_add(nullptr, x, y);
         vec* b = vec_sub(nullptr, x, y);
         expect_values(values(a), stored(s, c));
         expect_values(values(b), stored(d, c));
         EXPECT_EQ(vec_sub(a, x, y), a);
         expect_values(values(a), stored(d, c));
         vec_release(x), vec_release(y), vec_release(a), vec_release(b);
       }},
      {"vec_mul", true, false,
       [](int n, bool) {
         vec* x = random_vec(n, false, 1);
         vec* y = random_vec(n, false, 2);
         std::vector<double> want;
         for (int k = 0; k < n; ++k) want.push_back(x->v[k] * y->v[k]);
         vec* z = vec_mul(nullptr, x, y);
         expect_values(values(z), want);
         vec_release(x), vec_release(y), vec_release(z);
       }},
      {"vec_axpy", true, true,
       [](int n, bool c) {
         vec* x = random_vec(n, c, 1);
         vec* y = random_vec(n, c, 2);
         std::vector<cplx> want;
         for (int k = 0; k < n; ++k) want.push_back(-0.75 * entry(x, k) + entry(y, k));
         vec* z = vec_axpy(nullptr, x, y, -0.75);
         EXPECT_EQ(z->is_complex, c ? 1 : 0);
         expect_values(values(z), stored(want, c));
         EXPECT_EQ(vec_axpy(y, x, y, -0.75), y);  // in place
         expect_values(values(y), stored(want, c));
         vec_release(x), vec_release(y), vec_release(z);
       }},
      {"vec_axpby", true, true,
       [](int n, bool c) {
         vec* x = random_vec(n, c, 1);
         vec* y = random_vec(n, c, 2);
         std::vector<cplx> want;
         for (int k = 0; k < n; ++k) want.push_back(2.0 * entry(x, k) - 0.5 * entry(y, k));
         vec* z = vec_axpby(nullptr, x, y, 2.0, -0.5);
         expect_values(values(z), stored(want, c));
         vec_release(x), vec_release(y), vec_release(z);
       }},
      {"vec_axpby_cpx", false, true,
       [](int n, bool) {
         vec* x = random_vec(n, true, 1);
         vec* y = random_vec(n, true, 2);
         std::vector<cplx> want;
         for (int k = 0; k < n; ++k) want.push_back(cplx(0.25, 1.5) * entry(x, k) + 3.0 * entry(y, k));
         vec* z = vec_axpby_cpx(nullptr, x, y, 0.25, 1.5, 3.0);
         expect_values(values(z), stored(want, true));
         vec_release(x), vec_release(y), vec_release(z);
       }},
      {"permutations scatter and gather, copied and in place", true, true,
       [](int n, bool c) {
         std::vector<std::int32_t> p(static_cast<std::size_t>(n));
         std::iota(p.begin(), p.end(), 0);
         std::shuffle(p.begin(), p.end(), std::mt19937(5));
         const vec_perm perm{static_cast<std::uint32_t>(n), p.data()};
         vec* x = random_vec(n, c, 1);
         std::vector<cplx> scatter(static_cast<std::size_t>(n)), gather(static_cast<std::size_t>(n));
         for (int k = 0; k < n; ++k) scatter[p[k]] = entry(x, k), gather[k] = entry(x, p[k]);
         vec* s = vec_copy_permute(nullptr, x, &perm);
         vec* g = vec_copy_permute_inverse(nullptr, x, &perm);
         expect_values(values(s), stored(scatter, c));
         expect_values(values(g), stored(gather, c));
         vec* back = vec_copy_permute_inverse(nullptr, s, &perm);
         expect_values(values(back), values(x));
         vec* y = vec_copy(nullptr, x);
         vec_permute(y, &perm);
         expect_values(values(y), stored(scatter, c));
         vec_copy(y, x);
         vec_permute_inverse(y, &perm);
         expect_values(values(y), stored(gather, c));
         for (vec* v : {x, s, g, back, y}) vec_release(v);
       }},
      {"block permutations", true, false,
       [](int n, bool) {
         const std::uint32_t bs = n % 4 == 0 && n > 0 ? 4 : 1;
         const int blocks = n / static_cast<int>(bs);
         std::vector<std::int32_t> p(static_cast<std::size_t>(blocks));
         std::iota(p.begin(), p.end(), 0);
         std::shuffle(p.begin(), p.end(), std::mt19937(6));
         const vec_perm perm{static_cast<std::uint32_t>(blocks), p.data()};
         vec* x = random_vec(n, false, 1);
         std::vector<double> scatter(static_cast<std::size_t>(n)), gather(static_cast<std::size_t>(n));
         for (int j = 0; j < blocks; ++j)
           for (std::uint32_t i = 0; i < bs; ++i) {
             scatter[p[j] * bs + i] = x->v[j * bs + i];
             gather[j * bs + i] = x->v[p[j] * bs + i];
           }
         vec* s = vec_copy_block_permute(nullptr, x, &perm, bs);
         vec* g = vec_copy_block_permute_inverse(nullptr, x, &perm, bs);
         expect_values(values(s), scatter);
         expect_values(values(g), gather);
         vec_release(x), vec_release(s), vec_release(g);
       }},
      {"vec_concat", true, false,
       [](int n, bool) {
         vec* x = random_vec(n, false, 1);
         vec* y = random_vec(n / 2 + 1, false, 2);
         std::vector<double> want = values(x);
         for (double d : values(y)) want.push_back(d);
         vec* z = vec_concat(nullptr, x, y);
         expect_values(values(z), want);
         vec_release(x), vec_release(y), vec_release(z);
       }},
      {"comparisons", true, false,
       [](int n, bool) {
         vec* x = random_vec(n, false, 1);
         vec* y = vec_copy(nullptr, x);
         double worst = 0.0, big = 0.0;
         bool nonnegative = true;
         for (int k = 0; k < n; ++k) {
           y->v[k] += 1e-3 * (k % 3);
           worst = std::max(worst, std::fabs(y->v[k] - x->v[k]));
           big = std::max(big, std::fabs(x->v[k]));
           nonnegative = nonnegative && x->v[k] >= 0.0;
         }
         EXPECT_EQ(vec_equal(x, x), 1);
         EXPECT_EQ(vec_equal_up_to(x, y, worst), 1);
         EXPECT_EQ(vec_equal_up_to(x, y, worst * 0.5), worst > 0.0 ? 0 : 1);
         EXPECT_EQ(vec_check_positive(x), nonnegative ? 1 : 0);
         EXPECT_EQ(vec_check_bound(x, big), 1);
         EXPECT_EQ(vec_check_bound(x, big * 0.5), big > 0.0 ? 0 : 1);
         vec_release(x), vec_release(y);
       }},
  };
}

TEST(Vec, EveryOperationAgreesWithAPlainLoop) {
  vdx::test::TemporaryWorkingDirectory cwd;
  for (const Operation& op : operations())
    for (bool c : {false, true}) {
      if (!(c ? op.complex : op.real)) continue;
      for (int n : {0, 1, 1000}) {
        SCOPED_TRACE(testing::Message() << op.name << (c ? " complex" : " real") << " n = " << n);
        const int status = vdx::mork::run_guarded([&] { op.check(n, c); });
        EXPECT_EQ(status, 0);
      }
    }
}

TEST(Vec, CopiesFollowTheKindRules) {
  vec* c = vec_new_cpx(2);
  const double cv[] = {1, 2, 3, 4};
  vec_copy_from(c, cv);
  vec* r = vec_new_zero(2, 0);
  r->v[0] = 7, r->v[1] = 8;
  // A complex vector has no real copy: the destination comes back untouched.
  EXPECT_EQ(vec_copy(r, c), r);
  EXPECT_EQ(values(r), (std::vector<double>{7, 8}));
  // A real vector copied into a complex one gets zero imaginary parts.
  vec_copy(c, r);
  EXPECT_EQ(values(c), (std::vector<double>{7, 0, 8, 0}));
  vec_set(c, 5);
  EXPECT_EQ(values(c), (std::vector<double>{5, 0, 5, 0}));
  vec_release(c), vec_release(r);
}

TEST(Vec, ConstructorsViewsAndResizing) {
  vec* e = vec_new_zero(0, 1);
  EXPECT_EQ(e->n, 0);
  EXPECT_EQ(e->capacity, 0);
  EXPECT_EQ(e->is_complex, 1);
  double re = 1, im = 1;
  vec_dot_cpx(e, e, &re, &im);
  EXPECT_EQ(re, 0.0);
  EXPECT_EQ(im, 0.0);
  EXPECT_EQ(vec_euclid_norm(e), 0.0);
  vec_release(e);

  vec view;
  vec_init(&view, 5);
  EXPECT_EQ(view.n, 5);
  EXPECT_EQ(view.v, nullptr);
  EXPECT_EQ(view.capacity, 0);
  EXPECT_EQ(view.is_complex, 0);

  double data[4] = {1, 2, 3, 4};
  vec* w = vec_new_from_cpx(2, data);
  EXPECT_EQ(w->v, data);
  EXPECT_EQ(w->capacity, 2);
  EXPECT_EQ(w->is_complex, 1);
  _mork_free(w);  // the record only: the data is the caller's

  vec* v = vec_new_cpx(3);
  for (int i = 0; i < 6; ++i) v->v[i] = i;
  vec_resize(v, 2);
  EXPECT_EQ(v->n, 2);
  EXPECT_EQ(v->capacity, 3);
  vec_resize(v, 10);
  EXPECT_EQ(v->n, 10);
  EXPECT_EQ(v->capacity, 10);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(v->v[i], i);
  v->v[19] = 1.0;  // the whole storage is there
  vec_resize(v, 4);
  EXPECT_EQ(v->capacity, 10);
  vec_free(v);
  vec_release(nullptr);
}

TEST(Vec, ComparisonsLetNaNPassAndTreatATinyDifferenceAsEqual) {
  double a[] = {0.5, NAN}, b[] = {0.5 + 0x1p-60, 0.0};
  vec x{2, a, 2, 0}, y{2, b, 2, 0};
  EXPECT_EQ(vec_equal(&x, &y), 1);
  b[0] = 0.5 + 1e-10;
  EXPECT_EQ(vec_equal(&x, &y), 0);
  EXPECT_EQ(vec_check_positive(&x), 1);
  EXPECT_EQ(vec_check_bound(&x, 1.0), 1);
}

// The Euclidean norm never becomes 0 for a nonzero vector nor infinite for a finite one (the
// scaled form where the plain sum of squares underflows or overflows), real and complex, and
// keeps the plain sum bit for bit on ordinary data; non-finite entries give what they give.
TEST(Vec, TheEuclideanNormSurvivesSquaresThatUnderflowOrOverflow) {
  struct Case {
    const char* what;
    std::vector<double> v;
    int is_complex;
    double want;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {"squares underflow", {3e-300, 4e-300}, 0, 5e-300},
      {"subnormal entries", {3 * 0x1p-1070, 4 * 0x1p-1070}, 0, 5 * 0x1p-1070},
      {"squares overflow", {3e300, -4e300}, 0, 5e300},
      {"complex, squares underflow", {3e-200, 0.0, 0.0, 4e-200}, 1, 5e-200},
      {"complex, squares overflow", {0.0, 3e200, 4e200, 0.0}, 1, 5e200},
      {"zero", {0.0, 0.0, 0.0}, 0, 0.0},
      {"an infinite entry", {1.0, inf}, 0, inf},
  };
  for (const Case& k : cases) {
    std::vector<double> data = k.v;
    vec x{static_cast<std::int32_t>(data.size()) / (k.is_complex ? 2 : 1), data.data(), 0, k.is_complex};
    if (std::isinf(k.want))
      EXPECT_EQ(vec_euclid_norm(&x), k.want) << k.what;
    else
      EXPECT_NEAR(vec_euclid_norm(&x), k.want, 4 * std::numeric_limits<double>::epsilon() * k.want) << k.what;
  }
  std::vector<double> with_nan = {1.0, std::nan("")};
  vec y{2, with_nan.data(), 0, 0};
  EXPECT_TRUE(std::isnan(vec_euclid_norm(&y)));
  // Ordinary data: exactly the square root of the plain sum, in order.
  std::mt19937 gen(5);
  std::uniform_real_distribution<double> u(-1e3, 1e3);
  std::vector<double> plain(1000);
  for (double& d : plain) d = u(gen) * std::pow(10.0, static_cast<int>(gen() % 200) - 100);
  double s = 0.0;
  for (double d : plain) s += d * d;
  vec z{1000, plain.data(), 0, 0};
  EXPECT_EQ(vec_euclid_norm(&z), std::sqrt(s));
}

// Mixed or mismatched operands that would take an operation outside its vectors, or that have
// no defined result, are refused with the condition in the log; the operands stay valid.
TEST(Vec, MismatchedOperandsAreRefused) {
  vdx::test::TemporaryWorkingDirectory cwd;
  vec* r3 = vec_new_zero(3, 0);
  vec* r4 = vec_new_zero(4, 0);
  vec* c3 = vec_new_zero(3, 1);
  vec bad{3, r3->v, 3, 2};
  std::int32_t out_of_range[] = {0, 3, 1};
  const vec_perm wild{3, out_of_range};
  std::int32_t two[] = {1, 0};
  const vec_perm short_perm{2, two};
  double re, im;
  struct Case {
    const char* what;
    std::function<void()> call;
    const char* condition;
  };
  const Case cases[] = {
      {"dot of different lengths", [&] { vec_dot(r3, r4); }, "x->n == y->n"},
      {"dot of a complex vector", [&] { vec_dot(c3, c3); }, "x->is_complex == 0"},
      {"unconjugated dot with a real operand", [&] { vec_dot_cpx(c3, r3, &re, &im); }, "is_complex == 1"},
      {"axpy of different kinds", [&] { vec_axpy(nullptr, r3, c3, 1.0); }, "x->is_complex == y->is_complex"},
      {"axpy into a short vector", [&] { vec_axpy(r4, r3, r3, 1.0); }, "y->n == z->n"},
      {"axpby with a real operand", [&] { vec_axpby(nullptr, c3, r3, 1.0, 1.0); }, "x->is_complex == y->is_complex"},
      {"axpby into a real destination", [&] { vec_axpby(r3, c3, c3, 1.0, 1.0); }, "z->is_complex == x->is_complex"},
      {"axpby_cpx of real operands", [&] { vec_axpby_cpx(nullptr, r3, r3, 1, 0, 1); }, "is_complex == 1"},
      {"real vector scaled by a complex one", [&] { vec_scale_vec(r3, c3); }, "!(v->is_complex == 0 && w->is_complex == 1)"},
      {"copy_scale_vec real by complex", [&] { vec_copy_scale_vec(nullptr, r3, c3); }, "!(v->is_complex == 0"},
      {"copy_scale_vec_squared into a real destination", [&] { vec_copy_scale_vec_squared(r3, c3, r3); },
       "dst->is_complex == v->is_complex"},
      {"copy of different lengths", [&] { vec_copy(r4, r3); }, "dst->n == src->n"},
      {"copy of an invalid kind", [&] { vec_copy(nullptr, &bad); }, "src->is_complex == 0 || src->is_complex == 1"},
      {"permutation entry out of range", [&] { vec_copy_permute(nullptr, r3, &wild); }, "p->p[k] < bound"},
      {"permutation of another length", [&] { vec_permute(r3, &short_perm); }, "p->n"},
      {"block permutation of a complex vector", [&] { vec_copy_block_permute(nullptr, c3, &short_perm, 1); },
       "src->is_complex == 0"},
      {"block size 0", [&] { vec_copy_block_permute(nullptr, r4, &short_perm, 0); }, "bs >= 1"},
      {"concat into a vector of the wrong length", [&] { vec_concat(r4, r3, r3); }, "dst->n == first->n + second->n"},
      {"no source", [&] { vec_copy(r3, nullptr); }, "src != nullptr"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(vdx::mork::kLogFile);
    EXPECT_EQ(vdx::mork::run_guarded(c.call), -1);
    std::ifstream in(vdx::mork::kLogFile);
    std::stringstream log;
    log << in.rdbuf();
    EXPECT_NE(log.str().find(c.condition), std::string::npos) << log.str();
  }
  EXPECT_EQ(vec_dot(r3, r3), 0.0);
  vec_release(r3), vec_release(r4), vec_release(c3);
}

TEST(Vec, PrintWritesOneLogLinePerPiece) {
  vdx::test::TemporaryWorkingDirectory cwd;
  auto printed = [](int n) {
    std::filesystem::remove(vdx::mork::kLogFile);
    vec* v = vec_new(static_cast<std::uint32_t>(n));
    for (int k = 0; k < n; ++k) v->v[k] = k;
    vec_print(v);
    vec_release(v);
    std::ifstream in(vdx::mork::kLogFile);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  };
  const std::vector<std::string> empty = printed(0);
  EXPECT_EQ(empty, (std::vector<std::string>{"[VANDRIX/ML]>> Inf_Norm of Vector 0.000000e+00", "[VANDRIX/ML]>> (",
                                             "[VANDRIX/ML]>> )", "[VANDRIX/ML]>>  "}));
  const std::vector<std::string> all = printed(26);
  ASSERT_EQ(all.size(), 26u + 4u);
  EXPECT_EQ(all[0], "[VANDRIX/ML]>> Inf_Norm of Vector 2.500000e+01");
  EXPECT_EQ(all[2], "[VANDRIX/ML]>>      0.00000000 ");
  const std::vector<std::string> cut = printed(27);
  ASSERT_EQ(cut.size(), 26u + 5u);
  EXPECT_EQ(cut[15], "[VANDRIX/ML]>>  ... ");
  EXPECT_EQ(cut[16], "[VANDRIX/ML]>>     14.00000000 ");
}

}  // namespace
