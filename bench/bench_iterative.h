// The benchmark's runs of the iterative path: a preconditioner kind and a Krylov method chosen
// by name through the exported kind table and solver object, or IterativeMorkScalar with a
// preconditioner and method code, and the line every iterative run prints (the bridge of
// vandrix with iparm(32) = 1 too), so that kinds and methods compare on one format.
#pragma once

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "bench_problems.h"

namespace vdx::bench {

// What an iterative run measures; printed as one line by print_iterative_run.
struct IterativeRun {
  std::string solver;         // "solver_object", "IterativeMorkScalar" or "vandrix"
  std::string precon;         // the kind's name, or "none"
  std::string method;         // the method's name
  int threads = 0;
  double setup_s = 0.0;       // the preconditioner's set-up
  double solve_s = 0.0;       // the method's run
  int iterations = -1;        // the steps the entry reported
  double rel_residual = NAN;  // ||b - A x||_2 / ||b||_2 of the returned x, recomputed here
  double reported_residual = NAN;  // the same as the entry reported it
  double product_s = NAN;     // one product y := A x with the library's smat_vecmul
  int status = 0;             // 0 when the run met its tolerance; the entry's code otherwise
  std::string extra;          // further "key=value" fields
};

// The run's settings (step limit and tolerance as the iterative path takes them from
// dparm(1) and dparm(2)).
struct IterativeSettings {
  int max_iter = 300;
  double tolerance = 1e-6;
  int restart = 0;  // GMRES's restart length through solve_gmres_param (0: the method table's 100)
  std::vector<std::pair<int, double>> precon_dpar;  // the kind's dpar[K] := V after its creation
  std::vector<std::pair<int, int>> precon_ipar;     // the kind's ipar[K] := V after its creation
};

// dparm(1..64) := the iterative path's starting values, as vandrixinit writes them when it
// chooses that path (solver 1 on a symmetric indefinite kind): the benchmark's handles are made
// with solver 0, which leaves dparm alone, and the iterative path reads its step limit,
// tolerance and the preconditioners' parameters from dparm(1..9).
void write_iterative_start(double* dparm);

// The names of the kind table's rows, space separated.
std::string precon_kind_names();
// The names of the method table's rows, space separated.
std::string method_names();
// True when `name` is a kind of the kind table or "none".
bool precon_kind_known(const std::string& name);
// True when `name` is a row of the method table.
bool method_known(const std::string& name);
// The preconditioner and method codes of the iterative path by name ("code:N" when unknown).
std::string precon_code_name(int code);
std::string method_code_name(int code);

// The preconditioner kind `precon` ("none": no preconditioner) set up on the problem, then
// the method `method` through the solver object; b the right-hand side, x zero at the start.
IterativeRun run_by_name(const Problem& p, int mtype, const std::string& precon, const std::string& method,
                         const IterativeSettings& settings, const std::vector<double>& b, std::vector<double>& x);

// IterativeMorkScalar on a parameter record of its own (InitMorkPars(0), then dparm(1..9)
// mapped as vandrix's bridge maps them, the codes, the message level and iparm), phase 12
// (set-up) and phase 33 (solve), then phase -1.
IterativeRun run_by_codes(const Problem& p, int mtype, int precon_code, int method_code, int verbosity, int* iparm,
                          double* dparm, const std::vector<double>& b, std::vector<double>& x);

// The time of one product y := A x (the best of a few) with the library's smat_vecmul on a
// 0-based copy of the problem; NaN for a kind the iterative library does not store (4, -4).
double product_seconds(const Problem& p, int mtype);

// The set-up's figures of the iterative path's current preconditioner, as " key=value"
// fields: ILDLT_BK and ILDLT_PM their factor entries, the ratio to the stored entries of A and
// the set-up time per entry; MILDLT its levels, coarse size, entries of the factors, couplings
// and coarse factor, their ratio to A's, and where the set-up's time went. Empty for others.
std::string setup_fields(const Problem& p, double setup_s);
// After the solve: AUGBLOCK's constraint count, applications and inner PCG steps per
// application. Empty for other kinds.
std::string solve_fields();

// ||b - A x||_2 / ||b||_2 (||b - A x||_2 when b = 0) with the public vandrix_residual for the
// kinds it takes, with the benchmark's product otherwise.
double relative_residual(const Problem& p, int mtype, const std::vector<double>& b, const std::vector<double>& x);

// One line: problem, n, nnz, kind (the matrix kind), solver, precon, method, threads, setup_s,
// solve_s, iterations, rel_residual, reported_residual, time_per_iteration_s, product_s,
// step_over_product (time per iteration / product_s), peak_rss_mb, load, status, extra.
void print_iterative_run(const Problem& p, int mtype, const IterativeRun& r, double rss_mb, double load);

}  // namespace vdx::bench
