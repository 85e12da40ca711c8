// The symmetric successive over-relaxation kind SOR.
#include "iterative/kinds/simple/precon_sor.h"

#include <cmath>
#include <cstdint>

#include "iterative/precon/preconditioners.h"
#include "iterative/runtime/mork_runtime.h"

namespace {

constexpr char kUnit[] = "src/MORK/corelib/precon_sor";

// The sweep count and relaxation factor the kind runs with: at most kMaxSweeps sweeps (each
// two passes over A; more asks for a solve, not a preconditioner, and unbounded work) and a
// finite omega. A count of 0 or below runs no sweep. false, with the error line, otherwise.
constexpr std::int32_t kMaxSweeps = 1000;
bool parameters_fit(const precon* P) {
  if (P->ipar[0] > kMaxSweeps || !std::isfinite(P->dpar[0])) {
    _mork_print_error_msg("SOR: %d sweeps with omega %g (at most %d sweeps and a finite omega are possible).",
                          P->ipar[0], P->dpar[0], kMaxSweeps);
    return false;
  }
  return true;
}

// x_j := omega d_j (b_j - sum_{k != j} a_jk x_k) + (1 - omega) x_j for row j.
inline void relax_row(const smat* A, std::int32_t j, double* x, const double* b, double omega) {
  double s = 0.0, d = 0.0;
  for (std::int32_t k = A->ia[j]; k < A->ia[j + 1]; ++k) {
    const std::int32_t c = A->ja[k];
    if (c == j)
      d = A->a[k] == 0.0 ? 1.0 : 1.0 / A->a[k];
    else
      s += A->a[k] * x[c];
  }
  x[j] = omega * d * (b[j] - s) + (1.0 - omega) * x[j];
}

}  // namespace

extern "C" {

// A constant record: ready before any constructor of the host runs.
constinit const precon sor_class = {"SOR", precon_sor, nullptr, precon_sor_create, precon_sor_setup, precon_sor_free,
                           nullptr, nullptr, {}, {}, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr};

precon* precon_sor_create_param(int sweeps, double omega) {
  return vdx::mork::guarded<precon*>(nullptr, [&] {
    precon* P = vdx::mork::precon_from_template(sor_class);
    P->ipar[0] = sweeps;
    P->dpar[0] = omega;
    vdx::mork::debug_line(kUnit, "sor preconditioner created.");
    return P;
  });
}

precon* precon_sor_create() { return precon_sor_create_param(2, 1.0); }

int precon_sor_setup(precon* P, smat* A) {
  if (!vdx::mork::setup_admits(P, A)) return 0;
  return vdx::mork::guarded(0, [&] {
    VANDRIX_MORK_CHECK(P != nullptr);
    VANDRIX_MORK_CHECK(A != nullptr);
    VANDRIX_MORK_CHECK(A->is_complex == 0);
    VANDRIX_MORK_CHECK(A->a != nullptr);
    VANDRIX_MORK_CHECK(A->m == A->n);
    if (!parameters_fit(P)) return 0;
    P->A = A;
    vdx::mork::debug_line(kUnit, "sor preconditioner setup.");
    return 1;
  });
}

vec* precon_sor(vec* x, precon* P, vec* b) {
  return vdx::mork::guarded<vec*>(nullptr, [&]() -> vec* {
    VANDRIX_MORK_CHECK(P != nullptr);
    VANDRIX_MORK_CHECK(b != nullptr);
    const smat* A = P->A;
    VANDRIX_MORK_CHECK(A != nullptr);
    VANDRIX_MORK_CHECK(b->is_complex == 0);
    VANDRIX_MORK_CHECK(static_cast<std::int64_t>(A->m) == b->n);
    // The parameters may have changed since the set-up.
    if (!parameters_fit(P)) return nullptr;
    if (!x) x = vec_new_zero(static_cast<std::uint32_t>(b->n), 0);
    VANDRIX_MORK_CHECK(x->n == b->n);
    VANDRIX_MORK_CHECK(x->is_complex == 0);
    const double omega = P->dpar[0];
    const std::int32_t n = b->n;
    for (std::int32_t sweep = 0; sweep < P->ipar[0]; ++sweep) {
      for (std::int32_t j = 0; j < n; ++j) relax_row(A, j, x->v, b->v, omega);
      for (std::int32_t j = n - 1; j >= 0; --j) relax_row(A, j, x->v, b->v, omega);
    }
    return x;
  });
}

void precon_sor_free(precon* P, int /*phase*/) { _mork_free(P); }

}  // extern "C"
