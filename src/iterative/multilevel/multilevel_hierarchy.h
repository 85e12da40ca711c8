// What the three multilevel methods share: a hierarchy of levels, each with its matrix, the
// restriction to and the prolongation from the next level and, on the coarsest, a direct
// factorization; one V-cycle and one stand-alone iteration over it; the level loop, the
// refusals, the coarsest factorization and the Level Summary of a set-up.
//
// Every method keeps its own record (aml, amg, smaggr: a host reads their fields), so the
// hierarchy here is a view over it: a method derives from Hierarchy, tells how level k reads
// from its record and in which order the level's operators work, and gives its own steps of
// the cycle (the smoothing before and after the coarse correction, and a correction of its
// own where it is not x += P x_c).
#pragma once

#include <cstdint>
#include <memory>

#include "iterative/linalg/smat.h"
#include "iterative/linalg/vec.h"
#include "iterative/precon/direct_solver.h"
#include "iterative/runtime/mork_runtime.h"
#include "iterative/runtime/perm.h"

namespace vdx::mork::multilevel {

// Records of the multilevel set-ups and cycles, released when their owner goes out of scope.
struct RecordFree {
  void operator()(smat* A) const { smat_free(A); }
  void operator()(perm* p) const { perm_free(p); }
  void operator()(vec* v) const { vec_free(v); }
};
template <class T>
using Owner = std::unique_ptr<T, RecordFree>;

// Level k as the cycle reads it from a method's level record.
struct Level {
  smat* A = nullptr;                       // the level matrix
  smat* R = nullptr;                       // restriction to level k + 1 (not on the coarsest level)
  smat* P = nullptr;                       // prolongation from level k + 1
  std::uint32_t nc = 0;                    // the order of level k + 1
  ::perm* perm = nullptr;                  // the level's coarsening permutation, or null
  direct_factorization* direct = nullptr;  // the coarsest level's factorization, else null
};

// Where a level's coarsening permutation acts in the cycle.
enum class LevelOrder {
  natural,   // no permutation: A, R and P all in the level's order (SMAGGR)
  permuted,  // A, R and P in the permuted order: x and b are permuted for the cycle (AML)
  operators  // A in the level's order, R and P in the permuted one: r is permuted before the
             // restriction, P x_c back after the prolongation (AMG)
};

// A method's hierarchy as the shared cycle, iteration and summary read it.
class Hierarchy {
 public:
  explicit Hierarchy(LevelOrder order) noexcept : order_(order) {}
  virtual ~Hierarchy() = default;
  Hierarchy(const Hierarchy&) = delete;
  Hierarchy& operator=(const Hierarchy&) = delete;

  LevelOrder order() const noexcept { return order_; }
  // The levels built (0 before a set-up, or without a record) and level k of them.
  virtual std::int32_t nlevels() const = 0;
  virtual Level level(std::int32_t k) const = 0;

  // The method's smoothing of level k (not the coarsest) before and after the coarse
  // correction, x the iterate and b the right-hand side in the order the level's A works in.
  virtual void pre_smooth(std::int32_t k, const Level& L, vec* x, vec* b) = 0;
  virtual void post_smooth(std::int32_t k, const Level& L, vec* x, vec* b) = 0;
  // The coarse correction of level k from the coarse solution xc, r the residual after the
  // pre-smoothing in the order R read it. By default x += P xc (in the level's order).
  virtual void correct(std::int32_t k, const Level& L, vec* x, const vec* r, const vec* xc);
  // The name the cycle's failures carry.
  virtual const char* cycle_name() const = 0;

 private:
  LevelOrder order_;
};

// The checks of a cycle from level k: a hierarchy set up, k one of its levels, x and b real
// vectors of level k's order.
void check_cycle(const Hierarchy& h, std::int32_t k, const vec* x, const vec* b);

// One V-cycle from level k on x (start vector, result) with right-hand side b, both of level
// k's order. On the coarsest level the direct solve (nothing for an empty level without a
// factorization); else: the permutation of x and b (LevelOrder::permuted), the
// pre-smoothing, r := b - A x, b_c := R r (r permuted first for LevelOrder::operators), the
// cycle from zero on level k + 1 with b_c, the correction, the post-smoothing, x and b
// permuted back. Returns ||r||_2, the residual after the pre-smoothing (0 on the coarsest
// level). A failed coarsest solve raises the library's failure after the method's error
// line, when it has one (coarse_failure, a format taking the direct solver's code).
double cycle(Hierarchy& h, std::int32_t k, vec* x, vec* b, const char* coarse_failure = nullptr);

// The stand-alone iteration's own lines and rules.
struct IterationRule {
  const char* name;         // "[<name> step ...]" and the error lines "<name>: ..."
  const char* unit;         // the unit of the debug line that starts the run
  const char* start;        // and its text
  const char* took;         // "[<took> took %f secs.]"
  bool refuses_nan_tol;     // a NaN tolerance is a failure (else it ends the run after one cycle)
  bool rate_zero_at_exact;  // the rate of a step from a zero residual is printed as 0
};

// Cycles from level 0 until maxit cycles (at least one) or until the residual norm after a
// cycle's pre-smoothing is <= tol (an absolute bound), each cycle logged with its relative
// residual ||r|| / ||b|| (||b|| = 0 taken as 1) and its rate. A non-finite residual is a
// failure. Returns the cycles run.
int iterate(Hierarchy& h, vec* x, vec* b, int maxit, double tol, const IterationRule& rule);

// What the level loop of a set-up asks of a method's coarsening of level k.
enum class Grown {
  coarsest,  // level k is the coarsest: the hierarchy is complete
  grown,     // level k + 1 is built
  refused    // the set-up is refused (its error line written)
};

// The level loop of a set-up: for k = 0, 1, ...: grow(k) builds level k + 1 from level k or
// tells that level k is the coarsest; nlevels counts the levels built, and level
// max_levels - 1 is the coarsest (with max_levels 1 the loop does not run). Returns 1, or 0
// after a refusal.
template <class Grow>
int grow_levels(std::int32_t max_levels, std::int32_t& nlevels, Grow&& grow) {
  if (max_levels <= 1) return 1;
  for (std::int32_t k = 0;; ++k) {
    const Grown g = grow(k);
    if (g == Grown::refused) return 0;
    if (g == Grown::coarsest) return 1;
    ++nlevels;
    if (k + 1 >= max_levels - 1) return 1;
  }
}

// The exported set-up of AMG and SMAGGR: a missing record or matrix is refused (0 after the
// line "<name>: set-up without a record or a matrix."); else the record's hierarchy is
// released and build() runs guarded. Its result (1 for a hierarchy built, 0 a refusal, the
// direct solver's code), or the code of a failure raised inside, is returned; anything but 1
// leaves nothing built.
template <class Record, class Release, class Build>
int guarded_setup(const char* name, Record* ml, const smat* A, Release&& release, Build&& build) {
  if (!ml || !A) {
    _mork_print_error_msg("%s: set-up without a record or a matrix.", name);
    return 0;
  }
  release(ml);
  int result = 0;
  const int error = run_guarded([&] { result = build(); });
  if (error != 0) result = error;
  if (result != 1) release(ml);
  return result;
}

// The refusals of a caller's matrix that AMG and SMAGGR share, each true after its error
// line "<name>: ...": a complex or non-square matrix; a block size below 1 or one that does
// not divide the order; a malformed matrix (index arrays, no values) or one holding a
// non-finite value (*nonzero, when given, then tells whether a value before it is nonzero,
// else whether any is).
bool refuses_kind(const char* name, const smat* A);
bool refuses_block_size(const char* name, const smat* A, int bs);
bool refuses_values(const char* name, const smat* A, bool* nonzero = nullptr);

// The exported cycle and stand-alone iteration of AMG and SMAGGR: check_cycle and cycle (or
// iterate) with the library's failure caught: ||r||_2 (the cycles run), or the failure's
// code (-1, -2 for memory).
double guarded_cycle(Hierarchy& h, std::int32_t k, vec* x, vec* b);
int guarded_iterate(Hierarchy& h, vec* x, vec* b, int maxit, double tol, const IterationRule& rule);

// The coarsest level's factorization by the direct solver into *direct: 1, or after the line
// "<name>: the factorization of the coarsest level (<order>) failed: <code>." the direct
// solver's error code (-1 when it gives none below 0).
int factorize_coarsest(const char* name, smat* A, direct_factorization** direct);

// Level 0's matrix of AMG and SMAGGR: the caller's A, or the full-storage copy of its upper
// triangle (*owns then 1).
smat* top_level_matrix(smat* A, std::int32_t* owns);

// The stored entries of A in per cent of its m x n (0 for an empty matrix).
double density(const smat* A);

// The heading " Level Summary:" and one line per level matrix, written by `line`: a format
// taking the level, its rows and columns, its rows in per cent of the first level's, its
// stored entries and its density; then an empty line.
void print_level_summary(const Hierarchy& h, const char* line);

}  // namespace vdx::mork::multilevel
