// The diagonal (Jacobi) preconditioner DIAG.
#include "iterative/kinds/simple/precon_diag.h"

#include "iterative/precon/preconditioners.h"
#include "iterative/runtime/mork_runtime.h"

namespace {

// Scales a vector by the reciprocals of a matrix diagonal. Set-up extracts and inverts the
// diagonal into P->M, and precon_diag multiplies by it entry by entry, so it needs a set-up first.
// Methods that do the product in their own loops read the same vector through precon_diag_inverse.
constexpr char kUnit[] = "src/MORK/corelib/precon_diag";

}  // namespace

namespace vdx::mork {

// The apply pointer identifies the kind; for another kind M may hold different data, so the cast
// is made only after this test. The result is borrowed and dies with the next set-up or the free.
const vec* precon_diag_inverse(const precon* P) noexcept {
  if (!P || P->apply != precon_diag) return nullptr;
  return static_cast<const vec*>(P->M);
}

void diag_apply_note() noexcept { _mork_print_stat_msg("apply diag preconditioner created.."); }

}  // namespace vdx::mork

extern "C" {

// A constant record: ready before any constructor of the host runs.
constinit const precon diag_class = {"DIAG", precon_diag, nullptr, precon_diag_create, precon_diag_setup, precon_diag_free,
                            nullptr, nullptr, {}, {}, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr};

precon* precon_diag_create() {
  return vdx::mork::guarded<precon*>(nullptr, [] {
    precon* P = vdx::mork::precon_from_template(diag_class);
    vdx::mork::debug_line(kUnit, "diag preconditioner created.");
    _mork_print_stat_msg("diag preconditioner created..");
    return P;
  });
}

int precon_diag_setup(precon* P, smat* A) {
  if (!vdx::mork::setup_admits(P, A)) return 0;
  return vdx::mork::guarded(0, [&] {
    VANDRIX_MORK_CHECK(P != nullptr);
    VANDRIX_MORK_CHECK(A != nullptr);
    VANDRIX_MORK_CHECK(A->is_complex == 0 || A->is_complex == 1);
    VANDRIX_MORK_CHECK(A->a != nullptr);
    VANDRIX_MORK_CHECK(A->m == A->n);
    // The diagonal as stored (0 for a row without one), then inverted in place.
    vec* d = smat_get_diag(A);
    // Complex values are interleaved, re at 2i and im at 2i + 1, while n counts entries, not
    // doubles.
    if (A->is_complex) {
      for (std::int32_t i = 0; i < d->n; ++i) {
        const double re = d->v[2 * i], im = d->v[2 * i + 1];
        if (re == 0.0 && im == 0.0) {
          d->v[2 * i] = 1.0;
          d->v[2 * i + 1] = 0.0;
        } else {
          // The reciprocal is the conjugate over the squared modulus: 3 + 4i has m2 = 25 and
          // becomes 0.12 - 0.16i.
          const double m2 = re * re + im * im;
          d->v[2 * i] = re / m2;
          d->v[2 * i + 1] = -im / m2;
        }
      }
    } else {
      // The test is for exact zero: 4 becomes 0.25 and 0 becomes 1, but a tiny pivot such as
      // 1e-300 is still inverted, to 1e300.
      for (std::int32_t i = 0; i < d->n; ++i) d->v[i] = d->v[i] == 0.0 ? 1.0 : 1.0 / d->v[i];
    }
    // A set-up again replaces the earlier diagonal.
    vec_release(static_cast<vec*>(P->M));
    // The new diagonal was complete before the old one was released, so a check failing above
    // leaves the earlier set-up in force.
    P->M = d;
    P->A = A;
    P->is_complex = A->is_complex;
    vdx::mork::debug_line(kUnit, "diag preconditioner setup.");
    _mork_print_stat_msg("diag preconditioner setup.");
    return 1;
  });
}

// Entry i of the result depends only on entry i of b, so x may be b itself. M, b and x must agree
// in length and in being real or complex; a mixed product is refused.
vec* precon_diag(vec* x, precon* P, vec* b) {
  return vdx::mork::guarded<vec*>(nullptr, [&] {
    VANDRIX_MORK_CHECK(P != nullptr);
    VANDRIX_MORK_CHECK(b != nullptr);
    const vec* M = static_cast<const vec*>(P->M);
    VANDRIX_MORK_CHECK(M != nullptr);
    VANDRIX_MORK_CHECK(M->n == b->n);
    VANDRIX_MORK_CHECK(M->is_complex == b->is_complex);
    if (!x) x = b->is_complex ? vec_new_cpx(static_cast<std::uint32_t>(b->n)) : vec_new(static_cast<std::uint32_t>(b->n));
    VANDRIX_MORK_CHECK(x->n == b->n);
    VANDRIX_MORK_CHECK(x->is_complex == b->is_complex);
    vdx::mork::diag_apply_note();
    if (M->is_complex) {
      using C = std::complex<double>;
      // Relies on std::complex<double> being a re, im pair of doubles, which matches the
      // interleaved storage.
      const C* m = reinterpret_cast<const C*>(M->v);
      const C* bv = reinterpret_cast<const C*>(b->v);
      C* xv = reinterpret_cast<C*>(x->v);
      for (std::int32_t i = 0; i < x->n; ++i) xv[i] = vdx::mork::diag_times(m[i], bv[i]);
    } else {
      const double* m = M->v;
      const double* bv = b->v;
      double* xv = x->v;
      for (std::int32_t i = 0; i < x->n; ++i) xv[i] = vdx::mork::diag_times(m[i], bv[i]);
    }
    return x;
  });
}

void precon_diag_free(precon* P, int /*phase*/) {
  if (!P) return;
  vec_release(static_cast<vec*>(P->M));
  _mork_free(P);
}

}  // extern "C"
