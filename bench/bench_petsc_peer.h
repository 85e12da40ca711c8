// The PETSc peer program (vandrix_petsc_peer) and the programs that start it share this: its
// KSP and PC names, the options that choose a PETSc run, and how to start the peer. PETSc runs in
// that program of its own, so that PETSc's MPI never meets another MPI (the sequential MUMPS's
// stand-in defines the same symbols) in one executable; this part links no PETSc.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "bench_options.h"
#include "bench_problems.h"

namespace vdx::bench {

// The PETSc run a command line chose.
struct PetscChoice {
  std::string ksp;                // --petsc KSP[,PC]; empty: no PETSc run
  std::string pc = "jacobi";      // jacobi unless given
  std::vector<std::string> more;  // --petsc-option -NAME[=VALUE], set after the run's own
  int eigen = 20;                 // --eigen K: the vectors DGMRES keeps
};

// The KSP types the peer runs: "gmres cg minres dgmres bcgs".
std::string petsc_methods();
// True when `ksp` is one of petsc_methods().
bool petsc_method_known(const std::string& ksp);
// The PC names the peer takes: "jacobi icc ilu euclid boomeramg hypre none".
std::string petsc_precons();
// True when `pc` is one of petsc_precons().
bool petsc_precon_known(const std::string& pc);

// --petsc KSP[,PC], --petsc-option -NAME[=VALUE] (repeatable) and --eigen K.
std::vector<Option> petsc_options(PetscChoice& choice);

// The peer program beside the running executable, when it is there and executable; empty
// otherwise (a build without PETSc, or one that builds no peer).
std::string petsc_peer_path();

// The arguments (the peer's path first) of one run of the peer on the problem `problem`: the same
// problem and kind, `threads` (0: OMP_NUM_THREADS as it is), the dparm settings, the PETSc
// choice and GMRES's restart, one run in the peer's own process (the caller's child process
// holds the time limit).
std::vector<std::string> petsc_peer_arguments(const std::string& path, const ProblemChoice& problem, int threads,
                                              const std::vector<std::pair<int, double>>& dparm_set,
                                              const PetscChoice& petsc, int restart);

// Replaces this process by the program of args[0] with the arguments `args` (execv: no shell,
// no search of PATH). Returns only when it could not.
void exec_program(const std::vector<std::string>& args);

}  // namespace vdx::bench
