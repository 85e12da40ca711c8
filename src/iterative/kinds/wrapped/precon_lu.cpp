// The exact kind LU.
#include "iterative/kinds/wrapped/precon_lu.h"

#include "iterative/precon/direct_solver.h"
#include "iterative/precon/preconditioners.h"
#include "iterative/runtime/mork_runtime.h"

namespace {

// Solves exactly with a direct factorization of the whole matrix, offered through the
// preconditioner interface. The set-up stores the factors in the record's M, the apply solves with
// them, and the free releases them with the record. M is also the ready mark: it is null until a
// factorization succeeds, and the apply refuses a null M.
constexpr char kUnit[] = "src/MORK/corelib/precon_lu";

direct_factorization* factors_of(const precon* P) { return static_cast<direct_factorization*>(P->M); }

}  // namespace

extern "C" {

constinit const precon lu_class = {"LU",    precon_lu, nullptr, precon_lu_create, precon_lu_setup, precon_lu_free,
                                   nullptr, nullptr,   {},      {},      0,       0,       nullptr,
                                   nullptr, nullptr,   nullptr, nullptr};

precon* precon_lu_create() {
  return vdx::mork::guarded<precon*>(nullptr, [] {
    precon* P = vdx::mork::precon_from_template(lu_class);
    vdx::mork::debug_line(kUnit, "LU preconditioner created.");
    return P;
  });
}

int precon_lu_setup(precon* P, smat* A) {
  if (!vdx::mork::setup_admits(P, A)) return 0;
  return vdx::mork::guarded(0, [&] {
    VANDRIX_MORK_CHECK(P != nullptr);
    VANDRIX_MORK_CHECK(A != nullptr);
    // The apply solves with real vectors only: a complex matrix is refused here, before the
    // record changes, rather than at every apply.
    if (A->is_complex != 0) {
      _mork_print_error_msg("LU preconditioner: complex matrices are not served.");
      return 0;
    }
    // The earlier factors are dropped before the new attempt, and M is cleared at once so that a
    // failure below leaves no dangling pointer. On a first set-up M holds no factors yet.
    direct_free(factors_of(P));
    P->M = nullptr;
    P->A = A;
    int error = 0;
    direct_factorization* F = direct_factorize(A, &error);
    if (!F) {
      _mork_print_error_msg("LU preconditioner: the direct factorization failed (%d).", error);
      return 0;
    }
    // Stored after the null test, so M never holds a failed result.
    P->M = F;
    vdx::mork::debug_line(kUnit, "LU preconditioner setup.");
    return 1;
  });
}

vec* precon_lu(vec* x, precon* P, vec* b) {
  return vdx::mork::guarded<vec*>(nullptr, [&] {
    VANDRIX_MORK_CHECK(P != nullptr);
    VANDRIX_MORK_CHECK(P->M != nullptr);
    VANDRIX_MORK_CHECK(b != nullptr);
    VANDRIX_MORK_CHECK(b->is_complex == 0);
    VANDRIX_MORK_CHECK(!x || (x->n == b->n && x->is_complex == 0));
    // Stays null when the caller supplied x, which lets the failure path release it without
    // touching the caller's vector.
    vec* fresh = x ? nullptr : vec_new_zero(static_cast<std::uint32_t>(b->n), 0);
    vec* y = x ? x : fresh;
    // A failed solve must release the new vector by hand, as no smart pointer holds it; guarded
    // then returns null for the exception.
    if (direct_solve(factors_of(P), y, b) != 0) {
      vec_release(fresh);
      throw vdx::mork::Failure(vdx::mork::FailureKind::precondition, 1, "LU: the direct solve failed");
    }
    return y;
  });
}

void precon_lu_free(precon* P, int /*phase*/) {
  if (!P) return;
  // Taken from M, so this has to happen while the record still exists.
  direct_free(factors_of(P));
  _mork_free(P);
}

}  // extern "C"
