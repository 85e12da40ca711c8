#include "selinv/kernels.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <limits>
#include <memory>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "core/allocation_hook.h"
#include "dense/blas.h"
#include "selinv/dense_inverse.h"
#include "selinv/timing.h"
#include "solve/lu_solve.h"

namespace vdx::selinv {
namespace {

using Position = factor::Position;
using dense::Index;

enum class Flavor { ldlt, lu_partial, lu_complete };

constexpr bool is_lu(Flavor f) noexcept { return f != Flavor::ldlt; }

inline std::size_t at(std::int64_t i) noexcept { return static_cast<std::size_t>(i); }

// Sizes found by the sizing scan.
struct Sizes {
  int maxnc = 0, maxnr = 0, maxblocks = 0;
  std::int64_t maxncnr = 0;
  double operations = 0.0;  // of the triangular solves, products and diagonal inverses
};

// Allocation of one work array of count elements: the test probe and the system may refuse
// it; a count that overflows counts as a refusal.
template <class V>
bool allocate(V& v, std::int64_t count, const char* name, std::int64_t a1, std::int64_t a2) noexcept {
  using E = typename V::value_type;
  const std::int64_t n = std::max<std::int64_t>(count, 1);
  bool ok = count >= 0 && n <= static_cast<std::int64_t>(std::numeric_limits<std::ptrdiff_t>::max() / sizeof(E)) &&
            !core::allocation_refused();
  if (ok) {
    try {
      v = V(at(n));
    } catch (...) {
      ok = false;
    }
  }
  if (!ok) {
    if (a2 >= 0)
      std::printf(" ALLOCATION ERROR %s%12lld%12lld\n", name, static_cast<long long>(a1), static_cast<long long>(a2));
    else
      std::printf(" ALLOCATION ERROR %s%12lld\n", name, static_cast<long long>(a1));
    std::fflush(stdout);
  }
  return ok;
}

// Checked product of two non-negative sizes (-1 on overflow).
std::int64_t product(std::int64_t a, std::int64_t b) noexcept {
  if (a < 0 || b < 0) return -1;
  if (a != 0 && b > std::numeric_limits<std::int64_t>::max() / a) return -1;
  return a * b;
}

template <class T, Flavor F>
class Takahashi {
 public:
  explicit Takahashi(const InversionInput<T>& in) noexcept : in_(in), v_(in.factor), s_(in.factor.shape) {}

  InversionStatus run() noexcept {
    const double t1 = omp_get_wtime();
    if (const int code = check_inputs(); code != 0) return {-1, code};
    if (const int code = check_pivoting(); code != 0) return {-1, code};
    scan_sizes();
    const double t2 = omp_get_wtime();
    if (F == Flavor::ldlt && in_.msglvl == 1) print_timing_line("[VANDRIX]: Time for inverse  preprocessing", t2 - t1);
    if (const int code = check_write_back(); code != 0) return {code == kSelinvOutOfMemory ? -2 : -1, code};
    split_domains();
    if (!allocate_work()) return {-2, kSelinvOutOfMemory};
    if (const int code = solve_outside(); code != 0) return {code == kSelinvOutOfMemory ? -2 : -1, code};

    // Nothing has changed so far. The last supernode first, on the calling thread, its BLAS
    // calls on one thread: a threaded BLAS would sum in an order that depends on the count.
    {
      const dense::BlasThreadLimit threads(1);
      if (!step(s_.nsuper, 0, false)) return {-1, failure_.load()};
    }
    done_[at(s_.nsuper - 1)].store(1, std::memory_order_release);
    const double t3 = omp_get_wtime();
    if (F == Flavor::ldlt && in_.msglvl == 1) print_timing_line("[VANDRIX]: Time inverse factorization (nsup)", t3 - t2);

    run_passes();
    if (failure_.load() != 0) return {-1, failure_.load()};
    const double t5 = omp_get_wtime();
    if (F == Flavor::ldlt && in_.msglvl == 1) print_timing_line("[VANDRIX]: Time inverse factorization  (dom)", t5 - t3);

    write_back();
    const int status = status_.load();
    InversionStatus out = status == 0 ? InversionStatus{} : InversionStatus{-4, status};
    out.domains = static_cast<int>(domains_.size());
    out.operations = sizes_.operations;
    out.separator_seconds = separator_seconds_;
    out.wait_seconds = static_cast<double>(wait_nanoseconds_.load()) * 1e-9;
    return out;
  }

 private:
  // ---------------------------------------------------------------- checks (nothing changes)

  // The factor, its shape and the entry map are those of one analysis and can be read
  // without leaving their arrays.
  int check_inputs() noexcept {
    const auto& st = in_.store;
    if (st == nullptr || in_.a == nullptr || in_.ia == nullptr || in_.ja == nullptr) return kSelinvInvalidEntryMap;
    const int n = in_.n;
    nproc_ = std::max(in_.nproc, 1);
    if (n < 1 || s_.n != n || s_.nsuper < 1 || s_.nsuper > n) return kSelinvInvalidFactor;
    const bool lu = is_lu(F);
    if (lu != factor::is_lu(v_.kind) || (!lu && !factor::is_ldlt(v_.kind))) return kSelinvInvalidFactor;
    // The transposes of the recurrence are plain: no Hermitian factor.
    if (v_.hermitian || in_.kind.hermitian) return kSelinvInvalidFactor;
    if (F == Flavor::lu_complete && v_.kind != factor::FactorKind::lu_complete) return kSelinvInvalidFactor;
    if (F == Flavor::lu_partial && v_.kind != factor::FactorKind::lu_partial) return kSelinvInvalidFactor;
    if (!factor::check_shape(s_, lu).empty()) return kSelinvInvalidFactor;
    if (static_cast<Position>(v_.lnz.size()) < s_.lnz_length()) return kSelinvInvalidFactor;
    if (lu && static_cast<Position>(v_.unz.size()) < s_.unz_length()) return kSelinvInvalidFactor;
    if (static_cast<int>(v_.pivot.size()) < n) return kSelinvInvalidFactor;
    if (F == Flavor::lu_complete && static_cast<int>(v_.jpiv.size()) < n) return kSelinvInvalidFactor;
    // The last supernode is a root; every pivot entry names a column of its own block.
    if (s_.off_diagonal_rows(s_.nsuper) != 0) return kSelinvInvalidFactor;
    for (int J = 1; J <= s_.nsuper; ++J) {
      const int f = s_.first_column(J), nc = s_.columns(J);
      for (int k = 0; k < nc; ++k) {
        const int p = std::abs(v_.pivot[at(f - 1 + k)]);
        if (p < 1 || p > nc) return kSelinvInvalidFactor;
        if (F == Flavor::lu_complete) {
          const int q = v_.jpiv[at(f - 1 + k)];
          if (q < 1 || q > nc) return kSelinvInvalidFactor;
        }
      }
    }
    // The caller's rows: ia from 1, non-decreasing, columns in 1..n.
    if (in_.ia[0] != 1) return kSelinvInvalidEntryMap;
    for (int i = 0; i < n; ++i)
      if (in_.ia[i + 1] < in_.ia[i]) return kSelinvInvalidEntryMap;
    nnz_ = static_cast<std::int64_t>(in_.ia[n]) - 1;
    for (std::int64_t e = 0; e < nnz_; ++e)
      if (in_.ja[e] < 1 || in_.ja[e] > n) return kSelinvInvalidEntryMap;
    // The entry map: slots within their arrays, positions within the values, entries of a.
    if (st->map_ptr.size() < at(n + 1) || st->map_ptr[0] != 1) return kSelinvInvalidEntryMap;
    for (int t = 0; t < n; ++t)
      if (st->map_ptr[at(t + 1)] < st->map_ptr[at(t)]) return kSelinvInvalidEntryMap;
    l_slots_ = st->map_ptr[at(n)] - 1;
    u_slots_ = 0;
    if (lu) {
      if (st->u_map_ptr.size() < at(n + 1) || st->u_map_ptr[0] != 1) return kSelinvInvalidEntryMap;
      for (int t = 0; t < n; ++t)
        if (st->u_map_ptr[at(t + 1)] < st->u_map_ptr[at(t)]) return kSelinvInvalidEntryMap;
      u_slots_ = st->u_map_ptr[at(n)] - 1;
    }
    const std::int64_t slots = l_slots_ + u_slots_;
    if (static_cast<std::int64_t>(st->map_pos.size()) < slots || static_cast<std::int64_t>(st->map_entry.size()) < slots)
      return kSelinvInvalidEntryMap;
    for (std::int64_t k = 0; k < slots; ++k) {
      const Position p = factor::magnitude(st->map_pos[at(k)]);
      const Position limit = k < l_slots_ ? s_.lnz_length() : s_.unz_length();
      if (p < 1 || p > limit) return kSelinvInvalidEntryMap;
      if (st->map_entry[at(k)] < 1 || st->map_entry[at(k)] > nnz_) return kSelinvInvalidEntryMap;
    }
    return 0;
  }

  // A Bunch-Kaufman factor is inverted only when every supernode but the last has one column.
  int check_pivoting() noexcept {
    if (F != Flavor::ldlt || v_.kind != factor::FactorKind::ldlt_bunch_kaufman) return 0;
    for (int J = 1; J < s_.nsuper; ++J)
      if (s_.columns(J) > 1) {
        std::printf(" Inverse Factorization: \n 2x2 pivots are not yet implemented\n");
        std::fflush(stdout);
        return kSelinvBunchKaufmanBlocks;
      }
    return 0;
  }

  // maxnc, maxnr, maxncnr and the largest number of row blocks of one supernode.
  void scan_sizes() noexcept {
    for (int J = s_.nsuper; J >= 1; --J) {
      const int nc = s_.columns(J), nr = s_.rows(J);
      sizes_.maxnc = std::max(sizes_.maxnc, nc);
      sizes_.maxnr = std::max(sizes_.maxnr, nr);
      sizes_.maxncnr = std::max<std::int64_t>(sizes_.maxncnr, static_cast<std::int64_t>(nc) * nr);
      const double c = nc, r = nr - nc, sides = is_lu(F) ? 2.0 : 1.0;
      sizes_.operations += sides * (r * c * c + 2.0 * r * r * c) + 2.0 * c * c * r + 4.0 / 3.0 * c * c * c;
      const auto rows = s_.row_list(J);
      int blocks = 0, previous = -1, owner = 0;
      for (int k = nc; k < nr; ++k) {
        const int r = rows[at(k)];
        const int K = s_.supernode_of(r);
        if (r != previous + 1 || K != owner) ++blocks;
        previous = r;
        owner = K;
      }
      sizes_.maxblocks = std::max(sizes_.maxblocks, blocks);
    }
  }

  // The scaled write-back (matching or scaling of the LU kinds) reads every caller entry at
  // its inverse position: the maps are checked and built here, and the entries whose position
  // the factor does not store are listed for solve_outside; nothing changes yet.
  int check_write_back() noexcept {
    const int n = in_.n;
    const auto& sym = in_.store->symbolic;
    if constexpr (F == Flavor::ldlt) {
      if (!in_.scaling_factors.empty() && in_.scaling_factors.size() < at(n)) return kSelinvInvalidEntryMap;
      return 0;
    } else {
      scaled_ = !in_.scaling_factors.empty() || !in_.matching_perm.empty();
      if (!scaled_) return 0;
      if (!in_.scaling_factors.empty() && in_.scaling_factors.size() < at(2 * static_cast<std::int64_t>(n)))
        return kSelinvInvalidEntryMap;
      if (sym.invp.size() < at(n)) return kSelinvInvalidEntryMap;
      for (int i = 0; i < n; ++i)
        if (sym.invp[at(i)] < 1 || sym.invp[at(i)] > n) return kSelinvInvalidEntryMap;
      // m = the inverse of the row matching (the identity without one).
      if (!allocate(matched_column_, n, "INV_MC64PERM", n, -1)) return kSelinvOutOfMemory;
      if (in_.matching_perm.empty()) {
        for (int j = 0; j < n; ++j) matched_column_[at(j)] = j + 1;
      } else {
        if (in_.matching_perm.size() < at(n)) return kSelinvInvalidEntryMap;
        std::fill(matched_column_.begin(), matched_column_.end(), 0);
        for (int i = 0; i < n; ++i) {
          const int r = in_.matching_perm[at(i)];
          if (r < 1 || r > n || matched_column_[at(r - 1)] != 0) return kSelinvInvalidEntryMap;
          matched_column_[at(r - 1)] = i + 1;
        }
      }
      // A row matching moves the pattern of A off the factor's: for a stored (i, j) of A the
      // position Z(invp(i), invp(m(j))) is in the factor's pattern only when the matched matrix
      // (whose row r is row matching_perm(r) of A) holds (i, m(j)) or (m(j), i), the latter
      // being A's (j, i), or by fill; on an unsymmetric pattern many entries fall outside.
      // Those are computed by solves with the factor (solve_outside).
      try {
        for (int i = 1; i <= n; ++i)
          for (int e = in_.ia[i - 1]; e < in_.ia[i]; ++e) {
            const int j = in_.ja[e - 1];
            if (inverse_position(i, j).second >= 0) continue;
            const auto& invp = sym.invp;
            outside_.push_back({invp[at(i - 1)], invp[at(matched_column_[at(j - 1)] - 1)], e});
          }
        outside_values_.resize(outside_.size());
      } catch (...) {
        std::printf(" ALLOCATION ERROR OUTSIDE_ENTRIES%12lld\n", static_cast<long long>(nnz_));
        std::fflush(stdout);
        return kSelinvOutOfMemory;
      }
      return 0;
    }
  }

  // The entries of Z that the scaled write-back needs outside the factor's pattern, while the
  // values still hold the factor: column q of Z = F^-1 e_q for each distinct column q, or, when
  // fewer rows than columns are needed, row p of Z from the transposed solve F^T y = e_p. The
  // unit vectors go in batches of `width` to block solves, the batches over the team, each
  // thread with right-hand sides and a work panel of its own.
  int solve_outside() noexcept {
    if (outside_.empty()) return 0;
    const int n = in_.n;
    constexpr int width = 32;
    try {
      std::vector<char> row_seen(at(n), 0), column_seen(at(n), 0);
      std::int64_t rows = 0, columns = 0;
      for (const Outside& o : outside_) {
        rows += row_seen[at(o.p - 1)] == 0;
        columns += column_seen[at(o.q - 1)] == 0;
        row_seen[at(o.p - 1)] = column_seen[at(o.q - 1)] = 1;
      }
      const bool by_rows = rows < columns;
      auto key = [by_rows](const Outside& o) { return by_rows ? o.p : o.q; };
      auto other = [by_rows](const Outside& o) { return by_rows ? o.q : o.p; };
      std::vector<std::size_t> order(outside_.size());
      for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
      std::stable_sort(order.begin(), order.end(),
                       [&](std::size_t x, std::size_t y) { return key(outside_[x]) < key(outside_[y]); });
      // Batch starts in `order`: a new batch every `width` distinct keys.
      std::vector<std::size_t> batches;
      int distinct = 0;
      for (std::size_t k = 0; k < order.size(); ++k)
        if (k == 0 || key(outside_[order[k]]) != key(outside_[order[k - 1]]))
          if (distinct++ % width == 0) batches.push_back(k);
      batches.push_back(order.size());

      solve::SubstitutionContext<T> ctx;
      ctx.factor = v_.readonly();
      ctx.symbolic = in_.store->symbolic.view();
      ctx.settings.nproc = 1;
      ctx.settings.transposed = by_rows;
      std::int64_t ldw = 1;
      for (int J = 1; J <= s_.nsuper; ++J) ldw = std::max<std::int64_t>(ldw, s_.off_diagonal_rows(J));
      ctx.settings.ldw = ldw;
      const int count = static_cast<int>(batches.size()) - 1;
      const int team = std::max(1, std::min(nproc_, count));
      std::vector<T> b(at(team) * at(n) * width), work(at(team) * at(ldw) * width);
      const dense::BlasThreadLimit threads(1);
      std::atomic<int> failed{0};
#pragma omp parallel for num_threads(team) schedule(dynamic, 1) if (team > 1)
      for (int t = 0; t < count; ++t) {
        const dense::BlasThreadLimit serial(1);
        const std::size_t first = batches[at(t)], last = batches[at(t + 1)];
        T* const x = b.data() + at(omp_get_thread_num()) * at(n) * width;
        const std::span<T> panel(work.data() + at(omp_get_thread_num()) * at(ldw) * width, at(ldw) * width);
        std::fill(x, x + at(n) * width, T{});
        int w = 0;
        for (std::size_t k = first; k < last; ++k)
          if (k == first || key(outside_[order[k]]) != key(outside_[order[k - 1]]))
            x[at(w++) * at(n) + at(key(outside_[order[k]]) - 1)] = T{1};
        if (solve::lu_block_solve<T>(ctx, w, x, panel) != solve::kSolveOk) {
          failed.store(1);
          continue;
        }
        int c = -1;
        for (std::size_t k = first; k < last; ++k) {
          const Outside& o = outside_[order[k]];
          if (k == first || key(o) != key(outside_[order[k - 1]])) ++c;
          outside_values_[order[k]] = x[at(c) * at(n) + at(other(o) - 1)];
        }
      }
      if (failed.load() != 0) return kSelinvInternal;
    } catch (...) {
      std::printf(" ALLOCATION ERROR OUTSIDE_SOLVES%12d%12d\n", n, nproc_);
      std::fflush(stdout);
      return kSelinvOutOfMemory;
    }
    return 0;
  }

  // Where Z(invp(i), invp(m(j))) is stored: (false, lnz offset) or (true, unz offset); offset
  // -1 when it is not stored.
  std::pair<bool, Position> inverse_position(int i, int j) const noexcept {
    const auto& invp = in_.store->symbolic.invp;
    const int p = invp[at(i - 1)], q = invp[at(matched_column_[at(j - 1)] - 1)];
    const Position l = s_.lnz_offset(p, q);
    if (l >= 0) return {false, l};
    return {true, s_.unz_offset(p, q)};
  }

  // The domain pass takes the ranges of the domain table that are unions of whole subtrees
  // below the last supernode, disjoint from each other: no supernode outside a range has its
  // parent in it (the roots of a range have theirs outside every range). Every other supernode
  // (but the last) belongs to the separator pass, highest first. A range that fails the test
  // only moves its supernodes to the separator pass.
  void split_domains() noexcept {
    const int nsuper = s_.nsuper;
    std::vector<int> parent, owner, children;
    std::vector<std::pair<int, int>> candidates;
    try {
      parent.assign(at(nsuper), 0);
      for (int J = 1; J <= nsuper; ++J)
        if (s_.off_diagonal_rows(J) > 0) parent[at(J - 1)] = s_.supernode_of(s_.row_list(J)[at(s_.columns(J))]);
      owner.assign(at(nsuper), -1);
      const auto& ddist = in_.store->symbolic.ddist;
      for (std::size_t k = 0; k + 1 < ddist.size(); k += 2) {
        const int f = ddist[k], l = ddist[k + 1];
        if (f < 1 || l < f || l >= nsuper) continue;
        bool free = true;
        for (int J = f; J <= l && free; ++J) free = owner[at(J - 1)] < 0;
        if (!free) continue;
        const int d = static_cast<int>(candidates.size());
        for (int J = f; J <= l; ++J) owner[at(J - 1)] = d;
        candidates.emplace_back(f, l);
      }
      // children(d): supernodes whose parent lies in range d; inner(d): those of them in d.
      children.assign(candidates.size(), 0);
      std::vector<int> inner(candidates.size(), 0);
      for (int J = 1; J <= nsuper; ++J) {
        const int P = parent[at(J - 1)];
        if (P > 0 && owner[at(P - 1)] >= 0) {
          ++children[at(owner[at(P - 1)])];
          if (owner[at(J - 1)] == owner[at(P - 1)]) ++inner[at(owner[at(P - 1)])];
        }
      }
      for (std::size_t d = 0; d < candidates.size(); ++d) {
        const auto [f, l] = candidates[d];
        if (children[d] == inner[d])
          domains_.push_back(candidates[d]);
        else
          for (int J = f; J <= l; ++J) owner[at(J - 1)] = -1;
      }
      for (int J = nsuper - 1; J >= 1; --J)
        if (owner[at(J - 1)] < 0) separator_.push_back(J);
    } catch (...) {
      // Without the table every supernode runs in the separator pass.
      domains_.clear();
      separator_.clear();
      separator_.reserve(at(nsuper));
      for (int J = nsuper - 1; J >= 1; --J) separator_.push_back(J);
    }
  }

  bool allocate_work() noexcept {
    const std::int64_t threads = nproc_;
    const Sizes& z = sizes_;
    per_value_ = std::max<std::int64_t>(z.maxncnr, 1);
    per_index_ = std::max(z.maxnr, 1);
    per_diag_ = std::max<std::int64_t>(product(z.maxnc, z.maxnc), 2 * static_cast<std::int64_t>(z.maxnc));
    const std::int64_t values = product(per_value_, threads), indices = product(per_index_, threads);
    const std::int64_t diag = product(per_diag_, threads);
    try {
      done_ = std::unique_ptr<std::atomic<int>[]>(nullptr);
      if (core::allocation_refused()) throw std::bad_alloc();
      done_ = std::make_unique<std::atomic<int>[]>(at(s_.nsuper));
      for (int J = 0; J < s_.nsuper; ++J) done_[at(J)].store(0, std::memory_order_relaxed);
    } catch (...) {
      std::printf(" ALLOCATION ERROR MARKER%12d\n", s_.nsuper);
      std::fflush(stdout);
      return false;
    }
    if (is_lu(F) && !allocate(temp_z_, values, "TEMP_Z", z.maxncnr, threads)) return false;
    if (!allocate(temp_y_, values, "TEMP_Y", z.maxncnr, threads)) return false;
    if (!allocate(temp_x_, diag, "TEMP_XGETCI", product(z.maxnc, z.maxnc), threads)) return false;
    if (!allocate(matrix_l_, values, "MATRIX_L", z.maxncnr, threads)) return false;
    if (is_lu(F) && !allocate(matrix_u_, values, "MATRIX_U", z.maxncnr, threads)) return false;
    if (!allocate(index_i_, indices, "KSUP_INDEX_I", z.maxnr, threads)) return false;
    if (!allocate(index_j_, indices, "KSUP_INDEX_J", z.maxnr, threads)) return false;
    return true;
  }

  // -------------------------------------------------------------------------------- passes

  void run_passes() noexcept {
    std::atomic<std::size_t> next_separator{0}, next_domain{0};
    const std::size_t nsep = separator_.size(), ndom = domains_.size();
    if (nsep == 0 && ndom == 0) return;
    const double separator_start = omp_get_wtime();
#pragma omp parallel num_threads(nproc_)
    {
      const int t = omp_get_thread_num();
      const bool mine = t < nproc_;
      {
        const dense::BlasThreadLimit serial(1);
        // Separator pass: highest first, each supernode waiting for the ancestors it reads.
        while (mine && failure_.load(std::memory_order_relaxed) == 0) {
          const std::size_t i = next_separator.fetch_add(1, std::memory_order_relaxed);
          if (i >= nsep) break;
          const int J = separator_[i];
          if (!step(J, t, true)) break;
          done_[at(J - 1)].store(1, std::memory_order_release);
        }
      }
#pragma omp barrier
#pragma omp single nowait
      separator_seconds_ = omp_get_wtime() - separator_start;
      {
        const dense::BlasThreadLimit serial(1);
        // Domain pass: one whole subtree per task, its supernodes from the top down.
        while (mine && failure_.load(std::memory_order_relaxed) == 0) {
          const std::size_t d = next_domain.fetch_add(1, std::memory_order_relaxed);
          if (d >= ndom) break;
          const auto [f, l] = domains_[d];
          for (int J = l; J >= f; --J)
            if (!step(J, t, false)) break;
        }
      }
    }
  }

  // Waits until K's blocks of Z are final (false when another thread failed meanwhile).
  bool await(int K) noexcept {
    if (done_[at(K - 1)].load(std::memory_order_acquire) != 0) return true;
    const double start = omp_get_wtime();
    bool ok = true;
    while (done_[at(K - 1)].load(std::memory_order_acquire) == 0) {
      if (failure_.load(std::memory_order_relaxed) != 0) {
        ok = false;
        break;
      }
      std::this_thread::yield();
    }
    wait_nanoseconds_.fetch_add(static_cast<std::int64_t>((omp_get_wtime() - start) * 1e9), std::memory_order_relaxed);
    return ok;
  }

  void fail(int code) noexcept {
    int expected = 0;
    failure_.compare_exchange_strong(expected, code);
  }
  void note_status(int status) noexcept {
    if (status == 0) return;
    int expected = 0;
    status_.compare_exchange_strong(expected, status);
  }

  // One supernode J by the thread with slot t.
  bool step(int J, int t, bool wait) noexcept {
    const auto B = v_.block(J);
    const int nc = B.nc, nr = B.nr, m = nr - nc;
    T* const L = B.l;
    T* const L21 = L + nc;  // Lhat once formed, Z(R, J) at the end
    T* const U = is_lu(F) ? B.u : nullptr;  // Uhat^T once formed, Z(J, R)^T at the end
    const T one(1), minus_one(-1), zero(0);
    int rc = 0;
    if (m > 0) {
      // Lhat = L21·L11^-1 with the columns back in the order before pivoting.
      rc |= dense::trsm<T>('R', 'L', 'N', 'U', m, nc, one, L, nr, L21, nr);
      undo_column_interchanges<T>(m, nc, L21, nr, B.pivot);
      if constexpr (is_lu(F)) {
        // Uhat^T = U12^T·U11^-T, then (complete pivoting) Q^T on its columns.
        rc |= dense::trsm<T>('R', 'U', 'T', 'N', m, nc, one, L, nr, U, m);
        if constexpr (F == Flavor::lu_complete) undo_column_interchanges<T>(m, nc, U, m, B.jpiv);
      }
    }
    T* const Y = temp_y_.data() + t * per_value_;
    T* const Z = is_lu(F) ? temp_z_.data() + t * per_value_ : nullptr;
    T* const G = matrix_l_.data() + t * per_value_;
    T* const H = is_lu(F) ? matrix_u_.data() + t * per_value_ : nullptr;
    std::int64_t* const pos = index_i_.data() + t * static_cast<std::int64_t>(per_index_);
    int* const col = index_j_.data() + t * static_cast<std::int64_t>(per_index_);
    const std::int64_t mnc = static_cast<std::int64_t>(m) * nc;
    std::fill(Y, Y + mnc, zero);
    if constexpr (is_lu(F)) std::fill(Z, Z + mnc, zero);

    // The ancestors from the highest down. R(o..end) are the rows of R that are columns of K;
    // R(o..m) are the rows from K's first column on, all in K's row list.
    const auto R = B.rows.subspan(at(nc));
    int end = m;
    while (end > 0) {
      const int K = s_.supernode_of(R[at(end - 1)]);
      const int fK = s_.first_column(K), ncK = s_.columns(K), nrK = s_.rows(K);
      int o = end;
      while (o > 0 && R[at(o - 1)] >= fK) --o;
      const int nJ = end - o, nI = m - o, nU = nI - nJ;
      if (wait && !await(K)) return false;
      const auto rowsK = s_.row_list(K);
      int k = 0;
      for (int i = 0; i < nI; ++i) {
        const int r = R[at(o + i)];
        while (k < nrK && rowsK[at(k)] < r) ++k;
        if (k == nrK || rowsK[at(k)] != r) {
          fail(kSelinvInternal);
          return false;
        }
        pos[i] = k;
      }
      for (int j = 0; j < nJ; ++j) col[j] = R[at(o + j)] - fK;
      // G = Z(R(o..m), C_K), from K's lnz block.
      const T* const LK = v_.lnz.data() + s_.column_offset(fK);
      for (int j = 0; j < nJ; ++j) {
        const T* const c = LK + static_cast<std::int64_t>(col[j]) * nrK;
        for (int i = 0; i < nI; ++i) G[i + static_cast<std::int64_t>(j) * nI] = c[pos[i]];
      }
      // H = Z(C_K, R(o+nJ..m))^T, from K's unz block (LU: Z(R, R) is not symmetric).
      if constexpr (is_lu(F)) {
        if (nU > 0) {
          const T* const UK = v_.unz.data() + s_.u_column_offset(fK);
          const std::int64_t ldK = nrK - ncK;
          for (int j = 0; j < nJ; ++j) {
            const T* const c = UK + static_cast<std::int64_t>(col[j]) * ldK;
            for (int i = 0; i < nU; ++i) H[i + static_cast<std::int64_t>(j) * nU] = c[pos[nJ + i] - ncK];
          }
        }
      }
      // Y(o..m) -= Z(R(o..m), C_K)·Lhat(C_K), and Y(C_K) -= Z(C_K, R(o+nJ..m))·Lhat(o+nJ..m).
      rc |= dense::gemm<T>('N', 'N', nI, nc, nJ, minus_one, G, nI, L21 + o, nr, one, Y + o, m);
      if (nU > 0) {
        const T* const mirror = is_lu(F) ? H : G + nJ;
        const Index ld = is_lu(F) ? nU : nI;
        rc |= dense::gemm<T>('T', 'N', nJ, nc, nU, minus_one, mirror, ld, L21 + o + nJ, nr, one, Y + o, m);
      }
      if constexpr (is_lu(F)) {
        // Z^T(C_K) -= Z(R(o..m), C_K)^T·Uhat^T(o..m), Z^T(o+nJ..m) -= H·Uhat^T(C_K).
        rc |= dense::gemm<T>('T', 'N', nJ, nc, nI, minus_one, G, nI, U + o, m, one, Z + o, m);
        if (nU > 0) rc |= dense::gemm<T>('N', 'N', nU, nc, nJ, minus_one, H, nU, U + o, m, one, Z + o + nJ, m);
      }
      end = o;
    }

    // Z(J, J) = A11^-1 - Z(J, R)·Lhat.
    if (!invert_diagonal(B, t, !wait && J == s_.nsuper)) return false;
    if (m > 0) {
      const T* const ZJR = is_lu(F) ? Z : Y;  // Z(J, R)^T
      rc |= dense::gemm<T>('T', 'N', nc, nc, m, minus_one, ZJR, m, L21, nr, one, L, nr);
    }
    if constexpr (F == Flavor::ldlt) {
      // The square holds the symmetric block: its upper triangle mirrors the lower one.
      for (int j = 1; j < nc; ++j)
        for (int i = 0; i < j; ++i) L[i + static_cast<std::int64_t>(j) * nr] = L[j + static_cast<std::int64_t>(i) * nr];
    }
    if (m > 0) {
      rc |= dense::lacpy<T>('A', m, nc, Y, m, L21, nr);
      if constexpr (is_lu(F)) rc |= dense::lacpy<T>('A', m, nc, Z, m, U, m);
    }
    if (rc != 0) {
      fail(kSelinvInternal);
      return false;
    }
    return true;
  }

  // The top square of B := A11^-1, in the order of J's columns before pivoting; on_team (the
  // last supernode, on the calling thread) shares the panels of the diagonal-pivoting inverse
  // among the kernel's threads. A singular
  // block (which the perturbed factorizations do not leave) is noted and the pass goes on.
  bool invert_diagonal(const factor::SupernodeBlock<T>& B, int t, bool on_team) noexcept {
    const int nc = B.nc, nr = B.nr;
    T* const L = B.l;
    T* const work = temp_x_.data() + t * per_diag_;
    const T one(1);
    if (nc == 1) {
      if (L[0] == T(0))
        note_status(1);
      else
        L[0] = one / L[0];
      return true;
    }
    int info = 0;
    if constexpr (F == Flavor::lu_partial) {
      info = dense::getri<T>(nc, L, nr, B.pivot, work, nc);
    } else if constexpr (F == Flavor::lu_complete) {
      info = dense_inverse_complete<T>(nc, L, nr, B.pivot, B.jpiv, work, nc);
    } else if (v_.kind == factor::FactorKind::ldlt_bunch_kaufman) {
      // The last supernode: sytri gives the lower triangle with the interchanges undone.
      info = dense::sytri<T>('L', nc, L, nr, B.pivot, work);
      if (info > 0) {
        std::printf(" TRIANGULAR SOLVE FAILED, error = %d\n jpanel = %d njcol = %d\n", info, B.J, nc);
        std::fflush(stdout);
      }
    } else {
      // X = L11^-T·D^-1·L11^-1 in the pivoted order, then P^T·X·P.
      T* const X = work;
      for (int j = 0; j < nc; ++j)
        for (int i = 0; i < nc; ++i) X[i + static_cast<std::int64_t>(j) * nc] = i == j ? one : T(0);
      for (int i = 0; i < nc; ++i)
        if (L[i + static_cast<std::int64_t>(i) * nr] == T(0) && info == 0) info = i + 1;
      // Column panels of a fixed width, so that every column is computed the same way
      // whatever the number of threads that share the panels (the last supernode).
      constexpr int kPanel = 64;
      const int panels = (nc + kPanel - 1) / kPanel;
      std::atomic<int> rc{0};
      const int team = on_team ? std::min(nproc_, panels) : 1;
#pragma omp parallel for num_threads(team) schedule(dynamic, 1) if (team > 1)
      for (int q = 0; q < panels; ++q) {
        const dense::BlasThreadLimit serial(1);
        const int c0 = q * kPanel, w = std::min(kPanel, nc - c0);
        T* const P = X + static_cast<std::int64_t>(c0) * nc;
        int code = dense::trsm<T>('L', 'L', 'N', 'U', nc, w, one, L, nr, P, nc);
        for (int i = 0; i < nc; ++i) {
          const T d = L[i + static_cast<std::int64_t>(i) * nr];
          if (d == T(0)) continue;
          const T r = one / d;
          for (int j = 0; j < w; ++j) P[i + static_cast<std::int64_t>(j) * nc] *= r;
        }
        code |= dense::trsm<T>('L', 'L', 'T', 'U', nc, w, one, L, nr, P, nc);
        if (code != 0) rc.store(code);
      }
      for (int q = nc; q >= 1; --q) {
        const int p = std::abs(B.pivot[q - 1]);
        if (p == q) continue;
        dense::swap<T>(nc, X + (q - 1), nc, X + (p - 1), nc);
        dense::swap<T>(nc, X + static_cast<std::int64_t>(q - 1) * nc, 1, X + static_cast<std::int64_t>(p - 1) * nc, 1);
      }
      if (dense::lacpy<T>('A', nc, nc, X, nc, L, nr) != 0 || rc.load() != 0) {
        fail(kSelinvInternal);
        return false;
      }
    }
    if (info < 0) {
      fail(kSelinvInternal);
      return false;
    }
    note_status(info);
    return true;
  }

  // ---------------------------------------------------------------------------- write-back

  void write_back() noexcept {
    const auto& st = *in_.store;
    const int n = in_.n;
    T* const a = in_.a;
    if constexpr (F == Flavor::ldlt) {
      // Every slot's entry receives Z at its position (Z is symmetric, so a transposed slot
      // reads the same value); with scaling F = S·A·S and A^-1(o, j) = s(o)·s(j)·F^-1(o, j).
      const bool scaled = !in_.scaling_factors.empty();
      for (std::int64_t k = 0; k < l_slots_; ++k) {
        const std::int64_t e = st.map_entry[at(k)];
        T value = v_.lnz[at(factor::magnitude(st.map_pos[at(k)]) - 1)];
        if (scaled) {
          const int row = static_cast<int>(std::upper_bound(in_.ia, in_.ia + n + 1, static_cast<int>(e)) - in_.ia);
          const int column = in_.ja[e - 1];
          value *= in_.scaling_factors[at(row - 1)] * in_.scaling_factors[at(column - 1)];
        }
        a[e - 1] = value;
      }
    } else {
      if (!scaled_) {
        // The factor's positions are those of A's own entries.
        for (std::int64_t k = 0; k < l_slots_; ++k)
          a[st.map_entry[at(k)] - 1] = v_.lnz[at(st.map_pos[at(k)] - 1)];
        for (std::int64_t k = l_slots_; k < l_slots_ + u_slots_; ++k)
          a[st.map_entry[at(k)] - 1] = v_.unz[at(st.map_pos[at(k)] - 1)];
        return;
      }
      // A^-1 = S_c·F^-1·G: entry (i, j) is scaling(i)·scaling(n + j)·Z(invp(i), invp(m(j))).
      // The entries outside the factor's pattern come from the solves, in row order as well.
      const bool scaling = !in_.scaling_factors.empty();
      std::size_t next = 0;
      for (int i = 1; i <= n; ++i)
        for (int e = in_.ia[i - 1]; e < in_.ia[i]; ++e) {
          const int j = in_.ja[e - 1];
          T value;
          if (next < outside_.size() && outside_[next].entry == e) {
            value = outside_values_[next++];
          } else {
            const auto [upper, offset] = inverse_position(i, j);
            value = upper ? v_.unz[at(offset)] : v_.lnz[at(offset)];
          }
          if (scaling) value *= in_.scaling_factors[at(i - 1)] * in_.scaling_factors[at(n + j - 1)];
          a[e - 1] = value;
        }
    }
  }

  const InversionInput<T>& in_;
  const factor::FactorView<T>& v_;
  const factor::FactorShape& s_;
  int nproc_ = 1;
  std::int64_t nnz_ = 0, l_slots_ = 0, u_slots_ = 0;
  bool scaled_ = false;
  Sizes sizes_;
  std::vector<std::pair<int, int>> domains_;
  std::vector<int> separator_;
  std::int64_t per_value_ = 1, per_diag_ = 1;
  int per_index_ = 1;
  std::unique_ptr<std::atomic<int>[]> done_;
  std::vector<T> temp_y_, temp_z_, temp_x_, matrix_l_, matrix_u_;
  std::vector<std::int64_t> index_i_;
  std::vector<int> index_j_;
  std::vector<int> matched_column_;
  // The caller's entries (entry number, in row order) whose inverse position (p, q) in the
  // factor's order lies outside the factor's pattern, and their values Z(p, q).
  struct Outside {
    int p = 0, q = 0;
    std::int64_t entry = 0;
  };
  std::vector<Outside> outside_;
  std::vector<T> outside_values_;
  std::atomic<int> status_{0};   // first nonzero status of a diagonal-block inverse
  std::atomic<int> failure_{0};  // first internal failure
  std::atomic<std::int64_t> wait_nanoseconds_{0};
  double separator_seconds_ = 0.0;
};

template <class T, Flavor F>
InversionStatus invert(const InversionInput<T>& in) noexcept {
  try {
    Takahashi<T, F> engine(in);
    return engine.run();
  } catch (...) {
    return {-2, kSelinvOutOfMemory};
  }
}

}  // namespace

template <class T>
InversionStatus invert_ldlt(const InversionInput<T>& in) noexcept {
  return invert<T, Flavor::ldlt>(in);
}
template <class T>
InversionStatus invert_lu_partial(const InversionInput<T>& in) noexcept {
  return invert<T, Flavor::lu_partial>(in);
}
template <class T>
InversionStatus invert_lu_complete(const InversionInput<T>& in) noexcept {
  return invert<T, Flavor::lu_complete>(in);
}

template InversionStatus invert_ldlt<double>(const InversionInput<double>&) noexcept;
template InversionStatus invert_ldlt<std::complex<double>>(const InversionInput<std::complex<double>>&) noexcept;
template InversionStatus invert_lu_partial<double>(const InversionInput<double>&) noexcept;
template InversionStatus invert_lu_partial<std::complex<double>>(const InversionInput<std::complex<double>>&) noexcept;
template InversionStatus invert_lu_complete<double>(const InversionInput<double>&) noexcept;
template InversionStatus invert_lu_complete<std::complex<double>>(const InversionInput<std::complex<double>>&) noexcept;

InversionStatus blkldl_inverse_com_(const InversionInput<double>& in) noexcept { return invert_ldlt(in); }
InversionStatus c_blkldl_inverse_com_(const InversionInput<std::complex<double>>& in) noexcept {
  return invert_ldlt(in);
}
InversionStatus blklu_inverse_com_(const InversionInput<double>& in) noexcept { return invert_lu_partial(in); }
InversionStatus c_blklu_inverse_com_(const InversionInput<std::complex<double>>& in) noexcept {
  return invert_lu_partial(in);
}
InversionStatus blklu_unsym_inverse_com_(const InversionInput<double>& in) noexcept { return invert_lu_complete(in); }
InversionStatus c_blklu_unsym_inverse_com_(const InversionInput<std::complex<double>>& in) noexcept {
  return invert_lu_complete(in);
}

}  // namespace vdx::selinv
