// The identity preconditioner DUMMY.
#include "MORK/corelib/precon_dummy.h"

#include "MORK/corelib/mork_runtime.h"

namespace {

precon make_template() {
  precon t{};
  std::snprintf(t.name, sizeof t.name, "DUMMY");
  t.apply = precon_dummy;
  // The identity is its own transpose, so one function serves both the plain and the transposed
  // solve.
  t.apply_trans = precon_dummy;
  t.create = precon_dummy_create;
  // Null because the identity takes nothing from a matrix.
  t.setup = nullptr;
  t.free = precon_dummy_free;
  t.dpar[0] = 0.001;
  t.ipar[0] = 20;
  return t;
}

}  // namespace

extern "C" {

const precon dummy_class = make_template();

precon* precon_dummy_create() {
  return vdx::mork::guarded<precon*>(nullptr, [] { return vdx::mork::precon_from_template(dummy_class); });
}

// M^-1 b is b itself, so applying it is a vector copy; P must exist but none of its data is read.
vec* precon_dummy(vec* x, precon* P, vec* b) {
  return vdx::mork::guarded<vec*>(nullptr, [&] {
    VANDRIX_MORK_CHECK(P != nullptr);
    return vec_copy(x, b);
  });
}

void precon_dummy_free(precon* P, int /*phase*/) { _mork_free(P); }

}  // extern "C"
