// The domain-split LDL^T driver (see domain_split_factor.h).
//
// Numbering: supernodes, columns, pairs and list numbers are 1-based as in the analysis;
// the vectors are indexed from 0.
#include "domain/domain_split_factor.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "dense/blas.h"
#include "dense/symmetry.h"
#include "ldlt/ldlt_steps.h"

namespace vdx::domain {

namespace {

using Steps = ldlt::LdltSupernodeSteps<double, dense::Symmetric>;
using ldlt::SupernodeStatistics;
using Index = std::int64_t;

// Process-wide settings and results, atomic because calls from different threads may touch them. A
// value of 0 in team_override or injected_supernode means no override and no injected failure.
std::atomic<int> team_override{0};
std::atomic<int> last_team{0};
std::atomic<std::int64_t> last_sepbuf_bytes{0};
std::atomic<double> last_wait_seconds{0.0};
std::atomic<int> injected_supernode{0};
std::atomic<int> injected_code{0};

// The layout in supernode numbers.
struct Layout {
  // All the layout arithmetic lives here. With k = 2, D = 2 and W = 3, domain 2 has subdomain
  // pairs 4 and 5 and separator pair 6, and the top separator is pair 7. Lists 1 to 18 serve the
  // domain separators, 19 to 36 the top separator's updates from the domains, 37 to 39 its own
  // earlier supernodes, so lists() is 39.
  int k = 1, D = 1, nsuper = 0;
  Index W = 0;
  std::span<const int> ddist;
  int first(Index pair) const noexcept { return ddist[static_cast<std::size_t>(2 * pair - 2)]; }
  int last(Index pair) const noexcept { return ddist[static_cast<std::size_t>(2 * pair - 1)]; }
  Index subdomain_pair(int i, int t) const noexcept { return Index{i - 1} * (k + 1) + t; }
  Index separator_pair(int i) const noexcept { return Index{i} * (k + 1); }
  Index top_pair() const noexcept { return Index{D} * (k + 1) + 1; }
  // List numbers (1-based).
  Index separator_list(int i, Index j, int g) const noexcept { return g + Index{k + 1} * ((j - 1) + W * (i - 1)); }
  // The offset D in front of i - 1 skips the D blocks of (k + 1) W lists that belong to the domain
  // separators.
  Index top_list(int i, Index j, int g) const noexcept { return g + Index{k + 1} * ((j - 1) + W * (D + i - 1)); }
  Index own_top_list(Index j) const noexcept { return 2 * Index{k + 1} * D * W + j; }
  Index lists() const noexcept { return W + 2 * Index{D} * (k + 1) * W; }
};

// Fills L and checks that the pairs cover 1..nsuper in order. L is usable only when this returns
// true, since W, on which the list numbers depend, is computed last.
bool read_layout(const analysis::SymbolicFactorView& s, const DomainSplitLayout& in, Layout& L) noexcept {
  if (in.k < 1 || in.D < 1 || s.nsuper < 1) return false;
  L.k = in.k;
  L.D = in.D;
  L.nsuper = s.nsuper;
  L.ddist = in.ddist;
  const Index pairs = L.top_pair();
  if (static_cast<Index>(in.ddist.size()) < 2 * pairs) return false;
  // Consecutive ranges from 1 to nsuper; an empty range has first = last + 1.
  int next = 1;
  for (Index p = 1; p <= pairs; ++p) {
    // An empty pair repeats the position without advancing it: at next = 5 the pair (5, 4) passes
    // and next stays 5.
    if (L.first(p) != next || L.last(p) < L.first(p) - 1) return false;
    next = L.last(p) + 1;
  }
  if (next != s.nsuper + 1) return false;
  L.W = 0;
  for (int i = 1; i <= L.D; ++i) {
    const Index p = L.separator_pair(i);
    L.W = std::max<Index>(L.W, L.last(p) - L.first(p) + 1);
  }
  // W is the maximum over the top separator as well, because the same stride W numbers its lists.
  // If all separators are empty, W is 0 and there are no lists.
  L.W = std::max<Index>(L.W, L.last(pairs) - L.first(pairs) + 1);
  return true;
}

// The tables: every list inside update_list, every source a supernode before its target.
bool tables_valid(const Layout& L, const DomainSplitLayout& in) noexcept {
  const Index lists = L.lists();
  // One pointer more than there are lists, as list q ends where list q + 1 begins.
  if (static_cast<Index>(in.update_ptr.size()) < lists + 1) return false;
  // Sources and row counts are read with the same index, so the shorter of the two arrays sets the
  // limit.
  const Index entries = static_cast<Index>(std::min(in.update_list.size(), in.update_rows.size()));
  if (in.update_ptr[0] < 1) return false;
  for (Index q = 1; q <= lists; ++q) {
    const Index a = in.update_ptr[static_cast<std::size_t>(q - 1)], b = in.update_ptr[static_cast<std::size_t>(q)];
    // Together with the first pointer being at least 1, this keeps each index e - 1 used later
    // inside both arrays. An empty list (b = a) is valid.
    if (b < a || b - 1 > entries) return false;
  }
  // Sources precede their targets: checked list by list against the target.
  auto check = [&](Index q, int J) {
    for (Index e = in.update_ptr[static_cast<std::size_t>(q - 1)]; e < in.update_ptr[static_cast<std::size_t>(q)]; ++e) {
      const int K = in.update_list[static_cast<std::size_t>(e - 1)];
      // K < J also matters to the waits in the separators: a supernode waits only for lower
      // numbers, so two of them can't wait for each other.
      if (K < 1 || K >= J || in.update_rows[static_cast<std::size_t>(e - 1)] < 1) return false;
    }
    return true;
  };
  for (int i = 1; i <= L.D; ++i) {
    const Index p = L.separator_pair(i);
    for (int J = L.first(p); J <= L.last(p); ++J)
      for (int g = 1; g <= L.k + 1; ++g)
        if (!check(L.separator_list(i, J - L.first(p) + 1, g), J)) return false;
  }
  const Index top = L.top_pair();
  for (int J = L.first(top); J <= L.last(top); ++J) {
    const Index j = J - L.first(top) + 1;
    for (int i = 1; i <= L.D; ++i)
      for (int g = 1; g <= L.k + 1; ++g)
        if (!check(L.top_list(i, j, g), J)) return false;
    if (!check(L.own_top_list(j), J)) return false;
  }
  return true;
}

class Run;
// The local part (one domain: region A, its subdomains and the collection of their updates
// of the domain separator; region B, the domain separator) and the global part (regions G1
// and G2, the top separator), each over the shared state of one factorization.
void blkldl_risc_mpptest_vandrixl_(Run& run, int i);
void blkldl_risc_mpptest_vandrixg_(Run& run);

// One factorization: the shared state of its regions.
class Run {
 public:
  Run(ldlt::LdltContext<double>& ctx, const Layout& L, const DomainSplitLayout& in, int nthreads)
      : ctx_(ctx), s_(ctx.symbolic), L_(L), in_(in), nthreads_(nthreads) {}

  // Sets up the shared arrays, runs the domains one after another and then the top separator, and
  // returns the first recorded error or 0. Allocation happens here, before the team starts, and a
  // failure leaves as an exception that domain_split_factorize turns into a code.
  int execute() {
    const int nsuper = s_.nsuper, n = s_.n;
    steps_.reserve(static_cast<std::size_t>(nthreads_));
    const std::int64_t tmpsiz = ctx_.tmpsiz > 0 ? ctx_.tmpsiz : ldlt::ldlt_work_size(s_);
    // One Steps object per thread, selected by mine(), so that threads don't share work space.
    for (int t = 0; t < nthreads_; ++t) steps_.emplace_back(ctx_, tmpsiz);
    statistics_.assign(static_cast<std::size_t>(nsuper), SupernodeStatistics{});
    // Atomics can be neither copied nor moved, so each vector is built at its full size and then
    // moved in as a whole; the flags start at 0.
    status_ = std::vector<std::atomic<int>>(static_cast<std::size_t>(nsuper));
    done_ = std::vector<std::atomic<int>>(static_cast<std::size_t>(L_.k));
    link_.assign(static_cast<std::size_t>(n) + 1, 0);
    length_.assign(static_cast<std::size_t>(nsuper) + 1, 0);
    waits_.assign(static_cast<std::size_t>(nthreads_), 0.0);
    // Read once, so that all threads of this factorization compare with the same injected
    // supernode and code.
    inject_J_ = injected_supernode.load();
    inject_code_ = injected_code.load();

    // The team already works on several supernodes at once; BLAS is held to one thread so that its
    // calls don't start teams of their own.
    const dense::BlasThreadLimit serial(1);
    for (int i = 1; i <= L_.D && error_.load() == 0; ++i) blkldl_risc_mpptest_vandrixl_(*this, i);
    if (error_.load() == 0) blkldl_risc_mpptest_vandrixg_(*this);
    for (double w : waits_) wait_seconds_ += w;
    return error_.load();
  }

  // The counts in supernode order.
  void totals() const {
    // Floating-point sums depend on their order. Adding the per-supernode values here, after the
    // regions, keeps the log-determinant independent of which thread finished first. It also runs
    // after a failed factorization.
    for (const SupernodeStatistics& st : statistics_) {
      ctx_.perturbed_pivots += st.perturbed;
      ctx_.positive_pivots += st.positive;
      ctx_.negative_pivots += st.negative;
      ctx_.log_determinant += st.log_determinant;
    }
  }
  std::int64_t sepbuf_bytes() const noexcept { return sepbuf_bytes_; }
  double wait_seconds() const noexcept { return wait_seconds_; }
  int failed_supernode() const noexcept { return failed_.load(); }

 private:
  // Returns true for code 0, so calls can be chained with && and ||. Only the thread that changes
  // error_ from 0 stores its J; later errors still return false but don't replace the first.
  bool record(int code, int J) noexcept {
    if (code == 0) return true;
    int expected = 0;
    if (error_.compare_exchange_strong(expected, code, std::memory_order_acq_rel)) failed_.store(J);
    return false;
  }
  bool failed() const noexcept { return error_.load(std::memory_order_acquire) != 0; }

  // Valid only inside a parallel region of this object, where the thread number is below
  // nthreads_.
  Steps& mine() noexcept { return steps_[static_cast<std::size_t>(omp_get_thread_num())]; }

  // Spins until flag is 1; false when an error was recorded meanwhile.
  bool wait_for(const std::atomic<int>& flag) noexcept {
    // A flag that is already set returns before the clock is read, so only real waiting is timed.
    if (flag.load(std::memory_order_acquire) == 1) return true;
    const double start = omp_get_wtime();
    bool ok = true;
    while (flag.load(std::memory_order_acquire) != 1) {
      // The thread that should set the flag may have given up after an error, so without this test
      // the loop might never end.
      if (failed()) {
        ok = false;
        break;
      }
      std::this_thread::yield();
    }
    // Each thread adds to its own slot, so no atomic is needed; execute sums the slots after the
    // regions.
    waits_[static_cast<std::size_t>(omp_get_thread_num())] += omp_get_wtime() - start;
    return ok;
  }

  // The update phase of J begins: an injected work-size failure fires here.
  bool begin(Steps& w, int J) noexcept {
    w.begin(J);
    if (J == inject_J_ && inject_code_ == ldlt::kLdltWorkTooSmall) return record(inject_code_, J);
    return true;
  }
  bool finish(Steps& w, int J) noexcept {
    if (J == inject_J_ && inject_code_ == ldlt::kLdltInvalidPivot) return record(inject_code_, J);
    // J is finished by a single thread, so its statistics slot is written without a lock.
    return record(w.finish(J, statistics_[static_cast<std::size_t>(J - 1)]), J);
  }
  bool load(Steps& w, int J) noexcept { return record(w.load(J), J); }
  bool apply(Steps& w, int K, int len, int J) noexcept {
    // The row count m returned by apply is needed only for the link lists in subdomain, so it is
    // dropped here.
    int m = 0;
    return record(w.apply(K, len, J, m), J);
  }

  // Applies the entries of list q to J (into lnz, or into target shifted by shift).
  bool apply_list(Steps& w, Index q, int J, double* target = nullptr, Index shift = 0) noexcept {
    // Pointers and entries are 1-based: update_ptr values 7 and 9 for q and q + 1 select entries 7
    // and 8, at indices 6 and 7.
    for (Index e = in_.update_ptr[static_cast<std::size_t>(q - 1)]; e < in_.update_ptr[static_cast<std::size_t>(q)];
         ++e) {
      if (failed()) return false;
      const int K = in_.update_list[static_cast<std::size_t>(e - 1)];
      const int len = in_.update_rows[static_cast<std::size_t>(e - 1)];
      int m = 0;
      const int code = target ? w.apply(K, len, J, m, target, shift) : w.apply(K, len, J, m);
      if (!record(code, J)) return false;
    }
    return true;
  }

  // Like apply_list, waiting for each source to be finished first.
  bool apply_list_waiting(Steps& w, Index q, int J) noexcept {
    for (Index e = in_.update_ptr[static_cast<std::size_t>(q - 1)]; e < in_.update_ptr[static_cast<std::size_t>(q)];
         ++e) {
      const int K = in_.update_list[static_cast<std::size_t>(e - 1)];
      // The acquire read of the flag pairs with the release store made after K was finished, so
      // K's factor values are visible before they are applied.
      if (!wait_for(status_[static_cast<std::size_t>(K - 1)])) return false;
      if (!apply(w, K, in_.update_rows[static_cast<std::size_t>(e - 1)], J)) return false;
    }
    return true;
  }

  int xsuper(int J) const noexcept { return s_.xsuper[static_cast<std::size_t>(J - 1)]; }
  int snode(int j) const noexcept { return s_.snode[static_cast<std::size_t>(j - 1)]; }
  int row(Index p) const noexcept { return s_.lindx[static_cast<std::size_t>(p - 1)]; }
  Index xlindx(int J) const noexcept { return s_.xlindx[static_cast<std::size_t>(J - 1)]; }

  // Pushes K (first column fK) on the list of the supernode of row r when that supernode
  // lies before the domain separator (first column fsep).
  void push(int fK, int r, int fsep) noexcept {
    // The lists run through link_ by first columns: link_ at T's first column is the head, link_
    // at a member's first column the next one, 0 the end. With head 9 -> 4, pushing 6 gives 9 -> 6
    // -> 4.
    const int T = snode(r);
    // Updates of the separators come from the update lists instead. Stopping here also keeps
    // threads off shared heads, since a subdomain is a whole subtree and its other rows lie within
    // itself.
    if (xsuper(T) >= fsep) return;
    link_[static_cast<std::size_t>(fK)] = link_[static_cast<std::size_t>(xsuper(T))];
    link_[static_cast<std::size_t>(xsuper(T))] = fK;
  }

  // Subdomain t of domain i, left-looking with the link lists; false when abandoned.
  bool subdomain(Steps& w, int i, int t, int fsep) noexcept {
    // For each J: load, apply the nmod sources waiting on J's list, finish, then put J on the list
    // of the supernode that holds its first row below the diagonal block. A source moves on to its
    // next target after each use. Every false return follows a recorded error.
    const Index p = L_.subdomain_pair(i, t);
    for (int J = L_.first(p); J <= L_.last(p); ++J) {
      if (failed()) return false;
      if (!load(w, J) || !begin(w, J)) return false;
      const int fJ = xsuper(J);
      for (int u = 0; u < s_.nmod[static_cast<std::size_t>(J - 1)]; ++u) {
        if (failed()) return false;
        const int h = link_[static_cast<std::size_t>(fJ)];
        if (h == 0) return record(ldlt::kLdltInvalidInput, J);  // fewer sources than promised
        // h is unlinked before push, which overwrites link_ at h when it puts the source on its
        // next list.
        link_[static_cast<std::size_t>(fJ)] = link_[static_cast<std::size_t>(h)];
        const int K = snode(h);
        const int len = length_[static_cast<std::size_t>(K)];
        int m = 0;
        if (!record(w.apply(K, len, J, m), J)) return false;
        length_[static_cast<std::size_t>(K)] = len - m;
        // The rows not yet used are the last len - m of K. With xlindx(K + 1) = 21, len = 5 and m
        // = 2, they start at 21 - 5 + 2 = 18 and fill 18 to 20.
        if (len > m) push(h, row(xlindx(K + 1) - len + m), fsep);
      }
      if (!finish(w, J)) return false;
      const int nc = xsuper(J + 1) - fJ;
      const int nr = static_cast<int>(xlindx(J + 1) - xlindx(J));
      length_[static_cast<std::size_t>(J)] = nr - nc;
      // J's own slot in link_ now changes from list head to next pointer, which works because its
      // sources have all been taken off. Without rows below the diagonal block, J joins no list.
      if (nr > nc) push(fJ, row(xlindx(J) + nc), fsep);
    }
    return true;
  }

  // What blkldl_risc_mpptest_vandrixl_ and blkldl_risc_mpptest_vandrixg_ run.
  friend void blkldl_risc_mpptest_vandrixl_(Run& run, int i);
  friend void blkldl_risc_mpptest_vandrixg_(Run& run);

  void local_part(int i) {
    const Index sp = L_.separator_pair(i);
    const int s_first = L_.first(sp), s_last = L_.last(sp);
    const int nsep = s_last - s_first + 1;
    // For an empty separator this is the first column after the domain, so push still stops at the
    // domain's end.
    const int fsep = xsuper(s_first);
    // done_ is reused by every domain; a 1 left from the previous one would let the gathering
    // start before the subdomain is factored.
    for (auto& d : done_) d.store(0);
    for (int J = s_first; J <= s_last; ++J) status_[static_cast<std::size_t>(J - 1)].store(0);
    std::atomic<int> cursor{0};

    // Region A: load the separator; the subdomains; the gathering of their updates. Then
    // (region B, the same team after a barrier) the separator in increasing order with its
    // own list.
#pragma omp parallel num_threads(nthreads_)
    {
      Steps& w = mine();
#pragma omp for schedule(dynamic, 1)
      for (int J = s_first; J <= s_last; ++J)
        if (!failed()) load(w, J);
      // (implicit barrier: every separator supernode holds A's entries)
#pragma omp for schedule(monotonic : dynamic, 1) nowait
      for (int t = 1; t <= L_.k; ++t)
        if (subdomain(w, i, t, fsep)) done_[static_cast<std::size_t>(t - 1)].store(1, std::memory_order_release);
      // A thread gets here only when no subdomain is left to claim, so those it waits for are
      // finished or running on other threads. The cursor gives each separator supernode to one
      // thread, which makes its updates free of locks.
      for (;;) {
        if (failed()) break;
        const int x = cursor.fetch_add(1);
        if (x >= nsep) break;
        const int J = s_first + x;
        if (!begin(w, J)) break;
        bool ok = true;
        for (int g = 1; g <= L_.k && ok; ++g)
          ok = wait_for(done_[static_cast<std::size_t>(g - 1)]) && apply_list(w, L_.separator_list(i, x + 1, g), J);
        if (!ok) break;
      }
#pragma omp barrier
#pragma omp for schedule(monotonic : dynamic, 1)
      // The monotonic schedule is needed: each thread takes its supernodes in increasing order, so
      // it can't wait at a high J while still holding a lower one that others, or J itself, depend
      // on.
      for (int J = s_first; J <= s_last; ++J) {
        if (failed()) continue;
        // The thread that factors J need not be the one that gathered its updates, so begin runs
        // again with this thread's own w.
        if (!begin(w, J)) continue;
        if (!apply_list_waiting(w, L_.separator_list(i, J - s_first + 1, L_.k + 1), J)) continue;
        if (!finish(w, J)) continue;
        // Set only after finish succeeded; after a failure, waiting threads leave through the
        // recorded error instead.
        status_[static_cast<std::size_t>(J - 1)].store(1, std::memory_order_release);
      }
    }
  }

  void global_part() {
    const Index tp = L_.top_pair();
    const int t_first = L_.first(tp), t_last = L_.last(tp);
    if (t_first > t_last) return;
    const int ntop = t_last - t_first + 1;
    // The top separator holds the last columns, so its factor entries are the tail of lnz. With
    // xlnz 101 at its first column and 161 at the end, start is 100 and E is 60; D = 4 then needs
    // 240 values.
    const Index start = s_.xlnz[static_cast<std::size_t>(xsuper(t_first) - 1)] - 1;  // 0-based
    const Index end = s_.xlnz[static_cast<std::size_t>(s_.n)] - 1;
    const Index E = end - start;
    // The D blocks, cleared by the team (their pages first touched by the threads that use them).
    const std::size_t sepbuf_size = static_cast<std::size_t>(E) * static_cast<std::size_t>(L_.D);
    // The array is left uninitialised so that its pages aren't touched by this thread, and nothrow
    // turns a failed allocation into a null pointer that is recorded with supernode 0.
    std::unique_ptr<double[]> sepbuf(new (std::nothrow) double[std::max<std::size_t>(sepbuf_size, 1)]);
    if (!sepbuf) {
      record(ldlt::kLdltOutOfMemory, 0);
      return;
    }
    sepbuf_bytes_ = E * L_.D * static_cast<Index>(sizeof(double));
    auto block = [&](int i) { return sepbuf.get() + static_cast<std::size_t>(E) * static_cast<std::size_t>(i - 1); };
    for (int J = t_first; J <= t_last; ++J) status_[static_cast<std::size_t>(J - 1)].store(0);
    std::atomic<int> cursor{0};

    // One team: region G1 (load; each domain's updates into its own block), the pairwise
    // sum (level h adds block b+h into block b for b = 1, 1+2h, ..., the entries split
    // statically over the team), the addition of block 1 into lnz, and region G2 (the top
    // separator in increasing order with its own list), each after a barrier.
    double* const top_lnz = ctx_.lnz.data() + start;
#pragma omp parallel num_threads(nthreads_)
    {
      Steps& w = mine();
      double* const all = sepbuf.get();
#pragma omp for schedule(static) nowait
      // The nowait is covered by the barrier that ends the load loop below: no update reaches a
      // block before all of them are cleared.
      for (std::size_t x = 0; x < sepbuf_size; ++x) all[x] = 0.0;
#pragma omp for schedule(dynamic, 1)
      for (int J = t_first; J <= t_last; ++J)
        if (!failed()) load(w, J);
      // No waiting is needed here, because the domains were completed before this region. Each
      // claimed J has its own columns in every block, so threads don't write the same entries.
      for (;;) {
        if (failed()) break;
        const int x = cursor.fetch_add(1);
        if (x >= ntop) break;
        const int J = t_first + x;
        if (!begin(w, J)) break;
        bool ok = true;
        for (int i = 1; i <= L_.D && ok; ++i)
          for (int g = 1; g <= L_.k + 1 && ok; ++g) ok = apply_list(w, L_.top_list(i, x + 1, g), J, block(i), start);
        if (!ok) break;
      }
#pragma omp barrier
      // All threads must decide alike, since the whole team has to meet the loops inside. They do:
      // no error can be recorded between the barrier above and the end of the first of those
      // loops, which again waits for everyone.
      if (!failed()) {
        // For D = 5: h = 1 adds block 2 to 1 and 4 to 3, h = 2 adds 3 to 1, h = 4 adds 5 to 1. The
        // tree depends on D alone, not on the team.
        for (int h = 1; h < L_.D; h *= 2)
          for (int b = 1; b + h <= L_.D; b += 2 * h) {
            const double* from = block(b + h);
            double* to = block(b);
#pragma omp for schedule(static)
            // The barrier at the end of this loop is needed, as the next level reads what this one
            // wrote.
            for (Index x = 0; x < E; ++x) to[x] += from[x];
          }
        const double* sum = block(1);
#pragma omp for schedule(static)
        for (Index x = 0; x < E; ++x) top_lnz[x] += sum[x];
#pragma omp for schedule(monotonic : dynamic, 1)
        // Increasing order per thread is required here for the same reason as in the domain
        // separators.
        for (int J = t_first; J <= t_last; ++J) {
          if (failed()) continue;
          if (!begin(w, J)) continue;
          if (!apply_list_waiting(w, L_.own_top_list(J - t_first + 1), J)) continue;
          if (!finish(w, J)) continue;
          status_[static_cast<std::size_t>(J - 1)].store(1, std::memory_order_release);
        }
      }
    }
  }

  ldlt::LdltContext<double>& ctx_;
  const analysis::SymbolicFactorView& s_;
  const Layout& L_;
  const DomainSplitLayout& in_;
  const int nthreads_;
  std::vector<Steps> steps_;
  std::vector<SupernodeStatistics> statistics_;
  // Only separator supernodes set their status_ flag; the subdomains report as a whole through
  // done_.
  std::vector<std::atomic<int>> status_, done_;
  std::vector<int> link_, length_;
  std::vector<double> waits_;
  std::atomic<int> error_{0}, failed_{0};
  int inject_J_ = 0, inject_code_ = 0;
  std::int64_t sepbuf_bytes_ = 0;
  double wait_seconds_ = 0.0;
};

void blkldl_risc_mpptest_vandrixl_(Run& run, int i) { run.local_part(i); }
void blkldl_risc_mpptest_vandrixg_(Run& run) { run.global_part(); }

// Counts the factor entries of the supernodes that reach into the last nschur columns; one that
// straddles the boundary is counted whole. With n = 10 and nschur = 3, a supernode of columns 6 to
// 8 counts.
std::int64_t schur_entry_count(const analysis::SymbolicFactorView& s, int nschur) noexcept {
  if (nschur < 1 || nschur > s.n) return 0;
  std::int64_t total = 0;
  for (int J = 1; J <= s.nsuper; ++J) {
    if (s.xsuper[static_cast<std::size_t>(J)] - 1 <= s.n - nschur) continue;
    const std::int64_t nc = s.columns(J), nr = s.row_count(J);
    // The full nc by nr block less the strict upper triangle: nc = 3 and nr = 5 give 15 - 3 = 12,
    // the columns' 5 + 4 + 3.
    total += nc * nr - nc * (nc - 1) / 2;
  }
  return total;
}

}  // namespace

bool domain_split_layout_valid(const analysis::SymbolicFactorView& s, const DomainSplitLayout& in) noexcept {
  Layout L;
  return read_layout(s, in, L) && tables_valid(L, in);
}

int domain_split_factorize(ldlt::LdltContext<double>& ctx, const DomainSplitLayout& in, DomainSplitRun& run) noexcept {
  ctx.error = ldlt::kLdltOk;
  ctx.failed_supernode = 0;
  // Run::totals adds to these fields, so they must start at zero.
  ctx.perturbed_pivots = ctx.positive_pivots = ctx.negative_pivots = 0;
  ctx.log_determinant = 0.0;
  ctx.schur_entries = 0;
  run.sepbuf_bytes = 0;
  run.wait_seconds = 0.0;
  const auto& s = ctx.symbolic;
  if (!Steps::consistent(ctx)) return ctx.error = ldlt::kLdltInvalidInput;
  // An empty matrix succeeds here; read_layout would reject it for having no supernodes.
  if (s.n == 0) return ctx.error;
  Layout L;
  if (!read_layout(s, in, L) || !tables_valid(L, in)) return ctx.error = kDomainSplitInvalidLayout;
  const int nschur = (ctx.nschur >= 1 && ctx.nschur <= s.n) ? ctx.nschur : 0;
  ctx.schur_entries = schur_entry_count(s, nschur);
  const int nthreads = std::max(1, testing::team_size(run.nthreads));
  run.nthreads = nthreads;
  try {
    Run r(ctx, L, in, nthreads);
    ctx.error = r.execute();
    r.totals();
    ctx.failed_supernode = r.failed_supernode();
    run.sepbuf_bytes = r.sepbuf_bytes();
    run.wait_seconds = r.wait_seconds();
  } catch (...) {
    // The function is noexcept, so any exception from the setup is reported as a code.
    ctx.error = ldlt::kLdltOutOfMemory;
  }
  // Reached after failed runs as well, but not after the early returns above, which leave the
  // previous run's values in place.
  last_team.store(run.nthreads);
  last_sepbuf_bytes.store(run.sepbuf_bytes);
  last_wait_seconds.store(run.wait_seconds);
  return ctx.error;
}

DomainSplitRun last_domain_split_run() noexcept {
  DomainSplitRun r;
  r.nthreads = last_team.load();
  r.sepbuf_bytes = last_sepbuf_bytes.load();
  r.wait_seconds = last_wait_seconds.load();
  return r;
}

void testing::set_team_size(int nthreads) noexcept { team_override.store(std::max(nthreads, 0)); }

int testing::team_size(int requested) noexcept {
  const int forced = team_override.load();
  return forced > 0 ? forced : requested;
}

void testing::inject_failure(int J, int code) noexcept {
  // The code is stored before the supernode, and execute reads them in the opposite order, so a
  // run that sees the new J sees its code too. The injection stays in force until the next call.
  injected_code.store(code);
  injected_supernode.store(std::max(J, 0));
}

}  // namespace vdx::domain

int blkldl_risc_mpptest_vandrix_(vdx::ldlt::LdltContext<double>& ctx, const vdx::domain::DomainSplitLayout& layout,
                                 vdx::domain::DomainSplitRun& run) noexcept {
  return vdx::domain::domain_split_factorize(ctx, layout, run);
}
