// The exported name forms of the nested-dissection orderings: one by-address body per
// routine, every name form a symbol alias of it. The bodies read the scalars, call the
// library's orderings and report their error word.
#include "vandrix_nd.h"

#include "nd/metis_interim.h"
#include "nd/nd_partinf.h"
#include "nd/nd_sequential.h"

// A call through an exported name lands in one of six bodies, which tests the pointers it is about
// to dereference, then passes the scalars on by value and the arrays as they came. The bodies are
// first declared hidden with their argument lists, then defined, and the entry-point list at the
// end ties each public name to the body its argument list selects. Bodies without an error word
// return silently when a required scalar pointer is null. No state is kept here between calls.
#define VANDRIX_ND_STR_(x) #x
// The extra level lets a macro argument expand before # quotes it; a direct # would quote the
// macro's own name.
#define VANDRIX_ND_STR(x) VANDRIX_ND_STR_(x)
#define VANDRIX_ND_BODY(body, ARGS) extern "C" __attribute__((visibility("hidden"))) ARGS(body) noexcept;
// The alias attribute takes the target's symbol as a string and needs its definition in this
// translation unit; extern "C" keeps that symbol equal to the body's plain name.
#define VANDRIX_ND_ALIAS(name, body, ARGS) \
  extern "C" VANDRIX_API ARGS(name) noexcept __attribute__((alias(VANDRIX_ND_STR(body))));

VANDRIX_ND_BODY(vdx_nd_sequential_body, VANDRIX_ND_SEQ_ARGS)
VANDRIX_ND_BODY(vdx_nd_sep_body, VANDRIX_ND_SEP_ARGS)
VANDRIX_ND_BODY(vdx_nd_partinf_body, VANDRIX_ND_PARTINF_ARGS)
VANDRIX_ND_BODY(vdx_nd_parallel_body, VANDRIX_ND_PAR_ARGS)
VANDRIX_ND_BODY(vdx_nd_parallel_ord_body, VANDRIX_ND_PAR_ORD_ARGS)
VANDRIX_ND_BODY(vdx_nd_kit_body, VANDRIX_ND_KIT_ARGS)

namespace {

using vdx::nd::nd_invalid_input;

void report(int* error, int code) {
  // The null pointer that failed the guard may be error itself, and then the code is dropped.
  if (error != nullptr) *error = code;
}

}  // namespace

extern "C" void vdx_nd_sequential_body(const int* n, const int* xadj, const int* adjncy, const int* numbering,
                                       const int* options, int* perm, int* invp, int* ndom, int* ddist, int* nd,
                                       int* error, int* k) noexcept {
  if (!n || !numbering || !ndom || !nd || !k || !error) return report(error, nd_invalid_input);
  METIS41VANDRIX_NodeND_vandrix(*n, xadj, adjncy, *numbering, options, perm, invp, *ndom, ddist, *nd, *error, *k);
}

extern "C" void vdx_nd_sep_body(const int* n, const int* xadj, const int* adjncy, const int* numbering,
                                const int* options, int* perm, int* invp, int* ndom, int* ddist, int* nd, int* error,
                                int* k, int* isep) noexcept {
  // isep may be null only when there are no vertices to mark: n = 0 passes, n = 5 with a null isep
  // stores nd_invalid_input. Testing n first is what allows *n to be read here.
  if (!n || !numbering || !ndom || !nd || !k || !error || (*n > 0 && !isep)) return report(error, nd_invalid_input);
  METIS41VANDRIX_NodeND_vandrix_sep(*n, xadj, adjncy, *numbering, options, perm, invp, *ndom, ddist, *nd, *error, *k,
                                    isep);
}

extern "C" void vdx_nd_partinf_body(const int* n, const int* xadj, const int* adjncy, const int* numbering,
                                    const int* options, int* perm, int* invp, int* partinf, int L) noexcept {
  if (!n || !numbering) return;
  METIS41VANDRIX_NodeND_partinf2(*n, xadj, adjncy, *numbering, options, perm, invp, partinf, L);
}

extern "C" void vdx_nd_parallel_body(const int* n, const int* xadj, const int* adjncy, const int* numbering,
                                     const int* options, int* perm, int* invp, const int* nthreads, int* ddist,
                                     int* nd, int* error) noexcept {
  if (!n || !numbering || !nthreads || !nd || !error) return report(error, nd_invalid_input);
  METIS41PARALLELVANDRIX_NodeND_vandrix(*n, xadj, adjncy, *numbering, options, perm, invp, *nthreads, ddist, *nd,
                                        *error);
}

extern "C" void vdx_nd_parallel_ord_body(const int* n, const int* xadj, const int* adjncy, const int* numbering,
                                         const int* options, int* perm, int* invp, const int* nthreads, int* ddist,
                                         int* nd, const int* leaf_mmd, const int* leaf_size, int* error,
                                         const float* imbalance) noexcept {
  if (!n || !numbering || !nthreads || !nd || !leaf_mmd || !leaf_size || !error || !imbalance)
    return report(error, nd_invalid_input);
  METIS41PARALLELVANDRIX_NodeND_vandrix_ord(*n, xadj, adjncy, *numbering, options, perm, invp, *nthreads, ddist, *nd,
                                            *leaf_mmd, *leaf_size, *error, *imbalance);
}

extern "C" void vdx_nd_kit_body(const int* n, const int* xadj, const int* adjncy, const int* numbering,
                                const int* options, int* perm, int* invp) noexcept {
  if (!n || !numbering) return;
  // The call's int status is dropped, as this signature has no word to carry it.
  METIS41PARALLELVANDRIX_NodeND(*n, xadj, adjncy, *numbering, options, perm, invp);
}

// ARGS next to ## is pasted unexpanded, so VANDRIX_ND_SEQ_ARGS gives
// VANDRIX_ND_BODY_OF_VANDRIX_ND_SEQ_ARGS, which rescanning turns into vdx_nd_sequential_body. A
// new argument list needs its own define below.
#define VANDRIX_ND_FORM(name, ARGS) VANDRIX_ND_ALIAS(name, VANDRIX_ND_BODY_OF_##ARGS, ARGS)
#define VANDRIX_ND_BODY_OF_VANDRIX_ND_SEQ_ARGS vdx_nd_sequential_body
#define VANDRIX_ND_BODY_OF_VANDRIX_ND_SEP_ARGS vdx_nd_sep_body
#define VANDRIX_ND_BODY_OF_VANDRIX_ND_PARTINF_ARGS vdx_nd_partinf_body
#define VANDRIX_ND_BODY_OF_VANDRIX_ND_PAR_ARGS vdx_nd_parallel_body
#define VANDRIX_ND_BODY_OF_VANDRIX_ND_PAR_ORD_ARGS vdx_nd_parallel_ord_body
#define VANDRIX_ND_BODY_OF_VANDRIX_ND_KIT_ARGS vdx_nd_kit_body
VANDRIX_ND_ENTRY_POINTS(VANDRIX_ND_FORM)
