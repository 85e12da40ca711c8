// The numeric factor of a factor slot: the values computed by a factorization on an
// analysis (factor_layout.h gives their storage), the pivots, the statistics of the
// factorization and what a selective refactorization checks before it keeps supernodes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/analysis_store.h"
#include "core/large_array.h"
#include "core/matrix_kind.h"
#include "factor/factor_layout.h"

namespace vdx::factor {

using analysis::AnalysisStore;

// The driver that computed a factor's values.
enum class FactorDriver {
  none,
  sequential,   // the sequential drivers (their order never changes)
  parallel,     // the dataflow or two-level schedules (sums in the threads' timing)
  fixed_order,  // the fixed-order schedule of a reproducible factorization (iparm(34))
};

// One file of an out-of-core factor as it was written: its absolute path, line count, byte
// size and checksum, which every read-back checks before a value is used.
struct OutOfCoreFile {
  std::string path;
  std::int64_t lines = 0;
  std::int64_t bytes = 0;
  std::uint64_t checksum = 0;
};

// The files of an out-of-core factor and the number that marks them as its own: a name
// written over by a later factorization (another slot, another handle) belongs to that one
// and is not removed with this factor.
struct OutOfCoreFiles {
  std::uint64_t owner = 0;
  int ndomains = 0;  // D of the block numbers
  std::vector<OutOfCoreFile> files;
};

// What word 0 of a factor slot points to once a factorization succeeded.
struct NumericFactor {
  core::MatrixKind kind;  // the kind it was computed for; no kind before a factorization
  int values_per_entry = 1;
  core::LargeArray<double> lnz;      // the factor values (complex: pairs of doubles)
  core::LargeArray<double> unz;      // U stored transposed (LU kinds)
  std::vector<int> pivot;            // the pivot list (LDL^T: Bunch-Kaufman convention; LU:
                                     // interchanges, then the perturbations per supernode)
  std::vector<int> jpiv;             // column interchanges of complete pivoting (kinds 11, 13)
  std::int64_t perturbed_pivots = 0;
  std::int64_t positive_pivots = 0;
  std::int64_t negative_pivots = 0;
  double log_determinant = 0.0;
  double log_determinant_phase = 0.0;  // the complex kinds 3 and 13
  std::int64_t schur_entries = 0;

  // The single-precision factor (iparm(29) = 1, kinds 1, 11 and -2): lnz and unz then stay
  // empty and the factor values are held here, one float per entry.
  bool single_precision = false;
  core::LargeArray<float> lnz32;
  core::LargeArray<float> unz32;
  // Perturbed pivots of each supernode (LDL^T kinds), kept for a selective refactorization.
  std::vector<int> perturbed_per_supernode;

  // What a selective refactorization must find unchanged to keep the supernodes of this
  // factor: the analysis it was computed on, the options that shape the factor and the
  // preprocessing applied to the values. A factor is reused only when `complete`.
  bool complete = false;
  const AnalysisStore* analysis = nullptr;
  std::vector<int> perm;               // the fill-reducing order of that analysis
  int bk_pivoting = 0;
  int nschur = 0;
  int perturbation_exponent = 0;
  double pivot_threshold = 0.0;  // the threshold and size it came to on those values
  double pivot_size = 1.0;       // (factor/pivot_threshold.h): kept pivots were replaced by it
  int scaling = 0;
  std::vector<double> scaling_factors;  // the factors applied (empty without scaling)
  std::vector<int> matching_perm;

  // The driver of the last factorization, the domain count it ran on, and how many supernodes
  // it recomputed (all of them unless a selective refactorization kept some). A selective
  // refactorization asked to be reproducible (iparm(34) = 1) keeps supernodes only of a factor
  // that the same order computed, so that the result is bitwise the full factorization.
  FactorDriver driver = FactorDriver::none;
  int driver_domains = 0;
  std::int64_t recomputed_supernodes = 0;

  // Selected inversion (phase -22): set when the values were overwritten by the selected
  // inverse (the factor then solves nothing until it is refactored); the factor files
  // written for it, removed when the factor is released or refactored.
  bool selected_inverse = false;
  std::vector<std::string> inverse_files;

  // Out of core (an analysis with iparm(50) >= 1): the values were written to files of the
  // working directory and lnz stays empty; the solves read them back (domain/). Set by the
  // factorization, never by the current iparm(50).
  bool out_of_core = false;
  OutOfCoreFiles out_of_core_files;
  // Made by the domain-split driver: the ordinary LDL^T layout, solved with one right-hand
  // side by the domain-split solve on the analysis's layout.
  bool domain_split = false;
  std::int64_t sepbuf_bytes = 0;  // its buffers of the top separator's updates
  double wait_seconds = 0.0;      // time its threads spent waiting, summed
};

// The view of a factor over its analysis: the layout, the kind of factor and the value arrays
// (T = float: the single-precision arrays). bunch_kaufman picks the LDL^T pivoting of the
// symmetric indefinite kinds; n is the order of the matrix.
template <class T>
FactorView<const T> factor_view(const AnalysisStore& store, const NumericFactor& f, const core::MatrixKind& kind,
                                bool bunch_kaufman, int n);

}  // namespace vdx::factor
