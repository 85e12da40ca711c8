// The benchmark programs' processes: child runs with a time limit, the start again under a
// thread count, the peak memory and the load.
#include "bench_process.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace vdx::bench {

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

namespace {

// Waits for the child `pid` at most `seconds`; past that it is killed and false returned.
bool wait_with_timeout(pid_t pid, double seconds, int& status) {
  const double end = now() + seconds;
  for (;;) {
    const pid_t got = waitpid(pid, &status, WNOHANG);
    if (got == pid) return true;
    if (got < 0) {
      status = -1;
      return true;
    }
    if (now() > end) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return false;
    }
    usleep(20000);
  }
}

}  // namespace

ChildEnd run_in_child(const std::function<void()>& body, double timeout_s) {
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // The run ends with the program that started it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(1);
    body();
    std::fflush(stdout);
    _exit(0);
  }
  ChildEnd end;
  int status = 0;
  if (pid < 0) {
    end.crashed = true;
    end.code = -1;
    return end;
  }
  if (timeout_s > 0) {
    end.timed_out = !wait_with_timeout(pid, timeout_s, status);
  } else if (waitpid(pid, &status, 0) < 0) {
    status = -1;
  }
  if (!end.timed_out && (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)) {
    end.crashed = true;
    end.code = status == -1 ? -1 : WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status);
  }
  return end;
}

bool report_child_end(const std::string& problem, int n, long long nnz, int mtype, const std::string& solver,
                      int threads, double timeout_s, const ChildEnd& end) {
  if (!end.timed_out && !end.crashed) return false;
  std::printf("problem=%s n=%d nnz=%lld mtype=%d solver=%s ", problem.c_str(), n, nnz, mtype, solver.c_str());
  if (end.timed_out)
    std::printf("threads=%d timeout_s=%g\n", threads, timeout_s);
  else
    std::printf("crashed=%d\n", end.code);
  std::fflush(stdout);
  return true;
}

void restart_with_threads(int threads, char** argv) {
  if (threads <= 0) return;
  const std::string want = std::to_string(threads);
  const char* have = std::getenv("OMP_NUM_THREADS");
  if (have && want == have) return;
  setenv("OMP_NUM_THREADS", want.c_str(), 1);
  setenv("OPENBLAS_NUM_THREADS", want.c_str(), 1);
  execv("/proc/self/exe", argv);
  // Could not start again: the caller goes on with the counts set at run time.
}

std::string own_folder() {
  std::vector<char> path(4096);
  const ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
  if (length <= 0) return "";
  const std::string exe(path.data(), static_cast<std::size_t>(length));
  const std::size_t slash = exe.rfind('/');
  return slash == std::string::npos ? std::string() : exe.substr(0, slash);
}

double peak_rss_mb() {
  struct rusage u {};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024.0;  // kilobytes on Linux
}

double load_average() {
  double l[1] = {0.0};
  return getloadavg(l, 1) == 1 ? l[0] : NAN;
}

}  // namespace vdx::bench
