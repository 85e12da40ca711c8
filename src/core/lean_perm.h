// The permutation: n entries p[0..n-1]; what an entry means is set by its user (new
// position of an old index, or old index at a new position). owns = 0 for a record that
// wraps the caller's array: freeing the record then leaves that array alone. Indices are
// 0-based.
#pragma once

#include <cstdint>

#include "core/lean_runtime.h"

namespace vdx::core {

// The two fields every permutation has (field order, here and in PermRecord, is part of the
// contract). The iterative library's `perm` is exactly
// this record (hosts build it themselves), so the operations below take PermFields and never
// read an ownership flag from a record they did not make.
struct PermFields {
  std::uint32_t n;
  std::int32_t* p;
};

// The solver core's permutation: the two fields and whether p goes with the record. Every
// constructor below makes one of these (owns 1, or 0 for perm_new_from); the base subobject
// sits at the start of the record, so a PermRecord handed out as PermFields is freed through
// the same address.
struct PermRecord : PermFields {
  std::int32_t owns;  // 0: p belongs to the caller and is not freed with the record
};

// Permutations. Constructors make a PermRecord; every other operation reads and writes only
// the two fields, so it serves both record forms.
PermRecord* perm_new(const TypesRuntime& rt, std::uint32_t n);
PermRecord* perm_new_from(const TypesRuntime& rt, std::uint32_t n, std::int32_t* data);  // wraps, owns 0
PermRecord* perm_new_copy_from(const TypesRuntime& rt, std::uint32_t n, const std::int32_t* data);
void perm_free(const TypesRuntime& rt, PermRecord* p) noexcept;  // null is ignored; p->p only when owned
// Frees the entries and the record, whoever made the entries; null is ignored. For records
// without an ownership flag (the iterative library's, the heap positions of a queue).
void perm_free_with_entries(const TypesRuntime& rt, PermFields* p) noexcept;
void perm_set(const TypesRuntime& rt, PermFields* p, std::int32_t value);
void perm_clear(const TypesRuntime& rt, PermFields* p);
PermFields* perm_copy(const TypesRuntime& rt, PermFields* dst, const PermFields* src);  // dst null: new
PermFields* perm_copy_invert(const TypesRuntime& rt, PermFields* dst, const PermFields* src);
void perm_invert(const TypesRuntime& rt, PermFields* p);
void perm_mirror(PermFields* p) noexcept;
void perm_print(const PermFields* p);
int perm_equal(const TypesRuntime& rt, const PermFields* p1, const PermFields* p2);
void perm_ident(const TypesRuntime& rt, PermFields* p);
int perm_is_ident(const TypesRuntime& rt, const PermFields* p);
void perm_permute(const TypesRuntime& rt, PermFields* p1, const PermFields* p2);  // p1[i] := p2[p1[i]]
int perm_is_consistent(const TypesRuntime& rt, const PermFields* p);
// Smallest and largest entry; INT32_MAX and INT32_MIN for n = 0.
void perm_range(const PermFields* p, std::int32_t* min_out, std::int32_t* max_out) noexcept;
// A permutation of n = m bs values in which every block of bs positions holds bs consecutive
// values in increasing order, condensed to the permutation of the m blocks:
// result[i] = blocked[i bs] / bs. A record that is not blocked so fails its check.
PermRecord* perm_copy_condense(const TypesRuntime& rt, const PermFields* blocked, std::uint32_t bs);
// Part numbers part[i] in 0 .. nparts-1 become the part-by-part permutation, written over
// part: the elements of part 0 in increasing order, then those of part 1, ... (part[new] =
// old). start (nparts + 1 entries, from the runtime's allocator, the caller frees it with
// rt.release) gets the first position of every part, start[nparts] = n; start_out may be
// null.
void build_permutation(const TypesRuntime& rt, std::int32_t nparts, PermFields* part, std::int32_t** start_out);
// dst[p[i]] := src[i] for the p->n doubles of plain arrays.
void vec_copy_permute_dstsrc(const TypesRuntime& rt, double* dst, const double* src, const PermFields* p);

}  // namespace vdx::core

// The solver core's names: the record and operations above on the lean runtime.
using MORKVAND_perm = vdx::core::PermRecord;

#define VANDRIX_LEAN ::vdx::core::lean_runtime()

inline MORKVAND_perm* MORKVAND_perm_new(std::uint32_t n) { return vdx::core::perm_new(VANDRIX_LEAN, n); }
inline MORKVAND_perm* MORKVAND_perm_new_from(std::uint32_t n, std::int32_t* data) {
  return vdx::core::perm_new_from(VANDRIX_LEAN, n, data);
}
inline MORKVAND_perm* MORKVAND_perm_new_copy_from(std::uint32_t n, const std::int32_t* data) {
  return vdx::core::perm_new_copy_from(VANDRIX_LEAN, n, data);
}
inline void MORKVAND_perm_free(MORKVAND_perm* p) noexcept { vdx::core::perm_free(VANDRIX_LEAN, p); }
inline void MORKVAND_perm_set(MORKVAND_perm* p, std::int32_t value) { vdx::core::perm_set(VANDRIX_LEAN, p, value); }
inline void MORKVAND_perm_clear(MORKVAND_perm* p) { vdx::core::perm_clear(VANDRIX_LEAN, p); }
// The result is dst, or a new PermRecord when dst is null.
inline MORKVAND_perm* MORKVAND_perm_copy(MORKVAND_perm* dst, const MORKVAND_perm* src) {
  return static_cast<MORKVAND_perm*>(vdx::core::perm_copy(VANDRIX_LEAN, dst, src));
}
inline MORKVAND_perm* MORKVAND_perm_copy_invert(MORKVAND_perm* dst, const MORKVAND_perm* src) {
  return static_cast<MORKVAND_perm*>(vdx::core::perm_copy_invert(VANDRIX_LEAN, dst, src));
}
inline void MORKVAND_perm_invert(MORKVAND_perm* p) { vdx::core::perm_invert(VANDRIX_LEAN, p); }
inline void MORKVAND_perm_mirror(MORKVAND_perm* p) noexcept { vdx::core::perm_mirror(p); }
inline void MORKVAND_perm_print(const MORKVAND_perm* p) { vdx::core::perm_print(p); }
inline int MORKVAND_perm_equal(const MORKVAND_perm* p1, const MORKVAND_perm* p2) {
  return vdx::core::perm_equal(VANDRIX_LEAN, p1, p2);
}
inline void MORKVAND_perm_ident(MORKVAND_perm* p) { vdx::core::perm_ident(VANDRIX_LEAN, p); }
inline void MORKVAND_perm_permute(MORKVAND_perm* p1, const MORKVAND_perm* p2) {
  vdx::core::perm_permute(VANDRIX_LEAN, p1, p2);
}
inline int MORKVAND_perm_is_consistent(const MORKVAND_perm* p) { return vdx::core::perm_is_consistent(VANDRIX_LEAN, p); }
inline void MORKVAND_vec_copy_permute_dstsrc(double* dst, const double* src, const MORKVAND_perm* p) {
  vdx::core::vec_copy_permute_dstsrc(VANDRIX_LEAN, dst, src, p);
}

#undef VANDRIX_LEAN
