/*
 * Solves with an LDL^T factor whose values lie in files, overwriting the right-hand sides in x.
 * out_of_core_solve builds a Solver, whose run performs the chosen steps in the order forward,
 * diagonal, backward and stops at the first error. The two triangular steps go through a free
 * function per value type and back into the Solver's pass, which takes one block at a time: read
 * its file, apply it supernode by supernode, release the buffer. Memory for L is therefore one
 * block at a time, and a failure partway can leave x partly updated.
 */
#include "domain/out_of_core_solve.h"

#include <complex>
#include <new>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "domain/out_of_core_blocks.h"
#include "domain/out_of_core_files.h"

namespace vdx::domain {

namespace {

template <class T>
class Solver;

// The forward pass over the blocks in order and the backward pass in reverse order (real and
// complex forms), each factor file read once per pass.
int blkldlslvs1ooc_forward_vandrix_(Solver<double>& s);
int c_blkldlslvs1ooc_forward_vandrix_(Solver<std::complex<double>>& s);
int blkldlslvs1ooc_backward_vandrix_(Solver<double>& s);
int c_blkldlslvs1ooc_backward_vandrix_(Solver<std::complex<double>>& s);

template <class T>
class Solver {
 public:
  Solver(const analysis::SymbolicFactorView& s, const factor::NumericFactor& f, bool bk, int nrhs, std::size_t ld,
         T* x)
      : s_(s), f_(f), bk_(bk), nrhs_(nrhs), ld_(ld), x_(x) {}

  int run(OutOfCoreSteps steps) {
    const int n = s_.n;
    if (n < 1 || s_.nsuper < 1 || nrhs_ < 1) return 0;
    if (f_.pivot.size() < static_cast<std::size_t>(n)) return kOutOfCoreSolveInvalid;
    // The passes loop over blocks_, so it is filled before them; with an empty list they would
    // report success without doing anything, hence the error.
    blocks_ = out_of_core_blocks(s_, f_.out_of_core_files.ndomains);
    if (blocks_.empty()) return kOutOfCoreSolveInvalid;
    if (steps.forward)
      if (const int rc = forward_named()) return rc;
    if (steps.diagonal)
      if (const int rc = diagonal()) return rc;
    if (steps.backward)
      if (const int rc = backward_named()) return rc;
    return 0;
  }
  int forward_named() {
    if constexpr (std::is_same_v<T, double>)
      return blkldlslvs1ooc_forward_vandrix_(*this);
    else
      return c_blkldlslvs1ooc_forward_vandrix_(*this);
  }
  int backward_named() {
    if constexpr (std::is_same_v<T, double>)
      return blkldlslvs1ooc_backward_vandrix_(*this);
    else
      return c_blkldlslvs1ooc_backward_vandrix_(*this);
  }

  int forward_pass() {
    for (const OutOfCoreBlock& b : blocks_)
      if (const int rc = block(b, true)) return rc;
    return 0;
  }
  int backward_pass() {
    for (auto it = blocks_.rbegin(); it != blocks_.rend(); ++it)
      if (const int rc = block(*it, false)) return rc;
    return 0;
  }

 private:
  int xsuper(int J) const { return s_.xsuper[static_cast<std::size_t>(J - 1)]; }
  int pivot(int j) const { return f_.pivot[static_cast<std::size_t>(j - 1)]; }
  // Right-hand side k counts from 0 and row j from 1: with ld_ = 10, x(1, 3) is x_[12].
  T& x(int k, int j) { return x_[static_cast<std::size_t>(k) * ld_ + static_cast<std::size_t>(j - 1)]; }

  int block(const OutOfCoreBlock& b, bool forward) {
    std::vector<T> buf(static_cast<std::size_t>(b.size));
    note_value_buffer(b.size);
    // One read serves all right-hand sides, so the file cost of a pass does not grow with nrhs_.
    // It comes before this block touches x.
    if (const int rc = read_values<T>(recorded_path(f_.out_of_core_files, b.factor_file()), std::span<T>(buf), f_.out_of_core_files))
      return rc;
    const int fc = xsuper(b.first);
    // Position, counted from 1, of column j's first value in the block's buffer. The block's first
    // column is at 1 whatever xlnz holds for it; for the others a negative entry counts by its
    // magnitude.
    auto start = [&](int j) -> std::int64_t {
      const std::int64_t v = s_.xlnz[static_cast<std::size_t>(j - 1)];
      return j == fc ? 1 : (v < 0 ? -v : v);
    };
    for (int k = 0; k < nrhs_; ++k) {
      if (forward) {
        for (int J = b.first; J <= b.last; ++J) forward_supernode(J, k, buf, start);
      } else {
        for (int J = b.last; J >= b.first; --J) backward_supernode(J, k, buf, start);
      }
    }
    return 0;
  }

  template <class Start>
  void forward_supernode(int J, int k, const std::vector<T>& buf, const Start& start) {
    // With xsuper 10 for J and 14 for J + 1, the supernode has nc = 4 columns, 10 to 13. nr is the
    // length of its row list, and L(m, t) belongs to row rows[m] of x.
    const int fj = xsuper(J), nc = xsuper(J + 1) - fj;
    const int nr = static_cast<int>(s_.xlindx[static_cast<std::size_t>(J)] - s_.xlindx[static_cast<std::size_t>(J - 1)]);
    const int* rows = &s_.lindx[static_cast<std::size_t>(s_.xlindx[static_cast<std::size_t>(J - 1)] - 1)];
    auto L = [&](int m, int t) { return buf[static_cast<std::size_t>(start(fj + t) - 1 + m)]; };
    auto eliminate = [&](int t, int from) {
      const T v = x(k, fj + t);
      for (int m = from; m < nr; ++m) x(k, rows[m]) -= L(m, t) * v;
    };
    if (!bk_) {
      // Here the interchanges of the whole supernode come first, then the eliminations. A pivot is
      // a position within the supernode counted from 1: fj = 10, t = 2 and p = 5 swap rows 12 and
      // 14.
      for (int t = 0; t + 1 < nc; ++t) {
        const int p = pivot(fj + t);
        if (p != t + 1 && p >= 1 && p <= nc) std::swap(x(k, fj + t), x(k, fj + p - 1));
      }
      for (int t = 0; t < nc; ++t) eliminate(t, t + 1);
      return;
    }
    // With Bunch-Kaufman an interchange comes right before the elimination of its own column or
    // pair. Doing them all up front would pair the multipliers of earlier columns with the wrong
    // entries of x.
    for (int t = 0; t < nc;) {
      const int p = pivot(fj + t);
      if (p > 0 || t + 1 >= nc) {
        if (p != t + 1 && p >= 1 && p <= nc) std::swap(x(k, fj + t), x(k, fj + p - 1));
        eliminate(t, t + 1);
        t += 1;
      } else {
        // A negative pivot marks a 2x2 block in columns t and t + 1, and the second row is the one
        // exchanged: fj = 10, t = 2 and p = -6 swap rows 13 and 15. The update starts at t + 2
        // because the coupling inside the pair belongs to D.
        const int q = -p;
        if (q != t + 2 && q >= 1 && q <= nc) std::swap(x(k, fj + t + 1), x(k, fj + q - 1));
        const T v0 = x(k, fj + t), v1 = x(k, fj + t + 1);
        for (int m = t + 2; m < nr; ++m) x(k, rows[m]) -= L(m, t) * v0 + L(m, t + 1) * v1;
        t += 2;
      }
    }
  }

  template <class Start>
  void backward_supernode(int J, int k, const std::vector<T>& buf, const Start& start) {
    const int fj = xsuper(J), nc = xsuper(J + 1) - fj;
    const int nr = static_cast<int>(s_.xlindx[static_cast<std::size_t>(J)] - s_.xlindx[static_cast<std::size_t>(J - 1)]);
    const int* rows = &s_.lindx[static_cast<std::size_t>(s_.xlindx[static_cast<std::size_t>(J - 1)] - 1)];
    auto L = [&](int m, int t) { return buf[static_cast<std::size_t>(start(fj + t) - 1 + m)]; };
    // Column t of L times x, the product with L^T; no conjugate is taken for complex values
    // either.
    auto dot = [&](int t, int from) {
      T sum{};
      for (int m = from; m < nr; ++m) sum += L(m, t) * x(k, rows[m]);
      return sum;
    };
    if (!bk_) {
      // The forward order reversed: eliminations first, then the swaps from last to first.
      for (int t = nc - 1; t >= 0; --t) x(k, fj + t) -= dot(t, t + 1);
      for (int t = nc - 1; t >= 0; --t) {
        const int p = pivot(fj + t);
        if (p != t + 1 && p >= 1 && p <= nc) std::swap(x(k, fj + t), x(k, fj + p - 1));
      }
      return;
    }
    // Going down, a 2x2 block is met at its second column, so both of its pivots must be negative
    // and name the same partner. At t == 0 no column is left to pair with, and it is handled as a
    // single one.
    for (int t = nc - 1; t >= 0;) {
      const int p = pivot(fj + t);
      if (p > 0 || t == 0) {
        x(k, fj + t) -= dot(t, t + 1);
        if (p != t + 1 && p >= 1 && p <= nc) std::swap(x(k, fj + t), x(k, fj + p - 1));
        t -= 1;
      } else {
        x(k, fj + t) -= dot(t, t + 1);
        x(k, fj + t - 1) -= dot(t - 1, t + 1);
        const int q = -p;
        if (q != t + 1 && q >= 1 && q <= nc) std::swap(x(k, fj + t), x(k, fj + q - 1));
        t -= 2;
      }
    }
  }

  int diagonal() {
    const int n = s_.n;
    std::vector<T> d(static_cast<std::size_t>(n)), d2;
    if (const int rc = read_values<T>(recorded_path(f_.out_of_core_files, kDiagFile), std::span<T>(d), f_.out_of_core_files))
      return rc;
    // d2 holds the off-diagonal entry of a 2x2 block at the index of its first column; without
    // Bunch-Kaufman there are no such blocks and the file is not read.
    if (bk_) {
      d2.assign(static_cast<std::size_t>(n), T{});
      if (const int rc = read_values<T>(recorded_path(f_.out_of_core_files, kDiag2File), std::span<T>(d2), f_.out_of_core_files))
        return rc;
    }
    for (int k = 0; k < nrhs_; ++k) {
      for (int j = 1; j <= n;) {
        if (bk_ && j < n && pivot(j) < 0) {
          const T d11 = d[static_cast<std::size_t>(j - 1)], d21 = d2[static_cast<std::size_t>(j - 1)],
                  d22 = d[static_cast<std::size_t>(j)];
          // Solves the symmetric 2x2 system with both rows divided by d21, so that d11 * d22 is
          // not formed. For d11 = d22 = 1, d21 = 2 and right-hand side (5, 4): a = c = 0.5, den =
          // -0.75, u = 2.5, v = 2, which gives (1, 2).
          const T a = d11 / d21, c = d22 / d21, den = a * c - T(1);
          const T u = x(k, j) / d21, v = x(k, j + 1) / d21;
          x(k, j) = (c * u - v) / den;
          x(k, j + 1) = (a * v - u) / den;
          j += 2;
        } else {
          x(k, j) /= d[static_cast<std::size_t>(j - 1)];
          j += 1;
        }
      }
    }
    return 0;
  }

  const analysis::SymbolicFactorView& s_;
  const factor::NumericFactor& f_;
  bool bk_;
  int nrhs_;
  std::size_t ld_;
  T* x_;
  std::vector<OutOfCoreBlock> blocks_;
};

int blkldlslvs1ooc_forward_vandrix_(Solver<double>& s) { return s.forward_pass(); }
int c_blkldlslvs1ooc_forward_vandrix_(Solver<std::complex<double>>& s) { return s.forward_pass(); }
int blkldlslvs1ooc_backward_vandrix_(Solver<double>& s) { return s.backward_pass(); }
int c_blkldlslvs1ooc_backward_vandrix_(Solver<std::complex<double>>& s) { return s.backward_pass(); }

}  // namespace

template <class T>
int out_of_core_solve(const analysis::SymbolicFactorView& s, const factor::NumericFactor& f, bool bunch_kaufman,
                      OutOfCoreSteps steps, int nrhs, std::size_t ld, T* x) noexcept {
  if (!f.out_of_core || !x) return kOutOfCoreSolveInvalid;
  // The function is noexcept, so an exception that left it would end the process; a failed
  // allocation, such as a block buffer, gets its own code.
  try {
    Solver<T> solver(s, f, bunch_kaufman, nrhs, ld, x);
    return solver.run(steps);
  } catch (const std::bad_alloc&) {
    return kOutOfCoreSolveMemory;
  } catch (...) {
    return kOutOfCoreSolveInvalid;
  }
}

template int out_of_core_solve<double>(const analysis::SymbolicFactorView&, const factor::NumericFactor&, bool,
                                       OutOfCoreSteps, int, std::size_t, double*) noexcept;
template int out_of_core_solve<std::complex<double>>(const analysis::SymbolicFactorView&, const factor::NumericFactor&,
                                                     bool, OutOfCoreSteps, int, std::size_t,
                                                     std::complex<double>*) noexcept;

}  // namespace vdx::domain

int blkldlslvs1ooc_vandrix_(const vdx::analysis::SymbolicFactorView& s, const vdx::factor::NumericFactor& f,
                            bool bunch_kaufman, vdx::domain::OutOfCoreSteps steps, int nrhs, std::size_t ld,
                            double* x) noexcept {
  return vdx::domain::out_of_core_solve<double>(s, f, bunch_kaufman, steps, nrhs, ld, x);
}

int c_blkldlslvs1ooc_vandrix_(const vdx::analysis::SymbolicFactorView& s, const vdx::factor::NumericFactor& f,
                              bool bunch_kaufman, vdx::domain::OutOfCoreSteps steps, int nrhs, std::size_t ld,
                              std::complex<double>* x) noexcept {
  return vdx::domain::out_of_core_solve<std::complex<double>>(s, f, bunch_kaufman, steps, nrhs, ld, x);
}
