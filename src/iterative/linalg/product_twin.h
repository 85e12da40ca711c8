// The row-wise twin of a matrix, for the products that scatter: the symmetric product and the
// transposed product of general storage, run over rows on the library's threads with the
// bits of their one-thread forms.
//
// Symmetric storage applies every stored entry above the diagonal twice: a_ij x_j into y_i
// and, mirrored, a_ij x_i into y_j, a later row. The one-thread product forms y_j as
//   y_j = 0 + (the mirrored terms a_ij x_i, rows i < j in increasing order, each row's
//              entries in their stored order) + (row j's own terms, in their stored order),
// one addition at a time. The twin T holds the mirrored entries as rows: row j of T is
// (i, a_ij) for every stored entry of column j above the diagonal, i increasing, each row's in
// its stored order (the strict upper triangle transposed by a counting sort). A row product
// over T's row j and then A's own row j makes exactly the same additions in the same order, so
// y_j has the same bits, and the rows split over threads. A matrix with a stored entry below the
// diagonal mirrors into earlier rows too; it gets no twin and keeps the one-thread product.
//
// The transposed product of general storage, y_j += sum_i a_ij (alpha x_i), adds its terms to
// y_j in increasing i and stored order: T, the whole of A transposed the same way, forms each y_j
// as a row with the same additions.
//
// The twin lives for one run. A run arms it for its matrix (TwinForRun, on the calling thread:
// the solver object's solve and the path's solving phase); the products of that matrix look it
// up (twin_of) and build it at their first use when the run is on more than one thread and the
// matrix has at least twin_min_rows() rows, so that a run on one thread, a small matrix or a
// method that never multiplies with the transpose costs nothing. The matrix must not change
// while the run lasts. The twin takes 12 bytes per mirrored entry (20 complex) and 4 per row.
#pragma once

#include <cstddef>
#include <cstdint>

#include "iterative/linalg/smat.h"
#include "iterative/runtime/mork_runtime.h"

namespace vdx::mork::smat_detail {

// Rows of the twin: row j holds entries ia[j] .. ia[j + 1] - 1, their columns in ja and their
// values in a (interleaved real and imaginary parts for a complex matrix).
struct Twin {
  std::int64_t rows = 0;
  const std::int32_t* ia = nullptr;
  const std::int32_t* ja = nullptr;
  const double* a = nullptr;
};

// Fewest rows for which a run builds a twin: two teams of vec_kernels.h's row grain, below
// which the products run on one thread anyway.
inline constexpr std::int64_t kTwinMinRows = 16384;

// The threshold in force (kTwinMinRows unless a test set another), and its setter, which
// returns the one before.
std::int64_t twin_min_rows() noexcept;
std::int64_t set_twin_min_rows(std::int64_t rows) noexcept;

// Products that ran over a twin in this process (for tests that check one was used).
std::int64_t twin_products() noexcept;
void count_twin_product() noexcept;

// Arms the calling thread's run for A for the scope's lifetime and frees the twin after; the
// scope before is put back. A null A arms nothing.
class TwinForRun {
 public:
  explicit TwinForRun(const smat* A) noexcept;
  ~TwinForRun();
  TwinForRun(const TwinForRun&) = delete;
  TwinForRun& operator=(const TwinForRun&) = delete;

  // Bytes of the twin once built (0: none).
  std::size_t bytes() const noexcept { return twin_ia_.bytes() + twin_ja_.bytes() + twin_a_.bytes(); }

 private:
  friend const Twin* twin_of(const smat* A, bool transposed);
  TwinForRun* previous_;
  const smat* A_;
  // What A was when armed: a record whose arrays moved is no longer the armed matrix.
  const std::int32_t* ia_;
  const std::int32_t* ja_;
  const double* a_;
  std::uint32_t nnz_;
  bool tried_ = false;  // built, or found not to need one
  Twin twin_{};
  MorkArray<std::int32_t> twin_ia_, twin_ja_;
  MorkArray<double> twin_a_;
};

// The twin of A for the calling thread's run, built at its first use (a memory failure of its
// storage is the library's, status 7), or null where the one-thread product serves: no run armed
// for A, one thread, fewer rows than twin_min_rows(), symmetric storage with an entry below the
// diagonal or a non-square matrix, or general storage asked for the plain product
// (`transposed` false).
const Twin* twin_of(const smat* A, bool transposed);

}  // namespace vdx::mork::smat_detail
