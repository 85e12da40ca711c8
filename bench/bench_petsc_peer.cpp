// What the PETSc peer program and the programs that start it share (no PETSc here).
#include "bench_petsc_peer.h"

#include <unistd.h>

#include <cstdio>
#include <sstream>

#include "bench_process.h"

namespace vdx::bench {

// Carries a PETSc run from one command line to another process. The option handlers fill a
// PetscChoice, petsc_peer_path finds the program to start, petsc_peer_arguments spells the choice
// out again in the same option syntax, and exec_program puts that program in place of the caller.
// The printed name lists and the checks beside them hold the same names separately, so a new KSP
// or PC goes into both.
std::string petsc_methods() { return "gmres cg minres dgmres bcgs"; }

bool petsc_method_known(const std::string& ksp) {
  return ksp == "gmres" || ksp == "cg" || ksp == "minres" || ksp == "dgmres" || ksp == "bcgs";
}

std::string petsc_precons() { return "jacobi icc ilu euclid boomeramg hypre none"; }

bool petsc_precon_known(const std::string& pc) {
  return pc == "jacobi" || pc == "icc" || pc == "ilu" || pc == "euclid" || pc == "boomeramg" || pc == "hypre" ||
         pc == "none";
}

// The handlers write through a reference to `choice`, which must outlive the returned options.
std::vector<Option> petsc_options(PetscChoice& choice) {
  return {
      {"petsc", "KSP[,PC]", "PETSc's KSP on the problem (PC default jacobi)",
       [&choice](const char* val) {
         std::vector<std::string> names;
         std::stringstream in(val);
         for (std::string item; std::getline(in, item, ',');) names.push_back(item);
         // "gmres,icc" gives two names, "gmres," only one, and an empty value none. The check
         // comes before any assignment, so a refused value leaves `choice` as it was.
         if (names.empty() || names.size() > 2 || !petsc_method_known(names[0]) ||
             (names.size() == 2 && !petsc_precon_known(names[1]))) {
           std::fprintf(stderr, "--petsc wants KSP[,PC]: KSP one of %s, PC one of %s\n", petsc_methods().c_str(),
                        petsc_precons().c_str());
           return false;
         }
         choice.ksp = names[0];
         if (names.size() == 2) choice.pc = names[1];
         return true;
       }},
      {"petsc-option", "-NAME[=VALUE]", "an option for PETSc (repeatable)",
       [&choice](const char* val) {
         if (val[0] != '-') {
           std::fprintf(stderr, "--petsc-option wants -NAME or -NAME=VALUE\n");
           return false;
         }
         choice.more.emplace_back(val);
         return true;
       }},
      {"eigen", "K", "the deflated eigenvalues of PETSc's DGMRES (default 20)", set_int(choice.eigen, 1)},
  };
}

std::string petsc_peer_path() {
  const std::string folder = own_folder();
  if (folder.empty()) return "";
  const std::string path = folder + "/vandrix_petsc_peer";
  return access(path.c_str(), X_OK) == 0 ? path : "";
}

std::vector<std::string> petsc_peer_arguments(const std::string& path, const ProblemChoice& problem, int threads,
                                              const std::vector<std::pair<int, double>>& dparm_set,
                                              const PetscChoice& petsc, int restart) {
  std::vector<std::string> args = {path};
  const std::vector<std::string> chosen = problem_arguments(problem);
  args.insert(args.end(), chosen.begin(), chosen.end());
  if (threads > 0) args.insert(args.end(), {"--threads", std::to_string(threads)});
  for (const auto& [k, v] : dparm_set) {
    char text[64];
    // 17 significant digits bring a double back exactly; the longest text, 11 + 1 + 24 characters,
    // fits the buffer.
    std::snprintf(text, sizeof text, "%d=%.17g", k, v);
    args.insert(args.end(), {"--dparm", text});
  }
  // Needs a non-empty KSP: ",jacobi" would be refused by the --petsc handler.
  args.insert(args.end(), {"--petsc", petsc.ksp + "," + petsc.pc});
  for (const std::string& option : petsc.more) args.insert(args.end(), {"--petsc-option", option});
  args.insert(args.end(), {"--eigen", std::to_string(petsc.eigen), "--restart", std::to_string(restart), "--no-fork"});
  return args;
}

void exec_program(const std::vector<std::string>& args) {
  if (args.empty()) return;
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  // execv finds the end of the arguments by this null pointer.
  argv.push_back(nullptr);
  // A successful execv discards unwritten stdio buffers, so pending output must go out first.
  std::fflush(stdout);
  execv(argv[0], argv.data());
}

}  // namespace vdx::bench
