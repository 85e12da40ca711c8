// Runs the phases of the solver (and, on request, of peer solvers) on a Matrix Market file or
// a generated problem and prints one machine-readable line per run: problem, n, nnz, kind,
// solver, threads, the times of phases 11, 22 and 33 apart, factor entries, the operation
// count of the analysis, GFLOP/s of the factorization, backward error, peak memory and the
// phase return codes. On the iterative path (iparm(32) = 1, --iterative, --iterative-codes)
// the line holds the set-up and solve times, the iterations, the relative residual and the
// time per iteration against one product with A instead.
//
//   vandrix_bench (--matrix FILE | --PROBLEM N) [--mtype K] [--threads T] [--repeat R] [--refactor R]
//                 [--analysis-steps R] [--solvers vandrix,cholmod,umfpack,mumps,superlu | --peers] [--iparm K=V]...
//                 [--dparm K=V]... [--iterative PRECON,METHOD | --iterative-codes P,M] [--msglvl L]
//                 [--wind W] [--ppw P] [--damping D] [--flux F] [--shift S]
//                 [--write-mtx FILE] [--no-fork] [--timeout S] [--selinv MODE] [--schur NR] [--export]
//                 [--blocklu N,M] [--selective P[,K]]
//   PROBLEM: laplace2d, laplace3d, poisson3d, convdiff3d, stokes3d, kkt3d, helmholtz3d, magnetic3d
//
// --petsc KSP[,PC] (with --petsc-option -NAME[=VALUE], --eigen K, --solvers petsc) runs PETSc's
// KSP on the same problem through the program vandrix_petsc_peer beside this one (petsc_peer.cpp),
// which prints the iterative runs' line: PETSc's MPI stays out of this program, which may link
// the sequential MUMPS and its MPI stand-in.
//
// Each run goes in a child process of its own (unless --no-fork), so that the peak resident
// memory (getrusage's maximum RSS, which includes the problem arrays shared by every run) is
// that one solver's and a crash of one solver does not end the others. With --threads T the
// program starts itself again with OMP_NUM_THREADS = T, so that the OpenMP and BLAS thread
// counts of every solver are T from the start. With --timeout S a run still going after S
// seconds is ended and reported as `timeout_s=S` (a shared machine can stall a solver whose
// threads spin).
#include <vandrix.h>

#include <omp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "analysis/matching.h"
#include "bench_iterative.h"
#include "bench_options.h"
#include "bench_petsc_peer.h"
#include "bench_problems.h"
#include "bench_process.h"
#include "bench_run.h"
#include "dense/block_lu.h"
#include "domain/domain_split_factor.h"
#include "domain/out_of_core_files.h"
#include "driver/analysis.h"
#include "driver/factorization.h"
#include "factor/selective_refactor.h"
#include "iterative/path/mork_pars.h"
#include "selinv/entry.h"

namespace {

using vdx::bench::load_average;
using vdx::bench::peak_rss_mb;
using vdx::bench::Problem;
using vdx::bench::RunResult;

// --refactor R: phase 22 again R times after the first, on the same analysis and storage.
int refactor_runs = 0;
// --selinv M: phase -22 in mode M (iparm(36): 0 in place, 1 on a copy, 2 through the factor
// files) after the solve, on a copy of the values; -1: not run.
int selinv_mode = -1;
// --schur NR: a trailing Schur block of NR rows (iparm(38)); after phase 22 the block is
// extracted (vandrix_get_schur) and added into a dense NR x NR array (vandrix_add_schur),
// each the best of three, beside a plain copy of as many values; 0: not run.
int schur_size = 0;

// The best of three runs of body, in seconds.
template <class Body>
double best_of_three(Body&& body) {
  double best = 0.0;
  for (int run = 0; run < 3; ++run) {
    const double t0 = vdx::bench::now();
    body();
    const double t = vdx::bench::now() - t0;
    best = run == 0 ? t : std::min(best, t);
  }
  return best;
}

// Extraction and addition of the Schur block of the factor in pt, as one line's fields.
std::string schur_fields(void* pt, int mtype, const int* iparm, double factor_s) {
  const int nr = iparm[VANDRIX_INDEX(VANDRIX_IPARM_SCHUR_SIZE)];
  const long long entries = iparm[VANDRIX_INDEX(VANDRIX_IPARM_SCHUR_ENTRIES)];
  const int vpe = (mtype == 3 || mtype == 4 || mtype == -4 || mtype == 6 || mtype == 13) ? 2 : 1;
  int maxfct = 1, mnum = 1;
  const auto values = static_cast<std::size_t>(entries) * static_cast<std::size_t>(vpe);
  std::vector<double> s(values), copy(values);
  std::vector<int> is(static_cast<std::size_t>(nr) + 1), js(static_cast<std::size_t>(entries));
  const double get_s = best_of_three([&] { vandrix_get_schur(pt, &maxfct, &mnum, &mtype, s.data(), is.data(), js.data()); });
  const double copy_s = best_of_three([&] { std::copy(s.begin(), s.end(), copy.begin()); });
  std::vector<double> t(static_cast<std::size_t>(nr) * static_cast<std::size_t>(nr) * static_cast<std::size_t>(vpe), 0.0);
  int one = 1, error = 0;
  const double alpha = 0.0, beta = 1.0;
  const double add_s = best_of_three([&] {
    vandrix_add_schur(&one, &one, &nr, &nr, &alpha, &beta, t.data(), &nr, pt, &maxfct, &mnum, &mtype, &error);
  });
  char f[400];
  std::snprintf(f, sizeof f,
                " schur_nr=%d schur_entries=%lld schur_get_s=%.5f schur_add_s=%.5f schur_add_status=%d "
                "schur_copy_s=%.5f schur_get_over_copy=%.2f schur_add_over_copy=%.2f schur_get_over_factor=%.4f "
                "schur_add_over_factor=%.4f",
                nr, entries, get_s, add_s, error, copy_s, copy_s > 0 ? get_s / copy_s : 0.0,
                copy_s > 0 ? add_s / copy_s : 0.0, factor_s > 0 ? get_s / factor_s : 0.0,
                factor_s > 0 ? add_s / factor_s : 0.0);
  return f;
}
// --selective P[,K]: after phase 22, the diagonal values of P percent of the stored entries
// change (the rows of the first factor columns of each of K equal parts of the factor order,
// deep in the elimination tree; K = 8 when not given) and are marked behind the column
// indices; phase 22 with iparm(41) = 1 is timed against a full phase 22 of the same values,
// each the best of three; 0: not run.
double selective_percent = 0.0;
int selective_parts = 8;

// The selective refactorization of --selective on the analysed and factored handle pt, as
// one line's fields.
std::string selective_fields(void** pt, const Problem& p, int mtype, int* iparm, double* dparm) {
  const auto& store = *static_cast<const vdx::driver::AnalysisStore*>(pt[vdx::driver::slot_symbolic]);
  const int n = p.n;
  const int nnz = p.ia[static_cast<std::size_t>(n)] - 1;
  const int vpe = (mtype == 3 || mtype == 4 || mtype == -4 || mtype == 6 || mtype == 13) ? 2 : 1;
  const int wanted = std::max(1, static_cast<int>(std::lround(selective_percent / 100.0 * nnz)));
  // The diagonal entries of the input rows of factor columns part * n/K + 1, + 2, ...
  std::vector<int> entries;
  const int parts = std::max(1, selective_parts);
  const int per_part = std::max(1, wanted / parts);
  for (int part = 0; part < parts && static_cast<int>(entries.size()) < wanted; ++part)
    for (int c = part * (n / parts) + 1; c <= std::min(n, part * (n / parts) + per_part); ++c) {
      const int r = store.symbolic.perm[static_cast<std::size_t>(c - 1)] - 1;
      for (int k = p.ia[static_cast<std::size_t>(r)] - 1; k < p.ia[static_cast<std::size_t>(r) + 1] - 1; ++k)
        if (p.ja[static_cast<std::size_t>(k)] == r + 1) entries.push_back(k);
    }
  std::vector<double> values = p.a;
  std::vector<int> ja(p.ja.begin(), p.ja.begin() + nnz);
  ja.resize(2 * static_cast<std::size_t>(nnz), 0);
  int maxfct = 1, mnum = 1, nrhs = 1, msglvl = 0, idum = 0, nn = n, status = 0, full_status = 0;
  std::vector<double> b(static_cast<std::size_t>(n) * static_cast<std::size_t>(vpe), 1.0), x(b.size());
  auto factor = [&](int selective, int& code) {
    int phase = VANDRIX_PHASE_FACTOR;
    iparm[VANDRIX_INDEX(VANDRIX_IPARM_SELECTIVE)] = selective;
    vandrix(pt, &maxfct, &mnum, &mtype, &phase, &nn, values.data(), p.ia.data(), ja.data(), &idum, &nrhs, iparm,
            &msglvl, b.data(), x.data(), &code, dparm);
  };
  // The share of the factorization's multiply-adds that the recomputed supernodes do (the
  // updates they receive, from kept sources too, and their diagonal steps): what the
  // selective call cannot avoid.
  double flop_share = 0.0;
  {
    std::vector<int> changed(static_cast<std::size_t>(nnz), 0);
    for (const int e : entries) changed[static_cast<std::size_t>(e)] = 1;
    const bool symmetric = mtype == 2 || mtype == 4 || mtype == -2 || mtype == -4 || mtype == 6;
    const std::vector<char> columns = vdx::factor::changed_columns(
        n, store.map_ptr, symmetric ? std::span<const int>{} : std::span<const int>(store.u_map_ptr), store.map_entry,
        changed);
    const auto sym = store.symbolic.view();
    const std::vector<char> recomputed = vdx::factor::recomputed_supernodes(sym, columns);
    std::vector<double> work(static_cast<std::size_t>(sym.nsuper), 0.0);
    for (int K = 1; K <= sym.nsuper; ++K) {
      const double nc = sym.xsuper[static_cast<std::size_t>(K)] - sym.xsuper[static_cast<std::size_t>(K - 1)];
      const std::int64_t first = sym.xlindx[static_cast<std::size_t>(K - 1)] - 1 + static_cast<std::int64_t>(nc);
      const std::int64_t end = sym.xlindx[static_cast<std::size_t>(K)] - 1;
      const double m = static_cast<double>(end - first);
      work[static_cast<std::size_t>(K - 1)] += nc * nc * nc / 3.0 + nc * nc * m;
      for (std::int64_t i = first; i < end; ++i) {
        const int T = sym.snode[static_cast<std::size_t>(sym.lindx[static_cast<std::size_t>(i)] - 1)];
        work[static_cast<std::size_t>(T - 1)] += nc * static_cast<double>(end - i);
      }
    }
    double all = 0.0, kept_out = 0.0;
    for (std::size_t J = 0; J < work.size(); ++J) {
      all += work[J];
      if (recomputed[J]) kept_out += work[J];
    }
    flop_share = all > 0 ? kept_out / all : 0.0;
  }
  // Each selective run changes the values again (a growing diagonal keeps the kind's
  // definiteness).
  const double selective_s = best_of_three([&] {
    for (const int e : entries) {
      values[static_cast<std::size_t>(e) * static_cast<std::size_t>(vpe)] *= 1.0 + 1.0 / 32;
      ja[static_cast<std::size_t>(nnz + e)] = 1;
    }
    factor(1, status);
  });
  std::int64_t recomputed = -1;
  const vdx::driver::factor_slot& slot = vdx::driver::handle_factor_table(pt)[0];
  if (vdx::driver::holds_factor(slot))
    recomputed = reinterpret_cast<const vdx::driver::NumericFactor*>(static_cast<std::uintptr_t>(slot.values))
                     ->recomputed_supernodes;
  const double full_s = best_of_three([&] { factor(0, full_status); });
  iparm[VANDRIX_INDEX(VANDRIX_IPARM_SELECTIVE)] = 0;
  char f[400];
  std::snprintf(f, sizeof f,
                " selective_changed=%zu selective_share=%.4f selective_supernodes=%lld/%d selective_flop_share=%.3f "
                "selective_status=%d selective_s=%.4f full_s=%.4f full_status=%d selective_over_full=%.3f",
                entries.size(), static_cast<double>(entries.size()) / nnz, static_cast<long long>(recomputed),
                store.symbolic.nsuper, flop_share, status, selective_s, full_s, full_status,
                full_s > 0 ? selective_s / full_s : 0.0);
  return f;
}

// --export: vandrix_get_factor_csc after phase 22 (before any phase -22), beside a plain copy
// of as many values in the same run.
bool export_factor = false;
// --blocklu N,M: the panel kernels (dblocklu_, zblocklu_) on random M x N panels, GFLOP/s.
int blocklu_n = 0, blocklu_m = 0;

extern "C" void dgemm_(const char*, const char*, const int*, const int*, const int*, const double*, const double*,
                       const int*, const double*, const int*, const double*, double*, const int*);

// The machine's dense-kernel rate: C := C - A B with square n x n matrices on the threads of
// the run (BLAS threads as OpenMP's), the best of three, one line "dgemm n=... gflops=...".
void run_dgemm(int n, int threads) {
  if (threads > 0) omp_set_num_threads(threads);
  const auto nn = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
  std::vector<double> a(nn), b(nn), c(nn, 0.0);
  for (std::size_t i = 0; i < nn; ++i) {
    a[i] = 1.0 / static_cast<double>(1 + i % 97);
    b[i] = 1.0 / static_cast<double>(1 + i % 89);
  }
  const double alpha = -1.0, beta = 1.0;
  double best = 0.0;
  for (int run = 0; run < 3; ++run) {
    const double t0 = vdx::bench::now();
    dgemm_("N", "N", &n, &n, &n, &alpha, a.data(), &n, b.data(), &n, &beta, c.data(), &n);
    const double t = vdx::bench::now() - t0;
    best = std::max(best, 2.0 * n * static_cast<double>(n) * n / t * 1e-9);
  }
  std::printf("dgemm n=%d threads=%d gflops=%.1f\n", n, omp_get_max_threads(), best);
  std::fflush(stdout);
}

// --dparm K=V: dparm(K) := V after vandrixinit (and after the iterative path's starting values).
std::vector<std::pair<int, double>> dparm_set;
// --iterative PRECON,METHOD: a kind of the kind table ("none": no preconditioner) and a row of
// the method table, by name, through the solver object.
std::string iterative_precon, iterative_method;
// --iterative-codes P,M: IterativeMorkScalar with preconditioner code P and method code M.
int iterative_precon_code = -1, iterative_method_code = -1;

// --msglvl L: the message level of vandrix's iterative path (msglvl) and of IterativeMorkScalar
// (verbosity); the direct runs and the solver object keep 0.
int iterative_msglvl = 0;

// --petsc KSP[,PC], --petsc-option -NAME[=VALUE] and --eigen K: the PETSc peer (solver
// "petsc"), run by the peer program beside this one; --restart M the restart length of GMRES
// (the solver object's and PETSc's; PETSc's DGMRES too, 50 unless given).
vdx::bench::PetscChoice petsc;
int gmres_restart = 0;
// The problem as the command line chose it (the PETSc peer is given the same).
vdx::bench::ProblemChoice problem_choice;
// --precon-dpar K=V: the preconditioner's dpar[K] (0-based) := V after its creation by name.
std::vector<std::pair<int, double>> precon_dpar_set;
// --precon-ipar K=V: the preconditioner's ipar[K] (0-based) := V after its creation by name.
std::vector<std::pair<int, int>> precon_ipar_set;

bool by_name() { return !iterative_method.empty(); }
bool by_codes() { return iterative_method_code >= 0; }

// True when the caller's settings ask vandrix for the iterative path.
bool iterative_requested(const std::vector<std::pair<int, int>>& iparm_set) {
  bool on = false;
  for (const auto& [k, v] : iparm_set)
    if (k == VANDRIX_IPARM_ITERATIVE) on = v == 1;
  return on;
}

// A handle with the defaults of the kind, the run's thread count, iparm(18) and iparm(19)
// asking for the factor entries and the operation count (in millions) of the analysis, then the
// caller's settings; with iparm(32) = 1 among them, dparm gets the iterative path's starting
// values; then the caller's dparm settings.
void init_handle(void** pt, int mtype, int threads, const std::vector<std::pair<int, int>>& iparm_set, int* iparm,
                 double* dparm) {
  int error = 0, solver = 0;
  std::fill(iparm, iparm + 64, 0);
  std::fill(dparm, dparm + 64, 0.0);
  vandrixinit(pt, &mtype, &solver, iparm, dparm, &error);
  iparm[VANDRIX_INDEX(VANDRIX_IPARM_THREADS)] = threads;
  iparm[VANDRIX_INDEX(VANDRIX_IPARM_FACTOR_ENTRIES)] = -1;
  iparm[VANDRIX_INDEX(VANDRIX_IPARM_MFLOPS)] = -1;
  for (auto& [k, v] : iparm_set) iparm[VANDRIX_INDEX(k)] = v;
  if (iterative_requested(iparm_set)) vdx::bench::write_iterative_start(dparm);
  for (auto& [k, v] : dparm_set) dparm[VANDRIX_INDEX(k)] = v;
}

// The panel kernels on an m x n panel with its (m - n) x n transposed block, random values,
// the best of three per kernel, one line "blocklu n=... m=... dgflops=... zgflops=...".
void run_blocklu(int n, int m) {
  const auto size = static_cast<std::size_t>(n) * static_cast<std::size_t>(m);
  const auto size_b = static_cast<std::size_t>(n) * static_cast<std::size_t>(m - n);
  std::vector<int> ipiv(static_cast<std::size_t>(n)), jpiv(static_cast<std::size_t>(n));
  int info = 0, perturbed = 0;
  const double eps = 0.0;
  const double ops = vdx::dense::block_lu_operations(n, m);
  auto fill = [](std::vector<double>& v, unsigned seed) {
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = std::sin(1.0 + static_cast<double>(seed + 7 * i));
  };
  double best_d = 0.0, best_z = 0.0;
  for (int run = 0; run < 3; ++run) {
    std::vector<double> a(size), b(size_b + 1), za(2 * size), zb(2 * size_b + 2);
    fill(a, 1), fill(b, 2), fill(za, 3), fill(zb, 4);
    double t0 = vdx::bench::now();
    dblocklu_(&n, &m, a.data(), b.data(), &info, ipiv.data(), jpiv.data(), &perturbed, &eps);
    best_d = std::max(best_d, ops / (vdx::bench::now() - t0) * 1e-9);
    t0 = vdx::bench::now();
    zblocklu_(&n, &m, za.data(), zb.data(), &info, ipiv.data(), jpiv.data(), &perturbed, &eps);
    // A complex multiply-add is four real ones.
    best_z = std::max(best_z, 4.0 * ops / (vdx::bench::now() - t0) * 1e-9);
  }
  std::printf("blocklu n=%d m=%d dgflops=%.3f zgflops=%.3f\n", n, m, best_d, best_z);
}

// Phases 11, 22 and 33 through the public entry.
void run_vandrix(const Problem& p, int mtype, int threads, const std::vector<std::pair<int, int>>& iparm_set,
                 const std::vector<double>& b, std::vector<double>& x, RunResult& r) {
  void* pt[64];
  int iparm[64];
  double dparm[64];
  init_handle(pt, mtype, threads, iparm_set, iparm, dparm);
  int error = 0;
  int maxfct = 1, mnum = 1, nrhs = 1, msglvl = 0, idum = 0, n = p.n;
  void* a = const_cast<double*>(p.a.data());
  void* bb = const_cast<double*>(b.data());
  r.solver = "vandrix";
  r.status.assign(3, 0);
  const int phases[3] = {VANDRIX_PHASE_ANALYSIS, VANDRIX_PHASE_FACTOR, VANDRIX_PHASE_SOLVE};
  double* t[3] = {&r.analysis_s, &r.factor_s, &r.solve_s};
  // Out of core: the file part of phases 22 and 33 (the library's file counters around them).
  vdx::domain::FileCounters files[3];
  for (int s = 0; s < 3; ++s) {
    int phase = phases[s];
    const vdx::domain::FileCounters before = vdx::domain::file_counters();
    const double t0 = vdx::bench::now();
    vandrix(pt, &maxfct, &mnum, &mtype, &phase, &n, a, p.ia.data(), p.ja.data(), &idum, &nrhs, iparm, &msglvl, bb,
            x.data(), &r.status[s], dparm);
    *t[s] = vdx::bench::now() - t0;
    const vdx::domain::FileCounters after = vdx::domain::file_counters();
    files[s].bytes_written = after.bytes_written - before.bytes_written;
    files[s].bytes_read = after.bytes_read - before.bytes_read;
    files[s].write_seconds = after.write_seconds - before.write_seconds;
    files[s].read_seconds = after.read_seconds - before.read_seconds;
    files[s].largest_value_buffer = after.largest_value_buffer;
    if (s == 0) {
      // A count past 2^31 is reported in thousands, negated.
      const int fe = iparm[VANDRIX_INDEX(VANDRIX_IPARM_FACTOR_ENTRIES)];
      r.factor_entries = fe < 0 ? -1e3 * fe : fe;
      r.operations = 1e6 * std::max(0, iparm[VANDRIX_INDEX(VANDRIX_IPARM_MFLOPS)]);
    }
    if (r.status[s] != 0) break;
  }
  std::string ooc_fields;
  if (iparm[VANDRIX_INDEX(VANDRIX_IPARM_OOC_LEVEL)] >= 1 && r.status[1] == 0) {
    const auto& f = files[1];
    const double file_s = f.write_seconds + f.read_seconds;
    char line[512];
    std::snprintf(line, sizeof line,
                  "ooc_factor_file_s=%.2f ooc_factor_arith_s=%.2f ooc_written_mb=%.1f ooc_factor_read_mb=%.1f "
                  "ooc_format_mb_s=%.1f ooc_solve_file_s=%.2f ooc_solve_read_mb=%.1f ooc_largest_buffer=%lld",
                  file_s, r.factor_s - file_s, f.bytes_written / 1048576.0, f.bytes_read / 1048576.0,
                  f.write_seconds > 0 ? f.bytes_written / 1048576.0 / f.write_seconds : 0.0,
                  files[2].write_seconds + files[2].read_seconds, files[2].bytes_read / 1048576.0,
                  static_cast<long long>(files[2].largest_value_buffer));
    ooc_fields = " " + std::string(line);
  }
  // The repeated factorizations find their storage in place: their best time is the
  // factorization without the first touch of the factor's pages.
  double refactor_s = 0.0;
  for (int k = 0; k < refactor_runs && r.status[1] == 0; ++k) {
    int phase = VANDRIX_PHASE_FACTOR, status = 0;
    const double t0 = vdx::bench::now();
    vandrix(pt, &maxfct, &mnum, &mtype, &phase, &n, a, p.ia.data(), p.ja.data(), &idum, &nrhs, iparm, &msglvl, bb,
            x.data(), &status, dparm);
    const double t = vdx::bench::now() - t0;
    if (status != 0) {
      r.status[1] = status;
      break;
    }
    refactor_s = k == 0 ? t : std::min(refactor_s, t);
  }
  std::string selective_line;
  if (selective_percent > 0 && r.status.size() == 3 && r.status[0] == 0 && r.status[1] == 0)
    selective_line = selective_fields(pt, p, mtype, iparm, dparm);
  std::string schur_line;
  if (schur_size > 0 && r.status.size() == 3 && r.status[0] == 0 && r.status[1] == 0)
    schur_line = schur_fields(pt, mtype, iparm, r.factor_s);
  // The factor export, timed beside a copy of as many values (the bandwidth it cannot beat).
  char export_fields[256] = "";
  if (export_factor && r.status.size() == 3 && r.status[0] == 0 && r.status[1] == 0) {
    const std::size_t vpe = (mtype == 3 || mtype == 4 || mtype == -4 || mtype == 6 || mtype == 13) ? 2 : 1;
    const auto entries = static_cast<std::size_t>(std::max(r.factor_entries, 1.0));
    std::vector<double> lx(entries * vpe), dx(static_cast<std::size_t>(n) * vpe);
    std::vector<int> lp(static_cast<std::size_t>(n) + 1), li(entries), dp(static_cast<std::size_t>(n) + 1),
        di(static_cast<std::size_t>(n)), eperm(static_cast<std::size_t>(n)), pivot(static_cast<std::size_t>(n)),
        xsuper(static_cast<std::size_t>(n) + 1);
    int nsuper = 0;
    const double t0 = vdx::bench::now();
    vandrix_get_factor_csc(pt, lx.data(), lp.data(), li.data(), dx.data(), dp.data(), di.data(), eperm.data(),
                           pivot.data(), xsuper.data(), &nsuper, mnum);
    const double t = vdx::bench::now() - t0;
    const std::size_t nnz_x = nsuper > 0 ? static_cast<std::size_t>(lp[static_cast<std::size_t>(n)] - 1) : 0;
    std::vector<double> copy(nnz_x * vpe);
    const double c0 = vdx::bench::now();
    std::copy(lx.begin(), lx.begin() + static_cast<std::ptrdiff_t>(nnz_x * vpe), copy.begin());
    const double copy_s = vdx::bench::now() - c0;
    std::snprintf(export_fields, sizeof export_fields,
                  " export_entries=%zu export_s=%.4f export_copy_s=%.4f export_over_copy=%.2f export_over_factor=%.4f",
                  nnz_x, t, copy_s, copy_s > 0 ? t / copy_s : 0.0, r.factor_s > 0 ? t / r.factor_s : 0.0);
  }
  // Phase -22 on a copy of the values (it writes the inverse entries into a).
  char selinv_fields[512] = "";
  if (selinv_mode >= 0 && r.status.size() == 3 && r.status[0] == 0 && r.status[1] == 0) {
    std::vector<double> values = p.a;
    iparm[VANDRIX_INDEX(VANDRIX_IPARM_SELINV_MODE)] = selinv_mode;
    int phase = VANDRIX_PHASE_SELECTED_INVERSION, status = 0;
    const double t0 = vdx::bench::now();
    vandrix(pt, &maxfct, &mnum, &mtype, &phase, &n, values.data(), p.ia.data(), p.ja.data(), &idum, &nrhs, iparm,
            &msglvl, bb, x.data(), &status, dparm);
    const double t = vdx::bench::now() - t0;
    const vdx::selinv::PhaseTimes times = vdx::selinv::last_phase_times();
    const double io_s = times.file_write_s + times.file_read_s;
    // The share of the separator pass its threads spent waiting for ancestors.
    const double wait_share =
        times.separator_s > 0 && times.threads > 0 ? times.wait_s / (times.separator_s * times.threads) : 0.0;
    std::snprintf(selinv_fields, sizeof selinv_fields,
                  " selinv_mode=%d selinv_status=%d selinv_s=%.4f selinv_over_factor=%.2f selinv_gflop=%.3f "
                  "selinv_gflops=%.2f selinv_kernel_s=%.4f selinv_domains=%d selinv_separator_s=%.4f "
                  "selinv_wait_share=%.3f selinv_copy_s=%.4f selinv_files_s=%.4f selinv_disk_mbs=%.0f",
                  selinv_mode, status, t, r.factor_s > 0 ? t / r.factor_s : 0.0, times.operations * 1e-9,
                  times.kernel_s > 0 ? times.operations * 1e-9 / times.kernel_s : 0.0, times.kernel_s, times.domains,
                  times.separator_s, wait_share, times.copy_s, io_s,
                  io_s > 0 ? 2.0 * static_cast<double>(times.file_bytes) / io_s / 1e6 : 0.0);
    iparm[VANDRIX_INDEX(VANDRIX_IPARM_SELINV_MODE)] = 0;
  }
  r.threads = iparm[VANDRIX_INDEX(VANDRIX_IPARM_THREADS)];
  char extra[240];
  std::snprintf(extra, sizeof extra, "refine_steps=%d perturbed=%d mem_kb=%d/%d/%d",
                iparm[VANDRIX_INDEX(VANDRIX_IPARM_REFINE_STEPS)], iparm[VANDRIX_INDEX(VANDRIX_IPARM_PERTURBED)],
                iparm[VANDRIX_INDEX(VANDRIX_IPARM_MEM_ANALYSIS)], iparm[VANDRIX_INDEX(VANDRIX_IPARM_MEM_FACTOR)],
                iparm[VANDRIX_INDEX(VANDRIX_IPARM_MEM_TOTAL)]);
  r.extra = extra;
  if (refactor_runs > 0) {
    std::snprintf(extra, sizeof extra, " refactor_s=%.4f", refactor_s);
    r.extra += extra;
  }
  r.extra += selective_line;
  if (iparm[VANDRIX_INDEX(VANDRIX_IPARM_MPP_MODE)] > 0 && r.status.size() == 3 && r.status[1] == 0) {
    // The domain-split factorization: its buffers of the top separator and its waits.
    const vdx::domain::DomainSplitRun ds = vdx::domain::last_domain_split_run();
    std::snprintf(extra, sizeof extra, " split_team=%d sepbuf_bytes=%lld split_wait_s=%.4f", ds.nthreads,
                  static_cast<long long>(ds.sepbuf_bytes), ds.wait_seconds);
    r.extra += extra;
  }
  r.extra += schur_line;
  r.extra += export_fields;
  r.extra += selinv_fields;
  // CGS/CG (iparm(4) != 0): the iterations of the solve (iparm(20); result - 10 iterations
  // when it failed) and the relative residual ||b - A x||_2 / ||b||_2 of the x it returned,
  // the quantity its tolerance 10^-L bounds.
  if (iparm[VANDRIX_INDEX(VANDRIX_IPARM_REFINE_CGS)] % 10 != 0 && r.status.size() == 3 && r.status[0] == 0 &&
      r.status[1] == 0) {
    std::vector<double> ax;
    vdx::bench::multiply(p, x, ax);
    double rr = 0.0, bb = 0.0;
    for (std::size_t i = 0; i < ax.size(); ++i) {
      rr += (b[i] - ax[i]) * (b[i] - ax[i]);
      bb += b[i] * b[i];
    }
    std::snprintf(extra, sizeof extra, " cgs_iterations=%d relative_residual=%.3e",
                  iparm[VANDRIX_INDEX(VANDRIX_IPARM_CG_ITERATIONS)], bb > 0.0 ? std::sqrt(rr / bb) : std::sqrt(rr));
    r.extra += extra;
  }
  r.extra += ooc_fields;
  int release = VANDRIX_PHASE_RELEASE_ALL;
  vandrix(pt, &maxfct, &mnum, &mtype, &release, &n, a, p.ia.data(), p.ja.data(), &idum, &nrhs, iparm, &msglvl, bb,
          x.data(), &error, dparm);
}

// --analysis-steps R: phase 11 alone, R times on fresh handles, one line per run with the
// time of each step of the analysis (the library's own record of its last analysis), then
// the best of each column over the runs. `other_s` is the phase's time outside the steps
// (argument checks, the pattern's hash, the handle's set-up). `page_faults` counts the minor page faults
// of the run: the first run of a process touches its memory for the first time.
void run_analysis_steps(const Problem& p, int mtype, int threads, const std::vector<std::pair<int, int>>& iparm_set,
                        int runs) {
  constexpr int kColumns = 8;
  const char* names[kColumns] = {"analysis_s", "matching_s", "graph_s",     "ordering_s",
                                 "symbolic_s", "entry_map_s", "schedules_s", "other_s"};
  double best[kColumns];
  std::fill(best, best + kColumns, 1e300);
  double factor_entries = 0.0, mflop = 0.0;
  int used_threads = threads, status = 0;
  // The ordering comes back in perm (iparm(5) = -1): its hash shows an unchanged ordering.
  std::vector<int> perm(static_cast<size_t>(std::max(p.n, 1)), 0);
  std::uint64_t perm_hash = 0;
  std::vector<double> b(static_cast<size_t>(p.n) * (p.is_complex ? 2 : 1), 0.0), x(b.size(), 0.0);
  long faults = 0;  // minor page faults of the run (the best line: the least of any run)
  long least_faults = -1;
  const auto minor_faults = [] {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
  };
  const auto print = [&](const char* label, const double* t) {
    std::printf("problem=%s n=%d nnz=%lld mtype=%d solver=vandrix threads=%d %s", p.name.c_str(), p.n, p.nnz(), mtype,
                used_threads, label);
    for (int c = 0; c < kColumns; ++c) std::printf(" %s=%.5f", names[c], t[c]);
    std::printf(" factor_entries=%.0f analysis_mflop=%.0f perm_hash=%016llx page_faults=%ld error=%d\n", factor_entries,
                mflop, static_cast<unsigned long long>(perm_hash), faults, status);
    std::fflush(stdout);
  };
  for (int run = 0; run < runs && status == 0; ++run) {
    void* pt[64];
    int iparm[64];
    double dparm[64];
    std::vector<std::pair<int, int>> with_perm = {{VANDRIX_IPARM_USER_PERM, -1}};  // the ordering comes back
    with_perm.insert(with_perm.end(), iparm_set.begin(), iparm_set.end());
    init_handle(pt, mtype, threads, with_perm, iparm, dparm);
    int error = 0;
    int maxfct = 1, mnum = 1, nrhs = 1, msglvl = 0, n = p.n, phase = VANDRIX_PHASE_ANALYSIS;
    void* a = const_cast<double*>(p.a.data());
    const long faults0 = minor_faults();
    const double t0 = vdx::bench::now();
    vandrix(pt, &maxfct, &mnum, &mtype, &phase, &n, a, p.ia.data(), p.ja.data(), perm.data(), &nrhs, iparm, &msglvl,
            b.data(), x.data(), &status, dparm);
    const double total = vdx::bench::now() - t0;
    faults = minor_faults() - faults0;
    least_faults = least_faults < 0 ? faults : std::min(least_faults, faults);
    perm_hash = 1469598103934665603ull;
    for (int k = 0; k < p.n; ++k) perm_hash = (perm_hash ^ static_cast<std::uint32_t>(perm[k])) * 1099511628211ull;
    const vdx::driver::AnalysisStepTimes s = vdx::driver::last_analysis_step_times();
    const double steps = s.matching + s.graph + s.ordering + s.symbolic + s.entry_map + s.schedules;
    const double t[kColumns] = {total,       s.matching,  s.graph,     s.ordering,
                                s.symbolic,  s.entry_map, s.schedules, std::max(0.0, total - steps)};
    for (int c = 0; c < kColumns; ++c) best[c] = std::min(best[c], t[c]);
    const int fe = iparm[VANDRIX_INDEX(VANDRIX_IPARM_FACTOR_ENTRIES)];
    factor_entries = fe < 0 ? -1e3 * fe : fe;
    mflop = std::max(0, iparm[VANDRIX_INDEX(VANDRIX_IPARM_MFLOPS)]);
    used_threads = iparm[VANDRIX_INDEX(VANDRIX_IPARM_THREADS)];
    char label[32];
    std::snprintf(label, sizeof label, "steps_run=%d", run + 1);
    print(label, t);
    int release = VANDRIX_PHASE_RELEASE_ALL;
    vandrix(pt, &maxfct, &mnum, &mtype, &release, &n, a, p.ia.data(), p.ja.data(), perm.data(), &nrhs, iparm,
            &msglvl, b.data(), x.data(), &error, dparm);
  }
  faults = least_faults;
  if (status == 0) print("steps_run=best", best);
}

// --matching R: the maximum-product matching and scaling alone (mps_vandrix, as the analysis
// calls it for kind 11, on the whole matrix; a symmetric kind is expanded to full storage,
// complex values enter by their moduli), R times, the best time printed beside the floor any
// implementation of the same algorithm pays: one pass that copies the nonzero moduli into the
// cost matrix with the column maxima and a logarithm per entry, and the two linear initial
// passes over it (the row maxima, a tight column per row). `matching_over_floor` near 1 says
// that the augmenting searches cost little beyond reading the matrix. `log_product` is the
// sum of log|a| over the matched entries (the quantity the matching maximises).
void run_matching_alone(const Problem& p, int runs) {
  const int n = p.n;
  std::vector<std::vector<std::pair<int, double>>> rows(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i)
    for (int q = p.ia[i] - 1; q < p.ia[i + 1] - 1; ++q) {
      const int j = p.ja[q] - 1;
      const double v = std::abs(p.value(q));
      rows[i].push_back({j, v});
      if (p.upper && j != i) rows[j].push_back({i, v});
    }
  std::vector<int> ia(static_cast<size_t>(n) + 1, 0), ja;
  std::vector<double> a;
  for (int i = 0; i < n; ++i) {
    std::sort(rows[i].begin(), rows[i].end());
    for (const auto& e : rows[i]) ja.push_back(e.first), a.push_back(e.second);
    ia[i + 1] = static_cast<int>(ja.size());
  }
  const std::size_t nnz = ja.size();
  std::vector<int> perm(static_cast<size_t>(std::max(n, 1)));
  std::vector<double> u(perm.size()), v(perm.size());
  double best = 1e300, floor_best = 1e300;
  int status = 0;
  std::vector<double> cost(std::max<std::size_t>(nnz, 1)), colmax(perm.size()), rowmax(perm.size());
  std::vector<int> cja(std::max<std::size_t>(nnz, 1)), owner(perm.size());
  std::vector<std::size_t> crow(static_cast<size_t>(n) + 1);
  static volatile double sink = 0.0;  // keeps the floor's work
  (void)sink;
  for (int r = 0; r < runs; ++r) {
    double t0 = vdx::bench::now();
    status = mps_vandrix(0, 0, 0, n, ia.data(), ja.data(), a.data(), perm.data(), u.data(), v.data(), 0);
    best = std::min(best, vdx::bench::now() - t0);
    // The floor: the cost matrix and the two linear passes.
    t0 = vdx::bench::now();
    std::fill(colmax.begin(), colmax.end(), 0.0);
    std::size_t k = 0;
    for (int i = 0; i < n; ++i) {
      crow[i] = k;
      for (int q = ia[i]; q < ia[i + 1]; ++q) {
        if (a[q] == 0.0) continue;
        cja[k] = ja[q];
        cost[k++] = a[q];
        colmax[ja[q]] = std::max(colmax[ja[q]], a[q]);
      }
    }
    crow[n] = k;
    for (double& c : colmax) c = c > 0.0 ? std::log(c) : 0.0;
    for (std::size_t q = 0; q < k; ++q) cost[q] = std::log(cost[q]) - colmax[cja[q]];
    std::fill(owner.begin(), owner.end(), -1);
    for (int i = 0; i < n; ++i) {
      double m = -1e308;
      for (std::size_t q = crow[i]; q < crow[i + 1]; ++q) m = std::max(m, cost[q]);
      rowmax[i] = m;
      for (std::size_t q = crow[i]; q < crow[i + 1]; ++q)
        if (cost[q] == m && owner[cja[q]] < 0) {
          owner[cja[q]] = i;
          break;
        }
    }
    floor_best = std::min(floor_best, vdx::bench::now() - t0);
    sink = rowmax[0] + owner[0];
  }
  double log_product = 0.0;
  if (status == 0)
    for (int j = 0; j < n; ++j)
      for (int q = ia[perm[j]]; q < ia[perm[j] + 1]; ++q)
        if (ja[q] == j && a[q] != 0.0) log_product += std::log(a[q]);
  std::printf("problem=%s n=%d nnz=%zu matching_s=%.6f floor_s=%.6f matching_over_floor=%.2f log_product=%.10e "
              "status=%d\n",
              p.name.c_str(), n, nnz, best, floor_best, best / std::max(floor_best, 1e-9), log_product, status);
}

// "io_read_mb=R io_written_mb=W": the bytes this process read and wrote through read(2) and
// write(2) so far (/proc/self/io), in megabytes.
std::string io_bytes_mb() {
  FILE* f = std::fopen("/proc/self/io", "r");
  if (!f) return "io_read_mb=nan io_written_mb=nan";
  long long rchar = -1, wchar = -1;
  char key[64];
  long long value = 0;
  while (std::fscanf(f, "%63s %lld", key, &value) == 2) {
    if (std::strcmp(key, "rchar:") == 0) rchar = value;
    if (std::strcmp(key, "wchar:") == 0) wchar = value;
  }
  std::fclose(f);
  char line[96];
  std::snprintf(line, sizeof line, "io_read_mb=%.1f io_written_mb=%.1f", rchar / 1048576.0, wchar / 1048576.0);
  return line;
}

void print_run(const Problem& p, int mtype, const RunResult& r, double rss_mb) {
  const double load = load_average();
  bool solved = !r.status.empty();
  for (int s : r.status) solved = solved && s == 0;
  std::string codes;
  for (size_t k = 0; k < r.status.size(); ++k) codes += (k ? "," : "") + std::to_string(r.status[k]);
  std::printf(
      "problem=%s n=%d nnz=%lld mtype=%d solver=%s threads=%d analysis_s=%.4f factor_s=%.4f solve_s=%.4f "
      "factor_entries=%.0f analysis_mflop=%.0f gflops=%.2f backward_error=%.3e peak_rss_mb=%.1f load=%.1f "
      "errors=%s%s%s\n",
      p.name.c_str(), p.n, p.nnz(), mtype, r.solver.c_str(), r.threads, r.analysis_s, r.factor_s, r.solve_s,
      r.factor_entries, r.operations * 1e-6, r.factor_s > 0 ? r.operations / r.factor_s * 1e-9 : 0.0,
      solved ? r.backward_error : NAN, rss_mb, load, codes.c_str(), r.extra.empty() ? "" : " ", r.extra.c_str());
  std::fflush(stdout);
}

// The iterative path through vandrix (iparm(32) = 1): phase 12 builds the preconditioner
// (set-up), phase 33 runs the method (solve), phase -1 releases it. The preconditioner and
// method are the ones the bridge chose, read from its library-wide record after the call.
vdx::bench::IterativeRun run_vandrix_iterative(const Problem& p, int mtype, int threads,
                                               const std::vector<std::pair<int, int>>& iparm_set,
                                               const std::vector<double>& b, std::vector<double>& x) {
  vdx::bench::IterativeRun r;
  r.solver = "vandrix";
  r.precon = r.method = "unknown";
  void* pt[64];
  int iparm[64];
  double dparm[64];
  init_handle(pt, mtype, threads, iparm_set, iparm, dparm);
  int maxfct = 1, mnum = 1, nrhs = 1, msglvl = iterative_msglvl, idum = 0, n = p.n;
  void* a = const_cast<double*>(p.a.data());
  std::vector<double> bb = b;
  int status[3] = {0, 0, 0};
  const auto call = [&](int phase, int& code) {
    vandrix(pt, &maxfct, &mnum, &mtype, &phase, &n, a, p.ia.data(), p.ja.data(), &idum, &nrhs, iparm, &msglvl,
            bb.data(), x.data(), &code, dparm);
    // The bridge fills morkPars with the caller's arrays on every call it serves.
    if (morkPars.iparm == iparm) {
      r.precon = vdx::bench::precon_code_name(morkPars.precon_type);
      r.method = vdx::bench::method_code_name(morkPars.method);
    }
  };
  double t0 = vdx::bench::now();
  call(VANDRIX_PHASE_ANALYSIS_FACTOR, status[0]);
  r.setup_s = vdx::bench::now() - t0;
  const std::string setup_fields = status[0] == 0 ? vdx::bench::setup_fields(p, r.setup_s) : "";
  std::string solve_fields;
  if (status[0] == 0) {
    t0 = vdx::bench::now();
    call(VANDRIX_PHASE_SOLVE, status[1]);
    r.solve_s = vdx::bench::now() - t0;
    solve_fields = vdx::bench::solve_fields();
    r.iterations = static_cast<int>(dparm[VANDRIX_INDEX(VANDRIX_DPARM_ITERATIONS)]);
    r.reported_residual = dparm[VANDRIX_INDEX(VANDRIX_DPARM_RESIDUAL)];
    r.rel_residual = vdx::bench::relative_residual(p, mtype, b, x);
  }
  call(VANDRIX_PHASE_RELEASE_ALL, status[2]);
  // The record keeps no pointer to this run's arrays (a later run may reuse their addresses).
  morkPars.iparm = nullptr;
  morkPars.dparm = nullptr;
  // iparm(3) below 1 after the calls: the line shows OpenMP's count, which the run used.
  r.threads = iparm[VANDRIX_INDEX(VANDRIX_IPARM_THREADS)] > 0 ? iparm[VANDRIX_INDEX(VANDRIX_IPARM_THREADS)]
                                                               : omp_get_max_threads();
  r.status = status[0] != 0 ? status[0] : status[1];
  r.extra = "errors=" + std::to_string(status[0]) + "," + std::to_string(status[1]) + "," + std::to_string(status[2]) +
            setup_fields + solve_fields;
  return r;
}

// An iterative run (the kind option, the code option or vandrix's iterative path), measured
// and printed with the time of one product with A.
void run_iterative(const Problem& p, int mtype, int threads, const std::vector<std::pair<int, int>>& iparm_set,
                   const std::vector<double>& b) {
  std::vector<double> x(b.size(), 0.0);
  vdx::bench::IterativeRun r;
  // The product is timed before and after the run and the better kept (on a shared machine
  // one batch alone can be far off).
  if (threads > 0) omp_set_num_threads(threads);
  const double product_before = vdx::bench::product_seconds(p, mtype);
  if (by_name() || by_codes()) {
    // The parameter arrays as a host of the iterative path holds them.
    void* pt[64];
    int iparm[64];
    double dparm[64];
    std::vector<std::pair<int, int>> with_path = iparm_set;
    with_path.emplace_back(VANDRIX_IPARM_ITERATIVE, 1);
    init_handle(pt, mtype, threads, with_path, iparm, dparm);
    vdx::bench::IterativeSettings settings;
    settings.max_iter = static_cast<int>(dparm[VANDRIX_INDEX(VANDRIX_DPARM_MAX_ITER)]);
    settings.tolerance = dparm[VANDRIX_INDEX(VANDRIX_DPARM_TOLERANCE)];
    settings.restart = gmres_restart;
    settings.precon_dpar = precon_dpar_set;
    settings.precon_ipar = precon_ipar_set;
    if (by_name()) {
      r = vdx::bench::run_by_name(p, mtype, iterative_precon, iterative_method, settings, b, x);
    } else {
      r = vdx::bench::run_by_codes(p, mtype, iterative_precon_code, iterative_method_code, iterative_msglvl, iparm,
                                   dparm, b, x);
    }
  } else {
    r = run_vandrix_iterative(p, mtype, threads, iparm_set, b, x);
  }
  r.product_s = std::fmin(product_before, vdx::bench::product_seconds(p, mtype));
  vdx::bench::print_iterative_run(p, mtype, r, peak_rss_mb(), load_average());
}

// The PETSc run: this process becomes the peer program beside this one, given the same problem,
// kind, threads and dparm settings; without the program, or without a KSP, the line says so.
void run_petsc_peer(const Problem& p, int mtype, int threads) {
  const std::string path = vdx::bench::petsc_peer_path();
  if (!path.empty() && !petsc.ksp.empty())
    vdx::bench::exec_program(vdx::bench::petsc_peer_arguments(path, problem_choice, threads, dparm_set, petsc,
                                                              gmres_restart > 0 ? gmres_restart : 50));
  vdx::bench::IterativeRun r;
  r.solver = "petsc";
  r.precon = petsc.pc;
  r.method = petsc.ksp;
  r.threads = omp_get_max_threads();
  r.status = -1;
  r.extra = path.empty()        ? "not_run=petsc_not_built"
            : petsc.ksp.empty() ? "not_run=unknown_ksp"
                                : "not_run=petsc_peer_not_started";
  vdx::bench::print_iterative_run(p, mtype, r, peak_rss_mb(), load_average());
}

// One run of `solver`, measured and printed.
void run_one(const std::string& solver, const Problem& p, int mtype, int threads,
             const std::vector<std::pair<int, int>>& iparm_set, const std::vector<double>& b) {
  if (solver == "petsc") {
    run_petsc_peer(p, mtype, threads);
    return;
  }
  if (solver == "vandrix" && (by_name() || by_codes() || iterative_requested(iparm_set))) {
    run_iterative(p, mtype, threads, iparm_set, b);
    return;
  }
  std::vector<double> x(b.size(), 0.0);
  RunResult r;
  r.solver = solver;
  if (solver == "vandrix") {
    run_vandrix(p, mtype, threads, iparm_set, b, x, r);
  } else {
    if (threads > 0) omp_set_num_threads(threads);
    r.threads = omp_get_max_threads();
    if (!vdx::bench::run_peer(solver, p, mtype, b, x, r)) {
      r.extra = "not_run=peer_not_built_or_kind_not_taken";
    }
  }
  bool solved = !r.status.empty();
  for (int s : r.status) solved = solved && s == 0;
  if (solved) r.backward_error = vdx::bench::backward_error(p, x, b);
  // Out of core (iparm(50) >= 1): the bytes the run read and wrote through the system.
  for (const auto& [k, v] : iparm_set)
    if (k == VANDRIX_IPARM_OOC_LEVEL && v >= 1) r.extra += (r.extra.empty() ? "" : " ") + io_bytes_mb();
  print_run(p, mtype, r, peak_rss_mb());
}

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::stringstream in(s);
  std::string item;
  while (std::getline(in, item, sep))
    if (!item.empty()) out.push_back(item);
  return out;
}

// The lines of the usage after the options: what the build holds.
std::string usage_notes() {
  return "PROBLEM: laplace2d laplace3d poisson3d convdiff3d stokes3d kkt3d helmholtz3d magnetic3d\n"
         "peers built: " +
         (vdx::bench::peers_built().empty() ? std::string("none") : vdx::bench::peers_built()) +
         "\npreconditioner kinds (--iterative): none " + vdx::bench::precon_kind_names() +
         "\nmethods (--iterative): " + vdx::bench::method_names() +
         "\nPETSc (--petsc, the program vandrix_petsc_peer beside this one): " +
         (vdx::bench::petsc_peer_path().empty() ? "not built" : "built") + ", KSP one of " +
         vdx::bench::petsc_methods() + ", PC one of " + vdx::bench::petsc_precons() + "\n";
}

}  // namespace

int main(int argc, char** argv) {
  std::string solvers = "vandrix", write_path;
  int threads = 0, repeat = 1, dgemm_order = 0, analysis_steps = 0, matching_runs = 0;
  double timeout_s = 0;
  bool fork_runs = true, all_peers = false;
  std::vector<std::pair<int, int>> iparm_set;
  vdx::bench::ProblemChoice& choice = problem_choice;
  using vdx::bench::set_double;
  using vdx::bench::set_int;
  using vdx::bench::set_pair;
  using vdx::bench::set_string;
  std::vector<vdx::bench::Option> options = vdx::bench::problem_options(choice);
  const std::vector<vdx::bench::Option> more = {
      {"threads", "T", "threads (the program starts itself again with OMP_NUM_THREADS = T)", set_int(threads)},
      {"repeat", "R", "runs of each solver (default 1)", set_int(repeat, 1)},
      {"refactor", "R", "factorizations again on the same analysis", set_int(refactor_runs, 0)},
      {"selinv", "MODE", "selected inversion after the factorization", set_int(selinv_mode)},
      {"schur", "NR", "Schur complement of the last NR rows", set_int(schur_size, 0)},
      {"export", "", "export the factor after the factorization", vdx::bench::set_flag(export_factor)},
      {"blocklu", "N,M", "the dense block LU of order N with M right-hand sides",
       [](const char* val) { return std::sscanf(val, "%d,%d", &blocklu_n, &blocklu_m), true; }},
      {"selective", "P[,K]", "refactor with P percent of the values changed (K parts, default 8)",
       [](const char* val) { return std::sscanf(val, "%lf,%d", &selective_percent, &selective_parts), true; }},
      {"dgemm", "N", "the machine's dgemm rate on order N", set_int(dgemm_order, 0)},
      {"analysis-steps", "R", "the analysis's step times, best of R", set_int(analysis_steps, 1)},
      {"matching", "R", "the matching stage alone, best of R", set_int(matching_runs, 1)},
      {"timeout", "S", "end a run still going after S seconds", set_double(timeout_s)},
      {"solvers", "LIST", "solvers to run: vandrix,cholmod,umfpack,mumps,superlu,petsc (default vandrix)",
       set_string(solvers)},
      {"peers", "", "vandrix and every peer the build holds that takes the kind", vdx::bench::set_flag(all_peers)},
      {"iparm", "K=V", "iparm(K) = V, 1 <= K <= 64 (repeatable)",
       set_pair<int>(iparm_set, "%d=%d%n", 1, 64, "--iparm wants K=V with 1 <= K <= 64")},
      {"dparm", "K=V", "dparm(K) = V, 1 <= K <= 64 (repeatable)",
       set_pair<double>(dparm_set, "%d=%lf%n", 1, 64, "--dparm wants K=V with 1 <= K <= 64")},
      {"iterative", "PRECON,METHOD", "the iterative library's kind and method by name",
       [](const char* val) {
         const std::vector<std::string> names = split(val, ',');
         if (names.size() != 2 || !vdx::bench::precon_kind_known(names[0]) || !vdx::bench::method_known(names[1])) {
           std::fprintf(stderr, "--iterative wants PRECON,METHOD: PRECON one of none %s, METHOD one of %s\n",
                        vdx::bench::precon_kind_names().c_str(), vdx::bench::method_names().c_str());
           return false;
         }
         iterative_precon = names[0], iterative_method = names[1];
         return true;
       }},
      {"iterative-codes", "P,M", "the iterative library's preconditioner and method by code",
       [](const char* val) {
         int pc = -1, mc = -1, used = 0;
         if (std::sscanf(val, "%d,%d%n", &pc, &mc, &used) != 2 || val[used] != '\0' || pc < 0 || mc < 0) {
           std::fprintf(stderr, "--iterative-codes wants P,M: a preconditioner and a method code (0 or more)\n");
           return false;
         }
         iterative_precon_code = pc, iterative_method_code = mc;
         return true;
       }},
      {"msglvl", "L", "the iterative runs' message level", set_int(iterative_msglvl)},
      {"restart", "M", "GMRES restart", set_int(gmres_restart, 1)},
      {"precon-dpar", "K=V", "the preconditioner's dpar(K) = V, 0 <= K < 64 (repeatable)",
       set_pair<double>(precon_dpar_set, "%d=%lf%n", 0, 63, "--precon-dpar wants K=V with 0 <= K < 64")},
      {"precon-ipar", "K=V", "the preconditioner's ipar(K) = V, 0 <= K < 64 (repeatable)",
       set_pair<int>(precon_ipar_set, "%d=%d%n", 0, 63, "--precon-ipar wants K=V with 0 <= K < 64")},
      {"write-mtx", "FILE", "write the problem as a Matrix Market file", set_string(write_path)},
      {"no-fork", "", "run every solver in this process", vdx::bench::set_flag(fork_runs, false)},
  };
  options.insert(options.end(), more.begin(), more.end());
  const std::vector<vdx::bench::Option> petsc_more = vdx::bench::petsc_options(petsc);
  options.insert(options.end(), petsc_more.begin(), petsc_more.end());
  const vdx::bench::Usage usage = {"vandrix_bench",
                                   "the solver's phases (and peers') on a file or a generated problem, one line a run",
                                   "(with --matrix FILE or --PROBLEM N)", usage_notes()};
  if (!vdx::bench::parse_options(argc, argv, usage, options)) return 1;

  if (by_name() && by_codes()) {
    std::fprintf(stderr, "--iterative and --iterative-codes exclude each other\n");
    return 1;
  }
  if (schur_size > 0) iparm_set.emplace_back(VANDRIX_IPARM_SCHUR_SIZE, schur_size);
  // The thread count of OpenMP and of the BLAS is read when they start: run again under it.
  vdx::bench::restart_with_threads(threads, argv);

  const bool chosen = !choice.matrix.empty() || !choice.generator.empty();
  if (dgemm_order > 0) {
    run_dgemm(dgemm_order, threads);
    if (!chosen) return 0;
  }
  if (blocklu_n > 0) {
    run_blocklu(blocklu_n, std::max(blocklu_m, blocklu_n));
    if (!chosen) return 0;
  }
  Problem p;
  std::string why;
  const bool ok = vdx::bench::load_problem(choice, p, why);
  const int mtype = choice.mtype;
  if (!ok) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return 1;
  }
  if (!write_path.empty() && !vdx::bench::write_matrix_market(p, write_path)) {
    std::fprintf(stderr, "cannot write %s\n", write_path.c_str());
    return 1;
  }

  if (analysis_steps > 0) {
    run_analysis_steps(p, mtype, threads, iparm_set, analysis_steps);
    return 0;
  }
  if (matching_runs > 0) {
    run_matching_alone(p, matching_runs);
    return 0;
  }

  // b = A * ones, so the exact solution is the vector of ones.
  std::vector<double> ones(static_cast<size_t>(p.n) * (p.is_complex ? 2 : 1), 0.0), b;
  for (int i = 0; i < p.n; ++i) ones[static_cast<size_t>(i) * (p.is_complex ? 2 : 1)] = 1.0;
  vdx::bench::multiply(p, ones, b);

  std::vector<std::string> list = split(solvers, ',');
  if (!petsc.ksp.empty() && std::find(list.begin(), list.end(), "petsc") == list.end()) list.emplace_back("petsc");
  if (all_peers)
    for (const char* peer : {"cholmod", "umfpack", "mumps", "superlu"})
      if (vdx::bench::peer_takes(peer, mtype)) list.emplace_back(peer);

  int failures = 0;
  for (int run = 0; run < repeat; ++run)
    for (const std::string& solver : list) {
      // The PETSc run replaces its process by the peer program: always a child of its own.
      if (!fork_runs && solver != "petsc") {
        run_one(solver, p, mtype, threads, iparm_set, b);
        continue;
      }
      const vdx::bench::ChildEnd end =
          vdx::bench::run_in_child([&] { run_one(solver, p, mtype, threads, iparm_set, b); }, timeout_s);
      failures += vdx::bench::report_child_end(p.name, p.n, p.nnz(), mtype, solver, threads, timeout_s, end);
    }
  return failures == 0 ? 0 : 2;
}
