/*
 * Validates the caller's graph and workspace, turns user option words into library options, runs a
 * fill-reducing ordering and translates its outcome into status codes. The METIS entry points
 * share the input check and the status mapping: the driver for choice 3 builds an options array
 * and hands it to the METIS 5.1 routine here, while the one for choice 2 and the 64-bit entry
 * point call the METIS 4 style services. Results are 1-based for the drivers, and a caller turns
 * the returned status into an internal code as a separate step. Allocation failures are caught and
 * become codes, since the entry points are noexcept.
 */
#include "analysis/metis_drivers.h"

#include <amd.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <new>
#include <vector>

#include "nd/metis_interim.h"
#include "nd/nd_sequential.h"  // the library's own orderings behind the exported names

namespace vdx::analysis {

// AMD is decoded apart from METIS because the two libraries reuse the same numbers: 1 is METIS_OK
// but AMD_OK_BUT_JUMBLED, and -2 is an input error in both. For METIS the code is computed, so
// choice 3 with METIS_ERROR_MEMORY gives 3000 + 30 + 2 = 3032.
int ordering_internal_code(int choice, int status) noexcept {
  const int base = 3000 + 10 * choice;
  if (choice == 4) {
    switch (status) {
      case AMD_OK:
      // Jumbled means unsorted or duplicate row entries; AMD still delivers a valid ordering, so
      // it counts as success.
      case AMD_OK_BUT_JUMBLED: return 0;
      case AMD_INVALID: return ordering_amd_input;
      case AMD_OUT_OF_MEMORY: return ordering_amd_memory;
      default: return ordering_amd_failed;
    }
  }
  switch (status) {
    case METIS_OK: return 0;
    case METIS_ERROR_INPUT: return base + 1;
    case METIS_ERROR_MEMORY: return base + 2;
    default: return base + 3;
  }
}

int max_degree(int n, const int* xadj) noexcept {
  int maxdeg = 1;
  if (n <= 0 || !xadj) return maxdeg;
  for (int i = 0; i < n; ++i) maxdeg = std::max(maxdeg, xadj[i + 1] - xadj[i]);
  return maxdeg;
}

std::array<int, 8> metis4_option_words(int n, const int* xadj, const int* user_words, int parallel_metis) noexcept {
  std::array<int, 8> words{};  // eight zeros: the ordering's defaults
  // The first word is the switch: when it is zero, words 2 to 8 are ignored even if they are set.
  if (user_words && user_words[0] != 0) {
    if (parallel_metis != 1) std::copy(user_words, user_words + 8, words.begin());
    return words;
  }
  // The division truncates and the comparison is strict. With n = 100 the limit is 12: a largest
  // degree of 11 keeps the zeros, 12 selects the explicit words.
  if (!(n / 8 > max_degree(n, xadj))) words = {1, 3, 1, 2, 0, 1, 200, 1};
  return words;
}

void metis51_options(int n, const int* xadj, const int* user_words, idx_t options[METIS_NOPTIONS]) noexcept {
  METIS_SetDefaultOptions(options);
  options[METIS_OPTION_NUMBERING] = 1;
  if (user_words && user_words[0] != 0) {
    if (user_words[1] == 1) options[METIS_OPTION_CTYPE] = METIS_CTYPE_RM;
    if (user_words[1] == 2 || user_words[1] == 3) options[METIS_OPTION_CTYPE] = METIS_CTYPE_SHEM;
    options[METIS_OPTION_PTYPE] = user_words[2];
    options[METIS_OPTION_RTYPE] = user_words[3];
    options[METIS_OPTION_DBGLVL] = user_words[4];
    if (user_words[5] != 0) options[METIS_OPTION_COMPRESS] = 1;
    options[METIS_OPTION_PFACTOR] = user_words[6];
    options[METIS_OPTION_NSEPS] = user_words[7];
  } else if (max_degree(n, xadj) >= n / 8) {
    // Same threshold as in metis4_option_words, written the other way round: n = 100 with a
    // largest degree of 12 raises the factor, 11 leaves the default.
    options[METIS_OPTION_PFACTOR] = 200;
  }
}

namespace {

int metis_status_of(int nd_error) {
  switch (nd_error) {
    case nd::nd_ok: return METIS_OK;
    case nd::nd_out_of_memory: return METIS_ERROR_MEMORY;
    case nd::nd_invalid_input: return METIS_ERROR_INPUT;
    default: return METIS_ERROR;
  }
}

// The request must fit the caller's domain list: 2 * P ints.
bool driver_input_usable(const MetisDriverInput& in, const int* invp, const int* perm, const int* ddist) {
  // A negative slot count marks an unusable request. The product is formed in 64 bits so that
  // doubling cannot overflow; a request of 5 rounds up to 8 slots and needs 16 ints.
  const int slots = nd::domain_slots(in.ndom_request);
  if (slots < 0 || 2 * static_cast<std::int64_t>(slots) > in.ddist_length || !ddist) return false;
  // An empty graph needs no arrays, so null pointers are accepted only when n is 0.
  return in.n >= 0 && (in.n == 0 || (in.xadj && invp && perm));
}

}  // namespace

}  // namespace vdx::analysis

using vdx::analysis::MetisDriverInput;

int gepmetis_vandrix_(const MetisDriverInput& in, int* invp, int* perm, int& nd, int* ddist, int& k) noexcept {
  // Cleared before the check, so a rejected call reports no subdomains.
  nd = 0;
  if (!vdx::analysis::driver_input_usable(in, invp, perm, ddist)) return METIS_ERROR_INPUT;
  const std::array<int, 8> words =
      vdx::analysis::metis4_option_words(in.n, in.xadj, in.metis_options, in.parallel_metis);
  std::fill(perm, perm + in.n, 0);
  // The input struct is const, so the service works on a local request, and its final value is not
  // passed back to the caller.
  int request = in.ndom_request, error = 0;
  if (in.parallel_metis == 1)
    METIS41PARALLELVANDRIX_NodeND_vandrix(in.n, in.xadj, in.adjncy, 1, words.data(), perm, invp, request, ddist, nd,
                                          error);
  else
    METIS41VANDRIX_NodeND_vandrix(in.n, in.xadj, in.adjncy, 1, words.data(), perm, invp, request, ddist, nd, error, k);
  return vdx::analysis::metis_status_of(error);
}

int gepmetis51_vandrix_(const MetisDriverInput& in, int* invp, int* perm, int& nd, int* ddist, int& k) noexcept {
  nd = 0;
  if (!vdx::analysis::driver_input_usable(in, invp, perm, ddist)) return METIS_ERROR_INPUT;
  idx_t options[METIS_NOPTIONS];
  vdx::analysis::metis51_options(in.n, in.xadj, in.metis_options, options);
  std::fill(perm, perm + in.n, 0);
  return METIS51VANDRIX_NodeND_vandrix(in.n, in.xadj, in.adjncy, options, perm, invp, in.ndom_request, ddist, nd, k);
}

int METIS51VANDRIX_NodeND_vandrix(int n, const int* xadj, const int* adjncy, const idx_t* options, int* perm,
                                  int* iperm, int ndom_request, int* ddist, int& nd, int& k) noexcept {
  using namespace vdx::nd;
  nd = 0;
  idx_t opts[METIS_NOPTIONS];
  if (options)
    std::copy(options, options + METIS_NOPTIONS, opts);
  else
    METIS_SetDefaultOptions(opts);
  // Any numbering value other than 1 is treated as 0-based.
  const int base = opts[METIS_OPTION_NUMBERING] == 1 ? 1 : 0;
  const int slots = domain_slots(ndom_request);
  if (slots < 0 || n < 0 || !ddist || (n > 0 && (!xadj || !perm || !iperm))) return METIS_ERROR_INPUT;
  const int entries = 2 * slots;
  // Entries beyond the nd pairs written at the end keep this -1, and after a failure the whole
  // list does.
  std::fill(ddist, ddist + entries, -1);

  int status = nd_ok;
  Dissection d;
  try {
    // Reserving first makes a shortage of memory show up before any graph is built; the later
    // steps are then skipped.
    d.sepmark.reserve(static_cast<std::size_t>(n));
  } catch (const std::bad_alloc&) {
    std::printf("\nError in METIS5.1 - allocate of isep of size %i ", n);
    std::fflush(stdout);
    status = nd_out_of_memory;
  }
  if (status == nd_ok) {
    try {
      SymmetricGraph g;  // its empty xadj already takes memory
      status = make_symmetric_graph(n, xadj, adjncy, base, g);
      if (status == nd_ok) {
        DissectionSettings settings;
        std::copy(opts, opts + METIS_NOPTIONS, settings.options);
        const idx_t pfactor = opts[METIS_OPTION_PFACTOR];
        // PFACTOR counts in tenths: 200 becomes 20.0. Zero or a negative value gives 0.0.
        settings.prune_factor = pfactor > 0 ? 0.1 * static_cast<double>(pfactor) : 0.0;
        settings.compress_after_pruning = false;  // as METIS_NodeND: pruning switches compression off
        settings.component_order = opts[METIS_OPTION_CCORDER] == 1;
        settings.leaf_size = 120;
        // The separator marks are not part of this ordering's results: nothing is marked.
        status = nested_dissection(g, settings, slots, 1, d);
      }
    } catch (const std::bad_alloc&) {
      status = nd_out_of_memory;
    }
  }
  if (status != nd_ok) {
    // A failed run still leaves a valid permutation, the identity in the caller's numbering, while
    // nd stays 0 and k keeps its input value.
    for (int i = 0; i < n; ++i) perm[i] = iperm[i] = i + base;
    return vdx::analysis::metis_status_of(status);
  }
  for (int i = 0; i < n; ++i) {
    // The dissection works 0-based, so vertices and positions alike are shifted: with base 1 the
    // domain pair (0, 4) becomes (1, 5).
    perm[i] = d.perm[i] + base;
    iperm[i] = d.iperm[i] + base;
  }
  for (int i = 0; i < 2 * d.nd; ++i) ddist[i] = d.ddist[i] + base;
  nd = d.nd;
  k = 1;
  return METIS_OK;
}

void i8metis_(std::int64_t n, std::int64_t adj_length, const std::int64_t* xadj, const std::int64_t* adjncy,
              std::int64_t* options, std::int64_t* perm, std::int64_t* iperm, std::int64_t& ndom_request,
              std::int64_t ddist_length, std::int64_t* ddist, std::int64_t& nd, std::int64_t& error,
              std::int64_t parallel, std::int64_t& k) noexcept {
  constexpr std::int64_t int_max = std::numeric_limits<int>::max();
  constexpr std::int64_t int_min = std::numeric_limits<int>::min();
  const auto fits = [](std::int64_t v) { return v >= int_min && v <= int_max; };
  nd = 0;
  // Preset so that each early return below reports invalid input; only the end of the run or a
  // failed allocation replaces it.
  error = vdx::nd::nd_invalid_input;
  // n equal to the int maximum is refused too, because n + 1 row starts must remain countable in
  // an int.
  if (n < 0 || n >= int_max || adj_length < 0 || adj_length > int_max || !fits(ndom_request) || !fits(k) ||
      !ddist || (n > 0 && (!xadj || !perm || !iperm)))
    return;
  const int request32 = static_cast<int>(ndom_request);
  const int slots = vdx::nd::domain_slots(request32);
  if (slots < 0 || 2 * static_cast<std::int64_t>(slots) > ddist_length) return;
  try {
    // The 32-bit copies: xadj(n+1) - 1 must not pass the adjacency entries given.
    std::vector<int> xadj32(static_cast<std::size_t>(n) + 1, 1);
    if (n > 0) {
      for (std::int64_t i = 0; i <= n; ++i) {
        if (!fits(xadj[i])) return;
        xadj32[i] = static_cast<int>(xadj[i]);
      }
      // Checked before adjncy is read: the last row start fixes how many entries the loop below
      // copies.
      if (xadj[n] - 1 > adj_length || xadj[n] < 1 || (xadj[n] > 1 && !adjncy)) return;
    }
    const std::int64_t entries = n > 0 ? xadj[n] - 1 : 0;
    std::vector<int> adjncy32(static_cast<std::size_t>(entries));
    for (std::int64_t p = 0; p < entries; ++p) {
      if (!fits(adjncy[p])) return;
      adjncy32[p] = static_cast<int>(adjncy[p]);
    }
    int words[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    if (options)
      for (int w = 0; w < 8; ++w) {
        if (!fits(options[w])) return;
        words[w] = static_cast<int>(options[w]);
      }
    const int n32 = static_cast<int>(n);
    std::vector<int> perm32(static_cast<std::size_t>(n)), iperm32(static_cast<std::size_t>(n));
    std::vector<int> ddist32(2 * static_cast<std::size_t>(slots), -1);
    int request = request32, nd32 = 0, error32 = 0, k32 = static_cast<int>(k);
    if (parallel == 1)
      METIS41PARALLELVANDRIX_NodeND_vandrix(n32, xadj32.data(), adjncy32.data(), 1, words, perm32.data(),
                                            iperm32.data(), request, ddist32.data(), nd32, error32);
    else
      METIS41VANDRIX_NodeND_vandrix(n32, xadj32.data(), adjncy32.data(), 1, words, perm32.data(), iperm32.data(),
                                    request, ddist32.data(), nd32, error32, k32);
    // The caller's arrays are first written here, after the allocations above, so running out of
    // memory there leaves them untouched. The copy back does not depend on error32.
    for (std::int64_t i = 0; i < n; ++i) {
      perm[i] = perm32[i];
      iperm[i] = iperm32[i];
    }
    if (options)
      for (int w = 0; w < 8; ++w) options[w] = words[w];
    // The copy covers all 2 * slots entries, which the check against ddist_length has already
    // shown to fit.
    for (std::size_t i = 0; i < ddist32.size(); ++i) ddist[i] = ddist32[i];
    ndom_request = request;
    nd = nd32;
    k = k32;
    error = error32;
  } catch (const std::bad_alloc&) {
    error = vdx::nd::nd_out_of_memory;
  }
}

namespace vdx::analysis {

int amd_ordering(int n, const int* xadj, const int* adjncy, int* perm, int* invp, double* info) noexcept {
  if (n < 0 || (n > 0 && (!xadj || !perm || !invp))) return AMD_INVALID;
  try {
    // 0-based copies; the row starts are checked first so that the copy reads only what
    // the caller's arrays hold.
    std::vector<int> ap(static_cast<std::size_t>(n) + 1, 0);
    if (n > 0) {
      if (xadj[0] != 1) return AMD_INVALID;
      // Starting at 1 and never decreasing, the row starts give a non-negative ap[n], so the
      // conversion to an unsigned count below cannot wrap.
      for (int i = 0; i < n; ++i)
        if (xadj[i + 1] < xadj[i]) return AMD_INVALID;
      for (int i = 0; i <= n; ++i) ap[i] = xadj[i] - 1;
    }
    const std::size_t entries = static_cast<std::size_t>(ap[n]);
    if (entries > 0 && !adjncy) return AMD_INVALID;
    std::vector<int> ai(std::max<std::size_t>(entries, 1));  // AMD refuses null arrays
    for (std::size_t p = 0; p < entries; ++p) ai[p] = adjncy[p] - 1;
    // At least one element, so that n = 0 also passes a non-null array.
    std::vector<int> p(static_cast<std::size_t>(std::max(n, 1)));
    double control[AMD_CONTROL], local_info[AMD_INFO];
    amd_defaults(control);
    const int status = amd_order(n, ap.data(), ai.data(), p.data(), control, info ? info : local_info);
    // On failure p holds no usable ordering, so perm and invp are left unwritten.
    if (status != AMD_OK && status != AMD_OK_BUT_JUMBLED) return status;
    for (int k = 0; k < n; ++k) {
      // p[k] is the 0-based vertex at position k. For p = (2, 0, 1), perm becomes (3, 1, 2) and
      // invp (2, 3, 1).
      perm[k] = p[k] + 1;
      invp[p[k]] = k + 1;
    }
    return status;
  } catch (const std::bad_alloc&) {
    return AMD_OUT_OF_MEMORY;
  }
}

}  // namespace vdx::analysis
