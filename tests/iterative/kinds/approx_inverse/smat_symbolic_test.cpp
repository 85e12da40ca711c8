// The symbolic factorizations and symbolic inverse patterns on small matrices whose patterns
// are known, and on the SPD test matrices against a brute-force elimination.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "iterative/kinds/approx_inverse/smat_symbolic.h"
#include "iterative/records_fixture.h"
#include "support/brute_force_symbolic.h"
#include "support/test_support.h"

namespace {

using Rows = std::vector<std::vector<int>>;

// A pattern matrix owned by the test, from rows of columns (0-based); type 1 flags
// one-triangle storage.
struct Pattern {
  std::vector<std::int32_t> ia{0}, ja;
  std::vector<double> a;
  smat* A = nullptr;
  Pattern(const Rows& rows, int type) {
    for (const auto& r : rows) {
      for (const int c : r) {
        ja.push_back(c);
        a.push_back(1.0);
      }
      ia.push_back(static_cast<std::int32_t>(ja.size()));
    }
    ja.push_back(0);
    a.push_back(0.0);
    const auto n = static_cast<std::uint32_t>(rows.size());
    A = smat_new_from(n, n, ia.data(), ja.data(), a.data(), type, 0);
  }
  ~Pattern() { _mork_free(A); }
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;
};

struct Result {
  smat* S;
  explicit Result(smat* s) : S(s) {}
  ~Result() {
    if (S) smat_free(S);
  }
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;
};

Rows rows_of(const smat* S) {
  Rows r(S->m);
  for (std::uint32_t i = 0; i < S->m; ++i) r[i].assign(S->ja + S->ia[i], S->ja + S->ia[i + 1]);
  return r;
}

// A dense-block pattern expanded: e .. d, then the further columns, sorted.
Rows expand_dbc(const smat* S) {
  Rows r(S->m);
  for (std::uint32_t e = 0; e < S->m; ++e) {
    if (S->ia[e] == S->ia[e + 1]) continue;
    for (int c = static_cast<int>(e); c <= S->ja[S->ia[e]]; ++c) r[e].push_back(c);
    for (std::int32_t q = S->ia[e] + 1; q < S->ia[e + 1]; ++q) r[e].push_back(S->ja[q]);
    std::sort(r[e].begin(), r[e].end());
  }
  return r;
}

struct Perm {
  perm* p;
  explicit Perm(const std::vector<int>& v) : p(perm_new(static_cast<std::uint32_t>(v.size()))) {
    std::copy(v.begin(), v.end(), p->p);
  }
  ~Perm() { perm_free(p); }
  Perm(const Perm&) = delete;
  Perm& operator=(const Perm&) = delete;
};

std::vector<int> identity(int n) {
  std::vector<int> v(static_cast<std::size_t>(n));
  std::iota(v.begin(), v.end(), 0);
  return v;
}

// The three forms of the permuted factorization, each as plain rows; they must agree.
Rows permuted_factor(smat* A, const std::vector<int>& p, const std::string& what) {
  Perm P(p);
  Result plain(smat_symbolic_fact(A, P.p)), dbc(smat_symbolic_fact_dbc(A, P.p)), rc(smat_symbolic_fact_rc(A, P.p));
  EXPECT_NE(plain.S, nullptr) << what;
  EXPECT_NE(dbc.S, nullptr) << what;
  EXPECT_NE(rc.S, nullptr) << what;
  if (!plain.S || !dbc.S || !rc.S) return {};
  EXPECT_EQ(rc.S->sym, 1) << what;
  EXPECT_EQ(plain.S->sym, A->sym) << what;
  const Rows r = rows_of(plain.S);
  EXPECT_EQ(expand_dbc(dbc.S), r) << what;
  EXPECT_EQ(rows_of(rc.S), r) << what;
  for (std::size_t e = 0; e < r.size(); ++e) EXPECT_EQ(r[e].front(), static_cast<int>(e)) << what;
  return r;
}

class SymbolicPattern : public vdx::test::MorkRecords {};

// A diagonal matrix gives the diagonal pattern in every form.
TEST_F(SymbolicPattern, DiagonalMatrixGivesTheDiagonalEverywhere) {
  Rows diag(7);
  for (int i = 0; i < 7; ++i) diag[static_cast<std::size_t>(i)] = {i};
  for (const int type : {0, 1}) {
    Pattern D(diag, type);
    Result f(gen_symbolic_fact(D.A)), inv(gen_symbolic_inv(D.A)), approx(gen_symbolic_inv_approx(D.A));
    EXPECT_EQ(rows_of(f.S), diag);
    EXPECT_EQ(rows_of(inv.S), diag);
    EXPECT_EQ(rows_of(approx.S), diag);
    EXPECT_EQ(f.S->sym, type);
    EXPECT_EQ(permuted_factor(D.A, identity(7), "diagonal"), diag);
    Perm P(identity(7));
    Result dbc(smat_symbolic_fact_dbc(D.A, P.p));
    EXPECT_EQ(rows_of(dbc.S), diag);  // each row's one entry is its own run end
  }
}

// An upper bidiagonal matrix in one-triangle storage is its own factor; the inverse of its
// transpose is the full lower triangle, the square of the transpose the band of two
// subdiagonals. An empty row of L gives an empty row of both inverse patterns.
TEST_F(SymbolicPattern, TriangularBandsAndTheirInverses) {
  const int n = 8;
  Rows upper(n), lower(n), full_lower(n), band(n);
  for (int i = 0; i < n; ++i) {
    upper[i] = i + 1 < n ? std::vector<int>{i, i + 1} : std::vector<int>{i};
    lower[i] = i > 0 ? std::vector<int>{i - 1, i} : std::vector<int>{i};
    for (int j = 0; j <= i; ++j) full_lower[i].push_back(j);
    for (int j = std::max(0, i - 2); j <= i; ++j) band[i].push_back(j);
  }
  Pattern U(upper, 1), L(lower, 0);
  Result f(gen_symbolic_fact(U.A)), inv(gen_symbolic_inv(L.A)), approx(gen_symbolic_inv_approx(L.A));
  EXPECT_EQ(rows_of(f.S), upper);
  EXPECT_EQ(rows_of(inv.S), full_lower);
  EXPECT_EQ(rows_of(approx.S), band);
  Rows gap = lower;
  gap[3].clear();
  gap[4] = {4};  // rows 3 and 4 uncoupled from row 2 and each other
  Pattern G(gap, 0);
  Result ginv(gen_symbolic_inv(G.A)), gapprox(gen_symbolic_inv_approx(G.A));
  EXPECT_TRUE(rows_of(ginv.S)[3].empty());
  EXPECT_TRUE(rows_of(gapprox.S)[3].empty());
  EXPECT_EQ(rows_of(ginv.S)[5], (std::vector<int>{4, 5}));
}

// An arrow whose first row is full: in the identity order the factor fills the whole upper
// triangle; with that row ordered last there is no fill.
TEST_F(SymbolicPattern, ArrowFillsOnlyWhenItsFullRowComesFirst) {
  const int n = 9;
  Rows arrow(n), triangle(n), last(n);
  for (int j = 0; j < n; ++j) arrow[0].push_back(j);
  for (int i = 1; i < n; ++i) arrow[i] = {i};
  for (int i = 0; i < n; ++i)
    for (int j = i; j < n; ++j) triangle[i].push_back(j);
  for (int i = 0; i + 1 < n; ++i) last[i] = {i, n - 1};
  last[n - 1] = {n - 1};
  Pattern A(arrow, 1);
  EXPECT_EQ(permuted_factor(A.A, identity(n), "arrow, identity"), triangle);
  Result f(gen_symbolic_fact(A.A));
  EXPECT_EQ(rows_of(f.S), triangle);
  std::vector<int> p(n);
  p[0] = n - 1;
  for (int i = 1; i < n; ++i) p[i] = i - 1;
  EXPECT_EQ(permuted_factor(A.A, p, "arrow, full row last"), last);
}

// On the SPD test matrices, in the identity order and in a random order, the three forms
// equal the brute-force elimination, and gen_symbolic_fact equals them in the identity order.
// bcsstk16 is left out: its factor in a random order is nearly dense, and the brute-force
// elimination of it alone takes seconds.
TEST_F(SymbolicPattern, EqualsTheBruteForceFactorOnTheSpdTestMatrices) {
  for (const char* name : {"bcsstk01.mtx", "lund_a.mtx", "lund_b.mtx", "494_bus.mtx", "nos6.mtx", "A_spd01.mtx",
                           "1138_bus.mtx"}) {
    const vdx::test::CsrMatrix m = vdx::test::read_matrix_market(vdx::test::matrix_path(name), true);
    Rows upper(static_cast<std::size_t>(m.n));
    std::vector<std::vector<int>> graph(static_cast<std::size_t>(m.n));
    for (int i = 0; i < m.n; ++i)
      for (int q = m.ia[i] - 1; q < m.ia[i + 1] - 1; ++q) {
        const int j = m.ja[q] - 1;
        upper[i].push_back(j);
        if (j == i) continue;
        graph[i].push_back(j + 1);
        graph[j].push_back(i + 1);
      }
    for (auto& g : graph) std::sort(g.begin(), g.end());
    Pattern A(upper, 1);
    std::vector<int> order = identity(m.n);
    std::mt19937 gen(7);
    for (int round = 0; round < 2; ++round) {
      if (round == 1) std::shuffle(order.begin(), order.end(), gen);
      // brute_force_symbolic takes the vertex at each position, 1-based.
      std::vector<int> at(static_cast<std::size_t>(m.n));
      for (int v = 0; v < m.n; ++v) at[order[v]] = v + 1;
      const vdx::test::BruteSymbolic s = vdx::test::brute_force_symbolic(graph, at, 1);
      Rows want(static_cast<std::size_t>(m.n));
      for (int J = 0; J < s.nsuper; ++J) {
        const int e = s.xsuper[J] - 1;
        for (auto q = s.xlindx[J]; q < s.xlindx[J + 1]; ++q) want[e].push_back(s.lindx[q - 1] - 1);
      }
      const std::string what = std::string(name) + (round ? ", random order" : ", identity");
      EXPECT_EQ(permuted_factor(A.A, order, what), want) << what;
      if (round == 0) {
        Result f(gen_symbolic_fact(A.A));
        EXPECT_EQ(rows_of(f.S), want) << what;
        // Stored with both triangles: each row keeps its entries left of the diagonal, and its
        // part from the diagonal on is the factor's row.
        Rows both = upper;
        for (int i = 0; i < m.n; ++i)
          for (const int j : upper[i])
            if (j != i) both[j].push_back(i);
        for (auto& r : both) std::sort(r.begin(), r.end());
        Pattern F(both, 0);
        Result g(gen_symbolic_fact(F.A));
        const Rows got = rows_of(g.S);
        for (int i = 0; i < m.n; ++i) {
          std::vector<int> left, right;
          for (const int c : got[i]) (c < i ? left : right).push_back(c);
          std::vector<int> own_left;
          for (const int c : both[i])
            if (c < i) own_left.push_back(c);
          ASSERT_EQ(right, want[i]) << what << ", both triangles, row " << i;
          ASSERT_EQ(left, own_left) << what << ", both triangles, row " << i;
        }
      }
    }
  }
}

// Range codes: sorted, overlapping and nested ranges merged, singles inside dropped, a single
// next to the previous output extending it (a range that starts next to it is written anew).
TEST_F(SymbolicPattern, RangeCompressionMergesAndExtends) {
  auto s = [](int c) { return static_cast<std::uint32_t>(c) << 2 | 1u; };
  auto b = [](int c) { return static_cast<std::uint32_t>(c) << 2; };
  auto e = [](int c) { return static_cast<std::uint32_t>(c) << 2 | 2u; };
  std::vector<std::uint32_t> codes = {s(9), b(3), e(6), s(4), b(5), e(7), s(1), s(2), s(8), s(12)};
  vdx::mork::compress_range(codes);
  EXPECT_EQ(codes, (std::vector<std::uint32_t>{b(1), e(2), b(3), e(9), s(12)}));
}

// A P that is not a permutation of A's order, or no matrix, is refused with null.
TEST_F(SymbolicPattern, RefusesABadPermutation) {
  Rows diag(4);
  for (int i = 0; i < 4; ++i) diag[static_cast<std::size_t>(i)] = {i};
  Pattern D(diag, 1);
  Perm twice({0, 1, 1, 3}), short_p({0, 1, 2});
  EXPECT_EQ(smat_symbolic_fact(D.A, twice.p), nullptr);
  EXPECT_EQ(smat_symbolic_fact_dbc(D.A, short_p.p), nullptr);
  EXPECT_EQ(smat_symbolic_fact_rc(D.A, nullptr), nullptr);
  EXPECT_EQ(smat_symbolic_fact(nullptr, twice.p), nullptr);
}

}  // namespace
