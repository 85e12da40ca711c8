/*
 * Lets a test drive the solver entry phase by phase on one matrix. The constructor only
 * initialises the control arrays; each run call then passes the same pt, iparm and vectors, so
 * state carries over from phase to phase, and the destructor ends with phase -1. The accessors
 * look into pt, so the phase that fills the part they read must have run.
 */
#include "support/entry_handle.h"

#include <vandrix.h>

#include <complex>
#include <cstdint>
#include <span>

#include "support/dense_reference.h"

namespace vdx::test {

EntryHandle::EntryHandle(const CsrMatrix& matrix, int kind, int rhs) : mtype(kind), nrhs(rhs), m(matrix) {
  perm.assign(static_cast<std::size_t>(m.n), 0);
  // Complex entries take two doubles: n = 5 with 2 right-hand sides needs 20.
  b.assign(static_cast<std::size_t>(m.n) * static_cast<std::size_t>(nrhs) * (m.is_complex ? 2 : 1), 1.0);
  x.assign(b.size(), 0.0);
  int solver = 0, err = 0;
  vandrixinit(pt, &mtype, &solver, iparm, dparm, &err);
}

EntryHandle::~EntryHandle() { run(-1); }

int EntryHandle::run(int phase) {
  vandrix(pt, &maxfct, &mnum, &mtype, &phase, &m.n, m.values.data(), m.ia.data(), m.ja.data(), perm.data(), &nrhs,
          iparm, &msglvl, b.data(), x.data(), &error, dparm);
  return error;
}

double EntryHandle::backward_error() const {
  if (m.is_complex) {
    using C = std::complex<double>;
    // x counts doubles, while the spans count complex values over all columns.
    const std::size_t len = x.size() / 2;
    // The qualifier is needed because the member of the same name hides the free function.
    return test::backward_error<C>(m, mirror_of(mtype), std::span<const C>(reinterpret_cast<const C*>(x.data()), len),
                                   std::span<const C>(reinterpret_cast<const C*>(b.data()), len), nrhs);
  }
  return test::backward_error<double>(m, mirror_of(mtype), std::span<const double>(x), std::span<const double>(b),
                                      nrhs);
}

const driver::AnalysisStore& EntryHandle::store() const {
  return *static_cast<const driver::AnalysisStore*>(pt[driver::slot_symbolic]);
}

const driver::control_block& EntryHandle::cb() const {
  return *driver::handle_control_block(const_cast<void**>(pt));
}

driver::control_block& EntryHandle::cb() { return *driver::handle_control_block(pt); }

driver::CallOptions EntryHandle::options() const { return driver::read_call_options(iparm); }

const driver::factor_slot& EntryHandle::slot() const {
  // mnum is 1-based, the table 0-based.
  return driver::handle_factor_table(const_cast<void**>(pt))[mnum - 1];
}

const driver::NumericFactor* EntryHandle::factor() const {
  const driver::factor_slot& s = slot();
  // The slot keeps the factor's address as an integer, so it is converted only once the slot is
  // known to hold one.
  if (!driver::holds_factor(s)) return nullptr;
  return reinterpret_cast<const driver::NumericFactor*>(static_cast<std::uintptr_t>(s.values));
}

}  // namespace vdx::test
