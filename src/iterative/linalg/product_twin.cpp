// The row-wise twin of the scattering products (product_twin.h): the run's scope, the lookup and
// the counting-sort transpose that builds it.
#include "iterative/linalg/product_twin.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "iterative/runtime/mork_runtime.h"

namespace vdx::mork::smat_detail {

namespace {

std::atomic<std::int64_t> g_min_rows{kTwinMinRows};
std::atomic<std::int64_t> g_products{0};
thread_local TwinForRun* t_armed = nullptr;

}  // namespace

std::int64_t twin_min_rows() noexcept { return g_min_rows.load(std::memory_order_relaxed); }
std::int64_t set_twin_min_rows(std::int64_t rows) noexcept {
  return g_min_rows.exchange(rows, std::memory_order_relaxed);
}
std::int64_t twin_products() noexcept { return g_products.load(std::memory_order_relaxed); }
void count_twin_product() noexcept { g_products.fetch_add(1, std::memory_order_relaxed); }

TwinForRun::TwinForRun(const smat* A) noexcept
    : previous_(t_armed),
      A_(A),
      ia_(A ? A->ia : nullptr),
      ja_(A ? A->ja : nullptr),
      a_(A ? A->a : nullptr),
      nnz_(A ? A->nnz : 0) {
  t_armed = this;
}

TwinForRun::~TwinForRun() { t_armed = previous_; }

const Twin* twin_of(const smat* A, bool transposed) {
  TwinForRun* run = t_armed;
  if (!run || !A || run->A_ != A || A->ia != run->ia_ || A->ja != run->ja_ || A->a != run->a_ || A->nnz != run->nnz_ ||
      !A->ia || !A->ja || !A->a)
    return nullptr;
  if (!A->sym && !transposed) return nullptr;
  if (run->tried_) return run->twin_.ia ? &run->twin_ : nullptr;
  // One thread, or too few rows for two: the one-thread product, and nothing built. The run's
  // thread count is fixed, so the answer stands for the run.
  const std::int64_t m = A->m, n = A->n;
  if (mork_threads() <= 1 || n < twin_min_rows() || (A->sym && m != n)) {
    run->tried_ = true;
    return nullptr;
  }
  // The entries that scatter: above the diagonal for symmetric storage (one below it, or a
  // column out of range, leaves the one-thread product in charge), every entry for general.
  // Two passes over A: row j's count into start[j + 2], then, once summed, each entry into place
  // at start[j + 1]++, which leaves start[j + 1] at row j's end: the row starts of T.
  const std::int32_t* ia = A->ia;
  const std::int32_t* ja = A->ja;
  const bool sym = A->sym != 0;
  MorkArray<std::int32_t> tia(n + 2);
  std::int32_t* start = tia.data();
  std::fill(start, start + n + 2, 0);
  for (std::int64_t i = 0; i < m; ++i)
    for (std::int64_t k = ia[i]; k < ia[i + 1]; ++k) {
      const std::int64_t j = ja[k];
      if (j < 0 || j >= n || (sym && j < i)) {
        run->tried_ = true;
        return nullptr;
      }
      if (!sym || j > i) ++start[j + 2];
    }
  for (std::int64_t j = 2; j <= n; ++j) start[j] += start[j - 1];
  const std::int64_t count = start[n] + start[n + 1];
  const int w = A->is_complex ? 2 : 1;
  MorkArray<std::int32_t> tja(count);
  MorkArray<double> ta(count * w);
  std::int32_t* tj = tja.data();
  double* tv = ta.data();
  const double* a = A->a;
  for (std::int64_t i = 0; i < m; ++i)
    for (std::int64_t k = ia[i]; k < ia[i + 1]; ++k) {
      const std::int64_t j = ja[k];
      if (sym && j <= i) continue;
      const std::int64_t p = start[j + 1]++;
      tj[p] = static_cast<std::int32_t>(i);
      if (w == 1) {
        tv[p] = a[k];
      } else {
        tv[2 * p] = a[2 * k];
        tv[2 * p + 1] = a[2 * k + 1];
      }
    }
  run->twin_ia_ = std::move(tia);
  run->twin_ja_ = std::move(tja);
  run->twin_a_ = std::move(ta);
  run->twin_ = Twin{n, run->twin_ia_.data(), run->twin_ja_.data(), run->twin_a_.data()};
  run->tried_ = true;
  _mork_print_stat_msg("The %s product runs on %d threads over a row-wise twin of %lld entries (%.1f MB).",
                       A->sym ? "symmetric" : "transposed", mork_threads(), static_cast<long long>(count),
                       static_cast<double>(run->bytes()) / 1e6);
  return &run->twin_;
}

}  // namespace vdx::mork::smat_detail
