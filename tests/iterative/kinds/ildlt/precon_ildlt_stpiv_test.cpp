// The incomplete LDL^T factor record: its substitutions against dense references, with and
// without a permutation, their refusals, and that applying a factor allocates nothing.
#include "iterative/kinds/ildlt/precon_ildlt_stpiv.h"

#include <gtest/gtest.h>

#include <complex>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "iterative/kinds/ildlt/ildlt_fixture.h"
#include "iterative/records_fixture.h"
#include "support/alloc_injection.h"

namespace {

using namespace vdx::test::ildlt;
using vdx::test::smat_ref::dense_of;
using vdx::test::smat_ref::entries;
using vdx::test::smat_ref::random_vec;

class IldltFactor : public vdx::test::MorkRecords {};

std::vector<FactorSpec> substitution_cases() {
  FactorSpec empty{"dimension 0", false, 0, {}, {}, {}, {}, 0};
  return {only_1x1(), only_2x2(), mixed(), complex_mixed(), empty, delayed_4x4(), delayed_4x4(true)};
}

// Every substitution, each with and without a permutation, equals the dense solve with the
// factor's L and D as get_L and get_D give them (complex symmetric: L^T, never conjugated).
TEST_F(IldltFactor, SubstitutionsEqualTheDenseSolve) {
  constexpr double kTol = 1e-13;
  for (const FactorSpec& s : substitution_cases()) {
    const std::vector<int> p = shuffled(s.n, 7);
    for (const std::vector<int>* perm_entries : {static_cast<const std::vector<int>*>(nullptr), &p}) {
      const std::string what = s.name + (perm_entries ? ", permuted" : "");
      ildlt_info* info = build(s, perm_entries);
      smat* Ls = precon_ildlt_stpiv_get_L(info);
      smat* Ds = precon_ildlt_stpiv_get_D(info);
      const Dense Lt = dense_of(Ls), L = transpose(Lt), D = dense_of(Ds);
      const Dense A = product(product(L, D), Lt);  // P A P^T of the factor
      smat_free(Ls);
      smat_free(Ds);
      const ::perm* P = perm_entries ? info->perm : nullptr;
      vec* b = random_vec(s.n, s.cpx, 3);
      vec* x = new_vec(s.n, s.cpx);
      const std::vector<cplx> bv = entries(b), pb = scatter(bv, perm_entries);

      ildlt_stpiv_fw_bw_solve_ldlt(info, x, b, P);
      expect_relative(entries(x), gather(dense_solve(A, pb), perm_entries), kTol, what + ": L D L^T");
      ildlt_stpiv_fw_solve_l(info, x, b, P);
      expect_relative(entries(x), dense_solve(L, pb), kTol, what + ": L");
      ildlt_stpiv_bw_solve_dlt(info, x, b, P);
      expect_relative(entries(x), gather(dense_solve(Lt, dense_solve(D, bv)), perm_entries), kTol, what + ": D L^T");
      ildlt_stpiv_bw_solve_lt(info, x, b, P);
      expect_relative(entries(x), gather(dense_solve(Lt, bv), perm_entries), kTol, what + ": L^T");
      EXPECT_EQ(entries(b), bv) << what << ": b is only read";

      // x may be b.
      ildlt_stpiv_fw_bw_solve_ldlt(info, b, b, P);
      expect_relative(entries(b), gather(dense_solve(A, pb), perm_entries), kTol, what + ": L D L^T in place");
      vec_release(b);
      vec_release(x);
      precon_ildlt_stpiv_fact_free(info, 11);
    }
  }
}

// The forward solve in place with a permutation goes through a work vector; without one, the
// backward solve may leave its result in the record's own y.
TEST_F(IldltFactor, SolvesInPlaceAndIntoTheRecordsWorkVector) {
  const FactorSpec s = mixed();
  const std::vector<int> p = shuffled(s.n, 11);
  ildlt_info* info = build(s, &p);
  vec* b = random_vec(s.n, false, 5);
  const std::vector<cplx> bv = entries(b);
  ildlt_stpiv_fw_solve_l(info, b, b, info->perm);
  expect_relative(entries(b), dense_solve(dense_L(s), scatter(bv, &p)), 1e-13, "L, in place");
  ildlt_stpiv_bw_solve_lt(info, info->y, b, nullptr);
  expect_relative(entries(info->y), dense_solve(transpose(dense_L(s)), entries(b)), 1e-13, "L^T into the record's y");
  vec_release(b);
  precon_ildlt_stpiv_fact_free(info, 11);
}

// Applying a factor, real or complex, permuted or not, allocates nothing.
TEST_F(IldltFactor, ApplyingAFactorAllocatesNothing) {
  for (const FactorSpec& s : {mixed(), complex_mixed()}) {
    const std::vector<int> p = shuffled(s.n, 2);
    ildlt_info* info = build(s, &p);
    vec* b = random_vec(s.n, s.cpx, 1);
    vec* x = new_vec(s.n, s.cpx);
    const std::int64_t count = vdx::test::count_allocations([&] {
      for (const ::perm* P : {static_cast<const ::perm*>(nullptr), static_cast<const ::perm*>(info->perm)}) {
        ildlt_stpiv_fw_bw_solve_ldlt(info, x, b, P);
        ildlt_stpiv_fw_bw_solve_ldlt(info, b, b, P);
        ildlt_stpiv_fw_solve_l(info, x, b, P);
        ildlt_stpiv_bw_solve_dlt(info, x, b, P);
        ildlt_stpiv_bw_solve_lt(info, x, b, P);
      }
    });
    EXPECT_EQ(count, 0) << s.name;
    vec_release(b);
    vec_release(x);
    precon_ildlt_stpiv_fact_free(info, 11);
  }
}

// Violated preconditions raise the library's failure and leave x as it was.
TEST_F(IldltFactor, SubstitutionsRefuseViolatedPreconditions) {
  struct Case {
    const char* what;
    FactorSpec spec;
    std::function<void(FactorSpec&)> change_spec;           // before the record is built
    std::function<void(ildlt_info*, vec*&, vec*&)> change;  // after
  };
  auto none = [](FactorSpec&) {};
  auto keep = [](ildlt_info*, vec*&, vec*&) {};
  const Case cases[] = {
      {"b too short", mixed(), none, [](ildlt_info*, vec*&, vec*& b) { b->n -= 1; }},
      {"complex b for a real factor", mixed(), none,
       [](ildlt_info*, vec*&, vec*& b) {
         vec_release(b);
         b = vec_new_zero_cpx(6);
       }},
      {"a real record of complex parts", complex_mixed(), none, [](ildlt_info* info, vec*&, vec*&) { info->is_complex = 0; }},
      {"zero complex pivot", complex_mixed(), [](FactorSpec& s) { s.D[3] = 0.0; }, keep},
      {"zero complex off-diagonal", complex_mixed(), [](FactorSpec& s) { s.E[1] = 0.0; }, keep},
      {"complex block with p q = 1", complex_mixed(),
       [](FactorSpec& s) { s.D[1] = s.D[2] = s.E[1] = cplx(1.0, 1.0); }, keep},
      {"permutation entry out of range", mixed(), none, [](ildlt_info* info, vec*&, vec*&) { info->perm->p[2] = 6; }},
      {"permutation of another length", mixed(), none, [](ildlt_info* info, vec*&, vec*&) { info->perm->n = 5; }},
      {"slot row above its column", mixed(), none, [](ildlt_info* info, vec*&, vec*&) { info->L->ja[0] = 0; }},
      {"slot row outside the factor", mixed(), none, [](ildlt_info* info, vec*&, vec*&) { info->L->ja[1] = 6; }},
      {"a block's second row not empty", mixed(), [](FactorSpec& s) { s.cols[2] = {{3, 0.5}}; }, keep},
      {"odd run of 2x2 marks", mixed(), none, [](ildlt_info* info, vec*&, vec*&) { bitvec_set(info->is_2x2, 3); }},
  };
  for (const Case& c : cases) {
    FactorSpec s = c.spec;
    c.change_spec(s);
    const std::vector<int> p = shuffled(s.n, 4);
    ildlt_info* info = build(s, &p);
    vec* b = random_vec(s.n, s.cpx, 9);
    vec* x = new_vec(s.n, s.cpx);
    vec_set(x, 7.0);
    c.change(info, x, b);
    const std::vector<cplx> before = entries(x);
    vdx::test::expect_failure([&] { ildlt_stpiv_fw_bw_solve_ldlt(info, x, b, info->perm); });
    EXPECT_EQ(entries(x), before) << c.what;
    vec_release(b);
    vec_release(x);
    if (info->perm) info->perm->n = static_cast<std::uint32_t>(s.n);
    precon_ildlt_stpiv_fact_free(info, 11);
  }
}

// The record releases what it owns and leaves a caller's permutation alone.
TEST_F(IldltFactor, FreeReleasesTheOwnedPartsOnly) {
  const FactorSpec s = mixed();
  const std::vector<int> p = shuffled(s.n, 3);
  ildlt_info* info = build(s, &p);
  ::perm* caller = info->perm;
  info->own_perm = 0;
  precon_ildlt_stpiv_fact_free(info, 22);
  EXPECT_EQ(std::vector<int>(caller->p, caller->p + caller->n), p);
  perm_free(caller);
  // An empty record and parts never made.
  precon_ildlt_stpiv_fact_free(static_cast<ildlt_info*>(_mork_calloc(1, sizeof(ildlt_info))), 11);
  precon_ildlt_stpiv_fact_free(nullptr, 11);
}

}  // namespace
