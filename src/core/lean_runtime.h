// The runtime of the lean records (lean_types.h): where their memory comes from, where their
// messages go and what a failed check does, the lean runtime of the solver core, the two
// failures the records raise and the runtime's typed arrays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>

namespace vdx::core {

enum class MessageKind { error, statistics };

struct TypesRuntime {
  // Memory. allocate and allocate_zeroed never return null: they throw or end the process.
  // A request for 0 bytes returns a valid pointer.
  void* (*allocate)(std::size_t bytes);
  void* (*allocate_zeroed)(std::size_t count, std::size_t size);
  void* (*reallocate)(void* p, std::size_t bytes);
  void (*release)(void* p) noexcept;
  // One message, written as given (no newline is added).
  void (*message)(MessageKind kind, const char* text);
  // A failed check: condition text and routine name. It must not return (it throws or ends
  // the process); if it does, the operation throws CheckFailure.
  void (*check_failed)(const char* condition, const char* routine);
  // Also make the checks of meaning that the lean copy leaves out.
  bool strict;
};

// The lean runtime of the solver core: malloc/calloc/realloc/free (a failed allocation
// throws std::bad_alloc), messages on standard output, failed checks throw CheckFailure.
const TypesRuntime& lean_runtime() noexcept;

// A violated precondition of one of the record operations.
class CheckFailure : public std::logic_error {
 public:
  CheckFailure(const std::string& condition, const std::string& routine)
      : std::logic_error(routine + ": check \"" + condition + "\" failed"), condition_(condition),
        routine_(routine) {}
  const std::string& condition() const noexcept { return condition_; }
  const std::string& routine() const noexcept { return routine_; }

 private:
  std::string condition_;
  std::string routine_;
};

// A count that does not fit the 32-bit fields of a record or of the solver core's arrays.
class SizeOverflow : public std::length_error {
 public:
  explicit SizeOverflow(const std::string& what) : std::length_error(what) {}
};

// Reports a failed check through the runtime; never returns.
[[noreturn]] void fail_check(const TypesRuntime& rt, const char* condition, const char* routine);

// A request of count x size bytes that overflows: handed to rt.allocate_zeroed, which
// receives both factors and refuses the product in the runtime's own way (the lean runtime
// throws std::bad_alloc, the iterative library raises its memory failure). Never returns.
[[noreturn]] void refuse_allocation(const TypesRuntime& rt, std::size_t count, std::size_t size);

// Arrays of the records, from the runtime's allocator (count 0 gives a valid pointer).
template <class T>
T* allocate_array(const TypesRuntime& rt, std::size_t count) {
  if (count > static_cast<std::size_t>(-1) / sizeof(T)) refuse_allocation(rt, count, sizeof(T));
  return static_cast<T*>(rt.allocate(count * sizeof(T)));
}
template <class T>
T* allocate_zeroed_array(const TypesRuntime& rt, std::size_t count) {
  return static_cast<T*>(rt.allocate_zeroed(count == 0 ? 1 : count, sizeof(T)));
}
template <class T>
T* reallocate_array(const TypesRuntime& rt, T* p, std::size_t count) {
  if (count > static_cast<std::size_t>(-1) / sizeof(T)) refuse_allocation(rt, count, sizeof(T));
  return static_cast<T*>(rt.reallocate(p, count == 0 ? sizeof(T) : count * sizeof(T)));
}

}  // namespace vdx::core
