// Independent-set and coupling reorderings.
#include "iterative/multilevel/indset_reorder.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "iterative/linalg/smat_blocks.h"
#include "iterative/runtime/mork_runtime.h"

namespace {

// Computes reorderings of a square matrix and writes them as p[old] = new into a perm the caller
// provides. The independent-set functions use p itself as their mark array and replace the marks
// by final numbers at the end. The coupling functions choose an earlier block for some columns and
// leave the numbering to order_by_attachment, while the equation regrouping calculates positions
// directly. The functions returning int run inside run_guarded, which turns a failed check into a
// return code; the two independent-set functions call their checks without it.
constexpr char kUnit[] = "src/MORK/corelib/smat_reorderings";
using vdx::mork::debug_line;

// The marks are negative because they share an array with final numbers, which start at 0.
constexpr std::int32_t kUnvisited = -3;
constexpr std::int32_t kExcluded = -2;
constexpr std::int32_t kNeighbour = -1;

void check_square_order(const smat* A, const perm* p) {
  VANDRIX_MORK_CHECK(A != nullptr);
  VANDRIX_MORK_CHECK(p);
  if (A->m != p->n) vdx::mork::check_failed("A->m == perm->n", "smat_reorderings", __FILE__, __LINE__);
  VANDRIX_MORK_CHECK(A->m == A->n);
}

// The new order (order[new] = old) of the coupling reorderings: per block its own unattached
// columns, then the columns of later blocks attached to it (attach[c] = the block, or -1),
// each in increasing index; new_sizes[b] their counts; p := the inverse of the order.
void order_by_attachment(const smat* A, std::uint32_t nb, const std::vector<std::int64_t>& start,
                         const std::vector<std::int32_t>& attach, std::uint32_t** new_sizes, perm* p) {
  const std::int64_t n = A->n;
  // Columns are collected in increasing order, which gives each block's list the same order.
  std::vector<std::vector<std::int32_t>> attached(nb);
  for (std::int64_t c = 0; c < n; ++c)
    if (attach[c] >= 0) attached[attach[c]].push_back(static_cast<std::int32_t>(c));
  std::vector<std::int32_t> order;
  order.reserve(static_cast<std::size_t>(n));
  std::vector<std::uint32_t> sizes(nb);
  for (std::uint32_t b = 0; b < nb; ++b) {
    const std::size_t before = order.size();
    // Attached columns are skipped here because they are emitted with their target block, so each
    // column appears once. With blocks {0, 1} and {2, 3} and column 3 attached to block 0, the
    // order is 0 1 3 2 and the sizes are 3 and 1.
    for (std::int64_t c = start[b]; c < start[b + 1]; ++c)
      if (attach[c] < 0) order.push_back(static_cast<std::int32_t>(c));
    order.insert(order.end(), attached[b].begin(), attached[b].end());
    sizes[b] = static_cast<std::uint32_t>(order.size() - before);
  }
  const std::int64_t out_ind = static_cast<std::int64_t>(order.size());
  // Together with the single emission of each column, this guarantees that the loop over order
  // fills all of p.
  VANDRIX_MORK_CHECK(out_ind == A->n);
  // Allocated after the check, so a failure there has no raw memory to free. With nb = 0 one
  // element is requested instead of none. If new_sizes is given, the array passes to the caller.
  auto* result = static_cast<std::uint32_t*>(_mork_malloc(nb ? nb : 1, sizeof(std::uint32_t)));
  for (std::uint32_t b = 0; b < nb; ++b) {
    result[b] = sizes[b];
    _mork_print_stat_msg("block %d: %d", static_cast<int>(b), static_cast<int>(sizes[b]));
  }
  for (std::int64_t k = 0; k < n; ++k) p->p[order[k]] = static_cast<std::int32_t>(k);
  if (new_sizes)
    *new_sizes = result;
  else
    _mork_free(result);
}

// The first index of every block and the block of every index; the sizes must sum to A's
// order (else the new order could not cover it: "out_ind == A->n").
void block_starts(const smat* A, std::uint32_t nb, const std::uint32_t* sizes, std::vector<std::int64_t>& start,
                  std::vector<std::int32_t>& block_of) {
  VANDRIX_MORK_CHECK(A != nullptr);
  VANDRIX_MORK_CHECK(A->m == A->n);
  VANDRIX_MORK_CHECK(nb == 0 || sizes != nullptr);
  // Prefix sums with one extra entry, so that block b covers start[b] up to but not including
  // start[b + 1]. Sizes 3, 0, 2 give 0 3 3 5; the empty block owns no index.
  start.assign(nb + 1, 0);
  for (std::uint32_t b = 0; b < nb; ++b) start[b + 1] = start[b] + sizes[b];
  const std::int64_t out_ind = start[nb];
  VANDRIX_MORK_CHECK(out_ind == A->n);
  block_of.assign(A->n, 0);
  for (std::uint32_t b = 0; b < nb; ++b)
    for (std::int64_t k = start[b]; k < start[b + 1]; ++k) block_of[k] = static_cast<std::int32_t>(b);
}

void check_coupling_args(const smat* A, const perm* p) {
  VANDRIX_MORK_CHECK(A != nullptr);
  VANDRIX_MORK_CHECK(p);
  if (p->n != A->n) vdx::mork::check_failed("perm->n == A->n", "smat_reorderings", __FILE__, __LINE__);
  // The couplings are judged by magnitude, so real values must be present. Squareness is left to
  // block_starts.
  VANDRIX_MORK_CHECK(A->a != nullptr && !A->is_complex);
}

}  // namespace

// Returns the number of variables outside the set, which are numbered after the set members.
std::uint32_t smat_reordering_indset_greedy(const smat* A, perm* p) {
  check_square_order(A, p);
  const std::int64_t m = A->m;
  if (m == 0) return 0;
  std::int32_t* mark = p->p;
  for (std::int64_t i = 0; i < m; ++i) mark[i] = kUnvisited;
  std::int64_t set_size = 0;
  for (std::int64_t i = 0; i < m; ++i) {
    if (mark[i] != kUnvisited) continue;
    mark[i] = kExcluded;  // a set member
    ++set_size;
    // Looking only at columns above i protects i's own mark and the indices already settled.
    // Entries of the upper triangle alone therefore decide, and symmetric storage of that triangle
    // is enough.
    for (std::int64_t k = A->ia[i]; k < A->ia[i + 1]; ++k)
      if (A->ja[k] > i) mark[A->ja[k]] = kNeighbour;
  }
  // For a tridiagonal matrix of order 5 the set is {0, 2, 4}: members get 0, 1, 2, the others
  // start at 3, so p = 0 3 1 4 2 and the result is 2.
  std::int32_t in_set = 0, outside = static_cast<std::int32_t>(set_size);
  for (std::int64_t i = 0; i < m; ++i) mark[i] = mark[i] == kExcluded ? in_set++ : outside++;
  return static_cast<std::uint32_t>(m - set_size);
}

std::uint32_t smat_reordering_block_indset(const smat* A, perm* p, std::uint32_t bs) {
  check_square_order(A, p);
  // Limits how many members can be written to the fixed-size block array. bs = 0 passes and acts
  // like 1, since the start node is taken regardless.
  VANDRIX_MORK_CHECK(bs <= 100);
  const std::int64_t m = A->m;
  std::int32_t* mark = p->p;
  for (std::int64_t i = 0; i < m; ++i) mark[i] = kUnvisited;
  std::int32_t fine_size = 0;
  std::int32_t block[kIndsetMaxBlock];
  for (std::int64_t i = 0; i < m; ++i) {
    if (mark[i] != kUnvisited) continue;
    // Members receive their final number at once, which makes each block consecutive. A mark of 0
    // or more therefore means the node already belongs to a block.
    mark[i] = fine_size++;
    block[0] = static_cast<std::int32_t>(i);
    std::uint32_t count = 1;
    // Take the unvisited columns of a member's row while the block has room.
    auto take_row = [&](std::int64_t r) {
      for (std::int64_t k = A->ia[r]; k < A->ia[r + 1] && count < bs; ++k) {
        const std::int32_t col = A->ja[k];
        if (mark[col] != kUnvisited) continue;
        mark[col] = fine_size++;
        block[count++] = col;
      }
    };
    if (bs > 1) {
      // For a tridiagonal matrix of order 6 and bs = 3, node 0 takes 1, then row 1 supplies 2, and
      // node 3 is excluded. Node 4 finds only 5, and its block stays short. The result is p = 0 1
      // 2 5 3 4 with fine_size 5.
      take_row(i);
      // Grow from the members found through the start's row, the last found first; members
      // appended now are not scanned.
      for (std::int64_t n = static_cast<std::int64_t>(count) - 1; n >= 1 && count < bs; --n) take_row(block[n]);
    }
    // The block's neighbourhood is excluded.
    for (std::uint32_t b = 0; b < count; ++b)
      for (std::int64_t k = A->ia[block[b]]; k < A->ia[block[b] + 1]; ++k)
        if (mark[A->ja[k]] == kUnvisited) mark[A->ja[k]] = kExcluded;
  }
  // Excluded nodes can be numbered only now, when the count of block members is final.
  std::int32_t next = fine_size;
  for (std::int64_t i = 0; i < m; ++i) {
    if (mark[i] == kExcluded) {
      mark[i] = next++;
    } else if (mark[i] == kUnvisited) {
      debug_line(kUnit, "UNDEF node %d", static_cast<int>(i));
      mark[i] = next++;
    }
  }
  debug_line(kUnit, "fine_size: %d\n", fine_size);
  return static_cast<std::uint32_t>(fine_size);
}

int smat_reordering_identity(const smat* A, perm* p, ...) {
  const int rc = vdx::mork::run_guarded([&] {
    check_square_order(A, p);
    debug_line(kUnit, "Returning IDENTITY reordering ...");
    perm_ident(p);
  });
  // Success is reported as 1 here, unlike the other guarded functions, which pass on run_guarded's
  // 0. Failure codes go through unchanged.
  return rc == 0 ? 1 : rc;
}

namespace {

// Numbers the unknowns equation by equation instead of point by point. With m = 7 and ndof = 3, q
// = 2: indices 0 and 3 become 0 and 1, indices 1 and 4 become 2 and 3, indices 2 and 5 become 4
// and 5, and index 6 stays.
void regroup_equations(const smat* A, perm* p, std::uint32_t ndof, const std::uint32_t* order) {
  check_square_order(A, p);
  VANDRIX_MORK_CHECK(ndof >= 1);
  std::vector<char> seen(ndof, 0);
  if (order) {
    for (std::uint32_t t = 0; t < ndof; ++t) {
      // The entries must be distinct and below ndof, otherwise some position of p would be written
      // twice and another not at all.
      VANDRIX_MORK_CHECK(order[t] < ndof && !seen[order[t]]);
      seen[order[t]] = 1;
    }
  }
  const std::int64_t m = A->m, q = m / ndof;
  // Indices after the last full group keep their place; if m < ndof, q is 0 and the result is the
  // identity.
  for (std::int64_t i = q * ndof; i < m; ++i) p->p[i] = static_cast<std::int32_t>(i);
  for (std::int64_t j = 0; j < q; ++j)
    for (std::int64_t t = 0; t < ndof; ++t) {
      // order[t] is the equation placed t-th: with order 2 0 1 and q = 2, indices 2 and 5 come
      // first.
      const std::int64_t k = order ? order[t] : t;
      p->p[j * ndof + k] = static_cast<std::int32_t>(t * q + j);
    }
}

}  // namespace

int smat_reordering_equations(const smat* A, perm* p, std::uint32_t ndof) {
  return vdx::mork::run_guarded([&] { regroup_equations(A, p, ndof, nullptr); });
}

int smat_reordering_equations_expl(const smat* A, perm* p, std::uint32_t ndof, const std::uint32_t* order) {
  return vdx::mork::run_guarded([&] {
    // Checked here because regroup_equations takes null to mean the natural order.
    VANDRIX_MORK_CHECK(order != nullptr);
    regroup_equations(A, p, ndof, order);
  });
}

int smat_reordering_block_coupling(const smat* A, std::uint32_t nb, const std::uint32_t* sizes,
                                   std::uint32_t** new_sizes, perm* p, double thresh) {
  return vdx::mork::run_guarded([&] {
    check_coupling_args(A, p);
    std::vector<std::int64_t> start;
    std::vector<std::int32_t> block_of;
    block_starts(A, nb, sizes, start, block_of);
    std::vector<std::int32_t> attach(A->n, -1);
    for (std::int64_t k = 0; k < A->m; ++k) {
      const std::int32_t j = block_of[k];
      for (std::int64_t e = A->ia[k]; e < A->ia[k + 1]; ++e) {
        const std::int32_t col = A->ja[e];
        // Rows are visited in increasing order and blocks are contiguous, so the first hit is the
        // earliest block coupled to this column, and attach[col] < 0 keeps it. Columns move only
        // to an earlier block, and a value equal to thresh does not count.
        if (block_of[col] > j && std::fabs(A->a[e]) > thresh && attach[col] < 0) attach[col] = j;
      }
    }
    order_by_attachment(A, nb, start, attach, new_sizes, p);
  });
}

int smat_reordering_blocknorm_coupling(const smat* A, std::uint32_t nb, const std::uint32_t* sizes,
                                       std::uint32_t** new_sizes, perm* p, double t1, double t2, double t3) {
  return vdx::mork::run_guarded([&] {
    check_coupling_args(A, p);
    const std::uint32_t num_blocks = nb;
    // Must precede the reads of sizes[0] to sizes[2] and the fixed arrays of nine blocks.
    VANDRIX_MORK_CHECK(num_blocks == 3);
    std::vector<std::int64_t> start;
    std::vector<std::int32_t> block_of;
    block_starts(A, nb, sizes, start, block_of);
    // The 3 x 3 blocks and their row and column 1-norms (an empty block: all 0).
    const std::int32_t sz[3] = {static_cast<std::int32_t>(sizes[0]), static_cast<std::int32_t>(sizes[1]),
                                static_cast<std::int32_t>(sizes[2])};
    smat* raw[9] = {};
    smat_split(A, 3, sz, raw);
    // Ownership is taken straight after the split, so a later failure frees the blocks. An absent
    // block stays null, for which no deleter is called.
    std::unique_ptr<smat, void (*)(smat*)> blocks[9] = {{raw[0], smat_free}, {raw[1], smat_free}, {raw[2], smat_free},
                                                        {raw[3], smat_free}, {raw[4], smat_free}, {raw[5], smat_free},
                                                        {raw[6], smat_free}, {raw[7], smat_free}, {raw[8], smat_free}};
    std::vector<double> Nr[9], Nc[9];
    // pq is 3 * block row + block column: 5 is row 1, column 2.
    for (int pq = 0; pq < 9; ++pq) {
      Nr[pq].assign(sz[pq / 3], 0.0);
      Nc[pq].assign(sz[pq % 3], 0.0);
      if (!blocks[pq]) continue;
      std::unique_ptr<vec, void (*)(vec*)> r(smat_row_1_norms(blocks[pq].get()), vec_free);
      std::unique_ptr<vec, void (*)(vec*)> c(smat_col_1_norms(blocks[pq].get()), vec_free);
      // Entries beyond the returned vector's length keep their 0.
      for (int d = 0; d < sz[pq / 3] && d < r->n; ++d) Nr[pq][d] = r->v[d];
      for (int d = 0; d < sz[pq % 3] && d < c->n; ++d) Nc[pq][d] = c->v[d];
    }
    std::vector<std::int32_t> attach(A->n, -1);
    // Block 0 is left out because it has no earlier block to join.
    for (int j = 1; j <= 2; ++j)
      for (std::int64_t d = 0; d < sz[j]; ++d) {
        double S[3];
        // S[b] adds up how strongly variable d of block j is tied to block b, through its row in
        // block (j, b) and its column in block (b, j).
        for (int b = 0; b < 3; ++b) S[b] = Nr[j * 3 + b][d] + Nc[b * 3 + j][d];
        const bool qualifies = Nc[1 * 3 + j][d] > t1 || Nr[j * 3 + 1][d] > t1;
        // With S = 2, 3, 8, t3 = 1 and t2 = 5 the test reads 9 - (1 + 2) = 6 > 5, so a qualifying
        // variable moves to the block directly before its own.
        if (qualifies && (S[2] + 1.0) - t3 * ((S[0] - 1.0) + (S[1] - 1.0)) > t2) attach[start[j] + d] = j - 1;
      }
    order_by_attachment(A, nb, start, attach, new_sizes, p);
  });
}
