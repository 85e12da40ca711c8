/*
 * Runs the callable on the calling thread while a second thread waits for its completion and
 * aborts the process on timeout.
 */
#include "support/watchdog.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace vdx::test {

void under_watchdog(int seconds, const char* what, const std::function<void()>& f) {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::thread dog([&] {
    std::unique_lock<std::mutex> lock(mu);
    // The predicate covers f finishing before this wait begins, when the notification would find
    // no waiter.
    if (!cv.wait_for(lock, std::chrono::seconds(seconds), [&] { return done; })) {
      std::fprintf(stderr, "watchdog: %s did not finish within %d s\n", what, seconds);
      std::abort();
    }
  });
  f();
  {
    std::lock_guard<std::mutex> lock(mu);
    done = true;
  }
  cv.notify_one();
  dog.join();
}

}  // namespace vdx::test
