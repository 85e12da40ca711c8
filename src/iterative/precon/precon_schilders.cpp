// The constraint kind SCHILDERS, which is not available.
#include "iterative/precon/precon_schilders.h"

#include <memory>

#include "iterative/precon/direct_solver.h"
#include "iterative/precon/preconditioners.h"
#include "iterative/runtime/mork_runtime.h"

namespace {

// Makes and releases records of a kind that can be created but never set up. Creation copies the
// template and hangs a zeroed data block on M. Set-up answers 0 and apply answers null, which the
// dispatch in precon.cpp raises as a failed check. Release frees what M holds, then the record.
constexpr char kUnit[] = "src/MORK/corelib/precon_schilders";
constexpr char kNotAvailable[] = "SCHILDERS preconditioner is not available.";

struct RecordFree {
  void operator()(precon* P) const { precon_schilders_free(P, -1); }
};

}  // namespace

extern "C" {

// One function fills both apply slots, so a transposed solve ends in this kind's own error line
// and not in the dispatch's message for a null apply_trans.
constinit const precon schilders_class = {"SCHILDERS", precon_schilders_apply, precon_schilders_apply,
                                          precon_schilders_create, precon_schilders_setup, precon_schilders_free,
                                          nullptr, nullptr, {}, {}, 0, 0, nullptr, nullptr, nullptr, nullptr,
                                          nullptr};

precon* precon_schilders_create_param(int size) {
  return vdx::mork::guarded<precon*>(nullptr, [&] {
    std::unique_ptr<precon, RecordFree> P(vdx::mork::precon_from_template(schilders_class));
    // With M null, a raise from the next allocation makes the guard free just the record.
    P->M = nullptr;
    auto* d = static_cast<schilders_data*>(_mork_calloc(1, sizeof(schilders_data)));
    d->size = size;
    P->M = d;
    vdx::mork::debug_line(kUnit, "SCHILDERS preconditioner created.");
    return P.release();
  });
}

precon* precon_schilders_create() { return precon_schilders_create_param(0); }

int precon_schilders_setup(precon* P, smat* A) {
  // A null P or A is not refused here, hence the test of P below.
  if (!vdx::mork::setup_admits(P, A)) return 0;
  if (P) P->A = nullptr;
  _mork_print_error_msg("%s", kNotAvailable);
  return 0;
}

vec* precon_schilders_apply(vec* /*x*/, precon* /*P*/, vec* /*b*/) {
  _mork_print_error_msg("%s", kNotAvailable);
  return nullptr;
}

void precon_schilders_free(precon* P, int /*phase*/) {
  if (!P) return;
  auto* d = static_cast<schilders_data*>(P->M);
  if (d) {
    if (d->B1) smat_free(d->B1);
    // Null unless a factorization was stored, and null is ignored; it must precede the release of
    // d, which holds the pointer.
    mork_vandrix_free(d->direct);
    _mork_free(d);
  }
  _mork_free(P);
}

}  // extern "C"
