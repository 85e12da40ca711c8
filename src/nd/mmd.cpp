// Multiple minimum degree on the quotient graph (see mmd.h for the storage conventions).
#include "nd/mmd.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "core/one_based.h"

namespace vdx::nd {
namespace {

using core::ConstRef1;
using core::Ref1;

bool fits(std::size_t size, int n) { return size >= static_cast<std::size_t>(n); }

// The elimination engine over one state. Every member function works in the state's arrays
// only; nothing is allocated.
class Engine {
 public:
  explicit Engine(MmdState& s)
      : s_(s),
        n_(s.n),
        maxint_(s.maxint),
        xadj_{s.xadj.data()},
        adj_{s.adjncy.data()},
        head_{s.degree_head.data()},
        next_{s.degree_next.data()},
        prev_{s.degree_prev.data()},
        size_{s.super_size.data()},
        link_{s.node_link.data()},
        mark_{s.marker.data()},
        cons_{s.constraint.empty() ? nullptr : s.constraint.data()} {}

  void init();
  void eliminate(int v);
  void update(int chain);
  void loop();

 private:
  bool failed() const { return s_.status != kMmdOk; }
  void fail() {
    if (s_.status == kMmdOk) s_.status = kMmdInconsistent;
  }
  bool constrained(int v) const { return s_.constrained && cons_.p != nullptr && cons_(v) != 0; }
  // A node that is neither eliminated nor merged.
  bool live(int v) const { return size_(v) > 0 && next_(v) >= 0; }

  // Advances the visit tag by one; at maxint every marker below maxint is cleared.
  void bump_tag() {
    if (++s_.tag >= maxint_) reset_tags();
  }
  void reset_tags() {
    s_.tag = 1;
    for (int i = 1; i <= n_; ++i)
      if (mark_(i) < maxint_) mark_(i) = 0;
  }

  // Takes v out of its bucket list (v must be in one).
  void unlink(int v) {
    const int p = prev_(v);
    const int q = next_(v);
    if (q > 0) prev_(q) = p;
    if (p > 0) {
      next_(p) = q;
    } else if (-p >= 1 && -p <= n_) {
      head_(-p) = q;
    } else {
      fail();
    }
  }
  // Puts v at the head of bucket b.
  void push(int v, int b) {
    const int first = head_(b);
    next_(v) = first;
    prev_(v) = -b;
    if (first > 0) prev_(first) = v;
    head_(b) = v;
  }
  // Inserts v with the reach weight deg (its own size included): bucket = external degree + 1.
  void insert(int v, int deg) {
    const int b = deg - size_(v) + 1;
    if (b < 1 || b > n_) return fail();
    push(v, b);
    s_.mindeg = std::min(s_.mindeg, b);
  }

  // Visits the positive entries of the list of x, following -e continuations into the
  // storage of element e and stopping at a 0 entry or at the end of the storage. The visitor
  // may write behind the read position (the elimination does).
  template <class Visit>
  void walk(int x, Visit&& visit) {
    int block = x;
    for (int jumps = 0; jumps <= n_; ++jumps) {
      const int stop = xadj_(block + 1) - 1;
      int continuation = 0;
      for (int i = xadj_(block); i <= stop; ++i) {
        const int entry = adj_(i);
        if (entry == 0) return;
        if (entry < 0) {
          continuation = -entry;
          break;
        }
        if (entry > n_) return fail();
        visit(entry);
        if (failed()) return;
      }
      if (continuation == 0) return;
      if (continuation > n_) return fail();
      block = continuation;
    }
    fail();
  }

  // Sum of the sizes of the unmarked live nodes that v reaches through its quotient
  // neighbours (uneliminated neighbours and the members of its element neighbours); every
  // node counted is marked with the current tag.
  int reach_weight(int v) {
    const int tag = s_.tag;
    int weight = 0;
    const int stop = xadj_(v + 1) - 1;
    for (int i = xadj_(v); i <= stop; ++i) {
      const int nb = adj_(i);
      if (nb == 0) break;
      if (nb < 0 || nb > n_) {
        fail();
        break;
      }
      if (mark_(nb) >= tag) continue;
      mark_(nb) = tag;
      if (next_(nb) >= 0) {
        weight += size_(nb);
        continue;
      }
      walk(nb, [&](int m) {
        if (mark_(m) < tag && live(m)) {
          mark_(m) = tag;
          weight += size_(m);
        }
      });
    }
    return weight;
  }

  // Degree from scratch for a node left out of the buckets, then its insertion.
  void reinsert(int v) {
    bump_tag();
    mark_(v) = s_.tag;
    const int deg = size_(v) + reach_weight(v);
    insert(v, deg);
  }

  void merge(int node, int into) {
    size_(into) += size_(node);
    size_(node) = 0;
    mark_(node) = maxint_;
    next_(node) = -into;
    prev_(node) = -maxint_;
  }

  void release_constraints();

  MmdState& s_;
  const int n_;
  const int maxint_;
  ConstRef1 xadj_;
  Ref1 adj_, head_, next_, prev_, size_, link_, mark_;
  Ref1 cons_;
};

void Engine::init() {
  for (int i = 1; i <= n_; ++i) {
    head_(i) = 0;
    mark_(i) = 0;
    link_(i) = 0;
    size_(i) = 1;
  }
  // Bucket d holds the nodes of degree d - 1; pushing in increasing node order puts the
  // last node of a degree at the head of its bucket.
  for (int v = 1; v <= n_; ++v) {
    const int b = xadj_(v + 1) - xadj_(v) + 1;
    if (b < 1 || b > n_) return fail();
    push(v, b);
  }
}

void Engine::eliminate(int v) {
  const int tag = s_.tag;
  mark_(v) = tag;

  // Reachable set, step 1: the uneliminated neighbours stay in v's list (compacted from its
  // start); the element neighbours are chained through node_link to be absorbed.
  const int begin = xadj_(v);
  const int end = xadj_(v + 1) - 1;
  int absorbed = 0;
  int rloc = begin;  // next free slot of the list being written
  int rlmt = end;    // last slot of the current storage block (kept for a continuation)
  for (int i = begin; i <= end; ++i) {
    const int nb = adj_(i);
    if (nb == 0) break;
    if (nb < 0 || nb > n_) return fail();
    if (mark_(nb) >= tag) continue;
    mark_(nb) = tag;
    if (next_(nb) < 0) {
      link_(nb) = absorbed;
      absorbed = nb;
    } else {
      adj_(rloc++) = nb;
    }
  }

  // Step 2: append the unmarked uneliminated members of every absorbed element. When the
  // current block is full its last slot links to the storage of an absorbed element, which
  // has been read up to at least the write position.
  for (int e = absorbed; e > 0; e = link_(e)) {
    adj_(rlmt) = -e;
    walk(e, [&](int node) {
      if (mark_(node) >= tag || next_(node) < 0) return;
      mark_(node) = tag;
      while (rloc >= rlmt) {
        const int block = -adj_(rlmt);
        if (block < 1 || block > n_ || next_(block) >= 0) return fail();
        rloc = xadj_(block);
        rlmt = xadj_(block + 1) - 1;
      }
      adj_(rloc++) = node;
    });
    if (failed()) return;
  }
  if (rloc <= rlmt) adj_(rloc) = 0;

  // Step 3: every node r of the new element leaves its bucket and drops from its list the
  // neighbours marked now (members of the element, absorbed elements). A node left without
  // neighbours joins v (mass elimination); the others wait for an update with v appended
  // to their lists as an element neighbour.
  walk(v, [&](int r) {
    const int p = prev_(r);
    if (p != 0 && p != -maxint_) unlink(r);
    const int jbegin = xadj_(r);
    const int jend = xadj_(r + 1) - 1;
    int keep = jbegin;
    for (int j = jbegin; j <= jend; ++j) {
      const int nb = adj_(j);
      if (nb == 0) break;
      if (mark_(nb) < tag) adj_(keep++) = nb;
    }
    const int kept = keep - jbegin;
    if (kept <= 0 && !constrained(r)) {
      merge(r, v);
      return;
    }
    next_(r) = kept + 1;
    prev_(r) = 0;
    if (keep > jend) return fail();
    adj_(keep++) = v;
    if (keep <= jend) adj_(keep) = 0;
  });
}

void Engine::update(int chain) {
  for (int e = chain; e > 0 && !failed();) {
    const int next_element = link_(e);

    int members = 0;
    int free_members = 0;
    walk(e, [&](int m) {
      if (!live(m)) return;
      ++members;
      if (!constrained(m)) ++free_members;
    });
    if (failed()) return;
    if (s_.constrained && free_members == 0) {
      // Only constrained members: the update waits for the release.
      if (members > 0) {
        link_(e) = s_.deferred_chain;
        s_.deferred_chain = e;
      }
      e = next_element;
      continue;
    }

    // The members of e carry mtag; each node updated below takes a fresh tag in
    // (tag, mtag), so at most `members` tags are used before mtag.
    if (s_.tag >= maxint_ - members - 1) reset_tags();
    const int mtag = s_.tag + members + 1;

    // deg0 = |e| (sizes summed); the members to update are split into those with exactly two
    // quotient neighbours (e and one other) and the rest.
    int deg0 = 0;
    int q2 = 0;
    int qx = 0;
    walk(e, [&](int m) {
      if (!live(m)) return;
      deg0 += size_(m);
      mark_(m) = mtag;
      if (prev_(m) != 0 || constrained(m)) return;
      if (next_(m) == 2) {
        link_(m) = q2;
        q2 = m;
      } else {
        link_(m) = qx;
        qx = m;
      }
    });
    if (failed()) return;

    // Two-neighbour nodes: deg = |e| + |other|. A member of the other element that is also in
    // e is indistinguishable from u when it has the same two neighbours (merged into u), else
    // it is outmatched by u and its update waits.
    for (int u = q2; u > 0 && !failed(); u = link_(u)) {
      if (prev_(u) != 0) continue;
      const int tag = ++s_.tag;
      int deg = deg0;
      const int first = xadj_(u);
      int other = adj_(first);
      if (other == e) other = adj_(first + 1);
      if (other < 1 || other > n_ || size_(other) == 0) return fail();
      if (next_(other) >= 0) {
        deg += size_(other);
      } else {
        walk(other, [&](int node) {
          if (node == u || !live(node)) return;
          if (mark_(node) < tag) {
            mark_(node) = tag;
            deg += size_(node);
            return;
          }
          if (prev_(node) != 0 || constrained(node)) return;
          if (next_(node) == 2) {
            merge(node, u);
          } else {
            prev_(node) = -maxint_;
          }
        });
      }
      insert(u, deg);
    }

    // Other nodes: deg = |e| + the sizes of everything else they reach.
    for (int u = qx; u > 0 && !failed(); u = link_(u)) {
      if (prev_(u) != 0) continue;
      ++s_.tag;
      const int deg = deg0 + reach_weight(u);
      insert(u, deg);
    }

    s_.tag = mtag;
    e = next_element;
  }
}

// Once only constrained nodes remain: drop the constraint, update the deferred elements,
// and put back into the buckets every live node that is still out of them (a constrained
// node met at a bucket head or an isolated one has no element to bring it back).
void Engine::release_constraints() {
  s_.constrained = false;
  for (int i = 1; i <= n_ && cons_.p != nullptr; ++i) cons_(i) = 0;
  s_.ncon = 0;
  const int chain = s_.deferred_chain;
  s_.deferred_chain = 0;
  s_.mindeg = 1;
  update(chain);
  for (int v = 1; v <= n_ && !failed(); ++v)
    if (live(v) && (prev_(v) == 0 || prev_(v) == -maxint_)) reinsert(v);
}

void Engine::loop() {
  int num = 1;  // next elimination number

  // Isolated nodes first, in bucket order. A constrained one is only taken out of the
  // bucket: it waits, out of the lists, for the release.
  for (int v = head_(1); v > 0 && v <= n_;) {
    const int after = next_(v);
    if (constrained(v)) {
      next_(v) = 1;
      prev_(v) = 0;
    } else {
      mark_(v) = maxint_;
      next_(v) = -num;
      ++num;
    }
    v = after;
  }
  head_(1) = 0;
  s_.tag = 1;
  s_.mindeg = 2;

  const int delta = s_.delta;
  for (;;) {
    if (failed()) return;
    // Stop test: with the constraint in force the free nodes are done once n - ncon nodes
    // are numbered; otherwise the ordering is done once n nodes are.
    if (num > (s_.constrained ? n_ - s_.ncon : n_)) {
      if (!s_.constrained) break;
      if (s_.release != 0) {
        release_constraints();
        continue;
      }
      for (int v = 1; v <= n_; ++v)
        if (cons_(v) != 0) next_(v) = -cons_(v);
      break;
    }

    // Smallest non-empty bucket; one pass eliminates from buckets mindeg..mindeg + delta.
    while (s_.mindeg <= n_ && head_(s_.mindeg) <= 0) ++s_.mindeg;
    if (s_.mindeg > n_) return fail();
    const long long limit = static_cast<long long>(s_.mindeg) + delta;
    int chain = 0;
    bool last = false;
    for (;;) {
      const int v = s_.mindeg <= n_ ? head_(s_.mindeg) : 0;
      if (v <= 0) {
        if (++s_.mindeg > limit || s_.mindeg > n_) break;
        continue;
      }
      unlink(v);
      if (constrained(v)) {
        prev_(v) = 0;
        continue;
      }
      next_(v) = -num;
      s_.fill_estimate += static_cast<std::int64_t>(s_.mindeg) + size_(v) - 2;
      if (num + size_(v) > n_) {
        last = true;
        break;
      }
      bump_tag();
      eliminate(v);
      if (failed()) return;
      num += size_(v);
      link_(v) = chain;
      chain = v;
      if (delta < 0) break;
    }
    if (last || num > n_) break;
    update(chain);
  }
}

}  // namespace

int check_ordering_graph(int n, std::span<const int> xadj, std::span<int> adjncy_work, std::span<int> cursor) {
  if (n < 0) return kMmdInvalidArgument;
  if (n == 0) return kMmdOk;
  if (!fits(xadj.size(), n + 1) || !fits(cursor.size(), n)) return kMmdInvalidArgument;
  if (xadj[0] != 1) return kMmdInvalidGraph;
  for (int v = 0; v < n; ++v)
    if (xadj[v + 1] < xadj[v]) return kMmdInvalidGraph;
  const std::size_t total = static_cast<std::size_t>(xadj[n]) - 1;
  if (total > adjncy_work.size()) return kMmdInvalidGraph;

  // Entries in 1..n, no self loop, each list strictly increasing (sorted here if needed).
  for (int v = 1; v <= n; ++v) {
    int* first = adjncy_work.data() + (xadj[v - 1] - 1);
    int* last = adjncy_work.data() + (xadj[v] - 1);
    bool sorted = true;
    for (int* p = first; p != last; ++p) {
      if (*p < 1 || *p > n || *p == v) return kMmdInvalidGraph;
      if (p != first && p[-1] >= *p) sorted = false;
    }
    if (!sorted) {
      std::sort(first, last);
      if (std::adjacent_find(first, last) != last) return kMmdInvalidGraph;
    }
  }

  // Symmetry: visiting v = 1..n in order, the entries u < v of v's list must have been
  // matched, in increasing order, by the lists of u that contain v; cursor(v) marks the
  // first unmatched entry of v's list.
  for (int v = 0; v < n; ++v) cursor[v] = xadj[v] - 1;
  for (int v = 1; v <= n; ++v) {
    const int stop = xadj[v] - 1;
    int i = cursor[v - 1];
    if (i < stop && adjncy_work[i] < v) return kMmdInvalidGraph;
    for (; i < stop; ++i) {
      const int u = adjncy_work[i];
      int& c = cursor[u - 1];
      if (c >= xadj[u] - 1 || adjncy_work[c] != v) return kMmdInvalidGraph;
      ++c;
    }
  }
  return kMmdOk;
}

void mmdint_vandrix_(MmdState& s) {
  if (s.n <= 0) return;
  Engine(s).init();
}

void pmmdelm_vandrix_(MmdState& s, int v) {
  if (v < 1 || v > s.n) {
    if (s.status == kMmdOk) s.status = kMmdInconsistent;
    return;
  }
  Engine(s).eliminate(v);
}

void mmdupd_vandrix_(MmdState& s, int element_chain) { Engine(s).update(element_chain); }

bool mmdnum_vandrix_(int n, std::span<int> perm, std::span<int> invp, std::span<const int> super_size) {
  if (n <= 0) return true;
  if (!fits(perm.size(), n) || !fits(invp.size(), n) || !fits(super_size.size(), n)) return false;
  Ref1 p{perm.data()};
  Ref1 q{invp.data()};
  ConstRef1 size{super_size.data()};

  // perm(node) := its elimination number (> 0) for a representative, -(representative) for
  // a merged node.
  for (int node = 1; node <= n; ++node) p(node) = size(node) <= 0 ? q(node) : -q(node);

  // A merged node takes the next number reserved after the root of its chain; the chain is
  // then pointed at the root directly.
  for (int node = 1; node <= n; ++node) {
    if (p(node) > 0) continue;
    int root = node;
    for (int steps = 0; p(root) <= 0; ++steps) {
      root = -p(root);
      if (root < 1 || root > n || steps > n) return false;
    }
    const int num = p(root) + 1;
    q(node) = -num;
    p(root) = num;
    for (int f = node;;) {
      const int up = -p(f);
      if (up <= 0) break;
      p(f) = -root;
      f = up;
    }
  }

  // invp(node) := its number, perm(number) := node.
  std::fill(perm.begin(), perm.begin() + n, 0);
  for (int node = 1; node <= n; ++node) {
    const int num = -q(node);
    if (num < 1 || num > n || p(num) != 0) return false;
    q(node) = num;
    p(num) = node;
  }
  return true;
}

int minimum_degree_loop(MmdState& s) {
  if (s.n <= 0) return s.status;
  if (s.status != kMmdOk) return s.status;
  Engine(s).loop();
  if (s.status != kMmdOk) return s.status;
  if (!mmdnum_vandrix_(s.n, s.degree_prev, s.degree_next, s.super_size)) s.status = kMmdInconsistent;
  return s.status;
}

int pmmd_vandrix_(MmdState& s) {
  if (s.n <= 0) return s.status;
  mmdint_vandrix_(s);
  return minimum_degree_loop(s);
}

namespace {

bool state_arrays_fit(int n, std::span<const int> xadj, std::span<int> invp, std::span<int> perm, const MmdWork& work) {
  return fits(xadj.size(), n + 1) && fits(invp.size(), n) && fits(perm.size(), n) && fits(work.degree_head.size(), n) &&
         fits(work.super_size.size(), n) && fits(work.node_link.size(), n) && fits(work.marker.size(), n);
}

}  // namespace

MmdState make_mmd_state(int n, std::span<const int> xadj, std::span<int> adjncy_work, const MmdControl& control,
                        std::span<int> invp, std::span<int> perm, const MmdWork& work) {
  MmdState s;
  s.n = n;
  s.xadj = xadj;
  s.adjncy = adjncy_work;
  s.degree_head = work.degree_head;
  s.degree_next = invp;
  s.degree_prev = perm;
  s.super_size = work.super_size;
  s.node_link = work.node_link;
  s.marker = work.marker;
  s.maxint = control.maxint;
  // Any delta above n behaves as n; any negative delta as -1 (one node per pass).
  s.delta = std::clamp(control.delta, -1, std::max(n, 0));
  return s;
}

int check_mmd_arguments(int n, std::span<const int> xadj, std::span<int> adjncy_work, const MmdControl& control,
                        std::span<int> invp, std::span<int> perm, const MmdWork& work) {
  if (n < 0) return kMmdInvalidArgument;
  if (n == 0) return kMmdOk;
  if (!state_arrays_fit(n, xadj, invp, perm, work)) return kMmdInvalidArgument;
  // -maxint must differ from every -(bucket) and leave room for the tags.
  if (control.maxint <= n + 1) return kMmdInvalidArgument;
  return check_ordering_graph(n, xadj, adjncy_work, work.marker);
}

int gepmmd_vandrix_(int n, std::span<const int> xadj, std::span<int> adjncy_work, const MmdControl& control,
                    std::span<int> invp, std::span<int> perm, const MmdWork& work) {
  const int rc = check_mmd_arguments(n, xadj, adjncy_work, control, invp, perm, work);
  if (rc != kMmdOk || n == 0) return rc;
  MmdState s = make_mmd_state(n, xadj, adjncy_work, control, invp, perm, work);
  return pmmd_vandrix_(s);  // the fill estimate is not needed by the callers
}

int minimum_degree_ordering(int n, std::span<const int> xadj, std::span<const int> adjncy, const MmdControl& control,
                            std::span<int> perm, std::span<int> invp) {
  if (n < 0 || !fits(xadj.size(), n + 1)) return kMmdInvalidArgument;
  if (n == 0) return kMmdOk;
  if (xadj[0] != 1 || xadj[n] < 1 || static_cast<std::size_t>(xadj[n] - 1) > adjncy.size()) return kMmdInvalidGraph;
  std::vector<int> copy(adjncy.begin(), adjncy.begin() + (xadj[n] - 1));
  std::vector<int> work(4 * static_cast<std::size_t>(n));
  const std::span<int> w(work);
  const std::size_t un = static_cast<std::size_t>(n);
  const MmdWork mw{w.subspan(0, un), w.subspan(un, un), w.subspan(2 * un, un), w.subspan(3 * un, un)};
  return gepmmd_vandrix_(n, xadj, copy, control, invp, perm, mw);
}

}  // namespace vdx::nd
