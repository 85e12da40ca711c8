// The iterative path's parameter records.
#include "iterative/path/mork_pars.h"

#include "iterative/runtime/mork_runtime.h"

extern "C" {

// Holds the library-wide parameter and result records, zeroed at load, and the calls that fill and
// release a parameter record. InitMorkPars writes defaults, SetMorkPars then overrides some of
// them, and FreeMorkPars releases the two buffers a record owns. Each returns 1, even for a null
// record.
MorkPars morkPars{};
MorkInfo morkInfo{};

int InitMorkPars(int flag, MorkPars* pars) {
  if (!pars) return 1;
  const bool tight = flag != 0;
  pars->method = 5;
  pars->max_iter = 190;
  pars->max_iters_no_improvement = 25;
  pars->restart = 100;
  pars->tolerance = tight ? 1e-11 : 1e-6;
  pars->stop_criterion = 0;
  pars->reserved_1 = 0;
  pars->reserved_2 = 0;
  pars->precon_type = tight ? 4 : 5;
  pars->drop = tight ? 0.0 : 0.01;
  // A nonzero flag leaves this field as it was, 0 in a freshly zeroed record.
  if (!tight) pars->condest_strategy = 3;
  pars->bk_2x2_mode = 1.0;
  pars->kappa = 50.0;
  pars->max_levels = 10;
  pars->min_level_size = 5000;
  pars->fill = 4.0;
  pars->schur_drop = tight ? 0.0 : 0.01;
  pars->pivot_1x1 = 1e-8;
  pars->pivot_2x2 = 0.616;
  pars->fill_max_mode = 0;
  pars->verbosity = 2;
  // Earlier pointers are overwritten, not freed, so a record still owning buffers must go through
  // FreeMorkPars first.
  pars->perm = nullptr;
  pars->work = nullptr;
  return 1;
}

// Fields without an argument, such as kappa and schur_drop, keep their earlier values.
int SetMorkPars(MorkPars* pars, int method, int max_iter, int max_iters_no_improvement, int restart,
                double tolerance, int stop_criterion, int reserved_1, int reserved_2, int precon_type, double drop,
                int fill, int fill_max_mode, int verbosity) {
  if (!pars) return 1;
  pars->method = method;
  pars->max_iter = max_iter;
  pars->max_iters_no_improvement = max_iters_no_improvement;
  pars->restart = restart;
  pars->tolerance = tolerance;
  pars->stop_criterion = stop_criterion;
  pars->reserved_1 = reserved_1;
  pars->reserved_2 = reserved_2;
  pars->precon_type = precon_type;
  pars->drop = drop;
  pars->fill = static_cast<double>(fill);
  pars->fill_max_mode = fill_max_mode;
  pars->verbosity = verbosity;
  return 1;
}

int FreeMorkPars(MorkPars* pars) {
  if (!pars) return 1;
  if (pars->perm) perm_free(pars->perm);
  if (pars->work) _mork_free(pars->work);
  // Cleared so that a second call frees nothing twice.
  pars->perm = nullptr;
  pars->work = nullptr;
  return 1;
}

}  // extern "C"
