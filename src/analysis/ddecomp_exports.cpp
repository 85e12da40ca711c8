// The exported name forms of the domain decomposition: one by-address body, every name form
// a symbol alias of it. The body checks what it can of the arguments and answers a failure
// with the identity, as the header says.
#include "vandrix_nd.h"

#include <algorithm>
#include <cstddef>
#include <new>
#include <span>

#include "analysis/ddecomp.h"

#define VANDRIX_DDECOMP_STR_(x) #x
#define VANDRIX_DDECOMP_STR(x) VANDRIX_DDECOMP_STR_(x)

extern "C" __attribute__((visibility("hidden"))) VANDRIX_ND_DDECOMP_ARGS(vdx_ddecomp_body) noexcept;

extern "C" void vdx_ddecomp_body(const int* n, const int* xadj, const int* adjncy, const int* nparts, int* perm,
                                 int* invp, int* starts, int* edgecut) noexcept {
  if (!n || !nparts || !edgecut) return;
  const int nv = *n, np = *nparts;
  const bool outputs = nv >= 0 && np >= 1 && starts && (nv == 0 || (perm && invp));
  int rc = vdx::analysis::kDdecompInvalidArgument;
  if (outputs && (nv == 0 || xadj)) {
    // The adjacency list is as long as xadj says, once xadj is known to rise from 0.
    const std::size_t entries = nv > 0 ? static_cast<std::size_t>(std::max(xadj[nv], 0)) : 0;
    if (entries == 0 || adjncy) {
      try {
        rc = vdx::analysis::METIS41VANDRIX_ddecomp_(
            nv, std::span<const int>(xadj, xadj ? static_cast<std::size_t>(nv) + 1 : 0),
            std::span<const int>(adjncy, adjncy ? entries : 0), np, std::span<int>(perm, perm ? nv : 0),
            std::span<int>(invp, invp ? nv : 0), std::span<int>(starts, static_cast<std::size_t>(np) + 1), *edgecut);
      } catch (const std::bad_alloc&) {
        rc = vdx::analysis::kDdecompPartitionFailed;
      }
    }
  }
  if (rc == vdx::analysis::kDdecompOk) return;
  *edgecut = -1;
  if (nv > 0 && perm && invp)
    for (int i = 0; i < nv; ++i) perm[i] = invp[i] = i;
  if (np >= 1 && starts) std::fill(starts, starts + static_cast<std::size_t>(np) + 1, 0);
}

#define VANDRIX_DDECOMP_FORM(name, ARGS) \
  extern "C" VANDRIX_API ARGS(name) noexcept __attribute__((alias(VANDRIX_DDECOMP_STR(vdx_ddecomp_body))));
VANDRIX_ND_DDECOMP_ENTRY_POINTS(VANDRIX_DDECOMP_FORM)
