// The direct-solver adapter of the iterative library, on the driver's internal entry.
#include "iterative/precon/direct_adapter.h"

#include <algorithm>
#include <new>
#include <vector>

#include "driver/dumps.h"
#include "driver/name_forms.h"
#include "vandrix.h"

// Runs a direct solver through one handle that keeps its pointer array, integer and real
// parameters, matrix type and message level from call to call. The calls go in the order create,
// analyse, factorize, solve, release, and those from analyse on each become one phase of the same
// entry. Errors come back as codes, and the matrix arrays stay the caller's, passed in anew each
// time.
VANDRIX_DECLARE_BODY(vandrix_f_, VANDRIX_SOLVER_ARGS)
VANDRIX_DECLARE_BODY(vandrixinit_f_, VANDRIX_INIT_ARGS)

namespace vdx::mork::direct {

struct Handle {
  void* pt[64] = {};
  int iparm[64] = {};
  double dparm[64] = {};
  int mtype = 0;
  int msglvl = 0;
  bool analysed = false;
};

namespace {

// One phase of the direct solver on the handle.
int run_phase(Handle* h, int phase, const Matrix& A, int* perm, int nrhs, double* b, double* x) noexcept {
  if (!h) return VANDRIX_ERROR_INPUT;
  const vdx::driver::InternalCallScope internal;  // no debugging dumps of the library's own calls
  const int maxfct = 1, mnum = 1;
  int error = 0;
  vandrix_f_(h->pt, &maxfct, &mnum, &h->mtype, &phase, &A.n, const_cast<double*>(A.a), A.ia, A.ja, perm, &nrhs,
             h->iparm, &h->msglvl, b, x, &error, h->dparm);
  return error;
}

// A null handle yields false, so callers can read h->analysed after this test.
bool same_kind(const Handle* h, const Matrix& A) noexcept { return h && A.mtype == h->mtype; }

}  // namespace

Handle* create(int mtype, const int* iparm, int msglvl) noexcept {
  auto* h = new (std::nothrow) Handle;
  if (!h) return nullptr;
  h->mtype = mtype;
  h->msglvl = msglvl;
  int error = 0;
  const int solver = 0;
  vandrixinit_f_(h->pt, &mtype, &solver, h->iparm, h->dparm, &error);
  // Copied after the initialisation so that the caller's 64 values replace the defaults; with null
  // the defaults stay.
  if (iparm) std::copy(iparm, iparm + 64, h->iparm);
  return h;
}

int* parameters(Handle* h) noexcept { return h ? h->iparm : nullptr; }
double* real_parameters(Handle* h) noexcept { return h ? h->dparm : nullptr; }

int analyse(Handle* h, const Matrix& A, const int* perm) noexcept {
  // A negative n must stop here: cast to size_t it becomes a huge count, and the length_error
  // thrown by assign is not a bad_alloc, so it would end the program in this noexcept function.
  if (!same_kind(h, A) || A.n < 0) return VANDRIX_ERROR_INPUT;
  // The analysis reads a caller's permutation only with iparm(5) = 1; it is passed as given.
  std::vector<int> order;
  try {
    order.assign(static_cast<std::size_t>(A.n), 0);
  } catch (const std::bad_alloc&) {
    return VANDRIX_ERROR_MEMORY;
  }
  if (perm) std::copy(perm, perm + A.n, order.begin());
  double none = 0.0;
  const int error = run_phase(h, 11, A, order.data(), 1, &none, &none);
  // A failed repeat analysis clears the flag too, which makes factorize and solve refuse the
  // handle until an analysis succeeds.
  h->analysed = error == 0;
  return error;
}

int factorize(Handle* h, const Matrix& A) noexcept {
  if (!same_kind(h, A) || !h->analysed) return VANDRIX_ERROR_INPUT;
  double none = 0.0;
  int no_perm = 0;
  return run_phase(h, 22, A, &no_perm, 1, &none, &none);
}

int solve(Handle* h, const Matrix& A, int nrhs, const double* b, double* x) noexcept {
  if (!same_kind(h, A) || !h->analysed || !b || !x || nrhs < 1) return VANDRIX_ERROR_INPUT;
  int no_perm = 0;
  return run_phase(h, 33, A, &no_perm, nrhs, const_cast<double*>(b), x);
}

void release(Handle* h) noexcept {
  if (!h) return;
  double none = 0.0;
  int no_perm = 0;
  // The release phase needs pt, so it runs before the delete, with an empty matrix of the handle's
  // type.
  run_phase(h, -1, Matrix{h->mtype, 0, nullptr, nullptr, nullptr}, &no_perm, 1, &none, &none);
  delete h;
}

}  // namespace vdx::mork::direct
