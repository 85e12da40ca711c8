// The factorized sparse approximate inverses XFSAI and MFSAI: one set-up for both kinds.
#include "iterative/kinds/approx_inverse/precon_xfsai.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "iterative/kinds/approx_inverse/fsai_local.h"
#include "iterative/precon/preconditioners.h"
#include "iterative/runtime/mork_runtime.h"

namespace {

namespace fsai = vdx::mork::fsai;
using fsai::OwnedBitvec;
using fsai::OwnedMatrix;

constexpr char kXUnit[] = "src/MORK/corelib/precon_xfsai";
constexpr char kMUnit[] = "src/MORK/corelib/precon_mfsai";

constexpr int kStrategies = 5;
const char* const kStrategyNames[kStrategies] = {"Predetermined", "Predetermined/DELAYED",
                                                 "Predetermined/NORM-monitoring", "Trial 11/22",
                                                 "Trial 11/22 NORM-monitoring"};

// What one set-up is asked for.
struct Settings {
  bool mfsai = false;
  fsai::PatternSettings pattern;
  int solution = 2;
  int strategy = 0;
  double eps = 1e-4;
  const bitvec* marks = nullptr;  // prescribed, or null
  const perm* starts = nullptr;
};

struct PermDeleter {
  void operator()(perm* p) const noexcept { perm_free(p); }
};

// The checks of the input that a set-up refuses in order (its error line, 0): true when A
// and the settings can be set up.
bool admissible(const Settings& s, const smat* A, const char* kind) {
  if (!A) {
    _mork_print_error_msg("%s: no matrix given.", kind);
    return false;
  }
  if (A->sym != 0) {
    _mork_print_error_msg("%s needs a matrix stored with both triangles (A->sym == 0).", kind);
    return false;
  }
  if (A->is_complex != 0) {
    _mork_print_error_msg("%s works on real matrices only (is_complex == 0).", kind);
    return false;
  }
  if (A->m != A->n || A->m == 0 || !A->a || A->m >= 2147483647u) {
    _mork_print_error_msg("%s needs a nonempty square matrix with values.", kind);
    return false;
  }
  for (std::uint32_t i = 0; i < A->m; ++i)
    for (std::int32_t q = A->ia[i] + 1; q < A->ia[i + 1]; ++q)
      if (A->ja[q] <= A->ja[q - 1]) {
        _mork_print_error_msg("%s needs rows sorted by column; row %u is not.", kind, i);
        return false;
      }
  if (s.pattern.L < 0) {
    _mork_print_error_msg("%s: the exponent L = %d is negative.", kind, s.pattern.L);
    return false;
  }
  // Pivots below eps in modulus become eps and are inverted: an infinite eps gives zero and
  // infinite blocks, a negative one leaves a zero pivot as it is.
  if (!(s.eps >= 0.0) || !std::isfinite(s.eps)) {
    _mork_print_error_msg("%s: the pivot threshold eps = %g is not a finite value of at least 0.", kind, s.eps);
    return false;
  }
  const std::uint32_t n = A->n;
  if (s.marks) {
    if (s.marks->size != n || (n > 0 && !bitvec_is_set(s.marks, n - 1))) {
      _mork_print_error_msg("%s: the prescribed pivot marks need %u bits with the last one set.", kind, n);
      return false;
    }
  }
  if (s.starts) {
    bool fits = s.starts->n == n && s.starts->p;
    for (std::uint32_t i = 0; fits && i < n; ++i)
      fits = s.starts->p[i] >= 0 && static_cast<std::uint32_t>(s.starts->p[i]) <= i;
    if (!fits) {
      _mork_print_error_msg("%s: the prescribed row starts need %u entries with 0 <= row_start[i] <= i.", kind, n);
      return false;
    }
  }
  return true;
}

// The factors under construction: rows appended, the last row taken back.
struct Rows {
  OwnedMatrix M;
  std::int64_t count = 0;
  explicit Rows(std::uint32_t n, std::uint32_t room) : M(smat_new_nnz(n, n, std::max(room, 1u), 0)) {
    M->ia[0] = 0;
  }
  void add(std::int32_t c, double v) {
    if (count >= static_cast<std::int64_t>(M->nnz)) {
      const std::int64_t grown = 2 * (count + 1);
      VANDRIX_MORK_CHECK(grown < 2147483647);
      smat_realloc(M.get(), static_cast<std::uint32_t>(grown));
    }
    M->ja[count] = c;
    M->a[count] = v;
    ++count;
  }
  void end_row(std::int32_t i) { M->ia[i + 1] = static_cast<std::int32_t>(count); }
  void drop_row(std::int32_t i) { count = M->ia[i]; }
  smat* finish() {
    smat_realloc(M.get(), static_cast<std::uint32_t>(count));
    return M.release();
  }
};

// Row i of A times (the pattern J with coefficients g, and 1 at column `diag`), over the
// columns of row i up to and including `stop`: a_i,stop + sum a_ik g_k.
double product(const smat* A, std::int32_t i, std::int32_t stop, const std::vector<std::int32_t>& J,
               const std::vector<double>& g, std::vector<std::int32_t>& at) {
  for (std::size_t t = 0; t < J.size(); ++t) at[J[t]] = static_cast<std::int32_t>(t);
  double d = 0.0;
  for (std::int32_t q = A->ia[i]; q < A->ia[i + 1]; ++q) {
    const std::int32_t k = A->ja[q];
    if (k == stop) {
      d += A->a[q];
      break;
    }
    if (k > stop) break;
    if (at[k] >= 0) d += A->a[q] * g[at[k]];
  }
  for (const std::int32_t k : J) at[k] = -1;
  return d;
}

struct Counts {
  std::int32_t pivots2x2 = 0, bad2x2 = 0, perturbed1x1 = 0;
  double pattern = 0.0;
  fsai::LocalTimes local;
};

// The inverse (e11, e12, e22) of the 2x2 pivot [d11 d12; d12 d22]; a block nearer singular than
// eps has its smaller diagonal entry (both, without a nonzero one and coupling) set to ±sqrt(eps).
void invert_2x2(double d11, double d12, double d22, double eps, Counts& counts, double& e11, double& e12, double& e22) {
  double det = d11 * d22 - d12 * d12;
  if (std::fabs(det) < eps) {
    const double root = std::sqrt(eps);
    auto perturbed = [root](double v) { return v > 0.0 ? root : -root; };
    if (std::fabs(d22) > std::fabs(d11))
      d11 = perturbed(d11);
    else
      d22 = perturbed(d22);
    det = d11 * d22 - d12 * d12;
    // A block without a nonzero diagonal entry and coupling: both entries perturbed.
    if (det == 0.0) {
      d11 = perturbed(d11);
      d22 = perturbed(d22);
      det = d11 * d22 - d12 * d12;
    }
    ++counts.bad2x2;
  }
  if (std::fabs(d12) > eps) {
    const double r = 1.0 / (d12 * ((d22 / d12) * (d11 / d12) - 1.0));
    e11 = (d22 / d12) * r;
    e12 = -r;
    e22 = (d11 / d12) * r;
  } else {
    e11 = d22 / det;
    e12 = -d12 / det;
    e22 = d11 / det;
  }
}

// The row loop's state: the row marks and starts, the pattern and local-solve engines, the
// factors being appended to, the counts and the work of the rows.
struct RowBuild {
  const Settings& s;
  const smat* A;
  std::int32_t n;
  const char* unit;
  bitvec* marks;
  bitvec* switched;
  const std::vector<std::int32_t>& starts;
  const fsai::RowState& state;
  fsai::FsaiPatterns& patterns;
  fsai::FsaiLocal& local;
  Rows& G;
  Rows& D;
  Counts& counts;
  std::vector<std::int32_t> J{}, J2{}, at{};
  std::vector<double> g{}, g2{};

  // Row r of G: the coefficients on the columns, then 1 on the diagonal.
  void append_row(std::int32_t r, const std::vector<std::int32_t>& cols, const std::vector<double>& coef) {
    for (std::size_t k = 0; k < cols.size(); ++k) {
      if (k >= 1 && cols[k] <= cols[k - 1])
        _mork_print_error_msg("J[%d] (%d) <= J[%d] (%d)    row: %4d, J_dim: %d !!!", static_cast<int>(k), cols[k],
                              static_cast<int>(k - 1), cols[k - 1], r, static_cast<int>(cols.size()));
      G.add(cols[k], coef[k]);
    }
    G.add(r, 1.0);
    G.end_row(r);
  }
  // The pattern of row r (o: its place in a 2x2 pivot), timed.
  void pattern_of(std::int32_t r, std::int32_t o, std::vector<std::int32_t>& out) {
    timeval t;
    start_timing(&t);
    patterns.row(r, o, state, out);
    counts.pattern += get_time_span(&t);
  }
  // Row i as a 1x1 pivot, its pattern in J. False when the pivot was too small and rows i and
  // i+1 were switched to a 2x2 pivot, row i to be made again.
  bool row_1x1(std::int32_t i) {
    const double eps = s.eps;
    g.clear();
    if (i > 0) local.solve(i, 0, starts[static_cast<std::size_t>(i)], J, g, counts.local);
    if (g.size() != J.size()) g.assign(J.size(), 0.0);
    append_row(i, J, g);
    double d = product(A, i, i, J, g, at);
    if (std::fabs(d) < eps) d = eps;
    D.add(i, 1.0 / d);
    D.end_row(i);
    if (d == eps && i + 1 < n) {
      // Too small a pivot: rows i and i+1 become a 2x2 pivot, and row i is made again.
      bitvec_unset(marks, static_cast<std::uint32_t>(i));
      bitvec_set(switched, static_cast<std::uint32_t>(i));
      bitvec_unset(marks, static_cast<std::uint32_t>(i + 1));
      bitvec_set(switched, static_cast<std::uint32_t>(i + 1));
      G.drop_row(i);
      D.drop_row(i);
      return false;
    }
    if (d == eps) {
      vdx::mork::debug_line(unit, "1x1 perturbation!!!");
      ++counts.perturbed1x1;
    }
    return true;
  }
  // Rows i and i+1 as a 2x2 pivot, the pattern of row i in J.
  void rows_2x2(std::int32_t i) {
    ++counts.pivots2x2;
    g.assign(J.size(), 0.0);
    if (i > 0) local.solve(i, 0, starts[static_cast<std::size_t>(i)], J, g, counts.local);
    append_row(i, J, g);
    J2.clear();
    if (i > 0) {
      if (s.pattern.kind == 0)
        J2 = J;
      else
        pattern_of(i + 1, 1, J2);
    }
    g2.assign(J2.size(), 0.0);
    if (i > 0) local.solve(i + 1, 1, starts[static_cast<std::size_t>(i + 1)], J2, g2, counts.local);
    append_row(i + 1, J2, g2);
    const double d11 = product(A, i, i, J, g, at);
    const double d12 = product(A, i, i + 1, J2, g2, at);
    const double d22 = product(A, i + 1, i + 1, J2, g2, at);
    double e11, e12, e22;
    invert_2x2(d11, d12, d22, s.eps, counts, e11, e12, e22);
    D.add(i, e11);
    D.add(i + 1, e12);
    D.end_row(i);
    D.add(i, e12);
    D.add(i + 1, e22);
    D.end_row(i + 1);
  }
};

// The statistics block of a build to the log.
void report_build(const char* kind, const smat* G, std::uint32_t nnz, std::int32_t n, const Counts& counts,
                  timeval& total) {
  const long long lower = (static_cast<long long>(nnz) - n) / 2;
  const double share = lower > 0 ? 100.0 * static_cast<double>(G->ia[n]) / static_cast<double>(lower) : 0.0;
  _mork_print_stat_msg("%s", "");
  _mork_print_stat_msg("Ls nonzero elements:          %d (%.2f%%)", G->ia[n], share);
  _mork_print_stat_msg("%s", "");
  _mork_print_stat_msg("Number of 2x2 pivots:         %d", counts.pivots2x2);
  _mork_print_stat_msg("Number of bad 2x2 pivots:     %d", counts.bad2x2);
  _mork_print_stat_msg("Number of perturbed 1x1:      %d", counts.perturbed1x1);
  _mork_print_stat_msg("%s", "");
  _mork_print_stat_msg("Time to generate pattern:     %f secs", counts.pattern);
  _mork_print_stat_msg("Time to build subsystems:     %f secs", counts.local.build);
  _mork_print_stat_msg("Time to solve subsystems:     %f secs", counts.local.solve);
  _mork_print_stat_msg("%s", "");
  _mork_print_stat_msg("%s took %f secs.", kind, get_time_span(&total));
}

// G and D of A (admissible) for the settings; the statistics block to the log.
void build(const Settings& s, smat* A, OwnedMatrix& G_out, OwnedMatrix& D_out) {
  const char* unit = s.mfsai ? kMUnit : kXUnit;
  const char* kind = s.mfsai ? "MFSAI" : "XFSAI";
  timeval total, t;
  start_timing(&total);
  const auto n = static_cast<std::int32_t>(A->n);
  const std::uint32_t nnz = static_cast<std::uint32_t>(A->ia[A->m]);
  // The row state: own marks (all 1x1) or a copy of the prescribed ones, the switched rows,
  // the row starts.
  OwnedBitvec marks(s.marks ? bitvec_copy(s.marks) : bitvec_new(A->n));
  if (!s.marks) bitvec_invert(marks.get());
  if (s.marks)
    _mork_print_stat_msg("    Using prescribed 2x2 blocks.");
  else
    _mork_print_stat_msg("    NOT using prescribed 2x2 blocks!");
  OwnedBitvec switched(bitvec_new(A->n));
  std::vector<std::int32_t> starts(static_cast<std::size_t>(n), 0);
  if (s.starts) std::copy(s.starts->p, s.starts->p + n, starts.begin());
  const fsai::RowState state{marks.get(), switched.get(), starts.data()};

  std::unique_ptr<smat_col_index, void (*)(smat_col_index*)> ci(smat_col_index_new(A), smat_col_index_free);
  Rows G(A->n, nnz), D(A->n, 3 * A->n);
  Counts counts;
  start_timing(&t);
  fsai::FsaiPatterns patterns(A, ci.get(), s.pattern);
  counts.pattern += get_time_span(&t);
  fsai::FsaiLocal local(A, s.solution);

  RowBuild rows{s, A, n, unit, marks.get(), switched.get(), starts, state, patterns, local, G, D, counts};
  rows.at.assign(static_cast<std::size_t>(n), -1);
  std::int32_t i = 0;
  while (i < n) {
    rows.pattern_of(i, 0, rows.J);
    const bool one = bitvec_is_set(marks.get(), static_cast<std::uint32_t>(i)) || i + 1 >= n;
    if (one) {
      if (rows.row_1x1(i)) ++i;
      continue;
    }
    rows.rows_2x2(i);
    i += 2;
  }
  ci.reset();
  OwnedMatrix Gm(G.finish()), Dm(D.finish());
  vdx::mork::debug_line(unit, "Checking Ls...");
  const bool g_ok = smat_is_consistent(Gm.get()) != 0;
  vdx::mork::debug_line(unit, "Checking Ds...");
  const bool d_ok = smat_is_consistent(Dm.get()) != 0;
  report_build(kind, Gm.get(), nnz, n, counts, total);
  const bool factors_ok = g_ok && d_ok;
  VANDRIX_MORK_CHECK(factors_ok);
  G_out = std::move(Gm);
  D_out = std::move(Dm);
}

// The banner, the refusals, the build; the factors replace P's earlier ones only at the end.
int setup(precon* P, smat* A, const Settings& s, smat** G_slot, smat** D_slot) {
  const char* kind = s.mfsai ? "MFSAI" : "XFSAI";
  _mork_print_stat_msg("Setting up %s preconditioner (%d, %.2f, %.2f, %.2f)...", kind, s.pattern.L, s.pattern.tau,
                       s.pattern.cap_factor, s.pattern.cap_exponent);
  const int sol = s.solution, pat = s.pattern.kind;
  _mork_print_stat_msg("    Using %s solution.", sol >= 0 && sol < fsai::kSolutionKinds ? fsai::solution_names[sol] : "unknown");
  _mork_print_stat_msg("    Using %s pattern.", pat >= 0 && pat < fsai::kPatternKinds ? fsai::pattern_names[pat] : "unknown");
  if (s.mfsai)
    _mork_print_stat_msg("    Using %s pivots.",
                         s.strategy >= 0 && s.strategy < kStrategies ? kStrategyNames[s.strategy] : "unknown");
  _mork_print_stat_msg("    Pivot eps.: %.2e.", s.eps);
  if (!admissible(s, A, kind)) return 0;
  if (sol == fsai::kNormalEquations) {
    _mork_print_error_msg("XFSAI_NE not implemented.");
    return 0;
  }
  OwnedMatrix G, D;
  build(s, A, G, D);
  if (*G_slot) smat_free(*G_slot);
  if (*D_slot) smat_free(*D_slot);
  *G_slot = G.release();
  *D_slot = D.release();
  P->A = A;
  P->is_complex = 0;
  return 1;
}

// x := G^T (D (G b)); x may be b.
vec* apply_factors(vec* x, const smat* G, const smat* D, const vec* b) {
  VANDRIX_MORK_CHECK(G != nullptr && D != nullptr);
  VANDRIX_MORK_CHECK(b != nullptr);
  VANDRIX_MORK_CHECK(b->n == static_cast<std::int32_t>(G->n));
  VANDRIX_MORK_CHECK(x == nullptr || x->n == b->n);
  std::unique_ptr<vec, fsai::VecDeleter> y(smat_vecmul(nullptr, G, b));
  std::unique_ptr<vec, fsai::VecDeleter> t(smat_vecmul(nullptr, D, y.get()));
  if (!x) return smat_vecmul_trans(nullptr, G, t.get());
  return smat_vecmul_trans(x, G, t.get());
}

template <class Data>
void free_kind(precon* P) noexcept {
  vdx::mork::guarded(0, [&] {
    const precon* precon = P;
    VANDRIX_MORK_CHECK(precon);
    if (auto* F = static_cast<Data*>(P->M)) {
      if (F->G) smat_free(F->G);
      if (F->D) smat_free(F->D);
      _mork_free(F);
    }
    _mork_free(P);
    return 0;
  });
}

template <class Data>
precon* create_kind(const precon& templ) {
  std::unique_ptr<precon, decltype(&_mork_free)> P(vdx::mork::precon_from_template(templ), _mork_free);
  P->M = _mork_calloc(1, sizeof(Data));
  return P.release();
}

template <class Data>
vec* apply_kind(vec* x, precon* P, vec* b) {
  return vdx::mork::guarded<vec*>(nullptr, [&]() -> vec* {
    const precon* precon = P;
    VANDRIX_MORK_CHECK(precon);
    const auto* F = static_cast<const Data*>(P->M);
    VANDRIX_MORK_CHECK(F != nullptr);
    return apply_factors(x, F->G, F->D, b);
  });
}

}  // namespace

extern "C" {

constinit const precon xfsai_class = {"XFSAI", precon_xfsai_apply, precon_xfsai_apply, precon_xfsai_create,
                                      precon_xfsai_setup, precon_xfsai_free, nullptr, nullptr, {}, {}, 0, 0,
                                      nullptr, nullptr, nullptr, nullptr, nullptr};
constinit const precon mfsai_class = {"MFSAI", precon_mfsai_apply, precon_mfsai_apply, precon_mfsai_create,
                                      precon_mfsai_setup, precon_mfsai_free, nullptr, nullptr, {}, {}, 0, 0,
                                      nullptr, nullptr, nullptr, nullptr, nullptr};

precon* precon_xfsai_create() { return precon_xfsai_create_param(0, 0, 2, 0, 2, 0.0, 1.0, 0.5, 1e-4); }

precon* precon_xfsai_create_param(int i0, int i1, int L, int pattern_kind, int solution_kind, double d0, double d1,
                                  double d2, double d3) {
  return vdx::mork::guarded<precon*>(nullptr, [&] {
    precon* P = create_kind<fsai_factors>(xfsai_class);
    P->ipar[0] = i0;
    P->ipar[1] = i1;
    P->ipar[2] = L;
    P->ipar[4] = pattern_kind;
    P->ipar[3] = solution_kind;
    P->dpar[0] = d0;
    P->dpar[1] = d1;
    P->dpar[2] = d2;
    P->dpar[3] = d3;
    return P;
  });
}

int precon_xfsai_setup(precon* P, smat* A) {
  if (!vdx::mork::setup_admits(P, A)) return 0;
  return vdx::mork::guarded(0, [&] {
    VANDRIX_MORK_CHECK(P != nullptr && P->M != nullptr);
    Settings s;
    s.pattern = {P->ipar[4], P->ipar[2], P->dpar[0], P->dpar[1], P->dpar[2]};
    s.solution = P->ipar[3];
    s.eps = P->dpar[3];
    if (P->ipar[0] != 0 || P->ipar[1] != 0) {
      _mork_print_error_msg("XFSAI takes no prescribed pivot marks or row starts (ipar[0] = %d, ipar[1] = %d).",
                            P->ipar[0], P->ipar[1]);
      return 0;
    }
    if (s.solution < 0 || s.solution >= fsai::kSolutionKinds || s.pattern.kind < 0 ||
        s.pattern.kind >= fsai::kPatternKinds) {
      _mork_print_error_msg("XFSAI: solution kind %d (0..5) or pattern kind %d (0..2) unknown.", s.solution,
                            s.pattern.kind);
      return 0;
    }
    auto* F = static_cast<fsai_factors*>(P->M);
    return setup(P, A, s, &F->G, &F->D);
  });
}

vec* precon_xfsai_apply(vec* x, precon* P, vec* b) { return apply_kind<fsai_factors>(x, P, b); }

void precon_xfsai_free(precon* P, int /*phase*/) { free_kind<fsai_factors>(P); }

precon* precon_mfsai_create() {
  return precon_mfsai_create_param(2, nullptr, nullptr, 0, 0, 0, 0.0, 1.0, 0.5, 1e-4);
}

precon* precon_mfsai_create_param(int L, bitvec* pivot_marks, perm* row_start, int strategy, int pattern_kind,
                                  int solution_kind, double d0, double d1, double d2, double d3) {
  return vdx::mork::guarded<precon*>(nullptr, [&] {
    precon* P = create_kind<mfsai_factors>(mfsai_class);
    auto* F = static_cast<mfsai_factors*>(P->M);
    F->pivot_marks = pivot_marks;
    F->row_start = row_start;
    P->ipar[0] = L;
    P->ipar[3] = strategy;
    P->ipar[2] = pattern_kind;
    P->ipar[1] = solution_kind;
    P->dpar[0] = d0;
    P->dpar[1] = d1;
    P->dpar[2] = d2;
    P->dpar[3] = d3;
    return P;
  });
}

int precon_mfsai_setup(precon* P, smat* A) {
  if (!vdx::mork::setup_admits(P, A)) return 0;
  return vdx::mork::guarded(0, [&] {
    VANDRIX_MORK_CHECK(P != nullptr && P->M != nullptr);
    auto* F = static_cast<mfsai_factors*>(P->M);
    Settings s;
    s.mfsai = true;
    s.pattern = {0, P->ipar[0], P->dpar[0], P->dpar[1], P->dpar[2]};
    s.solution = 2;
    s.strategy = P->ipar[3];
    s.eps = P->dpar[3];
    s.marks = F->pivot_marks;
    s.starts = F->row_start;
    if (P->ipar[1] != 0 || P->ipar[2] != 0 || s.strategy < 0 || s.strategy >= kStrategies) {
      _mork_print_error_msg("MFSAI: solution kind %d and pattern kind %d must be 0, the pivot strategy %d 0..4.",
                            P->ipar[1], P->ipar[2], s.strategy);
      return 0;
    }
    return setup(P, A, s, &F->G, &F->D);
  });
}

vec* precon_mfsai_apply(vec* x, precon* P, vec* b) { return apply_kind<mfsai_factors>(x, P, b); }

void precon_mfsai_free(precon* P, int /*phase*/) { free_kind<mfsai_factors>(P); }

}  // extern "C"
