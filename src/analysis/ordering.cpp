#include "analysis/ordering.h"

#include <amd.h>
#include <omp.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <vector>

#include "analysis/adjacency.h"
#include "analysis/cmd.h"
#include "analysis/metis_drivers.h"
#include "nd/mmd.h"
#include "core/vector_kernels.h"

namespace vdx::analysis {

std::int64_t ordering_adjacency_capacity(int n, const int* ia) noexcept {
  if (n <= 0 || !ia) return 1;
  return std::max<std::int64_t>(2 * (static_cast<std::int64_t>(ia[n]) - 1), 1);
}

namespace {

// A step that cannot go on: the code travels in an exception-free early return.
struct Failure {
  int code = 0;
};

// The smallest power of two >= v (1 for v <= 1).
int next_power_of_two(std::int64_t v) {
  int p = 1;
  while (p < v && p < (1 << 30)) p *= 2;
  return p;
}

// Threads for the graph of a pattern of nnz entries: a team is woken only when each thread
// gets at least 64 Ki entries (below that one thread builds the graph faster than a team
// starts on a loaded machine). The graph is the same for every thread count.
int graph_threads(int nproc, std::int64_t nnz) {
  constexpr std::int64_t kEntriesPerThread = std::int64_t{1} << 16;
  return static_cast<int>(std::clamp<std::int64_t>(nnz / kEntriesPerThread, 1, std::max(nproc, 1)));
}

// Whether perm (signs ignored when `signed_entries`) is a permutation of 1..n and invp its
// inverse: invp(|perm(k)|) = k.
bool inverse_pair(std::span<const int> perm, std::span<const int> invp, int n, bool signed_entries) {
  std::vector<char> seen(static_cast<std::size_t>(n), 0);
  for (int k = 1; k <= n; ++k) {
    const int v = signed_entries ? std::abs(perm[k - 1]) : perm[k - 1];
    if (v < 1 || v > n || seen[v - 1]) return false;
    seen[v - 1] = 1;
    if (invp[v - 1] != k) return false;
  }
  return true;
}

// invp(|perm(k)|) := k for a perm that is a permutation of 1..n up to signs; false otherwise.
bool invert(std::span<const int> perm, std::span<int> invp, int n) {
  std::fill(invp.begin(), invp.begin() + n, 0);
  for (int k = 1; k <= n; ++k) {
    const int v = std::abs(perm[k - 1]);
    if (v < 1 || v > n || invp[v - 1] != 0) return false;
    invp[v - 1] = k;
  }
  return true;
}

// Pairs 1..d of a domain list lie inside 1..n, in increasing position order, without
// overlap (an empty pair, first = last + 1, is allowed).
bool domain_pairs_valid(std::span<const int> ddist, int d, int n) {
  if (d < 0 || 2 * static_cast<std::int64_t>(d) > static_cast<std::int64_t>(ddist.size())) return false;
  int previous_last = 0;
  for (int p = 0; p < d; ++p) {
    const int first = ddist[2 * p], last = ddist[2 * p + 1];
    if (first <= previous_last || first < 1 || last > n || last < first - 1) return false;
    previous_last = std::max(previous_last, last);
  }
  return true;
}

// The default layout (1, n-1, n, n).
void default_layout(std::span<int> ddist, int n, int& d) {
  ddist[0] = 1;
  ddist[1] = n - 1;
  ddist[2] = n;
  ddist[3] = n;
  d = 1;
}

// The domain-split test mode cannot be kept: mpp_mode := 0, (mpp_domains, mpptest_mode) :=
// (1, 0).
void drop_domain_split(OrderingControl& ctl) {
  ctl.mpp_mode = 0;
  ctl.mpp_domains = 1;
  ctl.mpptest_mode = 0;
}

// The last domain may not reach n: the final separator needs a position. With D > 1 a last
// domain ending at n is shortened by one and (n, n) written after it; D <= 1 gives the
// default layout.
void last_domain_fix(std::span<int> ddist, int n, int& d) {
  if (d <= 1) {
    default_layout(ddist, n, d);
    return;
  }
  if (ddist[2 * d - 1] == n) {
    ddist[2 * d - 1] = n - 1;
    ddist[2 * d] = n;
    ddist[2 * d + 1] = n;
  }
}

// Stable counting sort of perm by bucket: rebuilt(1..n) lists the entries of perm bucket by
// bucket, each bucket in the order of k; start(b) receives the first position of bucket b
// (1-based), start(buckets) = n + 1.
void regroup(std::span<int> perm, std::span<int> rebuilt, int n, int buckets, const std::vector<int>& bucket_of_k,
             std::vector<int>& start) {
  start.assign(static_cast<std::size_t>(buckets) + 1, 0);
  for (int k = 0; k < n; ++k) ++start[bucket_of_k[k] + 1];
  start[0] = 1;
  for (int b = 0; b < buckets; ++b) start[b + 1] += start[b];
  std::vector<int> cursor(start.begin(), start.end() - 1);
  for (int k = 0; k < n; ++k) rebuilt[cursor[bucket_of_k[k]]++ - 1] = perm[k];
  std::copy(rebuilt.begin(), rebuilt.begin() + n, perm.begin());
}

// P and G of the two-level layout: P := the smallest power of two >= nproc, found by doubling
// from 1; when a doubled value still below nproc exceeds D while mpp_nodes is 1, P := D and
// G := 1. Otherwise G := the smallest power of two >= mpp_nodes.
void group_shape(int nproc, int mpp_nodes, int d, int& p, int& g) {
  p = 1;
  while (p < nproc) {
    p *= 2;
    if (p < nproc && p > d && mpp_nodes == 1) {
      p = d;
      g = 1;
      return;
    }
  }
  g = next_power_of_two(mpp_nodes);
}

class FrontEnd {
 public:
  explicit FrontEnd(OrderingContext& c) : c_(c), ctl_(c.control), n_(c.n) {}

  // The steps: check what is indexed with; the graph; the ordering (caller's, matching's or
  // computed); whether the domain-split mode can be kept; then either the partial-solve rows
  // last, or the domain regrouping (two-level, or single-level with the Schur block last);
  // finally invp, the copy of perm and the control words.
  int run() {
    check_arguments();
    ctl_.internal_error = 0;
    nproc_ = std::max(1, ctl_.nproc);
    choice_ = ctl_.preprocessing;
    partial_ = ctl_.partial_solve_mode > 0;
    nschur_ = ctl_.nschur >= 1 && ctl_.nschur <= n_ ? ctl_.nschur : 0;
    check_marks();

    double t = omp_get_wtime();
    ctl_.mpp_domains = ctl_.mpp_nodes;
    clear_outputs();
    build_graph();
    double now = omp_get_wtime();
    c_.times[0] = now - t;
    t = now;

    order();
    now = omp_get_wtime();
    c_.times[1] = now - t;
    t = now;

    decide_domain_split();
    if (partial_) {
      // Partial solve: the marked rows last, the default layout.
      default_layout(c_.ddist, n_, d_);
      move_marked_rows_last();
    } else {
      if (!metis_choice()) default_layout(c_.ddist, n_, d_);
      if (two_level_) {
        regroup_two_level();
      } else {
        if (metis_choice() && d_ > 1 && ctl_.ooc_level == 0) regroup_single_level();
        trailing_block_and_consistency();
      }
    }
    finish();
    c_.times[2] = omp_get_wtime() - t;
    return 0;
  }

 private:
  [[noreturn]] static void fail(int code) { throw Failure{code}; }

  bool metis_choice() const { return choice_ == 2 || choice_ == 3; }
  bool matching_path() const {
    return ctl_.matching > 0 && ctl_.kind.symmetric_indefinite();
  }

  void check_arguments() {
    const std::size_t n = static_cast<std::size_t>(std::max(n_, 0));
    if (n_ < 0 || !c_.ia || (n_ > 0 && !c_.ja) || c_.perm.size() < n || c_.invp.size() < n ||
        c_.partial_map.size() < n || c_.perm_before_symbolic.size() < n || c_.xadj.size() < n + 1 ||
        c_.ddist.size() < 4)
      fail(ordering_arguments);
    c_.nnz = static_cast<std::int64_t>(c_.ia[n_]) - 1;
    if (c_.nnz < 0) fail(ordering_graph_invalid);
  }

  // The marks of a partial solve are 0 or 1, and the partial rows cannot share the end of
  // the order with a Schur block.
  void check_marks() {
    if (!partial_) return;
    if (nschur_ > 0) fail(ordering_partial_with_schur);
    if (!c_.user_perm) fail(ordering_arguments);
    for (int i = 0; i < n_; ++i)
      if (c_.user_perm[i] != 0 && c_.user_perm[i] != 1) fail(ordering_marks_invalid);
  }

  void clear_outputs() {
    pvclri_(n_, c_.perm.data(), nproc_);
    pvclri_(n_, c_.invp.data(), nproc_);
    pvclri_(static_cast<std::int64_t>(n_) + 1, c_.xadj.data(), nproc_);
  }

  // Step 1: the graph. The unsymmetric kinds take the pattern of B + B^T, row i of B being
  // row matching_perm(i) of A; the others both triangles of the pattern without diagonal.
  void build_graph() {
    std::int64_t length = 0;
    int status = graph_ok;
    const std::int64_t capacity = static_cast<std::int64_t>(c_.adjncy.size());
    if (ctl_.kind.general_pattern()) {
      std::vector<int> identity;
      const int* rows = c_.matching_perm;
      if (!rows) {
        identity.resize(static_cast<std::size_t>(n_));
        for (int i = 0; i < n_; ++i) identity[i] = i + 1;
        rows = identity.data();
      }
      std::vector<int> bptr(static_cast<std::size_t>(n_) + 1),
          bind(static_cast<std::size_t>(std::max<std::int64_t>(c_.nnz, 1)));
      status = ladjun_vandrix_(n_, c_.ia, c_.ja, rows, c_.xadj.data(), c_.adjncy.data(), capacity, bptr.data(),
                               bind.data(), length);
    } else {
      status = ladj_mod_vandrix_(n_, graph_threads(nproc_, c_.nnz), c_.ia, c_.ja, c_.xadj.data(), c_.adjncy.data(), capacity,
                                 ctl_.kind.symmetric_storage, &length);
    }
    switch (status) {
      case graph_ok: break;
      case graph_out_of_memory: fail(ordering_memory);
      case graph_invalid_permutation: fail(ordering_matching_invalid);
      case graph_short_array:
      case graph_invalid_argument: fail(ordering_arguments);
      default: fail(ordering_graph_invalid);
    }
    if (length < INT32_MIN || length > INT32_MAX) fail(ordering_graph_invalid);
    ctl_.adj_length = static_cast<int>(length);
    adj_length_ = length;
  }

  // Step 2: the ordering.
  void order() {
    d_ = 1;
    if (ctl_.user_perm_mode > 0) {
      take_user_permutation();
      return;
    }
    if (choice_ < 0 || choice_ > 4) fail(ordering_choice_unknown);
    if (matching_path()) {
      take_matching_order(metis_choice());
    } else if (choice_ <= 1) {
      minimum_degree();
    } else if (metis_choice()) {
      nested_dissection();
    } else {
      approximate_minimum_degree();
    }
  }

  void take_user_permutation() {
    if (!c_.user_perm) fail(ordering_arguments);
    std::copy(c_.user_perm, c_.user_perm + n_, c_.perm.begin());
    for (int k = 0; k < n_; ++k)
      if (c_.perm[k] < 1) fail(ordering_user_perm_invalid);
    if (!invert(c_.perm, c_.invp, n_)) fail(ordering_user_perm_invalid);
    default_layout(c_.ddist, n_, d_);
  }

  // The minimum-degree orderings destroy their graph: they work on a copy.
  void minimum_degree() {
    const std::size_t n = static_cast<std::size_t>(n_);
    std::vector<int> graph_copy(c_.adjncy.begin(), c_.adjncy.begin() + adj_length_);
    std::vector<int> work(5 * n);
    const std::span<int> w(work);
    const nd::MmdWork mmd_work{w.subspan(n, n), w.subspan(2 * n, n), w.subspan(3 * n, n), w.subspan(4 * n, n)};
    nd::MmdControl control;
    // The visit tag only sets how often the markers are reset; a bound that the ordering
    // cannot use falls back to the default.
    control.maxint = ctl_.mmd_maxint > n_ + 1 ? ctl_.mmd_maxint : nd::kMmdMaxint;
    control.delta = ctl_.mmd_delta;
    const std::span<const int> xadj(c_.xadj.data(), n + 1);
    const std::span<int> invp(c_.invp.data(), n), perm(c_.perm.data(), n);
    int rc = nd::kMmdOk;
    if (choice_ == 0) {
      rc = nd::gepmmd_vandrix_(n_, xadj, graph_copy, control, invp, perm, mmd_work);
    } else {
      rc = gepcmd_vandrix_(n_, nproc_, xadj, graph_copy, control, invp, perm, CmdWork{w.subspan(0, n), mmd_work},
                           ctl_.cmd_release);
    }
    if (rc != nd::kMmdOk) {
      const int base = 3000 + 10 * choice_;
      fail(rc == nd::kMmdInconsistent ? base + 3 : base + 1);
    }
    if (!inverse_pair(c_.perm, c_.invp, n_, false)) fail(ordering_result_invalid(choice_));
  }

  void approximate_minimum_degree() {
    const int status = amd_ordering(n_, c_.xadj.data(), c_.adjncy.data(), c_.perm.data(), c_.invp.data(), nullptr);
    if (const int code = ordering_internal_code(4, status)) fail(code);
    if (!inverse_pair(c_.perm, c_.invp, n_, false)) fail(ordering_result_invalid(4));
  }

  // Nested dissection with a list of subdomains. The drivers may mark separator vertices by
  // negated perm entries; they are kept while the domain-split mode may still use them.
  void nested_dissection() {
    MetisDriverInput in;
    in.n = n_;
    in.xadj = c_.xadj.data();
    in.adjncy = c_.adjncy.data();
    in.ndom_request = std::max(1, ctl_.ndomains);
    in.ddist_length = static_cast<std::int64_t>(c_.ddist.size());
    in.metis_options = ctl_.metis_options;
    in.parallel_metis = ctl_.parallel_metis;
    // The domain-split layout groups the domains into the smallest power of two >= mpp_nodes
    // groups (group_shape): the separators of log2 of that many levels are marked.
    const int requested = ctl_.mpp_mode > 0 ? next_power_of_two(ctl_.mpp_nodes) : ctl_.mpp_nodes;
    int k = requested, nd = 0;
    const int status = choice_ == 2 ? gepmetis_vandrix_(in, c_.invp.data(), c_.perm.data(), nd, c_.ddist.data(), k)
                                    : gepmetis51_vandrix_(in, c_.invp.data(), c_.perm.data(), nd, c_.ddist.data(), k);
    if (const int code = ordering_internal_code(choice_, status)) fail(code);
    if (!inverse_pair(c_.perm, c_.invp, n_, true) || !domain_pairs_valid(c_.ddist, nd, n_))
      fail(ordering_result_invalid(choice_));
    // Fewer split levels than the domain-split mode needs: the mode is dropped.
    if (k < requested) {
      drop_domain_split(ctl_);
    } else {
      ctl_.mpp_domains = ctl_.mpp_nodes;
      ctl_.mpptest_mode = ctl_.mpp_mode;
    }
    if (ctl_.mpp_mode == 0) strip_signs();
    d_ = nd;
    fix_last_domain();
  }

  // The ordering of the symmetric matching stage (with its domain list and count).
  void take_matching_order(bool domains) {
    if (!c_.matching_perm) fail(ordering_matching_invalid);
    const bool keep_signs = domains && ctl_.mpp_mode > 0;
    for (int k = 0; k < n_; ++k) c_.perm[k] = keep_signs ? c_.matching_perm[k] : std::abs(c_.matching_perm[k]);
    if (!invert(c_.perm, c_.invp, n_)) fail(ordering_matching_invalid);
    d_ = ctl_.ndomains;
    if (d_ > 1 && !domain_pairs_valid(c_.ddist, d_, n_)) fail(ordering_matching_invalid);
    if (domains) {
      const int needed = next_power_of_two(static_cast<std::int64_t>(ctl_.mpp_nodes) * nproc_);
      if (ctl_.ndomains < needed) {
        drop_domain_split(ctl_);
        strip_signs();
      } else {
        ctl_.mpp_domains = ctl_.mpp_nodes;
        ctl_.mpptest_mode = ctl_.mpp_mode;
      }
    }
    fix_last_domain();
  }

  void fix_last_domain() {
    if (d_ > 1 && 2 * static_cast<std::int64_t>(d_) + 2 > static_cast<std::int64_t>(c_.ddist.size())) d_ = 1;
    last_domain_fix(c_.ddist, n_, d_);
  }

  void strip_signs() {
    for (int k = 0; k < n_; ++k) c_.perm[k] = std::abs(c_.perm[k]);
  }

  // The two-level layout needs a METIS ordering with at least G*P domains, no partial solve,
  // no out-of-core level and no Schur block (which must end the order), and room for
  // G(P+1)+1 pairs. Otherwise the domain-split mode is dropped here, so that the control
  // block describes the layout actually produced.
  void decide_domain_split() {
    two_level_ = false;
    if (ctl_.mpp_mode <= 0) {
      if (ctl_.mpp_mode < 0) drop_domain_split(ctl_);
      return;
    }
    bool keep = metis_choice() && ctl_.user_perm_mode <= 0 && !partial_ && d_ > 1 && ctl_.ooc_level == 0 &&
                nschur_ == 0;
    if (keep) {
      group_shape(nproc_, ctl_.mpp_nodes, d_, p_, g_);
      const std::int64_t pairs = static_cast<std::int64_t>(g_) * (p_ + 1) + 1;
      keep = static_cast<std::int64_t>(g_) * p_ <= d_ && 2 * pairs <= static_cast<std::int64_t>(c_.ddist.size());
    }
    if (keep) {
      two_level_ = true;
    } else {
      drop_domain_split(ctl_);
      strip_signs();
    }
  }

  // Partial solve: perm rebuilt stably, the rows with mark 0 first, then those with mark 1.
  void move_marked_rows_last() {
    std::vector<int> bucket(static_cast<std::size_t>(n_));
    int f = 0;
    for (int k = 0; k < n_; ++k) {
      bucket[k] = c_.user_perm[c_.perm[k] - 1];
      f += bucket[k];
    }
    std::vector<int> start;
    regroup(c_.perm, c_.perm_before_symbolic, n_, 2, bucket, start);
    ctl_.partial_rows[0] = ctl_.partial_rows[1] = f;
    trailing_ = f;
  }

  // Labels of the domains by position: domain d holds the vertices at the positions of pair
  // d; every other vertex gets `other`.
  std::vector<int> domain_labels(int other) const {
    std::vector<int> label(static_cast<std::size_t>(n_), other);
    for (int d = 1; d <= d_; ++d)
      for (int pos = c_.ddist[2 * d - 2]; pos <= c_.ddist[2 * d - 1]; ++pos) label[c_.perm[pos - 1] - 1] = d;
    return label;
  }

  // Single-level regrouping: the domains in turn, each in the order of k, then the rest
  // (the separators) as the final separator.
  void regroup_single_level() {
    const std::vector<int> label = domain_labels(d_ + 1);
    std::vector<int> bucket(static_cast<std::size_t>(n_)), start;
    for (int k = 0; k < n_; ++k) bucket[k] = label[c_.perm[k] - 1] - 1;
    regroup(c_.perm, c_.perm_before_symbolic, n_, d_ + 1, bucket, start);
    for (int d = 0; d <= d_; ++d) {
      c_.ddist[2 * d] = start[d];
      c_.ddist[2 * d + 1] = start[d + 1] - 1;
    }
    c_.ddist[2 * d_ + 1] = n_;
  }

  // The trailing Schur block (input indices n-s+1..n, s = nschur) leaves every domain and
  // ends the order in increasing order; a block of at most one column then gives the default
  // layout.
  void trailing_block_and_consistency() {
    const int s = nschur_;
    const int last_free = n_ - s;
    const std::vector<int> label = domain_labels(d_ + 1);
    // Buckets: domains 0..D-1, the final separator D, the Schur block D+1 (by index).
    std::vector<int> bucket(static_cast<std::size_t>(n_)), start;
    for (int k = 0; k < n_; ++k) {
      const int v = c_.perm[k];
      bucket[k] = v > last_free ? d_ + 1 : label[v - 1] - 1;
    }
    regroup(c_.perm, c_.perm_before_symbolic, n_, d_ + 2, bucket, start);
    for (int i = 0; i < s; ++i) c_.perm[last_free + i] = last_free + i + 1;
    for (int d = 0; d < d_; ++d) {
      c_.ddist[2 * d] = start[d];
      c_.ddist[2 * d + 1] = start[d + 1] - 1;
    }
    c_.ddist[2 * d_] = start[d_];
    c_.ddist[2 * d_ + 1] = n_;
    for (int d = 0; d <= d_; ++d)
      if (c_.ddist[2 * d] >= c_.ddist[2 * d + 1]) {
        default_layout(c_.ddist, n_, d_);
        break;
      }
    trailing_ = s;
  }

  // Two-level regrouping into G groups of P domains. A vertex whose perm entry is negative
  // (a separator the driver marked) goes to the final separator; a vertex between the
  // domains of group g to that group's separator.
  void regroup_two_level() {
    const int p = p_, g = g_, d = d_;
    const int final_label = d + 1;
    std::vector<int> label(static_cast<std::size_t>(n_));
    for (int k = 0; k < n_; ++k) label[std::abs(c_.perm[k]) - 1] = c_.perm[k] > 0 ? -g : final_label;
    const auto first_of = [&](int dom) { return c_.ddist[2 * dom - 2]; };
    const auto last_of = [&](int dom) { return c_.ddist[2 * dom - 1]; };
    for (int grp = 1; grp <= g; ++grp) {
      const int lo = first_of(p * (grp - 1) + 1);
      const int hi = grp < g ? first_of(p * grp + 1) - 1 : last_of(g * p);
      for (int pos = lo; pos <= hi; ++pos) label[std::abs(c_.perm[pos - 1]) - 1] = -grp;
      for (int j = 1; j <= p; ++j) {
        const int dom = p * (grp - 1) + j;
        for (int pos = first_of(dom); pos <= last_of(dom); ++pos) label[std::abs(c_.perm[pos - 1]) - 1] = dom;
      }
    }
    for (int k = 0; k < n_; ++k)
      if (c_.perm[k] < 0) {
        label[-c_.perm[k] - 1] = final_label;
        c_.perm[k] = -c_.perm[k];
      }
    // Buckets in layout order: group g holds buckets (g-1)(P+1) .. (g-1)(P+1)+P (its P domains
    // and its separator); the final separator is bucket G(P+1).
    const int buckets = g * (p + 1) + 1;
    std::vector<int> bucket(static_cast<std::size_t>(n_)), start;
    for (int k = 0; k < n_; ++k) {
      const int l = label[c_.perm[k] - 1];
      if (l == final_label) {
        bucket[k] = buckets - 1;
      } else if (l < 0) {
        bucket[k] = (-l - 1) * (p + 1) + p;
      } else {
        bucket[k] = (l - 1) / p * (p + 1) + (l - 1) % p;
      }
    }
    regroup(c_.perm, c_.perm_before_symbolic, n_, buckets, bucket, start);
    int separators = 0;
    for (int b = 0; b < buckets; ++b) {
      c_.ddist[2 * b] = start[b];
      c_.ddist[2 * b + 1] = start[b + 1] - 1;
      if (b % (p + 1) == p && b < buckets - 1) separators += start[b + 1] - start[b];
    }
    c_.ddist[2 * buckets - 1] = n_;
    ctl_.group_separators_size = separators;
    ctl_.final_separator_size = n_ - start[buckets - 1] + 1;
    d_ = g * p;
  }

  void finish() {
    if (!partial_) ctl_.partial_rows[0] = ctl_.partial_rows[1] = n_;
    if (!invert(c_.perm, c_.invp, n_)) fail(ordering_result_invalid(choice_));
    pi4movxy_(n_, c_.perm.data(), c_.perm_before_symbolic.data(), nproc_);

    // Largest block of the layout.
    int largest = 0;
    const auto size_of = [&](int pair) { return c_.ddist[2 * pair + 1] - c_.ddist[2 * pair] + 1; };
    if (two_level_) {
      for (int grp = 1; grp <= g_; ++grp) largest = std::max(largest, size_of(grp * (p_ + 1) - 1));
      largest = std::max(largest, size_of(g_ * (p_ + 1)));
    } else {
      for (int pair = 0; pair <= d_; ++pair) largest = std::max(largest, size_of(pair));
    }
    ctl_.max_block_size = largest;
    ctl_.ndomains = d_;

    // Position map of a partial solve: partial_map(i) = number of j <= i with mark 0.
    if (partial_ && ctl_.partial_solve_mode >= 2) {
      int count = 0;
      for (int i = 0; i < n_; ++i) {
        count += c_.user_perm[i] == 0;
        c_.partial_map[i] = count;
      }
    } else if (partial_ || nschur_ >= 1) {
      pvclri_(n_, c_.partial_map.data(), nproc_);
    }

    c_.ndomains = d_;
    c_.trailing_size = trailing_;
    c_.two_level = two_level_ ? ctl_.mpp_mode : 0;
    c_.group_size = two_level_ ? p_ : 1;
    c_.groups = two_level_ ? g_ : 1;
  }

  OrderingContext& c_;
  OrderingControl& ctl_;
  const int n_;
  int nproc_ = 1;
  int choice_ = 0;
  bool partial_ = false;
  int nschur_ = 0;
  std::int64_t adj_length_ = 0;
  int d_ = 1;  // domains of the current layout
  bool two_level_ = false;
  int p_ = 1, g_ = 1;
  int trailing_ = 0;
};

}  // namespace
}  // namespace vdx::analysis

int reorder1_vandrix_(vdx::analysis::OrderingContext& ctx) noexcept {
  using namespace vdx::analysis;
  int code = 0;
  try {
    code = FrontEnd(ctx).run();
  } catch (const Failure& f) {
    code = f.code;
  } catch (const std::bad_alloc&) {
    code = ordering_memory;
  } catch (...) {
    code = ordering_memory;
  }
  ctx.control.internal_error = code;
  return code;
}
