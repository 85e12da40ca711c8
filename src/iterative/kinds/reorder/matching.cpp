// Matchings for the preconditioners.
#include "iterative/kinds/reorder/matching.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "analysis/matching.h"
#include "analysis/pivot_blocks.h"
#include "iterative/linalg/smat_blocks.h"
#include "iterative/runtime/mork_runtime.h"

namespace {

constexpr char kUnit[] = "src/MORK/corelib/smat_matching";

namespace pv = vdx::analysis::pivots;
using vdx::mork::debug_line;

using vdx::mork::reorder::Owner;

[[noreturn]] void raise_status(int status, const char* what) {
  if (status == pv::kNoMemory) throw vdx::mork::Failure(vdx::mork::FailureKind::memory, vdx::mork::kStatusMemory, what);
  vdx::mork::check_failed(what, "matching", __FILE__, __LINE__);
}

void check_square(const smat* A) {
  VANDRIX_MORK_CHECK(A != nullptr);
  VANDRIX_MORK_CHECK(A->m == A->n);
  VANDRIX_MORK_CHECK(A->a != nullptr);
}

void check_vec(const vec* v, std::uint32_t n) {
  VANDRIX_MORK_CHECK(v != nullptr);
  VANDRIX_MORK_CHECK(v->is_complex == 0);
  VANDRIX_MORK_CHECK(static_cast<std::uint32_t>(v->n) == n);
}

void check_perm(const perm* p, std::uint32_t n) {
  VANDRIX_MORK_CHECK(p != nullptr);
  VANDRIX_MORK_CHECK(p->n == n);
}

// The real general matrix mps_vandrix reads: A itself, or the full-storage copy (moduli for
// complex values).
const smat* matching_input(const smat* A, Owner<smat>& hold) {
  if (A->is_complex) {
    hold.reset(smat_copy_abs(A));
    if (hold->sym) smat_to_full_structure(hold.get(), 1, nullptr);
    return hold.get();
  }
  if (!A->sym) return A;
  hold.reset(smat_copy_full_structure(A, 1, nullptr));
  return hold.get();
}

double largest_modulus(const vec* v) {
  double largest = 0.0;
  for (std::int32_t i = 0; i < v->n; ++i) largest = std::max(largest, std::fabs(v->v[i]));
  return largest;
}

// mps_vandrix and the two fallbacks every caller of it applies.
struct MpsMessages {
  bool statistics;    // statistics lines, else warnings
  const char* error;  // "%d"
  const char* large;
};

// Scalings whose largest modulus reaches the guard are not used.
void guard_scalings(vec* row, vec* col, const MpsMessages& msg) {
  if (std::max(largest_modulus(row), largest_modulus(col)) < pv::kLogScalingLimit) return;
  if (msg.statistics) {
    _mork_print_stat_msg("%s", msg.large);
  } else {
    _mork_print_warn_msg("%s", msg.large);
  }
  vec_set(row, 0.0);
  vec_set(col, 0.0);
}

void check_matching_args(const smat* A, const perm* p, const vec* row, const vec* col) {
  check_square(A);
  check_perm(p, A->m);
  check_vec(row, A->m);
  check_vec(col, A->m);
}

// mps_vandrix on the real general matrix B.
void mps_vandrix_on(const smat* B, perm* p, vec* row, vec* col, const MpsMessages& msg) {
  const int nn = static_cast<int>(B->m);
  const int r = mps_vandrix(nn, nn, nn, nn, B->ia, B->ja, B->a, p->p, row->v, col->v, 0);
  // A refused allocation fails the caller; the other errors take the identity fallback.
  if (r == vdx::analysis::kMpsNoMemory)
    throw vdx::mork::Failure(vdx::mork::FailureKind::memory, vdx::mork::kStatusMemory, "MPS: a refused allocation");
  if (r < 0) {
    if (msg.statistics) {
      _mork_print_stat_msg(msg.error, r);
    } else {
      _mork_print_warn_msg(msg.error, r);
    }
    perm_ident(p);
    vec_set(row, 0.0);
    vec_set(col, 0.0);
    return;
  }
  guard_scalings(row, col, msg);
}

void run_mps_vandrix(const smat* A, perm* p, vec* row, vec* col, const MpsMessages& msg) {
  check_matching_args(A, p, row, col);
  Owner<smat> hold;
  mps_vandrix_on(matching_input(A, hold), p, row, col, msg);
}

// The maximum-product matching of the preconditioners' 2x2 symmetrisation: the same optimum
// as mps_vandrix (the product of the matched moduli is largest), not necessarily the same
// matching among equal products, found without sweeping large ties again and again (saddle-
// point matrices, where every pressure row ties over its velocity columns and every velocity
// row over its diagonal and its pressure columns).
//
// Costs c_ij = log|a_ij| - log max_k |a_kj| <= 0 over the nonzero entries, duals U (rows) and
// D (columns) with U_i + D_j >= c_ij; an entry is tight when the reduced cost U_i + D_j - c_ij
// is zero to rounding. Start: U_i = the row's largest cost, D_j = the largest c_ij - U_i of the
// column (every row and every column then has a tight entry). A largest matching of the tight
// entries follows, by depth-first augmenting paths from every free row, each row looking
// first for a free tight column (its look-ahead pointer never moves back while the duals
// stay) and a column visited once per pass (a pass that fails through a column fails through
// it for every row of the pass); passes repeat while one augments. Each row still free then
// gets a shortest augmenting path (Dijkstra over the reduced costs from that row, which ends
// at the first free column it reaches at the current distance, and never looks past the
// shortest path found so far), after which the duals of its tree are corrected; the tight
// passes run again on the new duals whenever the searches since the last ones have read as
// many entries as B holds, so that they cost at most as much as the searches. The scalings are row_i = -U_i and col_j = -D_j -
// log max_k |a_kj|: |a_ij| e^{row_i + col_j} = e^{c_ij - U_i - D_j} <= 1, = 1 when matched.
//
// B real, general storage. Returns false, writing nothing, when B holds a non-finite value,
// an empty row or column or no perfect matching: the caller then runs mps_vandrix, which
// settles those cases.
class ProductMatching {
 public:
  explicit ProductMatching(const smat* B) : n_(static_cast<std::int32_t>(B->m)) {
    const std::size_t n = static_cast<std::size_t>(n_);
    ia_.assign(n + 1, 0);
    log_max_.assign(n, 0.0);
    for (std::int32_t i = 0; i < n_; ++i) {
      for (std::int32_t k = B->ia[i]; k < B->ia[i + 1]; ++k) {
        const double x = std::fabs(B->a[k]);
        if (!std::isfinite(x)) {
          usable_ = false;
          return;
        }
        if (x == 0.0) continue;
        ja_.push_back(B->ja[k]);
        c_.push_back(x);
        log_max_[B->ja[k]] = std::max(log_max_[B->ja[k]], x);
      }
      ia_[i + 1] = static_cast<std::int32_t>(ja_.size());
    }
    for (double& l : log_max_) l = l > 0.0 ? std::log(l) : 0.0;
    for (std::size_t k = 0; k < c_.size(); ++k) c_[k] = std::log(c_[k]) - log_max_[ja_[k]];
  }

  bool run(std::int32_t* match, double* row_log, double* col_log) {
    if (!usable_) return false;
    const std::size_t n = static_cast<std::size_t>(n_);
    U_.assign(n, -kHuge);
    D_.assign(n, -kHuge);
    for (std::int32_t i = 0; i < n_; ++i)
      for (std::int32_t k = ia_[i]; k < ia_[i + 1]; ++k) U_[i] = std::max(U_[i], c_[k]);
    for (std::int32_t i = 0; i < n_; ++i)
      for (std::int32_t k = ia_[i]; k < ia_[i + 1]; ++k) D_[ja_[k]] = std::max(D_[ja_[k]], c_[k] - U_[i]);
    for (std::int32_t i = 0; i < n_; ++i)
      if (U_[i] == -kHuge || D_[i] == -kHuge) return false;  // an empty row or column
    row_of_.assign(n, -1);
    col_of_.assign(n, -1);
    visited_.assign(n, 0);
    via_.assign(n, -1);
    std::int32_t free_rows = n_ - tight_passes();
    pv::ColumnSearch search(n_);
    const std::int64_t entries = static_cast<std::int64_t>(ja_.size());
    for (std::int32_t root = 0; root < n_ && free_rows > 0; ++root) {
      if (col_of_[root] >= 0) continue;
      if (!shortest_path(root, search)) return false;
      --free_rows;
      // The tight passes again once the searches since the last ones have read as many
      // entries as the matrix holds (a pass costs at most that).
      if (scanned_ >= entries) {
        free_rows -= tight_passes();
        scanned_ = 0;
      }
    }
    for (std::int32_t j = 0; j < n_; ++j) {
      match[j] = row_of_[j];
      row_log[j] = -U_[j];
      col_log[j] = -D_[j] - log_max_[j];
    }
    return true;
  }

 private:
  static constexpr double kHuge = std::numeric_limits<double>::max();
  static constexpr double kEps = std::numeric_limits<double>::epsilon();

  // The reduced cost of entry k of row i, 0 when it is zero to rounding.
  double reduced(std::int32_t i, std::int32_t k) const {
    const double u = U_[i], d = D_[ja_[k]], c = c_[k];
    const double z = u + d - c;
    return z <= 8.0 * kEps * (std::fabs(u) + std::fabs(d) + std::fabs(c)) ? 0.0 : z;
  }

  // Passes of depth-first augmenting paths over the tight entries from every free row, until
  // one augments nothing; returns the rows matched.
  std::int32_t tight_passes() {
    std::vector<std::int32_t> ahead(ia_.begin(), ia_.end() - 1), next(static_cast<std::size_t>(n_));
    std::vector<std::int32_t> stack;
    std::int32_t total = 0;
    for (bool again = true; again;) {
      again = false;
      ++pass_;
      for (std::int32_t root = 0; root < n_; ++root) {
        if (col_of_[root] >= 0) continue;
        stack.assign(1, root);
        next[root] = ia_[root];
        while (!stack.empty()) {
          const std::int32_t r = stack.back();
          std::int32_t free_col = -1;
          for (; ahead[r] < ia_[r + 1] && free_col < 0; ++ahead[r]) {
            const std::int32_t k = ahead[r];
            if (row_of_[ja_[k]] < 0 && reduced(r, k) == 0.0) free_col = ja_[k];
          }
          if (free_col >= 0) {
            // Flip the path: every row of the stack takes the column it went down by, the
            // last one the free column.
            for (std::size_t level = stack.size(); level-- > 0;) {
              const std::int32_t row = stack[level];
              const std::int32_t j = level + 1 == stack.size() ? free_col : via_[stack[level + 1]];
              row_of_[j] = row;
              col_of_[row] = j;
            }
            ++total;
            again = true;
            break;
          }
          std::int32_t down = -1;
          for (; next[r] < ia_[r + 1] && down < 0; ++next[r]) {
            const std::int32_t k = next[r];
            const std::int32_t j = ja_[k];
            if (visited_[j] == pass_ || reduced(r, k) != 0.0) continue;
            visited_[j] = pass_;
            if (row_of_[j] >= 0 && row_of_[j] != r) down = j;
          }
          if (down < 0) {
            stack.pop_back();
            continue;
          }
          const std::int32_t child = row_of_[down];
          via_[child] = down;
          next[child] = ia_[child];
          stack.push_back(child);
        }
      }
    }
    return total;
  }

  // A shortest augmenting path from the free row `root`, the duals corrected and the path
  // flipped; false when no path exists.
  bool shortest_path(std::int32_t root, pv::ColumnSearch& search) {
    search.start();
    tree_.clear();
    double best = kHuge;  // length of the shortest path to a free column found so far
    std::int32_t end = -1;
    std::int32_t r = root;
    double level = 0.0;
    for (;;) {
      tree_.push_back({r, level});
      scanned_ += ia_[r + 1] - ia_[r];
      for (std::int32_t k = ia_[r]; k < ia_[r + 1]; ++k) {
        const std::int32_t j = ja_[k];
        if (search.settled(j)) continue;
        const double h = level + reduced(r, k);
        if (!(h < best) || !(h < search.dist(j))) continue;
        search.relax(j, h, r);
        if (row_of_[j] < 0) {
          best = h;
          end = j;
          if (h == level) break;  // nothing can be shorter
        }
      }
      if (end >= 0 && best == level) break;
      const std::int32_t j = search.next([](std::int32_t) { return true; });
      if (j < 0 || !(search.dist(j) < best)) break;
      level = search.dist(j);
      r = row_of_[j];
    }
    if (end < 0) return false;
    for (const auto& [row, d] : tree_) U_[row] -= best - d;
    for (std::int32_t j : search.settled_columns())
      if (search.dist(j) < best) D_[j] += best - search.dist(j);
    for (std::int32_t j = end;;) {
      const std::int32_t row = search.pred(j);
      const std::int32_t previous = col_of_[row];
      row_of_[j] = row;
      col_of_[row] = j;
      if (row == root) break;
      j = previous;
    }
    return true;
  }

  std::int32_t n_;
  bool usable_ = true;
  std::vector<std::int32_t> ia_, ja_;
  std::vector<double> c_, log_max_, U_, D_;
  std::vector<std::int32_t> row_of_, col_of_, via_, visited_;
  std::int32_t pass_ = 0;
  std::int64_t scanned_ = 0;  // entries read by the searches since the last tight passes
  std::vector<std::pair<std::int32_t, double>> tree_;
};

void check_involution(const perm* p) {
  VANDRIX_MORK_CHECK(perm_is_consistent(p));
  for (std::uint32_t i = 0; i < p->n; ++i) VANDRIX_MORK_CHECK(p->p[p->p[i]] == static_cast<std::int32_t>(i));
}

// "Cycle lengths:  (len 1: %d) (len 2: %d)" of an involution, and its pair marks.
void finish_involution(const perm* p, bitvec* pairs) {
  check_involution(p);
  bitvec_clear(pairs);
  std::uint32_t ones = 0;
  for (std::uint32_t i = 0; i < p->n; ++i) {
    if (p->p[i] == static_cast<std::int32_t>(i)) {
      ++ones;
    } else {
      bitvec_set(pairs, i);
    }
  }
  _mork_print_stat_msg("Cycle lengths:  (len 1: %u) (len 2: %u)", ones, (p->n - ones) / 2);
}

// The stored value of (i, i), 0 when row i does not hold it.
double diagonal(const smat* A, std::uint32_t i) {
  for (std::int32_t k = A->ia[i]; k < A->ia[i + 1]; ++k)
    if (A->ja[k] == static_cast<std::int32_t>(i)) return A->a[k];
  return 0.0;
}

enum class Greedy { forward, backward };

void symmatch_greedy(const smat* A, perm* p, bitvec* pairs, vec* s, Greedy form) {
  VANDRIX_MORK_CHECK(A != nullptr);
  VANDRIX_MORK_CHECK(A->m == A->n);
  VANDRIX_MORK_CHECK(A->a != nullptr && A->is_complex == 0);
  const std::uint32_t n = A->m;
  check_perm(p, n);
  check_vec(s, n);
  VANDRIX_MORK_CHECK(pairs != nullptr && pairs->size == n);
  debug_line(kUnit, "Greedy symmetric matching ...");
  if (!A->sym) _mork_print_warn_msg("Match only really symmetric matrices!");
  timeval t;
  start_timing(&t);
  // A row is marked once it is paired (a row visited without a partner stays free: the
  // backward form pairs it with an earlier row later). The 1x1 rows are settled after the
  // pairing pass, in the same row order: in the forward form no visited row is ever taken
  // later, so this is the order of the visits.
  std::vector<char> marked(n, 0);
  perm_ident(p);
  const auto pair_row = [&](std::uint32_t i) {
    if (marked[i]) return;
    std::int32_t partner = -1;
    double value = 0.0;
    for (std::int32_t k = A->ia[i]; k < A->ia[i + 1]; ++k) {
      const std::int32_t j = A->ja[k];
      if (j <= static_cast<std::int32_t>(i) || marked[j]) continue;
      const double aij = std::fabs(A->a[k]);
      if (form == Greedy::backward) {
        partner = j;
        value = aij;
        break;
      }
      if (aij > value) {
        partner = j;
        value = aij;
      }
    }
    if (partner < 0 || (form == Greedy::forward && !(value > 0.0))) return;
    marked[i] = marked[partner] = 1;
    p->p[i] = partner;
    p->p[partner] = static_cast<std::int32_t>(i);
    const double f = form == Greedy::forward ? 1.0 / value : (value > 1.0 ? 1.0 / value : 1.0);
    s->v[i] = s->v[partner] = f;
  };
  std::uint32_t bad = 0;
  const auto settle_1x1 = [&](std::uint32_t i) {
    if (marked[i]) return;
    const double d = std::fabs(diagonal(A, i));
    const double bound = form == Greedy::forward ? 1e-8 : 1e-16;
    if (d >= bound) {
      s->v[i] = 1.0 / std::sqrt(d);
      return;
    }
    if (bad++ == 0) _mork_print_warn_msg("Bad diagonal matched in %u.", i);
    if (form == Greedy::forward) s->v[i] = 1.0;
  };
  if (form == Greedy::forward) {
    for (std::uint32_t i = 0; i < n; ++i) pair_row(i);
    for (std::uint32_t i = 0; i < n; ++i) settle_1x1(i);
  } else {
    for (std::uint32_t i = n; i-- > 0;) pair_row(i);
    for (std::uint32_t i = n; i-- > 0;) settle_1x1(i);
  }
  if (bad) debug_line(kUnit, "Bad matched diagonals:  %8u", bad);
  _mork_print_stat_msg("Greedy symmetric matching took %f secs.", get_time_span(&t));
  finish_involution(p, pairs);
}

}  // namespace

void smat_unsym_reordering_mps(const smat* A, perm* p, vec* col, vec* row) {
  debug_line(kUnit, "Maximum weighted matching...");
  timeval t;
  start_timing(&t);
  check_matching_args(A, p, row, col);
  Owner<smat> hold;
  const smat* B = matching_input(A, hold);
  const MpsMessages msg{false, "Error in MPS: %d", "Large scaling factors from MPS: Don't scale."};
  if (ProductMatching(B).run(p->p, row->v, col->v)) {
    guard_scalings(row, col, msg);
  } else {
    mps_vandrix_on(B, p, row, col, msg);
  }
  _mork_print_stat_msg("Maximum matching took %f secs.", get_time_span(&t));
}

void smat_unsym_reordering_mps_sr(const smat* A, perm* p, vec* row, vec* col) {
  _mork_print_stat_msg("MPS_SR reordering ...");
  timeval t;
  start_timing(&t);
  run_mps_vandrix(A, p, row, col, {true, "Error in MPS_SR: %d", "Large scaling factors from MPS_SR: Don't scale."});
  _mork_print_stat_msg("MPS_SR reordering took %f secs.", get_time_span(&t));
}

namespace vdx::mork::reorder {

int maxmatching(const smat* G, perm* p, vec* u, vec* v, int warm) {
  VANDRIX_MORK_CHECK(G != nullptr);
  VANDRIX_MORK_CHECK(!G->sym);
  VANDRIX_MORK_CHECK(G->a != nullptr && G->is_complex == 0);
  check_perm(p, G->n);
  check_vec(u, G->m);
  check_vec(v, G->n);
  std::vector<std::int32_t> singular;
  const int r = pv::max_weight_matching(pv::view_of(G), p->p, u->v, v->v, warm, &singular);
  if (r < 0) raise_status(r, "finite costs and a well-formed pattern");
  for (std::int32_t row : singular) _mork_print_warn_msg("Structurally singular matrix (row %d).", row);
  return r;
}

void unsym_mps_ps(const smat* A, perm* p, vec* u, vec* v, int warm) {
  VANDRIX_MORK_CHECK(A != nullptr && A->a != nullptr);
  check_perm(p, A->n);
  check_vec(u, A->m);
  check_vec(v, A->n);
  debug_line(kUnit, "Maximum weighted matching...");
  timeval t;
  start_timing(&t);
  Owner<smat> G(smat_copy_log_to_full(A));
  bool dropped = false;
  std::vector<std::int32_t> singular;
  const int r = pv::log_scaled_matching(pv::view_of(G.get()), G->a, p->p, u->v, v->v, warm, &dropped, &singular);
  if (r < 0) raise_status(r, "finite values and a well-formed pattern");
  for (std::int32_t row : singular) _mork_print_warn_msg("Structurally singular matrix (row %d).", row);
  if (dropped) _mork_print_warn_msg("Large scaling factors from MPS: Don't scale.");
  _mork_print_stat_msg("Maximum matching took %f secs.", get_time_span(&t));
}

void sym_dual(const smat* G, vec* d) {
  VANDRIX_MORK_CHECK(G != nullptr && G->a != nullptr);
  VANDRIX_MORK_CHECK(G->m == G->n);
  const std::uint32_t n = G->m;
  check_vec(d, n);
  std::vector<char> visited(n, 0);
  bool all_visited = true;
  for (std::uint32_t i = n; i-- > 0;) {
    double pi = 0.0;
    std::int32_t k = G->ia[i];
    while (k < G->ia[i + 1] && G->ja[k] < static_cast<std::int32_t>(i)) ++k;
    if (k == G->ia[i + 1]) {
      all_visited = false;
      d->v[i] = 0.0;
      continue;
    }
    visited[i] = 1;
    if (G->ja[k] == static_cast<std::int32_t>(i)) pi = G->a[k] / 2.0;
    for (; k < G->ia[i + 1]; ++k) {
      const std::int32_t j = G->ja[k];
      if (j > static_cast<std::int32_t>(i)) pi = std::max(pi, G->a[k] - d->v[j]);
    }
    d->v[i] = pi;
  }
  if (all_visited) return;
  // Rows at 0 take their column's entries (k, i), k < i.
  std::uint32_t zero = 0;
  std::vector<double> col(n, 0.0);
  std::vector<char> touched(n, 0);
  for (std::uint32_t k = 0; k < n; ++k)
    for (std::int32_t e = G->ia[k]; e < G->ia[k + 1]; ++e) {
      const std::int32_t i = G->ja[e];
      if (i <= static_cast<std::int32_t>(k) || d->v[i] != 0.0) continue;
      const double c = G->a[e] - d->v[k];
      col[i] = touched[i] ? std::max(col[i], c) : c;
      touched[i] = 1;
    }
  for (std::uint32_t i = 0; i < n; ++i) {
    if (d->v[i] != 0.0) continue;
    if (touched[i]) d->v[i] = std::max(0.0, col[i]);
    if (d->v[i] == 0.0) ++zero;
  }
  if (zero) _mork_print_warn_msg("%u zero rows.", zero);
}

void symmatch_msd(const smat* G, perm* p, bitvec* pairs, vec* u, vec* v) {
  VANDRIX_MORK_CHECK(G != nullptr);
  VANDRIX_MORK_CHECK(!G->sym);
  VANDRIX_MORK_CHECK(G->a != nullptr && G->m == G->n);
  const std::uint32_t n = G->m;
  check_perm(p, n);
  check_vec(u, n);
  check_vec(v, n);
  VANDRIX_MORK_CHECK(pairs != nullptr && pairs->size == n);
  sym_dual(G, u);
  vec_copy(v, u);
  double* U = u->v;
  double* V = v->v;
  // mate[x]: the partner of x (itself for a 1x1 pivot), -1 while x is free. A path reaches a
  // column j (paired or free) from a tree row; a paired column brings its partner into the
  // tree, and every vertex of a path is distinct, so flipping it keeps pairs disjoint. A 1x1
  // column ends a path like a free one (its vertex gives up being alone).
  std::vector<std::int32_t> mate(n, -1), via(n, -1), scanned, tree;
  std::vector<double> reach(n, 0.0);
  std::vector<char> in_tree(n, 0);
  pv::ColumnSearch search(static_cast<int>(n));
  for (std::uint32_t root = 0; root < n; ++root) {
    if (mate[root] >= 0) continue;
    const std::int32_t l = static_cast<std::int32_t>(root);
    const auto usable = [&](std::int32_t j) {
      return !in_tree[j] && !(mate[j] >= 0 && mate[j] != j && in_tree[mate[j]]);
    };
    search.start();
    scanned.clear();
    tree.assign(1, l);
    in_tree[l] = 1;
    std::int32_t r = l, end = -1;
    double g = 0.0;
    while (true) {
      scanned.push_back(r);
      reach[r] = g;
      for (std::int32_t k = G->ia[r]; k < G->ia[r + 1]; ++k) {
        const std::int32_t j = G->ja[k];
        const bool own_diagonal = r == l && j == l;
        if (search.settled(j) || (!own_diagonal && !usable(j))) continue;
        search.relax(j, g + std::max(0.0, U[r] + V[j] - G->a[k]), r);
      }
      const std::int32_t next = search.next([&](std::int32_t j) { return j == l || usable(j); });
      if (next < 0) break;
      g = search.dist(next);
      if (next == l || mate[next] < 0 || mate[next] == next) {
        end = next;
        break;
      }
      const std::int32_t partner = mate[next];
      in_tree[next] = in_tree[partner] = 1;
      tree.push_back(next);
      tree.push_back(partner);
      via[partner] = next;
      r = partner;
    }
    if (end >= 0) {
      const double length = g;
      for (std::int32_t j : search.settled_columns()) V[j] += length - search.dist(j);
      for (std::int32_t s : scanned) U[s] -= length - reach[s];
      for (std::int32_t j = end; j >= 0;) {
        if (j == l) {
          mate[l] = l;
          break;
        }
        const std::int32_t k = search.pred(j);
        const std::int32_t previous = k == l ? -1 : via[k];
        mate[j] = k;
        mate[k] = j;
        j = previous;
      }
    } else {
      mate[l] = l;  // no augmenting path: a 1x1 pivot
    }
    for (std::int32_t x : tree) in_tree[x] = 0;
  }
  for (std::uint32_t i = 0; i < n; ++i) p->p[i] = mate[i];
  VANDRIX_MORK_CHECK(perm_is_consistent(p));
  for (std::uint32_t i = 0; i < n; ++i) U[i] = (U[i] + V[i]) / 2.0;
  vec_copy(v, u);
  finish_involution(p, pairs);
}

}  // namespace vdx::mork::reorder

extern "C" {

int smat_maxmatching(const smat* G, perm* p, vec* u, vec* v, int warm) {
  int matched = 0;
  const int r = vdx::mork::run_guarded([&] { matched = vdx::mork::reorder::maxmatching(G, p, u, v, warm); });
  return r ? r : matched;
}

int smat_unsym_reordering_mps_ps(const smat* A, perm* p, vec* u, vec* v, int warm, void* /*spare*/) {
  return vdx::mork::run_guarded([&] { vdx::mork::reorder::unsym_mps_ps(A, p, u, v, warm); });
}

int smat_symmatch_greedy(const smat* A, perm* p, bitvec* pairs, vec* s) {
  const int r = vdx::mork::run_guarded([&] { symmatch_greedy(A, p, pairs, s, Greedy::forward); });
  return r ? r : 1;
}

int smat_symmatch_greedy2(const smat* A, perm* p, bitvec* pairs, vec* s) {
  const int r = vdx::mork::run_guarded([&] { symmatch_greedy(A, p, pairs, s, Greedy::backward); });
  return r ? r : 1;
}

int smat_symmatch_msd(const smat* G, perm* p, bitvec* pairs, vec* u, vec* v) {
  const int r = vdx::mork::run_guarded([&] { vdx::mork::reorder::symmatch_msd(G, p, pairs, u, v); });
  return r ? r : 1;
}

int smat_symmatch_mps(const smat* A, perm* p, bitvec* pairs, vec* s) {
  const int r = vdx::mork::run_guarded([&] {
    VANDRIX_MORK_CHECK(A != nullptr && A->a != nullptr);
    check_vec(s, A->m);
    debug_line(kUnit, "Symmetric MPS matching ...");
    timeval t;
    start_timing(&t);
    Owner<smat> G(smat_copy_log_to_full(A));
    Owner<vec> work(vec_new(A->m));
    vdx::mork::reorder::symmatch_msd(G.get(), p, pairs, s, work.get());
    for (std::int32_t i = 0; i < s->n; ++i) s->v[i] = std::exp(-s->v[i]);
    _mork_print_stat_msg("Symmetric MPS matching took %f secs.", get_time_span(&t));
  });
  return r ? r : 1;
}

int build_diag22_reordering(const perm* m, const bitvec* pairs, perm* p, bitvec* x1) {
  return vdx::mork::run_guarded([&] {
    VANDRIX_MORK_CHECK(m != nullptr && pairs != nullptr);
    const std::uint32_t n = m->n;
    check_perm(p, n);
    VANDRIX_MORK_CHECK(pairs->size == n);
    VANDRIX_MORK_CHECK(x1 != nullptr && x1->size == n);
    check_involution(m);
    bitvec_clear(x1);
    std::uint32_t cnt = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::uint32_t j = static_cast<std::uint32_t>(m->p[i]);
      const bool paired = bitvec_is_set(pairs, i) && j != i;
      if (!paired) {
        bitvec_set(x1, cnt);
        p->p[i] = static_cast<std::int32_t>(cnt++);
      } else if (i < j) {
        p->p[i] = static_cast<std::int32_t>(cnt++);
        p->p[j] = static_cast<std::int32_t>(cnt++);
      }
    }
    VANDRIX_MORK_CHECK(cnt == n);
    VANDRIX_MORK_CHECK(perm_is_consistent(p));
  });
}

smat* build_padded_2x2_mat(const smat* A, const perm* p, bitvec* x1, perm* map) {
  return vdx::mork::guarded<smat*>(nullptr, [&]() -> smat* {
    VANDRIX_MORK_CHECK(A != nullptr && A->sym);
    VANDRIX_MORK_CHECK(A->m == A->n);
    const std::uint32_t n = A->m;
    check_perm(p, n);
    VANDRIX_MORK_CHECK(x1 != nullptr && x1->size == n);
    VANDRIX_MORK_CHECK(map != nullptr && map->n == static_cast<std::uint32_t>(A->ia[n]));
    VANDRIX_MORK_CHECK(perm_is_consistent(p));
    std::vector<std::int32_t> order(n);
    for (std::uint32_t i = 0; i < n; ++i) order[p->p[i]] = static_cast<std::int32_t>(i);
    std::vector<char> one(n);
    for (std::uint32_t k = 0; k < n; ++k) one[k] = bitvec_is_set(x1, k) ? 1 : 0;
    for (std::uint32_t i = 0; i < n; ++i)
      for (std::int32_t k = A->ia[i]; k < A->ia[i + 1]; ++k)
        VANDRIX_MORK_CHECK(A->ja[k] >= static_cast<std::int32_t>(i) && (k == A->ia[i] || A->ja[k] > A->ja[k - 1]));
    std::vector<std::int32_t> afia, afja, o2f;
    VANDRIX_MORK_CHECK(
        pv::padded_2x2_pattern(static_cast<int>(n), A->ia, A->ja, order.data(), one, true, afia, afja, o2f) == pv::kOk);
    smat* Af = smat_new_nnz_struct(n, n, static_cast<std::uint32_t>(afja.size()), 1);
    std::copy(afia.begin(), afia.end(), Af->ia);
    std::copy(afja.begin(), afja.end(), Af->ja);
    std::copy(o2f.begin(), o2f.end(), map->p);
    for (std::uint32_t k = 0; k < n; ++k) bitvec_set(x1, k);
    return Af;
  });
}

}  // extern "C"
