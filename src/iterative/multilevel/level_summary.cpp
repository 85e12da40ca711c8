/*
 * Computes how full a level matrix is and prints one statistics row per matrix, each row count
 * scaled by the first matrix's order.
 */
#include "iterative/multilevel/level_summary.h"

#include "iterative/runtime/mork_runtime.h"

namespace vdx::mork::multilevel {

double density(const smat* A) {
  // Both orders are widened before multiplying: 100000 x 100000 gives 1e10, beyond 32 bits.
  const double mn = static_cast<double>(A->m) * static_cast<double>(A->n);
  return mn > 0.0 ? 100.0 * static_cast<double>(A->ia[A->m]) / mn : 0.0;
}

void print_level_summary(const std::vector<const smat*>& levels, const char* line) {
  _mork_print_stat_msg("%s", "");
  _mork_print_stat_msg(" Level Summary:");
  _mork_print_stat_msg(" ==============");
  _mork_print_stat_msg("%s", "");
  // An empty list leaves n0 at 0, so front() is not called on it.
  const double n0 = levels.empty() ? 0.0 : static_cast<double>(levels.front()->n);
  for (std::size_t k = 0; k < levels.size(); ++k) {
    const smat* Ak = levels[k];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    _mork_print_stat_msg(line, static_cast<int>(k), static_cast<int>(Ak->m), static_cast<int>(Ak->n),
                         n0 > 0.0 ? 100.0 * Ak->m / n0 : 0.0, static_cast<int>(Ak->ia[Ak->m]), density(Ak));
#pragma GCC diagnostic pop
  }
  _mork_print_stat_msg("%s", "");
}

}  // namespace vdx::mork::multilevel
