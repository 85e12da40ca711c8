// The kinds SAINV and BAINV, which this library does not provide.
#include "iterative/kinds/approx_inverse/precon_sainv.h"

#include <cstdio>

#include "iterative/precon/preconditioners.h"
#include "iterative/runtime/mork_runtime.h"

namespace {

// The apply of a kind without data: x as given, or a new zero vector of b's length.
vec* untouched(vec* x, const precon* P, const vec* b) {
  // Both checks precede the read of b->n and b->is_complex below; P is tested for presence only
  // and nothing in it is read here.
  const precon* M = P;
  VANDRIX_MORK_CHECK(M);
  VANDRIX_MORK_CHECK(b != nullptr);
  // The new vector takes its length and its real or complex type from b, and the returned pointer
  // is the caller's only handle on it. A given x comes back with its values as they were.
  if (!x) x = vec_new_zero(static_cast<std::uint32_t>(b->n), b->is_complex);
  return x;
}

}  // namespace

extern "C" {

// The initializers are positional. The null after the apply is the slot of the transposed apply,
// which SPAIONE fills in its own template.
constinit const precon sainv_class = {"SAINV", precon_sainv, nullptr, precon_sainv_create, precon_sainv_setup,
                                      precon_sainv_free, nullptr, nullptr, {}, {}, 0, 0, nullptr, nullptr, nullptr,
                                      nullptr, nullptr};
constinit const precon bainv_class = {"BAINV", precon_bainv, nullptr, precon_bainv_create, precon_bainv_setup,
                                      precon_bainv_free, nullptr, nullptr, {}, {}, 0, 0, nullptr, nullptr, nullptr,
                                      nullptr, nullptr};

precon* precon_sainv_create() {
  return vdx::mork::guarded<precon*>(nullptr, [] { return vdx::mork::precon_from_template(sainv_class); });
}

precon* precon_bainv_create() {
  return vdx::mork::guarded<precon*>(nullptr, [] { return vdx::mork::precon_from_template(bainv_class); });
}

int precon_sainv_setup(precon* P, smat* A) {
  // Both paths return 0; the test only decides whether the message below is logged, so refused
  // arguments do not produce it.
  if (!vdx::mork::setup_admits(P, A)) return 0;
  _mork_print_error_msg("SAINV is not available!");
  return 0;
}

int precon_bainv_setup(precon* P, smat* A) {
  if (!vdx::mork::setup_admits(P, A)) return 0;
  _mork_print_error_msg("BAINV is not available!");
  return 0;
}

vec* precon_sainv(vec* x, precon* P, vec* b) {
  return vdx::mork::guarded<vec*>(nullptr, [&] {
    // The checks in untouched come before the error line, so a null P or b is caught first.
    vec* r = untouched(x, P, b);
    _mork_print_error_msg("SAINV is not available!");
    return r;
  });
}

vec* precon_bainv(vec* x, precon* P, vec* b) {
  return vdx::mork::guarded<vec*>(nullptr, [&] {
    vec* r = untouched(x, P, b);
    // P and b are dereferenced only after untouched has checked them.
    std::printf("n: %d, nbl: %d, mformat: %d, prtyp: %d, pformat: %d \n", b->n, P->ipar[0], P->ipar[1], 290,
                P->ipar[2]);
    std::fflush(stdout);
    return r;
  });
}

// The set-ups of this file attach no data to the record, so the record is all there is to release,
// whatever the phase.
void precon_sainv_free(precon* P, int /*phase*/) { _mork_free(P); }

void precon_bainv_free(precon* P, int /*phase*/) { _mork_free(P); }

}  // extern "C"
