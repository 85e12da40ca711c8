// The benchmark programs' processes: the wall clock, one run in a child process of its own (its
// peak memory is that run's, a crash ends only it, a run past its time limit is ended), the start
// again under a thread count, the peak memory and the machine's load.
#pragma once

#include <functional>
#include <string>

namespace vdx::bench {

// Wall-clock seconds.
double now();

// How a run in a child process ended.
struct ChildEnd {
  bool timed_out = false;  // still going after its time limit, then killed
  bool crashed = false;    // killed by a signal, or a nonzero exit status
  int code = 0;            // the signal or the exit status; -1 when the child could not start
};

// Runs `body` in a child process that ends with this one, and waits for it at most `timeout_s`
// seconds (0 or below: no limit); the child exits with status 0 after `body` returns.
ChildEnd run_in_child(const std::function<void()>& body, double timeout_s);

// The line of a run that did not end well, "problem=... n=... nnz=... mtype=... solver=...
// threads=..." then "timeout_s=S" or "crashed=C"; returns true when it printed one.
bool report_child_end(const std::string& problem, int n, long long nnz, int mtype, const std::string& solver,
                      int threads, double timeout_s, const ChildEnd& end);

// With threads > 0 and OMP_NUM_THREADS not already that count: starts this program again
// (argv kept) with OMP_NUM_THREADS and OPENBLAS_NUM_THREADS = threads, so that the OpenMP and
// BLAS thread counts of every run are that from the start. Returns when it cannot.
void restart_with_threads(int threads, char** argv);

// The folder of the running executable (/proc/self/exe's), without the trailing '/'; empty
// when it cannot be read.
std::string own_folder();

// The peak resident memory of this process in megabytes (getrusage's maximum RSS).
double peak_rss_mb();
// The machine's load (1-minute average) now; NaN when it cannot be read.
double load_average();

}  // namespace vdx::bench
