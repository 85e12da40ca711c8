/*
 * Sizes the workspace by closed formulas that build on each other up to estmem_pool. Everything is
 * plain arithmetic without state, and the recurring n / 10 term is slack that vanishes below ten
 * vertices.
 */
#include "nd/kit_memory.h"

#include <algorithm>

namespace vdx::nd::kit {

std::int64_t estmem_subgraph(std::int64_t n, std::int64_t m) { return 5 * n + 2 * m + n / 10; }

std::int64_t estmem_rdata(std::int64_t n) { return 5 * n + n / 10; }

std::int64_t estmem_pqueue(std::int64_t n) {
  const double nd = static_cast<double>(n);
  // For n = 100 this is 2600 + 10 = 2610.
  return static_cast<std::int64_t>(std::max(6.0 * nd + 2000.0, 4.0 * nd) + static_cast<double>(n / 10));
}

std::int64_t estmem_level1(std::int64_t n, std::int64_t m, int f) {
  return f == 1 ? 5 * n + 2 * m + n / 10 : 4 * n + m + n / 10;
}

std::int64_t estmem_bisection(std::int64_t n, std::int64_t m, double x, double y) {
  // x and y must stay below 1, or the divisors reach zero. With n = 100, m = 400 and both 0.5: 400
  // + 1600 + 10 + 1 = 2011.
  const double v = 4.0 * static_cast<double>(n) * (1.0 / (1.0 - x) - 1.0) + 2.0 * static_cast<double>(m) / (1.0 - y) +
                   static_cast<double>(n / 10) + 1.0;
  return static_cast<std::int64_t>(v);
}

std::int64_t estmem_mlevelnesteddissection(std::int64_t n, std::int64_t m, double x, double y) {
  const std::int64_t split = estmem_rdata(n) + 2 * (5 * (n / 2) + 2 * (m / 2) + n / 20);
  return std::max(split, estmem_bisection(n, m, x, y)) + n / 10;
}

std::int64_t estmem_graph(std::int64_t n, std::int64_t m, int /*t*/, double x, double y) {
  return estmem_mlevelnesteddissection(n, m, x, y) + estmem_subgraph(n, m);
}

std::int64_t estmem_local(std::int64_t n, std::int64_t m, int t) {
  const std::int64_t np = std::max<std::int64_t>(n, 1);
  if (t <= 1) return m + std::max(2 * estmem_pqueue(np) + 7 * np, 6 * (np + 5)) + np / 10 + 1;
  const std::int64_t l = 5 * np + std::max(2 * (estmem_pqueue(np) + np), t * np) + m + np / 10;
  // Also covers t single-threaded workspaces on a t-th of the graph each; passing 1 ends the
  // recursion after one level.
  return std::max(l, t * estmem_local(std::max<std::int64_t>(np / t, 1), m / t, 1)) + 1;
}

std::int64_t estmem_pool(std::int64_t n, std::int64_t m, int t, int f, double x, double y) {
  // The two needs are alternatives, so the larger one counts, not their sum.
  return m + std::max(n * t + estmem_level1(n, m, f), estmem_graph(n, m, t, x, y) + estmem_local(n, m, t));
}

}  // namespace vdx::nd::kit
