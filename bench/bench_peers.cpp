// The peer solvers the benchmark compares with, each on the same matrix and right-hand side:
// CHOLMOD's supernodal Cholesky (kinds 2, 4), UMFPACK (kinds 1, 11), the sequential MUMPS
// (kinds 1, 2, -2, 11 real; 3, 6, 13 complex) and the sequential SuperLU (kinds 1, 11 real;
// 3, 13 complex). Each is compiled only when CMake found it (VANDRIX_BENCH_HAVE_CHOLMOD,
// _UMFPACK, _MUMPS, _SUPERLU); the library never depends on them.
//
// Phases are timed like the library's: analysis (ordering and symbolic factorization), numerical
// factorization, solve (with the peer's default refinement). The operation count is the one each
// peer reports after its analysis (UMFPACK: after its factorization, as its symbolic estimate is
// only an upper bound).
#include <sys/time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "bench_run.h"

#ifdef VANDRIX_BENCH_HAVE_CHOLMOD
#include <cholmod.h>
#endif
#ifdef VANDRIX_BENCH_HAVE_UMFPACK
#include <umfpack.h>
#endif
#ifdef VANDRIX_BENCH_HAVE_MUMPS
#include <dmumps_c.h>
#include <mpi.h>
#include <zmumps_c.h>
#endif
#ifdef VANDRIX_BENCH_HAVE_SUPERLU
#include <slu_ddefs.h>
#include <slu_zdefs.h>
#endif

namespace vdx::bench {

namespace {

#ifdef VANDRIX_BENCH_HAVE_CHOLMOD
const char* cholmod_ordering_name(int ordering) {
  switch (ordering) {
    case CHOLMOD_NATURAL:
      return "natural";
    case CHOLMOD_GIVEN:
      return "given";
    case CHOLMOD_AMD:
      return "amd";
    case CHOLMOD_METIS:
      return "metis";
    case CHOLMOD_NESDIS:
      return "nesdis";
    case CHOLMOD_COLAMD:
      return "colamd";
    default:
      return "other";
  }
}

// Supernodal LL^T (LL^H for kind 4) of the stored lower triangle, default ordering choice.
bool run_cholmod(const Problem& p, const std::vector<double>& b, std::vector<double>& x, RunResult& r) {
  CompressedColumns lower = lower_columns(p);
  cholmod_common c;
  cholmod_l_start(&c);
  c.supernodal = CHOLMOD_SUPERNODAL;
  c.print = 0;
  cholmod_sparse A{};
  A.nrow = A.ncol = static_cast<size_t>(p.n);
  A.nzmax = lower.i.size();
  A.p = lower.p.data();
  A.i = lower.i.data();
  A.x = lower.x.data();
  A.stype = -1;
  A.itype = CHOLMOD_LONG;
  A.xtype = p.is_complex ? CHOLMOD_COMPLEX : CHOLMOD_REAL;
  A.dtype = CHOLMOD_DOUBLE;
  A.sorted = 1;
  A.packed = 1;
  cholmod_dense B{};
  B.nrow = static_cast<size_t>(p.n);
  B.ncol = 1;
  B.nzmax = B.nrow;
  B.d = B.nrow;
  B.x = const_cast<double*>(b.data());
  B.xtype = A.xtype;
  B.dtype = CHOLMOD_DOUBLE;
  r.status.assign(3, 0);

  double t0 = now();
  cholmod_factor* L = cholmod_l_analyze(&A, &c);
  r.analysis_s = now() - t0;
  if (!L) {
    r.status[0] = c.status;
    cholmod_l_finish(&c);
    return true;
  }
  r.operations = c.fl;
  const double fundamental = c.lnz;
  t0 = now();
  const int ok = cholmod_l_factorize(&A, L, &c);
  r.factor_s = now() - t0;
  if (!ok || c.status != CHOLMOD_OK) r.status[1] = c.status != CHOLMOD_OK ? c.status : -1;
  if (r.status[1] == 0) {
    r.factor_entries = static_cast<double>(L->is_super ? L->xsize : L->nzmax);
    t0 = now();
    cholmod_dense* X = cholmod_l_solve(CHOLMOD_A, L, &B, &c);
    r.solve_s = now() - t0;
    if (X) {
      std::memcpy(x.data(), X->x, sizeof(double) * x.size());
      cholmod_l_free_dense(&X, &c);
    } else {
      r.status[2] = c.status ? c.status : -1;
    }
  }
  char extra[160];
  std::snprintf(extra, sizeof extra, "ordering=%s fundamental_lnz=%.0f",
                cholmod_ordering_name(c.method[c.selected].ordering), fundamental);
  r.extra = extra;
  cholmod_l_free_factor(&L, &c);
  cholmod_l_finish(&c);
  return true;
}
#endif

#ifdef VANDRIX_BENCH_HAVE_UMFPACK
// LU with UMFPACK's default strategy and refinement, on the whole matrix in compressed columns.
bool run_umfpack(const Problem& p, const std::vector<double>& b, std::vector<double>& x, RunResult& r) {
  CompressedColumns A = full_columns(p);
  double control[UMFPACK_CONTROL], info[UMFPACK_INFO];
  umfpack_dl_defaults(control);
  r.status.assign(3, 0);
  void* symbolic = nullptr;
  void* numeric = nullptr;
  double estimate = 0;
  double t0 = now();
  int s = static_cast<int>(umfpack_dl_symbolic(p.n, p.n, A.p.data(), A.i.data(), A.x.data(), &symbolic, control, info));
  r.analysis_s = now() - t0;
  r.status[0] = s;
  if (s == UMFPACK_OK) {
    // The symbolic estimate is an upper bound (often far above): kept apart, while the count used
    // for GFLOP/s is the factorization's own.
    estimate = info[UMFPACK_FLOPS_ESTIMATE];
    t0 = now();
    s = static_cast<int>(umfpack_dl_numeric(A.p.data(), A.i.data(), A.x.data(), symbolic, &numeric, control, info));
    r.factor_s = now() - t0;
    r.status[1] = s;
    // L and U both count the diagonal (the unit one of L included): n counted once.
    r.factor_entries = info[UMFPACK_LNZ] + info[UMFPACK_UNZ] - p.n;
    r.operations = info[UMFPACK_FLOPS];
    if (s == UMFPACK_OK) {
      t0 = now();
      s = static_cast<int>(
          umfpack_dl_solve(UMFPACK_A, A.p.data(), A.i.data(), A.x.data(), x.data(), b.data(), numeric, control, info));
      r.solve_s = now() - t0;
      r.status[2] = s;
    }
  }
  char extra[160];
  std::snprintf(extra, sizeof extra, "strategy=%s refine_steps=%.0f symbolic_estimate_mflop=%.0f",
                info[UMFPACK_STRATEGY_USED] == UMFPACK_STRATEGY_SYMMETRIC ? "symmetric" : "unsymmetric",
                info[UMFPACK_IR_TAKEN], estimate * 1e-6);
  r.extra = extra;
  if (numeric) umfpack_dl_free_numeric(&numeric);
  if (symbolic) umfpack_dl_free_symbolic(&symbolic);
  return true;
}
#endif

#ifdef VANDRIX_BENCH_HAVE_MUMPS
void mumps_call(DMUMPS_STRUC_C& id) { dmumps_c(&id); }
void mumps_call(ZMUMPS_STRUC_C& id) { zmumps_c(&id); }

const char* mumps_ordering_name(int o) {
  switch (o) {
    case 0:
      return "amd";
    case 2:
      return "amf";
    case 3:
      return "scotch";
    case 4:
      return "pord";
    case 5:
      return "metis";
    case 6:
      return "qamd";
    default:
      return "other";
  }
}

// The sequential MUMPS on the stored entries as triplets (one triangle for the symmetric kinds:
// sym 1 for kind 2, 2 for -2 and 6), automatic ordering choice, no output.
template <class Struc, class Scalar>
bool run_mumps_typed(const Problem& p, int mtype, const std::vector<double>& b, std::vector<double>& x, RunResult& r) {
  static bool mpi_started = false;
  if (!mpi_started) {
    int argc = 0;
    char** argv = nullptr;
    MPI_Init(&argc, &argv);
    mpi_started = true;
  }
  std::vector<MUMPS_INT> irn(static_cast<size_t>(p.nnz())), jcn(irn.size());
  for (int i = 0; i < p.n; ++i)
    for (int q = p.ia[i] - 1; q < p.ia[i + 1] - 1; ++q) {
      irn[q] = i + 1;
      jcn[q] = p.ja[q];
    }
  // The values and the right-hand side are the interleaved pairs MUMPS's complex type holds.
  std::vector<double> values(p.a);
  x.assign(b.begin(), b.end());
  Struc id{};
  id.comm_fortran = -987654;  // MPI_COMM_WORLD of the Fortran side
  id.par = 1;
  id.sym = mtype == 2 ? 1 : (mtype == -2 || mtype == 6) ? 2 : 0;
  id.job = -1;
  mumps_call(id);
  id.icntl[0] = id.icntl[1] = id.icntl[2] = -1;
  id.icntl[3] = 0;
  id.n = p.n;
  id.nz = static_cast<MUMPS_INT>(p.nnz());
  id.nnz = p.nnz();
  id.irn = irn.data();
  id.jcn = jcn.data();
  id.a = reinterpret_cast<Scalar*>(values.data());
  id.rhs = reinterpret_cast<Scalar*>(x.data());
  id.nrhs = 1;
  id.lrhs = p.n;
  r.status.assign(3, 0);
  double* t[3] = {&r.analysis_s, &r.factor_s, &r.solve_s};
  // A factorization that runs out of its estimated workspace (INFOG(1) = -8 or -9) is run again
  // with ICNTL(14), the workspace relaxation in percent, doubled, as a user would; the time
  // reported is the successful attempt's, the attempts are counted in the line.
  int retries = 0;
  for (int job = 1; job <= 3; ++job) {
    id.job = job;
    const double t0 = now();
    mumps_call(id);
    *t[job - 1] = now() - t0;
    if (job == 2 && (id.infog[0] == -8 || id.infog[0] == -9) && retries < 6) {
      id.icntl[13] = 2 * std::max(id.icntl[13], 10);
      ++retries;
      --job;
      continue;
    }
    // Positive INFOG(1) values are warnings: the phase succeeded.
    r.status[job - 1] = std::min(id.infog[0], 0);
    if (job == 1) r.operations = id.rinfog[0];
    if (id.infog[0] < 0) break;
  }
  // INFOG(29): entries of the factors after the factorization (negative: in millions).
  const double entries = id.infog[28];
  r.factor_entries = entries < 0 ? -entries * 1e6 : entries;
  char extra[200];
  std::snprintf(extra, sizeof extra,
                "ordering=%s negative_pivots=%d mumps_mem_mb=%d infog1=%d "
                "icntl14=%d retries=%d",
                mumps_ordering_name(id.infog[6]), id.infog[11], id.infog[21], id.infog[0], id.icntl[13], retries);
  r.extra = extra;
  id.job = -2;
  mumps_call(id);
  return true;
}
#endif

#ifdef VANDRIX_BENCH_HAVE_SUPERLU
// The real and complex routines of SuperLU under one name each.
void slu_create_columns(SuperMatrix* A, int n, int nnz, double* x, int* rowind, int* colptr) {
  dCreate_CompCol_Matrix(A, n, n, nnz, x, rowind, colptr, SLU_NC, SLU_D, SLU_GE);
}
void slu_create_columns(SuperMatrix* A, int n, int nnz, doublecomplex* x, int* rowind, int* colptr) {
  zCreate_CompCol_Matrix(A, n, n, nnz, x, rowind, colptr, SLU_NC, SLU_Z, SLU_GE);
}
void slu_create_dense(SuperMatrix* B, int n, double* x) { dCreate_Dense_Matrix(B, n, 1, x, n, SLU_DN, SLU_D, SLU_GE); }
void slu_create_dense(SuperMatrix* B, int n, doublecomplex* x) {
  zCreate_Dense_Matrix(B, n, 1, x, n, SLU_DN, SLU_Z, SLU_GE);
}
void slu_gsequ(double*, SuperMatrix* A, double* R, double* C, double* rowcnd, double* colcnd, double* amax, int* info) {
  dgsequ(A, R, C, rowcnd, colcnd, amax, info);
}
void slu_gsequ(doublecomplex*, SuperMatrix* A, double* R, double* C, double* rowcnd, double* colcnd, double* amax,
               int* info) {
  zgsequ(A, R, C, rowcnd, colcnd, amax, info);
}
void slu_laqgs(double*, SuperMatrix* A, double* R, double* C, double rowcnd, double colcnd, double amax, char* equed) {
  dlaqgs(A, R, C, rowcnd, colcnd, amax, equed);
}
void slu_laqgs(doublecomplex*, SuperMatrix* A, double* R, double* C, double rowcnd, double colcnd, double amax,
               char* equed) {
  zlaqgs(A, R, C, rowcnd, colcnd, amax, equed);
}
void slu_gstrf(double*, superlu_options_t* o, SuperMatrix* AC, int relax, int panel, int* etree, int* perm_c,
               int* perm_r, SuperMatrix* L, SuperMatrix* U, GlobalLU_t* glu, SuperLUStat_t* stat, int* info) {
  dgstrf(o, AC, relax, panel, etree, nullptr, 0, perm_c, perm_r, L, U, glu, stat, info);
}
void slu_gstrf(doublecomplex*, superlu_options_t* o, SuperMatrix* AC, int relax, int panel, int* etree, int* perm_c,
               int* perm_r, SuperMatrix* L, SuperMatrix* U, GlobalLU_t* glu, SuperLUStat_t* stat, int* info) {
  zgstrf(o, AC, relax, panel, etree, nullptr, 0, perm_c, perm_r, L, U, glu, stat, info);
}
void slu_gstrs(double*, SuperMatrix* L, SuperMatrix* U, int* perm_c, int* perm_r, SuperMatrix* B, SuperLUStat_t* stat,
               int* info) {
  dgstrs(NOTRANS, L, U, perm_c, perm_r, B, stat, info);
}
void slu_gstrs(doublecomplex*, SuperMatrix* L, SuperMatrix* U, int* perm_c, int* perm_r, SuperMatrix* B,
               SuperLUStat_t* stat, int* info) {
  zgstrs(NOTRANS, L, U, perm_c, perm_r, B, stat, info);
}
int slu_query_space(double*, SuperMatrix* L, SuperMatrix* U, mem_usage_t* m) { return dQuerySpace(L, U, m); }
int slu_query_space(doublecomplex*, SuperMatrix* L, SuperMatrix* U, mem_usage_t* m) { return zQuerySpace(L, U, m); }

// LU with partial pivoting, the steps the simple driver (d/zgssvx) takes with its default options
// (equilibration, COLAMD column ordering, diagonal pivot threshold 1, no refinement), called one
// by one so that each phase is timed alone: analysis = the column ordering (get_perm_c) and the
// column elimination tree with its postorder (sp_preorder); factor = the equilibration
// (d/zgsequ, d/zlaqgs) and d/zgstrf, whose symbolic factorization goes along with the numerical
// one as the pivots are chosen; solve = d/zgstrs with the scaling of b and x. The equilibration
// runs before the ordering, in the driver's order, and only the pattern is used by the ordering.
template <class Scalar>
bool run_superlu_typed(const Problem& p, const std::vector<double>& b, std::vector<double>& x, RunResult& r) {
  const int n = p.n;
  CompressedColumns A_columns = full_columns(p);
  std::vector<int> colptr(A_columns.p.begin(), A_columns.p.end()), rowind(A_columns.i.begin(), A_columns.i.end());
  const int nnz = colptr[static_cast<size_t>(n)];
  Scalar* values = reinterpret_cast<Scalar*>(A_columns.x.data());
  constexpr size_t width = sizeof(Scalar) / sizeof(double);
  Scalar* tag = nullptr;  // picks the real or complex routine

  superlu_options_t options;
  set_default_options(&options);
  options.PrintStat = NO;
  SuperLUStat_t stat;
  StatInit(&stat);
  SuperMatrix A{}, AC{}, L{}, U{}, B{};
  slu_create_columns(&A, n, nnz, values, rowind.data(), colptr.data());
  x.assign(b.begin(), b.end());
  slu_create_dense(&B, n, reinterpret_cast<Scalar*>(x.data()));
  std::vector<int> perm_c(static_cast<size_t>(n)), perm_r(static_cast<size_t>(n)), etree(static_cast<size_t>(n));
  std::vector<double> R(static_cast<size_t>(n)), C(static_cast<size_t>(n));
  r.status.assign(3, 0);

  // Equilibration (the driver's Equil = YES): a zero row or column (info > 0) leaves A unscaled.
  double t0 = now();
  int info = 0;
  double rowcnd = 0, colcnd = 0, amax = 0;
  char equed[2] = {'N', '\0'};
  slu_gsequ(tag, &A, R.data(), C.data(), &rowcnd, &colcnd, &amax, &info);
  if (info == 0) slu_laqgs(tag, &A, R.data(), C.data(), rowcnd, colcnd, amax, equed);
  const bool row_scaled = equed[0] == 'R' || equed[0] == 'B';
  const bool column_scaled = equed[0] == 'C' || equed[0] == 'B';
  const double equilibration_s = now() - t0;

  t0 = now();
  get_perm_c(options.ColPerm, &A, perm_c.data());
  sp_preorder(&options, &A, perm_c.data(), etree.data(), &AC);
  r.analysis_s = now() - t0;

  GlobalLU_t glu{};
  const int panel_size = sp_ienv(1), relax = sp_ienv(2);
  info = 0;
  t0 = now();
  slu_gstrf(tag, &options, &AC, relax, panel_size, etree.data(), perm_c.data(), perm_r.data(), &L, &U, &glu, &stat,
            &info);
  r.factor_s = equilibration_s + (now() - t0);
  r.status[1] = info;
  r.operations = stat.ops[FACT];
  // 0 < info <= n: a zero pivot, the factors are complete; info > n: out of memory, none made.
  const bool have_factors = info >= 0 && info <= n;
  double lnz = 0, unz = 0, lu_mb = 0;
  if (have_factors) {
    // SuperLU's own count of L + U: its L and U counts both hold the diagonal, so n is taken off
    // once. The sum is the number of values the two stores hold (the supernodes' columns with
    // their diagonal blocks, and U above them), the zeros of the relaxed supernodes included.
    lnz = static_cast<SCformat*>(L.Store)->nnz;
    unz = static_cast<NCformat*>(U.Store)->nnz;
    r.factor_entries = lnz + unz - n;
    mem_usage_t memory{};
    slu_query_space(tag, &L, &U, &memory);
    lu_mb = memory.for_lu / 1048576.0;
  }
  if (info == 0) {
    t0 = now();
    if (row_scaled)
      for (size_t i = 0; i < static_cast<size_t>(n); ++i)
        for (size_t k = 0; k < width; ++k) x[i * width + k] *= R[i];
    slu_gstrs(tag, &L, &U, perm_c.data(), perm_r.data(), &B, &stat, &info);
    if (column_scaled)
      for (size_t i = 0; i < static_cast<size_t>(n); ++i)
        for (size_t k = 0; k < width; ++k) x[i * width + k] *= C[i];
    r.solve_s = now() - t0;
    r.status[2] = info;
  }
  char extra[200];
  std::snprintf(extra, sizeof extra, "ordering=colamd equed=%c lnz=%.0f unz=%.0f lu_mem_mb=%.1f panel_size=%d relax=%d",
                equed[0], lnz, unz, lu_mb, panel_size, relax);
  r.extra = extra;
  if (have_factors) {
    Destroy_SuperNode_Matrix(&L);
    Destroy_CompCol_Matrix(&U);
  }
  Destroy_CompCol_Permuted(&AC);
  Destroy_SuperMatrix_Store(&A);
  Destroy_SuperMatrix_Store(&B);
  StatFree(&stat);
  return true;
}
#endif

}  // namespace

bool peer_takes(const std::string& solver, int mtype) {
#ifdef VANDRIX_BENCH_HAVE_CHOLMOD
  if (solver == "cholmod") return mtype == 2 || mtype == 4;
#endif
#ifdef VANDRIX_BENCH_HAVE_UMFPACK
  if (solver == "umfpack") return mtype == 1 || mtype == 11;
#endif
#ifdef VANDRIX_BENCH_HAVE_MUMPS
  if (solver == "mumps")
    return mtype == 1 || mtype == 2 || mtype == -2 || mtype == 11 || mtype == 3 || mtype == 6 || mtype == 13;
#endif
#ifdef VANDRIX_BENCH_HAVE_SUPERLU
  // General LU on the whole matrix: the kinds stored whole.
  if (solver == "superlu") return mtype == 1 || mtype == 11 || mtype == 3 || mtype == 13;
#endif
  (void)solver;
  (void)mtype;
  return false;
}

std::string peers_built() {
  std::string s;
#ifdef VANDRIX_BENCH_HAVE_CHOLMOD
  s += "cholmod,";
#endif
#ifdef VANDRIX_BENCH_HAVE_UMFPACK
  s += "umfpack,";
#endif
#ifdef VANDRIX_BENCH_HAVE_MUMPS
  s += "mumps,";
#endif
#ifdef VANDRIX_BENCH_HAVE_SUPERLU
  s += "superlu,";
#endif
  if (!s.empty()) s.pop_back();
  return s;
}

bool run_peer(const std::string& solver, const Problem& p, int mtype, const std::vector<double>& b,
              std::vector<double>& x, RunResult& r) {
  if (!peer_takes(solver, mtype)) return false;
  r.solver = solver;
#ifdef VANDRIX_BENCH_HAVE_CHOLMOD
  if (solver == "cholmod") return run_cholmod(p, b, x, r);
#endif
#ifdef VANDRIX_BENCH_HAVE_UMFPACK
  if (solver == "umfpack") return run_umfpack(p, b, x, r);
#endif
#ifdef VANDRIX_BENCH_HAVE_MUMPS
  if (solver == "mumps")
    return p.is_complex ? run_mumps_typed<ZMUMPS_STRUC_C, ZMUMPS_COMPLEX>(p, mtype, b, x, r)
                        : run_mumps_typed<DMUMPS_STRUC_C, DMUMPS_COMPLEX>(p, mtype, b, x, r);
#endif
#ifdef VANDRIX_BENCH_HAVE_SUPERLU
  if (solver == "superlu")
    return p.is_complex ? run_superlu_typed<doublecomplex>(p, b, x, r) : run_superlu_typed<double>(p, b, x, r);
#endif
  (void)p;
  (void)b;
  (void)x;
  return false;
}

}  // namespace vdx::bench
