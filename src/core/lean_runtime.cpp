// The lean runtime of the solver core and the runtime's failure paths.
#include "core/lean_runtime.h"

#include <cstdio>
#include <cstdlib>
#include <new>

namespace vdx::core {

namespace {

void* lean_allocate(std::size_t bytes) {
  void* p = std::malloc(bytes == 0 ? 1 : bytes);
  if (!p) throw std::bad_alloc();
  return p;
}
void* lean_allocate_zeroed(std::size_t count, std::size_t size) {
  void* p = std::calloc(count == 0 ? 1 : count, size == 0 ? 1 : size);
  if (!p) throw std::bad_alloc();
  return p;
}
void* lean_reallocate(void* p, std::size_t bytes) {
  void* q = std::realloc(p, bytes == 0 ? 1 : bytes);
  if (!q) throw std::bad_alloc();  // p stays valid and owned by its record
  return q;
}
void lean_release(void* p) noexcept { std::free(p); }
void lean_message(MessageKind, const char* text) {
  std::fputs(text, stdout);
}
void lean_check_failed(const char* condition, const char* routine) { throw CheckFailure(condition, routine); }

constexpr TypesRuntime kLeanRuntime{lean_allocate, lean_allocate_zeroed, lean_reallocate, lean_release,
                                    lean_message,  lean_check_failed,    false};

}  // namespace

const TypesRuntime& lean_runtime() noexcept { return kLeanRuntime; }

void fail_check(const TypesRuntime& rt, const char* condition, const char* routine) {
  rt.check_failed(condition, routine);
  throw CheckFailure(condition, routine);  // a handler that returned
}

void refuse_allocation(const TypesRuntime& rt, std::size_t count, std::size_t size) {
  // The runtime's allocator refuses a product that overflows; a block it handed out anyway
  // goes straight back.
  rt.release(rt.allocate_zeroed(count, size));
  throw std::bad_alloc();
}

}  // namespace vdx::core
