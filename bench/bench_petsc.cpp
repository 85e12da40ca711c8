// The PETSc peer of the iterative runs (built when CMake found PETSc; otherwise every run
// answers that the peer was not built).
#include "bench_petsc.h"

#include <omp.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#ifdef VANDRIX_BENCH_HAVE_PETSC
#include <petscksp.h>
#endif

#include "bench_run.h"

namespace vdx::bench {

#ifndef VANDRIX_BENCH_HAVE_PETSC

// Leaves the solution vector untouched and fills in only what identifies the run, with a negative
// status and the reason in `extra`.
IterativeRun run_petsc(const Problem&, int, const std::string& ksp, const std::string& pc, const IterativeSettings&,
                       int, int, const std::vector<std::string>&, const std::vector<double>&, std::vector<double>&) {
  IterativeRun r;
  r.solver = "petsc";
  r.precon = pc;
  r.method = ksp;
  r.threads = omp_get_max_threads();
  r.status = -1;
  r.extra = "not_run=petsc_not_built";
  return r;
}

#else

namespace {

// The options of the run, set before PetscInitialize reads them.
void set_option(const char* name, const std::string& value) {
  // An empty value is passed as null, PETSc's form for an option given without a value. The first
  // null selects the global options database.
  PetscOptionsSetValue(nullptr, name, value.empty() ? nullptr : value.c_str());
}

// The problem's rows with both triangles (the 1-based arrays, symmetric storage mirrored),
// 0-based, each row's columns in the order stored, for MatCreateSeqAIJWithArrays.
void full_rows(const Problem& p, std::vector<PetscInt>& ia, std::vector<PetscInt>& ja, std::vector<PetscScalar>& a) {
  const int n = p.n;
  // Row r is counted in slot r + 1, so the running sum below turns the counts into row starts in
  // place. For n = 2 with upper entries (1,1), (1,2), (2,2) the counts {0, 2, 2} become {0, 2, 4}.
  std::vector<PetscInt> count(static_cast<std::size_t>(n) + 1, 0);
  for (int i = 0; i < n; ++i)
    for (int q = p.ia[i] - 1; q < p.ia[i + 1] - 1; ++q) {
      const int j = p.ja[q] - 1;
      ++count[static_cast<std::size_t>(i) + 1];
      // The diagonal is its own mirror image; counting it twice would leave a slot unfilled.
      if (p.upper && j != i) ++count[static_cast<std::size_t>(j) + 1];
    }
  for (int i = 0; i < n; ++i) count[static_cast<std::size_t>(i) + 1] += count[static_cast<std::size_t>(i)];
  ia = count;
  ja.assign(static_cast<std::size_t>(ia[static_cast<std::size_t>(n)]), 0);
  a.assign(ja.size(), 0.0);
  // The next free slot of each row, starting at the row's first one. The filling pass must use the
  // same mirroring test as the count, or rows would run into each other.
  std::vector<PetscInt> next(count.begin(), count.end() - 1);
  for (int i = 0; i < n; ++i)
    for (int q = p.ia[i] - 1; q < p.ia[i + 1] - 1; ++q) {
      const int j = p.ja[q] - 1;
      auto put = [&](int row, int col) {
        const auto at = static_cast<std::size_t>(next[static_cast<std::size_t>(row)]++);
        ja[at] = col;
        a[at] = p.a[static_cast<std::size_t>(q)];
      };
      put(i, j);
      if (p.upper && j != i) put(j, i);
    }
}

}  // namespace

// Passes the settings through PETSc's options database, starts PETSc, wraps the caller's arrays,
// times setup and solve, and shuts PETSc down again within the same call. Runs that could not be
// made return status -1 with a "not_run=" reason. `x` must already hold n values, as PETSc writes
// into its storage.
IterativeRun run_petsc(const Problem& p, int mtype, const std::string& ksp_type, const std::string& pc_type,
                       const IterativeSettings& settings, int restart, int eigen,
                       const std::vector<std::string>& more, const std::vector<double>& b, std::vector<double>& x) {
  IterativeRun r;
  r.solver = "petsc";
  r.precon = pc_type;
  r.method = ksp_type;
  r.threads = omp_get_max_threads();
  // Refused before any option is set, so a rejected run leaves the options database as it was.
  if (p.is_complex || !petsc_method_known(ksp_type) || !petsc_precon_known(pc_type)) {
    r.status = -1;
    r.extra = p.is_complex                    ? "not_run=complex_kind"
              : !petsc_method_known(ksp_type) ? "not_run=unknown_ksp"
                                              : "not_run=unknown_pc";
    return r;
  }
  const bool gmres_like = ksp_type == "gmres" || ksp_type == "dgmres";
  // BiCGSTAB stops on the unpreconditioned residual with the preconditioner on the right, as
  // GMRES does.
  const bool right_side = gmres_like || ksp_type == "bcgs";
  set_option("-ksp_type", ksp_type);
  // hypre's kinds by their own names: PC hypre of that type.
  const bool hypre_kind = pc_type == "euclid" || pc_type == "boomeramg";
  set_option("-pc_type", hypre_kind ? "hypre" : pc_type);
  if (hypre_kind) set_option("-pc_hypre_type", pc_type);
  char rtol[40];
  // 17 significant digits bring a double back exactly from its text.
  std::snprintf(rtol, sizeof rtol, "%.17g", settings.tolerance);
  set_option("-ksp_rtol", rtol);
  // With no absolute tolerance and a huge divergence bound, the relative tolerance and the
  // iteration limit decide the stop, barring a breakdown.
  set_option("-ksp_atol", "0");
  set_option("-ksp_divtol", "1e300");
  set_option("-ksp_max_it", std::to_string(settings.max_iter));
  if (right_side) {
    set_option("-ksp_norm_type", "unpreconditioned");
    set_option("-ksp_pc_side", "right");
  }
  if (gmres_like) {
    set_option("-ksp_gmres_restart", std::to_string(restart));
    if (ksp_type == "gmres") set_option("-ksp_gmres_modifiedgramschmidt", "");
    if (ksp_type == "dgmres") set_option("-ksp_dgmres_eigen", std::to_string(eigen));
  } else if (!right_side) {
    // The remaining methods stop on the preconditioned residual, so their reported value is not
    // directly comparable with the true residual computed at the end.
    set_option("-ksp_norm_type", "preconditioned");
  }
  std::string more_options;
  for (const std::string& option : more) {
    // "-name=value" splits at the first '='; without one the whole text is the name. These come
    // last, so they override the settings above.
    const std::size_t eq = option.find('=');
    set_option(option.substr(0, eq).c_str(), eq == std::string::npos ? "" : option.substr(eq + 1));
    more_options += " " + option;
  }
  // PETSc gets a made-up command line holding just a program name, so the benchmark's own
  // arguments do not reach it.
  int argc = 1;
  char name[] = "vandrix_bench";
  char* args[] = {name, nullptr};
  char** argv = args;
  if (PetscInitialize(&argc, &argv, nullptr, nullptr) != 0) {
    r.status = -1;
    r.extra = "not_run=petsc_initialize_failed";
    return r;
  }
  const double t_assembly = now();
  std::vector<PetscInt> ia, ja;
  std::vector<PetscScalar> a;
  full_rows(p, ia, ja, a);
  Mat A = nullptr;
  Vec xv = nullptr, bv = nullptr;
  KSP ksp = nullptr;
  const PetscInt n = p.n;
  // PETSc keeps the arrays (no copy), so they outlive the matrix below.
  PetscErrorCode err = MatCreateSeqAIJWithArrays(PETSC_COMM_SELF, n, n, ia.data(), ja.data(), a.data(), &A);
  const double assembly_s = now() - t_assembly;
  // From here the first error skips the remaining steps, and handles not yet created stay null,
  // which the destroy calls below accept.
  if (!err) err = VecCreateSeqWithArray(PETSC_COMM_SELF, 1, n, b.data(), &bv);
  // The vector uses the storage of `x`, so the solution arrives there without a copy.
  if (!err) err = VecCreateSeqWithArray(PETSC_COMM_SELF, 1, n, x.data(), &xv);
  if (!err) err = KSPCreate(PETSC_COMM_SELF, &ksp);
  if (!err) err = KSPSetOperators(ksp, A, A);
  if (!err) err = KSPSetInitialGuessNonzero(ksp, PETSC_FALSE);
  // The options set above take effect on the solver here.
  if (!err) err = KSPSetFromOptions(ksp);
  double t0 = now();
  // Called explicitly so that setup is timed apart; otherwise KSPSolve would do it within its own
  // time.
  if (!err) err = KSPSetUp(ksp);
  r.setup_s = now() - t0;
  KSPConvergedReason reason = KSP_CONVERGED_ITERATING;
  if (!err) {
    t0 = now();
    err = KSPSolve(ksp, bv, xv);
    r.solve_s = now() - t0;
  }
  // These values remain when an error kept the solve from finishing.
  PetscInt its = -1;
  PetscReal rnorm = NAN;
  if (!err) {
    KSPGetIterationNumber(ksp, &its);
    KSPGetResidualNorm(ksp, &rnorm);
    KSPGetConvergedReason(ksp, &reason);
  }
  double normb = 0.0;
  for (double v : b) normb += v * v;
  normb = std::sqrt(normb);
  r.iterations = static_cast<int>(its);
  // PETSc reports an absolute norm: 2e-6 with a right-hand side of norm 2 becomes 1e-6. A zero
  // right-hand side keeps the absolute value.
  r.reported_residual = normb > 0.0 ? static_cast<double>(rnorm) / normb : static_cast<double>(rnorm);
  // The objects must go before PetscFinalize, and the error is examined only afterwards so that
  // failed runs are cleaned up too.
  KSPDestroy(&ksp);
  VecDestroy(&xv);
  VecDestroy(&bv);
  MatDestroy(&A);
  PetscFinalize();
  if (err) {
    r.status = -1;
    r.extra = "not_run=petsc_error_" + std::to_string(static_cast<int>(err));
    return r;
  }
  r.rel_residual = relative_residual(p, mtype, b, x);
  // Success is judged by the recomputed residual, not by PETSc's reason, which is only recorded in
  // `extra`. A residual that is not finite counts as failure.
  r.status = std::isfinite(r.rel_residual) && r.rel_residual <= settings.tolerance ? 0 : -100;
  char extra[160];
  std::snprintf(extra, sizeof extra, "reason=%d assembly_s=%.5f restart=%d%s", static_cast<int>(reason), assembly_s,
                gmres_like ? restart : 0, ksp_type == "dgmres" ? (" eigen=" + std::to_string(eigen)).c_str() : "");
  r.extra = extra;
  // Each option was added with a space in front; substr(1) drops the first one.
  if (!more_options.empty()) r.extra += " options=" + more_options.substr(1);
  return r;
}

#endif

}  // namespace vdx::bench
