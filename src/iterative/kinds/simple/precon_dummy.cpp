// The identity preconditioner DUMMY.
#include "iterative/kinds/simple/precon_dummy.h"

#include "iterative/runtime/mork_runtime.h"

extern "C" {

// A constant record: ready before any constructor of the host runs.
constinit const precon dummy_class = {"DUMMY", precon_dummy, precon_dummy, precon_dummy_create, nullptr, precon_dummy_free,
                             nullptr, nullptr, {0.001}, {20}, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr};

precon* precon_dummy_create() {
  return vdx::mork::guarded<precon*>(nullptr, [] { return vdx::mork::precon_from_template(dummy_class); });
}

vec* precon_dummy(vec* x, precon* P, vec* b) {
  return vdx::mork::guarded<vec*>(nullptr, [&] {
    VANDRIX_MORK_CHECK(P != nullptr);
    return vec_copy(x, b);
  });
}

void precon_dummy_free(precon* P, int /*phase*/) { _mork_free(P); }

}  // extern "C"
