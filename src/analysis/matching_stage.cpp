// The matching and scaling step of the analysis and its recomputation (see matching_stage.h).
#include "analysis/matching_stage.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "analysis/analyse.h"
#include "analysis/condensed_ordering.h"
#include "analysis/matching.h"
#include "analysis/scaling.h"
#include "analysis/symmetric_matching.h"
#include "core/lean_smat.h"
#include "core/lean_types.h"
#include "core/matrix_kind.h"

namespace vdx::analysis {

namespace {

// The leading m x m block of the caller's matrix, 0-based, with one real value
// per entry: the value itself for the real kinds, its modulus for the complex
// ones.
struct LeadingBlock {
  int m = 0;
  std::vector<int> ia, ja;
  std::vector<double> a;
};

// Kind -2: the real symmetric indefinite kind, the one with the saddle-point matching, the
// domain-split mode, the padded 2x2 pattern and the recomputed symmetric scaling.
bool real_indefinite(const core::MatrixKind& kind) { return kind.symmetric_indefinite() && !kind.complex; }

// Copies the block; false when a value is NaN or infinite (the matching cannot
// rank it).
bool copy_leading_block(const int* ia, const int* ja, const void* a, int n, int m, const core::MatrixKind& kind,
                        LeadingBlock& out) {
  const int width = kind.values_per_entry();
  const double* values = static_cast<const double*>(a);
  out.m = m;
  out.ia.assign(static_cast<std::size_t>(m) + 1, 0);
  out.ja.clear();
  out.a.clear();
  const std::size_t cap = static_cast<std::size_t>(ia[m] - 1);
  out.ja.reserve(cap);
  out.a.reserve(cap);
  for (int i = 0; i < m; ++i) {
    for (int p = ia[i] - 1; p < ia[i + 1] - 1; ++p) {
      if (ja[p] > m) continue;
      double v = values[static_cast<std::size_t>(p) * width];
      if (width == 2) v = std::hypot(v, values[static_cast<std::size_t>(p) * 2 + 1]);
      if (!std::isfinite(v)) return false;
      out.ja.push_back(ja[p] - 1);
      out.a.push_back(v);
    }
    out.ia[i + 1] = static_cast<int>(out.ja.size());
  }
  // The rows beyond the block are not matched, but their values reach the
  // factorization: refuse non-finite values there too.
  const std::int64_t nnz = ia[n] - 1;
  for (std::int64_t p = 0; p < nnz * width; ++p)
    if (!std::isfinite(values[p])) return false;
  return true;
}

// Owning handles of the lean records.
struct SmatFree {
  void operator()(MORKVAND_smat* A) const noexcept {
    if (A) MORKVAND_smat_free(A);
  }
};
struct PermFree {
  void operator()(MORKVAND_perm* p) const noexcept {
    if (p) MORKVAND_perm_free(p);
  }
};
struct BitvecFree {
  void operator()(MORKVAND_bitvec* b) const noexcept {
    if (b) MORKVAND_bitvec_free(b);
  }
};
using SmatPtr = std::unique_ptr<MORKVAND_smat, SmatFree>;
using PermPtr = std::unique_ptr<MORKVAND_perm, PermFree>;
using BitvecPtr = std::unique_ptr<MORKVAND_bitvec, BitvecFree>;

using End = MatchingOutcome::End;
using StepResult = MatchingOutcome;

StepResult fail_with(End end, int internal = 0) { return StepResult{end, internal}; }

// Runs one step of the stage; the allocation, size and check failures of its kernels become
// the stage's ends.
template <class Step>
StepResult guarded(Step&& step) {
  try {
    return step();
  } catch (const std::bad_alloc&) {
    return fail_with(End::out_of_memory);
  } catch (const core::SizeOverflow&) {
    return fail_with(End::index_overflow);
  } catch (const core::CheckFailure&) {
    return fail_with(End::preordering, kMatchingFailed);
  }
}

// The maximum-product matching of the block (match 0-based, logs: v then u, 2n
// entries). symmetric: the block is an upper triangle, matched on its
// full-storage expansion.
StepResult product_matching(LeadingBlock& blk, bool symmetric, int n, std::vector<int>& match,
                            std::vector<double>& logs) {
  const int m = blk.m;
  const int* ia = blk.ia.data();
  const int* ja = blk.ja.data();
  const double* a = blk.a.data();
  SmatPtr full;
  if (symmetric && m > 0) {
    SmatPtr wrap(
        MORKVAND_smat_new_from(static_cast<std::uint32_t>(m), m, blk.ia.data(), blk.ja.data(), blk.a.data(), 1, 0));
    full.reset(MORKVAND_smat_copy_full_structure(wrap.get(), 1, nullptr));
    ia = full->ia;
    ja = full->ja;
    a = full->a;
  }
  const int r = mps_vandrix(0, 0, 0, m, ia, ja, a, match.data(), logs.data() + n, logs.data(), 0);
  if (r == kMpsInvalidInput) return fail_with(End::invalid_values);
  // A cost matrix or work array that cannot be allocated is a memory failure of the stage.
  if (r == kMpsNoMemory) throw std::bad_alloc();
  if (r != 0) return fail_with(End::preordering, -r);
  return {};
}

// The saddle-point matching of modes 3 and 4 (real kinds): the trailing
// constraint block C of t rows (t guessed from the pattern: rows whose only
// entry from the diagonal on is a tiny diagonal) is matched against the leading
// k = m - t columns through B = FC^T, with the leading columns' log-scalings
// started at w(l) = 0.5 log|d(l)| (d the diagonal of F). A matched pair (l, k +
// q(l)) becomes a 2-cycle of the matching; every other index is matched to
// itself. Row and column log-scalings are equal.
StepResult saddle_point_matching(LeadingBlock& blk, int n, std::vector<int>& match, std::vector<double>& logs) {
  const int m = blk.m;
  for (int i = 0; i < n; ++i) match[i] = -1;
  SmatPtr A(MORKVAND_smat_new_from(static_cast<std::uint32_t>(m), m, blk.ia.data(), blk.ja.data(), blk.a.data(), 1, 0));
  const int t = m > 0 ? static_cast<int>(MORKVAND_smat_guess_constraint_size(A.get())) : 0;
  const int k = m - t;
  std::vector<int> q(static_cast<std::size_t>(std::max(k, 1)), -1);
  std::vector<double> w(static_cast<std::size_t>(std::max(k, 1)), 0.0);
  std::vector<double> uc(static_cast<std::size_t>(std::max(t, 1)), 0.0);
  if (t > 0 && k > 0) {
    MORKVAND_smat* F = nullptr;
    MORKVAND_smat* FC = nullptr;
    MORKVAND_smat_fc_split(A.get(), static_cast<std::uint32_t>(k), &F, &FC, nullptr, nullptr);
    SmatPtr Fp(F), FCp(FC);
    SmatPtr B(MORKVAND_smat_copy_trans(FC));
    std::vector<double> d(static_cast<std::size_t>(k), 0.0);
    MORKVAND_smat_get_diag(F, d.data());
    Fp.reset();
    for (int i = 0; i < k; ++i) w[i] = d[i] != 0.0 ? 0.5 * std::log(std::fabs(d[i])) : 0.0;
    PermPtr qp(MORKVAND_perm_new(static_cast<std::uint32_t>(k)));
    const int r = MORKVAND_smat_unsym_reordering_mps(B.get(), qp.get(), uc.data(), w.data(), 1);
    if (r == kCondensedInvalidInput) return fail_with(End::invalid_values);
    if (r == kCondensedNoMemory) throw std::bad_alloc();
    if (r < 0) return fail_with(End::preordering, kMatchingFailed);
    for (int l = 0; l < k; ++l) q[l] = qp->p[l];
  }
  for (int l = 0; l < k; ++l) {
    if (q[l] < 0 || q[l] >= t) continue;
    match[l] = k + q[l];
    match[k + q[l]] = l;
  }
  for (int l = 0; l < k; ++l) {
    logs[l] = w[l];
    if (match[l] < 0) match[l] = l;
  }
  // An unpaired constraint row keeps the log-scaling 0 (factor 1).
  for (int j = k; j < m; ++j) {
    logs[j] = match[j] < 0 ? 0.0 : uc[j - k];
    if (match[j] < 0) match[j] = j;
  }
  for (int i = 0; i < n; ++i) logs[n + i] = logs[i];
  return {};
}

// The symmetric matching of the block: the order (0-based, m entries, into
// match), the 1x1 marks and the domain list; then the padded pattern when asked
// for. Fills the store.
StepResult symmetric_matching(const int* ia, const int* ja, LeadingBlock& blk, int n, const core::MatrixKind& kind,
                              AnalysisControl& w, std::vector<int>& match, AnalysisStore& store) {
  const int m = blk.m;
  SymmetricMatchingContext ctx;
  ctx.n = m;
  ctx.ia = blk.ia.data();
  ctx.ja = blk.ja.data();
  ctx.a = blk.a.data();
  ctx.choice = w.preprocessing;
  ctx.nparts = std::max(w.ndomains, 1);
  ctx.parallel = w.parallel_metis;
  ctx.matching = match.data();
  BitvecPtr marks(MORKVAND_bitvec_new(static_cast<std::uint32_t>(std::max(m, 1))));
  ctx.marks = marks.get();
  std::vector<int> ddist(static_cast<std::size_t>(std::max(w.ddist_length, 32)), -1);
  ctx.ddist = ddist.data();
  ctx.ddist_capacity = static_cast<std::int32_t>(ddist.size());
  ctx.domains = std::max(w.mpp_nodes, 1);
  std::vector<int> sepmark(static_cast<std::size_t>(n) + 2, 0);
  ctx.sepmark = sepmark.data();
  const int r = m > 0 ? MORKVAND_mps_sym_vandrix(ctx) : kSymMatchOk;
  if (r == kSymMatchNoMemory) throw std::bad_alloc();
  if (r == kSymMatchOrderingFailed) return fail_with(End::reordering, kMatchingFailed);
  if (r != kSymMatchOk) return fail_with(End::preordering, kMatchingFailed);

  // The domain-split mode is kind -2's: with too few domains it is dropped.
  if (real_indefinite(kind)) {
    if (ctx.domains < w.mpp_nodes) {
      w.mpp_mode = 0;
      w.mpp_domains = 1;
      w.mpptest_mode = 0;
    } else {
      w.mpp_domains = w.mpp_nodes;
      if (w.mpp_mode == 1 || w.mpp_mode == 2) w.mpptest_mode = w.mpp_mode;
    }
  }
  // The Schur indices end the order as 1x1 pivots.
  for (int k = m; k < n; ++k) match[k] = k;

  if (real_indefinite(kind) && (w.matching == 2 || w.matching == 4)) {
    // The padded pattern of the whole (upper-triangle) matrix, 0-based on a
    // copy.
    std::vector<int> ia0(ia, ia + n + 1), ja0(ja, ja + (ia[n] - 1));
    for (int& v : ia0) --v;
    for (int& v : ja0) --v;
    SmatPtr A(MORKVAND_smat_new_from(static_cast<std::uint32_t>(n), n, ia0.data(), ja0.data(), nullptr, 1, 0));
    BitvecPtr all_marks(MORKVAND_bitvec_new(static_cast<std::uint32_t>(n)));
    for (int k = 0; k < n; ++k)
      if (k >= m || MORKVAND_bitvec_is_set(marks.get(), static_cast<std::uint32_t>(k)))
        MORKVAND_bitvec_set(all_marks.get(), static_cast<std::uint32_t>(k));
    PermPtr o2f(MORKVAND_perm_new(static_cast<std::uint32_t>(ia[n] - 1)));
    int padded_status = 0;
    SmatPtr Af(build_padded_2x2(A.get(), match.data(), all_marks.get(), o2f.get(), padded_status));
    if (padded_status == kSymMatchNoMemory) throw std::bad_alloc();
    // A well-formed upper triangle with sorted rows. (Rows need not store their
    // diagonal: the caller's matrix need not either, so the full consistency
    // check, which asks for every diagonal entry, would refuse valid input.)
    if (!Af || !MORKVAND_smat_check_ja(Af.get()) || !MORKVAND_smat_check_symmetry(Af.get()))
      return fail_with(End::preordering, kMatchingFailed);
    store.padded_ia.assign(Af->ia, Af->ia + n + 1);
    store.padded_ja.assign(Af->ja, Af->ja + Af->nnz);
    for (int& v : store.padded_ia) ++v;
    for (int& v : store.padded_ja) ++v;
    store.padded_map_o2f.assign(o2f->p, o2f->p + (ia[n] - 1));
    for (int& v : store.padded_map_o2f) ++v;
  }

  // The domain list in 1-based positions, closed by the final separator up to
  // n.
  const int D = std::max(ctx.ndomains, 1);
  w.ndomains = D;
  store.matching_ddist.assign(ddist.size(), -1);
  for (int e = 0; e < 2 * D && e < static_cast<int>(ddist.size()); ++e) store.matching_ddist[e] = ddist[e] + 1;
  if (2 * D + 2 <= static_cast<int>(ddist.size())) {
    store.matching_ddist[2 * D] = store.matching_ddist[2 * D - 1] + 1;
    store.matching_ddist[2 * D + 1] = n;
  }
  // Separator positions of the domain-split mode carry a negative order entry.
  for (int k = 0; k < n; ++k) ++match[k];
  store.matching_perm.assign(match.begin(), match.end());
  if (w.mpp_nodes > 1)
    for (int k = 0; k < m; ++k)
      if (sepmark[k] < 0) store.matching_perm[k] = -store.matching_perm[k];
  return {};
}

// What the stage leaves in the analysis store: nothing before it runs and after a failure.
void clear_matching_results(AnalysisStore& store) {
  store.matching_perm.clear();
  store.scaling_factors.clear();
  store.matching_ddist.clear();
  store.padded_ia.clear();
  store.padded_ja.clear();
  store.padded_map_o2f.clear();
}

}  // namespace

MatchingOutcome match_and_scale(const core::MatrixKind& kind, int n, const int* ia, const int* ja, const void* a,
                                AnalysisControl& w, AnalysisStore& store,
                                const std::function<void()>& leading_block_dump) {
  clear_matching_results(store);
  const bool unsymmetric = kind.general_pattern();
  const bool symmetric = symmetric_scaling_kind(kind);
  if (!unsymmetric && !symmetric) return {};
  if (w.matching <= 0) {
    if (!unsymmetric) return {};
    store.matching_perm.assign(static_cast<std::size_t>(n), 0);
    store.scaling_factors.assign(2 * static_cast<std::size_t>(n), 1.0);
    copy_matching_scaling(kScalingNoMatching, n, nullptr, nullptr, store.matching_perm.data(),
                          store.scaling_factors.data(), symmetric, w.nschur);
    return {};
  }
  // Modes 5 and above are the real kinds' unknown modes; the complex kinds take every
  // positive mode as their product matching on the moduli.
  if (w.matching >= 5 && !kind.complex) return fail_with(End::unknown_mode);
  // The leading block that the symmetric matching of kind -2 works on, dumped first when
  // asked for.
  if (real_indefinite(kind) && w.nschur >= 1 && leading_block_dump) leading_block_dump();
  const StepResult res = guarded([&] {
    StepResult res;
    const int m = n - w.nschur;
    LeadingBlock blk;
    if (!copy_leading_block(ia, ja, a, n, m, kind, blk)) {
      res = fail_with(End::invalid_values);
    } else {
      std::vector<int> match(static_cast<std::size_t>(n), 0);
      std::vector<double> logs(2 * static_cast<std::size_t>(n),
                               0.0);  // v (columns), then u (rows)
      // The saddle-point form is the real kinds' (the complex kinds take modes
      // 3 and 4 as 1 and 2).
      const bool saddle = (w.matching == 3 || w.matching == 4) && !kind.complex;
      res = saddle ? saddle_point_matching(blk, n, match, logs) : product_matching(blk, symmetric, n, match, logs);
      if (res.ok()) {
        // The Schur block keeps its own rows, unscaled.
        for (int k = m; k < n; ++k) match[k] = k, logs[k] = 0.0, logs[n + k] = 0.0;
        if (symmetric) {
          res = symmetric_matching(ia, ja, blk, n, kind, w, match, store);
          if (res.ok()) {
            // The symmetric factors are indexed by input index: the order
            // serves only the Schur-block test of the conversion, and its
            // entries are unsigned here.
            std::vector<int> order(match.begin(), match.end());
            store.scaling_factors.assign(2 * static_cast<std::size_t>(n), 1.0);
            std::vector<int> scratch(static_cast<std::size_t>(n), 0);
            copy_matching_scaling(w.scaling, n, order.data(), logs.data(), scratch.data(),
                                  store.scaling_factors.data(), symmetric, w.nschur);
          }
        } else {
          for (int& v : match) ++v;
          store.matching_perm.assign(static_cast<std::size_t>(n), 0);
          store.scaling_factors.assign(2 * static_cast<std::size_t>(n), 1.0);
          copy_matching_scaling(w.scaling, n, match.data(), logs.data(), store.matching_perm.data(),
                                store.scaling_factors.data(), symmetric, w.nschur);
        }
      }
    }
    return res;
  });
  if (!res.ok()) clear_matching_results(store);
  return res;
}

ScalingRecomputation recompute_scaling(const core::MatrixKind& kind, int n, int nschur, int scaling, const int* ia,
                                       const int* ja, const void* a, AnalysisStore& store) {
  ScalingRecomputation out;
  // No recomputation path for this kind: refused instead of ending the process.
  if (!(kind.general_pattern() || real_indefinite(kind))) {
    out.outcome = fail_with(End::not_recomputable);
    return out;
  }
  // Without the arrays of the analysis's scaling there is nothing to recompute.
  if (store.scaling_factors.size() < 2 * static_cast<std::size_t>(n) ||
      store.matching_perm.size() < static_cast<std::size_t>(n))
    return out;
  out.ran = true;
  out.outcome = guarded([&] {
    StepResult res;
    const int m = n - nschur;
    LeadingBlock blk;
    if (!copy_leading_block(ia, ja, a, n, m, kind, blk)) {
      res = fail_with(End::invalid_values);
    } else {
      std::vector<int> match(static_cast<std::size_t>(n), 0);
      std::vector<double> logs(2 * static_cast<std::size_t>(n), 0.0);
      res = product_matching(blk, real_indefinite(kind), n, match, logs);
      if (res.ok()) {
        for (int k = m; k < n; ++k) logs[k] = 0.0, logs[n + k] = 0.0;
        // The order of the symmetric kinds may carry separator signs; the
        // conversion reads it only for the Schur-block test.
        std::vector<int> kept(store.matching_perm.begin(), store.matching_perm.end());
        for (int& v : kept) v = std::abs(v);
        const std::vector<double> old_factors = store.scaling_factors;
        copy_scaling_factors(scaling, n, kept.data(), logs.data(), store.scaling_factors.data(),
                             symmetric_scaling_kind(kind), nschur);
        out.changed = old_factors != store.scaling_factors;
      }
    }
    return res;
  });
  return out;
}

}  // namespace vdx::analysis
