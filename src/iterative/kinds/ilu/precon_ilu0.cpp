// ILU0.
#include "iterative/kinds/ilu/precon_ilu0.h"

#include <cmath>
#include <memory>
#include <vector>

#include "iterative/kinds/ilu/crout.h"
#include "iterative/kinds/ilu/ldu.h"
#include "iterative/precon/preconditioners.h"
#include "iterative/runtime/mork_runtime.h"

namespace {

// Computes an incomplete LU factorization that keeps the sparsity pattern of the matrix, and
// applies it as a preconditioner. Set-up converts the matrix into an ldu triple, factors that
// triple in place and hands it to the preconditioner only after its pivots and values pass a
// check. The solve reads the triple from M, so it needs a successful set-up first. A repeated
// set-up frees the previous triple before it builds the next one.
constexpr char kUnit[] = "src/MORK/corelib/precon_ilu0";

namespace ilu = vdx::mork::ilu;

// The factorization on the pattern of F (from smat_to_ldu), in place.
void factor(ldu& F) {
  smat& L = *F.L;
  smat& U = *F.U;
  double* d = F.D->v;
  const std::uint32_t n = U.m;
  std::vector<double> w(n, 0.0);
  ilu::NextLists llists(n), ulists(n);
  std::vector<std::int32_t> firstL(n, 0), firstU(n, 0);
  const auto value = [](std::int32_t, double v) { return v; };
  // Updates scatter without marks: positions outside the pattern are never read back.
  const auto sub = [&w](std::int32_t j, double s) { w[static_cast<std::size_t>(j)] -= s; };
  for (std::int32_t k = 0; k < static_cast<std::int32_t>(n); ++k) {
    for (std::int32_t e = U.ia[k]; e < U.ia[k + 1]; ++e) w[static_cast<std::size_t>(U.ja[e])] = U.a[e];
    // For the rows (2 1) and (4 5), step 0 gives d = 2, u = 1 and l = 4/2 = 2; step 1 then starts
    // from 5 and ends at the pivot 5 - 2*1 = 3.
    w[static_cast<std::size_t>(k)] = std::fabs(d[k]) < 1e-20 ? 1.0 : d[k];
    ilu::crout_updates(k, llists, firstL.data(), L, firstU.data(), U, value, sub);
    d[k] = w[static_cast<std::size_t>(k)];
    for (std::int32_t e = U.ia[k]; e < U.ia[k + 1]; ++e) U.a[e] = w[static_cast<std::size_t>(U.ja[e])];
    // w is not cleared between the two halves of a step: each position read back was loaded from
    // the same pattern at the start of its half.
    for (std::int32_t e = L.ia[k]; e < L.ia[k + 1]; ++e) w[static_cast<std::size_t>(L.ja[e])] = L.a[e];
    ilu::crout_updates(k, ulists, firstU.data(), U, firstL.data(), L, value, sub);
    // L takes the division and U stays undivided, so the pivot must be final here.
    const double inv = 1.0 / d[k];
    for (std::int32_t e = L.ia[k]; e < L.ia[k + 1]; ++e) L.a[e] = w[static_cast<std::size_t>(L.ja[e])] * inv;
    // Step k is updated from earlier rows and columns, so k joins the lists only once both of its
    // parts are final.
    ilu::open_next(k, L, L.ia[k], firstL.data(), llists);
    ilu::open_next(k, U, U.ia[k], firstU.data(), ulists);
  }
}

}  // namespace

extern "C" {

constinit const precon ilu0_class = {"ILU0", precon_ilu0, nullptr, precon_ilu0_create, precon_ilu0_setup,
                                     precon_ilu0_free, nullptr, nullptr, {}, {}, 0, 0, nullptr, nullptr,
                                     nullptr, nullptr, nullptr};

precon* precon_ilu0_create() {
  return vdx::mork::guarded<precon*>(nullptr, [] { return vdx::mork::precon_from_template(ilu0_class); });
}

// A call that setup_admits refuses leaves the present factor in place. After that the old triple
// goes first, so a later failure leaves M null.
int precon_ilu0_setup(precon* P, smat* A) {
  if (!vdx::mork::setup_admits(P, A)) return 0;
  if (P) {
    ldu_free(static_cast<ldu*>(P->M));
    P->M = nullptr;
  }
  return vdx::mork::guarded(0, [&] {
    VANDRIX_MORK_CHECK(P != nullptr && A != nullptr);
    VANDRIX_MORK_CHECK(A->m == A->n);
    if (A->sym != 0 || A->is_complex != 0 || A->a == nullptr) {
      _mork_print_error_msg("ILU(0) needs a real matrix in full storage.");
      return 0;
    }
    if (!ilu::finite_values(*A, "ILU(0)")) return 0;
    vdx::mork::debug_line(kUnit, "Setting up ILU(0)...");
    _mork_print_stat_msg("Setting up ILU(0)...");
    timeval timer;
    start_timing(&timer);
    std::unique_ptr<ldu, ilu::LduFree> F(ilu::to_ldu(A, false));
    factor(*F);
    _mork_print_stat_msg("ILU(0) took %f secs.", get_time_span(&timer));
    if (A->m <= 40) {
      smat_print(A);
      ldu_print(F.get());
    }
    // A zero pivot whose column of L is empty, such as the last one, divides nothing and leaves
    // the values finite, so it needs its own test.
    bool zero_pivot = false;
    for (std::int32_t k = 0; k < F->D->n; ++k) zero_pivot = zero_pivot || F->D->v[k] == 0.0;
    if (zero_pivot || !ilu::all_finite(*F)) {
      _mork_print_error_msg("ILU(0): the factor holds a zero pivot or a value that is not finite.");
      return 0;
    }
    P->M = F.release();
    P->A = A;
    return 1;
  });
}

vec* precon_ilu0(vec* x, precon* P, vec* b) {
  return vdx::mork::guarded<vec*>(nullptr, [&] {
    VANDRIX_MORK_CHECK(P != nullptr && b != nullptr);
    const ldu* F = static_cast<const ldu*>(P->M);
    VANDRIX_MORK_CHECK(F != nullptr);
    VANDRIX_MORK_CHECK(F->L->m == static_cast<std::uint32_t>(b->n));
    // A vector created here is released again if the solve throws; a caller's x stays with the
    // caller.
    vec* out = x ? x : vec_new(static_cast<std::uint32_t>(b->n));
    try {
      ilu::solve_ldu(*F, out, b);
    } catch (...) {
      if (!x) vec_release(out);
      throw;
    }
    return out;
  });
}

void precon_ilu0_free(precon* P, int /*phase*/) {
  if (!P) return;
  ldu_free(static_cast<ldu*>(P->M));
  _mork_free(P);
}

}  // extern "C"
