// Runs a scope on one thread: the OpenMP default and OMP_NUM_THREADS, which the iterative
// library's direct-solver client reads for the coarse levels it factors. For tests that compare
// two runs bit for bit through such a coarse level: the direct solver's parallel drivers may add
// their updates in another order from one run to the next.
#pragma once

#include <omp.h>

#include <cstdlib>
#include <string>

namespace vdx::test {

class OneThread {
 public:
  OneThread() : threads_(omp_get_max_threads()) {
    if (const char* v = std::getenv("OMP_NUM_THREADS")) {
      had_env_ = true;
      env_ = v;
    }
    setenv("OMP_NUM_THREADS", "1", 1);
    omp_set_num_threads(1);
  }
  ~OneThread() {
    omp_set_num_threads(threads_);
    if (had_env_)
      setenv("OMP_NUM_THREADS", env_.c_str(), 1);
    else
      unsetenv("OMP_NUM_THREADS");
  }
  OneThread(const OneThread&) = delete;
  OneThread& operator=(const OneThread&) = delete;

 private:
  int threads_;
  bool had_env_ = false;
  std::string env_;
};

}  // namespace vdx::test
