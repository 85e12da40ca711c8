// Incremental estimators of the rows of L^-1 for the incomplete factorizations with
// inverse-based dropping and pivot postponing.
//
// One scheme serves all of them: L x = b is solved by forward substitution while each entry
// b_k in {+1, -1} is chosen at step k so that the solution grows. The running vector r holds,
// for every row not reached yet, the sum of the contributions of the columns processed so far;
// |x_k| estimates the norm of row k of L^-1, and the largest of them ||L^-1|| in the maximum
// row-sum norm. A step costs O(entries of the column).
//
// A column is given as a list P of cnt positions, a dense value array w (or v) indexed by
// position, and the step k; only positions i > k (i > k + 1 for a 2x2 pivot) take part. For
// the forms with an offset delay_diff (the extended numbering of the factorizations that
// postpone pivots) r and the counters are indexed by position + delay_diff: r'_k = r[k + dd],
// rho_i = r[i + dd]. r covers every index used within its storage (its length, or its
// capacity when that is larger: a factorization keeps room for 2n extended indices behind a
// length of n); the counters (how many columns have updated each row, may be null) within
// their length. The pivot forms read the pivot d = w[k] and divide by it as IEEE arithmetic
// gives for real values; complex quotients are formed by the scaled method of the factor's
// substitutions, and an exactly zero complex divisor is refused.
//
// Strategies (mork_condest_strat_names): 0 "max change 1", 1 "max change 2", 2 "max change 3",
// 3 "Dravenau 1", 4 "Dravenau 2", 5 "Dravenau 3"; any other index gives the inert estimate 0.
// Complex values are estimated by strategy 3 whichever of 0 .. 5 is asked.
//
// Every violated precondition (a list position outside w, an index outside r or the counters,
// mismatched value types, an exactly zero complex divisor) raises vdx::mork::Failure before
// anything is changed: a step checks its positions in its first pass, which changes nothing,
// and touches them once more to commit. (The commits of the tentative estimators check each
// position as they add to r: their list is the one the estimate has checked.) The exported
// forms catch the failure and return their error value, -1 (-2 for a refused allocation), with
// r, the counters and est as they were and nothing left allocated.
#pragma once

#include <cstdint>

#include "iterative/linalg/smat.h"
#include "iterative/linalg/vec.h"
#include "iterative/precon/precon.h"
#include "iterative/runtime/perm.h"

inline constexpr int kCondestStrategies = 6;
inline constexpr int kDropStyles = 3;

// The names of the estimate strategies and of the drop styles of the incomplete LDL^T
// factorizations (0 "diag-based", 1 "inverse-based", 2 "infinity-norm-based"), by index.
extern const char* const mork_condest_strat_names[kCondestStrategies];
extern const char* const mork_drop_style_names[kDropStyles];

// ---------------------------------------------------------------------------------------
// The forms of the tentative estimators and their commits (a factorization takes the tentative
// or the inert ones through pointers of these types).
using cond_est11_fn = double(const std::int32_t* P, const vec* w, std::int32_t cnt, std::int32_t strat, vec* r,
                             ::perm* counts, std::int32_t k, double* chosen, std::int32_t delay_diff, double* recorded,
                             std::int32_t is_complex, double kappa);
using cond_commit11_fn = void(const std::int32_t* P, const vec* w, std::int32_t cnt, vec* r, ::perm* counts,
                              std::int32_t k, const double* chosen, std::int32_t delay_diff, std::int32_t is_complex);
using cond_est22_fn = double(const std::int32_t* P, const vec* w1, const vec* w2, std::int32_t cnt, std::int32_t strat,
                             vec* r, ::perm* counts, std::int32_t k, double* chosen1, double* chosen2,
                             std::int32_t delay_diff, double* recorded1, double* recorded2, std::int32_t is_complex,
                             double kappa);
using cond_commit22_fn = void(const std::int32_t* P, const vec* w1, const vec* w2, std::int32_t cnt, vec* r,
                              ::perm* counts, std::int32_t k, const double* chosen1, const double* chosen2,
                              std::int32_t delay_diff, std::int32_t is_complex);

// ---------------------------------------------------------------------------------------
// Tentative estimators: estimate first, update r only when the caller accepts the pivot (the
// commit, with the chosen values). At k = 0 the estimate starts a factorization: r and the
// counters are cleared first. chosen and recorded hold one value per pivot row (a pair of
// doubles for a complex chosen value); a recorded value is left alone where no estimate is
// made (strategy 3 above kappa, the inert strategies).
//
// 1x1 pivot d = w[k], candidates p = (1 - r'_k)/d and m = (-1 - r'_k)/d, A_i = |p w_i + rho_i|,
// B_i = |m w_i + rho_i| over the n listed i > k:
//   0  x = m when |m| + sum B >= |p| + sum A, else p; recorded x; returns |x|
//   1  u as in 0, x = recorded = d u; returns |d u|
//   2  u as in 0, x = u + (sum of u's moduli)/n (u when n = 0); recorded u; returns |u|
//   3  c0 := the candidate with the larger sum (p on a tie), T := max(max of its moduli,
//      |d c0|); T > kappa: returns T, x = 0. Otherwise u := the candidate with the larger count
//      (p on a tie), recorded |d u|, x = u, returns max(max of u's moduli, |d u|)
//   4, 5  x = recorded = p when p's count is larger, else m; returns |x|
// A candidate's count adds [M_i > max(2 X_i, 0.5)] - [X_i > max(2 M_i, 0.5)] over i, M_i its
// modulus, X_i = |rho_i| (strategy 3) or |d w_i| (4, 5).
cond_est11_fn cond_Lk11_delayed_est;
// r[i + dd] += w_i x for every listed i > k (complex products for complex values).
cond_commit11_fn cond_Lk11_delayed_commit;

// 2x2 pivot B = [[d, a], [a, e]], d = w1[k], a = w1[k+1], e = w2[k+1]. The candidates
// (+1, +1), (+1, -1), (-1, +1), (-1, -1), in this order, give x = B^-1 (s1 - r'_k, s2 - r'_k+1)
// (every division by a), y = B x, A_i = |x1 w1_i + x2 w2_i + rho_i| over listed i > k + 1, and
// X_i = |l1| + |l2| with (l1, l2) = (w1_i, w2_i) B^-1. A tie between candidates goes to the
// earlier one.
//   0, 2  the largest |x1| + |x2| + sum A: chosen = recorded = x, returns max(x1, x2)
//   1     as 0, returns max(y1, y2)
//   3     c0 := the largest sum A, T := max(max A of c0, |y1|, |y2|); T > kappa: returns T,
//         chosen (0, 0). Otherwise u := the largest count: chosen x of u, recorded (|y1|, |y2|),
//         returns max(max A of u, |y1|, |y2|)
//   4, 5  u := the largest count: chosen = recorded = x of u, returns max(x1, x2)
//   other returns 0, chosen (0, 0)
cond_est22_fn cond_Lk22_delayed_est;
// r[i + dd] += w1_i x1 + w2_i x2 for every listed i > k + 1.
cond_commit22_fn cond_Lk22_delayed_commit;

// The inert forms, for the factorizations that want no estimate: the estimates return 0 and set
// nothing, the commits do nothing.
cond_est11_fn cond_Lk11_skipped_est;
cond_commit11_fn cond_Lk11_skipped_commit;
cond_est22_fn cond_Lk22_skipped_est;
cond_commit22_fn cond_Lk22_skipped_commit;

// ---------------------------------------------------------------------------------------
// Update at once, take back on delay (real values). Pivot d = w[k] (1/d must not be 0):
// p = (1 - r'_k)/d, m = (-1 - r'_k)/d; over listed i > k the counters of rho_i grow by one and
// the sums of |w_i p + rho_i| and |w_i m + rho_i| decide: x = p when m's sum is smaller, else
// m; r[i + dd] += w_i x; *chosen (when given) = d x, the value the undo takes. Returns
// max(|p|, |m|) d. Step k = 0 clears r and the counters and commits x = 1 (r[i + dd] = w_i,
// the listed counters 1, *chosen = d); it returns 1.
double condest_L_k_delayed(const std::int32_t* P, const vec* w, std::int32_t cnt, vec* r, ::perm* counts,
                           std::int32_t k, double* chosen, std::int32_t delay_diff);
// Takes back the step with the chosen value x: r[i + dd] -= w_i x (1/w[k]) and the counters
// shrink by one for listed i > k. w[k] must not be 0.
void condest_L_k_delayed_undo(const std::int32_t* P, const vec* w, std::int32_t cnt, vec* r, ::perm* counts,
                              std::int32_t k, double x, std::int32_t delay_diff);

// A row of U scaled by s (real, no offset): p = 1 - r[k], m = -1 - r[k]; over listed i > k the
// sums of |v_i s p + r[i]| and |v_i s m + r[i]| choose x (p when m's sum is smaller, else m);
// r[i] += |v_i s x| (the modulus of the update); est[k] := max(|p|, |m|), returned. Step 0
// clears r, sets r[i] = v_i s and est[0] = 1, returns 1.
double condest_U_k_indexed(const std::int32_t* P, const vec* v, std::int32_t cnt, vec* est, vec* r, std::int32_t k,
                           double s);

extern "C" {

// As condest_L_k_delayed without pivot and offset: p = 1 - r[k], m = -1 - r[k], *chosen = x
// (m when nothing is listed), r[i] += v_i x, returns max(|p|, |m|). Step 0 clears r and the
// counters, sets r[i] = v_i and the listed counters to 1, *chosen = 1, returns 1.
VANDRIX_MORK_API double condest_L_k_indexed(const std::int32_t* P, const vec* v, std::int32_t cnt, vec* r,
                                            ::perm* counts, std::int32_t k, double* chosen);
// Takes back a step: r[i] -= v_i x, counters shrink by one, for listed i > k. Returns 0, or
// the error value.
VANDRIX_MORK_API int condest_L_k_indexed_undo(const std::int32_t* P, const vec* v, std::int32_t cnt, vec* r,
                                              ::perm* counts, std::int32_t k, double x);
// A unit lower factor L (real, by columns: row k of the smat holds column k; entries at or
// above the diagonal of a row do not take part). Step k as condest_U_k_indexed with s = 1 on
// row k; step 0 clears r, sets r[j] = L(j, 0) and est[0] = 0, returns 1.
VANDRIX_MORK_API double condest_L_k(const smat* L, vec* est, vec* r, std::int32_t k);
// Every step of condest_L_k on fresh vectors, each estimate printed with "%e\n" on standard
// output; returns ||L||_inf ||est||_inf (smat_inf_norm of the matrix as stored).
VANDRIX_MORK_API double condest_L(const smat* L);
// The plain scheme: for k = 0 .. m-1, p = 1 - r[k], m = -1 - r[k], x = p when |p| > |m|, else
// m; est[k] = x; r[j] += x L(j, k). Returns ||L||_inf ||est||_inf. (Column 0 takes part like
// every other: an estimate that left it out would be one of another matrix.)
VANDRIX_MORK_API double condest_L_simple(const smat* L);

}  // extern "C"
