// The iterative library's client of the library's own direct solver: one direct factorization
// of a MORK matrix (`direct_factorization`) with the solver state it carries
// (`mork_vandrix_state`), the operations that analyse, factorize, solve and release it, the
// defaults they use, and the generic `direct_*` front end through which the multilevel
// methods and the kinds that need an exact factorization reach it.
//
// The direct solver is driven only through the door of direct_adapter.h, on a handle of the
// adapter's own: maxfct = mnum = 1, iparm(32) = 0 (the direct path), phases 11, 22, 33 and -1,
// kinds -2 and 6 (a symmetric matrix, upper triangle stored) and 11 and 13 (general storage).
// The direct solver wants 1-based CSR arrays and MORK matrices are 0-based: every call turns
// A's index arrays into 1-based form in place and a scope guard turns them back on every
// path, errors and raised failures included, so that between calls they are 0-based.
//
// Parameters. The state's iparm/dparm (64 entries each, index k standing for the public
// interface's iparm(k + 1)) are the settings handed to every phase and hold the direct
// solver's statistics after it; every output the adapter reports is read from them. A
// caller's iparm/dparm whose iparm(1) is 1 are copied into the state as settings (the thread
// count and iparm(32) excepted at the analysis); nothing is ever written back into them.
//
// Errors. Nothing here ends the process. An operation that returns an error returns the
// direct solver's code (0 for success, -1 bad input, -2 memory, -4 a failed factorization,
// ...) after its error line; an analysis that fails returns no record (and its code through
// `error` when given). A malformed matrix or parameter text is refused with -1 before
// anything is stored. A refused allocation of the adapter's own raises vdx::mork::Failure
// (memory), which the exported entry that called it turns into -2. None of these names is
// exported.
#pragma once

#include <cstdint>

#include "iterative/linalg/smat.h"
#include "iterative/linalg/vec.h"
#include "iterative/precon/precon.h"
#include "iterative/runtime/perm.h"

namespace vdx::mork::direct {
struct Handle;
}

#pragma GCC visibility push(hidden)

inline constexpr int kDirectParams = 64;

// The solver state: the direct solver's handle and the parameters, kind and message level
// handed to it. Made zeroed.
struct mork_vandrix_state {
  vdx::mork::direct::Handle* pt;     // the adapter's handle of the direct solver, or null (owned)
  std::int32_t iparm[kDirectParams];  // settings before a phase, statistics after
  double dparm[kDirectParams];
  std::int32_t mtype;                 // the direct solver's kind: -2, 6, 11 or 13
  std::int32_t msglvl;                // the direct solver's message level
};

using direct_solve_fn = int (*)(direct_factorization* F, vec* x, vec* b);
using direct_solve_multiple_rhs_fn = int (*)(direct_factorization* F, int nrhs, double* x, double* b);
using direct_free_fn = void (*)(direct_factorization* F);

// One direct factorization. Made zeroed by direct_factorization_new.
struct direct_factorization {
  char method[8];                                  // "VAND_LU"
  char solver[8];                                  // "VANDRIX"
  smat* A;                                         // the matrix analysed or factorized last (not owned)
  mork_vandrix_state* state;                       // owned
  perm* inv_perm;                                  // a caller's permutation, inverted, 1-based; or null (owned)
  direct_solve_fn solve;                           // mork_vandrix_solve
  direct_solve_multiple_rhs_fn solve_multiple_rhs; // mork_vandrix_solve_multiple_rhs
  direct_free_fn free;                             // mork_vandrix_free
  // What the analysis saw and whether a factorization followed: a factorization or solve of
  // a matrix of another dimension or pattern is refused (-1) instead of using the analysis.
  std::uint32_t analysed_n;
  std::uint64_t analysed_pattern;                  // a hash of ia and ja
  std::int32_t analysed;                           // 1 after a successful analysis
  std::int32_t factorized;                         // 1 after a successful factorization
  // The values factorized and solved with in place of A's: a diagonal matrix's copy with its
  // zero pivots perturbed (A's own values are never written); or null (owned).
  double* values;
};

// The direct solver's defaults for A into iparm/dparm (64 entries each, all else 0) and its
// kind into *mtype (-2 real symmetric, 6 complex symmetric, 11 real general, 13 complex
// general). The thread count iparm(3) is OMP_NUM_THREADS when that is a positive number, else
// (unset or not a number, with a log line) the runtime's thread count.
void vandrix_set_default(const smat* A, std::int32_t* iparm, double* dparm, std::int32_t* mtype);

// Custom entries: text is a list "index:value,index:value,..." of decimal integers, 0-based
// indices in 0..63, values in int32. The whole text is parsed before anything is stored: on a
// syntax error (its warning line) or an index or value out of range nothing is stored and
// the result is -1; else every pair is stored (with its "Setting" line) and the result is 0.
int vandrix_set_custom_iparam(std::int32_t* iparm, const char* text);

// Analysis (phase 11) of A: a new record holding its state, or null on failure (the direct
// solver's code, or -1 for a malformed matrix or text, in *error when given; 0 on success).
// custom: a text for vandrix_set_custom_iparam, or null.
direct_factorization* mork_vandrix_analyse_iparam(smat* A, const char* custom, int msglvl,
                                                  const std::int32_t* caller_iparm, const double* caller_dparm,
                                                  int* error = nullptr);
direct_factorization* mork_vandrix_analyse(smat* A, const std::int32_t* caller_iparm, const double* caller_dparm,
                                           int* error = nullptr);
// The same, the record and its state through *F and *state (both null on failure); returns
// the error.
int mork_vandrix_analyse_iparam_2(direct_factorization** F, mork_vandrix_state** state, smat* A, const char* custom,
                                  int msglvl, const std::int32_t* caller_iparm, const double* caller_dparm);
int mork_vandrix_analyse_2(direct_factorization** F, mork_vandrix_state** state, smat* A,
                           const std::int32_t* caller_iparm, const double* caller_dparm);

// Factorization (phase 22) of A, which has the analysed dimension and pattern (else -1). A
// matrix that stores only its n diagonal entries is factorized with 10^-iparm(10) for every
// zero diagonal value, in a copy of its values that the record keeps for its solves (A's values
// stay as they are). For kind -2 A's inertia words (npos, nneg, nperturbed) are set from the
// state, for the other kinds zeroed. Returns the error.
int mork_vandrix_factorize(direct_factorization* F, smat* A, const std::int32_t* caller_iparm,
                           const double* caller_dparm);
// The same on *F, also logging the 64 iparm entries before and after the call.
int mork_vandrix_factorize_2(direct_factorization** F, mork_vandrix_state** state, smat* A,
                             const std::int32_t* caller_iparm, const double* caller_dparm);

// x := A^-1 b (phase 33, no iterative refinement); x may be b. Returns the error.
int mork_vandrix_solve(direct_factorization* F, vec* x, vec* b);
// nrhs right-hand sides b (n nrhs values, 2 n nrhs when complex) into x. Returns the error.
int mork_vandrix_solve_multiple_rhs(direct_factorization* F, int nrhs, double* x, double* b);
// x := A^-1 b by the direct solver's CGS iteration preconditioned by the factor. Returns the
// error.
int mork_vandrix_solve_iterative(direct_factorization* F, vec* x, vec* b);
// Phase -1, inv_perm, the state and the record; null is ignored.
void mork_vandrix_free(direct_factorization* F);

// A record with the defaults (iparm(18) = -1) and no analysis; with p (A's row count of
// entries) its inverse, 1-based, becomes the analysis's user permutation (iparm(5) = 1).
direct_factorization* mork_vandrix_setup(smat* A, const perm* p);
// Phase 11 of A on F's settings (and user permutation): 1 on success, else 0.
int mork_vandrix_analyse_fct(direct_factorization* F, smat* A);
// Analysis, factorization and x := A^-1 x, the record released; returns the error.
int mork_vandrix_fact_solve(smat* A, vec* x, const std::int32_t* caller_iparm, const double* caller_dparm);
// The iterative refinement steps of the last solve (iparm(7)), when there were any.
void vandrix_print_solv_stats(const mork_vandrix_state* state);

// ---------------------------------------------------------------------------------------
// The generic front end.
direct_factorization* direct_factorization_new();
// F's operations; -1 (solves) or nothing (free) for a null F.
int direct_solve(direct_factorization* F, vec* x, vec* b);
int direct_solve_multiple_rhs(direct_factorization* F, int nrhs, double* x, double* b);
void direct_free(direct_factorization* F);
// A analysed and factorized with the defaults of vandrix_set_default (the kind from A): the
// record, or null after the error line (the direct solver's code in *error when given; 0 on
// success).
direct_factorization* direct_factorize(smat* A, int* error = nullptr);
// The same for the solver named "VANDRIX" (any case); another name logs "Direct solver %s not
// available!" and gives null.
direct_factorization* direct_factorize_using(smat* A, const char* name);
// x := A^-1 b through a factorization released afterwards; returns the error (-1 for another
// solver name).
int direct_fact_solve(smat* A, vec* x, vec* b);
int direct_fact_solve_using(smat* A, vec* x, vec* b, const char* name);

// The coarse level of a multilevel kind, on P's `direct` and `direct_state`, by P's phase:
// direct_analyze_vandrix analyses A when the phase analyses (11, 12, 13), releasing what P
// held; direct_factorize_vandrix factorizes A when the phase factorizes (12, 13, 22, 23),
// analysing first when P holds no analysis or one of another dimension or pattern. Phase 0
// (a record made by name or by its constructor, set up outside the iterative path) analyses
// and factorizes as 12 and 13 do. Other phases keep what P has. Both return the error (0
// when nothing was to be done).
int direct_analyze_vandrix(precon* P, smat* A, const std::int32_t* iparm, const double* dparm);
int direct_factorize_vandrix(precon* P, smat* A, const std::int32_t* iparm, const double* dparm);

#pragma GCC visibility pop
