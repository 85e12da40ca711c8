// The row patterns and the local systems of the factorized approximate inverses XFSAI and
// MFSAI (A^-1 ~ G^T D G, G unit lower triangular): for row r of G, the columns J below r that
// the row may hold, and the coefficients g on J that make row r of G A vanish (in the
// least-squares sense, or on J alone) left of r.
//
// Patterns (FsaiPatterns::row):
// - kind 0, matrix exponent: L = 0 every column from row_start[r] to r - 1; L = 1 the rows
//   above r of column r of A, weighted by a_kr; L >= 2 the columns of row r of A^L (products
//   of modulus above tau, started at row_start[r]), weighted by the last pass's products (an
//   entry the last pass did not reach weighs 0), completed for the 2x2 pivots of the marks
//   (rows of switched pivots left out). For L >= 1 at most trunc(factor (r - row_start[r])^e)
//   entries are kept, those of largest weight. L is capped at n + 1, where the pattern of
//   A's graph is complete.
// - kinds 1 and 2: row r of the pattern matrix P (the symbolic inverse or its approximation)
//   below the limit r - offset, its last entry never taken.
// The pattern of the second row of a 2x2 pivot under kind 0 is the first row's.
//
// Local systems (FsaiLocal::solve), with the limit l = r - offset and R the columns below l
// of the rows J of A:
// - 0 dense QR, 2 LSQR: min ||A[R, J] g + A[R, r]|| on the |J| x |R| matrix B = A[J, R]
//   (LSQR on its transpose, |J| + 10 steps, tolerances 1e-6, 5e-5 when |J| > 1000);
// - 1 restricted LSQR on A itself (R only from row_start[r] on; min(|J| + 10, 300) steps,
//   tolerances 1e-20);
// - 4 GMRES with ILDLT_BK (50 steps, 1e-5), 5 the direct solver: A[J, J] g = -A[J, r].
// A system without rows or columns, or one the dense QR or the direct solver cannot solve
// (rank deficient, singular), leaves zero coefficients; the last two log a warning.
//
// Everything raises the library's failure on a violated precondition or a refused
// allocation; the objects own their storage and release it when unwound.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "iterative/krylov/solver_lsqr.h"
#include "iterative/linalg/smat.h"
#include "iterative/linalg/vec.h"
#include "iterative/runtime/bitvec.h"
#include "iterative/runtime/perm.h"

namespace vdx::mork::fsai {

inline constexpr int kPatternKinds = 3;
inline constexpr int kSolutionKinds = 6;
inline constexpr int kNormalEquations = 3;  // the solution kind that is not provided

extern const char* const pattern_names[kPatternKinds];
extern const char* const solution_names[kSolutionKinds];

struct MatrixDeleter {
  void operator()(smat* A) const noexcept;
};
using OwnedMatrix = std::unique_ptr<smat, MatrixDeleter>;
struct BitvecDeleter {
  void operator()(bitvec* b) const noexcept { bitvec_release(b); }
};
using OwnedBitvec = std::unique_ptr<bitvec, BitvecDeleter>;
struct VecDeleter {
  void operator()(vec* v) const noexcept { vec_release(v); }
};
using OwnedVec = std::unique_ptr<vec, VecDeleter>;

// The pattern choice of one set-up.
struct PatternSettings {
  int kind = 0;             // 0 matrix exponent, 1 symbolic inverse, 2 approximate symbolic inverse
  int L = 2;                // exponent of the matrix power (kind 0)
  double tau = 0.0;         // drop threshold of the products (kind 0)
  double cap_factor = 1.0;  // row cap factor (kind 0)
  double cap_exponent = 0.5;
};

// The row state the patterns read: the pivot marks (bit set: 1x1 row), the rows switched to
// 2x2 pivots, the row starts. Held, not owned.
struct RowState {
  const bitvec* marks;
  const bitvec* switched;
  const std::int32_t* row_start;
};

class FsaiPatterns {
 public:
  // A: square, real, general storage, rows sorted; its column index ci. Kinds 1 and 2 build
  // their pattern matrix here.
  FsaiPatterns(const smat* A, const smat_col_index* ci, const PatternSettings& settings);
  ~FsaiPatterns();
  FsaiPatterns(const FsaiPatterns&) = delete;
  FsaiPatterns& operator=(const FsaiPatterns&) = delete;

  // J := the pattern of row r with offset o (distinct columns below r, increasing).
  void row(std::int32_t r, std::int32_t o, const RowState& state, std::vector<std::int32_t>& J);

 private:
  void exponent_row(std::int32_t r, const RowState& state, std::vector<std::int32_t>& J);
  void matrix_row(std::int32_t r, std::int32_t o, std::vector<std::int32_t>& J) const;
  void note_room(std::size_t k);

  const smat* A_;
  const smat_col_index* ci_;
  PatternSettings s_;
  OwnedMatrix P_;
  std::int64_t room_;
  // Kind 0 work, kept over the rows and cleared where touched.
  std::vector<double> w_, w_prev_;
  std::vector<char> in_J_, met_;
  std::vector<std::int32_t> work_;
  std::vector<double> weights_;
};

// Times spent building and solving the local systems.
struct LocalTimes {
  double build = 0.0;
  double solve = 0.0;
};

class FsaiLocal {
 public:
  // A as for FsaiPatterns; the solution kind 0..5 without 3.
  FsaiLocal(const smat* A, int solution_kind);
  ~FsaiLocal();
  FsaiLocal(const FsaiLocal&) = delete;
  FsaiLocal& operator=(const FsaiLocal&) = delete;

  // g := the coefficients of row r (offset o) on J; g.size() == J.size() afterwards.
  void solve(std::int32_t r, std::int32_t o, std::int32_t row_start, const std::vector<std::int32_t>& J,
             std::vector<double>& g, LocalTimes& times);

 private:
  std::int32_t rows_of(std::int32_t r, std::int32_t limit, std::int32_t row_start, const std::vector<std::int32_t>& J);
  void build_rectangular(std::int32_t r, std::int32_t limit, const std::vector<std::int32_t>& J);
  void build_square(std::int32_t r, const std::vector<std::int32_t>& J);
  void clear_rows();
  void solve_dense(std::int32_t r, std::size_t nj, std::int32_t nr, std::vector<double>& g);
  void solve_gmres(std::size_t nj, std::vector<double>& g);
  void solve_direct(std::int32_t r, std::size_t nj, std::vector<double>& g);
  void reserve_B(std::int64_t entries);

  const smat* A_;
  int kind_;
  std::int32_t n_;
  OwnedMatrix B_;        // the local matrix (kinds 0, 2, 4, 5)
  std::int64_t B_room_;
  std::vector<char> in_R_;
  std::vector<std::int32_t> R_, pos_, col_pos_;
  OwnedVec g_, b_;
  std::vector<double> dense_;
  struct Lsqr {
    lsqr_param* p = nullptr;
    lsqr_output* o = nullptr;
    ~Lsqr();
  } lsqr_;
  struct RsDeleter {
    void operator()(rs_info* rs) const noexcept;
  };
  std::unique_ptr<rs_info, RsDeleter> rs_;
};

}  // namespace vdx::mork::fsai
