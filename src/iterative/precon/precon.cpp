// The preconditioner record's dispatch.
#include "iterative/precon/precon.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "iterative/runtime/mork_runtime.h"

namespace {
constexpr char kUnit[] = "src/MORK/corelib/precon";
}

extern "C" {

int precon_setup(precon* P, smat* A) {
  return vdx::mork::guarded(0, [&] { return vdx::mork::setup_precon(P, A); });
}

vec* precon_solve(vec* x, precon* P, vec* b) {
  return vdx::mork::guarded<vec*>(nullptr, [&] { return vdx::mork::solve_precon(x, P, b); });
}

vec* precon_solve_trans(vec* x, precon* P, vec* b) {
  return vdx::mork::guarded<vec*>(nullptr, [&] { return vdx::mork::solve_precon_trans(x, P, b); });
}

void precon_free(precon* P, int phase) {
  if (P && P->free) P->free(P, phase);
}

}  // extern "C"

namespace vdx::mork {

void debug_line(const char* unit, const char* format, ...) noexcept {
  if (mork_debug_get_level() < 2) return;
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  _mork_print_debug_msg("[VANDRIX/ML]>> \t%s: %s\n", unit, text);
}

precon* precon_from_template(const precon& templ) {
  auto* P = static_cast<precon*>(_mork_malloc(1, sizeof(precon)));
  std::memcpy(P, &templ, sizeof(precon));
  return P;
}

int setup_precon(precon* P, smat* A) {
  VANDRIX_MORK_CHECK(P != nullptr);
  if (P->setup) return P->setup(P, A);
  debug_line(kUnit, "No setup necessary.");
  return 1;
}

namespace {

// A kind's apply: its result, or, when it answers null after a failure of its own, that
// failure raised again: a refused allocation as a memory failure, anything else as a failed
// check.
vec* applied(precon_apply_fn apply, vec* x, precon* P, vec* b) {
  forget_caught_failure();
  vec* r = apply(x, P, b);
  if (!r && memory_failure_caught())
    throw Failure(FailureKind::memory, kStatusMemory, "the preconditioner's apply: a refused allocation");
  VANDRIX_MORK_CHECK(r != nullptr);
  return r;
}

}  // namespace

vec* solve_precon(vec* x, precon* P, const vec* b) {
  VANDRIX_MORK_CHECK(b != nullptr);
  if (!P) return vec_copy(x, b);
  VANDRIX_MORK_CHECK(P->apply != nullptr);
  auto* bb = const_cast<vec*>(b);
  // A vector made here is released when the kind refuses the solve (it raises the failure).
  using Owned = std::unique_ptr<vec, decltype(&vec_release)>;
  if (!x) {
    Owned fresh(vec_new_zero(static_cast<std::uint32_t>(b->n), b->is_complex), &vec_release);
    vec* r = applied(P->apply, fresh.get(), P, bb);
    if (r == fresh.get()) return fresh.release();
    return r;
  }
  if (x != b) return applied(P->apply, x, P, bb);
  // In place: solve into a temporary and copy back.
  Owned t(vec_new_zero(static_cast<std::uint32_t>(x->n), x->is_complex), &vec_release);
  vec* r = applied(P->apply, t.get(), P, x);
  vec_copy(x, r);
  if (r != t.get()) vec_release(r);
  return x;
}

vec* solve_precon_trans(vec* x, precon* P, const vec* b) {
  VANDRIX_MORK_CHECK(b != nullptr);
  if (!P) return vec_copy(x, b);
  if (!P->apply_trans) {
    // A kind without a transposed solve: the caller's request is refused, the process goes on.
    static constexpr char kMessage[] = "Preconditioner doesn't support transposed solution.";
    _mork_print_error_msg("%s", kMessage);
    throw Failure(FailureKind::not_implemented, kStatusNotImplemented, kMessage);
  }
  // As for the solve: a vector made here is released when the kind refuses.
  using Owned = std::unique_ptr<vec, decltype(&vec_release)>;
  Owned fresh(x ? nullptr : vec_new_zero(static_cast<std::uint32_t>(b->n), b->is_complex), &vec_release);
  vec* r = applied(P->apply_trans, x ? x : fresh.get(), P, const_cast<vec*>(b));
  if (r == fresh.get()) return fresh.release();
  return r;
}

}  // namespace vdx::mork
