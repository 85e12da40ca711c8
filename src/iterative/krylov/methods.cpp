// The method table: one row per method by name. Adding a method is its file pair and its row
// here.
#include "iterative/krylov/solver.h"
#include "iterative/krylov/solver_bicgstab.h"
#include "iterative/krylov/solver_gmres.h"
#include "iterative/krylov/solver_gmresdr.h"
#include "iterative/krylov/solver_gs.h"
#include "iterative/krylov/solver_minres.h"
#include "iterative/krylov/solver_pcg.h"
#include "iterative/krylov/solver_pcg2.h"
#include "iterative/krylov/solver_qmr.h"
#include "iterative/krylov/solver_sqmr.h"

extern "C" {

const solver_method_row methods[kSolverMethods] = {
    {"GS", solve_gs},         {"BICGSTAB", solve_bicgstab}, {"QMR", solve_qmr},     {"SQMR", solve_sqmr},
    {"QMRPACK", solve_qmrpack}, {"PCG", solve_pcg},         {"PCG2", solve_pcg2},   {"GMRES", solve_gmres},
    {"GMRESDR", solve_gmresdr}, {"SYMMLQ", solve_symmlq},   {"MINRES", solve_minres},
};

}  // extern "C"
