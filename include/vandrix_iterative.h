/*
 * vandrix_iterative.h: the iterative library of vandrix as a host calls it.
 *
 * Declares every exported entry of the iterative path and the iterative library: the path's
 * entry IterativeMorkScalar with its parameter and result records, the solver object and the
 * method table, the preconditioner record, the kind table and every kind's operations, the
 * multilevel solvers (smoothed aggregation, algebraic multigrid), the saddle-point entries,
 * the incomplete factors' estimators, the matchings, scalings and reorderings for
 * preconditioners, and the termination hook of a host optimizer. Nothing else of the library
 * includes this header; the direct solver's entries are in vandrix.h.
 *
 * Usable from C (C99 and later) and C++ with a plain -lvandrix. The records below are laid out
 * field for field as the library reads them; a host may fill its own (a matrix, a vector, a
 * permutation) and hand it to any entry. Conventions:
 *   - indices inside these records are 0-based (ia, ja of a matrix, the entries of a
 *     permutation); the by-address entries (names ending in "_") take 1-based arrays;
 *   - a complex value is a pair of doubles, real part first; is_complex = 1 marks a complex
 *     matrix or vector;
 *   - an smat in symmetric storage (sym = 1) holds the upper triangle, diagonal included,
 *     columns strictly increasing within a row;
 *   - records the library makes (the results of *_new, *_create, smat or vec results) are
 *     released with the matching *_free; a record the host filled stays the host's;
 *   - the library-wide records (morkPars, morkInfo, precon, methods, preconditioners, the
 *     kinds' templates *_class) are data objects of the library, declared weak below so that a
 *     host reads them through the GOT (their protected visibility forbids copy relocations);
 *   - every exported entry catches the library's own failures: a vector operation then
 *     answers null, a set-up 0, a method -1 (-2 for memory); the process goes on.
 */
#ifndef VANDRIX_ITERATIVE_H
#define VANDRIX_ITERATIVE_H

#include <stddef.h>
#include <stdint.h>

/* The library's data objects have protected visibility, which forbids the copy relocations a
 * position-independent executable makes for data it reads directly. Declared weak, they are
 * read through the GOT instead (with GCC and clang, with or without -fPIC or -pie). */
#if defined(__GNUC__)
#define VANDRIX_ITERATIVE_DATA __attribute__((weak))
#else
#define VANDRIX_ITERATIVE_DATA
#endif
#define VANDRIX_ITERATIVE_API

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Records ---- */

/* A dense vector: n entries (a complex entry counts once) at v, n doubles or 2n for a complex
 * vector. A host's own vector sets capacity to 0 (a view of its storage). */
typedef struct vec {
  int32_t n;
  double* v;
  int32_t capacity;   /* entries the storage holds; 0 for a view */
  int32_t is_complex; /* 0 real, 1 complex */
} vec;

/* A permutation or index list of n entries (0-based). */
typedef struct perm {
  uint32_t n;
  int32_t* p;
} perm;

/* A bit vector of size bits in nwords words. */
typedef struct bitvec {
  uint32_t size;
  uint32_t nwords;
  int32_t owns; /* 1: words go with the record */
  uint32_t* words;
} bitvec;

/* A list of indices with room for capacity entries, nentries in use. */
typedef struct jdxlist {
  uint32_t capacity;
  int32_t nentries;
  uint32_t* entries;
} jdxlist;

/* The cycles of a permutation: cycle c is elems[start[c] .. start[c+1]-1]. */
typedef struct permcycle {
  uint32_t n;
  int32_t ncycles;
  int32_t* elems; /* n */
  int32_t* start; /* n + 1 */
} permcycle;

/* y := alpha op(A) x + beta y, data first. */
typedef vec* (*linop_gemv_fn)(void* data, const vec* x, vec* y, double alpha, double beta);

/* The linear-operator header every matrix of the library carries. The library's own matrices
 * fill it; the entries below multiply a matrix through its ia, ja and a, so a host's own smat
 * may leave it zeroed. */
typedef struct linop {
  int32_t tag;
  int32_t m;
  int32_t n;
  void* data;
  const char* name;
  linop_gemv_fn gemv;
  linop_gemv_fn gemv_trans;
} linop;

/* A sparse matrix in 0-based compressed rows: row i holds ja[ia[i] .. ia[i+1]-1] with the
 * values a[...] (two doubles per entry when is_complex = 1). */
typedef struct smat {
  uint32_t m;         /* rows */
  uint32_t n;         /* columns */
  int32_t npos;       /* positive eigenvalues found by a factorization */
  int32_t nneg;       /* negative eigenvalues */
  int32_t nperturbed; /* perturbed pivots */
  uint32_t nnz;       /* stored entries */
  int32_t sym;        /* 1: upper triangle only */
  int32_t is_complex; /* 1: two doubles per value */
  int32_t* ia;        /* m + 1 row starts */
  int32_t* ja;        /* column indices */
  double* a;          /* values, or null for a structure */
  struct linop linop;
} smat;

struct precon;
struct direct_factorization;
struct mork_vandrix_state;

/* x := M^-1 b (or M^-T b); returns x. */
typedef vec* (*precon_apply_fn)(vec* x, struct precon* P, vec* b);
typedef struct precon* (*precon_create_fn)(void);
/* Builds the preconditioner for A: nonzero for success, 0 for failure. */
typedef int (*precon_setup_fn)(struct precon* P, smat* A);
/* Releases the kind's data and the record; phase is the public interface's phase. */
typedef void (*precon_free_fn)(struct precon* P, int phase);

/* A preconditioner (the type is written `struct precon`: `precon` also names the
 * current preconditioner of the iterative path, below): a kind's template (<kind>_class) copied by its constructor, with the
 * kind's data attached. Methods apply it through precon_solve and precon_solve_trans. */
struct precon {
  char name[32];
  precon_apply_fn apply;
  precon_apply_fn apply_trans; /* null when the kind has no transposed solve */
  precon_create_fn create;
  precon_setup_fn setup;
  precon_free_fn free;
  smat* A;            /* the matrix set up for (not owned) */
  void* M;            /* the kind's own data */
  double dpar[64];    /* real parameters and results, per kind */
  int32_t ipar[64];   /* integer parameters and results, per kind */
  int32_t is_complex; /* 1: works on complex vectors */
  int32_t phase;
  void* aux;
  int32_t* iparm;     /* the caller's iparm, handed on (not owned) */
  double* dparm;
  struct direct_factorization* direct;
  struct mork_vandrix_state* direct_state;
};

/* A row of the kind table. */
typedef struct precon_kind {
  char name[32];
  precon_create_fn create;
} precon_kind;

typedef struct solver solver;
/* The method-table form of a Krylov method. */
typedef int (*solver_method_fn)(smat* A, vec* x, vec* b, struct precon* P, int maxiter, solver* S, double epsilon);

/* The solver object (solver_new, solver_set_*, solver_solve). */
struct solver {
  solver_method_fn method;
  int64_t param;
  const char* name;
  struct precon* precon; /* handed to the method (not owned); null: none */
  double epsilon;       /* tolerance, 1e-8 after solver_new */
  int32_t maxiter;      /* step limit, 100 after solver_new */
  double rel_residual;  /* written by the method at its end */
  int32_t iterations;   /* written by the method at its end */
  vec* residual_history;
};

/* A row of the method table. */
typedef struct solver_method_row {
  char name[32];
  solver_method_fn method;
} solver_method_row;

/* The host's termination function: (n, x, r, iter, norm_b, norm_r) -> nonzero to stop. */
typedef int (*ipopt_function_fn)(int n, double* x, double* r, int iter, double norm_b, double norm_r);

/* An incomplete factor L D U (or L D L^T). */
typedef struct ldu {
  smat* L; /* strictly lower part by columns */
  smat* U; /* strictly upper part by rows, or null */
  vec* D;  /* the pivots */
} ldu;

/* The parallel incomplete LDL^T's factor (precon_parildlt_get_L, precon_parildlt_get_D). */
struct parildlt_ctx;
struct parildlt_part;
typedef struct parildlt_info {
  struct perm* ddist;
  struct perm* perm;
  struct perm* inv_perm;
  struct parildlt_ctx* ctx;
  struct parildlt_part* parts;
  int32_t N;
  vec* work;
} parildlt_info;

/* The smoothed-aggregation solver: smaggr_new writes the defaults; the host may change the
 * first seven fields before smaggr_setup_matrix. */
struct smaggr_level;
typedef struct smaggr {
  int32_t max_levels;    /* levels at most (default 5) */
  int32_t min_size;      /* a level of this order or smaller is not coarsened (default 10000) */
  double sparsify_fact;  /* strength threshold of level 0 (default 0.08) */
  double sparsify_base;  /* eps_k = sparsify_fact sparsify_base^k (default 0.5) */
  double omega;          /* damping of the prolongation smoothing (default 2/3) */
  int32_t pre_smooth;    /* symmetric Gauss-Seidel sweeps before the correction (default 2) */
  int32_t pst_smooth;    /* and after it (default 2) */
  int32_t nlevels;       /* levels built */
  int32_t bs;            /* block size of the last set-up */
  struct smaggr_level* levels;
  int32_t level_capacity;
} smaggr;

/* Algebraic multigrid: amg_new writes the defaults; the host may change the first six
 * fields before amg_setup_matrix. */
typedef struct amg_level {
  smat* A;
  int32_t owns_A;
  smat* R;
  smat* P;
  uint32_t nc;
  struct perm* perm;
  smat* A_ff;
  smat* A_fc;
  struct direct_factorization* direct;
} amg_level;
typedef struct amg {
  int32_t max_levels;   /* levels at most, 1..64 (default 4) */
  int32_t min_size;     /* a level of order <= min_size bs is not coarsened (default 200) */
  double strong_pos;    /* strength threshold of positive couplings (default 0.5) */
  double strong_neg;    /* of negative couplings and of blocks (default 0.25) */
  int32_t pre_smooth;   /* stored, not read (default 2) */
  int32_t pst_smooth;   /* likewise (default 2) */
  int32_t nlevels;      /* levels built */
  int32_t bs;           /* block size of the last set-up */
  amg_level levels[64];
} amg;

/* Parameters of one iterative-path call (InitMorkPars writes every default). */
typedef struct MorkPars {
  int32_t method;                   /* Krylov method: 0 PCG, 1 BiCGSTAB, 2 GMRES, 3 GMRES-DR, 4 QMR, 5 SQMR */
  int32_t max_iter;                 /* maximum number of iterations */
  int32_t max_iters_no_improvement; /* non-improvement limit handed to the method */
  int32_t restart;                  /* restart length of GMRES and GMRES-DR */
  double tolerance;                 /* stopping tolerance */
  int32_t stop_criterion;           /* 0 relative residual, 1 residual, 2 residual reduction */
  int32_t reserved_1;               /* stored, no effect */
  int32_t reserved_2;               /* stored, no effect */
  int32_t precon_type;              /* preconditioner code */
  double drop;                      /* drop tolerance of the incomplete factorizations */
  int32_t condest_strategy;         /* estimate strategy of the multilevel LDL^T */
  double bk_2x2_mode;               /* 2x2 mode of the tridiagonal-pivot LDL^T (truncated when used) */
  double kappa;                     /* bound on the estimated row norms of L^-1 */
  int32_t max_levels;               /* maximum number of multilevel levels */
  int32_t min_level_size;           /* minimum multilevel level size */
  double fill;                      /* fill factor */
  double schur_drop;                /* drop tolerance of the Schur complements */
  double pivot_1x1;                 /* 1x1 pivot threshold */
  double pivot_2x2;                 /* 2x2 pivot threshold */
  int32_t fill_max_mode;            /* must be 0 */
  int32_t verbosity;                /* message level of the iterative path */
  struct perm* perm;                           /* owned by the record; released by FreeMorkPars */
  void* work;                       /* owned by the record; released by FreeMorkPars */
  int32_t* iparm;                   /* the caller's iparm (64 entries) */
  double* dparm;                    /* the caller's dparm (64 entries) */
} MorkPars;
/* Results of one iterative-path call. */
typedef struct MorkInfo {
  int32_t iterations;               /* the method's iteration count */
  double rel_residual;              /* ||b - A x|| / ||b|| of the returned x (||b - A x|| when b = 0) */
  int64_t reserved_word_1;          /* set to 0 */
  int64_t pm_pivot_count;           /* pivot count of the permuted incomplete LDL^T (its code only) */
  int64_t reserved_word_2;          /* set to 0 */
  double memory_kb;                 /* estimated memory of the solve in KByte */
} MorkInfo;

/* ---- Entries, by the part of the library they belong to ---- */

/* ---- krylov/solver.h ---- */
/* The 11 methods by name, in search order: GS, BICGSTAB, QMR, SQMR, QMRPACK, PCG, PCG2,
 * GMRES, GMRESDR, SYMMLQ, MINRES. */
VANDRIX_ITERATIVE_DATA extern const solver_method_row methods[11];
/* 0 "relative residual", 1 "residual", 2 "residual reduction". */
VANDRIX_ITERATIVE_DATA extern const char* const mork_sc_names[3];
/* The registered termination function, or null (the initial state). */
VANDRIX_ITERATIVE_DATA extern ipopt_function_fn IpoptFunction;
/* A zeroed record, maxiter 100, epsilon 1e-8, the first row whose name equals `method`
 * ignoring case; no match: BICGSTAB, with the error "Solver `%s' unknown, using BICGSTAB!". */
VANDRIX_ITERATIVE_API solver* solver_new(const char* method);
VANDRIX_ITERATIVE_API void solver_free(solver* S);
VANDRIX_ITERATIVE_API void solver_set_maxiter(solver* S, int maxiter);
VANDRIX_ITERATIVE_API void solver_set_epsilon(solver* S, double epsilon);
VANDRIX_ITERATIVE_API void solver_set_precon(solver* S, struct precon* P);
VANDRIX_ITERATIVE_API void solver_set_param(solver* S, int64_t param);
/* residual_history := a new vector of maxiter entries (not initialised); returned. */
VANDRIX_ITERATIVE_API vec* solver_set_residual_history(solver* S);
/* The row index + 1 after choosing the row; 0 and S unchanged for no match. */
VANDRIX_ITERATIVE_API int solver_set_method_by_name(solver* S, const char* name);
/* The record's method with its precon, maxiter and epsilon; the history is cut to the
 * step count. Returns the method's result. */
VANDRIX_ITERATIVE_API int solver_solve(solver* S, smat* A, vec* x, vec* b);
/* IpoptFunction := fn (null clears it). */
VANDRIX_ITERATIVE_API void SetIpoptCallbackFunction(ipopt_function_fn fn);
/* *flag := 1 when a function is registered, else 0; returns 1. */
VANDRIX_ITERATIVE_API int ipopt_test_function_(int* flag);
/* *result := the registered function's answer (0 when none is registered); returns 1. */
VANDRIX_ITERATIVE_API int ipopt_terminate_(int* n, double* x, double* r, int* iter, double* norm_b,
                                        double* norm_r, int* result);
/* Writes v's entries one a line ("%24.16e"); complex: the real parts, " complex values ",
 * the imaginary parts. The file is opened without following a symlink. Returns 1, or 0
 * when the file cannot be opened, written or closed. */
VANDRIX_ITERATIVE_API int vec_save_debug(const vec* v, int is_complex, const char* path);

/* ---- krylov/solver_bicgstab.h ---- */
/* The step counter: the step at which the run stopped, maxiter + 1 when every step ran
 * (1 for maxiter < 1); -1 (-2 for memory) after the library's failure, x then as far as
 * the run came. */
VANDRIX_ITERATIVE_API int solve_bicgstab_param(smat* A, vec* x, vec* x_best, vec* b, struct precon*
                                        P, int maxiter, double tol, int noimp, int criterion,
                                        solver* S);
/* The method-table form: no best iterate, noimp = maxiter, criterion 0. */
VANDRIX_ITERATIVE_API int solve_bicgstab(smat* A, vec* x, vec* b, struct precon* P, int maxiter,
                                        solver* S, double epsilon);

/* ---- krylov/solver_gmres.h ---- */
/* The step counter: the steps taken when the run ended at a step (convergence, the step
 * limit, no improvement), one more than the steps taken when it ended at a restart; 1 when
 * no step is taken (maxiter < 1, or a zero initial residual: x is then already the
 * solution). No improvement: from step 6 on, at least noimp of the last 5 convergence rates
 * within 0.001 of 1 (0.01 below a relative residual of 1e-8), so a limit above 5 never ends
 * the run. Leaving at a step, x and x_best are the current iterate; ending at a restart,
 * x_best keeps the iterate of the best estimate, or the converged x. A restart length below 1
 * is taken as 1. -1 (-2 for memory) after the library's failure, x then as far as the run
 * came. */
VANDRIX_ITERATIVE_API int solve_gmres_param(smat* A, vec* x, vec* x_best, vec* b, struct precon* P,
                                        int maxiter, double tol, int noimp, int criterion, int
                                        restart, solver* S);
/* The method-table form: no best iterate, noimp = maxiter, criterion 0, restart 100. */
VANDRIX_ITERATIVE_API int solve_gmres(smat* A, vec* x, vec* b, struct precon* P, int maxiter,
                                      solver* S, double epsilon);

/* ---- krylov/solver_gmresdr.h ---- */
/* The parameter form: GMRES-DR(50, 20) with the relative-residual criterion; noimp,
 * criterion and restart are not used. Returns the steps (Arnoldi steps of the whole run), or
 * -1 (-2 for memory) after the library's failure with x and x_best untouched. */
VANDRIX_ITERATIVE_API int solve_gmresdr_param(smat* A, vec* x, vec* x_best, vec* b, struct precon*
                                        P, int maxiter, double tol, int noimp, int criterion, int
                                        restart, solver* S);
/* The method-table form (row "GMRESDR"): the parameter form without a best iterate. */
VANDRIX_ITERATIVE_API int solve_gmresdr(smat* A, vec* x, vec* b, struct precon* P, int maxiter,
                                        solver* S, double epsilon);

/* ---- krylov/solver_gs.h ---- */
/* One forward sweep over every row; A in general storage. */
VANDRIX_ITERATIVE_API int gs_iter(smat* A, vec* x, vec* b);
/* The forward sweep over rows from .. to - 1 (nothing when from >= to); A in general storage. */
VANDRIX_ITERATIVE_API int gs_iter_from_to(smat* A, vec* x, vec* b, uint32_t from, uint32_t to);
/* One symmetric sweep (forward, then backward) of the full matrix: general storage, or the
 * upper triangle of symmetric storage (its lower part gathered through one work vector). */
VANDRIX_ITERATIVE_API int sgs_iter(smat* A, vec* x, vec* b);
/* Forward sweeps until ||b - A x|| <= epsilon (the residual norm itself) or maxiter sweeps, at
 * least one; A in general storage; P is not used. Each sweep writes the line
 * "[GS step %3d, res.: %e, rate: %e] \n" on standard output. Returns the sweeps; S (when
 * given) receives them and the relative residual ||b - A x|| / ||b||. -1 (-2 for memory)
 * after the library's failure. */
VANDRIX_ITERATIVE_API int solve_gs(smat* A, vec* x, vec* b, struct precon* P, int maxiter, solver*
                                   S, double epsilon);

/* ---- krylov/solver_minres.h ---- */
/* The iterations taken; -1 (-2 for memory) after the library's failure. */
VANDRIX_ITERATIVE_API int solve_symmlq_shift(smat* A, vec* x, vec* b, struct precon* P, int maxiter,
                                        solver* S, double rtol, double shift);
/* The method-table form: shift 0. */
VANDRIX_ITERATIVE_API int solve_symmlq(smat* A, vec* x, vec* b, struct precon* P, int maxiter,
                                       solver* S, double epsilon);
/* The iterations taken (0 after the endings before the first iteration); -1 (-2 for memory)
 * after the library's failure. */
VANDRIX_ITERATIVE_API int solve_minres(smat* A, vec* x, vec* b, struct precon* P, int maxiter,
                                       solver* S, double rtol);

/* ---- krylov/solver_pcg.h ---- */
/* The step counter: k when the run converged or stopped improving at step k, maxiter when the
 * step limit ended it (at most maxiter - 1 steps are taken), 1 when no step is taken
 * (maxiter < 2, or a zero initial residual: x is then already the solution). A zero or
 * non-finite curvature <p, A p> (A or M not positive definite, a breakdown) ends the run
 * before the step changes x. -1 (-2 for memory) after the library's failure. */
VANDRIX_ITERATIVE_API int solve_pcg_param(smat* A, vec* x, vec* x_best, vec* b, struct precon* P,
                                        int maxiter, double tol, int noimp, int criterion, solver*
                                        S);
/* The method-table form: no best iterate, noimp = maxiter, criterion 0. */
VANDRIX_ITERATIVE_API int solve_pcg(smat* A, vec* x, vec* b, struct precon* P, int maxiter, solver*
                                    S, double epsilon);

/* ---- krylov/solver_pcg2.h ---- */
/* Steps while rho = <r, r> of the preconditioned residual r exceeds tol^2 ||b|| (the norm of
 * b, not its square), at most maxiter (none for maxiter < 1); returns the steps taken (0 when
 * the start already passes). S (when given) receives the steps and sqrt(rho), the absolute
 * norm of the last residual. A zero or non-finite curvature <p, M^-1 A p> ends the run.
 * -1 (-2 for memory) after the library's failure. */
VANDRIX_ITERATIVE_API int solve_pcg2(smat* A, vec* x, vec* b, struct precon* P, int maxiter, solver*
                                     S, double epsilon);

/* ---- krylov/solver_qmr.h ---- */
/* The step counter: the number of the last step, maxiter + 1 when the step limit ended the
 * run (1 for maxiter < 1). A preconditioner without a transposed solve is refused before any
 * work (its error line, -1, x unchanged); -1 (-2 for memory) after the library's failure. */
VANDRIX_ITERATIVE_API int solve_qmr_param(smat* A, vec* x, vec* x_best, vec* b, struct precon* P,
                                        int maxiter, double tol, int noimp, int criterion, solver*
                                        S);
/* The method-table form: no best iterate, noimp = maxiter, criterion 0. */
VANDRIX_ITERATIVE_API int solve_qmr(smat* A, vec* x, vec* b, struct precon* P, int maxiter, solver*
                                    S, double epsilon);
/* The row "QMRPACK", whose package the library does not have: the error line "QMRPACK not
 * available.", x unchanged, the counter 1 (S, when given, receives 0 steps). */
VANDRIX_ITERATIVE_API int solve_qmrpack(smat* A, vec* x, vec* b, struct precon* P, int maxiter,
                                        solver* S, double epsilon);

/* ---- krylov/solver_sqmr.h ---- */
VANDRIX_ITERATIVE_API int solve_sqmr_param(smat* A, vec* x, vec* x_best, vec* b, struct precon* P,
                                        int maxiter, double tol, int noimp, int* status, int
                                        criterion, solver* S);
/* The method-table form: no best iterate, noimp 5, criterion 0. */
VANDRIX_ITERATIVE_API int solve_sqmr(smat* A, vec* x, vec* b, struct precon* P, int maxiter, solver*
                                     S, double epsilon);
/* A plainer formulation with a non-improvement counter; status 0, 1 (sigma = 0, no
 * improvement or the step limit) or 2 (rho = 0). */
VANDRIX_ITERATIVE_API int solve_sqmr_param_drave(smat* A, vec* x, vec* x_best, vec* b, struct
                                        precon* P, int maxiter, double tol, int noimp, int* status,
                                        int criterion, solver* S);
/* Right preconditioning, real vectors. */
VANDRIX_ITERATIVE_API int solve_sqmr_right_param(smat* A, vec* x, vec* x_best, vec* b, struct
                                        precon* P, int maxiter, double tol, int noimp, int
                                        criterion, solver* S);
/* The matrix as a linear operator, real vectors; x_best and noimp are not used. */
VANDRIX_ITERATIVE_API int solve_sqmr_lo_param(linop* A, vec* x, vec* x_best, vec* b, struct precon*
                                        P, int maxiter, double tol, int noimp, int criterion,
                                        solver* S);

/* ---- multilevel/amg_setup.h ---- */
/* A new record with the defaults, or null when memory is refused. */
VANDRIX_ITERATIVE_API amg* amg_new(void);
/* Builds the hierarchy for the real square matrix A (general storage, or the upper triangle
 * of symmetric storage, which the hierarchy copies to full storage); A must outlive the
 * hierarchy. bs = 1 splits variables, bs > 1 nodes of bs consecutive variables. Level k is
 * the coarsest when max_levels is 1, when its order is <= min_size bs, or when it is level
 * max_levels - 1. Returns 1, or the failed set-up's result (above). */
VANDRIX_ITERATIVE_API int amg_setup_matrix(amg* ml, smat* A, int bs);
/* Releases the record and everything it built (never the caller's matrix); null is ignored. */
VANDRIX_ITERATIVE_API void amg_free(amg* ml);

/* ---- multilevel/amg_solution.h ---- */
/* One V-cycle from level k on x (start vector, result) with right-hand side b, both of level
 * k's order: smoothing, r := b - A_k x, the coarse correction x += P^T (P (cycle from zero on
 * R (P r))) with P the level's C/F permutation, smoothing. Returns ||r||_2 (the residual after
 * the pre-smoothing; 0 on the coarsest level), or -1 (-2 for memory) after a failure. step is
 * not read. */
VANDRIX_ITERATIVE_API double amg_solve_rec(amg* ml, int k, vec* x, vec* b, int step);
/* The stand-alone iteration from x: cycles until maxit cycles (at least one) or until the
 * residual norm after a cycle's pre-smoothing is <= tol (an absolute bound). spare is not
 * read. Returns the cycles run, or -1 (-2 for memory) after a failure (also for a residual
 * that is not finite). */
VANDRIX_ITERATIVE_API int amg_solve(amg* ml, vec* x, vec* b, vec* spare, int maxit, double tol);

/* ---- multilevel/indset_reorder.h ---- */
/* p := the identity; returns 1 (further arguments are ignored). */
VANDRIX_ITERATIVE_API int smat_reordering_identity(const smat* A, perm* p, ...);
/* Interleaved variables regrouped by equation: with q = m div ndof, variable j ndof + k of
 * node j < q moves to k q + j; the last m mod ndof variables (all of them when m < ndof) keep
 * their positions. ndof >= 1. Returns 0. */
VANDRIX_ITERATIVE_API int smat_reordering_equations(const smat* A, perm* p, uint32_t ndof);
/* The same with the components in the explicit order `order` (a permutation of 0..ndof-1):
 * variable j ndof + order[t] moves to t q + j. */
VANDRIX_ITERATIVE_API int smat_reordering_equations_expl(const smat* A, perm* p, uint32_t ndof,
                                        const uint32_t* order);
/* Real A: a column of a later block that a row of an earlier block couples to strictly above
 * thresh in modulus moves to the first such block (in row order, then entry order). The new
 * order holds, block by block, the block's own unattached columns in increasing index, then
 * the columns attached to it in increasing index. Returns 0. */
VANDRIX_ITERATIVE_API int smat_reordering_block_coupling(const smat* A, uint32_t nb, const uint32_t*
                                        sizes, uint32_t** new_sizes, perm* p, double thresh);
/* Three blocks (nb == 3) of a real A: a variable of block j (1 or 2) at local index d, with
 * S_b = Nr(j, b)[d] + Nc(b, j)[d] from the row and column 1-norms of the blocks, qualifies when
 * Nc(1, j)[d] > t1 or Nr(j, 1)[d] > t1 and moves to block j - 1 when
 * (S_2 + 1) - t3 ((S_0 - 1) + (S_1 - 1)) > t2. The new order as for the block coupling.
 * Returns 0. */
VANDRIX_ITERATIVE_API int smat_reordering_blocknorm_coupling(const smat* A, uint32_t nb, const
                                        uint32_t* sizes, uint32_t** new_sizes, perm* p, double t1,
                                        double t2, double t3);

/* ---- multilevel/solver_aml.h ---- */
/* One AML cycle for x (the start, then the result) and b with max_levels 5, min_size 100,
 * Galerkin projection, sparsify_fact 0.005, one Gauss-Seidel sweep before and after the
 * correction, ILUT parameters 0.001 and 30, correction ML_LU. 1 after the cycle, 0 for a
 * refused set-up (x unchanged), -1 (-2 for memory) after the library's failure. */
VANDRIX_ITERATIVE_API int solve_aml(smat* A, vec* x, vec* b);

/* ---- multilevel/solver_smaggr.h ---- */
/* A new record with the defaults, or null when memory is refused. */
VANDRIX_ITERATIVE_API smaggr* smaggr_new(void);
/* Builds the hierarchy for the real square matrix A (general storage, or the upper triangle
 * of symmetric storage, which the hierarchy copies to full storage); A must outlive the
 * hierarchy. bs = 1 aggregates variables, bs > 1 blocks of bs consecutive variables. For
 * k = 0, 1, ...: a level of order <= min_size, or level max_levels - 1, is the coarsest;
 * else eps_k = sparsify_fact sparsify_base^k, the aggregation (of the block-condensed matrix
 * when bs > 1), the tentative prolongation, P = (I - omega D^-1 A_eps) Pt, R = P^T and the
 * next level R A P. The coarsest level is factorized by the direct solver. Returns 1, or the
 * failed set-up's result (above). */
VANDRIX_ITERATIVE_API int smaggr_setup_matrix(smaggr* ml, smat* A, int bs);
/* One V-cycle from level k on x (start vector, result) with right-hand side b, both of level
 * k's order: pre_smooth sweeps, the coarse correction x += P (cycle on R (b - A x)),
 * pst_smooth sweeps; the coarsest level is solved directly. Returns ||b - A x||_2 after the
 * pre-smoothing (0 on the coarsest level), or -1 (-2 for memory) after a failure. */
VANDRIX_ITERATIVE_API double smaggr_solve_rec(smaggr* ml, int k, vec* x, vec* b);
/* The stand-alone iteration from x: cycles until maxit cycles (at least one) or until the
 * residual norm after a cycle's pre-smoothing is <= tol (an absolute bound). spare is not
 * read. Returns the cycles run, or -1 (-2 for memory) after a failure. */
VANDRIX_ITERATIVE_API int smaggr_solve(smaggr* ml, vec* x, vec* b, vec* spare, int maxit, double
                                       tol);
/* Releases the record and everything it built (never the caller's matrix); null is ignored. */
VANDRIX_ITERATIVE_API void smaggr_free(smaggr* ml);

/* ---- multilevel/solver_vandrix.h ---- */
VANDRIX_ITERATIVE_API int xxzaroxxvozerivuzov_(const int* phase, const int* n, const int* k, const
                                        int* ia, const int* ja, const double* a, const double* b,
                                        double* x);
VANDRIX_ITERATIVE_API int xxzaroxxvozerivuzovbounds_(const int* phase, const int* n, const int* k,
                                        const int* ia, const int* ja, const double* a, const double*
                                        b, double* x);

/* ---- path/iterative_mork.h ---- */
VANDRIX_ITERATIVE_API int IterativeMorkScalar(int reserved, MorkPars* pars, int n, int is_complex,
                                        int mtype, int32_t* ia, int32_t* ja, double* a, double* b,
                                        int phase, int solution_over_b, double* x, MorkInfo* info,
                                        int* expected_neg, int* n_perturbed, int* n_pos, int* n_neg,
                                        double* log_det, int* factor_nnz, double* rel_residual, int*
                                        iterations);

/* ---- path/mork_pars.h ---- */
/* The library-wide records (zero at load). */
VANDRIX_ITERATIVE_DATA extern MorkPars morkPars;
VANDRIX_ITERATIVE_DATA extern MorkInfo morkInfo;
/* Writes every default of the record: flag 0 for the iterative path of the direct solver's
 * entry, nonzero for tighter tolerances (1e-11, no dropping, preconditioner 4; the estimate
 * strategy is kept). perm and work are set to none without releasing them. Returns 1. */
VANDRIX_ITERATIVE_API int InitMorkPars(int flag, MorkPars* pars);
/* Stores each argument into the field of the same name (fill converted to double); the
 * other fields are untouched. Returns 1. */
VANDRIX_ITERATIVE_API int SetMorkPars(MorkPars* pars, int method, int max_iter, int
                                      max_iters_no_improvement, int restart, double tolerance, int
                                      stop_criterion, int reserved_1, int reserved_2, int
                                      precon_type, double drop, int fill, int fill_max_mode, int
                                      verbosity);
/* Releases perm and work when present and sets both to none. Returns 1. */
VANDRIX_ITERATIVE_API int FreeMorkPars(MorkPars* pars);

/* ---- precon/approx_inverse/precon_sainv.h ---- */
/* The templates "SAINV" and "BAINV": no transposed solve, no parameters. */
VANDRIX_ITERATIVE_DATA extern const struct precon sainv_class;
VANDRIX_ITERATIVE_DATA extern const struct precon bainv_class;
VANDRIX_ITERATIVE_API struct precon* precon_sainv_create(void);
VANDRIX_ITERATIVE_API int precon_sainv_setup(struct precon* P, smat* A);
VANDRIX_ITERATIVE_API vec* precon_sainv(vec* x, struct precon* P, vec* b);
VANDRIX_ITERATIVE_API void precon_sainv_free(struct precon* P, int phase);
VANDRIX_ITERATIVE_API struct precon* precon_bainv_create(void);
VANDRIX_ITERATIVE_API int precon_bainv_setup(struct precon* P, smat* A);
VANDRIX_ITERATIVE_API vec* precon_bainv(vec* x, struct precon* P, vec* b);
VANDRIX_ITERATIVE_API void precon_bainv_free(struct precon* P, int phase);

/* ---- precon/approx_inverse/precon_spai.h ---- */
/* The templates: "SPAIONE" (apply and transposed apply precon_spaione_apply and
 * precon_spaione_apply_trans, set-up precon_spaione_setup_sparse) and "SPAINDIAG" (apply
 * precon_spaindiag, no transposed solve, set-up precon_spaindiag_setup, ipar[0] = 1). */
VANDRIX_ITERATIVE_DATA extern const struct precon spaione_class;
VANDRIX_ITERATIVE_DATA extern const struct precon spaindiag_class;
VANDRIX_ITERATIVE_API struct precon* precon_spaione_create(void);
/* M by LSQR per column; returns 1 (0 after a refusal). */
VANDRIX_ITERATIVE_API int precon_spaione_setup_sparse(struct precon* P, smat* A);
/* M by a dense least-squares solution per column; returns 1 (0 after a refusal). A column
 * whose own row lies outside the rows its pattern touches (a structurally unsymmetric A)
 * keeps zero coefficients, with a warning. */
VANDRIX_ITERATIVE_API int precon_spaione_setup_dense(struct precon* P, smat* A);
/* x := M b (a new vector when x is null). */
VANDRIX_ITERATIVE_API vec* precon_spaione_apply(vec* x, struct precon* P, vec* b);
/* x := M^T b (a new vector when x is null). */
VANDRIX_ITERATIVE_API vec* precon_spaione_apply_trans(vec* x, struct precon* P, vec* b);
VANDRIX_ITERATIVE_API void precon_spaione_free(struct precon* P, int phase);
VANDRIX_ITERATIVE_API struct precon* precon_spaindiag_create(void);
VANDRIX_ITERATIVE_API struct precon* precon_spaindiag_create_param(int n_diag);
VANDRIX_ITERATIVE_API int precon_spaindiag_setup(struct precon* P, smat* A);
VANDRIX_ITERATIVE_API vec* precon_spaindiag(vec* x, struct precon* P, vec* b);
VANDRIX_ITERATIVE_API void precon_spaindiag_free(struct precon* P, int phase);

/* ---- precon/approx_inverse/precon_xfsai.h ---- */
VANDRIX_ITERATIVE_DATA extern const struct precon xfsai_class;
VANDRIX_ITERATIVE_DATA extern const struct precon mfsai_class;
VANDRIX_ITERATIVE_API struct precon* precon_xfsai_create(void);
/* ipar[0] := i0, ipar[1] := i1, ipar[2] := L, ipar[4] := pattern kind, ipar[3] := solution kind,
 * dpar[0..3] := d0..d3. */
VANDRIX_ITERATIVE_API struct precon* precon_xfsai_create_param(int i0, int i1, int L, int
                                        pattern_kind, int solution_kind, double d0, double d1,
                                        double d2, double d3);
VANDRIX_ITERATIVE_API int precon_xfsai_setup(struct precon* P, smat* A);
/* x := G^T (D (G b)) (a new vector when x is null); the transposed apply too. */
VANDRIX_ITERATIVE_API vec* precon_xfsai_apply(vec* x, struct precon* P, vec* b);
VANDRIX_ITERATIVE_API void precon_xfsai_free(struct precon* P, int phase);
VANDRIX_ITERATIVE_API struct precon* precon_mfsai_create(void);
/* ipar[0] := L, the prescribed marks and starts, ipar[3] := strategy, ipar[2] := pattern kind,
 * ipar[1] := solution kind, dpar[0..3] := d0..d3. */
VANDRIX_ITERATIVE_API struct precon* precon_mfsai_create_param(int L, bitvec* pivot_marks, perm*
                                        row_start, int strategy, int pattern_kind, int
                                        solution_kind, double d0, double d1, double d2, double d3);
VANDRIX_ITERATIVE_API int precon_mfsai_setup(struct precon* P, smat* A);
VANDRIX_ITERATIVE_API vec* precon_mfsai_apply(vec* x, struct precon* P, vec* b);
VANDRIX_ITERATIVE_API void precon_mfsai_free(struct precon* P, int phase);

/* ---- precon/approx_inverse/smat_symbolic.h ---- */
/* The pattern of the upper triangular factor of P A P^T (new index = P[old]), rows in the new
 * order, each row's diagonal first and its further columns increasing. A may be stored as
 * one triangle (symmetric flag set) or with both. The result's symmetric flag is copied from
 * A. Null after a refusal (a missing or non-square A, a P that is not a permutation of A's
 * order; the failure is logged) or a refused allocation. */
VANDRIX_ITERATIVE_API smat* smat_symbolic_fact(smat* A, perm* P);
/* The same factorization in dense-block form: row e's first entry is the last column d of
 * the dense run e, e+1, ..., d that the row holds, the further entries are its columns beyond
 * d in the order they were collected. */
VANDRIX_ITERATIVE_API smat* smat_symbolic_fact_dbc(smat* A, perm* P);
/* The same factorization kept as range codes ((column << 2) | kind: 1 a single column, 0 the
 * first and 2 the last column of a range) and returned expanded as a plain pattern with its
 * symmetric flag set. */
VANDRIX_ITERATIVE_API smat* smat_symbolic_fact_rc(smat* A, perm* P);

/* ---- precon/ildlt/condest.h ---- */
/* As condest_L_k_delayed without pivot and offset: p = 1 - r[k], m = -1 - r[k], *chosen = x
 * (m when nothing is listed), r[i] += v_i x, returns max(|p|, |m|). Step 0 clears r and the
 * counters, sets r[i] = v_i and the listed counters to 1, *chosen = 1, returns 1. */
VANDRIX_ITERATIVE_API double condest_L_k_indexed(const int32_t* P, const vec* v, int32_t cnt, vec*
                                        r, perm* counts, int32_t k, double* chosen);
/* Takes back a step: r[i] -= v_i x, counters shrink by one, for listed i > k. Returns 0, or
 * the error value. */
VANDRIX_ITERATIVE_API int condest_L_k_indexed_undo(const int32_t* P, const vec* v, int32_t cnt, vec*
                                        r, perm* counts, int32_t k, double x);
/* A unit lower factor L (real, by columns: row k of the smat holds column k; entries at or
 * above the diagonal of a row do not take part). Step k as condest_U_k_indexed with s = 1 on
 * row k; step 0 clears r, sets r[j] = L(j, 0) and est[0] = 0, returns 1. */
VANDRIX_ITERATIVE_API double condest_L_k(const smat* L, vec* est, vec* r, int32_t k);
/* Every step of condest_L_k on fresh vectors, each estimate printed with "%e\n" on standard
 * output; returns ||L||_inf ||est||_inf (smat_inf_norm of the matrix as stored). */
VANDRIX_ITERATIVE_API double condest_L(const smat* L);
/* The plain scheme: for k = 0 .. m-1, p = 1 - r[k], m = -1 - r[k], x = p when |p| > |m|, else
 * m; est[k] = x; r[j] += x L(j, k). Returns ||L||_inf ||est||_inf. (Column 0 takes part like
 * every other: an estimate that left it out would be one of another matrix.) */
VANDRIX_ITERATIVE_API double condest_L_simple(const smat* L);

/* ---- precon/ildlt/precon_ildlt_bk.h ---- */
VANDRIX_ITERATIVE_DATA extern const struct precon ildlt_bk_class;
VANDRIX_ITERATIVE_API struct precon* precon_ildlt_bk_create(void);
VANDRIX_ITERATIVE_API struct precon* precon_ildlt_bk_create_param(int drop_style, int mode_2x2, int
                                        fill_strategy, int marker_mode, double fill, double drop,
                                        double t1x1);
/* 1 after the factorization (a set-up again replaces the earlier factor); 0 after a refusal. */
VANDRIX_ITERATIVE_API int precon_ildlt_bk_setup(struct precon* P, smat* A);
/* x := (L D L^T)^-1 b; a new vector when x is null. */
VANDRIX_ITERATIVE_API vec* precon_ildlt_bk_apply(vec* x, struct precon* P, vec* b);
VANDRIX_ITERATIVE_API void precon_ildlt_bk_free(struct precon* P, int phase);
/* New symmetric D (with E beside each first index of a 2x2 pivot) and general L by columns
 * with its unit diagonal (a 2x2 pivot's two columns in rows j and j+1); null before set-up. */
VANDRIX_ITERATIVE_API smat* precon_ildlt_bk_get_D(const struct precon* P);
VANDRIX_ITERATIVE_API smat* precon_ildlt_bk_get_L(const struct precon* P);
/* The factor's memory in bytes; 0 before set-up. */
VANDRIX_ITERATIVE_API double precon_ildlt_bk_get_mem(const struct precon* P);

/* ---- precon/ildlt/precon_ildlt_colpiv.h ---- */
/* The template: name "ILDLT_COLPIV", apply = transposed apply = precon_ildlt_colpiv_apply. */
VANDRIX_ITERATIVE_DATA extern const struct precon ildlt_colpiv_class;
VANDRIX_ITERATIVE_API struct precon* precon_ildlt_colpiv_create(void);
/* The five integers go to ipar[0], ipar[2], ipar[3], ipar[1], ipar[4], the four doubles to
 * dpar[0], dpar[2], dpar[3], dpar[1]; null for modes it refuses. compens_target and perm stay
 * the caller's; a given perm is the starting order, reordered in place by the set-up. */
VANDRIX_ITERATIVE_API struct precon* precon_ildlt_colpiv_create_param(int drop_style, int
                                        small_pivot_mode, int mode_2x2, int max_fill_strat, int
                                        compensation, vec* compens_target, double drop, double t1x1,
                                        double t2x2, double fill, perm* perm);
/* Factors A; returns the slot count of L (also in ipar[7]), or 0 for a refused set-up. */
VANDRIX_ITERATIVE_API int precon_ildlt_colpiv_setup(struct precon* P, smat* A);
/* x := P^T L^-T D^-1 L^-1 P b; a new vector when x is null; null on a failure. */
VANDRIX_ITERATIVE_API vec* precon_ildlt_colpiv_apply(vec* x, struct precon* P, vec* b);
VANDRIX_ITERATIVE_API void precon_ildlt_colpiv_free(struct precon* P, int phase);

/* ---- precon/ildlt/precon_ildlt_sp.h ---- */
/* The template: name "ILDLT_STPIV", apply = transposed apply = precon_ildlt_stpiv_apply. */
VANDRIX_ITERATIVE_DATA extern const struct precon ildlt_stpiv_class;
VANDRIX_ITERATIVE_API struct precon* precon_ildlt_stpiv_create(void);
/* The five integers go to ipar[0], ipar[2], ipar[3], ipar[1], ipar[4], the four doubles to
 * dpar[0], dpar[2], dpar[3], dpar[1]. compens_target and perm stay the caller's; a given perm
 * is the starting order of the factorization, which reorders it in place. */
VANDRIX_ITERATIVE_API struct precon* precon_ildlt_stpiv_create_param(int drop_style, int
                                        small_pivot_mode, int mode_2x2, int max_fill_strat, int
                                        compensation, vec* compens_target, double drop, double t1x1,
                                        double t2x2, double fill, perm* perm, int is_complex);
/* Factors A; returns the slot count of L (also in ipar[7]), or 0 for a refused set-up. */
VANDRIX_ITERATIVE_API int precon_ildlt_stpiv_setup(struct precon* P, smat* A);
/* x := P^T L^-T D^-1 L^-1 P b; a new vector of b's kind when x is null; null on a failure. */
VANDRIX_ITERATIVE_API vec* precon_ildlt_stpiv_apply(vec* x, struct precon* P, vec* b);
VANDRIX_ITERATIVE_API void precon_ildlt_stpiv_free(struct precon* P, int phase);

/* ---- precon/ildlt/precon_ildlt_wspiv.h ---- */
/* The template: name "ILDLT_WSPIV", apply = transposed apply = precon_ildlt_wspiv_apply. */
VANDRIX_ITERATIVE_DATA extern const struct precon ildlt_wspiv_class;
VANDRIX_ITERATIVE_API struct precon* precon_ildlt_wspiv_create(void);
/* As precon_ildlt_colpiv_create_param. */
VANDRIX_ITERATIVE_API struct precon* precon_ildlt_wspiv_create_param(int drop_style, int
                                        small_pivot_mode, int mode_2x2, int max_fill_strat, int
                                        compensation, vec* compens_target, double drop, double t1x1,
                                        double t2x2, double fill, perm* perm);
/* Factors A; returns the number of entries of L (also in ipar[7]); 0 also for a refusal. */
VANDRIX_ITERATIVE_API int precon_ildlt_wspiv_setup(struct precon* P, smat* A);
VANDRIX_ITERATIVE_API vec* precon_ildlt_wspiv_apply(vec* x, struct precon* P, vec* b);
VANDRIX_ITERATIVE_API void precon_ildlt_wspiv_free(struct precon* P, int phase);

/* ---- precon/ildlt/precon_ildltpm.h ---- */
VANDRIX_ITERATIVE_DATA extern const struct precon ildltpm_class;
VANDRIX_ITERATIVE_API struct precon* precon_ildltpm_create(void);
VANDRIX_ITERATIVE_API struct precon* precon_ildltpm_create_param(int drop_style, int fill_strategy,
                                        perm* perm, double drop, double fill);
VANDRIX_ITERATIVE_API int precon_ildltpm_setup(struct precon* P, smat* A);
/* x := P^T (L D L^T)^-1 P b; a new vector when x is null. */
VANDRIX_ITERATIVE_API vec* precon_ildltpm_apply(vec* x, struct precon* P, vec* b);
VANDRIX_ITERATIVE_API void precon_ildltpm_free(struct precon* P, int phase);
/* The factor's memory in bytes; 0 before set-up. */
VANDRIX_ITERATIVE_API double precon_ildltpm_get_mem(const struct precon* P);

/* ---- precon/ildlt/precon_mildlt.h ---- */
/* The template: name "MILDLT", apply = transposed apply = precon_mildlt_apply. */
VANDRIX_ITERATIVE_DATA extern const struct precon mildlt_class;
VANDRIX_ITERATIVE_API struct precon* precon_mildlt_create(void);
/* The iterative path's argument list; iparm and dparm are kept in the record and never
 * written. */
VANDRIX_ITERATIVE_API struct precon* precon_mildlt_create_param(int drop_style, int preorder, int
                                        max_levels, int min_size, int max_fill_strat, int
                                        compensation, double kappa, double fill, double drop, double
                                        schur_drop, double t1x1, double t2x2, vec* compens_target,
                                        int condest_strat, int small_pivot_mode, int mode_2x2, int
                                        is_complex, int32_t* iparm, double* dparm);
/* Builds the levels; 1, or 0 for a failed set-up. */
VANDRIX_ITERATIVE_API int precon_mildlt_setup(struct precon* P, smat* A);
/* x := M^-1 b; a new vector of b's kind when x is null; null on a failure (a coarse level not
 * factorized included). */
VANDRIX_ITERATIVE_API vec* precon_mildlt_apply(vec* x, struct precon* P, vec* b);
/* Releases the levels; phases 11, 12, 13 and -1 release the record too (and level 0's
 * permutation and scaling), other phases keep it for a new set-up. */
VANDRIX_ITERATIVE_API void precon_mildlt_free(struct precon* P, int phase);
/* Byte size of the kind data plus one level record per level in use (no factor storage). */
VANDRIX_ITERATIVE_API double precon_mildlt_get_mem(const struct precon* P);
/* 1 when P was set up on a phase other than 11 and its coarse level (if any) is factorized, so
 * that the apply can run. */
VANDRIX_ITERATIVE_API int precon_mildlt_ready(const struct precon* P);

/* ---- precon/ildlt/precon_parildlt.h ---- */
/* The template: name "PARILDLT", apply = transposed apply = precon_parildlt_apply. */
VANDRIX_ITERATIVE_DATA extern const struct precon parildlt_class;
/* A record without distribution or permutation (its set-up is refused). */
VANDRIX_ITERATIVE_API struct precon* precon_parildlt_create(void);
/* As create; the integers go to ipar[5], ipar[0], ipar[2], ipar[3], ipar[4], ipar[1] and the
 * doubles to dpar[0], dpar[2], dpar[3], dpar[1] in argument order; ddist and perm are kept (not
 * copied). Null for the modes it can refuse without a matrix: a drop style other than 0 and 1,
 * small-pivot mode 2, a fill strategy other than 1, an estimate strategy outside 0 .. 5. */
VANDRIX_ITERATIVE_API struct precon* precon_parildlt_create_param(perm* ddist, int i5, int
                                        drop_style, int small_pivot_mode, int i3, int condest_strat,
                                        double drop, double t1x1, double d3, double fill, int
                                        max_fill_strat, perm* perm);
/* Factors A; 1, or 0 for a refused set-up (the previous factor is released either way). */
VANDRIX_ITERATIVE_API int precon_parildlt_setup(struct precon* P, smat* A);
/* x := P^T L^-T D^-1 L^-1 P b; a new vector when x is null; null on a failure. */
VANDRIX_ITERATIVE_API vec* precon_parildlt_apply(vec* x, struct precon* P, vec* b);
VANDRIX_ITERATIVE_API void precon_parildlt_free(struct precon* P, int phase);
/* A new n x n real symmetric matrix with the entry (k, D[k]) in row k for every column of every
 * part; null before a set-up. */
VANDRIX_ITERATIVE_API smat* precon_parildlt_get_D(const parildlt_info* F);
/* Not computed: always -1. */
VANDRIX_ITERATIVE_API double precon_parildlt_get_mem(const struct precon* P);

/* ---- precon/ilu/ldu.h ---- */
/* A triple with all three parts absent. */
VANDRIX_ITERATIVE_API ldu* ldu_new(void);
/* L m x n and U n x m with room for nnz entries each, D of length n (contents not set). */
VANDRIX_ITERATIVE_API ldu* ldu_new_dim(int n, int m, int nnz);
/* L, U and D (each when present), then the record; null is ignored. */
VANDRIX_ITERATIVE_API void ldu_free(ldu* F);
/* x := (L (D + U))^-1 b. x exists and has b's length; b is not changed. Return x. */
VANDRIX_ITERATIVE_API vec* ldu_fw_bw_solve_ldu(ldu* F, vec* x, vec* b);
/* x := (L D L^T)^-1 b; U is not read. */
VANDRIX_ITERATIVE_API vec* ldu_fw_bw_solve_ldlt(ldu* F, vec* x, vec* b);
VANDRIX_ITERATIVE_API vec* ldu_fw_bw_solve_ldlt_V1(ldu* F, vec* x, vec* b);
/* x := ((D + S)^T D^-1 (D + S))^-1 b with S the L matrix read by rows; U is not read. */
VANDRIX_ITERATIVE_API vec* ldu_fw_bw_solve_udut(ldu* F, vec* x, vec* b);
/* A general real matrix with sorted rows split into a triple: L by columns (exactly its
 * strictly lower entries); unless lower_only, D (0 for a row without a diagonal entry) and
 * U sized exactly for the strictly upper entries. */
VANDRIX_ITERATIVE_API ldu* smat_to_ldu(smat* A, int lower_only);
/* The parts selected by mask (1 L, 2 D, 4 U) assembled into one general matrix with sorted
 * rows; L must exist (its column starts are read). Its order is the rows of the last
 * selected part. */
VANDRIX_ITERATIVE_API smat* ldu_to_smat(ldu* F, unsigned int mask);
/* A dense printout on standard output in blocks of 10 columns, for at most 40 rows. */
VANDRIX_ITERATIVE_API void ldu_print(ldu* F);

/* ---- precon/ilu/precon_ichol.h ---- */
/* name "CHOLESKY" (the kind "ICHOL"), apply and transposed apply precon_cholesky_apply. */
VANDRIX_ITERATIVE_DATA extern const struct precon cholesky_class;
VANDRIX_ITERATIVE_API struct precon* precon_cholesky_create(void);
VANDRIX_ITERATIVE_API struct precon* precon_cholesky_create_param(int drop_style, double drop);
VANDRIX_ITERATIVE_API int precon_cholesky_setup(struct precon* P, smat* A);
/* x := (G G^T)^-1 b; a new vector when x is null. */
VANDRIX_ITERATIVE_API vec* precon_cholesky_apply(vec* x, struct precon* P, vec* b);
VANDRIX_ITERATIVE_API void precon_cholesky_free(struct precon* P, int phase);
/* The same two substitutions with a given G into an existing x (b unchanged); returns x. */
VANDRIX_ITERATIVE_API vec* smat_fw_bw_solve_llt(smat* G, vec* x, vec* b);
/* name "LDLT" (the kind "ILDLT"), apply and transposed apply precon_ldlt_apply. */
VANDRIX_ITERATIVE_DATA extern const struct precon ldlt_class;
VANDRIX_ITERATIVE_API struct precon* precon_ldlt_create(void);
VANDRIX_ITERATIVE_API struct precon* precon_ldlt_create_param(int drop_style, double drop);
VANDRIX_ITERATIVE_API int precon_ldlt_setup(struct precon* P, smat* A);
/* x := (L D L^T)^-1 b through ldu_fw_bw_solve_ldlt; a new vector when x is null. */
VANDRIX_ITERATIVE_API vec* precon_ldlt_apply(vec* x, struct precon* P, vec* b);
VANDRIX_ITERATIVE_API void precon_ldlt_free(struct precon* P, int phase);

/* ---- precon/ilu/precon_ilu0.h ---- */
/* The template: name "ILU0", apply precon_ilu0, no transposed solve. */
VANDRIX_ITERATIVE_DATA extern const struct precon ilu0_class;
VANDRIX_ITERATIVE_API struct precon* precon_ilu0_create(void);
/* 1 after the factorization; 0 (nothing kept) for a matrix in symmetric storage, a complex
 * matrix, a matrix holding a value that is not finite, or a factor holding a zero pivot or a
 * value that is not finite (an updated pivot that became 0 makes its column of L infinite). */
VANDRIX_ITERATIVE_API int precon_ilu0_setup(struct precon* P, smat* A);
/* x := (L (D + U))^-1 b; a new vector when x is null. */
VANDRIX_ITERATIVE_API vec* precon_ilu0(vec* x, struct precon* P, vec* b);
VANDRIX_ITERATIVE_API void precon_ilu0_free(struct precon* P, int phase);

/* ---- precon/ilu/precon_iluc.h ---- */
/* The template: name "ILUC", apply precon_iluc, no transposed solve. */
VANDRIX_ITERATIVE_DATA extern const struct precon iluc_class;
VANDRIX_ITERATIVE_API struct precon* precon_iluc_create(void);
VANDRIX_ITERATIVE_API struct precon* precon_iluc_create_param(int drop_style, int max_fill_strat,
                                        double drop, double fill, double pivot_threshold);
/* 1 after a complete factorization; 0 (nothing kept) for a matrix in symmetric storage, a
 * complex matrix, a matrix or factor holding a value that is not finite, drop style 1 or a
 * fill strategy other than 1. */
VANDRIX_ITERATIVE_API int precon_iluc_setup(struct precon* P, smat* A);
/* x := S Q^T (L (D + U))^-1 Q P R b; a new vector when x is null. */
VANDRIX_ITERATIVE_API vec* precon_iluc(vec* x, struct precon* P, vec* b);
VANDRIX_ITERATIVE_API void precon_iluc_free(struct precon* P, int phase);

/* ---- precon/ilu/precon_ilut.h ---- */
/* The template: name "ILUT", apply precon_ilut, no transposed solve. */
VANDRIX_ITERATIVE_DATA extern const struct precon ilut_class;
VANDRIX_ITERATIVE_API struct precon* precon_ilut_create(void);
VANDRIX_ITERATIVE_API struct precon* precon_ilut_create_param(int lfil, double drop);
/* 1 after a complete factorization; 0 (nothing kept) for lfil below 1, a matrix in symmetric
 * storage, a complex matrix, an empty or all-zero row of Â or a matrix or factor holding a
 * value that is not finite. */
VANDRIX_ITERATIVE_API int precon_ilut_setup(struct precon* P, smat* A);
VANDRIX_ITERATIVE_API vec* precon_ilut(vec* x, struct precon* P, vec* b);
VANDRIX_ITERATIVE_API void precon_ilut_free(struct precon* P, int phase);

/* ---- precon/precon.h ---- */
/* The kind table of the kinds this build provides, ended by rows with an empty name and no
 * constructor. */
VANDRIX_ITERATIVE_DATA extern const precon_kind preconditioners[];
/* The first row whose name equals `name` ignoring case: its constructor's result; null for
 * an unknown name (no message). */
VANDRIX_ITERATIVE_API struct precon* precon_new_by_name(const char* name);
/* P's set-up for A, or 1 with the debug line "No setup necessary." when P has none. */
VANDRIX_ITERATIVE_API int precon_setup(struct precon* P, smat* A);
/* x := M^-1 b. No P: a copy of b (into x, or new). No x: a new zero vector of b's kind.
 * x == b: solved through a temporary and copied back. */
VANDRIX_ITERATIVE_API vec* precon_solve(vec* x, struct precon* P, vec* b);
/* x := M^-T b; the kind decides what x == b means. A kind without a transposed solve logs the
 * error "Preconditioner doesn't support transposed solution." and answers null (x unchanged). */
VANDRIX_ITERATIVE_API vec* precon_solve_trans(vec* x, struct precon* P, vec* b);
/* P's free with the phase; nothing for null. */
VANDRIX_ITERATIVE_API void precon_free(struct precon* P, int phase);

/* ---- precon/precon_amg.h ---- */
/* The template: name "AMG", apply precon_amg, no transposed solve, ipar[0] = 1. */
VANDRIX_ITERATIVE_DATA extern const struct precon amg_class;
/* A hierarchy of at most 3 levels, coarsening levels of order above 3 (min size 3), strong_pos
 * 0.5, strong_neg 0.25, block size 1. */
VANDRIX_ITERATIVE_API struct precon* precon_amg_create(void);
/* The hierarchy's max_levels, min_size, pre_smooth and pst_smooth (the last two are stored,
 * the cycle smooths with five GMRES steps), the block size ipar[0] := bs, strong_pos := t and
 * strong_neg := t / 2. */
VANDRIX_ITERATIVE_API struct precon* precon_amg_create_param(int max_levels, int min_size, int
                                        pre_smooth, int pst_smooth, int bs, double t);
/* Builds the hierarchy for A with block size ipar[0]: 1, or 0 for a failed set-up (the
 * hierarchy's refusals and failures, amg_setup.h, after their lines; nothing kept). A must
 * outlive the preconditioner. */
VANDRIX_ITERATIVE_API int precon_amg_setup(struct precon* P, smat* A);
/* y := one V-cycle for x from y's content (a new zero vector when y is null); returns y, or
 * null after a failure (a record without a hierarchy, vectors of another order). */
VANDRIX_ITERATIVE_API vec* precon_amg(vec* y, struct precon* P, vec* x);
VANDRIX_ITERATIVE_API void precon_amg_free(struct precon* P, int phase);

/* ---- precon/precon_aml.h ---- */
/* The template: name "AML", apply precon_aml, no transposed solve. */
VANDRIX_ITERATIVE_DATA extern const struct precon aml_class;
/* max_levels 1, min_size 1, sparsify_fact 0.005, one step before and after the correction. */
VANDRIX_ITERATIVE_API struct precon* precon_aml_create(void);
VANDRIX_ITERATIVE_API struct precon* precon_aml_create_param(int max_levels, int min_size, int
                                        pre_smooth, int pst_smooth, double sparsify_fact);
/* The parameters printed (statistics), then the hierarchy for A (not owned); 1 or 0. */
VANDRIX_ITERATIVE_API int precon_aml_setup(struct precon* P, smat* A);
/* One cycle for x (start and result) with right-hand side b (not changed); a new zero start
 * when x is null. */
VANDRIX_ITERATIVE_API vec* precon_aml(vec* x, struct precon* P, vec* b);
/* The structure and the record; null is ignored. */
VANDRIX_ITERATIVE_API void precon_aml_free(struct precon* P, int phase);

/* ---- precon/precon_augblock.h ---- */
VANDRIX_ITERATIVE_DATA extern const struct precon augblock_class;
VANDRIX_ITERATIVE_API struct precon* precon_augblock_create(void);
VANDRIX_ITERATIVE_API struct precon* precon_augblock_create_param(void);
/* 1 after the set-up; 0 (nothing kept) for a complex or non-square matrix or one without values. */
VANDRIX_ITERATIVE_API int precon_augblock_setup(struct precon* P, smat* A);
/* y := P^-1 x (a new vector when y is null); null (y untouched) before the set-up or for
 * vectors of another length. */
VANDRIX_ITERATIVE_API vec* precon_augblock_apply(vec* y, struct precon* P, vec* x);
VANDRIX_ITERATIVE_API void precon_augblock_free(struct precon* P, int phase);

/* ---- precon/precon_block_gs.h ---- */
/* The template: name "BLOCKGS", apply precon_block_gs, no transposed solve. */
VANDRIX_ITERATIVE_DATA extern const struct precon block_gs_class;
VANDRIX_ITERATIVE_API struct precon* precon_block_gs_create(void);
/* nb blocks of the given sizes (null: smat_find_blocks at the set-up), method 0 .. 3 and
 * omega; the record is named "BLOCK-<method>". Null for nb below 1 or another method. */
VANDRIX_ITERATIVE_API struct precon* precon_block_gs_create_param(int nb, const int* sizes, int
                                        method, double omega);
VANDRIX_ITERATIVE_API int precon_block_gs_setup(struct precon* P, smat* A);
/* y := M^-1 x (a new vector when y is null); null (y untouched) before the set-up, for a
 * vector of another length, an unknown method or a failed inner solve. */
VANDRIX_ITERATIVE_API vec* precon_block_gs(vec* y, struct precon* P, vec* x);
VANDRIX_ITERATIVE_API void precon_block_gs_free(struct precon* P, int phase);

/* ---- precon/precon_blocklu.h ---- */
/* The template: name "BLOCKLU", apply precon_blocklu, no transposed solve. */
VANDRIX_ITERATIVE_DATA extern const struct precon blocklu_class;
VANDRIX_ITERATIVE_API struct precon* precon_blocklu_create(void);
/* num_blocks (1 .. 4) blocks of the given sizes; null for another count or no sizes. */
VANDRIX_ITERATIVE_API struct precon* precon_blocklu_create_param(int num_blocks, const int* sizes);
VANDRIX_ITERATIVE_API int precon_blocklu_setup(struct precon* P, smat* A);
/* y := M^-1 x (a new vector when y is null); null (y untouched) before the set-up or for a
 * vector of another length. */
VANDRIX_ITERATIVE_API vec* precon_blocklu(vec* y, struct precon* P, vec* x);
VANDRIX_ITERATIVE_API void precon_blocklu_free(struct precon* P, int phase);

/* ---- precon/precon_cp_direct.h ---- */
/* The template: name "CP_DIRECT", apply precon_cp_direct, no transposed solve, ipar[0] = -1. */
VANDRIX_ITERATIVE_DATA extern const struct precon cp_direct_class;
VANDRIX_ITERATIVE_API struct precon* precon_cp_direct_create(void);
/* ipar[0] := size (negative: guessed at the set-up). */
VANDRIX_ITERATIVE_API struct precon* precon_cp_direct_create_param(int size);
/* The derived matrix of A (not owned) factorized; the factor's entry count (at least 1), or 0. */
VANDRIX_ITERATIVE_API int precon_cp_direct_setup(struct precon* P, smat* A);
/* x := M^-1 b; a new vector when x is null. */
VANDRIX_ITERATIVE_API vec* precon_cp_direct(vec* x, struct precon* P, vec* b);
/* The factorization, the derived matrix and the record; null is ignored. */
VANDRIX_ITERATIVE_API void precon_cp_direct_free(struct precon* P, int phase);

/* ---- precon/precon_diag.h ---- */
/* The template: name "DIAG", apply precon_diag, no transposed solve, set-up
 * precon_diag_setup, free precon_diag_free. */
VANDRIX_ITERATIVE_DATA extern const struct precon diag_class;
VANDRIX_ITERATIVE_API struct precon* precon_diag_create(void);
/* P's A := A and M := the inverted diagonal (complex when A is); returns 1. */
VANDRIX_ITERATIVE_API int precon_diag_setup(struct precon* P, smat* A);
/* x := M .* b (complex products for a complex M); a new vector when x is null. */
VANDRIX_ITERATIVE_API vec* precon_diag(vec* x, struct precon* P, vec* b);
VANDRIX_ITERATIVE_API void precon_diag_free(struct precon* P, int phase);

/* ---- precon/precon_dummy.h ---- */
/* The template: name "DUMMY", apply and apply_trans precon_dummy, no set-up; dpar[0] = 0.001
 * and ipar[0] = 20 (defaults the kind does not use). */
VANDRIX_ITERATIVE_DATA extern const struct precon dummy_class;
VANDRIX_ITERATIVE_API struct precon* precon_dummy_create(void);
/* x := b (a new copy of b when x is null); P is required. */
VANDRIX_ITERATIVE_API vec* precon_dummy(vec* x, struct precon* P, vec* b);
VANDRIX_ITERATIVE_API void precon_dummy_free(struct precon* P, int phase);

/* ---- precon/precon_lu.h ---- */
/* The template: name "LU", apply precon_lu, no transposed solve. */
VANDRIX_ITERATIVE_DATA extern const struct precon lu_class;
VANDRIX_ITERATIVE_API struct precon* precon_lu_create(void);
/* M := the factorization of A (A not owned; it must outlive the record); 1 or 0. */
VANDRIX_ITERATIVE_API int precon_lu_setup(struct precon* P, smat* A);
/* x := A^-1 b; a new vector when x is null. */
VANDRIX_ITERATIVE_API vec* precon_lu(vec* x, struct precon* P, vec* b);
/* The factorization and the record; null is ignored. */
VANDRIX_ITERATIVE_API void precon_lu_free(struct precon* P, int phase);

/* ---- precon/precon_mps_diag.h ---- */
VANDRIX_ITERATIVE_DATA extern const struct precon mps_diag_class;
VANDRIX_ITERATIVE_API struct precon* precon_mps_diag_create(void);
/* Nonzero on success; 0 (nothing kept) for a matrix without values or of another order than
 * the vectors later applied. */
VANDRIX_ITERATIVE_API int precon_mps_diag_setup(struct precon* P, smat* A);
/* y := P^-1 x; a new vector when y is null; null (y untouched) before the set-up or for a
 * vector of another length. */
VANDRIX_ITERATIVE_API vec* precon_mps_diag(vec* y, struct precon* P, vec* x);
VANDRIX_ITERATIVE_API void precon_mps_diag_free(struct precon* P, int phase);

/* ---- precon/precon_schilders.h ---- */
/* The template: name "SCHILDERS", apply and transposed apply precon_schilders_apply. */
VANDRIX_ITERATIVE_DATA extern const struct precon schilders_class;
VANDRIX_ITERATIVE_API struct precon* precon_schilders_create(void);
/* The split size := size. */
VANDRIX_ITERATIVE_API struct precon* precon_schilders_create_param(int size);
/* Refuses: 0 after its error line. */
VANDRIX_ITERATIVE_API int precon_schilders_setup(struct precon* P, smat* A);
/* Refused: null (there is no set-up to apply). */
VANDRIX_ITERATIVE_API vec* precon_schilders_apply(vec* x, struct precon* P, vec* b);
/* The kind's data and the record; null is ignored. */
VANDRIX_ITERATIVE_API void precon_schilders_free(struct precon* P, int phase);

/* ---- precon/precon_smaggr.h ---- */
/* The template: name "SMAGGR", apply and transposed apply precon_smaggr_apply, ipar[0] = 5. */
VANDRIX_ITERATIVE_DATA extern const struct precon smaggr_class;
VANDRIX_ITERATIVE_API struct precon* precon_smaggr_create(void);
VANDRIX_ITERATIVE_API struct precon* precon_smaggr_create_param(int bs, int max_levels, int
                                        min_size, int pre_smooth, int pst_smooth, double
                                        sparsify_fact, double sparsify_base, double omega);
/* The hierarchy for A (not owned) with block size ipar[0]; 1 or 0. */
VANDRIX_ITERATIVE_API int precon_smaggr_setup(struct precon* P, smat* A);
/* One V-cycle for x (start and result) with right-hand side b (not changed); a new zero start
 * when x is null. */
VANDRIX_ITERATIVE_API vec* precon_smaggr_apply(vec* x, struct precon* P, vec* b);
/* The hierarchy, the record of SMAGGR and the kind's record; null is ignored. */
VANDRIX_ITERATIVE_API void precon_smaggr_free(struct precon* P, int phase);

/* ---- precon/precon_sor.h ---- */
/* The template: name "SOR", apply precon_sor, no transposed solve. */
VANDRIX_ITERATIVE_DATA extern const struct precon sor_class;
/* ipar[0] := 2 sweeps, dpar[0] := omega 1.0. */
VANDRIX_ITERATIVE_API struct precon* precon_sor_create(void);
VANDRIX_ITERATIVE_API struct precon* precon_sor_create_param(int sweeps, double omega);
/* P's A := A; nothing is computed; returns 1. A must outlive the preconditioner. */
VANDRIX_ITERATIVE_API int precon_sor_setup(struct precon* P, smat* A);
/* The sweeps on x (a new zero vector when null); returns x. */
VANDRIX_ITERATIVE_API vec* precon_sor(vec* x, struct precon* P, vec* b);
VANDRIX_ITERATIVE_API void precon_sor_free(struct precon* P, int phase);

/* ---- precon/reorder/equilibrate.h ---- */
/* The dual pass on G, which holds logarithms already; d receives the duals. Returns 0, -1, -2. */
VANDRIX_ITERATIVE_API int smat_sym_dual(const smat* G, vec* d);
/* Symmetric equilibration of A (upper triangle, each row's diagonal first among its entries
 * with column >= row) by the largest scaled entry of each row and column, with a by-product
 * pairing p (may be null): p[i] = the partner of row i in the scaling, or i. A null row gets
 * the error "matrix has null row (%d)." and s_i = 1. A new vector, null after a failure. */
VANDRIX_ITERATIVE_API vec* smat_equilibrate_ts(const smat* A, perm* p);
/* Dense symmetric equilibration of the n x n matrix rows[i][j] (1 <= i, j <= n, lower
 * triangle and diagonal read and scaled in place) with np1 = n + 1; d[1..n] receives the
 * factors. A row whose factor comes out 0 (no nonzero diagonal or entry left of a_i,i-1) gets
 * the factor 1 and the warning "matrix has a null row". */
VANDRIX_ITERATIVE_API void symequil(double** rows, int np1, double* d);

/* ---- precon/reorder/matching.h ---- */
/* Maximum-weight matching of the general (non-symmetric storage) cost matrix G (m x n) with
 * row duals u (m) and column duals v (n): u_i + v_j >= g_ij, equality on the matched
 * entries; warm != 0 starts from the caller's v. p[j] = row matched to column j (n entries);
 * a square G gets a permutation (a row without an augmenting path is reported as
 * "Structurally singular matrix (row %d)." and completed with the free columns). Returns
 * the number of columns matched by the search, -1, -2. */
VANDRIX_ITERATIVE_API int smat_maxmatching(const smat* G, perm* p, vec* u, vec* v, int warm);
/* The same matching as smat_unsym_reordering_mps computed by smat_maxmatching on the
 * log-moduli shifted to non-negative costs: u (rows), v (columns) with |a_ij| e^{u_i} e^{v_j}
 * <= 1; warm != 0 starts from the caller's v (log-scalings of columns). Returns 0, -1, -2. */
VANDRIX_ITERATIVE_API int smat_unsym_reordering_mps_ps(const smat* A, perm* p, vec* u, vec* v, int
                                        warm, void* spare);
/* Greedy symmetric matchings of a symmetric A: p receives the involution (p[i] = i for a
 * 1x1 row), pairs the bits of both rows of every 2-cycle (A's order), s a symmetric
 * scaling. Forward form: row i takes the free column j > i of largest |a_ij| (the earlier
 * entry on ties), s_i = s_j = 1/|a_ij|; a 1x1 row gets 1/sqrt|a_ii| (1 below 1e-8). Backward
 * form (rows n-1 .. 0): the first free column after the diagonal, s = 1/|a_ij| above 1, else
 * 1; a 1x1 row gets 1/sqrt|a_ii| at 1e-16 and above, else s_i is left. Return 1. */
VANDRIX_ITERATIVE_API int smat_symmatch_greedy(const smat* A, perm* p, bitvec* pairs, vec* s);
VANDRIX_ITERATIVE_API int smat_symmatch_greedy2(const smat* A, perm* p, bitvec* pairs, vec* s);
/* Symmetric maximum-weight matching of the general log-weight matrix G by shortest
 * augmenting paths that flip pairs symmetrically (p stays an involution; a row without an
 * augmenting path stays a 1x1 pivot); u the symmetric log-scaling, v a copy. Return 1. */
VANDRIX_ITERATIVE_API int smat_symmatch_msd(const smat* G, perm* p, bitvec* pairs, vec* u, vec* v);
/* smat_symmatch_msd on the log-moduli of A (full storage), s_i := e^{-u_i}. Return 1. */
VANDRIX_ITERATIVE_API int smat_symmatch_mps(const smat* A, perm* p, bitvec* pairs, vec* s);
/* From an involution m and its pair marks: p (p[old] = new) placing the rows of every pair
 * side by side in the order of their first row, the 1x1 rows between; x1 marks the new
 * positions of the 1x1 rows. Returns 0, -1, -2. */
VANDRIX_ITERATIVE_API int build_diag22_reordering(const perm* m, const bitvec* pairs, perm* p,
                                        bitvec* x1);
/* The padded pattern of the symmetric A for the 1x1/2x2 order p (p[old] = new) and its
 * marks x1 (by position): both rows of every 2x2 block receive the columns of the other's
 * full pattern that they lack; a structure-only symmetric matrix in A's numbering, map
 * (nnz(A) entries) the position in it of every entry of A; x1 is left with every bit set.
 * Null after a failure. */
VANDRIX_ITERATIVE_API smat* build_padded_2x2_mat(const smat* A, const perm* p, bitvec* x1, perm*
                                        map);

/* ---- precon/reorder/ordering.h ---- */
/* Nested dissection with subdomains by the library's parallel dissection: ddist (an even
 * number of entries, the number of domains asked for being ddist->n / 2, a power of two up to
 * 128) receives the (first, last) positions of every subdomain and its length the entries
 * written. Returns 0, -1, -2. */
VANDRIX_ITERATIVE_API int smat_reordering_metis_ddist(const smat* A, perm* p, perm* ddist);
/* k-way partition of A's graph into nparts parts by METIS_PartGraphKway (no weights; nparts 1
 * without it): p[position] = vertex, the parts one after the other, each in increasing vertex
 * order; part_ptr (nparts + 1 entries) the first position of each part and n. Returns 0, -1,
 * -2. */
VANDRIX_ITERATIVE_API int smat_reordering_metis_PartGraphKway(const smat* A, perm* p, int32_t
                                        nparts, int32_t* part_ptr);
/* Not offered by this library: each logs its error ("MC64 reordering not available!",
 * "MC13 reordering not available!", "metis_partinf not available.", "metis_partinf2 not
 * available.") and returns -1 with its arguments unchanged. */
VANDRIX_ITERATIVE_API int smat_unsym_reordering_mc64(const smat* A, perm* p, vec* u, vec* v);
VANDRIX_ITERATIVE_API int smat_reordering_mc13(const smat* A, perm* p);
VANDRIX_ITERATIVE_API int smat_reordering_metis_partinf(const smat* A, perm* p, perm* ddist);
VANDRIX_ITERATIVE_API int smat_reordering_metis_partinf2(const smat* A, perm* p, perm* ddist);

/* ---- precon/reorder/reordering_entries.h ---- */
/* keep == 0: perm and scale from the 2x2 symmetrisation (maximum-product matching, METIS order
 * of the condensed matrix), blocks[k] the block number of position k (a 1x1 position its own,
 * both positions of a pair one, from 0 in position order). keep != 0: the caller's perm and
 * scale are used and blocks is not read or written. In both cases P S A S P^T (S = diag(scale))
 * goes 1-based to ia_out (n + 1), ja_out and a_out (nnz entries, nnz = ia[n] - 1). */
VANDRIX_ITERATIVE_API int smat_reordering_vandrix_wsmp_(const int* n, const int* ia, const int* ja,
                                        const double* a, int* ia_out, int* ja_out, double* a_out,
                                        int* perm, double* scale, int* blocks, int keep);
/* Prints its four opening lines on standard output, computes perm, scale and blocks as above
 * with the reverse Cuthill-McKee order in place of METIS, prints "Set scaling to one e", sets
 * scale to 1 and perm to the identity and writes A itself, 1-based, to the output arrays. */
VANDRIX_ITERATIVE_API int smat_reordering_match_rcm_(const int* n, const int* ia, const int* ja,
                                        const double* a, int* ia_out, int* ja_out, double* a_out,
                                        int* perm, double* scale, int* blocks);
/* The 1x1/2x2 order of the maximum-product matching (perm) and its symmetric scaling (scale);
 * then a := S A S in place. */
VANDRIX_ITERATIVE_API int smat_reordering_scaling_(const int* n, const int* ia, const int* ja,
                                        double* a, int* perm, double* scale);
/* The reverse Cuthill-McKee order of the general matrix's graph (of A + A^T). */
VANDRIX_ITERATIVE_API int smat_reordering_spikercm_(const int* n, const int* ia, const int* ja,
                                        const double* a, int* perm);

/* ---- precon/reorder/sym2x2.h ---- */
/* condense_metis_perm(A, x1, p): the pattern of A permuted by p, condensed, ordered by METIS
 * and expanded: a new order of the positions of p's order (null after a failure). */
VANDRIX_ITERATIVE_API perm* condense_metis_perm(const smat* A, const bitvec* x1, const perm* p);
/* Moves the 1x1 pivots whose diagonal is exactly 0 (a row without a stored diagonal counts
 * as 0) to the end of the order p of the symmetric A, the first one met last; x1 follows the
 * moved positions. Logs "Number of 1x1 zero diagonals put to end:  %d". Returns 0, -1, -2. */
VANDRIX_ITERATIVE_API int put_zero_1x1s_to_end(const smat* A, perm* p, bitvec* x1);
/* Rebuilds the order p of the symmetric A so that the first two elements of every cycle of
 * length >= 2 of cyc follow each other when the diagonal of the earlier one is below 1e-6 in
 * modulus, the one with the larger diagonal first. Returns 0, -1, -2. */
VANDRIX_ITERATIVE_API int enforce_2x2_blocking_order(const smat* A, perm* p, const permcycle* cyc);
/* Removes the variables `removed` (increasing indices) from A (rows and columns) and from x
 * (when given), in place; with R_out given, *R_out receives the entries in removed columns of
 * the kept rows among the first nR, one row each, columns numbered by rank among the k removed
 * variables (a general matrix, sized by counting). Returns 0, -1, -2. */
VANDRIX_ITERATIVE_API int smat_remove_vars(smat* A, vec* x, uint32_t nR, const jdxlist* removed,
                                        smat** R_out);

/* ---- runtime/mork_runtime.h ---- */
/* The library-wide verbosity of the log (exported). */
VANDRIX_ITERATIVE_DATA extern int32_t _mork_debug_level;

/* ---- path/iterative_mork.cpp ---- */
/* The current preconditioner of the iterative path (the one the last building phase made),
 * or null. */
VANDRIX_ITERATIVE_DATA extern struct precon* precon;

/* ---- precon/ildlt/precon_parildlt.h ---- */
/* A new n x n real general matrix holding, row k for every column k of every part (parts in
 * postorder), the entry (k, 0) followed by column k of the part's L; null before a set-up. */
VANDRIX_ITERATIVE_API smat* precon_parildlt_get_L(const parildlt_info* F);

/* Every file that includes this header refers to one function of the library, so that the
 * library is linked (and its data objects found) even into a host that only reads them. */
#if defined(__GNUC__)
static int (*const vandrix_iterative_linked_)(int, MorkPars*) __attribute__((used)) = InitMorkPars;
#endif

#ifdef __cplusplus
}
#endif

#endif /* VANDRIX_ITERATIVE_H */
