/* The records of vandrix_iterative.h and their fields, listed once for the layout test: the
 * C side reads them through the installed header, the C++ side through the library's own
 * definitions. FIELD_(record type, field). */
#define VANDRIX_ITERATIVE_RECORD_FIELDS(FIELD_)                                                    \
  FIELD_(vec, n) FIELD_(vec, v) FIELD_(vec, capacity) FIELD_(vec, is_complex)                      \
  FIELD_(perm, n) FIELD_(perm, p)                                                                  \
  FIELD_(bitvec, size) FIELD_(bitvec, nwords) FIELD_(bitvec, owns) FIELD_(bitvec, words)           \
  FIELD_(jdxlist, capacity) FIELD_(jdxlist, nentries) FIELD_(jdxlist, entries)                     \
  FIELD_(permcycle, n) FIELD_(permcycle, ncycles) FIELD_(permcycle, elems) FIELD_(permcycle, start) \
  FIELD_(linop, tag) FIELD_(linop, m) FIELD_(linop, n) FIELD_(linop, data) FIELD_(linop, name) FIELD_(linop, gemv) \
  FIELD_(linop, gemv_trans)                                                                        \
  FIELD_(smat, m) FIELD_(smat, n) FIELD_(smat, npos) FIELD_(smat, nneg) FIELD_(smat, nperturbed) FIELD_(smat, nnz) \
  FIELD_(smat, sym) FIELD_(smat, is_complex) FIELD_(smat, ia) FIELD_(smat, ja) FIELD_(smat, a) FIELD_(smat, linop) \
  FIELD_(PRECON, name) FIELD_(PRECON, apply) FIELD_(PRECON, apply_trans) FIELD_(PRECON, create) FIELD_(PRECON, setup) \
  FIELD_(PRECON, free) FIELD_(PRECON, A) FIELD_(PRECON, M) FIELD_(PRECON, dpar) FIELD_(PRECON, ipar) \
  FIELD_(PRECON, is_complex) FIELD_(PRECON, phase) FIELD_(PRECON, aux) FIELD_(PRECON, iparm) FIELD_(PRECON, dparm) \
  FIELD_(PRECON, direct) FIELD_(PRECON, direct_state)                                              \
  FIELD_(precon_kind, name) FIELD_(precon_kind, create)                                            \
  FIELD_(solver, method) FIELD_(solver, param) FIELD_(solver, name) FIELD_(solver, precon) FIELD_(solver, epsilon) \
  FIELD_(solver, maxiter) FIELD_(solver, rel_residual) FIELD_(solver, iterations) FIELD_(solver, residual_history) \
  FIELD_(solver_method_row, name) FIELD_(solver_method_row, method)                                \
  FIELD_(ldu, L) FIELD_(ldu, U) FIELD_(ldu, D)                                                     \
  FIELD_(parildlt_info, ddist) FIELD_(parildlt_info, perm) FIELD_(parildlt_info, inv_perm)         \
  FIELD_(parildlt_info, ctx) FIELD_(parildlt_info, parts) FIELD_(parildlt_info, N) FIELD_(parildlt_info, work) \
  FIELD_(smaggr, max_levels) FIELD_(smaggr, min_size) FIELD_(smaggr, sparsify_fact) FIELD_(smaggr, sparsify_base) \
  FIELD_(smaggr, omega) FIELD_(smaggr, pre_smooth) FIELD_(smaggr, pst_smooth) FIELD_(smaggr, nlevels) \
  FIELD_(smaggr, bs) FIELD_(smaggr, levels) FIELD_(smaggr, level_capacity)                         \
  FIELD_(amg_level, A) FIELD_(amg_level, owns_A) FIELD_(amg_level, R) FIELD_(amg_level, P) FIELD_(amg_level, nc) \
  FIELD_(amg_level, perm) FIELD_(amg_level, A_ff) FIELD_(amg_level, A_fc) FIELD_(amg_level, direct) \
  FIELD_(amg, max_levels) FIELD_(amg, min_size) FIELD_(amg, strong_pos) FIELD_(amg, strong_neg)    \
  FIELD_(amg, pre_smooth) FIELD_(amg, pst_smooth) FIELD_(amg, nlevels) FIELD_(amg, bs) FIELD_(amg, levels) \
  FIELD_(MorkPars, method) FIELD_(MorkPars, max_iter) FIELD_(MorkPars, max_iters_no_improvement)   \
  FIELD_(MorkPars, restart) FIELD_(MorkPars, tolerance) FIELD_(MorkPars, stop_criterion)           \
  FIELD_(MorkPars, reserved_1) FIELD_(MorkPars, reserved_2) FIELD_(MorkPars, precon_type) FIELD_(MorkPars, drop) \
  FIELD_(MorkPars, condest_strategy) FIELD_(MorkPars, bk_2x2_mode) FIELD_(MorkPars, kappa)         \
  FIELD_(MorkPars, max_levels) FIELD_(MorkPars, min_level_size) FIELD_(MorkPars, fill)             \
  FIELD_(MorkPars, schur_drop) FIELD_(MorkPars, pivot_1x1) FIELD_(MorkPars, pivot_2x2)             \
  FIELD_(MorkPars, fill_max_mode) FIELD_(MorkPars, verbosity) FIELD_(MorkPars, perm) FIELD_(MorkPars, work) \
  FIELD_(MorkPars, iparm) FIELD_(MorkPars, dparm)                                                  \
  FIELD_(MorkInfo, iterations) FIELD_(MorkInfo, rel_residual) FIELD_(MorkInfo, reserved_word_1)    \
  FIELD_(MorkInfo, pm_pivot_count) FIELD_(MorkInfo, reserved_word_2) FIELD_(MorkInfo, memory_kb)

/* The records themselves, for their sizes. */
#define VANDRIX_ITERATIVE_RECORDS(RECORD_)                                                         \
  RECORD_(vec) RECORD_(perm) RECORD_(bitvec) RECORD_(jdxlist) RECORD_(permcycle) RECORD_(linop) RECORD_(smat) RECORD_(PRECON) RECORD_(precon_kind) \
  RECORD_(solver) RECORD_(solver_method_row) RECORD_(ldu) RECORD_(parildlt_info) RECORD_(smaggr) RECORD_(amg_level) RECORD_(amg) \
  RECORD_(MorkPars) RECORD_(MorkInfo)
