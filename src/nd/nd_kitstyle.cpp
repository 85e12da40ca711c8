// The dissection without a subdomain list: the sequential ordering's working graph, the
// recursion down to leaves of a given size, and the way back to the input's vertices.
#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "nd/kit.h"
#include "nd/metis_interim.h"
#include "nd/nd_run.h"
#include "nd/nd_sequential.h"

// Orders the vertices by dissecting a symmetric working graph and mapping its positions back to
// the n input vertices. Compression or pruning can make that graph smaller, so its positions live
// in winvp until working_to_input expands them. Work stays 0-based throughout; the caller's base
// is added only when perm and iperm are written. Once the arguments pass the first test, a failure
// leaves the identity ordering in both arrays.
int METIS41PARALLELVANDRIX_NodeND_ord(int n, const int* xadj, const int* adjncy, int numbering, const int* options,
                                      int* perm, int* iperm, float ubfactor, int leaf_mmd, int leaf_size) noexcept {
  using namespace vdx::nd;
  using kit::kidx;
  const int base = numbering == 1 ? 1 : 0;
  // This must return directly, since fail writes through perm and iperm for n > 0.
  if (n < 0 || (n > 0 && (!xadj || !perm || !iperm))) return nd_invalid_input;
  auto fail = [&](int code) {
    for (int i = 0; i < n; ++i) perm[i] = iperm[i] = i + base;
    return code;
  };
  // The negated range test also rejects a NaN ubfactor, for which both comparisons are false.
  if (leaf_size < 1 || !(ubfactor >= 1.0f && ubfactor <= 1.0e6f)) return fail(nd_invalid_input);
  try {
    SymmetricGraph g;
    const int status = make_symmetric_graph(n, xadj, adjncy, base, g);
    if (status != nd_ok) return fail(status);
    NdOptions o = nd_options_from_words(options);
    kit::KitTimers timers;
    kit::InitTimers(timers, o.debug_level);
    Working w;
    build_working_graph(n, g.xadj.data(), g.adjncy.data(), o, false, w);
    std::vector<kidx> winvp(static_cast<std::size_t>(w.rg.n), 0);
    const DissectOut out{winvp.data(), nullptr, nullptr, ubfactor};
    int rc = kit::kit_ok;
    double x = 0.7;
    if (w.rg.n > 0)
      for (int attempt = 0; attempt < kMaxAttempts; ++attempt, x = next_ratio(x)) {
        rc = dissect_in_pool(o, 1, leaf_mmd, leaf_size, w.rg, w.is_compressed ? 1 : 0, x, out, w.rg.n, 0, 0, 0,
                             nullptr, false, &timers);
        // Only an exhausted pool earns another attempt with the next ratio; success and other
        // errors end the loop.
        if (rc != kit::kit_exhausted) break;
      }
    if (rc == kit::kit_bad_option) return fail(nd_invalid_input);
    if (rc != kit::kit_ok) return fail(nd_out_of_memory);
    std::vector<kidx> invp(static_cast<std::size_t>(n));
    working_to_input(w, n, winvp.data(), nullptr, invp.data(), nullptr, nullptr, 0);
    // With base 1, invp {2, 0, 1} gives perm {2, 3, 1} and iperm {3, 1, 2}: values shift, indices
    // do not.
    for (int v = 0; v < n; ++v) perm[invp[v]] = v + base;
    for (int v = 0; v < n; ++v) iperm[v] = invp[v] + base;
    kit::PrintTimers(timers, o.debug_level);
    return nd_ok;
  } catch (const std::bad_alloc&) {
    // The function is noexcept, so a bad_alloc leaving it would terminate the program.
    return fail(nd_out_of_memory);
  }
}

int METIS41PARALLELVANDRIX_NodeND(int n, const int* xadj, const int* adjncy, int numbering, const int* options,
                                  int* perm, int* iperm) noexcept {
  return METIS41PARALLELVANDRIX_NodeND_ord(n, xadj, adjncy, numbering, options, perm, iperm, 1.1f, 1, 200);
}
