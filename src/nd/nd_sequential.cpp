/*
 * Turns a caller's graph into a fill-reducing order plus a list of position ranges, one per
 * subdomain. Both entry points share one driver, which builds a 0-based graph, runs the dissection
 * once or twice and converts the last run to the caller's numbering. Each run shrinks the graph,
 * dissects the smaller one in a pool that grows on exhaustion, and maps the positions back.
 * Results stay in local vectors until a run succeeds, so a failure can still hand back the
 * identity order.
 */
#include "nd/nd_sequential.h"

#include <algorithm>
#include <new>
#include <vector>

#include "nd/kit.h"
#include "nd/metis_interim.h"
#include "nd/nd_compress.h"
#include "nd/nd_run.h"

namespace vdx::nd {

// Doubling from 2 gives 8 for t = 5 (2, 4, 8); the second loop test stops at 128 however large t
// is.
int parallel_slots(int t) noexcept {
  if (t <= 1) return 1;
  int s = 2;
  while (s < t && s < 128) s *= 2;
  return s;
}

namespace {

using kit::kidx;

// An exhausted pool gets here only after the last attempt has failed, and it is reported as out of
// memory like a failed allocation.
int nd_error_of(int kit_status) {
  switch (kit_status) {
    case kit::kit_ok: return nd_ok;
    case kit::kit_bad_option: return nd_invalid_input;
    default: return nd_out_of_memory;
  }
}

// One run: invp (n, 0-based positions), ddist (2 slots entries, packed, 0-based), isep (n).
int sequential_run(const SymmetricGraph& g, NdOptions o, int slots, int k, bool compress_after_prune,
                   std::vector<kidx>& invp, std::vector<int>& ddist, std::vector<int>& isep, int& npairs,
                   kit::KitTimers& timers) {
  // `o` is a by-value copy because building the working graph may change its flags and separator
  // count; a second run must start from the caller's options again.
  const kidx n = g.n;
  invp.assign(static_cast<std::size_t>(n), 0);
  isep.assign(static_cast<std::size_t>(n), 0);
  ddist.assign(2 * static_cast<std::size_t>(slots), -1);
  npairs = 0;
  if (n == 0) return kit::kit_ok;

  Working w;
  build_working_graph(n, g.xadj.data(), g.adjncy.data(), o, compress_after_prune, w);
  const RunGraph& rg = w.rg;

  // The dissection of the working graph.
  std::vector<kidx> winvp(static_cast<std::size_t>(rg.n), 0);
  std::vector<int> wsep(static_cast<std::size_t>(rg.n), 0);
  // With ordering flag 2 the recursion records no subdomains, so it gets one slot and k = 1, and
  // the list is made up afterwards.
  const bool one_domain = (o.order_flags & 2) != 0;
  DissectOut out{winvp.data(), ddist.data(), wsep.data(), 1.1f};
  int rc = kit::kit_ok;
  if (rg.n > 0) {
    // The ratio grows 0.7, 0.775, 0.83125 and so on; only exhaustion is retried, any other status
    // ends the loop.
    double x = 0.7;
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt, x = next_ratio(x)) {
      // An abandoned attempt may have left pairs or marks behind, and packing would take stale
      // pairs for real subdomains.
      std::fill(ddist.begin(), ddist.end(), -1);
      std::fill(wsep.begin(), wsep.end(), 0);
      rc = dissect_in_pool(o, 1, 1, 200, rg, w.is_compressed ? 1 : 0, x, out, rg.n, 0, one_domain ? 1 : slots,
                           one_domain ? 1 : k, nullptr, !one_domain, &timers);
      if (rc != kit::kit_exhausted) break;
    }
    if (rc != kit::kit_ok) return rc;
  }
  npairs = pack_pairs(ddist.data(), slots);
  if (one_domain) {
    // This single range already counts input positions, pruned vertices included, so the mapping
    // below gets no pairs to expand.
    std::fill(ddist.begin(), ddist.end(), -1);
    ddist[0] = 0;
    ddist[1] = n - 1;
    npairs = 1;
  }

  // Back to the vertices of the (pruned) input graph.
  working_to_input(w, n, winvp.data(), wsep.data(), invp.data(), isep.data(), one_domain ? nullptr : ddist.data(),
                   one_domain ? 0 : npairs);
  return kit::kit_ok;
}

// Gives 4 for v = 6, and 1 for any v below 2.
int largest_power_of_two_at_most(int v) {
  int p = 1;
  while (2 * p <= v) p *= 2;
  return p;
}

int sequential_entry(int n, const int* xadj, const int* adjncy, int numbering, const int* options, int* perm,
                     int* iperm, int& ndom_request, int* ddist, int& nd, int& error, int& k, int* sepmarks,
                     bool compress_after_prune) noexcept {
  nd = 0;
  const int base = numbering == 1 ? 1 : 0;
  const int slots = domain_slots(ndom_request);
  // Allocates nothing, so it also works after a failed allocation. ndom_request and k keep the
  // caller's values.
  auto fail = [&](int code) {
    for (int i = 0; i < n; ++i) perm[i] = iperm[i] = i + base;
    if (slots > 0 && ddist) std::fill(ddist, ddist + 2 * slots, -1);
    if (sepmarks) std::fill(sepmarks, sepmarks + n, 0);
    nd = 0;
    error = code;
    return code;
  };
  if (n < 0 || slots < 0 || !ddist || (n > 0 && (!xadj || !perm || !iperm))) {
    error = nd_invalid_input;
    if (n > 0 && perm && iperm) return fail(nd_invalid_input);
    nd = 0;
    return nd_invalid_input;
  }
  try {
    SymmetricGraph g;
    int status = make_symmetric_graph(n, xadj, adjncy, base, g);
    if (status != nd_ok) return fail(status);
    const NdOptions o = nd_options_from_words(options);
    kit::KitTimers timers;
    kit::InitTimers(timers, o.debug_level);
    int request = ndom_request, kk = k;
    std::vector<kidx> invp;
    std::vector<int> dd, isep;
    int np = 0;
    for (int run = 0; run < 2; ++run) {
      const int s = domain_slots(request);
      const int rc = sequential_run(g, o, s, kk, compress_after_prune, invp, dd, isep, np, timers);
      if (rc != kit::kit_ok) return fail(nd_error_of(rc));
      // For example, request 8 with k = 2 and 6 subdomains found gives min(6, 8 / 2) = 4, so the
      // second run asks for 4.
      if (run == 1 || np == request || kk == 1) break;
      // Fewer (or more) subdomains than asked for: once more with a smaller request, no marks
      // (a k below 1 divides as 1).
      request = std::clamp(largest_power_of_two_at_most(std::max(1, std::min(np, request / std::max(kk, 1)))), 1, 64);
      kk = 1;
    }
    // The caller's list is sized by the original request, so a second run with fewer slots leaves
    // the tail at -1.
    std::fill(ddist, ddist + 2 * slots, -1);
    for (int i = 0; i < 2 * np; ++i) ddist[i] = dd[i] + base;
    // This scatter must finish before the next loop, which reads each 0-based vertex from perm and
    // overwrites it in place.
    for (int v = 0; v < n; ++v) perm[invp[v]] = v;
    for (int i = 0; i < n; ++i) {
      // Vertex 4 (0-based), if marked, is stored as -5; 0-based output carries no sign, since
      // vertex 0 could not show one.
      const int v = perm[i];
      // Mark the position of a marked vertex in perm; iperm stays a plain inverse.
      perm[i] = (base == 1 && isep[v] == -1) ? -(v + 1) : v + base;
      iperm[i] = invp[i] + base;
    }
    if (sepmarks) std::copy(isep.begin(), isep.end(), sepmarks);
    kit::PrintTimers(timers, o.debug_level);
    ndom_request = request;
    k = kk;
    nd = np;
    error = nd_ok;
    return nd_ok;
  } catch (const std::bad_alloc&) {
    return fail(nd_out_of_memory);
  }
}

}  // namespace

}  // namespace vdx::nd

int METIS41VANDRIX_NodeND_vandrix(int n, const int* xadj, const int* adjncy, int numbering, const int* options,
                                  int* perm, int* iperm, int& ndom_request, int* ddist, int& nd, int& error,
                                  int& k) noexcept {
  return vdx::nd::sequential_entry(n, xadj, adjncy, numbering, options, perm, iperm, ndom_request, ddist, nd, error,
                                   k, nullptr, true);
}

int METIS41VANDRIX_NodeND_vandrix_sep(int n, const int* xadj, const int* adjncy, int numbering,
                                      const int* options, int* perm, int* iperm, int& ndom_request, int* ddist,
                                      int& nd, int& error, int& k, int* sepmarks) noexcept {
  return vdx::nd::sequential_entry(n, xadj, adjncy, numbering, options, perm, iperm, ndom_request, ddist, nd, error,
                                   k, sepmarks, false);
}
