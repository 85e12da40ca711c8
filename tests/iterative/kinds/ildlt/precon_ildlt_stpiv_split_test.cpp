// The level split of an incomplete LDL^T factor and the accessors of the factor record.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "iterative/kinds/ildlt/ildlt_fixture.h"
#include "iterative/kinds/ildlt/precon_ildlt_stpiv.h"
#include "iterative/records_fixture.h"
#include "support/alloc_injection.h"

namespace {

using namespace vdx::test::ildlt;
using vdx::test::smat_ref::dense_of;
using vdx::test::smat_ref::entries;
using vdx::test::smat_ref::expect_dense_eq;
using vdx::test::smat_ref::random_vec;
using vdx::test::smat_ref::rows_of;

class IldltSplit : public vdx::test::MorkRecords {};

Dense block(const Dense& A, int r0, int r1, int c0, int c1) {
  Dense B(r1 - r0, c1 - c0, A.cpx);
  for (int i = r0; i < r1; ++i)
    for (int j = c0; j < c1; ++j) B.at(i - r0, j - c0) = A.at(i, j);
  return B;
}

// get_L gives the unit lower factor by columns (its rows sorted, a 2x2 block as two rows of
// its own), get_D the block diagonal with three entries for a 2x2 block.
TEST_F(IldltSplit, AccessorsGiveTheFactorsLAndD) {
  FactorSpec empty{"dimension 0", false, 0, {}, {}, {}, {}, 0};
  for (const FactorSpec& s :
       {only_1x1(), only_2x2(), mixed(), complex_mixed(), empty, delayed_4x4(), delayed_6(true), all_delayed()}) {
    ildlt_info* info = build(s);
    smat* L = precon_ildlt_stpiv_get_L(info);
    smat* D = precon_ildlt_stpiv_get_D(info);
    EXPECT_EQ(L->sym, 0) << s.name;
    EXPECT_EQ(D->sym, 1) << s.name;
    EXPECT_EQ(L->is_complex, info->is_complex) << s.name;
    EXPECT_EQ(D->is_complex, info->is_complex) << s.name;
    expect_dense_eq(transpose(dense_of(L)), dense_L(s), 0.0, (s.name + ": L").c_str());
    expect_dense_eq(dense_of(D), dense_D(s), 0.0, (s.name + ": D").c_str());
    // The unit diagonal and every slot of the factor; D's diagonal and one entry per block.
    EXPECT_EQ(L->nnz, static_cast<std::uint32_t>(s.n + info->L->ia[s.n])) << s.name;
    EXPECT_EQ(D->nnz, s.n + s.blocks.size()) << s.name;
    EXPECT_EQ(smat_check_ja(L), 1) << s.name;
    EXPECT_EQ(smat_is_consistent(D), 1) << s.name;
    smat_free(L);
    smat_free(D);
    precon_ildlt_stpiv_fact_free(info, 11);
  }
  // The 4 x 4 fixture: the block on 0-1 gives (0, 0), (0, 1), (1, 1).
  ildlt_info* info = build(delayed_4x4());
  smat* D = precon_ildlt_stpiv_get_D(info);
  EXPECT_EQ(rows_of(D)[0], (std::vector<std::pair<int, double>>{{0, 2.0}, {1, 1.0}}));
  EXPECT_EQ(rows_of(D)[1], (std::vector<std::pair<int, double>>{{1, -1.0}}));
  smat_free(D);
  precon_ildlt_stpiv_fact_free(info, 11);
}

// The split reproduces the dense partitioned factor: the record becomes the factor of the
// leading nF rows, V = L21^T (entries in the factor's order), S the Schur part in upper
// storage with sorted rows.
TEST_F(IldltSplit, SplitReproducesThePartitionedFactor) {
  struct Case {
    FactorSpec s;
    int nF;
  };
  const Case cases[] = {{delayed_6(), 4}, {delayed_6(true), 4}, {delayed_6(), 6},   {all_delayed(), 0},
                        {delayed_4x4(), 3}, {delayed_4x4(), 2}, {only_2x2(), 6}, {delayed_4x4(true), 4}};
  for (const Case& c : cases) {
    const FactorSpec& s = c.s;
    const int n = s.n, nF = c.nF, nC = n - nF;
    const std::string what = s.name + ", nF = " + std::to_string(nF);
    const Dense L = dense_L(s), D = dense_D(s);
    Dense S_want(nC, nC, s.cpx);
    for (int a = 0; a < nC; ++a) {
      S_want.at(a, a) = s.D[nF + a];
      for (int b = a + 1; b < nC; ++b) S_want.at(a, b) = S_want.at(b, a) = L.at(nF + b, nF + a);
    }
    const std::vector<int> p = shuffled(n, 5);
    ildlt_info* info = build(s, &p);
    const std::vector<std::int32_t> ia_before(info->L->ia, info->L->ia + n + 1);
    smat* V = nullptr;
    smat* S = nullptr;
    ASSERT_EQ(precon_ildlt_stpiv_fc_split(info, nF, &V, &S), info) << what;

    ASSERT_NE(V, nullptr);
    ASSERT_NE(S, nullptr);
    EXPECT_EQ(V->m, static_cast<std::uint32_t>(nF)) << what;
    EXPECT_EQ(V->n, static_cast<std::uint32_t>(nC)) << what;
    EXPECT_EQ(V->sym, 0) << what;
    EXPECT_EQ(S->sym, 1) << what;
    EXPECT_EQ(V->is_complex, info->is_complex) << what;
    EXPECT_EQ(S->is_complex, info->is_complex) << what;
    expect_dense_eq(dense_of(V), transpose(block(L, nF, n, 0, nF)), 0.0, (what + ": V").c_str());
    expect_dense_eq(dense_of(S), S_want, 0.0, (what + ": S").c_str());
    EXPECT_EQ(smat_is_consistent(S), 1) << what;
    EXPECT_EQ(static_cast<std::int64_t>(V->nnz), V->ia[V->m]) << what;

    // The record is the factor of the leading rows, and applies as one.
    EXPECT_EQ(info->L->m, static_cast<std::uint32_t>(nF)) << what;
    EXPECT_EQ(info->L->n, static_cast<std::uint32_t>(nF)) << what;
    EXPECT_EQ(static_cast<std::int64_t>(info->L->nnz), nF == n ? ia_before[n] : info->L->ia[nF]) << what;
    EXPECT_EQ(info->D->n, nF) << what;
    EXPECT_EQ(info->E->n, nF) << what;
    EXPECT_EQ(info->is_2x2->size, static_cast<std::uint32_t>(nF)) << what;
    EXPECT_EQ(info->perm->n, static_cast<std::uint32_t>(n)) << what;
    EXPECT_EQ(info->y->n, n) << what;
    EXPECT_EQ(info->w->n, n) << what;
    if (nF == n) {
      EXPECT_EQ(std::vector<std::int32_t>(info->L->ia, info->L->ia + n + 1), ia_before) << what;
    }
    smat* L11 = precon_ildlt_stpiv_get_L(info);
    smat* D11 = precon_ildlt_stpiv_get_D(info);
    expect_dense_eq(transpose(dense_of(L11)), block(L, 0, nF, 0, nF), 0.0, (what + ": L11").c_str());
    expect_dense_eq(dense_of(D11), block(D, 0, nF, 0, nF), 0.0, (what + ": D11").c_str());
    vec* b = random_vec(nF, s.cpx, 8);
    vec* x = new_vec(nF, s.cpx);
    ildlt_stpiv_fw_bw_solve_ldlt(info, x, b, nullptr);
    const Dense L11d = block(L, 0, nF, 0, nF);
    expect_relative(entries(x), dense_solve(product(product(L11d, block(D, 0, nF, 0, nF)), transpose(L11d)), entries(b)),
                    1e-13, what + ": the leading factor's solve");
    for (smat* M : {V, S, L11, D11}) smat_free(M);
    vec_release(b);
    vec_release(x);
    precon_ildlt_stpiv_fact_free(info, 11);
  }
  // V keeps the order of the factor; S's rows are sorted.
  ildlt_info* info = build(delayed_6());
  smat *V = nullptr, *S = nullptr;
  precon_ildlt_stpiv_fc_split(info, 4, &V, &S);
  EXPECT_EQ(rows_of(V)[0], (std::vector<std::pair<int, double>>{{1, 0.125}, {0, 0.75}}));
  EXPECT_EQ(rows_of(V)[2], (std::vector<std::pair<int, double>>{{1, 0.6}, {0, 0.0}}));
  smat_free(V);
  smat_free(S);
  precon_ildlt_stpiv_fact_free(info, 11);
  info = build(all_delayed());
  precon_ildlt_stpiv_fc_split(info, 0, &V, &S);
  EXPECT_EQ(rows_of(S)[0], (std::vector<std::pair<int, double>>{{0, 5.0}, {1, -0.5}, {3, 1.5}}));
  EXPECT_EQ(info->L->nnz, 0u);
  smat_free(V);
  smat_free(S);
  precon_ildlt_stpiv_fact_free(info, 11);
}

// A split point outside the factor or inside a 2x2 block, or delayed rows that hold a block,
// are refused; so is the split when an allocation is refused: the record stays as it was and
// nothing is handed out or left allocated.
TEST_F(IldltSplit, RefusedSplitsChangeNothing) {
  const FactorSpec s = delayed_6();
  auto same_as_built = [&](const ildlt_info* info, const std::string& what) {
    EXPECT_EQ(info->L->m, 6u) << what;
    EXPECT_EQ(info->D->n, 6) << what;
    EXPECT_EQ(info->is_2x2->size, 6u) << what;
    smat* L = precon_ildlt_stpiv_get_L(info);
    expect_dense_eq(transpose(dense_of(L)), dense_L(s), 0.0, what.c_str());
    smat_free(L);
  };
  for (int nF : {-1, 7, 2, 1}) {
    ildlt_info* info = build(s);
    smat *V = nullptr, *S = nullptr;
    vdx::test::expect_failure([&] { precon_ildlt_stpiv_fc_split(info, nF, &V, &S); });
    EXPECT_EQ(V, nullptr);
    EXPECT_EQ(S, nullptr);
    same_as_built(info, "nF = " + std::to_string(nF));
    precon_ildlt_stpiv_fact_free(info, 11);
  }
  bool done = false;
  int refused = 0;
  for (std::int64_t k = 1; !done && k < 50; ++k) {
    ildlt_info* info = build(s);
    smat *V = nullptr, *S = nullptr;
    try {
      vdx::test::InjectedAllocationFailure inject(vdx::test::InjectionMode::once, k);
      precon_ildlt_stpiv_fc_split(info, 4, &V, &S);
      done = true;
    } catch (const vdx::mork::Failure& f) {
      EXPECT_EQ(f.kind(), vdx::mork::FailureKind::memory);
      ++refused;
      EXPECT_EQ(V, nullptr);
      EXPECT_EQ(S, nullptr);
      same_as_built(info, "allocation " + std::to_string(k) + " refused");
    }
    if (done) {
      smat_free(V);
      smat_free(S);
    }
    precon_ildlt_stpiv_fact_free(info, 11);
  }
  EXPECT_TRUE(done);
  EXPECT_GE(refused, 4);  // the two matrices' row starts, indices and values
}

// The memory estimate follows its formula; get_perm hands out the record's own permutation.
TEST_F(IldltSplit, MemoryEstimateAndPermutation) {
  const FactorSpec s = mixed();
  const std::vector<int> p = shuffled(s.n, 1);
  ildlt_info* info = build(s, &p);
  precon P{};
  P.M = info;
  const double n = s.n, slots = info->L->nnz;
  const double want = 2 * (8 * n + sizeof(vec)) + 2 * (8 * n + sizeof(vec)) + (12 * slots + 4 * n + sizeof(smat)) +
                      2 * (4 * n + sizeof(perm)) + sizeof(ildlt_info);
  EXPECT_EQ(precon_ildlt_stpiv_get_mem(&P), want);
  EXPECT_EQ(precon_ildlt_stpiv_get_perm(&P), info->perm);
  precon_ildlt_stpiv_fact_free(info, 11);
  // An empty record counts its records only.
  ildlt_info* empty = static_cast<ildlt_info*>(_mork_calloc(1, sizeof(ildlt_info)));
  P.M = empty;
  EXPECT_EQ(precon_ildlt_stpiv_get_mem(&P),
            4.0 * sizeof(vec) + sizeof(smat) + 2.0 * sizeof(perm) + sizeof(ildlt_info));
  EXPECT_EQ(precon_ildlt_stpiv_get_perm(&P), nullptr);
  precon_ildlt_stpiv_fact_free(empty, 11);
}

}  // namespace
