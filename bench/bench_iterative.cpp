// The iterative runs of the benchmark: by name through the kind table and the solver object,
// by code through IterativeMorkScalar, the product's time, the recomputed residual and the
// line they print.
#include "bench_iterative.h"

#include <vandrix.h>

#include <omp.h>
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "iterative/path/iterative_mork.h"
#include "iterative/path/mork_pars.h"
#include "iterative/runtime/mork_runtime.h"
#include "iterative/precon/precon.h"
#include "iterative/kinds/ildlt/precon_mildlt.h"
#include "iterative/kinds/simple/precon_augblock.h"
#include "iterative/linalg/product_twin.h"
#include "iterative/linalg/smat.h"
#include "iterative/krylov/solver.h"
#include "iterative/krylov/solver_gmres.h"
#include "iterative/linalg/vec.h"
#include "bench_run.h"

namespace vdx::bench {
namespace {

// Only run_by_codes asks this, for the is_complex argument of IterativeMorkScalar; the wrapped
// matrix and vectors go by p.is_complex instead, so the problem's flag and its mtype have to
// agree.
bool complex_kind(int mtype) { return mtype == 3 || mtype == 4 || mtype == -4 || mtype == 6 || mtype == 13; }

// The iterative library's type code of the problem's storage: 1 real upper triangle, 0 real
// general, 3 complex symmetric upper triangle, 2 complex general; -1 for the Hermitian kinds
// (the library's products never conjugate).
int smat_type(const Problem& p, int mtype) {
  // Tested before is_complex: a Hermitian problem stored as complex would otherwise get code 3 or
  // 2 and be multiplied without conjugation. Callers treat the negative code as "do not run".
  if (mtype == 4 || mtype == -4) return -1;
  if (p.is_complex) return p.upper ? 3 : 2;
  return p.upper ? 1 : 0;
}

// A 0-based copy of the problem wrapped as the library's matrix (the arrays with the one
// spare entry the record expects).
class WrappedMatrix {
 public:
  // A complex value takes two doubles, so 5 complex entries copy 10 doubles and the spare one
  // makes 11, while ja_ holds 6 indices. The indices are copied 1-based as the problem has them,
  // and the last argument of smat_new_from is 1 for that.
  WrappedMatrix(const Problem& p, int type) {
    const std::size_t nnz = static_cast<std::size_t>(p.nnz());
    const std::size_t w = p.is_complex ? 2 : 1;
    ia_.assign(p.ia.begin(), p.ia.end());
    ja_.assign(p.ja.begin(), p.ja.begin() + static_cast<std::ptrdiff_t>(nnz));
    ja_.push_back(0);
    a_.assign(p.a.begin(), p.a.begin() + static_cast<std::ptrdiff_t>(nnz * w));
    a_.push_back(0.0);
    A_ = smat_new_from(static_cast<std::uint32_t>(p.n), static_cast<std::uint32_t>(p.n), ia_.data(), ja_.data(),
                       a_.data(), type, 1);
  }
  // Releases the record alone; the arrays belong to the member vectors, which are destroyed after
  // this body has run.
  ~WrappedMatrix() { _mork_free(A_); }
  // A copy would hold the same A_ and free it a second time.
  WrappedMatrix(const WrappedMatrix&) = delete;
  WrappedMatrix& operator=(const WrappedMatrix&) = delete;
  smat* get() const { return A_; }

 private:
  std::vector<std::int32_t> ia_, ja_;
  std::vector<double> a_;
  smat* A_ = nullptr;
};

// A vector record over the caller's storage (released without the storage).
class WrappedVector {
 public:
  // The storage must outlive this object. A solution written through the record lands directly in
  // the caller's array, which is why run_by_name can pass x on to relative_residual without
  // copying anything back.
  WrappedVector(int n, bool cplx, double* data)
      : v_(cplx ? vec_new_from_cpx(static_cast<std::uint32_t>(n), data)
                : vec_new_from(static_cast<std::uint32_t>(n), data)) {}
  ~WrappedVector() { _mork_free(v_); }
  WrappedVector(const WrappedVector&) = delete;
  WrappedVector& operator=(const WrappedVector&) = delete;
  vec* get() const { return v_; }

 private:
  vec* v_;
};

// The status of a run by name: the method's negative result (a failure, or a row that is
// not available), else 0 when the recomputed relative residual meets the tolerance, -100
// when it does not (or is not finite).
int status_by_residual(int method_result, double rel_residual, double tolerance) {
  // A non-negative result is not taken as success by itself; the residual decides. With tolerance
  // 1e-6, a result of 12 and a residual of 3e-7 give 0, while a residual of exactly 1e-6 gives
  // -100 because the comparison is strict.
  if (method_result < 0) return method_result;
  return std::isfinite(rel_residual) && rel_residual < tolerance ? 0 : -100;
}

}  // namespace

std::string precon_kind_names() {
  std::string names;
  // The kind table ends at a row whose create is null, so a row without a create function would
  // hide the rows after it.
  for (const precon_kind* row = preconditioners; row->create; ++row) names += (names.empty() ? "" : " ") + std::string(row->name);
  return names;
}

std::string method_names() {
  std::string names;
  for (const solver_method_row& row : methods) names += (names.empty() ? "" : " ") + std::string(row.name);
  return names;
}

bool precon_kind_known(const std::string& name) {
  // "none" has no row in the table but is accepted, because run_by_name takes it as a run without
  // a preconditioner. Names compare without regard to case.
  if (strcasecmp(name.c_str(), "none") == 0) return true;
  for (const precon_kind* row = preconditioners; row->create; ++row)
    if (strcasecmp(row->name, name.c_str()) == 0) return true;
  return false;
}

bool method_known(const std::string& name) {
  for (const solver_method_row& row : methods)
    if (strcasecmp(row.name, name.c_str()) == 0) return true;
  return false;
}

std::string precon_code_name(int code) {
  // These names only label the output line; the run itself gets the number. Codes between the
  // listed ones, such as 4 or 7, come out as "code:4" or "code:7".
  switch (code) {
    case 0: return "none";
    case 1: return "DIAG";
    case 2: return "ILDLT_BK";
    case 3: return "ILDLT_PM";
    case 5: return "MILDLT";
    case 6: return "AUGBLOCK";
    case 8: return "ILUT";
    case 9: return "ILUC";
    case 11: return "MPS_DIAG";
    default: return "code:" + std::to_string(code);
  }
}

std::string method_code_name(int code) {
  switch (code) {
    case 0: return "PCG";
    case 1: return "BICGSTAB";
    case 2: return "GMRES";
    case 3: return "GMRESDR";
    case 4: return "QMR";
    case 5: return "SQMR";
    default: return "code:" + std::to_string(code);
  }
}

void write_iterative_start(double* dparm) {
  // The handle and iparm are throwaway locals, so the call changes nothing of the caller's but
  // dparm, which needs room for 64 values.
  void* scratch[64];
  int iparm[64] = {};
  int mtype = -2, solver = 1, error = 0;
  vandrixinit(scratch, &mtype, &solver, iparm, dparm, &error);
}

std::string setup_fields(const Problem& p, double setup_s) {
  // Reads the preconditioner the iterative path currently holds, so it has to be called between
  // phase 12 and the releasing phase -1, as run_by_codes does.
  const precon* P = vdx::mork::current_preconditioner();
  if (!P || !P->M) return "";
  char text[400];
  // At least 1, so that the ratios below do not divide by zero for a matrix without entries.
  const double nnz = static_cast<double>(std::max<std::int64_t>(p.nnz(), 1));
  if (strcmp(P->name, "ILDLT_BK") == 0 || strcmp(P->name, "ILDLT_PM") == 0) {
    // These two kinds leave their entry count in ipar[7], MILDLT in ipar[8]. For example, 12000
    // factor entries against 4000 stored ones and a set-up of 0.0006 s print fill_ratio=3.00 and
    // 50.0 ns per entry.
    const int entries = P->ipar[7];
    std::snprintf(text, sizeof text, " factor_entries=%d fill_ratio=%.2f setup_ns_per_entry=%.1f", entries,
                  entries / nnz, entries > 0 ? setup_s / entries * 1e9 : NAN);
    return text;
  }
  if (strcmp(P->name, "MILDLT") != 0) return "";
  // What M points to depends on the kind, so the cast may come only after the name has been
  // compared.
  const auto* d = static_cast<const mildlt_data*>(P->M);
  int coarse = 0;
  // The coarse size is the order of the level marked direct (the last one if several are); it
  // stays 0 when no level is.
  for (int i = 0; i < d->nlevels; ++i)
    if (d->levels[i].direct) coarse = d->levels[i].n;
  const mildlt_times& t = d->times;
  std::snprintf(text, sizeof text,
                " levels=%d coarse_n=%d factor_entries=%d fill_ratio=%.2f setup_per_unknown_us=%.3f preorder_s=%.4f "
                "matching_s=%.4f ordering_s=%.4f levels_s=%.4f coarse_analysis_s=%.4f coarse_factor_s=%.4f",
                d->nlevels, coarse, P->ipar[8], P->ipar[8] / nnz, p.n > 0 ? setup_s / p.n * 1e6 : NAN, t.preorder,
                t.matching, t.ordering, t.levels, t.coarse_analysis, t.coarse_factor);
  return text;
}

std::string solve_fields() {
  const precon* P = vdx::mork::current_preconditioner();
  if (!P || !P->M || strcmp(P->name, "AUGBLOCK") != 0) return "";
  const auto* I = static_cast<const augblock_info*>(P->M);
  char text[160];
  // The counters are read after phase 33, once the solve has applied the preconditioner. For
  // example, 40 applications with 300 inner steps print 7.5 per application; without an
  // application the quotient is NaN.
  std::snprintf(text, sizeof text, " constraints=%d applies=%lld inner_steps=%lld inner_steps_per_apply=%.1f", I->nC,
                static_cast<long long>(I->applies), static_cast<long long>(I->inner_steps),
                I->applies > 0 ? static_cast<double>(I->inner_steps) / static_cast<double>(I->applies) : NAN);
  return text;
}

double product_seconds(const Problem& p, int mtype) {
  const int type = smat_type(p, mtype);
  if (type < 0 || p.n < 1) return NAN;
  try {
    WrappedMatrix A(p, type);
    // Complex vectors take two doubles per unknown, so both parts of every x entry are 1.
    std::vector<double> xs(static_cast<std::size_t>(p.n) * (p.is_complex ? 2 : 1), 1.0), ys(xs.size(), 0.0);
    WrappedVector x(p.n, p.is_complex, xs.data()), y(p.n, p.is_complex, ys.data());
    // The product as a run forms it: symmetric storage over its row-wise twin on more than one
    // thread (built by the first product, which the best of the runs leaves out).
    const vdx::mork::smat_detail::TwinForRun twin(A.get());
    // The best of at least 3 and at most 50 products, until 0.2 s have passed.
    double best = 1e300, spent = 0.0;
    // A product of 0.15 s runs 3 times, since the minimum count outweighs the time limit; one of
    // 0.001 s stops at 50 runs after about 0.05 s.
    for (int run = 0; run < 50 && (run < 3 || spent < 0.2); ++run) {
      const double t0 = now();
      smat_vecmul(y.get(), A.get(), x.get());
      const double t = now() - t0;
      best = std::min(best, t);
      spent += t;
    }
    return best;
  } catch (...) {
    // A failure inside the library costs only this figure: NaN is returned and the benchmark goes
    // on.
    return NAN;
  }
}

double relative_residual(const Problem& p, int mtype, const std::vector<double>& b, const std::vector<double>& x) {
  std::vector<double> y(b.size(), 0.0);
  double normb = 0.0, normr = 0.0;
  const bool public_kind = mtype == -2 || mtype == 2 || mtype == 11 || mtype == 6 || mtype == 13;
  if (public_kind) {
    int n = p.n;
    vandrix_residual(&mtype, &n, p.a.data(), p.ia.data(), p.ja.data(), b.data(), x.data(), y.data(), &normb, &normr);
  } else {
    // The sums run over single doubles. For complex data these are the real and imaginary parts,
    // whose squares add up to the squared modulus, so one loop serves both storages.
    multiply(p, x, y);
    for (std::size_t i = 0; i < b.size(); ++i) {
      normb += b[i] * b[i];
      normr += (b[i] - y[i]) * (b[i] - y[i]);
    }
    normb = std::sqrt(normb);
    normr = std::sqrt(normr);
  }
  return normb > 0.0 ? normr / normb : normr;
}

IterativeRun run_by_name(const Problem& p, int mtype, const std::string& precon_name, const std::string& method,
                         const IterativeSettings& settings, const std::vector<double>& b, std::vector<double>& x) {
  IterativeRun r;
  r.solver = "solver_object";
  r.precon = precon_name;
  r.method = method;
  r.threads = omp_get_max_threads();
  const int type = smat_type(p, mtype);
  if (type < 0) {
    r.status = -1;
    r.extra = "not_run=hermitian_kind";
    return r;
  }
  // The vector record takes a writable pointer while b is const, so the method works on a copy and
  // the residual is later formed with the untouched b.
  std::vector<double> bcopy = b;
  // Declared outside the try block so that the releases at the end also cover a run that threw
  // halfway.
  precon* P = nullptr;
  solver* S = nullptr;
  try {
    WrappedMatrix A(p, type);
    WrappedVector xv(p.n, p.is_complex, x.data()), bv(p.n, p.is_complex, bcopy.data());
    if (strcasecmp(precon_name.c_str(), "none") != 0) {
      P = precon_new_by_name(precon_name.c_str());
      if (!P) {
        r.status = -1;
        r.extra = "not_run=unknown_precon";
        return r;
      }
      // From here on the line shows the table's spelling of the name, not the caller's.
      r.precon = P->name;
      // The overrides go in after creation and before precon_setup, so that the set-up already
      // works with them. Indices outside 0..kPreconParams-1 are skipped without a message.
      for (const auto& [k, v] : settings.precon_dpar)
        if (k >= 0 && k < kPreconParams) P->dpar[k] = v;
      for (const auto& [k, v] : settings.precon_ipar)
        if (k >= 0 && k < kPreconParams) P->ipar[k] = v;
    }
    double t0 = now();
    // Without a preconditioner the set-up counts as successful (1); a return of 0 is the failure
    // tested below.
    const int set_up = P ? precon_setup(P, A.get()) : 1;
    r.setup_s = now() - t0;
    S = solver_new("BICGSTAB");
    // The object starts as BICGSTAB and is switched by name; 0 means the name is unknown. This is
    // tested before the set-up's result, so an unknown method is reported as such even when the
    // set-up failed too.
    if (!S || solver_set_method_by_name(S, method.c_str()) == 0) {
      r.status = -1;
      r.extra = "not_run=unknown_method";
    } else if (set_up == 0) {
      r.status = -4;
      r.extra = "not_run=precon_setup_failed";
    } else {
      r.method = S->name;
      solver_set_maxiter(S, settings.max_iter);
      solver_set_epsilon(S, settings.tolerance);
      solver_set_precon(S, P);
      t0 = now();
      // GMRES with a restart length of the caller's: the parameter form the table's row calls
      // with 100.
      const bool gmres_restart = settings.restart > 0 && strcasecmp(S->name, "GMRES") == 0;
      // S is passed to the parameter form as well, so that the step count and residual can be read
      // from S after either branch. GMRESDR does not match the name test and goes through
      // solver_solve, whatever restart says.
      const int result = gmres_restart ? solve_gmres_param(A.get(), xv.get(), nullptr, bv.get(), P, settings.max_iter,
                                                           settings.tolerance, settings.max_iter, 0, settings.restart, S)
                                       : solver_solve(S, A.get(), xv.get(), bv.get());
      r.solve_s = now() - t0;
      r.iterations = S->iterations;
      r.reported_residual = S->rel_residual;
      // Formed after the clock has been read, so the check does not count towards solve_s.
      r.rel_residual = relative_residual(p, mtype, b, x);
      r.status = status_by_residual(result, r.rel_residual, settings.tolerance);
      r.extra = "method_result=" + std::to_string(result) + " setup_result=" + std::to_string(set_up);
      if (gmres_restart) r.extra += " restart=" + std::to_string(settings.restart);
    }
  } catch (...) {
    r.status = -1;
    r.extra = "not_run=library_failure";
  }
  // The solver refers to P through solver_set_precon, so it is released first.
  solver_free(S);
  precon_free(P, -1);
  return r;
}

IterativeRun run_by_codes(const Problem& p, int mtype, int precon_code, int method_code, int verbosity, int* iparm,
                          double* dparm, const std::vector<double>& b, std::vector<double>& x) {
  IterativeRun r;
  r.solver = "IterativeMorkScalar";
  r.precon = precon_code_name(precon_code);
  r.method = method_code_name(method_code);
  r.threads = omp_get_max_threads();
  // The record as vandrix's bridge fills it from dparm(1..9).
  MorkPars pars{};
  InitMorkPars(0, &pars);
  pars.method = method_code;
  pars.precon_type = precon_code;
  // dparm(k) is dparm[k-1] here. Integer settings are truncated from their double form.
  pars.max_iter = static_cast<int>(dparm[0]);
  pars.tolerance = dparm[1];
  pars.min_level_size = static_cast<int>(dparm[2]);
  pars.max_levels = static_cast<int>(dparm[3]);
  pars.drop = dparm[4];
  // The Schur drop tolerance never exceeds the general one: 1e-2 and 1e-3 give 1e-3, while 1e-2
  // and 1e-1 give 1e-2.
  pars.schur_drop = std::min(dparm[4], dparm[5]);
  // Passing through int removes the fraction, so 10.7 becomes 10.0.
  pars.fill = static_cast<double>(static_cast<int>(dparm[6]));
  pars.kappa = dparm[7];
  pars.max_iters_no_improvement = static_cast<int>(dparm[8]);
  pars.verbosity = verbosity;
  pars.iparm = iparm;
  pars.dparm = dparm;
  // The entry takes writable pointers and p is const, hence the copies; the indices stay 1-based.
  std::vector<std::int32_t> ia(p.ia.begin(), p.ia.end()), ja(p.ja.begin(), p.ja.end());
  std::vector<double> a = p.a, bcopy = b;
  MorkInfo info{};
  int expected_neg = iparm[VANDRIX_INDEX(VANDRIX_IPARM_NEG_EIGEN)];
  int n_perturbed = 0, n_pos = 0, n_neg = 0, factor_nnz = 0, iterations = -1;
  double log_det = 0.0, reported = NAN;
  const int is_complex = complex_kind(mtype) ? 1 : 0;
  // All phases share the captured record, arrays and outputs, so what one phase leaves in them is
  // there for the next; these locals must live until phase -1 has returned.
  auto call = [&](int phase) {
    return IterativeMorkScalar(0, &pars, p.n, is_complex, mtype, ia.data(), ja.data(), a.data(), bcopy.data(), phase,
                               0, x.data(), &info, &expected_neg, &n_perturbed, &n_pos, &n_neg, &log_det, &factor_nnz,
                               &reported, &iterations);
  };
  double t0 = now();
  const int setup_status = call(12);
  r.setup_s = now() - t0;
  // The incomplete LU kinds' entry count and the shares of their preprocessing.
  std::string factor_extra;
  // The incomplete LU kinds are handled here because setup_fields returns nothing for them. Their
  // entry count is in ipar[7] and the two timings in dpar[12] and dpar[13].
  if (const precon* P = vdx::mork::current_preconditioner();
      setup_status == 0 && P && (strcmp(P->name, "ILUC") == 0 || strcmp(P->name, "ILUT") == 0)) {
    char text[160];
    std::snprintf(text, sizeof text, " factor_entries=%d matching_s=%.5f metis_s=%.5f", P->ipar[7], P->dpar[12],
                  P->dpar[13]);
    factor_extra = text;
  } else if (setup_status == 0) {
    factor_extra = setup_fields(p, r.setup_s);
  }
  int solve_status = 0;
  // After a failed set-up the solve is left out: solve_status stays 0 and the iterations and
  // residuals keep their starting values of -1 and NaN.
  if (setup_status == 0) {
    t0 = now();
    solve_status = call(33);
    r.solve_s = now() - t0;
    // Read before phase -1, while the preconditioner and its counters still exist.
    factor_extra += solve_fields();
    r.iterations = iterations;
    r.reported_residual = reported;
    r.rel_residual = relative_residual(p, mtype, b, x);
  }
  // Runs after a failed set-up too. Its code appears only as the third number of errors= and does
  // not affect the status. The record is freed afterwards because this call still uses it.
  const int release_status = call(-1);
  FreeMorkPars(&pars);
  r.status = setup_status != 0 ? setup_status : solve_status;
  r.extra = "errors=" + std::to_string(setup_status) + "," + std::to_string(solve_status) + "," +
            std::to_string(release_status) + factor_extra;
  return r;
}

void print_iterative_run(const Problem& p, int mtype, const IterativeRun& r, double rss_mb, double load) {
  // NaN when no step was counted, including the -1 of a run that never started. For example, 0.6 s
  // over 30 steps is 0.02 s per step, and with product_s 0.005 step_over_product prints 4.00.
  // Neither run function sets product_s; while it is NaN, the ratio is too.
  const double per_iteration = r.iterations > 0 ? r.solve_s / r.iterations : NAN;
  std::printf(
      "problem=%s n=%d nnz=%lld kind=%d solver=%s precon=%s method=%s threads=%d setup_s=%.5f solve_s=%.5f "
      "iterations=%d rel_residual=%.3e reported_residual=%.3e time_per_iteration_s=%.3e product_s=%.3e "
      "step_over_product=%.2f peak_rss_mb=%.1f load=%.1f status=%d%s%s\n",
      p.name.c_str(), p.n, p.nnz(), mtype, r.solver.c_str(), r.precon.c_str(), r.method.c_str(), r.threads, r.setup_s,
      r.solve_s, r.iterations, r.rel_residual, r.reported_residual, per_iteration, r.product_s,
      per_iteration / r.product_s, rss_mb, load, r.status, r.extra.empty() ? "" : " ", r.extra.c_str());
  // Flushed per run, so a finished line is not lost if a later run ends the process.
  std::fflush(stdout);
}

}  // namespace vdx::bench
