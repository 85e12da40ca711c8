// Times the iterative library's vector kernels, integer sort and silent log against plain
// code compiled in this same program, and prints one line per measurement with its target:
//
//   vandrix_corelib_bench [--n N] [--sort-n N] [--messages M] [--repeat R]
//
// Defaults: vectors of 10^7 entries, sorts of 10^7 ints, 10^6 messages at level 0, best of
// 5 runs. Targets: vec_axpy, vec_dot, vec_euclid_norm within 1.2x the plain loop;
// sort_int_array within 1.5x std::sort on random ints and, on the inputs that defeat a
// median-of-three pivot, within 2x its own random-input time; the messages under 10 ms.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench_options.h"
#include "bench_timing.h"
#include "iterative/linalg/vec.h"
#include "iterative/runtime/mork_runtime.h"
#include "iterative/runtime/utils_sort.h"

namespace {

volatile double sink = 0.0;

using vdx::bench::best_of;

// Best seconds of a and of b, their runs alternating so that both see the same machine.
std::pair<double, double> best_alternating(int repeat, const std::function<void()>& a, const std::function<void()>& b) {
  double best_a = 1e300, best_b = 1e300;
  for (int r = 0; r < repeat; ++r) {
    best_a = std::min(best_a, best_of(1, a));
    best_b = std::min(best_b, best_of(1, b));
  }
  return {best_a, best_b};
}

void report(const char* what, double seconds, double reference, const char* against, double target) {
  const double ratio = seconds / reference;
  std::printf("%-34s %10.3f ms  %-22s %10.3f ms  ratio %5.2f  target %.1f  %s\n", what, seconds * 1e3, against,
              reference * 1e3, ratio, target, ratio <= target ? "ok" : "OVER");
}

// The plain loops the kernels are measured against.
__attribute__((noinline)) void plain_axpy(double* z, const double* x, const double* y, double a, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) z[i] = a * x[i] + y[i];
}
__attribute__((noinline)) double plain_dot(const double* x, const double* y, std::size_t n) {
  double s = 0.0;
  for (std::size_t i = 0; i < n; ++i) s += x[i] * y[i];
  return s;
}
__attribute__((noinline)) double plain_norm(const double* x, std::size_t n) {
  double s = 0.0;
  for (std::size_t i = 0; i < n; ++i) s += x[i] * x[i];
  return std::sqrt(s);
}

}  // namespace

int main(int argc, char** argv) {
  std::uint32_t n = 10000000, sort_n = 10000000, messages = 1000000;
  int repeat = 5;
  const auto set_count = [](std::uint32_t& to) {
    return [&to](const char* v) { return to = static_cast<std::uint32_t>(std::strtol(v, nullptr, 10)), true; };
  };
  const std::vector<vdx::bench::Option> options = {
      {"n", "N", "vector length (default 10000000)", set_count(n)},
      {"sort-n", "N", "integers sorted (default 10000000)", set_count(sort_n)},
      {"messages", "M", "messages to the silent log (default 1000000)", set_count(messages)},
      {"repeat", "R", "runs timed, the best kept (default 5)", vdx::bench::set_int(repeat, 1)},
  };
  if (!vdx::bench::parse_options(
          argc, argv, {"vandrix_corelib_bench", "vector kernels, integer sort and silent log against plain code"},
          options))
    return 2;

  // Vector kernels.
  vec* x = vec_new(n);
  vec* y = vec_new(n);
  vec* z = vec_new(n);
  std::mt19937 gen(1);
  std::uniform_real_distribution<double> d(-1.0, 1.0);
  for (std::uint32_t i = 0; i < n; ++i) x->v[i] = d(gen), y->v[i] = d(gen), z->v[i] = 0.0;
  std::vector<double> pz(n);
  const int vec_repeat = 2 * repeat;
  auto [t_axpy, r_axpy] = best_alternating(vec_repeat, [&] { vec_axpy(z, x, y, 0.5); },
                                           [&] { plain_axpy(pz.data(), x->v, y->v, 0.5, n); });
  report("vec_axpy", t_axpy, r_axpy, "plain loop", 1.2);
  auto [t_dot, r_dot] = best_alternating(vec_repeat, [&] { sink = vec_dot(x, y); },
                                         [&] { sink = plain_dot(x->v, y->v, n); });
  report("vec_dot", t_dot, r_dot, "plain loop", 1.2);
  auto [t_norm, r_norm] = best_alternating(vec_repeat, [&] { sink = vec_euclid_norm(x); },
                                           [&] { sink = plain_norm(x->v, n); });
  report("vec_euclid_norm", t_norm, r_norm, "plain loop", 1.2);
  vec_release(x), vec_release(y), vec_release(z);

  // Integer sort.
  std::vector<std::int32_t> random(sort_n), work(sort_n);
  std::uniform_int_distribution<std::int32_t> di(0, 1 << 30);
  for (auto& v : random) v = di(gen);
  const int sort_repeat = std::max(1, repeat / 2);
  const double own_random = best_of(sort_repeat, [&] { sort_int_array(work.data(), sort_n); },
                                    [&] { work = random; });
  report("sort_int_array random", own_random,
         best_of(sort_repeat, [&] { std::sort(work.begin(), work.end()); }, [&] { work = random; }), "std::sort",
         1.5);
  std::vector<std::int32_t> adversarial(sort_n);
  const std::int64_t m = sort_n;
  struct Shape {
    const char* name;
    std::function<std::int32_t(std::int64_t)> value;
  };
  const Shape shapes[] = {
      {"sort_int_array organ pipe", [m](std::int64_t i) { return static_cast<std::int32_t>(std::min(i, m - 1 - i)); }},
      {"sort_int_array all equal", [](std::int64_t) { return 7; }},
      {"sort_int_array sorted", [](std::int64_t i) { return static_cast<std::int32_t>(i); }},
      {"sort_int_array reversed", [m](std::int64_t i) { return static_cast<std::int32_t>(m - i); }},
  };
  for (const Shape& s : shapes) {
    for (std::int64_t i = 0; i < m; ++i) adversarial[i] = s.value(i);
    report(s.name, best_of(sort_repeat, [&] { sort_int_array(work.data(), sort_n); }, [&] { work = adversarial; }),
           own_random, "own random input", 2.0);
  }

  // Messages below the level cost no system call.
  const std::int32_t level = mork_debug_get_level();
  mork_debug_set_level(0);
  const double silent = best_of(repeat, [&] {
    for (std::uint32_t i = 0; i < messages; ++i) _mork_print_stat_msg("message %u", i);
  });
  mork_debug_set_level(level);
  std::printf("%-34s %10.3f ms  target under 10 ms for 10^6  %s\n", "silent log messages", silent * 1e3,
              silent * 1e6 / std::max<std::uint32_t>(messages, 1) < 0.010 ? "ok" : "OVER");
  return 0;
}
