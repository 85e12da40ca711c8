// The multilevel kind AML.
#include "iterative/kinds/wrapped/precon_aml.h"

#include <memory>

#include "iterative/multilevel/solver_aml.h"
#include "iterative/precon/preconditioners.h"
#include "iterative/runtime/mork_runtime.h"

namespace {

// Runs the algebraic multilevel method behind the preconditioner interface. Creation fills an aml
// structure and its parameters and hangs it on the record's M; the set-up builds the hierarchy in
// it, and the apply runs one cycle on a copy of the right-hand side. The record's A doubles as the
// ready mark: it is set after a successful set-up and required by the apply.
constexpr char kUnit[] = "src/MORK/corelib/precon_aml";

aml* structure_of(const precon* P) { return static_cast<aml*>(P->M); }

// Frees a half-built record together with its structure when creation fails, which requires M to
// be null or a valid structure at that moment.
struct RecordFree {
  void operator()(precon* P) const { precon_aml_free(P, -1); }
};

}  // namespace

extern "C" {

constinit const precon aml_class = {"AML",   precon_aml, nullptr, precon_aml_create, precon_aml_setup,
                                    precon_aml_free, nullptr, nullptr, {}, {}, 0, 0, nullptr, nullptr,
                                    nullptr, nullptr, nullptr};

precon* precon_aml_create_param(int max_levels, int min_size, int pre_smooth, int pst_smooth, double sparsify_fact) {
  return vdx::mork::guarded<precon*>(nullptr, [&] {
    std::unique_ptr<precon, RecordFree> P(vdx::mork::precon_from_template(aml_class));
    // Cleared before aml_new, so that if the allocation fails the deleter finds null in M.
    P->M = nullptr;
    aml* ml = aml_new();
    P->M = ml;
    ml->max_levels = max_levels;
    ml->min_size = min_size;
    aml_param* p = ml->param;
    // The four method codes are fixed here; callers choose just the level limit, the minimum size,
    // the step counts and sparsify_fact.
    p->projection_method = 0;
    p->sparsify_fact = sparsify_fact;
    p->aff_inversion_method = 0;
    p->smoothing_method = 0;
    p->pre_smooth = pre_smooth;
    p->pst_smooth = pst_smooth;
    p->ilut_thresh = 0.001;
    p->ilut_fill = 30;
    p->correction_method = 0;
    vdx::mork::debug_line(kUnit, "AML preconditioner created.");
    return P.release();
  });
}

precon* precon_aml_create() { return precon_aml_create_param(1, 1, 1, 1, 0.005); }

int precon_aml_setup(precon* P, smat* A) {
  if (!vdx::mork::setup_admits(P, A)) return 0;
  return vdx::mork::guarded(0, [&] {
    VANDRIX_MORK_CHECK(P != nullptr);
    VANDRIX_MORK_CHECK(P->M != nullptr);
    VANDRIX_MORK_CHECK(A != nullptr);
    // Withdrawn before the structure is rebuilt: if a repeated set-up fails, later applies are
    // refused instead of running on a hierarchy that no longer matches.
    P->A = nullptr;
    aml_param_print(structure_of(P));
    if (aml_setup(structure_of(P), A) != 1) return 0;
    P->A = A;
    vdx::mork::debug_line(kUnit, "AML preconditioner setup.");
    return 1;
  });
}

vec* precon_aml(vec* x, precon* P, vec* b) {
  return vdx::mork::guarded<vec*>(nullptr, [&] {
    VANDRIX_MORK_CHECK(b != nullptr);
    VANDRIX_MORK_CHECK(P != nullptr);
    VANDRIX_MORK_CHECK(P->M != nullptr && P->A != nullptr);
    // The order is compared with the matrix of the last successful set-up. These checks precede
    // the allocations and the cycle, so a refused call leaves x untouched.
    VANDRIX_MORK_CHECK(b->is_complex == 0 && b->n == static_cast<std::int32_t>(P->A->m));
    VANDRIX_MORK_CHECK(!x || (x->n == b->n && x->is_complex == 0));
    using Owned = std::unique_ptr<vec, decltype(&vec_release)>;
    Owned fresh(x ? nullptr : vec_new_zero(static_cast<std::uint32_t>(b->n), 0), &vec_release);
    // The cycle permutes its right-hand side in place: it works on a copy, so that b stays as
    // the caller gave it on every path.
    Owned rhs(vec_copy(nullptr, b), &vec_release);
    aml_solve(structure_of(P), x ? x : fresh.get(), rhs.get());
    // Ownership of a new vector passes to the caller here; the copied right-hand side is released
    // on return.
    return x ? x : fresh.release();
  });
}

void precon_aml_free(precon* P, int /*phase*/) {
  if (!P) return;
  // The structure is reached through the record, so it has to be freed before it.
  aml_free(structure_of(P));
  _mork_free(P);
}

}  // extern "C"
