// The matching and scaling stage of the analysis, and its recomputation in
// phases 22 and 23.
//
// Everything here works on private 0-based copies of the caller's arrays: ia,
// ja and a are only read, on success as on failure.
//
// Results (analysis.h, AnalysisStore):
//   kinds 11, 13     matching_perm = the row matching (1-based),
//   scaling_factors the column
//                    factors exp(v) then the row factors exp(u);
//   kinds -2, -4, 6  matching_perm = the symmetric order of the 2x2 matching,
//   scaling_factors
//                    s(i) = sqrt(exp(v_i) exp(u_i)) and exp(u_i), the domain
//                    list in matching_ddist, and for kind -2 with modes 2 and 4
//                    the padded pattern.
// With a trailing Schur block of nschur indices only the leading m = n - nschur
// block is matched; the Schur indices keep their own rows, unscaled, and end
// the symmetric order.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "analysis/condensed_ordering.h"
#include "analysis/matching.h"
#include "analysis/scaling.h"
#include "analysis/symmetric_matching.h"
#include "core/lean_smat.h"
#include "core/lean_types.h"
#include "core/matrix_kind.h"
#include "driver/analysis.h"
#include "driver/dumps.h"
#include "driver/error_report.h"
#include "driver/factorization.h"
#include "driver/utilities.h"

namespace vdx::driver {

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

// Outcome of one step: 0, or the public code with the internal one.
struct StepResult {
  int code = 0;
  int internal = 0;
};

StepResult fail_with(int code, int internal) { return StepResult{code, internal}; }

// Runs one step of the stage; the allocation, size and check failures of its kernels become
// the stage's codes.
template <class Step>
StepResult guarded(Step&& step) {
  try {
    return step();
  } catch (const std::bad_alloc&) {
    return fail_with(VANDRIX_ERROR_MEMORY, allocation_failure_code(mem_struc_s0, 1));
  } catch (const core::SizeOverflow&) {
    return fail_with(VANDRIX_ERROR_INT_OVERFLOW, internal_index_overflow);
  } catch (const core::CheckFailure&) {
    return fail_with(VANDRIX_ERROR_PREORDERING, internal_matching_failed);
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
  if (r == analysis::kMpsInvalidInput) return fail_with(VANDRIX_ERROR_INPUT, internal_matching_invalid_values);
  // A cost matrix or work array that cannot be allocated is a memory failure of the stage.
  if (r == analysis::kMpsNoMemory) throw std::bad_alloc();
  if (r != 0) return fail_with(VANDRIX_ERROR_PREORDERING, -r);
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
    if (r == analysis::kCondensedInvalidInput) return fail_with(VANDRIX_ERROR_INPUT, internal_matching_invalid_values);
    if (r == analysis::kCondensedNoMemory) throw std::bad_alloc();
    if (r < 0) return fail_with(VANDRIX_ERROR_PREORDERING, internal_matching_failed);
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
                              control_block& cb,
                              std::vector<int>& match, AnalysisStore& store) {
  const int m = blk.m;
  analysis::SymmetricMatchingContext ctx;
  ctx.n = m;
  ctx.ia = blk.ia.data();
  ctx.ja = blk.ja.data();
  ctx.a = blk.a.data();
  ctx.choice = cb.preprocessing;
  ctx.nparts = std::max(cb.ndomains, 1);
  ctx.parallel = cb.parallel_metis;
  ctx.matching = match.data();
  BitvecPtr marks(MORKVAND_bitvec_new(static_cast<std::uint32_t>(std::max(m, 1))));
  ctx.marks = marks.get();
  std::vector<int> ddist(static_cast<std::size_t>(std::max(cb.ddist_length, 32)), -1);
  ctx.ddist = ddist.data();
  ctx.ddist_capacity = static_cast<std::int32_t>(ddist.size());
  ctx.domains = std::max(cb.mpp_nodes, 1);
  std::vector<int> sepmark(static_cast<std::size_t>(n) + 2, 0);
  ctx.sepmark = sepmark.data();
  const int r = m > 0 ? MORKVAND_mps_sym_vandrix(ctx) : analysis::kSymMatchOk;
  if (r == analysis::kSymMatchNoMemory) throw std::bad_alloc();
  if (r == analysis::kSymMatchOrderingFailed) return fail_with(VANDRIX_ERROR_REORDERING, internal_matching_failed);
  if (r != analysis::kSymMatchOk) return fail_with(VANDRIX_ERROR_PREORDERING, internal_matching_failed);

  // The domain-split mode is kind -2's: with too few domains it is dropped.
  if (real_indefinite(kind)) {
    if (ctx.domains < cb.mpp_nodes) {
      cb.mpp_mode = 0;
      cb.mpp_domains = 1;
      cb.mpptest_mode = 0;
    } else {
      cb.mpp_domains = cb.mpp_nodes;
      if (cb.mpp_mode == 1 || cb.mpp_mode == 2) cb.mpptest_mode = cb.mpp_mode;
    }
  }
  // The Schur indices end the order as 1x1 pivots.
  for (int k = m; k < n; ++k) match[k] = k;

  if (real_indefinite(kind) && (cb.matching == 2 || cb.matching == 4)) {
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
    SmatPtr Af(analysis::build_padded_2x2(A.get(), match.data(), all_marks.get(), o2f.get(), padded_status));
    if (padded_status == analysis::kSymMatchNoMemory) throw std::bad_alloc();
    // A well-formed upper triangle with sorted rows. (Rows need not store their
    // diagonal: the caller's matrix need not either, so the full consistency
    // check, which asks for every diagonal entry, would refuse valid input.)
    if (!Af || !MORKVAND_smat_check_ja(Af.get()) || !MORKVAND_smat_check_symmetry(Af.get()))
      return fail_with(VANDRIX_ERROR_PREORDERING, internal_matching_failed);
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
  cb.ndomains = D;
  store.matching_ddist.assign(ddist.size(), -1);
  for (int e = 0; e < 2 * D && e < static_cast<int>(ddist.size()); ++e) store.matching_ddist[e] = ddist[e] + 1;
  if (2 * D + 2 <= static_cast<int>(ddist.size())) {
    store.matching_ddist[2 * D] = store.matching_ddist[2 * D - 1] + 1;
    store.matching_ddist[2 * D + 1] = n;
  }
  // Separator positions of the domain-split mode carry a negative order entry.
  for (int k = 0; k < n; ++k) ++match[k];
  store.matching_perm.assign(match.begin(), match.end());
  if (cb.mpp_nodes > 1)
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

int run_matching_stage(const AnalysisInput& in, control_block& cb, AnalysisStore& store) {
  const int n = in.n;
  const core::MatrixKind& kind = in.kind;
  clear_matching_results(store);
  const bool unsymmetric = kind.general_pattern();
  const bool symmetric = analysis::symmetric_scaling_kind(kind);
  if (!unsymmetric && !symmetric) return 0;
  if (cb.matching <= 0) {
    if (!unsymmetric) return 0;
    store.matching_perm.assign(static_cast<std::size_t>(n), 0);
    store.scaling_factors.assign(2 * static_cast<std::size_t>(n), 1.0);
    analysis::copy_matching_scaling(analysis::kScalingNoMatching, n, nullptr, nullptr, store.matching_perm.data(),
                                    store.scaling_factors.data(), symmetric, cb.nschur);
    return 0;
  }
  // Modes 5 and above are the real kinds' unknown modes; the complex kinds take every
  // positive mode as their product matching on the moduli.
  if (cb.matching >= 5 && !kind.complex) {
    cb.internal_error = 0;
    return VANDRIX_ERROR_PREORDERING;
  }
  // The leading block that the symmetric matching of kind -2 works on, dumped first when
  // VANDRIX_WRITE_MAT_SCHUR asks for it.
  if (real_indefinite(kind) && cb.nschur >= 1) {
    DumpMatrix dm;
    dm.kind = kind;
    dm.phase = in.phase;
    dm.n = n;
    dm.ia = in.ia;
    dm.ja = in.ja;
    dm.a = static_cast<const double*>(in.a);
    write_schur_dump(dm, cb.nschur);
  }
  const StepResult res = guarded([&] {
    StepResult res;
    const int m = n - cb.nschur;
    LeadingBlock blk;
    if (!copy_leading_block(in.ia, in.ja, in.a, n, m, kind, blk)) {
      res = fail_with(VANDRIX_ERROR_INPUT, internal_matching_invalid_values);
    } else {
      std::vector<int> match(static_cast<std::size_t>(n), 0);
      std::vector<double> logs(2 * static_cast<std::size_t>(n),
                               0.0);  // v (columns), then u (rows)
      // The saddle-point form is the real kinds' (the complex kinds take modes
      // 3 and 4 as 1 and 2).
      const bool saddle = (cb.matching == 3 || cb.matching == 4) && !kind.complex;
      res = saddle ? saddle_point_matching(blk, n, match, logs) : product_matching(blk, symmetric, n, match, logs);
      if (res.code == 0) {
        // The Schur block keeps its own rows, unscaled.
        for (int k = m; k < n; ++k) match[k] = k, logs[k] = 0.0, logs[n + k] = 0.0;
        if (symmetric) {
          res = symmetric_matching(in.ia, in.ja, blk, n, kind, cb, match, store);
          if (res.code == 0) {
            // The symmetric factors are indexed by input index: the order
            // serves only the Schur-block test of the conversion, and its
            // entries are unsigned here.
            std::vector<int> order(match.begin(), match.end());
            store.scaling_factors.assign(2 * static_cast<std::size_t>(n), 1.0);
            std::vector<int> scratch(static_cast<std::size_t>(n), 0);
            analysis::copy_matching_scaling(cb.scaling, n, order.data(), logs.data(), scratch.data(),
                                            store.scaling_factors.data(), symmetric, cb.nschur);
          }
        } else {
          for (int& v : match) ++v;
          store.matching_perm.assign(static_cast<std::size_t>(n), 0);
          store.scaling_factors.assign(2 * static_cast<std::size_t>(n), 1.0);
          analysis::copy_matching_scaling(cb.scaling, n, match.data(), logs.data(), store.matching_perm.data(),
                                          store.scaling_factors.data(), symmetric, cb.nschur);
        }
      }
    }
    return res;
  });
  if (res.code != 0) {
    clear_matching_results(store);
    cb.internal_error = res.internal;
    return res.code;
  }
  return 0;
}

int recompute_scaling_stage(const core::MatrixKind& kind, const int* ia, const int* ja, const void* a,
                            control_block& cb, AnalysisStore& store, factor_slot* table, int maxfct, int mnum) {
  const int n = cb.n;
  if (!(kind.general_pattern() || real_indefinite(kind))) {
    // No recomputation path for this kind: refused instead of ending the
    // process.
    if (cb.msglvl_flag) std::printf("System error in VANDRIX \n");
    cb.internal_error = internal_no_recompute;
    return VANDRIX_ERROR_INPUT;
  }
  // Without the arrays of the analysis's scaling there is nothing to recompute.
  if (store.scaling_factors.size() < 2 * static_cast<std::size_t>(n) ||
      store.matching_perm.size() < static_cast<std::size_t>(n))
    return 0;
  const double t0 = timer_vandrix_();
  bool changed = false;
  const StepResult res = guarded([&] {
    StepResult res;
    const int m = n - cb.nschur;
    LeadingBlock blk;
    if (!copy_leading_block(ia, ja, a, n, m, kind, blk)) {
      res = fail_with(VANDRIX_ERROR_INPUT, internal_matching_invalid_values);
    } else {
      std::vector<int> match(static_cast<std::size_t>(n), 0);
      std::vector<double> logs(2 * static_cast<std::size_t>(n), 0.0);
      res = product_matching(blk, real_indefinite(kind), n, match, logs);
      if (res.code == 0) {
        for (int k = m; k < n; ++k) logs[k] = 0.0, logs[n + k] = 0.0;
        // The order of the symmetric kinds may carry separator signs; the
        // conversion reads it only for the Schur-block test.
        std::vector<int> kept(store.matching_perm.begin(), store.matching_perm.end());
        for (int& v : kept) v = std::abs(v);
        const std::vector<double> old_factors = store.scaling_factors;
        analysis::copy_scaling_factors(cb.scaling, n, kept.data(), logs.data(), store.scaling_factors.data(),
                                       analysis::symmetric_scaling_kind(kind), cb.nschur);
        changed = old_factors != store.scaling_factors;
      }
    }
    return res;
  });
  if (res.code != 0) {
    cb.internal_error = res.internal;
    return res.code;
  }
  if (table && changed)
    for (int k = 0; k < maxfct; ++k)
      if (k != mnum - 1 && holds_factor(table[k])) release_factor(table[k]);
  if (cb.msglvl_flag)
    std::printf(
        "\n[VANDRIX 7.0] Recomputing Scaling Vector for Numerical "
        "Factorization - %f s \n",
        timer_vandrix_() - t0);
  return 0;
}

}  // namespace vdx::driver
