// Helpers of the domain-split tests: matrices, a handle holding a domain-split analysis,
// the factorization stage on it, and the comparison of factors.
#pragma once

#include <vandrix.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "domain/domain_split_factor.h"
#include "driver/control_block.h"
#include "driver/factorization.h"
#include "factor/factorization.h"
#include "support/generators.h"

namespace vdx::test::domain_split {

using vdx::test::CsrMatrix;
using vdx::test::Storage;

// 7-point Laplacian on an m^3 grid minus a shift near sigma (upper triangle): indefinite,
// without perturbed pivots; the shift varies a little from row to row so that no two
// diagonal entries tie (a tie would leave the 1x1 pivot choice to rounding).
inline CsrMatrix shifted_laplacian_3d(int m, double sigma) {
  CsrMatrix a = vdx::test::laplacian_3d(m, m, m, Storage::upper);
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(0.0, 0.05);
  for (int i = 0; i < a.n; ++i) a.values[static_cast<std::size_t>(a.ia[i] - 1)] -= sigma + u(rng);
  return a;
}

// A Stokes-like saddle point [H B^T; B 0] with an explicit zero block.
inline CsrMatrix stokes_like(int np, int nd) { return vdx::test::kkt_saddle_point(np, nd, 7, 0.0, Storage::upper); }

struct Options {
  int D = 2;        // iparm(52)
  int k = 2;        // iparm(3)
  int bk = 1;       // iparm(21)
  int mode = 2;     // iparm(51)
  int logdet = 1;   // iparm(33)
};

// A handle holding the analysis of one matrix in the domain-split mode.
class SplitHandle {
 public:
  SplitHandle(const CsrMatrix& m, const Options& o) : m_(m) {
    int solver = 0, err = 0;
    vandrixinit(pt_, &mtype_, &solver, iparm_, dparm_, &err);
    iparm_[VANDRIX_INDEX(VANDRIX_IPARM_USER_VALUES)] = 1;
    iparm_[VANDRIX_INDEX(VANDRIX_IPARM_ORDERING)] = 2;
    iparm_[VANDRIX_INDEX(VANDRIX_IPARM_THREADS)] = o.k;
    iparm_[VANDRIX_INDEX(VANDRIX_IPARM_PERTURBATION)] = 8;
    iparm_[VANDRIX_INDEX(VANDRIX_IPARM_PIVOTING)] = o.bk;
    iparm_[VANDRIX_INDEX(VANDRIX_IPARM_LOGDET)] = o.logdet;
    iparm_[VANDRIX_INDEX(VANDRIX_IPARM_MAX_REFINE)] = 2;
    iparm_[VANDRIX_INDEX(VANDRIX_IPARM_MPP_MODE)] = o.mode;
    iparm_[VANDRIX_INDEX(VANDRIX_IPARM_MPP_NODES)] = o.D;
    b_.assign(static_cast<std::size_t>(m.n), 0.0);
    x_.assign(static_cast<std::size_t>(m.n), 0.0);
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (double& v : b_) v = u(rng);
    error_ = call(11);
  }
  ~SplitHandle() { call(-1); }
  SplitHandle(const SplitHandle&) = delete;
  SplitHandle& operator=(const SplitHandle&) = delete;

  int call(int phase, std::vector<double>* b = nullptr, std::vector<double>* x = nullptr, int nrhs = 1) {
    int maxfct = 1, mnum = 1, msglvl = 0, n = m_.n, err = 0;
    std::vector<int> perm(static_cast<std::size_t>(n), 0);
    vandrix(pt_, &maxfct, &mnum, &mtype_, &phase, &n, m_.values.data(), m_.ia.data(), m_.ja.data(), perm.data(),
            &nrhs, iparm_, &msglvl, (b ? b : &b_)->data(), (x ? x : &x_)->data(), &err, dparm_);
    return err;
  }

  int analysis_error() const { return error_; }
  int& iparm(int k) { return iparm_[VANDRIX_INDEX(k)]; }
  double dparm(int k) const { return dparm_[VANDRIX_INDEX(k)]; }
  // The options of iparm as the last call settled them.
  vdx::driver::CallOptions options() const { return vdx::driver::read_call_options(iparm_); }
  vdx::driver::control_block& cb() { return *vdx::driver::handle_control_block(pt_); }
  const vdx::analysis::AnalysisStore& store() const {
    return *static_cast<const vdx::analysis::AnalysisStore*>(pt_[vdx::driver::slot_symbolic]);
  }
  bool kept_mode() { return cb().mpptest_mode != 0; }
  // The factor of slot 1 (null when it holds none).
  const vdx::factor::NumericFactor* slot_factor() {
    const auto* table = vdx::driver::handle_factor_table(pt_);
    if (!table || !vdx::driver::holds_factor(table[0])) return nullptr;
    return reinterpret_cast<const vdx::factor::NumericFactor*>(vdx::driver::factor_values(table[0]));
  }
  void** handle() { return pt_; }

  // The internal factorization stage on this analysis: the domain-split driver, or with
  // `ordinary` the ordinary parallel LDL^T on the same analysis.
  vdx::factor::FactorizationResult factor(vdx::factor::NumericFactor& f, bool ordinary) {
    return factor_on(store(), f, ordinary);
  }
  // The same on another analysis of this matrix (a crafted layout).
  vdx::factor::FactorizationResult factor_on(const vdx::analysis::AnalysisStore& st, vdx::factor::NumericFactor& f,
                                             bool ordinary) {
    vdx::factor::FactorizationOptions o = vdx::driver::factorization_options(cb(), store(), options());
    if (ordinary) o.mpptest_mode = 0;
    return vdx::factor::factorize(st, *vdx::core::MatrixKind::decode(-2), o, m_.values.data(), m_.ja.data(), f);
  }

  const CsrMatrix& matrix() const { return m_; }
  std::vector<double>& b() { return b_; }
  std::vector<double>& x() { return x_; }

 private:
  CsrMatrix m_;
  void* pt_[64] = {};
  int iparm_[64] = {};
  double dparm_[64] = {};
  int mtype_ = -2;
  int error_ = 12345;
  std::vector<double> b_, x_;
};

inline double max_abs(const vdx::core::LargeArray<double>& v) {
  double m = 0.0;
  for (std::size_t i = 0; i < v.size(); ++i) m = std::max(m, std::fabs(v.data()[i]));
  return m;
}

inline bool same_bits(const vdx::factor::NumericFactor& a, const vdx::factor::NumericFactor& b) {
  if (a.lnz.size() != b.lnz.size() || a.pivot != b.pivot) return false;
  return std::equal(a.lnz.data(), a.lnz.data() + a.lnz.size(), b.lnz.data(),
                    [](double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0; }) &&
         a.perturbed_pivots == b.perturbed_pivots && a.positive_pivots == b.positive_pivots &&
         a.negative_pivots == b.negative_pivots;
}

// Resets the test hooks when a test ends.
struct HookReset {
  ~HookReset() {
    vdx::domain::testing::set_team_size(0);
    vdx::domain::testing::inject_failure(0, 0);
  }
};

}  // namespace vdx::test::domain_split
