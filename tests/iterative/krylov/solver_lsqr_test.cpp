// LSQR on whole matrices and on restricted submatrices, against dense least-squares and
// minimum-norm solutions and against the explicit submatrix; the restricted products; the
// report on standard output; the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "iterative/krylov/solver_lsqr.h"
#include "iterative/linalg/dmat.h"
#include "iterative/records_fixture.h"
#include "support/test_support.h"

namespace {

// A real general-storage matrix from a dense row-major array (zeros not stored, the diagonal
// of a square matrix kept).
struct Sparse {
  std::uint32_t m = 0, n = 0;
  std::vector<double> dense;
  std::vector<std::int32_t> ia, ja;
  std::vector<double> a;
  smat* A = nullptr;

  Sparse(std::uint32_t rows, std::uint32_t cols, std::vector<double> values, int type = 0)
      : m(rows), n(cols), dense(std::move(values)) {
    ia.assign(1, 0);
    for (std::uint32_t i = 0; i < m; ++i) {
      for (std::uint32_t j = type == 1 ? i : 0; j < n; ++j) {
        const double v = dense[i * n + j];
        if (v == 0.0) continue;
        ja.push_back(static_cast<std::int32_t>(j));
        a.push_back(v);
      }
      ia.push_back(static_cast<std::int32_t>(ja.size()));
    }
    ja.push_back(0);
    a.push_back(0.0);
    A = smat_new_from(m, n, ia.data(), ja.data(), a.data(), type, 0);
  }
  ~Sparse() { _mork_free(A); }
  Sparse(const Sparse&) = delete;
  Sparse& operator=(const Sparse&) = delete;
  double at(std::uint32_t i, std::uint32_t j) const { return dense[i * n + j]; }
};

// A random m x n matrix with about `fill` of its entries non-zero, seeded.
std::vector<double> random_dense(std::uint32_t m, std::uint32_t n, double fill, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> value(-1.0, 1.0), pick(0.0, 1.0);
  std::vector<double> d(static_cast<std::size_t>(m) * n, 0.0);
  for (double& v : d)
    if (pick(gen) < fill) v = value(gen);
  for (std::uint32_t k = 0; k < std::min(m, n); ++k) d[k * n + k] += 3.0;  // well conditioned
  return d;
}

struct Vec {
  vec* v;
  explicit Vec(std::int32_t n, double fill = 0.0) : v(vec_new_zero(static_cast<std::uint32_t>(n), 0)) {
    for (std::int32_t k = 0; k < n; ++k) v->v[k] = fill;
  }
  ~Vec() { vec_release(v); }
  Vec(const Vec&) = delete;
  Vec& operator=(const Vec&) = delete;
  operator vec*() const { return v; }
  vec* operator->() const { return v; }
};

void fill(vec* b, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  for (std::int32_t k = 0; k < b->n; ++k) b->v[k] = value(gen);
}

// The dense least-squares (m >= n) or minimum-norm (m < n) solution of min ||A x - b|| +
// damp^2 ||x||^2 by QR or LQ: the damped problem is the stacked one (A; damp I).
std::vector<double> dense_reference(const std::vector<double>& d, std::uint32_t m, std::uint32_t n,
                                    const std::vector<double>& b, double damp) {
  const std::uint32_t rows = damp != 0.0 ? m + n : m;
  std::vector<double> values(static_cast<std::size_t>(rows) * n, 0.0);
  std::copy(d.begin(), d.end(), values.begin());
  if (damp != 0.0)
    for (std::uint32_t j = 0; j < n; ++j) values[(m + j) * n + j] = damp;
  dmat D;
  dmat_init_from(&D, static_cast<std::int32_t>(rows), static_cast<std::int32_t>(n), values.data());
  Vec rhs(static_cast<std::int32_t>(std::max(rows, n)));
  for (std::uint32_t i = 0; i < m; ++i) rhs->v[i] = b[i];
  EXPECT_EQ(dmat_solve_least_squares(&D, rhs, nullptr, 0), 0);
  return std::vector<double>(rhs->v, rhs->v + n);
}

struct Records {
  lsqr_param* p = nullptr;
  lsqr_output* o = nullptr;
  Records() {
    lsqr_init(&p, &o);
    p->print = 0;
  }
  ~Records() { lsqr_free(p, o); }
  Records(const Records&) = delete;
  Records& operator=(const Records&) = delete;
};

class Lsqr : public vdx::test::MorkRecords {};

double max_diff(const vec* x, const std::vector<double>& y) {
  double e = 0.0;
  for (std::int32_t k = 0; k < x->n; ++k) e = std::max(e, std::fabs(x->v[k] - y[static_cast<std::size_t>(k)]));
  return e;
}

// Over-, exactly and underdetermined problems, with and without damping, in both
// orientations: LSQR matches the dense solution.
TEST_F(Lsqr, MatchesTheDenseLeastSquaresAndMinimumNormSolutions) {
  struct Case {
    std::uint32_t m, n;
    double damp;
  };
  const Case cases[] = {{40, 25, 0.0}, {30, 30, 0.0}, {18, 35, 0.0}, {40, 25, 0.3}, {30, 30, 0.5}, {18, 35, 0.2}};
  unsigned seed = 1;
  for (const Case& c : cases) {
    for (int transposed = 0; transposed <= 1; ++transposed) {
      // The operator's shape: A itself, or A^T from the stored transpose.
      const std::uint32_t sm = transposed ? c.n : c.m, sn = transposed ? c.m : c.n;
      Sparse S(sm, sn, random_dense(sm, sn, 0.3, seed++));
      std::vector<double> op(static_cast<std::size_t>(c.m) * c.n);
      for (std::uint32_t i = 0; i < c.m; ++i)
        for (std::uint32_t j = 0; j < c.n; ++j) op[i * c.n + j] = transposed ? S.at(j, i) : S.at(i, j);
      Vec b(static_cast<std::int32_t>(c.m)), x(static_cast<std::int32_t>(c.n), 7.0);
      fill(b, seed++);
      Records r;
      r.p->damp = c.damp;
      r.p->atol = r.p->btol = 1e-15;
      r.p->itnlim = 500;
      lsqr(S.A, transposed, x, b, r.p, r.o);
      const auto ref = dense_reference(op, c.m, c.n, std::vector<double>(b->v, b->v + b->n), c.damp);
      const std::string what = std::to_string(c.m) + " x " + std::to_string(c.n) + " damp " + std::to_string(c.damp) +
                               (transposed ? " transposed" : "");
      EXPECT_LT(max_diff(x, ref), 1e-8) << what << ", istop " << r.o->istop << ", itn " << r.o->itn;
      EXPECT_GE(r.o->istop, 1) << what;
      EXPECT_LE(r.o->istop, 2) << what;
      EXPECT_GT(r.o->xnorm, 0.0) << what;
    }
  }
}

// b = 0: x = 0 after no iteration, istop 0; the report shows the header and the text of row 0.
TEST_F(Lsqr, ZeroRightHandSideGivesZeroWithoutIterations) {
  Sparse S(6, 4, random_dense(6, 4, 0.5, 3));
  Vec b(6), x(4, 5.0);
  Records r;
  r.p->print = 1;
  const std::string out = vdx::test::capture_fd(1, [&] { lsqr(S.A, 0, x, b, r.p, r.o); });
  for (std::int32_t k = 0; k < 4; ++k) EXPECT_EQ(x->v[k], 0.0);
  EXPECT_EQ(r.o->istop, 0);
  EXPECT_EQ(r.o->itn, 0);
  EXPECT_EQ(r.o->arnorm, 0.0);
  EXPECT_EQ(out.rfind("LSQR            Least-squares solution of  Ax = b\n", 0), 0u) << out;
  EXPECT_NE(out.find("The matrix A has        6 rows  and        4 cols\n"), std::string::npos) << out;
  EXPECT_NE(out.find("btol = 1.00e-08                 itnlim =       50\n"), std::string::npos) << out;
  EXPECT_NE(out.find("The exact solution is x = x0\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("Itn"), std::string::npos) << out;
}

// The report of a full run: header, iteration lines, the final text and figures; print 0
// writes nothing.
TEST_F(Lsqr, ReportGoesToStandardOutputOnlyWithThePrintFlag) {
  Sparse S(12, 1, std::vector<double>{1, 2, 0, 1, 3, 1, 0, 2, 1, 1, 4, 1});
  Vec b(12, 1.0), x(1);
  Records r;
  r.p->print = 1;
  const std::string out = vdx::test::capture_fd(1, [&] { lsqr(S.A, 0, x, b, r.p, r.o); });
  EXPECT_NE(out.find("   Itn      x(1)       r1norm     r2norm  Compatible   LS      Norm A   Cond A \n"),
            std::string::npos);
  // A one-column problem: the x(1) column shows its only entry.
  char line[64];
  std::snprintf(line, sizeof line, "%6d %12.5e", r.o->itn, x->v[0]);
  EXPECT_NE(out.find(line), std::string::npos) << out;
  EXPECT_NE(out.find("LSQR finished\n" + std::string(lsqr_msg[r.o->istop]) + "\n\n"), std::string::npos) << out;
  EXPECT_NE(out.find("istop =       " + std::to_string(r.o->istop) + "   r1norm ="), std::string::npos) << out;
  EXPECT_NE(out.find("\nSolution: "), std::string::npos) << out;
  Vec y(1);
  r.p->print = 0;
  EXPECT_EQ(vdx::test::capture_fd(1, [&] { lsqr(S.A, 0, y, b, r.p, r.o); }), "");
  EXPECT_EQ(y->v[0], x->v[0]);
}

// An ill-conditioned diagonal of order 400: the default limit ends the run with istop 7
// after 50 steps; conlim 0 never stops for the condition estimate, a small conlim does.
TEST_F(Lsqr, IterationLimitAndConditionLimit) {
  const std::uint32_t n = 400;
  std::vector<double> d(static_cast<std::size_t>(n) * n, 0.0);
  for (std::uint32_t k = 0; k < n; ++k) d[k * n + k] = std::pow(10.0, -6.0 * k / (n - 1));
  Sparse S(n, n, d);
  Vec b(n), x(n);
  fill(b, 9);
  Records r;
  lsqr(S.A, 0, x, b, r.p, r.o);
  EXPECT_EQ(r.o->istop, 7);
  EXPECT_EQ(r.o->itn, 50);
  for (const int limit : {60, 200, 400}) {
    r.p->itnlim = limit;
    lsqr(S.A, 0, x, b, r.p, r.o);
    EXPECT_NE(r.o->istop, 3) << limit;
  }
  r.p->conlim = 10.0;
  r.p->itnlim = 400;
  lsqr(S.A, 0, x, b, r.p, r.o);
  EXPECT_EQ(r.o->istop, 3);
  EXPECT_LT(r.o->itn, 400);
  // No step at all with a limit of 0.
  r.p->itnlim = 0;
  lsqr(S.A, 0, x, b, r.p, r.o);
  EXPECT_EQ(r.o->istop, 0);
  EXPECT_EQ(r.o->itn, 0);
}

// The variance estimates: a new vector in place of the one passed, the caller's own untouched.
TEST_F(Lsqr, VarianceRequestGivesANewVector) {
  Sparse S(20, 8, random_dense(20, 8, 0.6, 5));
  Vec b(20), x(8), mine(3, 2.0);
  fill(b, 6);
  Records r;
  r.p->atol = r.p->btol = 1e-14;
  r.p->itnlim = 200;
  r.o->var = mine;
  lsqr(S.A, 0, x, b, r.p, r.o);
  ASSERT_NE(r.o->var, mine.v);
  ASSERT_EQ(r.o->var->n, 8);
  for (std::int32_t k = 0; k < 8; ++k) EXPECT_GT(r.o->var->v[k], 0.0);
  EXPECT_EQ(mine->v[0], 2.0);
}

// A restriction of S: the listed rows, the selected columns (in increasing order).
struct Restriction {
  rs_info* rs;
  std::vector<std::int32_t> rows, cols;
  Restriction(std::uint32_t n, std::vector<std::int32_t> r, std::vector<std::int32_t> c)
      : rs(rs_info_new(n)), rows(std::move(r)), cols(std::move(c)) {
    for (std::size_t t = 0; t < rows.size(); ++t) rs->row_lst->p[t] = rows[t];
    rs->row_lst->n = static_cast<std::uint32_t>(rows.size());
    for (std::size_t k = 0; k < cols.size(); ++k) {
      bitvec_set(rs->col_set, static_cast<std::uint32_t>(cols[k]));
      rs->col_map->p[cols[k]] = static_cast<std::int32_t>(k);
    }
    rs->col_cnt = static_cast<std::int32_t>(cols.size());
    rs->first_col = cols.empty() ? 0 : cols.front();
  }
  ~Restriction() {
    rs->row_lst->n = static_cast<std::uint32_t>(rs->col_set->size);
    rs_info_free(rs);
  }
  Restriction(const Restriction&) = delete;
  Restriction& operator=(const Restriction&) = delete;
  // The explicit submatrix, dense.
  std::vector<double> dense(const Sparse& S) const {
    std::vector<double> d(rows.size() * cols.size());
    for (std::size_t t = 0; t < rows.size(); ++t)
      for (std::size_t k = 0; k < cols.size(); ++k) d[t * cols.size() + k] = S.at(rows[t], cols[k]);
    return d;
  }
};

// lsqr_rs gives what lsqr gives on the explicit submatrix, in both orientations.
TEST_F(Lsqr, RestrictedFormEqualsTheExplicitSubmatrix) {
  Sparse S(30, 30, random_dense(30, 30, 0.35, 21));
  struct Case {
    std::vector<std::int32_t> rows, cols;
    int transposed;
  };
  const Case cases[] = {
      {{2, 5, 6, 9, 11, 14, 20, 21, 25, 29, 1, 17}, {3, 5, 9, 14, 21, 28}, 0},
      {{0, 4, 8, 12, 16, 20, 24, 28}, {1, 4, 8, 10, 16, 20, 22, 28}, 0},
      {{7, 3, 12, 18, 27, 22}, {3, 7, 12, 18, 22, 27}, 1},
  };
  for (const Case& c : cases) {
    Restriction R(30, c.rows, c.cols);
    const auto nr = static_cast<std::uint32_t>(c.rows.size()), nc = static_cast<std::uint32_t>(c.cols.size());
    Sparse sub(nr, nc, R.dense(S));
    Vec b(static_cast<std::int32_t>(nr)), x(static_cast<std::int32_t>(nc)), y(static_cast<std::int32_t>(c.transposed ? nr : nc));
    fill(b, 31);
    Records r;
    r.p->itnlim = 40;
    r.p->atol = r.p->btol = 1e-14;
    lsqr_rs(S.A, c.transposed, x, b, r.p, r.o, R.rs);
    const lsqr_output got = *r.o;
    lsqr(sub.A, c.transposed, y, b, r.p, r.o);
    for (std::int32_t k = 0; k < x->n; ++k) EXPECT_NEAR(x->v[k], y->v[k], 1e-12 * (1.0 + std::fabs(y->v[k]))) << k;
    EXPECT_EQ(got.itn, r.o->itn);
    EXPECT_EQ(got.istop, r.o->istop);
    EXPECT_NEAR(got.r1norm, r.o->r1norm, 1e-12);
  }
}

// The restricted products against the explicit submatrix, alpha and beta varied; a row
// whose entries all lie outside the column set gives beta y; no y: a new vector.
TEST_F(Lsqr, RestrictedProductsEqualTheExplicitSubmatrixProducts) {
  std::vector<double> d = random_dense(12, 12, 0.4, 41);
  // Row 4 holds columns 0 and 11 only, both outside the set below.
  for (std::uint32_t j = 0; j < 12; ++j) d[4 * 12 + j] = j == 0 ? 2.0 : (j == 11 ? -1.5 : 0.0);
  Sparse S(12, 12, d);
  Restriction R(12, {9, 4, 1, 7, 10}, {2, 3, 6, 8, 10});
  const std::vector<double> sub = R.dense(S);
  const std::size_t nr = 5, nc = 5;
  struct Ab {
    double alpha, beta;
  };
  for (const Ab ab : {Ab{1.0, 0.0}, Ab{-0.5, 2.0}, Ab{3.0, 1.0}}) {
    Vec x(5), y(5), xt(5), yt(5);
    fill(x, 1);
    fill(y, 2);
    fill(xt, 3);
    fill(yt, 4);
    std::vector<double> want(nr), want_t(nc);
    for (std::size_t t = 0; t < nr; ++t) {
      double s = 0.0;
      for (std::size_t k = 0; k < nc; ++k) s += sub[t * nc + k] * x->v[k];
      want[t] = ab.alpha * s + ab.beta * y->v[t];
    }
    for (std::size_t k = 0; k < nc; ++k) {
      double s = 0.0;
      for (std::size_t t = 0; t < nr; ++t) s += sub[t * nc + k] * xt->v[t];
      want_t[k] = ab.alpha * s + ab.beta * yt->v[k];
    }
    const double y_row4 = y->v[1];
    EXPECT_EQ(smat_gemv_rs(S.A, x, y, R.rs, ab.alpha, ab.beta), y.v);
    EXPECT_EQ(smat_gemv_trans_rs(S.A, xt, yt, R.rs, ab.alpha, ab.beta), yt.v);
    for (std::size_t t = 0; t < nr; ++t) EXPECT_NEAR(y->v[t], want[t], 1e-14) << t;
    for (std::size_t k = 0; k < nc; ++k) EXPECT_NEAR(yt->v[k], want_t[k], 1e-14) << k;
    EXPECT_EQ(y->v[1], ab.beta * y_row4);  // the row of listed position 1 is row 4
  }
  // No y: a new vector; the transposed product starts from zero whatever beta is.
  Vec x(5, 1.0);
  vec* made = smat_gemv_trans_rs(S.A, x, nullptr, R.rs, 1.0, 5.0);
  ASSERT_NE(made, nullptr);
  ASSERT_EQ(made->n, 5);
  for (std::size_t k = 0; k < nc; ++k) {
    double s = 0.0;
    for (std::size_t t = 0; t < nr; ++t) s += sub[t * nc + k];
    EXPECT_NEAR(made->v[k], s, 1e-14);
  }
  vec_release(made);
  made = smat_gemv_rs(S.A, x, nullptr, R.rs, 1.0, 0.0);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->n, 5);
  vec_release(made);
}

// Mismatched lengths and symmetric storage raise the library's failure before x is written.
TEST_F(Lsqr, RefusesMismatchedOperandsWithXUntouched) {
  Sparse S(8, 8, random_dense(8, 8, 0.5, 51));
  Sparse Sym(8, 8, random_dense(8, 8, 0.5, 52), 1);
  Restriction R(8, {1, 2, 3}, {0, 4, 5, 7});
  Records r;
  Vec b8(8, 1.0), x7(7, 9.0), b3(3, 1.0), x4(4, 9.0), x3(3, 9.0);
  vdx::test::expect_failure([&] { lsqr(S.A, 0, x7, b8, r.p, r.o); });
  vdx::test::expect_failure([&] { lsqr(S.A, 1, x7, b8, r.p, r.o); });
  vdx::test::expect_failure([&] { lsqr_rs(S.A, 0, x3, b3, r.p, r.o, R.rs); });
  vdx::test::expect_failure([&] { lsqr_rs(S.A, 0, x4, b8, r.p, r.o, R.rs); });
  const std::string sym = vdx::test::expect_failure([&] { lsqr_rs(Sym.A, 0, x4, b3, r.p, r.o, R.rs); });
  EXPECT_NE(sym.find("A->sym"), std::string::npos) << sym;
  // A listed row outside A.
  R.rs->row_lst->p[2] = 8;
  vdx::test::expect_failure([&] { lsqr_rs(S.A, 0, x4, b3, r.p, r.o, R.rs); });
  R.rs->row_lst->p[2] = 3;
  for (std::int32_t k = 0; k < 7; ++k) EXPECT_EQ(x7->v[k], 9.0);
  for (std::int32_t k = 0; k < 4; ++k) EXPECT_EQ(x4->v[k], 9.0);
  vdx::test::expect_failure([&] { smat_gemv_rs(S.A, x3, nullptr, R.rs, 1.0, 0.0); });
  vdx::test::expect_failure([&] { smat_gemv_trans_rs(S.A, x4, nullptr, R.rs, 1.0, 0.0); });
  EXPECT_EQ(rs_info_setup(), 1);
}

}  // namespace
