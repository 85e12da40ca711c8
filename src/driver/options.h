// The options of one call, read from the caller's iparm once, and the statistics the stages
// of the call produce for iparm and dparm, written back once.
//
// The front end reads the options when the call begins and again after an analysis call has
// written the driver defaults into iparm (iparm(1) = 0); the steps of the call read the
// fields below instead of indexing iparm. What a step produces for the caller is recorded in
// CallStatistics and written into iparm and dparm in one place, before the reports of the
// call and when it ends, successfully or not.
#pragma once

#include <optional>

namespace vdx::driver {

// Iterative refinement and CGS/CG acceleration: iparm(4) = s (10 L + K) (accelerator K with
// sign s, tolerance 10^-L) and the maximum number of refinement steps, iparm(8).
struct RefinementOptions {
  int cgs_code = 0;   // iparm(4) as given
  int max_steps = 0;  // iparm(8)
};

struct CallOptions {
  int user_values = 0;  // iparm(1): 0 the driver defaults, 1 every option is read
  int ordering = 0;     // iparm(2): the ordering choice 0..4
  int threads = 0;      // iparm(3): requested threads; below 1 they are counted
  RefinementOptions refinement;
  int user_perm = 0;           // iparm(5): the caller's permutation mode
  int solution_over_b = 0;     // iparm(6): 1 writes the solution over b as well
  int memory_flag = 0;         // iparm(9): negative keeps the estimate of the factor memory
  int perturbation = 0;        // iparm(10): pivot perturbation 10^-iparm(10)
  int scaling = 0;             // iparm(11)
  int transposed = 0;          // iparm(12): the transposed or conjugate transposed solve
  int matching = 0;            // iparm(13)
  int perturbed_on_entry = 0;  // iparm(14) on entry: perturbed pivots the caller reports
  int factor_entries_on_entry = 0;  // iparm(18) on entry: negative asks for the factor entries
  int mflops_on_entry = 0;          // iparm(19) on entry: negative asks for the operation count
  int cg_outcome_on_entry = 0;      // iparm(20) on entry: the CGS/CG outcome of the last solve
  int pivoting = 0;            // iparm(21): symmetric indefinite pivoting, scaling renewal
  int two_level = 0;           // iparm(24)
  int tree_solve = 0;          // iparm(25)
  int solve_phase = 0;         // iparm(26): the solve phase code of a split solve
  int parallel_metis = 0;      // iparm(28)
  int single_precision = 0;    // iparm(29)
  int max_supernode = 0;       // iparm(30)
  int partial_solve = 0;       // iparm(31)
  int iterative = 0;           // iparm(32): 1 hands the call to the iterative path
  int log_determinant = 0;     // iparm(33)
  int reproducible = 0;        // iparm(34): the fixed update order of the parallel drivers
  int selinv_mode = 0;         // iparm(36): selected inversion in place, on a copy, through files
  int selinv_full = 0;         // iparm(37): 1 returns the selected inverse in full storage
  int schur_size = 0;          // iparm(38)
  int change_marks = 0;        // iparm(40): the change marks of a selective refactorization
  int selective = 0;           // iparm(41): selective refactorization
  int ooc_level = 0;           // iparm(50)
  int mpp_mode = 0;            // iparm(51)
  int mpp_nodes = 0;           // iparm(52)
  int block_size = 0;          // iparm(53)
  int dense_columns = 0;       // iparm(54)
  bool messages = false;       // msglvl != 0: the stages print their messages (set by the input check)
};

// The options that outlive the call that settled them: a call with every option read
// (iparm(1) = 1) settles them, the set-up gives their first values, and a call with the
// driver defaults keeps them. The handle keeps this record (in the control block's storage,
// beside the words that hold the same values for the reports and the named routines); the
// stages take these options from here. All zero reads as the cleared record of a set-up.
struct SettledOptions {
  double refine_tolerance = 0.0;  // 10^-L of iparm(4) = s (10 L + K); 1e-12 from the set-up
  int mpp_mode = 0;               // iparm(51) as settled, or as the last analysis left it
  int two_level = 0;              // iparm(24), 1 in the domain-split mode, 0 with a partial solve
  int exact_order = 0;            // iparm(34) with the two-level tree solve and a nested dissection
  int nschur = 0;                 // iparm(38) when 1 <= iparm(38) <= n, else 0
  int logdet_request = 0;         // iparm(33)
  int partial_solve_mode = 0;     // iparm(31), 0 in the domain-split mode
  int tree_parallel_solve = 0;    // iparm(25), 1 in the domain-split mode, 0 with a partial solve
  int divergence_bound = 0;       // the CGS/CG divergence bound of the refinement: 10000 from the set-up
};

// What a stage of one call leaves for a later call to read, kept by the handle beside the
// settled options (and written into the control block's words for their readers as well).
struct CarriedState {
  double factorization_time = 0.0;  // seconds of the last factorization (0 when a kept factor served)
  int perturbed_pivots = 0;         // pivots the last factorization perturbed, or the caller's count
  int cgs_max_iter = 0;             // the CGS/CG cap: 4 after a factorization, then the last solve's
};

// The options of iparm (64 entries).
CallOptions read_call_options(const int* iparm) noexcept;

// The CGS/CG selector of the call with its sign: s K of iparm(4) = s (10 L + K) when every
// option is read (iparm(1) = 1), iparm(4) as given otherwise.
int refinement_selector(const CallOptions& o) noexcept;

// The statistics of one call for the caller: each entry that a step of the call produced,
// and the options a step settled (the value it replaced the caller's with). An entry left
// empty keeps what the caller's array holds.
struct CallStatistics {
  std::optional<int> ordering;                  // iparm(2), settled
  std::optional<int> threads;                   // iparm(3), settled
  std::optional<int> refine_steps;              // iparm(7)
  std::optional<int> transposed;                // iparm(12), -1 for a diagonal matrix
  std::optional<int> memory_kb[3];              // iparm(15..17): kilobytes of the analysis, kept, numerical
  std::optional<int> perturbed;                 // iparm(14)
  std::optional<int> factor_entries;            // iparm(18)
  std::optional<int> mflops;                    // iparm(19): the operation count in millions
  std::optional<int> cg_iterations;             // iparm(20)
  std::optional<int> positive;                  // iparm(22)
  std::optional<int> negative;                  // iparm(23)
  std::optional<int> schur_entries;             // iparm(39)
  std::optional<int> mpp_mode;                  // iparm(51), settled
  std::optional<int> mpp_nodes;                 // iparm(52), settled
  std::optional<double> log_determinant;        // dparm(33)
  std::optional<double> log_determinant_phase;  // dparm(32), the complex unsymmetric kinds
  std::optional<double> relative_residual;      // dparm(34), after refinement steps
};

// Writes the recorded entries into iparm and (when not null) dparm. Writing twice writes the
// same values.
void write_call_statistics(const CallStatistics& stats, int* iparm, double* dparm) noexcept;

}  // namespace vdx::driver
