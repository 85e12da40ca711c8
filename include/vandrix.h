/*
 * vandrix: sparse direct and iterative solver for A X = B.
 *
 * Every argument of the by-address entry points is passed by address, integers are 32-bit,
 * reals are doubles, a complex value is a pair of doubles (real part first) and index arrays
 * are 1-based. Matrices come in compressed sparse row form (ia, ja, a); the symmetric and
 * Hermitian kinds give the upper triangle only, including the diagonal.
 *
 * Every entry point is exported under several name forms (lower case, upper case, with and
 * without a trailing underscore, _d and _z variants) so that C, C++ and Fortran hosts link to
 * the same code; all forms of one routine behave identically. This header declares the plain
 * forms and, through VANDRIX_DECLARE_FORMS, every other. The iterative library's own entries
 * (the solver object, the preconditioners, IterativeMorkScalar, ...) are in vandrix_iterative.h.
 */
#ifndef VANDRIX_H
#define VANDRIX_H

/* VANDRIX_VERSION_MAJOR, _MINOR, _PATCH, _STRING and VANDRIX_VERSION. */
#include "vandrix_version.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Matrix kinds (mtype). */
enum {
  VANDRIX_REAL_STRUCT_SYM = 1,       /* real structurally symmetric */
  VANDRIX_REAL_SPD = 2,              /* real symmetric positive definite */
  VANDRIX_REAL_SYM_INDEF = -2,       /* real symmetric indefinite */
  VANDRIX_COMPLEX_STRUCT_SYM = 3,    /* complex structurally symmetric */
  VANDRIX_COMPLEX_HPD = 4,           /* complex Hermitian positive definite */
  VANDRIX_COMPLEX_HERM_INDEF = -4,   /* complex Hermitian indefinite */
  VANDRIX_COMPLEX_SYM = 6,           /* complex symmetric */
  VANDRIX_REAL_UNSYM = 11,           /* real unsymmetric */
  VANDRIX_COMPLEX_UNSYM = 13         /* complex unsymmetric */
};

/* Phases: the tens digit names the first stage, the units digit the last
 * (1 analysis, 2 numerical factorization, 3 solve with refinement). */
enum {
  VANDRIX_PHASE_ANALYSIS = 11,
  VANDRIX_PHASE_ANALYSIS_FACTOR = 12,
  VANDRIX_PHASE_ANALYSIS_SOLVE = 13,
  VANDRIX_PHASE_FACTOR = 22,
  VANDRIX_PHASE_FACTOR_SOLVE = 23,
  VANDRIX_PHASE_SOLVE = 33,
  VANDRIX_PHASE_RELEASE_FACTOR = 0,
  VANDRIX_PHASE_RELEASE_ALL = -1,
  VANDRIX_PHASE_SELECTED_INVERSION = -22,
  VANDRIX_PHASE_QUERY_VERSION = -2,
  VANDRIX_PHASE_QUERY_RELEASE = -3
};

/* Public error codes returned in `error`. */
enum {
  VANDRIX_OK = 0,
  VANDRIX_ERROR_INPUT = -1,          /* inconsistent input or unsupported option */
  VANDRIX_ERROR_MEMORY = -2,         /* not enough memory */
  VANDRIX_ERROR_REORDERING = -3,     /* reordering problem */
  VANDRIX_ERROR_ZERO_PIVOT = -4,     /* zero or invalid pivot, numerical factorization */
  VANDRIX_ERROR_INTERNAL = -5,       /* unclassified (internal) error */
  VANDRIX_ERROR_PREORDERING = -6,    /* preordering failed */
  VANDRIX_ERROR_DIAGONAL = -7,       /* diagonal matrix problem */
  VANDRIX_ERROR_INT_OVERFLOW = -8,   /* 32-bit integer overflow */
  VANDRIX_ERROR_NOT_ENOUGH_MEM = -9, /* not enough memory for the out-of-core factorization */
  VANDRIX_ERROR_OOC_FILE = -10,      /* problem with the out-of-core files */
  VANDRIX_PERTURBED_PIVOTS = -11,    /* the work was done, on a factor with perturbed pivots
                                        (iparm(14) > 0): the selected inverse of phase -22 and
                                        the Schur block of iparm(38) are those of the perturbed
                                        matrix, not of A; the outputs are filled */
  VANDRIX_QUERY_VERSION_ANSWER = 18, /* answer of phase -2 */
  VANDRIX_QUERY_RELEASE_ANSWER = 700000 /* answer of phase -3 */
};

/* iparm and dparm entries, numbered from 1 as in the documentation; a C host reads entry k
 * as iparm[VANDRIX_INDEX(k)]. */
#define VANDRIX_INDEX(k) ((k) - 1)
enum {
  VANDRIX_IPARM_USER_VALUES = 1,      /* 0: driver defaults, 1: every option read */
  VANDRIX_IPARM_ORDERING = 2,         /* ordering choice 0..4 */
  VANDRIX_IPARM_THREADS = 3,          /* thread count; below 1 it is counted and written back */
  VANDRIX_IPARM_REFINE_CGS = 4,       /* 10 L + K: CGS/CG acceleration K, tolerance 10^-L */
  VANDRIX_IPARM_USER_PERM = 5,        /* caller's permutation mode */
  VANDRIX_IPARM_SOLUTION_OVER_B = 6,  /* 1: the solution is also written over b */
  VANDRIX_IPARM_REFINE_STEPS = 7,     /* out: refinement steps performed */
  VANDRIX_IPARM_MAX_REFINE = 8,       /* maximum refinement steps */
  VANDRIX_IPARM_MEMORY_FLAG = 9,      /* negative: numerical-phase memory left out of iparm(17) */
  VANDRIX_IPARM_PERTURBATION = 10,    /* pivot perturbation eps = 10^-iparm(10) */
  VANDRIX_IPARM_SCALING = 11,         /* scaling */
  VANDRIX_IPARM_TRANSPOSED = 12,      /* transposed solve */
  VANDRIX_IPARM_MATCHING = 13,        /* matching mode 1..4 */
  VANDRIX_IPARM_PERTURBED = 14,       /* out: perturbed pivots */
  VANDRIX_IPARM_MEM_ANALYSIS = 15,    /* out: memory in kilobytes */
  VANDRIX_IPARM_MEM_FACTOR = 16,      /* out: memory in kilobytes */
  VANDRIX_IPARM_MEM_TOTAL = 17,       /* out: memory in kilobytes */
  VANDRIX_IPARM_FACTOR_ENTRIES = 18,  /* negative on entry: factor entries returned */
  VANDRIX_IPARM_MFLOPS = 19,          /* negative on entry: operation count in millions returned */
  VANDRIX_IPARM_CG_ITERATIONS = 20,   /* out: CG/CGS iterations, negative on failure */
  VANDRIX_IPARM_PIVOTING = 21,        /* symmetric indefinite pivoting */
  VANDRIX_IPARM_POSITIVE = 22,        /* out: positive pivots */
  VANDRIX_IPARM_NEGATIVE = 23,        /* out: negative pivots */
  VANDRIX_IPARM_TWO_LEVEL = 24,       /* two-level factorization */
  VANDRIX_IPARM_TREE_SOLVE = 25,      /* tree-parallel solve */
  VANDRIX_IPARM_SOLVE_PHASE = 26,     /* solve phase code of the split solve */
  VANDRIX_IPARM_PARALLEL_METIS = 28,  /* parallel nested-dissection ordering */
  VANDRIX_IPARM_SINGLE = 29,          /* single-precision factor (kinds 1, -2, 11) */
  VANDRIX_IPARM_MAX_SUPERNODE = 30,   /* largest supernode */
  VANDRIX_IPARM_PARTIAL_SOLVE = 31,   /* partial solve mode */
  VANDRIX_IPARM_ITERATIVE = 32,       /* 1: iterative path */
  VANDRIX_IPARM_LOGDET = 33,          /* 1: log-determinant into dparm(33) */
  VANDRIX_IPARM_REPRODUCIBLE = 34,    /* fixed update order of the parallel drivers */
  VANDRIX_IPARM_SELINV_MODE = 36,     /* selected-inversion mode */
  VANDRIX_IPARM_SELINV_FULL = 37,     /* full-pattern output of the selected inversion */
  VANDRIX_IPARM_SCHUR_SIZE = 38,      /* size of the trailing Schur block */
  VANDRIX_IPARM_SCHUR_ENTRIES = 39,   /* out: entries of the Schur block */
  VANDRIX_IPARM_CHANGE_MARKS = 40,    /* selective refactorization change marks */
  VANDRIX_IPARM_SELECTIVE = 41,       /* selective refactorization */
  VANDRIX_IPARM_KRYLOV = 42,          /* Krylov method of the iterative path */
  VANDRIX_IPARM_NEG_EIGEN = 48,       /* expected number of negative eigenvalues */
  VANDRIX_IPARM_OOC_LEVEL = 50,       /* out-of-core level */
  VANDRIX_IPARM_MPP_MODE = 51,        /* domain-split test mode */
  VANDRIX_IPARM_MPP_NODES = 52,       /* simulated processes of that mode */
  VANDRIX_IPARM_BLOCK_SIZE = 53,      /* block size of the structure compression */
  VANDRIX_IPARM_DENSE_COLUMNS = 54,   /* number of trailing dense columns */
  VANDRIX_IPARM_METIS_FIRST = 55,     /* METIS options, entries 55..62 */
  VANDRIX_IPARM_METIS_LAST = 62
};
enum {
  VANDRIX_DPARM_MAX_ITER = 1,
  VANDRIX_DPARM_TOLERANCE = 2,
  VANDRIX_DPARM_MIN_LEVEL = 3,
  VANDRIX_DPARM_MAX_LEVELS = 4,
  VANDRIX_DPARM_DROP = 5,
  VANDRIX_DPARM_SCHUR_DROP = 6,
  VANDRIX_DPARM_FILL = 7,
  VANDRIX_DPARM_KAPPA = 8,
  VANDRIX_DPARM_NON_IMPROVEMENT = 9,
  VANDRIX_DPARM_LOGDET_PHASE = 32,
  VANDRIX_DPARM_LOGDET = 33,
  VANDRIX_DPARM_RESIDUAL = 34,
  VANDRIX_DPARM_ITERATIONS = 35
};

/* The solver: every phase of the direct and the iterative path. pt is the handle of 64
 * pointer-sized slots, zeroed by vandrixinit and then left to the library. */
#define VANDRIX_SOLVER_ARGS(P)                                                               \
  P(void* pt, const int* maxfct, const int* mnum, const int* mtype, const int* phase,       \
    const int* n, void* a, const int* ia, const int* ja, int* perm, const int* nrhs,        \
    int* iparm, const int* msglvl, void* b, void* x, int* error, double* dparm)
/* Clears the handle and writes the defaults of iparm (and dparm on the iterative path). */
#define VANDRIX_INIT_ARGS(P) \
  P(void* pt, const int* mtype, const int* solver, int* iparm, double* dparm, int* error)
/* y := A x, normb := ||b||_2, normr := ||A x - b||_2. */
#define VANDRIX_RESIDUAL_ARGS(P)                                                              \
  P(const int* mtype, const int* n, const void* a, const int* ia, const int* ja,           \
    const void* b, const void* x, void* y, double* normb, double* normr)
/* The trailing Schur complement of the factor of slot mnum (nr = iparm(38)) in 1-based CSR
 * form: IS nr + 1 row starts, JS and S iparm(39) local columns 1..nr and values (double,
 * complex pairs or float by the factor, as for vandrix_add_schur). The upper triangle for
 * the symmetric storage kinds (conjugated for 4, -4), every stored entry for the others.
 * Nothing is written without a Schur block; a refused call writes nothing and prints one
 * line. maxfct and mtype are not read. */
#define VANDRIX_GET_SCHUR_ARGS(P) \
  P(void* pt, const int* maxfct, const int* mnum, const int* mtype, void* S, int* IS, int* JS)
/* T := alpha*T + beta*S on the window (row_first..row_last) x (col_first..col_last) of the
 * trailing Schur complement S of the factor of slot mnum (local indices 1..nr, nr = iparm(38)).
 * T is column-major with leading dimension ldt >= row_last - row_first + 1; its element (1, 1)
 * is S's (row_first, col_first). The types follow the factor: T, alpha and beta are double
 * (kinds 1, 2, -2, 11); T complex as pairs of doubles with real double alpha and beta (kinds
 * 3, 4, -4, 6, 13); T, alpha and beta float for a single-precision factor (iparm(29) = 1 with
 * kinds 1, -2, 11). Symmetric storage kinds write the lower triangle of the window only.
 * error: 0; 1 when the block is not full (use vandrix_get_schur); -1 when refused (no
 * analysis or factor, window outside 1..nr, ldt too small), T unchanged. maxfct and mtype
 * are not read. */
#define VANDRIX_ADD_SCHUR_ARGS(P)                                                             \
  P(const int* row_first, const int* col_first, const int* row_last, const int* col_last,  \
    const double* alpha, const double* beta, double* T, const int* ldt, void* pt,           \
    const int* maxfct, const int* mnum, const int* mtype, int* error)
/* Exports the lower factor of slot mnum (passed by value) in compressed columns, nnz_x
 * entries (at most iparm(18)): Lp (n + 1) 1-based column starts, Li 1-based rows in factor
 * numbering with the diagonal first in every column, Lx the values with every diagonal
 * position set to 1, Dx (n) the diagonal values taken out of L, Dp = 1..n+1, Di = 1..n, and
 * copies of perm (factor position j holds row and column perm(j) of the matrix as the
 * factorization loaded it, scaled and matched), pivot (n entries: the interchanges inside the
 * diagonal blocks) and xsuper (nsuper + 1). Lx and Dx are doubles for the real kinds (a
 * single-precision factor widened) and complex values (pairs of doubles) for 3, 4, -4, 6, 13.
 * LDL^T kinds: L unit lower, Dx the diagonal of D (2x2 blocks read through pivot); LL^T: Dx
 * the diagonal of the Cholesky factor, L below it as stored; LU kinds: L unit lower, Dx the
 * diagonal of U. On a handle without analysis or factor in slot mnum, a factor out of core or
 * replaced by its selected inverse, nothing is written but nsuper = 0 and one line says why. */
#define VANDRIX_GET_FACTOR_CSC_ARGS(P)                                                        \
  P(void* pt, void* Lx, int* Lp, int* Li, void* Dx, int* Dp, int* Di, int* perm, int* pivot, \
    int* xsuper, int* nsuper, int mnum)
/* Exports the values of slot mnum (by value) as they stand, on the structure of the factor
 * export without the diagonal split: after phase -22 in mode 0 the selected inverse on the
 * pattern of L. Vp (n + 1) counted from 0, Vi 1-based rows, Vx nnz_x values (complex kinds:
 * 2 nnz_x doubles), perm as above. A refusal writes nothing and prints one line. */
#define VANDRIX_GET_INVERSE_FACTOR_CSC_ARGS(P) \
  P(void* pt, double* Vx, int* Vp, int* Vi, int* perm, int mnum)
/* Pointers to the library's own arrays of the factor of slot mnum (by value), real kinds 1
 * and 2, without copying: nsuper, the factor values (kind 1: the L part), xsuper (nsuper + 1),
 * xlnz (n + 1, 64-bit), xlindx (nsuper + 1, 64-bit), lindx and perm. They stay valid until
 * phase 0 releases the slot (values) or phase -1 or a new analysis the symbolic arrays; the
 * caller must not free or change them. Every call prints " in vandrix_get_factor_tembo2".
 * Other kinds: nothing written or printed. A single-precision factor and the refusals of the
 * factor export: nothing written, one line says why. */
#define VANDRIX_GET_FACTOR_TEMBO_ARGS(P)                                                      \
  P(void* pt, int mnum, int* nsuper, double** values, int** xsuper, long long** xlnz,       \
    long long** xlindx, int** lindx, int** perm)
/* Dense LU of one LU supernode panel, P A Q = L U with row and column interchanges inside its
 * n x n diagonal block. A: m x n column-major (leading dimension max(m, 0)), the diagonal
 * block on top; B: (m - n) x n column-major (leading dimension max(m - n, 0)), the upper part
 * of the same rows beyond the block transposed (B(r, i) is the entry of row i, column n + r).
 * Step i = 1..n: the pivot is the entry of largest magnitude (complex: modulus) of rows and
 * columns i..n of A as they stand before the step's eliminations (left-looking order, so not
 * complete pivoting on the Schur complement), scanned row by row, the last maximum winning
 * (a block of zeros gives (n, n)); ipiv(i) rows i, p of A swapped over the n columns and
 * columns i, p of B; jpiv(i) columns i, q of A swapped over the m rows; then the eliminations
 * with the steps k = 1..i-1 in this order (row i of the block, column i below it, column i of
 * B); a pivot of magnitude <= t becomes r with its sign (complex: the real value r with the
 * sign of its real part) and is counted in nperturbed, t = r = eps, or t = 0 and r = 1e-8 for
 * eps = 0; column i below the pivot is divided by it. Out: U on and above the diagonal of the
 * block, L below it (unit diagonal not stored) and in rows n+1..m, B the transposed U12,
 * ipiv and jpiv (1-based, n entries), info = 0. Nothing is checked: m >= n is the caller's. */
#define VANDRIX_DBLOCKLU_ARGS(P)                                                              \
  P(const int* n, const int* m, double* A, double* B, int* info, int* ipiv, int* jpiv,      \
    int* nperturbed, const double* eps)
/* The same in single precision (eps a float; 1e-8 rounded to float for eps = 0). */
#define VANDRIX_SBLOCKLU_ARGS(P)                                                              \
  P(const int* n, const int* m, float* A, float* B, int* info, int* ipiv, int* jpiv,        \
    int* nperturbed, const float* eps)
/* The same for complex values (pairs of doubles), eps a double. */
#define VANDRIX_ZBLOCKLU_ARGS(P)                                                              \
  P(const int* n, const int* m, void* A, void* B, int* info, int* ipiv, int* jpiv,          \
    int* nperturbed, const double* eps)
/* Entries that do nothing. */
#define VANDRIX_EXIST_PARALLEL_ARGS(P) P(void)
#define VANDRIX_IPOPT_NEWINTERFACE_ARGS(P) P(void)
/* Standalone checker. */
#define VANDRIX_CHKMATRIX_ARGS(P) \
  P(const int* mtype, const int* n, const double* a, const int* ia, const int* ja, int* error)
#define VANDRIX_CHKVEC_ARGS(P) P(const int* n, const int* nrhs, const double* b, int* error)
#define VANDRIX_PRINTSTATS_ARGS(P)                                                            \
  P(const int* mtype, const int* n, const double* a, const int* ia, const int* ja,         \
    const int* nrhs, const double* b, int* error)
/* The complex checker: values as pairs of doubles. */
#define VANDRIX_CHKMATRIX_Z_ARGS(P) VANDRIX_CHKMATRIX_ARGS(P)
#define VANDRIX_CHKVEC_Z_ARGS(P) VANDRIX_CHKVEC_ARGS(P)
#define VANDRIX_PRINTSTATS_Z_ARGS(P) VANDRIX_PRINTSTATS_ARGS(P)

#define VANDRIX_PARAMS_(...) (__VA_ARGS__)

/* Every exported name with its argument list, once: VANDRIX_ENTRY_POINTS(E) calls
 * E(name, ARGS) for each. The library stamps its forwarders from this list and the
 * header its declarations, so the two cannot drift apart. */
#define VANDRIX_ENTRY_POINTS(E)                                                              \
  VANDRIX_TWELVE_FORMS_E(E, vandrix, VANDRIX, VANDRIX_SOLVER_ARGS)                          \
  VANDRIX_TWELVE_FORMS_E(E, vandrixinit, VANDRIXINIT, VANDRIX_INIT_ARGS)                    \
  VANDRIX_TWELVE_FORMS_E(E, vandrix_residual, VANDRIX_RESIDUAL, VANDRIX_RESIDUAL_ARGS)      \
  VANDRIX_TWELVE_FORMS_E(E, vandrix_get_schur, VANDRIX_GET_SCHUR, VANDRIX_GET_SCHUR_ARGS)   \
  E(vandrix_get_schurcomp_, VANDRIX_GET_SCHUR_ARGS)                                          \
  VANDRIX_TWELVE_FORMS_E(E, vandrix_add_schur, VANDRIX_ADD_SCHUR, VANDRIX_ADD_SCHUR_ARGS)   \
  E(vandrix_add_schurcomp_, VANDRIX_ADD_SCHUR_ARGS)                                          \
  VANDRIX_FOUR_FORMS_E(E, vandrix_get_factor_csc, VANDRIX_GET_FACTOR_CSC,                   \
                       VANDRIX_GET_FACTOR_CSC_ARGS)                                          \
  VANDRIX_FOUR_FORMS_E(E, vandrix_get_inverse_factor_csc, VANDRIX_GET_INVERSE_FACTOR_CSC,   \
                       VANDRIX_GET_INVERSE_FACTOR_CSC_ARGS)                                  \
  E(vandrix_get_factor_tembo, VANDRIX_GET_FACTOR_TEMBO_ARGS)                                \
  E(dblocklu_, VANDRIX_DBLOCKLU_ARGS) E(sblocklu_, VANDRIX_SBLOCKLU_ARGS)                    \
  E(zblocklu_, VANDRIX_ZBLOCKLU_ARGS)                                                        \
  VANDRIX_FOUR_FORMS_E(E, vandrix_exist_parallel, VANDRIX_EXIST_PARALLEL,                   \
                       VANDRIX_EXIST_PARALLEL_ARGS)                                          \
  VANDRIX_FOUR_FORMS_E(E, vandrix_ipopt_newinterface, VANDRIX_IPOPT_NEWINTERFACE,           \
                       VANDRIX_IPOPT_NEWINTERFACE_ARGS)                                                 \
  VANDRIX_CHECKER_FORMS(E)

/* The checker's forms follow their own pattern (with double-underscore forms). */
#define VANDRIX_CHECKER_FORMS(E)                                                             \
  E(vandrix_chkmatrix, VANDRIX_CHKMATRIX_ARGS) E(vandrix_chkmatrix_, VANDRIX_CHKMATRIX_ARGS)  \
  E(vandrix_chkmatrix__, VANDRIX_CHKMATRIX_ARGS) E(VANDRIX_CHKMATRIX_, VANDRIX_CHKMATRIX_ARGS) \
  E(VANDRIX_CHKMATRIX, VANDRIX_CHKMATRIX_ARGS) E(vandrix_chkmatrix_d, VANDRIX_CHKMATRIX_ARGS) \
  E(vandrix_chkmatrix_d_, VANDRIX_CHKMATRIX_ARGS)                                            \
  E(vandrix_chkmatrix_d__, VANDRIX_CHKMATRIX_ARGS)                                           \
  E(VANDRIX_CHKMATRIX_D_, VANDRIX_CHKMATRIX_ARGS) E(VANDRIX_CHKMATRIX_D, VANDRIX_CHKMATRIX_ARGS) \
  E(vandrix_chkmatrix_z, VANDRIX_CHKMATRIX_Z_ARGS) E(vandrix_chkmatrix_z_, VANDRIX_CHKMATRIX_Z_ARGS) \
  E(vandrix_chkmatrix_z__, VANDRIX_CHKMATRIX_Z_ARGS)                                           \
  E(VANDRIX_CHKMATRIX_Z_, VANDRIX_CHKMATRIX_Z_ARGS) E(VANDRIX_CHKMATRIX_Z, VANDRIX_CHKMATRIX_Z_ARGS) \
  E(vandrix_chkvec, VANDRIX_CHKVEC_ARGS) E(vandrix_chkvec_, VANDRIX_CHKVEC_ARGS)              \
  E(vandrix_chkvec__, VANDRIX_CHKVEC_ARGS) E(VANDRIX_CHKVEC_, VANDRIX_CHKVEC_ARGS)            \
  E(VANDRIX_CHKVEC, VANDRIX_CHKVEC_ARGS) E(vandrix_chkvec_D, VANDRIX_CHKVEC_ARGS)             \
  E(vandrix_chkvec_D_, VANDRIX_CHKVEC_ARGS) E(vandrix_chkvec_D__, VANDRIX_CHKVEC_ARGS)        \
  E(VANDRIX_CHKVEC_D_, VANDRIX_CHKVEC_ARGS) E(VANDRIX_CHKVEC_D, VANDRIX_CHKVEC_ARGS)          \
  E(vandrix_chkvec_z, VANDRIX_CHKVEC_Z_ARGS) E(vandrix_chkvec_z_, VANDRIX_CHKVEC_Z_ARGS)          \
  E(vandrix_chkvec_z__, VANDRIX_CHKVEC_Z_ARGS) E(VANDRIX_CHKVEC_Z_, VANDRIX_CHKVEC_Z_ARGS)        \
  E(VANDRIX_CHKVEC_Z, VANDRIX_CHKVEC_Z_ARGS)                                                   \
  E(vandrix_printstats, VANDRIX_PRINTSTATS_ARGS) E(vandrix_printstats_, VANDRIX_PRINTSTATS_ARGS) \
  E(vandrix_printstats__, VANDRIX_PRINTSTATS_ARGS)                                           \
  E(VANDRIX_PRINTSTATS, VANDRIX_PRINTSTATS_ARGS) E(VANDRIX_PRINTSTATS_, VANDRIX_PRINTSTATS_ARGS) \
  E(vandrix_printstats_D, VANDRIX_PRINTSTATS_ARGS)                                           \
  E(vandrix_printstats_D_, VANDRIX_PRINTSTATS_ARGS)                                          \
  E(vandrix_printstats_D__, VANDRIX_PRINTSTATS_ARGS)                                         \
  E(vandrix_printstats_d, VANDRIX_PRINTSTATS_ARGS)                                           \
  E(vandrix_printstats_d_, VANDRIX_PRINTSTATS_ARGS)                                          \
  E(vandrix_printstats_d__, VANDRIX_PRINTSTATS_ARGS)                                         \
  E(VANDRIX_PRINTSTATS_D, VANDRIX_PRINTSTATS_ARGS)                                           \
  E(VANDRIX_PRINTSTATS_D_, VANDRIX_PRINTSTATS_ARGS)                                          \
  E(vandrix_printstats_z, VANDRIX_PRINTSTATS_Z_ARGS)                                           \
  E(vandrix_printstats_z_, VANDRIX_PRINTSTATS_Z_ARGS)                                          \
  E(vandrix_printstats_z__, VANDRIX_PRINTSTATS_Z_ARGS)                                         \
  E(VANDRIX_PRINTSTATS_Z_, VANDRIX_PRINTSTATS_Z_ARGS)                                          \
  E(VANDRIX_PRINTSTATS_Z, VANDRIX_PRINTSTATS_Z_ARGS)

#define VANDRIX_TWELVE_FORMS_E(E, lo, UP, ARGS)                                               \
  E(lo, ARGS) E(lo##_, ARGS) E(UP, ARGS) E(UP##_, ARGS) E(lo##_d, ARGS) E(lo##_d_, ARGS)     \
  E(UP##_D, ARGS) E(UP##_D_, ARGS) E(lo##_z, ARGS) E(lo##_z_, ARGS) E(UP##_Z, ARGS)          \
  E(UP##_Z_, ARGS)
#define VANDRIX_FOUR_FORMS_E(E, lo, UP, ARGS) E(lo, ARGS) E(lo##_, ARGS) E(UP, ARGS) E(UP##_, ARGS)

#ifndef VANDRIX_API
#define VANDRIX_API __attribute__((visibility("default")))
#endif
/* No entry point lets an exception reach the host. */
#ifdef __cplusplus
#define VANDRIX_NOEXCEPT noexcept
#else
#define VANDRIX_NOEXCEPT
#endif
#define VANDRIX_DECLARE_ONE_(name, ARGS) VANDRIX_API void ARGS(name VANDRIX_PARAMS_) VANDRIX_NOEXCEPT;
/* Declares every exported name form. */
#define VANDRIX_DECLARE_FORMS VANDRIX_ENTRY_POINTS(VANDRIX_DECLARE_ONE_)
VANDRIX_DECLARE_FORMS

/* Starts the iterative library's log file. */
VANDRIX_API void vandrixloginit_c_(void) VANDRIX_NOEXCEPT;
/* Handler for illegal arguments reported by the dense linear-algebra layer. */
VANDRIX_API int xerbla(const char* name, const int* position) VANDRIX_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* VANDRIX_H */
