// The kind AMG: one algebraic multigrid V-cycle per apply.
#include "iterative/kinds/wrapped/precon_amg.h"

#include <memory>

#include "iterative/multilevel/amg_setup.h"
#include "iterative/multilevel/amg_solution.h"
#include "iterative/precon/preconditioners.h"
#include "iterative/runtime/mork_runtime.h"

namespace {

// Presents an algebraic multigrid hierarchy as a preconditioner record. Creation stores an amg
// with its settings in the record's M, the set-up fills that same object for a matrix, and each
// apply runs the recursive cycle on it from level 0. A set-up has to come before the first apply,
// and M links the record to its hierarchy until the free releases both.
constexpr char kUnit[] = "src/MORK/corelib/precon_amg";

amg* hierarchy(const precon* P) { return static_cast<amg*>(P->M); }

}  // namespace

extern "C" {

constinit const precon amg_class = {"AMG",   precon_amg, nullptr, precon_amg_create, precon_amg_setup, precon_amg_free,
                                    nullptr, nullptr,    {},      {1},               0,                0,
                                    nullptr, nullptr,    nullptr, nullptr,           nullptr};

precon* precon_amg_create_param(int max_levels, int min_size, int pre_smooth, int pst_smooth, int bs, double t) {
  return vdx::mork::guarded<precon*>(nullptr, [&] {
    // Held by a smart pointer until the record exists, so that a failure while the record is made
    // still frees the hierarchy.
    std::unique_ptr<amg, void (*)(amg*)> ml(amg_new(), amg_free);
    VANDRIX_MORK_CHECK(ml != nullptr);
    ml->max_levels = max_levels;
    ml->min_size = min_size;
    ml->pre_smooth = pre_smooth;
    ml->pst_smooth = pst_smooth;
    ml->strong_pos = t;
    ml->strong_neg = t / 2.0;
    precon* P = vdx::mork::precon_from_template(amg_class);
    P->ipar[0] = bs;
    P->M = ml.release();
    vdx::mork::debug_line(kUnit, "AMG preconditioner created.");
    return P;
  });
}

precon* precon_amg_create() {
  precon* P = precon_amg_create_param(3, 3, 1, 1, 1, 0.5);
  return P;
}

int precon_amg_setup(precon* P, smat* A) {
  if (!vdx::mork::setup_admits(P, A)) return 0;
  return vdx::mork::guarded(0, [&] {
    VANDRIX_MORK_CHECK(P != nullptr);
    VANDRIX_MORK_CHECK(P->M != nullptr);
    VANDRIX_MORK_CHECK(A != nullptr);
    P->A = A;
    const int result = amg_setup_matrix(hierarchy(P), A, P->ipar[0]);
    vdx::mork::debug_line(kUnit, "AMG preconditioner setup (%d).", result);
    // A result other than 1 is reported as 0, so callers can test for nonzero.
    return result == 1 ? 1 : 0;
  });
}

vec* precon_amg(vec* y, precon* P, vec* x) {
  return vdx::mork::guarded<vec*>(nullptr, [&] {
    VANDRIX_MORK_CHECK(x != nullptr);
    VANDRIX_MORK_CHECK(P != nullptr);
    VANDRIX_MORK_CHECK(P->M != nullptr);
    // Owns a vector made here and stays empty when the caller passed y, so an early exit never
    // frees the caller's vector.
    std::unique_ptr<vec, void (*)(vec*)> fresh(y ? nullptr : vec_new_zero(static_cast<std::uint32_t>(x->n), 0),
                                               [](vec* v) { vec_free(v); });
    vec* out = y ? y : fresh.get();
    // A negative result counts as failure, and so does NaN, because its comparison with 0.0 is
    // false.
    VANDRIX_MORK_CHECK(amg_solve_rec(hierarchy(P), 0, out, x, 0) >= 0.0);
    fresh.release();
    return out;
  });
}

void precon_amg_free(precon* P, int /*phase*/) {
  if (!P) return;
  // The hierarchy goes first because its pointer is read from the record. The phase is ignored:
  // every call releases the whole record.
  amg_free(hierarchy(P));
  _mork_free(P);
}

}  // extern "C"
