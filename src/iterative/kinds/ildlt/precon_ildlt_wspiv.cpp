// The incomplete LDL^T kind with skipped pivots ILDLT_WSPIV.
#include "iterative/kinds/ildlt/precon_ildlt_wspiv.h"

#include "iterative/kinds/ildlt/precon_ildlt_sp.h"
#include "iterative/kinds/ildlt/precon_ildlt_stpiv_factorize.h"

namespace {

// Binds the ILDLT_WSPIV kind to the code shared by the LDL^T kinds. Creation and set-up pass the
// one constant kWspiv to the kind_* functions, while apply and free forward to the ILDLT_STPIV
// functions, so the record must keep the layout those expect. The direct factorization entry
// differs from its siblings only in the variant kIldltSkipped it selects.
constexpr char kUnit[] = "src/MORK/corelib/precon_ildlt_wspiv";
constexpr vdx::mork::ildlt::KindOps kWspiv{&ildlt_wspiv_class, "ILDLT_WSPIV", kUnit, kIldltSkipped, 3, true};

}  // namespace

extern "C" {

// Constant-initialized, so the template is complete before any dynamic initializer can use it;
// kWspiv above already holds its address.
constinit const precon ildlt_wspiv_class =
    vdx::mork::ildlt::kind_template("ILDLT_WSPIV", precon_ildlt_wspiv_apply, precon_ildlt_wspiv_create,
                                    precon_ildlt_wspiv_setup, precon_ildlt_wspiv_free);

precon* precon_ildlt_wspiv_create() { return vdx::mork::ildlt::kind_create(kWspiv); }

precon* precon_ildlt_wspiv_create_param(int drop_style, int small_pivot_mode, int mode_2x2, int max_fill_strat,
                                        int compensation, vec* compens_target, double drop, double t1x1, double t2x2,
                                        double fill, ::perm* perm) {
  return vdx::mork::ildlt::kind_create_param(kWspiv, drop_style, small_pivot_mode, mode_2x2, max_fill_strat,
                                             compensation, compens_target, drop, t1x1, t2x2, fill, perm, 0);
}

int precon_ildlt_wspiv_setup(precon* P, smat* A) { return vdx::mork::ildlt::kind_setup(kWspiv, P, A); }

vec* precon_ildlt_wspiv_apply(vec* x, precon* P, vec* b) { return precon_ildlt_stpiv_apply(x, P, b); }

void precon_ildlt_wspiv_free(precon* P, int phase) { precon_ildlt_stpiv_free(P, phase); }

}  // extern "C"

int precon_ildlt_wspiv_factorize(ildlt_info* info, int drop_style, int max_fill_strat, int small_pivot_mode,
                                 int mode_2x2, int compensation, double drop, double fill, double t1x1, double t2x2,
                                 double kappa, const vec* compens_target, int schur_flag, const smat* A) {
  // The integer options come in another order here (max_fill_strat before small_pivot_mode) than
  // in precon_ildlt_wspiv_create_param. All are int, so the compiler accepts a swapped pair
  // silently.
  return ildlt_factorize_variant(kIldltSkipped, info, drop_style, max_fill_strat, small_pivot_mode, mode_2x2,
                                 compensation, drop, fill, t1x1, t2x2, kappa, compens_target, 0, schur_flag, A);
}
