// Times the application of an incomplete LDL^T factor and the estimate of its rows of L^-1,
// and prints one line per measurement with its target:
//
//   vandrix_ildlt_bench [--n N] [--repeat R]
//
// The factor is synthetic, shaped like the level-0 factor of a 3D grid of side s = n^(1/3):
// column k has slots in rows k+1, k+2, k+s, k+s+1, k+s^2, k+s^2+1, k+2 s^2 ... (ten where they
// fit), and every 64th column starts a 2x2 block (its slot pairs). Default n = 10^6, about 10^7
// slots.
// - Apply: ildlt_stpiv_fw_bw_solve_ldlt with a random permutation, against one smat_vecmul on
//   a general smat holding the same slots (a pair's second slot at its row): time ratio at most
//   1.5; and no call of the library's allocator.
// - Estimate: condest_L_k_indexed over every column of the factor without 2x2 blocks, each
//   column's values scattered into a dense vector and cleared again (as a factorization has
//   them; timed alone too and taken off), against one forward substitution
//   ildlt_stpiv_fw_solve_l on it: ratio at most 3.
//
// One thread; best of R runs (default 5).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bench_options.h"
#include "bench_timing.h"
#include "iterative/kinds/ildlt/condest.h"
#include "iterative/kinds/ildlt/precon_ildlt_stpiv.h"
#include "iterative/linalg/smat.h"
#include "iterative/linalg/vec.h"
#include "iterative/runtime/mork_runtime.h"

namespace {

using vdx::bench::allocator_calls;
using vdx::bench::best_of;

// The synthetic factor (pivots near 4, slots of size below 0.1, so that it is well conditioned).
ildlt_info* make_factor(int n, bool with_blocks, std::uint32_t seed) {
  const int s = std::max(2, static_cast<int>(std::cbrt(static_cast<double>(n))));
  const std::int64_t s2 = static_cast<std::int64_t>(s) * s;
  const std::int64_t offsets[] = {1, 2, s, s + 1, s2, s2 + 1, 2 * s2, 2 * s2 + 1, 3 * s2, 3 * s2 + s};
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> val(-0.1, 0.1);
  ildlt_info* info = static_cast<ildlt_info*>(_mork_calloc(1, sizeof(ildlt_info)));
  info->D = vec_new(n);
  info->E = vec_new_zero(n, 0);
  info->is_2x2 = bitvec_new(n);
  info->y = vec_new(n);
  info->w = vec_new(n);
  std::vector<std::int32_t> ia(n + 1, 0), ja;
  std::vector<double> a;
  ja.reserve(static_cast<std::size_t>(n) * 10);
  a.reserve(static_cast<std::size_t>(n) * 10);
  for (int k = 0; k < n;) {
    const bool pair = with_blocks && k % 64 == 0 && k + 1 < n;
    const int last = pair ? k + 1 : k;
    info->D->v[k] = 4.0 + val(gen);
    if (pair) {
      info->D->v[k + 1] = -4.0 + val(gen);
      info->E->v[k] = 1.0;
      bitvec_set(info->is_2x2, k);
      bitvec_set(info->is_2x2, k + 1);
    }
    for (std::int64_t off : offsets) {
      const std::int64_t r = last + off;
      if (r >= n) break;
      ja.push_back(static_cast<std::int32_t>(r));
      a.push_back(val(gen));
      if (pair) {
        ja.push_back(kIldltFiller);
        a.push_back(val(gen));
      }
    }
    ia[k + 1] = static_cast<std::int32_t>(ja.size());
    if (pair) ia[k + 2] = ia[k + 1];
    k = last + 1;
  }
  smat* L = smat_new_nnz(n, n, static_cast<std::uint32_t>(std::max<std::size_t>(ja.size(), 1)), 0);
  std::memcpy(L->ia, ia.data(), sizeof(std::int32_t) * ia.size());
  std::memcpy(L->ja, ja.data(), sizeof(std::int32_t) * ja.size());
  std::memcpy(L->a, a.data(), sizeof(double) * a.size());
  info->L = L;
  std::vector<std::int32_t> p(n);
  std::iota(p.begin(), p.end(), 0);
  std::shuffle(p.begin(), p.end(), gen);
  info->perm = perm_new_copy_from(n, p.data());
  info->own_perm = 1;
  return info;
}

void apply(int n, int repeat) {
  ildlt_info* info = make_factor(n, true, 1);
  const smat* L = info->L;
  const std::int64_t slots = L->ia[n];
  // The same slots as a general matrix: a pair's second slot at its row.
  smat* M = smat_copy(L);
  for (std::int64_t s = 1; s < slots; ++s)
    if (M->ja[s] == kIldltFiller) M->ja[s] = M->ja[s - 1];
  vec* b = vec_new(n);
  vec* x = vec_new(n);
  std::mt19937 gen(2);
  std::uniform_real_distribution<double> d(-1.0, 1.0);
  for (int i = 0; i < n; ++i) b->v[i] = d(gen);
  ildlt_stpiv_fw_bw_solve_ldlt(info, x, b, info->perm);
  smat_vecmul(x, M, b);
  double t = 1e300, t_ref = 1e300;
  long calls = 0;
  for (int r = 0; r < repeat; ++r) {
    calls += allocator_calls(
        [&] { t = std::min(t, best_of(1, [&] { ildlt_stpiv_fw_bw_solve_ldlt(info, x, b, info->perm); })); });
    t_ref = std::min(t_ref, best_of(1, [&] { smat_vecmul(x, M, b); }));
  }
  // The passes alone, without the permutation: the forward scatter and the diagonal and
  // backward gather, each one pass over L.
  const double t_fw = best_of(repeat, [&] { ildlt_stpiv_fw_solve_l(info, x, b, nullptr); });
  const double t_bw = best_of(repeat, [&] { ildlt_stpiv_bw_solve_dlt(info, x, b, nullptr); });
  const double ratio = t / t_ref;
  std::printf("apply        n %8d  slots %9lld  %7.2f ms  (forward %6.2f, backward %6.2f)  smat_vecmul %7.2f ms  "
              "ratio %5.2f  target 1.50  allocator calls %ld  %s\n",
              n, static_cast<long long>(slots), t * 1e3, t_fw * 1e3, t_bw * 1e3, t_ref * 1e3, ratio, calls,
              ratio <= 1.5 && calls == 0 ? "ok" : "OVER");
  smat_free(M);
  vec_release(b);
  vec_release(x);
  precon_ildlt_stpiv_fact_free(info, 11);
}

void estimate(int n, int repeat) {
  ildlt_info* info = make_factor(n, false, 3);
  const smat* L = info->L;
  vec* v = vec_new_zero(n, 0);
  vec* r = vec_new_zero(n, 0);
  perm* counts = perm_new(n);
  vec* b = vec_new(n);
  vec* y = vec_new(n);
  for (int i = 0; i < n; ++i) b->v[i] = 1.0;
  double largest = 0.0;
  auto run = [&] {
    largest = 0.0;
    for (int k = 0; k < n; ++k) {
      const std::int32_t* P = L->ja + L->ia[k];
      const std::int32_t cnt = L->ia[k + 1] - L->ia[k];
      for (std::int32_t t = 0; t < cnt; ++t) v->v[P[t]] = L->a[L->ia[k] + t];
      double chosen = 0.0;
      largest = std::max(largest, condest_L_k_indexed(P, v, cnt, r, counts, k, &chosen));
      for (std::int32_t t = 0; t < cnt; ++t) v->v[P[t]] = 0.0;
    }
  };
  // The columns scattered and cleared alone: what a factorization has already done.
  auto columns = [&] {
    for (int k = 0; k < n; ++k) {
      const std::int32_t* P = L->ja + L->ia[k];
      const std::int32_t cnt = L->ia[k + 1] - L->ia[k];
      for (std::int32_t t = 0; t < cnt; ++t) v->v[P[t]] = L->a[L->ia[k] + t];
      for (std::int32_t t = 0; t < cnt; ++t) v->v[P[t]] = 0.0;
    }
  };
  double t = 1e300, t_cols = 1e300, t_ref = 1e300;
  for (int rep = 0; rep < repeat; ++rep) {
    t = std::min(t, best_of(1, run));
    t_cols = std::min(t_cols, best_of(1, columns));
    t_ref = std::min(t_ref, best_of(1, [&] { ildlt_stpiv_fw_solve_l(info, y, b, nullptr); }));
  }
  const double ratio = (t - t_cols) / t_ref;
  std::printf("estimate     n %8d  slots %9lld  %7.2f ms  (columns %6.2f ms)  forward %7.2f ms  ratio %5.2f  "
              "target 3.00  estimate %.3e  %s\n",
              n, static_cast<long long>(L->ia[n]), t * 1e3, t_cols * 1e3, t_ref * 1e3, ratio, largest,
              ratio <= 3.0 ? "ok" : "OVER");
  vec_release(v);
  vec_release(r);
  vec_release(b);
  vec_release(y);
  perm_free(counts);
  precon_ildlt_stpiv_fact_free(info, 11);
}

}  // namespace

int main(int argc, char** argv) {
  int n = 1000000, repeat = 5;
  const std::vector<vdx::bench::Option> options = {
      {"n", "N", "order of the factor (default 1000000)", vdx::bench::set_int(n)},
      {"repeat", "R", "runs timed, the best kept (default 5)", vdx::bench::set_int(repeat)},
  };
  if (!vdx::bench::parse_options(
          argc, argv, {"vandrix_ildlt_bench", "applying an incomplete LDL^T factor; estimating its rows of L^-1"},
          options))
    return 2;
  if (n < 1 || repeat < 1) return 2;
  mork_debug_set_level(0);
  apply(n, repeat);
  estimate(n, repeat);
  return 0;
}
