// Allocation failures injected into a phase-13 call through the public entry: for a small
// matrix of each of the nine kinds, every allocation point of a clean call (sampled with a
// fixed stride when there are many) is made to fail once, and from there on. The call must
// return 0 or -2 (with the internal code of a memory area), never end the process nor leak
// (the sanitized build runs the leak checker), and the handle must stay usable: phase -1 and
// a fresh phase 13 then succeed with a small backward error.
#include <gtest/gtest.h>
#include <vandrix.h>

#include <algorithm>
#include <complex>
#include <cstdint>
#include <limits>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "driver/control_block.h"
#include "driver/error_report.h"
#include "support/alloc_injection.h"
#include "support/dense_reference.h"
#include "support/generators.h"

namespace {

using vdx::test::CsrMatrix;
using vdx::test::InjectedAllocationFailure;
using vdx::test::InjectionMode;
using vdx::test::Storage;

// Backward error allowed after the clean call, as a multiple of n eps.
constexpr double kBackwardFactor = 50.0;
// At most this many allocation points per kind and mode in the single-thread sweep (fewer
// under the address sanitizer, whose calls are many times slower).
#if defined(__SANITIZE_ADDRESS__)
constexpr std::int64_t kMaxPoints = 60;
constexpr std::int64_t kMaxThreadedPoints = 12;
#else
constexpr std::int64_t kMaxPoints = 300;
constexpr std::int64_t kMaxThreadedPoints = 40;
#endif

struct Kind {
  std::string name;
  int mtype;
  CsrMatrix m;
  std::vector<std::pair<int, int>> settings = {};  // (iparm index, 1-based; value)
  int point_share = 1;  // the sweep takes 1 / point_share of the points (slow routes)
};

// The Hermitian positive definite grid operator shifted into indefiniteness.
CsrMatrix hermitian_indefinite(int nx, int ny, double shift) {
  CsrMatrix m = vdx::test::hermitian_positive_definite_2d(nx, ny, Storage::upper);
  for (int i = 0; i < m.n; ++i)
    for (int k = m.ia[i] - 1; k < m.ia[i + 1] - 1; ++k)
      if (m.ja[k] == i + 1) m.values[2 * static_cast<std::size_t>(k)] -= shift;
  return m;
}

// One matrix of each kind with the settings of vandrixinit (the default matching of kinds 11
// and 13 included), and kind -2 with the symmetric matching as well.
std::vector<Kind> nine_kinds() {
  return {
      {"convection-diffusion", 1, vdx::test::convection_diffusion_2d(10, 10, 0.8)},
      {"laplacian", 2, vdx::test::laplacian_2d(10, 10, Storage::upper)},
      {"saddle point", -2, vdx::test::kkt_saddle_point(70, 30, 5, 0.0, Storage::upper)},
      {"saddle point, matching", -2, vdx::test::kkt_saddle_point(70, 30, 5, 0.0, Storage::upper),
       {{VANDRIX_IPARM_MATCHING, 1}}},
      {"complex shifted laplacian", 3, vdx::test::complex_shifted_laplacian_2d(10, 10, {-1.5, 0.7}, Storage::full)},
      {"hermitian positive definite", 4, vdx::test::hermitian_positive_definite_2d(10, 10, Storage::upper)},
      {"hermitian indefinite", -4, hermitian_indefinite(10, 10, 4.0)},
      {"helmholtz", 6, vdx::test::helmholtz_2d(10, 10, 6.0, 0.1, Storage::upper)},
      {"random unsymmetric", 11, vdx::test::random_unsymmetric(100, 3, 7, false)},
      {"complex random unsymmetric", 13, vdx::test::random_unsymmetric(100, 3, 9, true)},
  };
}

// The other routes whose allocations fail in their own ways: each ordering, the parallel
// nested dissection, the matchings with the padded 2x2 pattern and the saddle-point form,
// the CGS acceleration, the single-precision factor and the fixed update order.
std::vector<Kind> other_routes() {
  const CsrMatrix grid = vdx::test::laplacian_2d(14, 14, Storage::upper);
  const CsrMatrix convection = vdx::test::convection_diffusion_2d(12, 12, 0.8);
  const CsrMatrix saddle = vdx::test::kkt_saddle_point(70, 30, 5, 0.0, Storage::upper);
  return {
      {"laplacian, minimum degree", 2, grid, {{VANDRIX_IPARM_ORDERING, 0}}},
      {"laplacian, parallel minimum degree", 2, grid, {{VANDRIX_IPARM_ORDERING, 1}}},
      {"laplacian, nested dissection", 2, grid},
      {"laplacian, nested dissection 5.1", 2, grid, {{VANDRIX_IPARM_ORDERING, 3}}},
      {"laplacian, approximate minimum degree", 2, grid, {{VANDRIX_IPARM_ORDERING, 4}}},
      // The parallel nested dissection starts a team for each call: a tenth of the points.
      {"laplacian, parallel nested dissection", 2, grid, {{VANDRIX_IPARM_PARALLEL_METIS, 1}}, 10},
      {"convection-diffusion, parallel nested dissection", 11, convection, {{VANDRIX_IPARM_PARALLEL_METIS, 1}}, 10},
      {"convection-diffusion, CGS", 11, convection, {{VANDRIX_IPARM_REFINE_CGS, 61}}},
      {"convection-diffusion, single factor", 1, convection, {{VANDRIX_IPARM_SINGLE, 1}}},
      {"convection-diffusion, fixed order", 11, convection, {{VANDRIX_IPARM_REPRODUCIBLE, 1}}},
      {"saddle point, matching 2", -2, saddle, {{VANDRIX_IPARM_MATCHING, 2}}},
      {"saddle point, matching 3", -2, saddle, {{VANDRIX_IPARM_MATCHING, 3}}},
      {"saddle point, matching 4", -2, saddle, {{VANDRIX_IPARM_MATCHING, 4}}},
      {"helmholtz, matching", 6, vdx::test::helmholtz_2d(10, 10, 6.0, 0.1, Storage::upper),
       {{VANDRIX_IPARM_MATCHING, 1}}},
  };
}

// One handle of a kind, driven as a host drives it.
struct Host {
  void* pt[64] = {};
  int iparm[64] = {};
  double dparm[64] = {};
  int maxfct = 1, mnum = 1, mtype, nrhs = 1, msglvl = 0, n;
  CsrMatrix m;
  std::vector<int> perm;
  std::vector<double> b, x;

  Host(const Kind& k, int threads) : mtype(k.mtype), n(k.m.n), m(k.m) {
    int solver = 0, err = 0;
    vandrixinit(pt, &mtype, &solver, iparm, dparm, &err);
    iparm[VANDRIX_IPARM_THREADS - 1] = threads;
    for (const auto& [index, value] : k.settings) iparm[index - 1] = value;
    perm.assign(static_cast<std::size_t>(n), 0);
    const std::size_t width = m.is_complex ? 2 : 1;
    b.resize(static_cast<std::size_t>(n) * width);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = 1.0 + 0.25 * static_cast<double>(i % 7);
    x.assign(b.size(), 0.0);
  }
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;
  ~Host() { run(-1); }

  int run(int phase) {
    int error = 12345;
    vandrix(pt, &maxfct, &mnum, &mtype, &phase, &n, m.values.data(), m.ia.data(), m.ja.data(), perm.data(), &nrhs,
            iparm, &msglvl, b.data(), x.data(), &error, dparm);
    return error;
  }

  // The internal code of the last failure, or 0 when the handle holds no control block.
  int internal() const {
    if (!holds_control_block()) return 0;
    return vdx::driver::handle_control_block(const_cast<void**>(pt))->internal_error;
  }
  bool holds_control_block() const {
    const void* cb = vdx::driver::handle_control_block(const_cast<void**>(pt));
    return cb != nullptr && !vdx::driver::holds_sentinel(cb);
  }

  double backward_error() const {
    const auto mirror = vdx::test::mirror_of(mtype);
    if (m.is_complex) {
      using C = std::complex<double>;
      const std::span<const C> xs(reinterpret_cast<const C*>(x.data()), static_cast<std::size_t>(n));
      const std::span<const C> bs(reinterpret_cast<const C*>(b.data()), static_cast<std::size_t>(n));
      return vdx::test::backward_error<C>(m, mirror, xs, bs);
    }
    return vdx::test::backward_error<double>(m, mirror, std::span<const double>(x), std::span<const double>(b));
  }
};

std::int64_t clean_call_allocations(const Kind& k, int threads) {
  Host h(k, threads);
  int error = 0;
  const std::int64_t count = vdx::test::count_allocations([&] { error = h.run(13); });
  EXPECT_EQ(error, 0) << k.name << ": the clean call fails";
  return count;
}

const char* mode_name(InjectionMode mode) { return mode == InjectionMode::once ? "once" : "from k on"; }

// Runs phase 13 with allocation `point` failing (in `mode`), then phase -1 and a clean phase
// 13 on the same handle. Returns an empty text when every step behaved, otherwise what went
// wrong.
std::string failed_call_outcome(const Kind& k, int threads, InjectionMode mode, std::int64_t point) {
  const double eps = std::numeric_limits<double>::epsilon();
  Host h(k, threads);
  int error = 0;
  std::int64_t injected = 0;
  {
    InjectedAllocationFailure guard(mode, point);
    error = h.run(13);
    injected = guard.failures();
  }
  if (error != 0 && error != VANDRIX_ERROR_MEMORY)
    return "error " + std::to_string(error) + " internal " + std::to_string(h.internal());
  if (error == VANDRIX_ERROR_MEMORY) {
    const int area = vdx::driver::memory_area_of(h.internal());
    if (h.holds_control_block() && (area < 1 || area > vdx::driver::mem_area_count))
      return "error -2 with internal code " + std::to_string(h.internal());
  }
  if (error == 0 && injected > 0 && h.backward_error() > kBackwardFactor * h.n * eps)
    return "success after a failed allocation with a large backward error";
  if (const int release = h.run(-1); release != 0) return "phase -1 then gives " + std::to_string(release);
  std::fill(h.x.begin(), h.x.end(), 0.0);
  if (const int again = h.run(13); again != 0) return "the next phase 13 gives " + std::to_string(again);
  if (h.backward_error() > kBackwardFactor * h.n * eps) return "the next phase 13 has a large backward error";
  return {};
}

// Sweeps allocation points 1..K of a clean call (K measured), at most `max_points` of them
// with a fixed stride, in both modes, and reports each kind of misbehaviour with the points
// that show it.
void sweep(const Kind& k, int threads, std::int64_t max_points) {
  SCOPED_TRACE(k.name + " kind " + std::to_string(k.mtype) + " threads " + std::to_string(threads));
  const std::int64_t total = clean_call_allocations(k, threads);
  ASSERT_GT(total, 0);
  const std::int64_t points = std::max<std::int64_t>(max_points / k.point_share, 1);
  const std::int64_t stride = (total + points - 1) / points;
  for (InjectionMode mode : {InjectionMode::once, InjectionMode::from_k_on}) {
    std::map<std::string, std::vector<std::int64_t>> faults;
    for (std::int64_t point = 1; point <= total; point += stride) {
      std::string outcome = failed_call_outcome(k, threads, mode, point);
      if (!outcome.empty()) faults[outcome].push_back(point);
    }
    std::string listed;
    for (const auto& [outcome, points] : faults) {
      listed += "\n  " + outcome + " at k =";
      for (std::size_t i = 0; i < points.size() && i < 10; ++i) listed += " " + std::to_string(points[i]);
      if (points.size() > 10) listed += " ... (" + std::to_string(points.size()) + " points)";
    }
    EXPECT_TRUE(faults.empty()) << "of " << (total + stride - 1) / stride << " points (" << total
                                << " allocations), in mode " << mode_name(mode) << ":" << listed;
  }
}

TEST(AllocationFailure, EveryAllocationOfAPhase13CallFailsCleanlyForEachKind) {
  for (const Kind& k : nine_kinds()) sweep(k, 1, kMaxPoints);
}

TEST(AllocationFailure, EveryAllocationFailsCleanlyOnTheOtherRoutes) {
  for (const Kind& k : other_routes()) sweep(k, 1, kMaxPoints);
}

TEST(AllocationFailureThreaded, SampledAllocationsFailCleanlyOnThreeThreads) {
  for (const Kind& k : nine_kinds())
    if (k.mtype == 2 || k.mtype == -2 || k.mtype == 11 || k.mtype == 13) sweep(k, 3, kMaxThreadedPoints);
  for (const Kind& k : other_routes())
    if (!k.settings.empty() && k.settings[0].first == VANDRIX_IPARM_REPRODUCIBLE) sweep(k, 3, kMaxThreadedPoints);
}

}  // namespace
