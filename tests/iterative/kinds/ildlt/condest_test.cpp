// The incremental estimators of the rows of L^-1: hand computations of every strategy, the
// 2x2 tie rule, the complex strategy rule, the committed forms and their undo, the row of U,
// random unit lower factors against dense inverses, and the exported forms' error values.
#include "iterative/kinds/ildlt/condest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "iterative/linalg/smat_fixture.h"
#include "iterative/records_fixture.h"
#include "support/alloc_injection.h"

namespace {

using cplx = std::complex<double>;
using vdx::test::smat_ref::from_rows;
constexpr double kUnset = -123.0;  // a recorded estimate the call must leave alone

class Condest : public vdx::test::MorkRecords {};

vec* real_vec(const std::vector<double>& v, int capacity = 0) {
  vec* x = vec_new(static_cast<std::uint32_t>(std::max<int>(capacity, static_cast<int>(v.size()))));
  x->n = static_cast<std::int32_t>(v.size());
  std::memset(x->v, 0, sizeof(double) * x->capacity);
  std::memcpy(x->v, v.data(), sizeof(double) * v.size());
  return x;
}
vec* complex_vec(const std::vector<cplx>& v) {
  vec* x = vec_new_cpx(static_cast<std::uint32_t>(v.size()));
  std::memcpy(x->v, v.data(), sizeof(cplx) * v.size());
  return x;
}
std::vector<double> values(const vec* v, int count) { return std::vector<double>(v->v, v->v + count); }
std::vector<std::int32_t> values(const perm* p) { return std::vector<std::int32_t>(p->p, p->p + p->n); }
perm* counters(int n, std::int32_t value) {
  perm* p = perm_new(static_cast<std::uint32_t>(n));
  perm_set(p, value);
  return p;
}

// A 1x1 column at step k: w (the pivot at k), the list, r as the column finds it.
struct Column11 {
  const char* name;
  std::vector<double> w;
  std::vector<std::int32_t> P;
  std::vector<double> r;
  int r_capacity;  // room of r (0: its entries)
  int r_length;    // r's length (0: its entries)
  int k, dd;
};

// Column 1: d = 2, r'_k = 0.5, (w_i, rho_i) = (1, 0.25), (-4, 1): p = 0.25, m = -0.75, the sums
// of the moduli 0.5 and 4.5, their maxima 0.5 and 4, the counts (X = |rho|) -1 and 1 and
// (X = |d w|) -2 and -1. Column 2: d = 1, r'_k = -0.5 at offset 2 (behind r's length), (w_i,
// rho_i) = (0.5, 0), (0.25, 2): p = 1.5, m = -0.5, sums 3.125 and 2.125, maxima 2.375 and
// 1.875, counts 1 and 0, and 1 and 1. The empty column: d = 4, r'_k = 0.
const Column11 kColumn1{"column 1", {9, 2, 1, -4}, {0, 2, 3}, {0.125, 0.5, 0.25, 1}, 0, 0, 1, 0};
const Column11 kColumn2{"column 2", {9, 1, 0.5, 0.25}, {3, 2, 1}, {0, 0, 0, -0.5, 0, 2}, 8, 4, 1, 2};
const Column11 kEmpty{"empty column", {9, 4}, {}, {0, 0}, 0, 0, 1, 0};

struct Expect11 {
  const Column11* c;
  int strat;
  double kappa;
  double eta, x, recorded;  // recorded kUnset: left alone
};

// Strategies 0 to 5 (and an inert one) on hand-computed columns: the estimate, the chosen
// value, the recorded estimate, and the running vector after the commit.
TEST_F(Condest, Tentative1x1StrategiesMatchTheHandComputation) {
  const Expect11 cases[] = {
      {&kColumn1, 0, 10, 0.75, -0.75, -0.75}, {&kColumn1, 1, 10, 1.5, -1.5, -1.5},
      {&kColumn1, 2, 10, 0.75, 1.5, -0.75},   {&kColumn1, 3, 10, 4.0, -0.75, 1.5},
      {&kColumn1, 3, 3, 4.0, 0.0, kUnset},    {&kColumn1, 4, 10, 0.75, -0.75, -0.75},
      {&kColumn1, 5, 10, 0.75, -0.75, -0.75}, {&kColumn1, 6, 10, 0.0, 0.0, kUnset},
      {&kColumn1, -1, 10, 0.0, 0.0, kUnset},  {&kColumn2, 0, 10, 1.5, 1.5, 1.5},
      {&kColumn2, 1, 10, 1.5, 1.5, 1.5},      {&kColumn2, 2, 10, 1.5, 3.0625, 1.5},
      {&kColumn2, 3, 10, 2.375, 1.5, 1.5},    {&kColumn2, 4, 10, 0.5, -0.5, -0.5},
      {&kColumn2, 5, 10, 0.5, -0.5, -0.5},    {&kEmpty, 0, 10, 0.25, -0.25, -0.25},
      {&kEmpty, 1, 10, 1.0, -1.0, -1.0},      {&kEmpty, 2, 10, 0.25, -0.25, -0.25},
      {&kEmpty, 3, 10, 1.0, 0.25, 1.0},       {&kEmpty, 4, 10, 0.25, -0.25, -0.25},
  };
  for (const Expect11& e : cases) {
    const Column11& c = *e.c;
    const std::string what = std::string(c.name) + ", strategy " + std::to_string(e.strat);
    vec* w = real_vec(c.w);
    vec* r = real_vec(c.r, c.r_capacity);
    if (c.r_length) r->n = c.r_length;
    perm* cnt = counters(c.r_capacity ? c.r_capacity : static_cast<int>(c.r.size()), 5);
    const int room = std::max<int>(r->n, r->capacity);
    double x = 99, recorded = kUnset;
    const double eta = cond_Lk11_delayed_est(c.P.data(), w, static_cast<std::int32_t>(c.P.size()), e.strat, r, cnt, c.k,
                                             &x, c.dd, &recorded, 0, e.kappa);
    EXPECT_EQ(eta, e.eta) << what;
    EXPECT_EQ(x, e.x) << what;
    EXPECT_EQ(recorded, e.recorded) << what;
    // The estimate changes nothing; the commit adds w_i x at i + dd.
    std::vector<double> want = values(r, room);
    EXPECT_EQ(values(cnt), std::vector<std::int32_t>(cnt->n, 5)) << what;
    cond_Lk11_delayed_commit(c.P.data(), w, static_cast<std::int32_t>(c.P.size()), r, cnt, c.k, &x, c.dd, 0);
    for (std::int32_t i : c.P)
      if (i > c.k) want[i + c.dd] += c.w[i] * x;
    EXPECT_EQ(values(r, room), want) << what;
    vec_release(w);
    vec_release(r);
    perm_free(cnt);
  }
}

// The first step of a factorization clears r (all its room) and the counters first.
TEST_F(Condest, TheFirstStepClearsTheRunningVectorAndTheCounters) {
  vec* w = real_vec({1, 0.5, -0.5});
  vec* r = real_vec({3, 3, 3}, 6);
  std::fill(r->v, r->v + 6, 3.0);
  perm* cnt = counters(6, 7);
  const std::int32_t P[] = {1, 2};
  double x = 0, recorded = 0;
  // p = 1, m = -1 on a clear r: the sums tie and strategy 0 takes m.
  EXPECT_EQ(cond_Lk11_delayed_est(P, w, 2, 0, r, cnt, 0, &x, 0, &recorded, 0, 10.0), 1.0);
  EXPECT_EQ(x, -1.0);
  EXPECT_EQ(values(r, 6), std::vector<double>(6, 0.0));
  EXPECT_EQ(values(cnt), std::vector<std::int32_t>(6, 0));
  vec_release(w);
  vec_release(r);
  perm_free(cnt);
}

// The 2x2 estimate on B = [[1, 1], [1, 0]] (B^-1 = [[0, 1], [1, -1]]) at k = 1 with r'_k = 0.5,
// r'_k+1 = -0.25 and two rows (w1, w2, rho) = (2, -1, 1), (0.5, 0.5, -2): strategies 0 to 2
// choose (+1, -1), 3 to 5 the candidate (-1, +1) by its count.
TEST_F(Condest, Tentative2x2StrategiesMatchTheHandComputation) {
  struct Expect {
    int strat;
    double kappa, eta, x1, x2, rec1, rec2;
  };
  const Expect cases[] = {
      {0, 100, 1.25, 1.25, -2.75, 1.25, -2.75}, {1, 100, 1.25, 1.25, -2.75, 1.25, -2.75},
      {2, 100, 1.25, 1.25, -2.75, 1.25, -2.75}, {3, 100, 4.25, 1.25, -0.75, 0.5, 1.25},
      {3, 1, 6.25, 0, 0, kUnset, kUnset},       {4, 100, 1.25, 1.25, -0.75, 1.25, -0.75},
      {5, 100, 1.25, 1.25, -0.75, 1.25, -0.75}, {6, 100, 0, 0, 0, kUnset, kUnset},
  };
  const std::vector<double> w1v{9, 1, 1, 2, 0.5}, w2v{9, 9, 0, -1, 0.5};
  const std::int32_t P[] = {2, 3, 0, 4};
  for (const Expect& e : cases) {
    const std::string what = "strategy " + std::to_string(e.strat) + ", kappa " + std::to_string(e.kappa);
    vec* w1 = real_vec(w1v);
    vec* w2 = real_vec(w2v);
    vec* r = real_vec({0, 0.5, -0.25, 1, -2});
    double x1 = 99, x2 = 99, rec1 = kUnset, rec2 = kUnset;
    const double eta =
        cond_Lk22_delayed_est(P, w1, w2, 4, e.strat, r, nullptr, 1, &x1, &x2, 0, &rec1, &rec2, 0, e.kappa);
    EXPECT_EQ(eta, e.eta) << what;
    EXPECT_EQ(x1, e.x1) << what;
    EXPECT_EQ(x2, e.x2) << what;
    EXPECT_EQ(rec1, e.rec1) << what;
    EXPECT_EQ(rec2, e.rec2) << what;
    cond_Lk22_delayed_commit(P, w1, w2, 4, r, nullptr, 1, &x1, &x2, 0, 0);
    EXPECT_EQ(values(r, 5), (std::vector<double>{0, 0.5, -0.25, 1 + 2 * x1 - x2, -2 + 0.5 * x1 + 0.5 * x2})) << what;
    for (vec* v : {w1, w2, r}) vec_release(v);
  }
  // B = [[0, 1], [1, 0]] on a clear r: every candidate scores the same for every strategy,
  // and the signs (+1, +1) are chosen.
  vec* w1 = real_vec({0, 1, 1, -0.25});
  vec* w2 = real_vec({9, 0, 0.5, 1});
  vec* r = real_vec({4, 4, 4, 4});
  const std::int32_t Q[] = {2, 3};
  for (int strat = 0; strat < 6; ++strat) {
    double x1 = 0, x2 = 0, rec1 = kUnset, rec2 = kUnset;
    cond_Lk22_delayed_est(Q, w1, w2, 2, strat, r, nullptr, 0, &x1, &x2, 0, &rec1, &rec2, 0, 10.0);
    EXPECT_EQ(x1, 1.0) << strat;
    EXPECT_EQ(x2, 1.0) << strat;
    EXPECT_EQ(rec1, 1.0) << strat;
  }
  for (vec* v : {w1, w2, r}) vec_release(v);
}

// Complex values are estimated by strategy 3 whatever strategy is asked; on a real column held
// as complex values strategy 3 gives the real estimate.
TEST_F(Condest, ComplexValuesUseStrategyThree) {
  const std::vector<cplx> w{{9, 0}, {2, -1}, {0.5, 0.25}, {-1, 2}, {0.125, -0.5}};
  const std::vector<cplx> w2{{9, 0}, {9, 0}, {1, 1}, {0.25, 0.5}, {-2, 0.75}};
  const std::vector<cplx> r0{{0, 0}, {0.5, -0.25}, {-0.25, 1}, {1, 0.5}, {-2, 0}};
  const std::int32_t P[] = {4, 2, 3};
  auto run11 = [&](int strat) {
    vec* wv = complex_vec(w);
    vec* r = complex_vec(r0);
    double x[2] = {0, 0}, rec = kUnset;
    const double eta = cond_Lk11_delayed_est(P, wv, 3, strat, r, nullptr, 1, x, 0, &rec, 1, 1e10);
    cond_Lk11_delayed_commit(P, wv, 3, r, nullptr, 1, x, 0, 1);
    std::vector<double> out{eta, x[0], x[1], rec};
    for (int i = 0; i < 10; ++i) out.push_back(r->v[i]);
    vec_release(wv);
    vec_release(r);
    return out;
  };
  auto run22 = [&](int strat) {
    vec* a = complex_vec(w);
    vec* b = complex_vec(w2);
    vec* r = complex_vec(r0);
    double x1[2] = {0, 0}, x2[2] = {0, 0}, rec1 = kUnset, rec2 = kUnset;
    const double eta = cond_Lk22_delayed_est(P, a, b, 3, strat, r, nullptr, 1, x1, x2, 0, &rec1, &rec2, 1, 1e10);
    cond_Lk22_delayed_commit(P, a, b, 3, r, nullptr, 1, x1, x2, 0, 1);
    std::vector<double> out{eta, x1[0], x1[1], x2[0], x2[1], rec1, rec2};
    for (int i = 0; i < 10; ++i) out.push_back(r->v[i]);
    for (vec* v : {a, b, r}) vec_release(v);
    return out;
  };
  const std::vector<double> want11 = run11(3), want22 = run22(3);
  EXPECT_NE(want11[3], kUnset);
  EXPECT_NE(want22[5], kUnset);
  for (int strat : {0, 1, 2, 4, 5}) {
    EXPECT_EQ(run11(strat), want11) << strat;
    EXPECT_EQ(run22(strat), want22) << strat;
  }
  // Column 1 of the real table as complex values: strategy 3's estimate, value and record.
  vec* wv = complex_vec({9, 2, 1, -4});
  vec* r = complex_vec({0.125, 0.5, 0.25, 1});
  const std::int32_t Q[] = {0, 2, 3};
  double x[2] = {5, 5}, rec = kUnset;
  EXPECT_EQ(cond_Lk11_delayed_est(Q, wv, 3, 0, r, nullptr, 1, x, 0, &rec, 1, 10.0), 4.0);
  EXPECT_EQ(x[0], -0.75);
  EXPECT_EQ(x[1], 0.0);
  EXPECT_EQ(rec, 1.5);
  vec_release(wv);
  vec_release(r);
  // A complex zero pivot is refused before anything changes.
  wv = complex_vec({0, 0, 1});
  r = complex_vec({1, 1, 1});
  const std::int32_t Z[] = {2};
  vdx::test::expect_failure([&] { cond_Lk11_delayed_est(Z, wv, 1, 3, r, nullptr, 1, x, 0, &rec, 1, 10.0); });
  EXPECT_EQ(values(r, 6), (std::vector<double>{1, 0, 1, 0, 1, 0}));
  // Also at the first step, which would clear r, and for a 2x2 block's zero off-diagonal.
  vdx::test::expect_failure([&] { cond_Lk11_delayed_est(Z, wv, 1, 3, r, nullptr, 0, x, 0, &rec, 1, 10.0); });
  double x2[2] = {0, 0}, rec2 = 0;
  vdx::test::expect_failure(
      [&] { cond_Lk22_delayed_est(Z, wv, wv, 1, 3, r, nullptr, 0, x, x2, 0, &rec, &rec2, 1, 10.0); });
  EXPECT_EQ(values(r, 6), (std::vector<double>{1, 0, 1, 0, 1, 0}));
  vec_release(wv);
  vec_release(r);
}

// The forms that commit at once: hand computations, and the undo that restores the running
// vector and the counters bit for bit (values whose sums are exact), also of the first step.
TEST_F(Condest, CommittedStepsAndTheirUndo) {
  const std::int32_t P[] = {0, 3, 2};
  {
    // condest_L_k_delayed at k = 1, offset 1: d = 2, r'_k = 0.5, (w_i, rho_i) = (1, 0.25),
    // (-4, 1): p = 0.25, m = -0.75, the sums 0.5 and 4.5 choose m, chosen d m = -1.5.
    vec* w = real_vec({4, 2, 1, -4});
    vec* r = real_vec({0.375, 9, 0.5, 0.25, 1});
    perm* cnt = counters(5, 2);
    const std::vector<double> r0 = values(r, 5);
    const std::vector<std::int32_t> c0 = values(cnt);
    double chosen = 0;
    EXPECT_EQ(condest_L_k_delayed(P, w, 3, r, cnt, 1, &chosen, 1), 1.5);
    EXPECT_EQ(chosen, -1.5);
    EXPECT_EQ(values(r, 5), (std::vector<double>{0.375, 9, 0.5, -0.5, 4}));
    EXPECT_EQ(values(cnt), (std::vector<std::int32_t>{2, 2, 2, 3, 3}));
    condest_L_k_delayed_undo(P, w, 3, r, cnt, 1, chosen, 1);
    EXPECT_EQ(std::memcmp(r->v, r0.data(), 5 * sizeof(double)), 0);
    EXPECT_EQ(values(cnt), c0);
    // The first step commits x = 1 and hands out d; its undo leaves r and the counters clear.
    EXPECT_EQ(condest_L_k_delayed(P, w, 3, r, cnt, 0, &chosen, 1), 1.0);
    EXPECT_EQ(chosen, 4.0);
    EXPECT_EQ(values(r, 5), (std::vector<double>{0, 0, 0, 1, -4}));
    EXPECT_EQ(values(cnt), (std::vector<std::int32_t>{0, 0, 0, 1, 1}));
    condest_L_k_delayed_undo(P, w, 3, r, cnt, 0, chosen, 1);
    EXPECT_EQ(values(r, 5), std::vector<double>(5, 0.0));
    EXPECT_EQ(values(cnt), std::vector<std::int32_t>(5, 0));
    // A zero pivot is refused by the undo; an infinite one by the estimate.
    w->v[1] = 0.0;
    vdx::test::expect_failure([&] { condest_L_k_delayed_undo(P, w, 3, r, cnt, 1, chosen, 1); });
    w->v[1] = INFINITY;
    vdx::test::expect_failure([&] { condest_L_k_delayed(P, w, 3, r, cnt, 1, &chosen, 1); });
    vec_release(w);
    vec_release(r);
    perm_free(cnt);
  }
  {
    // condest_L_k_indexed at k = 1: r[1] = 0.5, (v_i, r_i) = (1, 0.25), (-4, 1): p = 0.5,
    // m = -1.5, the sums 1.75 and 8.25 choose m; returns 1.5.
    vec* v = real_vec({9, 9, 1, -4});
    vec* r = real_vec({0.125, 0.5, 0.25, 1});
    perm* cnt = counters(4, 1);
    const std::vector<double> r0 = values(r, 4);
    double chosen = 0;
    EXPECT_EQ(condest_L_k_indexed(P, v, 3, r, cnt, 1, &chosen), 1.5);
    EXPECT_EQ(chosen, -1.5);
    EXPECT_EQ(values(r, 4), (std::vector<double>{0.125, 0.5, -1.25, 7}));
    EXPECT_EQ(values(cnt), (std::vector<std::int32_t>{1, 1, 2, 2}));
    EXPECT_EQ(condest_L_k_indexed_undo(P, v, 3, r, cnt, 1, chosen), 0);
    EXPECT_EQ(std::memcmp(r->v, r0.data(), 4 * sizeof(double)), 0);
    EXPECT_EQ(values(cnt), std::vector<std::int32_t>(4, 1));
    // Nothing listed: m = -1 - r[k].
    EXPECT_EQ(condest_L_k_indexed(P, v, 0, r, cnt, 1, &chosen), 1.5);
    EXPECT_EQ(chosen, -1.5);
    EXPECT_EQ(condest_L_k_indexed(P, v, 3, r, cnt, 0, &chosen), 1.0);
    EXPECT_EQ(chosen, 1.0);
    EXPECT_EQ(values(r, 4), (std::vector<double>{0, 0, 1, -4}));
    EXPECT_EQ(values(cnt), (std::vector<std::int32_t>{0, 0, 1, 1}));
    vec_release(v);
    vec_release(r);
    perm_free(cnt);
  }
}

// A unit upper triangular U by rows is the unit lower factor L = U^T by columns: the row
// estimate of U is the estimate of the transposed problem. By hand, U = [[1, 1, -2], [0, 1,
// 0.5], [0, 0, 1]]: est = (1, 2, 2), the modulus of each update added (r[2] goes from -2 to -1).
TEST_F(Condest, RowOfUIsTheEstimateOfTheTransposedProblem) {
  const std::vector<std::vector<std::pair<int, double>>> rows = {
      {{1, 1.0}, {2, -2.0}}, {{2, 0.5}}, {}};
  smat* L = from_rows(3, 3, false, rows);
  for (double s : {1.0, 0.5}) {
    vec* est = real_vec({9, 9, 9});
    vec* r = real_vec({9, 9, 9});
    vec* est_l = real_vec({9, 9, 9});
    vec* r_l = real_vec({9, 9, 9});
    smat* Ls = smat_copy(L);
    smat_scale_scalar(Ls, s);
    for (int k = 0; k < 3; ++k) {
      std::vector<std::int32_t> P;
      std::vector<double> v(3, 0.0);
      for (auto [j, x] : rows[k]) {
        P.push_back(j);
        v[j] = x;
      }
      vec* vv = real_vec(v);
      const double e = condest_U_k_indexed(P.data(), vv, static_cast<std::int32_t>(P.size()), est, r, k, s);
      EXPECT_EQ(e, condest_L_k(Ls, est_l, r_l, k)) << "s = " << s << ", k = " << k;
      EXPECT_EQ(values(r, 3), values(r_l, 3)) << "s = " << s << ", k = " << k;
      if (k > 0) {
        EXPECT_EQ(est->v[k], est_l->v[k]);
      }
      vec_release(vv);
    }
    if (s == 1.0) {
      EXPECT_EQ(values(est, 3), (std::vector<double>{1, 2, 2}));
      EXPECT_EQ(values(r, 3), (std::vector<double>{0, 1, -1}));
      EXPECT_EQ(est_l->v[0], 0.0);  // the factor form's first estimate
    }
    for (vec* x : {est, r, est_l, r_l}) vec_release(x);
    smat_free(Ls);
  }
  // The whole factor: condest_L prints every step's estimate and returns ||L||_inf ||est||_inf.
  testing::internal::CaptureStdout();
  EXPECT_EQ(condest_L(L), 3.0 * 2.0);  // the stored rows' largest sum 3, est (0, 2, 2)
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "1.000000e+00\n2.000000e+00\n2.000000e+00\n");
  smat_free(L);
}

// condest_L_simple, with the first column taking part: L = [[1, 0, 0], [5, 1, 0], [0, 0.5, 1]]
// gives est = (-1, 6, -4) (||L^-1||_inf = 6), so ||L||_inf ||est||_inf = 5 * 6.
TEST_F(Condest, SimpleEstimateOfTheWholeFactor) {
  smat* L = from_rows(3, 3, false, {{{1, 5.0}}, {{2, 0.5}}, {}});
  EXPECT_EQ(condest_L_simple(L), 30.0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(condest_L(L), 30.0);  // est = (0, 6, 4)
  testing::internal::GetCapturedStdout();
  smat_free(L);
}

// On random unit lower factors of order 200 (d = 1), step by step: the estimate of row k is
// |x_k| of the dense solve L x = b with the chosen signs b_k = +-1, their maximum lies between 1
// and ||L^-1||_inf. This holds for the strategies that commit the solution entry of a +-1
// right-hand side and return its modulus (0, 1, 4, 5) and for the committed forms, whose
// max(|p|, |m|) is |x_k| for one of the two signs. Strategy 3 returns at least |x_k| (its
// estimate also looks at the partial sums of the rows below); strategy 2 commits u + S_u/n, so
// its right-hand side is not +-1 (on this factor its largest estimate passes ||L^-1||_inf).
TEST_F(Condest, RandomUnitLowerFactorsStayWithinTheInverseNorm) {
  const int n = 200;
  std::mt19937 gen(17);
  std::uniform_real_distribution<double> val(-0.5, 0.5);
  std::uniform_int_distribution<int> below(0, n - 1);
  std::vector<std::vector<std::pair<int, double>>> cols(n);
  std::vector<std::vector<double>> dense(n, std::vector<double>(n, 0.0));
  for (int k = 0; k < n; ++k) {
    dense[k][k] = 1.0;
    for (int t = 0; t < 4 && k + 1 < n; ++t) {
      const int r = k + 1 + below(gen) % (n - k - 1);
      if (dense[r][k] != 0.0) continue;
      dense[r][k] = val(gen);
      cols[k].emplace_back(r, dense[r][k]);
    }
  }
  auto solve = [&](const std::vector<double>& b) {
    std::vector<double> x(n);
    for (int i = 0; i < n; ++i) {
      double s = b[i];
      for (int j = 0; j < i; ++j) s -= dense[i][j] * x[j];
      x[i] = s;
    }
    return x;
  };
  double inv_norm = 0.0;
  {
    std::vector<std::vector<double>> inv(n);
    for (int j = 0; j < n; ++j) {
      std::vector<double> e(n, 0.0);
      e[j] = 1.0;
      inv[j] = solve(e);  // column j of L^-1
    }
    for (int i = 0; i < n; ++i) {
      double s = 0.0;
      for (int j = 0; j < n; ++j) s += std::fabs(inv[j][i]);
      inv_norm = std::max(inv_norm, s);
    }
  }
  ASSERT_GT(inv_norm, 2.0);
  const double tol = 1e-12 * inv_norm;
  for (int strat = -1; strat < 6; ++strat) {  // -1: condest_L_k_indexed
    vec* w = vec_new_zero(n, 0);
    vec* r = vec_new_zero(n, 0);
    perm* cnt = counters(n, 0);
    std::vector<double> eta(n), x(n), b(n), rks(n);
    for (int k = 0; k < n; ++k) {
      std::vector<std::int32_t> P;
      w->v[k] = 1.0;
      for (auto [i, v] : cols[k]) {
        P.push_back(i);
        w->v[i] = v;
      }
      const double rk = k == 0 ? 0.0 : r->v[k];
      rks[k] = rk;
      double rec = 0;
      if (strat < 0) {
        eta[k] = condest_L_k_indexed(P.data(), w, static_cast<std::int32_t>(P.size()), r, cnt, k, &x[k]);
      } else {
        eta[k] = cond_Lk11_delayed_est(P.data(), w, static_cast<std::int32_t>(P.size()), strat, r, cnt, k, &x[k], 0,
                                       &rec, 0, 1e300);
        cond_Lk11_delayed_commit(P.data(), w, static_cast<std::int32_t>(P.size()), r, cnt, k, &x[k], 0, 0);
      }
      b[k] = x[k] + rk;
      for (auto [i, v] : cols[k]) w->v[i] = 0.0;
    }
    const std::string what = "strategy " + std::to_string(strat);
    EXPECT_GE(*std::max_element(eta.begin(), eta.end()), 1.0) << what;
    if (strat != 2) {
      for (int k = 0; k < n; ++k)
        ASSERT_NEAR(std::fabs(b[k]), 1.0, 1e-12 * (1 + std::fabs(rks[k]))) << what << ", row " << k;
      for (double& bk : b) bk = bk > 0 ? 1.0 : -1.0;
      const std::vector<double> xd = solve(b);
      for (int k = 0; k < n; ++k) {
        if (strat == 3) {
          EXPECT_GE(eta[k], std::fabs(xd[k]) - tol) << what << ", row " << k;
        } else if (strat < 0) {
          EXPECT_NEAR(eta[k], 1.0 + std::fabs(xd[k] - b[k]), tol) << what << ", row " << k;  // 1 + |r_k|
        } else {
          EXPECT_NEAR(eta[k], std::fabs(xd[k]), tol) << what << ", row " << k;
        }
      }
      if (strat != 3) {
        EXPECT_LE(*std::max_element(eta.begin(), eta.end()), inv_norm * (1 + 1e-12)) << what;
      }
    }
    vec_release(w);
    vec_release(r);
    perm_free(cnt);
  }
}

// The exported forms answer a violated precondition with -1 and a refused allocation with -2,
// leaving r, the counters and est as they were (and nothing allocated).
TEST_F(Condest, ExportedFormsReturnTheirErrorValueAndChangeNothing) {
  const std::int32_t good[] = {1, 2, 3}, outside[] = {1, 9};
  vec* v = real_vec({9, 1, -0.5, 0.25});
  vec* r = real_vec({0.5, 0.25, -1, 2});
  vec* cv = vec_new_zero_cpx(4);
  vec* est = real_vec({3, 3, 3, 3});
  perm* cnt = counters(4, 2);
  perm* short_cnt = counters(3, 2);
  smat* L = from_rows(4, 4, false, {{{2, 0.5}}, {{3, -0.25}}, {}, {}});
  smat* bad_L = smat_copy(L);
  bad_L->ja[1] = 7;
  smat* rect = smat_new_nnz(3, 4, 1, 0);
  double chosen = 42;
  const std::vector<double> r0 = values(r, 4), est0 = values(est, 4);
  const std::vector<std::int32_t> c0 = values(cnt);
  struct Case {
    const char* what;
    std::function<double()> call;
  };
  const Case cases[] = {
      {"indexed: position outside v", [&] { return condest_L_k_indexed(outside, v, 2, r, cnt, 1, &chosen); }},
      {"indexed: complex values", [&] { return condest_L_k_indexed(good, cv, 3, r, cnt, 1, &chosen); }},
      {"indexed: counters too short", [&] { return condest_L_k_indexed(good, v, 3, r, short_cnt, 1, &chosen); }},
      {"indexed: no r", [&] { return condest_L_k_indexed(good, v, 3, nullptr, cnt, 1, &chosen); }},
      {"indexed: negative count", [&] { return condest_L_k_indexed(good, v, -1, r, cnt, 1, &chosen); }},
      {"undo: position outside v", [&] { return double(condest_L_k_indexed_undo(outside, v, 2, r, cnt, 1, 0.5)); }},
      {"L_k: step outside L", [&] { return condest_L_k(L, est, r, 4); }},
      {"L_k: entry outside L", [&] { return condest_L_k(bad_L, est, r, 1); }},
      {"L_k: est too short", [&] {
         est->n = 3;
         const double e = condest_L_k(L, est, r, 1);
         est->n = 4;
         return e;
       }},
      {"L: no matrix", [&] { return condest_L(nullptr); }},
      {"L: not square", [&] { return condest_L(rect); }},
      {"simple: entry outside L", [&] { return condest_L_simple(bad_L); }},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.call(), -1.0) << c.what;
    EXPECT_EQ(values(r, 4), r0) << c.what;
    EXPECT_EQ(values(est, 4), est0) << c.what;
    EXPECT_EQ(values(cnt), c0) << c.what;
    EXPECT_EQ(chosen, 42.0) << c.what;
  }
  // A refused allocation of either work vector.
  for (std::int64_t k : {1, 2, 3, 4}) {
    testing::internal::CaptureStdout();
    double e = 0, f = 0;
    {
      vdx::test::InjectedAllocationFailure inject(vdx::test::InjectionMode::once, k);
      e = condest_L(L);
    }
    {
      vdx::test::InjectedAllocationFailure inject(vdx::test::InjectionMode::once, k);
      f = condest_L_simple(L);
    }
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(e, -2.0) << k;
    EXPECT_EQ(f, -2.0) << k;
  }
  for (vec* x : {v, r, cv, est}) vec_release(x);
  perm_free(cnt);
  perm_free(short_cnt);
  for (smat* M : {L, bad_L, rect}) smat_free(M);
}

// The names of the strategies and drop styles by index.
TEST_F(Condest, StrategyAndDropStyleNames) {
  EXPECT_STREQ(mork_condest_strat_names[0], "max change 1");
  EXPECT_STREQ(mork_condest_strat_names[3], "Dravenau 1");
  EXPECT_STREQ(mork_condest_strat_names[5], "Dravenau 3");
  EXPECT_STREQ(mork_drop_style_names[1], "inverse-based");
  EXPECT_STREQ(mork_drop_style_names[2], "infinity-norm-based");
}

}  // namespace
