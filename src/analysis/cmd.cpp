// Constrained minimum degree: decomposition, constraint set-up and the front.
#include "analysis/cmd.h"


#include <algorithm>
#include <cstddef>
#include <vector>

#include "analysis/ddecomp.h"

namespace vdx::analysis {
namespace {

// A negative n converts to a huge unsigned value, so it never fits.
bool fits(std::size_t size, int n) { return size >= static_cast<std::size_t>(n); }

// The first error code is kept; a later failure does not overwrite it.
void fail(nd::MmdState& s) {
  if (s.status == nd::kMmdOk) s.status = nd::kMmdInconsistent;
}

}  // namespace

int ixddecomp_(int nproc, int n, int& count, std::span<const int> xadj, std::span<const int> adjncy,
               std::span<int> perm, std::span<int> invp) {
  // Set before any return, so each early exit leaves zero constrained nodes.
  count = 0;
  if (nproc < 2 || n <= 0) return kDdecompOk;
  // The order of the tests matters: the sizes are checked before xadj[0] and xadj[n] are read, and
  // xadj[n] is known to be positive before it is used as a length.
  if (!fits(xadj.size(), n + 1) || !fits(perm.size(), n) || !fits(invp.size(), n) || xadj[0] != 1 ||
      xadj[n] < 1 || !fits(adjncy.size(), xadj[n] - 1))
    return kDdecompInvalidArgument;

  // 0-based copies for the decomposition; the caller's arrays stay as they are.
  std::vector<int> xadj0(static_cast<std::size_t>(n) + 1);
  for (int v = 0; v <= n; ++v) xadj0[v] = xadj[v] - 1;
  std::vector<int> adjncy0(static_cast<std::size_t>(xadj[n] - 1));
  for (std::size_t i = 0; i < adjncy0.size(); ++i) adjncy0[i] = adjncy[i] - 1;
  std::vector<int> counts(static_cast<std::size_t>(nproc) + 1, 0);
  int edgecut = 0;
  const int rc = METIS41VANDRIX_ddecomp_(n, xadj0, adjncy0, nproc, perm, invp, counts, edgecut);
  if (rc != kDdecompOk) return rc;

  for (int i = 0; i < n; ++i) {
    ++perm[i];
    ++invp[i];
  }
  // counts[nproc] is the number of interior vertices. With n = 10 and 7 of them the result is 5:
  // three interface vertices and the last two interior ones. With 1 interior vertex it is 11, more
  // than n, so the caller has to clamp it.
  count = n - counts[nproc] + 2;
  return kDdecompOk;
}

void cmdint_vandrix_(nd::MmdState& s) {
  const int n = s.n;
  if (n <= 0) return;
  s.deferred_chain = 0;
  s.constrained = false;
  // An empty constraint array is accepted only when ncon is 0.
  if (s.ncon < 0 || s.ncon > n || (s.ncon > 0 && !fits(s.constraint.size(), n))) return fail(s);
  if (!s.constraint.empty()) std::fill(s.constraint.begin(), s.constraint.begin() + n, 0);

  if (s.ncon > 0) {
    // The decomposition order (in the perm array) must be a permutation of 1..n; the marker
    // array is free until the buckets are built.
    std::fill(s.marker.begin(), s.marker.begin() + n, 0);
    // n values within 1..n and without a repeat form a permutation, so the indexing by vertex
    // below stays in range.
    for (int i = 0; i < n; ++i) {
      const int v = s.degree_prev[i];
      if (v < 1 || v > n || s.marker[v - 1] != 0) return fail(s);
      s.marker[v - 1] = 1;
    }
    // With n = 10 and ncon = 5, i runs from 6 to 10, and the vertex at position 6 gets the value
    // 6. The free nodes keep 0.
    for (int i = n - s.ncon + 1; i <= n; ++i) s.constraint[s.degree_prev[i - 1] - 1] = i;
    s.constrained = true;
  }
  nd::mmdint_vandrix_(s);
}

int cmd_vandrix_(nd::MmdState& s) {
  if (s.n <= 0) return s.status;
  cmdint_vandrix_(s);
  return nd::minimum_degree_loop(s);
}

// invp comes before perm here, the reverse of ixddecomp_; both are int spans, so a swap would
// still compile.
int gepcmd_vandrix_(int n, int nproc, std::span<const int> xadj, std::span<int> adjncy_work,
                    const nd::MmdControl& control, std::span<int> invp, std::span<int> perm, const CmdWork& work,
                    int cmd_release) {
  const int rc = nd::check_mmd_arguments(n, xadj, adjncy_work, control, invp, perm, work.mmd);
  if (rc != nd::kMmdOk || n == 0) return rc;
  if (!fits(work.constraint.size(), n)) return nd::kMmdInvalidArgument;

  const int threads = std::max(nproc, 1);
#pragma omp parallel for num_threads(threads) schedule(static)
  for (int i = 0; i < n; ++i) {
    perm[i] = 0;
    invp[i] = 0;
    work.constraint[i] = 0;
  }

  int count = 0;
  // Must run while adjncy_work is still intact, since the elimination destroys it. The order left
  // in perm is what cmdint_vandrix_ later reads as degree_prev.
  ixddecomp_(nproc, n, count, xadj, adjncy_work, perm, invp);  // on failure: no constraint

  nd::MmdState s = nd::make_mmd_state(n, xadj, adjncy_work, control, invp, perm, work.mmd);
  s.constraint = work.constraint;
  // n - interior + 2 exceeds n when fewer than two vertices are interior.
  s.ncon = std::clamp(count, 0, n);
  s.release = cmd_release;
  return cmd_vandrix_(s);
}

int constrained_minimum_degree_ordering(int n, int nproc, std::span<const int> xadj,
                                        std::span<const int> adjncy, const nd::MmdControl& control,
                                        int cmd_release, std::span<int> perm, std::span<int> invp) {
  if (n < 0 || !fits(xadj.size(), n + 1)) return nd::kMmdInvalidArgument;
  if (n == 0) return nd::kMmdOk;
  if (xadj[0] != 1 || xadj[n] < 1 || !fits(adjncy.size(), xadj[n] - 1)) return nd::kMmdInvalidGraph;
  std::vector<int> copy(adjncy.begin(), adjncy.begin() + (xadj[n] - 1));
  const std::size_t un = static_cast<std::size_t>(n);
  // Five disjoint slices of n entries: the constraint array first, then the four minimum degree
  // arrays.
  std::vector<int> work(5 * un);
  const std::span<int> w(work);
  const CmdWork cw{w.subspan(0, un),
                   nd::MmdWork{w.subspan(un, un), w.subspan(2 * un, un), w.subspan(3 * un, un), w.subspan(4 * un, un)}};
  return gepcmd_vandrix_(n, nproc, xadj, copy, control, invp, perm, cw, cmd_release);
}

}  // namespace vdx::analysis
