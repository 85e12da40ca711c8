// The multilevel kind SMAGGR.
#include "iterative/kinds/wrapped/precon_smaggr.h"

#include <memory>

#include "iterative/multilevel/solver_smaggr.h"
#include "iterative/precon/preconditioners.h"
#include "iterative/runtime/mork_runtime.h"

namespace {

constexpr char kUnit[] = "src/MORK/corelib/precon_smaggr";

// The cast is unchecked and P must not be null. The result is null when P->M is, so set-up and
// apply test P->M before they use it.
smaggr* hierarchy_of(const precon* P) { return static_cast<smaggr*>(P->M); }

// Releases a half-built record through the kind's own free function, so a throw in new_record does
// not leak the record taken from the template.
struct RecordFree {
  void operator()(precon* P) const { precon_smaggr_free(P, -1); }
};

// A new record with the hierarchy's defaults (the block size from the template).
precon* new_record() {
  std::unique_ptr<precon, RecordFree> P(vdx::mork::precon_from_template(smaggr_class));
  P->M = smaggr_new();
  if (!P->M) throw vdx::mork::Failure(vdx::mork::FailureKind::memory, vdx::mork::kStatusMemory, "SMAGGR: no memory");
  return P.release();
}

}  // namespace

extern "C" {

constinit const precon smaggr_class = {"SMAGGR", precon_smaggr_apply, precon_smaggr_apply, precon_smaggr_create,
                                       precon_smaggr_setup, precon_smaggr_free, nullptr, nullptr, {}, {5}, 0, 0,
                                       nullptr, nullptr, nullptr, nullptr, nullptr};

precon* precon_smaggr_create() {
  return vdx::mork::guarded<precon*>(nullptr, [] {
    precon* P = new_record();
    vdx::mork::debug_line(kUnit, "SMAGGR preconditioner created.");
    return P;
  });
}

// The values are stored as given; no range is tested here, and a refusal comes from the set-up.
// The block size goes to ipar[0] and not into the hierarchy, because the set-up reads it from
// there.
precon* precon_smaggr_create_param(int bs, int max_levels, int min_size, int pre_smooth, int pst_smooth,
                                   double sparsify_fact, double sparsify_base, double omega) {
  return vdx::mork::guarded<precon*>(nullptr, [&] {
    precon* P = new_record();
    P->ipar[0] = bs;
    smaggr* ml = hierarchy_of(P);
    ml->max_levels = max_levels;
    ml->min_size = min_size;
    ml->pre_smooth = pre_smooth;
    ml->pst_smooth = pst_smooth;
    ml->sparsify_fact = sparsify_fact;
    ml->sparsify_base = sparsify_base;
    ml->omega = omega;
    vdx::mork::debug_line(kUnit, "SMAGGR preconditioner created.");
    return P;
  });
}

int precon_smaggr_setup(precon* P, smat* A) {
  if (!vdx::mork::setup_admits(P, A)) return 0;
  return vdx::mork::guarded(0, [&] {
    VANDRIX_MORK_CHECK(P != nullptr);
    VANDRIX_MORK_CHECK(P->M != nullptr);
    // P->A doubles as the mark of a successful set-up. It is cleared first and set again only
    // after result 1, so when a second set-up fails, apply refuses instead of cycling on a
    // hierarchy that was not completed.
    P->A = nullptr;
    const int result = smaggr_setup_matrix(hierarchy_of(P), A, P->ipar[0]);
    if (result != 1) {
      if (result < 0) _mork_print_error_msg("SMAGGR preconditioner: the set-up failed (%d).", result);
      return 0;
    }
    P->A = A;
    vdx::mork::debug_line(kUnit, "SMAGGR preconditioner setup: %d levels.", hierarchy_of(P)->nlevels);
    return 1;
  });
}

vec* precon_smaggr_apply(vec* x, precon* P, vec* b) {
  return vdx::mork::guarded<vec*>(nullptr, [&] {
    VANDRIX_MORK_CHECK(b != nullptr);
    VANDRIX_MORK_CHECK(P != nullptr);
    VANDRIX_MORK_CHECK(P->M != nullptr && P->A != nullptr);
    VANDRIX_MORK_CHECK(!x || x->n == b->n);
    // Owns the new vector only when the caller gave none. If the cycle fails, the throw below
    // releases it, while a caller's x stays with the caller.
    std::unique_ptr<vec, decltype(&vec_release)> fresh(
        x ? nullptr : vec_new_zero(static_cast<std::uint32_t>(b->n), 0), &vec_release);
    const double r = smaggr_solve_rec(hierarchy_of(P), 0, x ? x : fresh.get(), b);
    // Negative values are failure codes, not residuals, with -2 standing for memory. Both throws
    // end in the surrounding guard, and the caller receives null.
    if (r < 0.0) {
      if (r == -2.0)
        throw vdx::mork::Failure(vdx::mork::FailureKind::memory, vdx::mork::kStatusMemory, "SMAGGR: no memory");
      throw vdx::mork::Failure(vdx::mork::FailureKind::precondition, vdx::mork::kStatusPrecondition,
                               "SMAGGR: the cycle failed");
    }
    return x ? x : fresh.release();
  });
}

// The phase is ignored, so each call releases the whole record. The hierarchy goes first because
// its pointer is stored in P; the matrix in P->A is left to its owner.
void precon_smaggr_free(precon* P, int /*phase*/) {
  if (!P) return;
  smaggr_free(hierarchy_of(P));
  _mork_free(P);
}

}  // extern "C"
