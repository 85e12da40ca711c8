// The constraint kind CP_DIRECT.
#include "iterative/kinds/wrapped/precon_cp_direct.h"

#include <algorithm>
#include <memory>

#include "iterative/linalg/smat_filter.h"
#include "iterative/precon/direct_solver.h"
#include "iterative/precon/preconditioners.h"
#include "iterative/runtime/mork_runtime.h"

namespace {

// Builds a modified copy of the matrix, factorizes it with the direct solver and applies the
// preconditioner as a solve with those factors. The set-up works with locally owned objects and
// moves them into the record once both analysis and factorization have succeeded. From then on M
// owns the factorization, direct and direct_state are views into it, and the derived matrix is
// reached through its A field. The shared release step serves both a repeated set-up and the free.
constexpr char kUnit[] = "src/MORK/corelib/precon_cp_direct";

// The factorization kept, and the matrix it was made of (which the record owns).
void release(precon* P) noexcept {
  auto* F = static_cast<direct_factorization*>(P->M);
  // Read before the factorization is freed, since the pointer lives inside it. Freeing the
  // factorization does not free this matrix, hence the separate smat_free.
  smat* D = F ? F->A : nullptr;
  mork_vandrix_free(F);
  if (D) smat_free(D);
  P->M = nullptr;
  // These two point into the factorization just freed, so they must be cleared along with M.
  P->direct = nullptr;
  P->direct_state = nullptr;
  P->A = nullptr;
}

struct SmatFree {
  void operator()(smat* A) const { smat_free(A); }
};
// Leaves the matrix alone, so the set-up needs a second owner for it.
struct FactorsFree {
  void operator()(direct_factorization* F) const { mork_vandrix_free(F); }
};

}  // namespace

extern "C" {

constinit const precon cp_direct_class = {"CP_DIRECT", precon_cp_direct, nullptr, precon_cp_direct_create,
                                          precon_cp_direct_setup, precon_cp_direct_free, nullptr, nullptr, {},
                                          {-1}, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr};

precon* precon_cp_direct_create_param(int size) {
  return vdx::mork::guarded<precon*>(nullptr, [&] {
    precon* P = vdx::mork::precon_from_template(cp_direct_class);
    P->ipar[0] = size;
    vdx::mork::debug_line(kUnit, "CP_DIRECT preconditioner created.");
    return P;
  });
}

precon* precon_cp_direct_create() { return precon_cp_direct_create_param(-1); }

int precon_cp_direct_setup(precon* P, smat* A) {
  if (!vdx::mork::setup_admits(P, A)) return 0;
  return vdx::mork::guarded(0, [&] {
    VANDRIX_MORK_CHECK(P != nullptr);
    VANDRIX_MORK_CHECK(A != nullptr);
    VANDRIX_MORK_CHECK(A->is_complex == 0 && A->m == A->n);
    // The old factors go before the new ones are attempted: any failure below leaves M null, and
    // the apply then refuses.
    release(P);
    // Kept in 64 bits so that the comparison with the unsigned order mixes no signs.
    std::int64_t size = P->ipar[0];
    if (size < 0) size = smat_guess_constraint_size(A);
    // Clamped because the message prints an int.
    _mork_print_stat_msg("Constraint size:  %d", static_cast<int>(std::min<std::int64_t>(size, 2147483647)));
    // A size equal to the order passes: for order 10, size 10 is accepted and 11 is refused.
    if (size > static_cast<std::int64_t>(A->m)) {
      _mork_print_error_msg("CP_DIRECT preconditioner: constraint size %lld above the order %u.",
                            static_cast<long long>(size), A->m);
      return 0;
    }
    // Declared before F, so on an early return F is destroyed first, while the matrix it refers to
    // still exists.
    std::unique_ptr<smat, SmatFree> D(smat_diagonalize_11(A, static_cast<std::uint32_t>(size)));
    int error = 0;
    std::unique_ptr<direct_factorization, FactorsFree> F(mork_vandrix_analyse(D.get(), P->iparm, P->dparm, &error));
    if (!F) return 0;
    if (mork_vandrix_factorize(F.get(), D.get(), P->iparm, P->dparm) != 0) return 0;
    // Index 17 is iparm(18) in the solver's one-based numbering.
    const std::int32_t entries = F->state->iparm[17];
    P->ipar[7] = entries;
    P->direct = F.get();
    P->direct_state = F->state;
    P->M = F.release();
    D.release();  // F->A, released with the factorization
    P->A = A;
    vdx::mork::debug_line(kUnit, "CP_DIRECT preconditioner setup: %d factor entries.", entries);
    // Zero means failure to the caller, so an entry count of 0 is returned as 1, while ipar[7]
    // keeps the count as reported.
    return std::max<std::int32_t>(entries, 1);
  });
}

vec* precon_cp_direct(vec* x, precon* P, vec* b) {
  return vdx::mork::guarded<vec*>(nullptr, [&] {
    VANDRIX_MORK_CHECK(P != nullptr);
    VANDRIX_MORK_CHECK(P->M != nullptr);
    VANDRIX_MORK_CHECK(b != nullptr);
    VANDRIX_MORK_CHECK(!x || x->n == b->n);
    std::unique_ptr<vec, decltype(&vec_release)> fresh(
        x ? nullptr : vec_new_zero(static_cast<std::uint32_t>(b->n), 0), &vec_release);
    // A nonzero code becomes an exception: unwinding frees a vector made here, and guarded turns
    // the failure into a null result.
    if (mork_vandrix_solve(static_cast<direct_factorization*>(P->M), x ? x : fresh.get(), b) != 0)
      throw vdx::mork::Failure(vdx::mork::FailureKind::precondition, vdx::mork::kStatusPrecondition,
                               "CP_DIRECT: the direct solve failed");
    return x ? x : fresh.release();
  });
}

void precon_cp_direct_free(precon* P, int /*phase*/) {
  if (!P) return;
  // Must precede freeing the record, which holds the pointers to the factors and the derived
  // matrix.
  release(P);
  _mork_free(P);
}

}  // extern "C"
