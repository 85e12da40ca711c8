// The bodies of the exported entry points and their name forms.
//
// Each body reads its by-address scalars, answers what it answers itself and dispatches;
// no exception crosses into the host (memory exhaustion becomes error -2). The name forms
// are aliases of the bodies (name_forms.h).
#include <complex>
#include <cstdint>
#include <cstdio>
#include <new>

#include "driver/control_block.h"
#include "driver/diagonal_path.h"
#include "driver/analysis.h"
#include "driver/error_report.h"
#include "driver/factorization.h"
#include "driver/front_end.h"
#include "driver/name_forms.h"
#include "driver/unavailable.h"
#include "dense/block_lu.h"
#include "selinv/export.h"
#include "iterative/path/iterative_mork.h"
#include "refine/residual.h"
#include "selinv/schur.h"


using namespace vdx::driver;

namespace {

// A memory failure that no stage accounted for (an allocation of the call's own records):
// the handle's control block, when it has one, keeps the internal code of the basic area,
// array 99, and the report is printed as for any memory failure (skipped when the memory its
// lines need cannot be had either).
int unaccounted_memory_failure(void* pt, const int* phase, const int* msglvl) noexcept {
  const int internal = allocation_failure_code(mem_basic, 99);
  control_block* cb = handle_control_block(pt);
  if (cb != nullptr && !holds_sentinel(cb)) cb->internal_error = internal;
  ErrorReportInput in;
  in.error = VANDRIX_ERROR_MEMORY;
  in.internal = internal;
  in.msglvl = msglvl ? *msglvl : 0;
  in.phase = in.phase_executed = *phase;
  try {
    return error_info_fc_(in);
  } catch (...) {
    return VANDRIX_ERROR_MEMORY;
  }
}

// The factor the Schur entries read: the handle holds an analysis and slot mnum a
// factorization of it. 0, or the internal code of the refusal.
int schur_source_of(void* pt, const int* mnum, vdx::selinv::SchurSource& source) noexcept {
  if (!pt || get_call_counter(pt) == 0) return vdx::selinv::schur_no_analysis;
  control_block* cb = handle_control_block(pt);
  void* store = handle_slot(pt, slot_symbolic);
  factor_slot* table = handle_factor_table(pt);
  if (!cb || holds_sentinel(cb) || !store || holds_sentinel(store) || !table || holds_sentinel(table))
    return vdx::selinv::schur_no_analysis;
  if (!mnum || *mnum < 1 || *mnum > cb->maxfct) return vdx::selinv::schur_slot_range;
  const factor_slot& slot = table[*mnum - 1];
  if (!holds_factor(slot) || !factor_values(slot)) return vdx::selinv::schur_no_factor;
  source.store = static_cast<const vdx::analysis::AnalysisStore*>(store);
  source.factor = reinterpret_cast<const vdx::factor::NumericFactor*>(static_cast<std::uintptr_t>(slot.values));
  source.n = cb->n;
  // A factor made out of core has no values in memory, whatever iparm(50) says now.
  source.ooc_level = source.factor->out_of_core ? 1 : cb->ooc_level;
  return 0;
}

// A refused call of an entry without an error argument: the internal code in the control
// block (when the handle has one) and one line naming the refusal.
void refuse_schur_call(void* pt, const char* entry, int internal) noexcept {
  control_block* cb = pt && get_call_counter(pt) != 0 ? handle_control_block(pt) : nullptr;
  if (cb && !holds_sentinel(cb)) cb->internal_error = internal;
  const char* text = vdx::selinv::schur_refusal_text(internal);
  std::printf("[VANDRIX] *** %s: %s\n", entry, text ? text : "refused");
  std::fflush(stdout);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// vandrix: the solver entry.
VANDRIX_DECLARE_BODY(vandrix_f_, VANDRIX_SOLVER_ARGS)
extern "C" void vandrix_f_(void* pt, const int* maxfct, const int* mnum, const int* mtype, const int* phase,
                           const int* n, void* a, const int* ia, const int* ja, int* perm, const int* nrhs,
                           int* iparm, const int* msglvl, void* b, void* x, int* error, double* dparm) noexcept {
  if (!error) return;  // nowhere to report anything
  *error = 0;
  if (!phase) {
    *error = VANDRIX_ERROR_INPUT;
    return;
  }
  // The two queries look at no other argument but iparm(1).
  if (*phase == VANDRIX_PHASE_QUERY_VERSION) {
    *error = VANDRIX_QUERY_VERSION_ANSWER;
    if (iparm) iparm[0] = 23;
    return;
  }
  if (*phase == VANDRIX_PHASE_QUERY_RELEASE) {
    *error = VANDRIX_QUERY_RELEASE_ANSWER;
    return;
  }
  if (!iparm || !pt) {
    *error = VANDRIX_ERROR_INPUT;
    return;
  }
  try {
    if (diagonal_fast_path(mtype, phase, n, a, ia, ja, nrhs, iparm, msglvl, b, x, error, dparm)) return;
    vandrix_ccc_(pt, maxfct, mnum, mtype, phase, n, a, ia, ja, perm, nrhs, iparm, msglvl, b, x, error, dparm,
                 &unset_sentinel);
  } catch (const std::bad_alloc&) {
    *error = unaccounted_memory_failure(pt, phase, msglvl);
  } catch (...) {
    *error = VANDRIX_ERROR_INTERNAL;
  }
}
#define VANDRIX_FORMS_BODY vandrix_f_
VANDRIX_TWELVE_FORMS_E(VANDRIX_ALIAS_FORM, vandrix, VANDRIX, VANDRIX_SOLVER_ARGS)
#undef VANDRIX_FORMS_BODY

// ---------------------------------------------------------------------------------------
// vandrix_residual: y := A x and the norms of b and of A x - b.
VANDRIX_DECLARE_BODY(vandrix_residual_f_, VANDRIX_RESIDUAL_ARGS)
extern "C" void vandrix_residual_f_(const int* mtype, const int* n, const void* a, const int* ia, const int* ja,
                                    const void* b, const void* x, void* y, double* normb, double* normr) noexcept {
  if (normb) *normb = 0.0;
  if (normr) *normr = 0.0;
  if (!mtype) return;
  const auto* av = static_cast<const double*>(a);
  const auto* bv = static_cast<const double*>(b);
  const auto* xv = static_cast<const double*>(x);
  auto* yv = static_cast<double*>(y);
  try {
    switch (*mtype) {
      case -2: case 2: case 11: case 111:
        // The residual routines take the residual norm first and the norm of b second.
        vandrix_residual_r_(mtype, n, av, ia, ja, bv, xv, yv, normr, normb);
        return;
      case 6: case 13: case 131:
        vandrix_residual_c_(mtype, n, av, ia, ja, bv, xv, yv, normr, normb);
        return;
      default:
        // An unknown code does not end the host: the message, and both norms stay 0.
        std::printf("[VANDRIX] This option is not yet available\n");
        return;
    }
  } catch (...) {
    if (normb) *normb = 0.0;
    if (normr) *normr = 0.0;
  }
}
#define VANDRIX_FORMS_BODY vandrix_residual_f_
VANDRIX_TWELVE_FORMS_E(VANDRIX_ALIAS_FORM, vandrix_residual, VANDRIX_RESIDUAL, VANDRIX_RESIDUAL_ARGS)
#undef VANDRIX_FORMS_BODY

// ---------------------------------------------------------------------------------------
// Schur complement of a trailing block.
VANDRIX_DECLARE_BODY(vandrix_get_schur_f_, VANDRIX_GET_SCHUR_ARGS)
extern "C" void vandrix_get_schur_f_(void* pt, const int*, const int* mnum, const int*, void* S, int* IS,
                                     int* JS) noexcept {
  vdx::selinv::SchurSource source;
  int code = schur_source_of(pt, mnum, source);
  if (code == 0) code = vdx::selinv::vandrix_get_schurcomp1_(source, S, IS, JS);
  if (code != 0) refuse_schur_call(pt, "vandrix_get_schur", code);
}
#define VANDRIX_FORMS_BODY vandrix_get_schur_f_
VANDRIX_TWELVE_FORMS_E(VANDRIX_ALIAS_FORM, vandrix_get_schur, VANDRIX_GET_SCHUR, VANDRIX_GET_SCHUR_ARGS)
VANDRIX_ALIAS_FORM(vandrix_get_schurcomp_, VANDRIX_GET_SCHUR_ARGS)
#undef VANDRIX_FORMS_BODY

VANDRIX_DECLARE_BODY(vandrix_add_schur_f_, VANDRIX_ADD_SCHUR_ARGS)
extern "C" void vandrix_add_schur_f_(const int* row_first, const int* col_first, const int* row_last,
                                     const int* col_last, const double* alpha, const double* beta, double* T,
                                     const int* ldt, void* pt, const int*, const int* mnum, const int*,
                                     int* error) noexcept {
  if (!error) return;  // nowhere to report anything
  vdx::selinv::SchurSource source;
  vdx::selinv::SchurResult result{VANDRIX_ERROR_INPUT, schur_source_of(pt, mnum, source)};
  if (result.internal == 0) {
    if (!row_first || !col_first || !row_last || !col_last || !ldt) {
      result.internal = vdx::selinv::schur_missing_array;
    } else {
      const vdx::selinv::SchurWindow window{*row_first, *col_first, *row_last, *col_last, *ldt};
      result = vdx::selinv::vandrix_add_schurcomp1_(source, window, alpha, beta, T);
    }
  }
  if (result.internal != 0) {
    control_block* cb = pt && get_call_counter(pt) != 0 ? handle_control_block(pt) : nullptr;
    if (cb && !holds_sentinel(cb)) cb->internal_error = result.internal;
  }
  *error = result.error;
}
#define VANDRIX_FORMS_BODY vandrix_add_schur_f_
VANDRIX_TWELVE_FORMS_E(VANDRIX_ALIAS_FORM, vandrix_add_schur, VANDRIX_ADD_SCHUR, VANDRIX_ADD_SCHUR_ARGS)
VANDRIX_ALIAS_FORM(vandrix_add_schurcomp_, VANDRIX_ADD_SCHUR_ARGS)
#undef VANDRIX_FORMS_BODY

// ---------------------------------------------------------------------------------------
// Export of the factor (mnum by value): the handle is unpacked and checked here, the typed
// routines are selinv's (selinv/export.h). A refusal writes nothing the caller passed (but
// nsuper = 0 in the factor export), records its internal code and prints one line.
namespace {

// The analysis and the factor of slot mnum, or the code of the first check that fails.
int export_source(void* pt, int mnum, vdx::selinv::ExportSource& src) noexcept {
  using namespace vdx::selinv;
  control_block* cb = pt && get_call_counter(pt) != 0 ? handle_control_block(pt) : nullptr;
  if (!cb || holds_sentinel(cb)) return export_no_analysis;
  void* store = handle_slot(pt, slot_symbolic);
  if (!store || holds_sentinel(store)) return export_no_analysis;
  factor_slot* table = handle_factor_table(pt);
  if (!table || holds_sentinel(table) || mnum < 1 || mnum > cb->maxfct) return export_slot_range;
  const factor_slot& slot = table[mnum - 1];
  if (!holds_factor(slot) || !factor_values(slot)) return export_no_factor;
  src.store = static_cast<const AnalysisStore*>(store);
  src.factor = reinterpret_cast<const NumericFactor*>(factor_values(slot));
  src.n = cb->n;
  // A factor made out of core has no values in memory, whatever iparm(50) says now.
  src.ooc_level = src.factor->out_of_core ? 1 : cb->ooc_level;
  return 0;
}

// Records a refusal in the control block (when there is one) and prints its line.
void report_export_refusal(void* pt, const char* entry, int code) noexcept {
  control_block* cb = pt && get_call_counter(pt) != 0 ? handle_control_block(pt) : nullptr;
  if (cb && !holds_sentinel(cb)) cb->internal_error = code;
  std::printf("[VANDRIX] %s: refused, %s\n", entry, vdx::selinv::export_refusal_text(code));
}

}  // namespace

VANDRIX_DECLARE_BODY(vandrix_get_factor_csc1, VANDRIX_GET_FACTOR_CSC_ARGS)
extern "C" void vandrix_get_factor_csc1(void* pt, void* Lx, int* Lp, int* Li, void* Dx, int* Dp, int* Di, int* perm,
                                        int* pivot, int* xsuper, int* nsuper, int mnum) noexcept {
  vdx::selinv::ExportSource src;
  int code = export_source(pt, mnum, src);
  if (code == 0) code = vdx::selinv::export_factor_csc(src, Lx, Lp, Li, Dx, Dp, Di, perm, pivot, xsuper, nsuper);
  if (code == 0) return;
  if (nsuper) *nsuper = 0;
  report_export_refusal(pt, "vandrix_get_factor_csc", code);
}
#define VANDRIX_FORMS_BODY vandrix_get_factor_csc1
VANDRIX_FOUR_FORMS_E(VANDRIX_ALIAS_FORM, vandrix_get_factor_csc, VANDRIX_GET_FACTOR_CSC, VANDRIX_GET_FACTOR_CSC_ARGS)
#undef VANDRIX_FORMS_BODY

VANDRIX_DECLARE_BODY(vandrix_get_inverse_factor_csc1, VANDRIX_GET_INVERSE_FACTOR_CSC_ARGS)
extern "C" void vandrix_get_inverse_factor_csc1(void* pt, double* Vx, int* Vp, int* Vi, int* perm, int mnum) noexcept {
  vdx::selinv::ExportSource src;
  int code = export_source(pt, mnum, src);
  if (code == 0) code = vdx::selinv::export_inverse_csc(src, Vx, Vp, Vi, perm);
  if (code != 0) report_export_refusal(pt, "vandrix_get_inverse_factor_csc", code);
}
#define VANDRIX_FORMS_BODY vandrix_get_inverse_factor_csc1
VANDRIX_FOUR_FORMS_E(VANDRIX_ALIAS_FORM, vandrix_get_inverse_factor_csc, VANDRIX_GET_INVERSE_FACTOR_CSC,
                     VANDRIX_GET_INVERSE_FACTOR_CSC_ARGS)
#undef VANDRIX_FORMS_BODY

// Pointers to the factor arrays (kinds 1 and 2), with the trace line of every call.
extern "C" void vandrix_get_factor_tembo(void* pt, int mnum, int* nsuper, double** values, int** xsuper,
                                         long long** xlnz, long long** xlindx, int** lindx, int** perm) noexcept {
  vdx::selinv::ExportSource src;
  vdx::selinv::FactorPointers p;
  bool applies = false;
  int code = export_source(pt, mnum, src);
  if (code == 0) code = vdx::selinv::factor_pointers(src, p, applies);
  if (code == 0 && applies && (!nsuper || !values || !xsuper || !xlnz || !xlindx || !lindx || !perm))
    code = vdx::selinv::export_missing_array;
  if (code != 0) {
    report_export_refusal(pt, "vandrix_get_factor_tembo", code);
    return;
  }
  if (!applies) return;
  static_assert(sizeof(long long) == sizeof(std::int64_t));
  *nsuper = p.nsuper;
  *values = const_cast<double*>(p.values);
  *xsuper = const_cast<int*>(p.xsuper);
  *xlnz = reinterpret_cast<long long*>(const_cast<std::int64_t*>(p.xlnz));
  *xlindx = reinterpret_cast<long long*>(const_cast<std::int64_t*>(p.xlindx));
  *lindx = const_cast<int*>(p.lindx);
  *perm = const_cast<int*>(p.perm);
  std::printf(" in vandrix_get_factor_tembo2\n");
}

// ---------------------------------------------------------------------------------------
// Dense LU of one supernode panel (dense/block_lu.h); nothing in the library calls them.
extern "C" void dblocklu_(const int* n, const int* m, double* A, double* B, int* info, int* ipiv, int* jpiv,
                          int* nperturbed, const double* eps) noexcept {
  *info = 0;
  *nperturbed = vdx::dense::block_lu(*n, *m, A, B, ipiv, jpiv, *eps);
}
extern "C" void sblocklu_(const int* n, const int* m, float* A, float* B, int* info, int* ipiv, int* jpiv,
                          int* nperturbed, const float* eps) noexcept {
  *info = 0;
  *nperturbed = vdx::dense::block_lu(*n, *m, A, B, ipiv, jpiv, static_cast<double>(*eps));
}
extern "C" void zblocklu_(const int* n, const int* m, void* A, void* B, int* info, int* ipiv, int* jpiv,
                          int* nperturbed, const double* eps) noexcept {
  *info = 0;
  *nperturbed = vdx::dense::block_lu(*n, *m, static_cast<std::complex<double>*>(A),
                                     static_cast<std::complex<double>*>(B), ipiv, jpiv, *eps);
}

// ---------------------------------------------------------------------------------------
// Entries kept for hosts that call them; they do nothing.
VANDRIX_DECLARE_BODY(vandrix_exist_parallel_f_, VANDRIX_EXIST_PARALLEL_ARGS)
extern "C" void vandrix_exist_parallel_f_(void) noexcept {}
#define VANDRIX_FORMS_BODY vandrix_exist_parallel_f_
VANDRIX_FOUR_FORMS_E(VANDRIX_ALIAS_FORM, vandrix_exist_parallel, VANDRIX_EXIST_PARALLEL, VANDRIX_EXIST_PARALLEL_ARGS)
#undef VANDRIX_FORMS_BODY

VANDRIX_DECLARE_BODY(vandrix_ipopt_newinterface_f_, VANDRIX_IPOPT_NEWINTERFACE_ARGS)
extern "C" void vandrix_ipopt_newinterface_f_(void) noexcept {}
#define VANDRIX_FORMS_BODY vandrix_ipopt_newinterface_f_
VANDRIX_FOUR_FORMS_E(VANDRIX_ALIAS_FORM, vandrix_ipopt_newinterface, VANDRIX_IPOPT_NEWINTERFACE,
                     VANDRIX_IPOPT_NEWINTERFACE_ARGS)
#undef VANDRIX_FORMS_BODY

// Starts the iterative library's log file "./vandrix-ml.out" in the working directory.
extern "C" void vandrixloginit_c_(void) noexcept { vdx::mork::start_log(); }
