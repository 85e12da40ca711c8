/*
 * The constructor lets vandrixinit fill the control arrays, adds the requested options to iparm
 * and runs phase 11, which leaves the analysis in pt. The accessors read pt and iparm back, and
 * the destructor passes the same arrays with phase -1. Test error before store(), which
 * dereferences its slot without a check.
 */
#include "support/analysed_handle.h"

#include <vandrix.h>

#include <cmath>

#include "driver/control_block.h"

namespace vdx::test {

AnalysedHandle::AnalysedHandle(const CsrMatrix& matrix, int kind, int nschur, int nproc) : mtype(kind), m(matrix) {
  perm.assign(static_cast<std::size_t>(m.n), 0);
  b.assign(static_cast<std::size_t>(m.n) * (m.is_complex ? 2 : 1), 1.0);
  x.assign(b.size(), 0.0);
  int solver = 0, err = 0;
  vandrixinit(pt, &mtype, &solver, iparm, dparm, &err);
  if (nschur > 0) {
    iparm[0] = 1;
    iparm[37] = nschur;
  }
  if (nproc > 0) {
    iparm[0] = 1;
    iparm[2] = nproc;
  }
  int phase = 11;
  vandrix(pt, &maxfct, &mnum, &mtype, &phase, &m.n, m.values.data(), m.ia.data(), m.ja.data(), perm.data(), &nrhs,
          iparm, &msglvl, b.data(), x.data(), &error, dparm);
  // The substitute code lets a test that checks error stop before store() would dereference null.
  if (error == 0 && pt[driver::slot_symbolic] == nullptr) error = -999;  // answered by the diagonal path
}

AnalysedHandle::~AnalysedHandle() {
  int phase = -1, err = 0;
  vandrix(pt, &maxfct, &mnum, &mtype, &phase, &m.n, m.values.data(), m.ia.data(), m.ja.data(), perm.data(), &nrhs,
          iparm, &msglvl, b.data(), x.data(), &err, dparm);
}

const driver::AnalysisStore& AnalysedHandle::store() const {
  return *static_cast<const driver::AnalysisStore*>(pt[driver::slot_symbolic]);
}

driver::CallOptions AnalysedHandle::options() const { return driver::read_call_options(iparm); }

int AnalysedHandle::tmpsiz() const { return driver::handle_control_block(const_cast<void**>(pt))->tmpsiz; }

// An iparm[9] of 8 gives 1e-8.
double AnalysedHandle::eps() const { return std::pow(10.0, -iparm[9]); }

}  // namespace vdx::test
