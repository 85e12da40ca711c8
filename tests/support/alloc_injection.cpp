/*
 * Routes the global operator new forms through two helpers, one over malloc and one over
 * posix_memalign, which first ask a shared gate whether to pretend that memory has run out. The
 * gate numbers the requests made while armed and compares each number with the chosen mode and
 * target. The guard object holds no data of its own: its constructor fills the file-level atomics
 * and its destructor disarms them, so guards share one state and must not overlap.
 */
#include "support/alloc_injection.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include "core/allocation_hook.h"

namespace vdx::test {

namespace {

std::atomic<bool> armed{false};
std::atomic<int> mode{0};
std::atomic<std::int64_t> fail_at{0};
std::atomic<std::int64_t> counted{0};
std::atomic<std::int64_t> failed{0};

// Called for every allocation made to fail: a place for a debugger's breakpoint.
[[gnu::noinline]] void injected_failure() noexcept { asm volatile(""); }

// Counts one allocation and tells whether it is to fail.
bool refuse() noexcept {
  if (!armed.load(std::memory_order_acquire)) return false;
  // fetch_add returns the old value, so adding 1 makes numbering start at 1. Each request gets its
  // own number even when threads race, so `once` hits a single request. With fail_at 3 and five
  // requests, `once` fails only the third, while `from_k_on` fails 3, 4 and 5.
  const std::int64_t k = counted.fetch_add(1) + 1;
  bool fail = false;
  switch (static_cast<InjectionMode>(mode.load())) {
    case InjectionMode::count_only: break;
    case InjectionMode::once: fail = k == fail_at.load(); break;
    case InjectionMode::from_k_on: fail = k >= fail_at.load(); break;
  }
  if (fail) {
    failed.fetch_add(1);
    injected_failure();
  }
  return fail;
}

void* plain(std::size_t bytes) noexcept {
  if (refuse()) return nullptr;
  // malloc(0) may return null, which the callers would take for a failure, so an empty request
  // asks for one byte.
  return std::malloc(bytes == 0 ? 1 : bytes);
}

void* aligned(std::size_t bytes, std::align_val_t alignment) noexcept {
  if (refuse()) return nullptr;
  // posix_memalign rejects alignments below the size of a pointer, so a request for 4 is raised to
  // 8 where pointers have 8 bytes.
  const std::size_t a = static_cast<std::size_t>(alignment) < sizeof(void*) ? sizeof(void*)
                                                                             : static_cast<std::size_t>(alignment);
  void* p = nullptr;
  if (posix_memalign(&p, a, bytes == 0 ? 1 : bytes) != 0) return nullptr;
  return p;
}

}  // namespace

InjectedAllocationFailure::InjectedAllocationFailure(InjectionMode m, std::int64_t k) {
  mode.store(static_cast<int>(m));
  fail_at.store(k);
  counted.store(0);
  failed.store(0);
  core::set_allocation_probe(&refuse);
  // Arming comes last: the release store pairs with the acquire load in refuse(), so a thread that
  // sees the flag set also sees the new mode, target and zeroed counters.
  armed.store(true, std::memory_order_release);
}

InjectedAllocationFailure::~InjectedAllocationFailure() {
  armed.store(false, std::memory_order_release);
  core::set_allocation_probe(nullptr);
}

std::int64_t InjectedAllocationFailure::allocations() const { return counted.load(); }
std::int64_t InjectedAllocationFailure::failures() const { return failed.load(); }

std::int64_t count_allocations(const std::function<void()>& body) {
  // The caller has already built the std::function, so its own storage is not counted.
  InjectedAllocationFailure guard;
  body();
  return guard.allocations();
}

}  // namespace vdx::test

// The replaced global allocation functions of the test program. Everything is taken from
// malloc and given back with free, so the forms may be mixed as the standard allows.
void* operator new(std::size_t bytes) {
  void* p = vdx::test::plain(bytes);
  // Null means either an injected refusal or real exhaustion; both surface as the same exception.
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](std::size_t bytes) {
  void* p = vdx::test::plain(bytes);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept { return vdx::test::plain(bytes); }
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept { return vdx::test::plain(bytes); }
void* operator new(std::size_t bytes, std::align_val_t alignment) {
  void* p = vdx::test::aligned(bytes, alignment);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](std::size_t bytes, std::align_val_t alignment) {
  void* p = vdx::test::aligned(bytes, alignment);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new(std::size_t bytes, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return vdx::test::aligned(bytes, alignment);
}
void* operator new[](std::size_t bytes, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return vdx::test::aligned(bytes, alignment);
}

// Size and alignment can be ignored throughout, since free also accepts posix_memalign blocks and
// does nothing for null.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
