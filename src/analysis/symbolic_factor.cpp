// Views of the symbolic factor and its packing into the symbolic workspace (see
// symbolic_factor.h).
#include "analysis/symbolic_factor.h"

#include <algorithm>
#include <climits>
#include <cstddef>

#include "core/vector_kernels.h"

namespace vdx::analysis {

// Moves the symbolic factor between separate arrays and one workspace addressed in 8-byte units
// with 1-based offsets. The path is plan_symbolic_workspace for the offsets, pack_symbolic_factor
// to copy a view into them, and view_symbolic_workspace to get spans back without copying;
// record_symbolic_layout and read_symbolic_layout carry the offsets through an int64 table in
// between. Packing and viewing both derive their array lengths from extents_of, so the same sizes
// have to be used at every stage. The views own nothing: one made here refers to the factor's
// arrays, one made from a workspace to that memory, and each is usable only while that storage
// stays in place.
SymbolicFactorView SymbolicFactor::view() const noexcept {
  SymbolicFactorView v;
  v.n = n;
  v.nsuper = nsuper;
  v.perm = perm;
  v.invp = invp;
  v.xsuper = xsuper;
  v.snode = snode;
  v.xlindx = xlindx;
  v.lindx = lindx;
  v.xlnz = xlnz;
  v.xunz = xunz;
  v.sparent = sparent;
  v.nmod = nmod;
  v.pnlsch = pnlsch;
  v.ddist = ddist;
  v.final_sep_rows = final_sep_rows;
  v.solve_partial_map = solve_partial_map;
  v.partial_index = partial_index;
  v.tmpsiz = tmpsiz;
  v.lnz_length = lnz_length;
  v.unz_length = unz_length;
  v.lindx_length = lindx_length;
  v.l_nonzeros = l_nonzeros;
  return v;
}

namespace {

// Entries of every packed array for the given sizes.
struct Extents {
  std::int64_t perm, invp, solve_partial_map, partial_index, final_sep_rows, xsuper, xlindx, lindx, xlnz, xunz,
      nmod, pnlsch, ddist, snode, sparent;
};

// Single source of the array lengths, counted in entries and not in workspace units. Negative
// sizes are clamped to 0 because planning calls this without sizes_valid. The pointer arrays keep
// their closing entry even for an empty factor: with n = 0 and nsuper = 0, xsuper, xlindx, xlnz
// and xunz still have one entry each.
Extents extents_of(const SymbolicSizes& z) noexcept {
  const std::int64_t n = std::max(z.n, 0);
  const std::int64_t s = std::max(z.nsuper, 0);
  Extents e{};
  e.perm = n;
  e.invp = n;
  e.solve_partial_map = n;
  e.partial_index = n;
  e.final_sep_rows = s;
  e.xsuper = s + 1;
  e.xlindx = s + 1;
  e.lindx = std::max<std::int64_t>(z.lindx_length, 0);
  e.xlnz = n + 1;
  e.xunz = n + 1;
  e.nmod = s;
  // One entry more than there are supernodes. Packing accepts a source without it, and viewing
  // leaves it out again.
  e.pnlsch = s + 1;
  e.ddist = std::max(z.ddist_length, 0);
  e.snode = n;
  e.sparent = s;
  return e;
}

// nsuper cannot exceed n because every supernode holds at least one column.
bool sizes_valid(const SymbolicSizes& z) noexcept {
  return z.n >= 0 && z.nsuper >= 0 && z.nsuper <= z.n && z.lindx_length >= 0 && z.ddist_length >= 0;
}

// Copies an int32 array of `count` entries (the source may be shorter: the rest is filled
// with kUnfilled; an empty source fills everything).
void put_int32(std::span<const int> src, std::int64_t count, int* dst, int nproc) noexcept {
  // A source longer than count is cut off here, so the copy never runs past the planned extent.
  const std::int64_t have = std::min<std::int64_t>(static_cast<std::int64_t>(src.size()), count);
  if (have > 0) ::pi4movxy_(have, src.data(), dst, nproc);
  if (count > have) std::fill(dst + have, dst + count, kUnfilled);
}
void put_int64(std::span<const std::int64_t> src, std::int64_t count, std::int64_t* dst, int nproc) noexcept {
  const std::int64_t have = std::min<std::int64_t>(static_cast<std::int64_t>(src.size()), count);
  if (have > 0) ::pimovxy_(have, src.data(), dst, nproc);
  if (count > have) std::fill(dst + have, dst + count, std::int64_t{kUnfilled});
}

}  // namespace

// Lays the arrays end to end from offset first, raised to 1 if smaller. Each placement returns the
// running offset and then advances it by the units the array takes, so an array without entries
// shares its offset with the next one. The result's end is the first free offset behind the last
// array.
SymbolicLayout plan_symbolic_workspace(const SymbolicSizes& sizes, std::int64_t first) noexcept {
  const Extents e = extents_of(sizes);
  SymbolicLayout l;
  std::int64_t at = first < 1 ? 1 : first;
  auto place32 = [&at](std::int64_t m) {
    const std::int64_t start = at;
    at += int32_units(m);
    return start;
  };
  auto place64 = [&at](std::int64_t m) {
    const std::int64_t start = at;
    at += int64_units(m);
    return start;
  };
  // The order of these calls fixes the offsets. Later stages find the arrays through the layout
  // and not through this order, but a layout that was already recorded only fits a workspace
  // packed with it.
  l.perm = place32(e.perm);
  l.invp = place32(e.invp);
  l.solve_partial_map = place32(e.solve_partial_map);
  l.partial_index = place32(e.partial_index);
  l.final_sep_rows = place32(e.final_sep_rows);
  l.xsuper = place32(e.xsuper);
  l.xlindx = place64(e.xlindx);
  l.lindx = place32(e.lindx);
  l.xlnz = place64(e.xlnz);
  l.xunz = place64(e.xunz);
  l.nmod = place32(e.nmod);
  l.pnlsch = place32(e.pnlsch);
  l.ddist = place32(e.ddist);
  l.snode = place32(e.snode);
  l.sparent = place32(e.sparent);
  l.end = at;
  return l;
}

// Stores the start offsets only. The end offset has no entry in the table and is lost on the way
// through it.
void record_symbolic_layout(const SymbolicLayout& l, std::int64_t* ib) noexcept {
  ib[entry_perm] = l.perm;
  ib[entry_invp] = l.invp;
  ib[entry_solve_partial_map] = l.solve_partial_map;
  ib[entry_partial_index] = l.partial_index;
  ib[entry_final_sep_rows] = l.final_sep_rows;
  ib[entry_xsuper] = l.xsuper;
  ib[entry_xlindx] = l.xlindx;
  ib[entry_lindx] = l.lindx;
  ib[entry_xlnz] = l.xlnz;
  ib[entry_xunz] = l.xunz;
  ib[entry_nmod] = l.nmod;
  ib[entry_pnlsch] = l.pnlsch;
  ib[entry_ddist] = l.ddist;
  ib[entry_snode] = l.snode;
  ib[entry_sparent] = l.sparent;
}

SymbolicLayout read_symbolic_layout(const std::int64_t* ib) noexcept {
  // An entry never set becomes offset 0, which no placed array can have since offsets start at 1.
  // view_symbolic_workspace turns it into an empty span.
  auto get = [ib](int entry) { return ib[entry] == kEmptyEntry ? std::int64_t{0} : ib[entry]; };
  SymbolicLayout l;
  l.perm = get(entry_perm);
  l.invp = get(entry_invp);
  l.solve_partial_map = get(entry_solve_partial_map);
  l.partial_index = get(entry_partial_index);
  l.final_sep_rows = get(entry_final_sep_rows);
  l.xsuper = get(entry_xsuper);
  l.xlindx = get(entry_xlindx);
  l.lindx = get(entry_lindx);
  l.xlnz = get(entry_xlnz);
  l.xunz = get(entry_xunz);
  l.nmod = get(entry_nmod);
  l.pnlsch = get(entry_pnlsch);
  l.ddist = get(entry_ddist);
  l.snode = get(entry_snode);
  l.sparent = get(entry_sparent);
  // Not recorded in the table, so 0 here means unknown and must not be taken as the next free
  // offset.
  l.end = 0;
  return l;
}

namespace {

// Whether an array of `units` units at 1-based offset `start` lies inside the workspace.
bool inside(std::int64_t start, std::int64_t units_needed, std::int64_t units) noexcept {
  if (units_needed == 0) return true;
  // Written as a subtraction so that a huge start cannot overflow a sum. With 10 units and an
  // array of 4, the last start accepted is 7, which fills units 7 to 10.
  return start >= 1 && start - 1 <= units - units_needed;
}

}  // namespace

// Checks every array before the first write, so a refused call leaves the workspace as it was.
// Offsets are compared with the workspace bounds but not with each other; the layout therefore has
// to be planned from the same sizes as the view.
int pack_symbolic_factor(const SymbolicFactorView& f, const SymbolicLayout& l, void* workspace, std::int64_t units,
                         int nproc) noexcept {
  SymbolicSizes z;
  z.n = f.n;
  z.nsuper = f.nsuper;
  z.lindx_length = f.lindx_length;
  // The list length comes from the span itself, clamped because the size field is an int.
  z.ddist_length = static_cast<int>(std::min<std::size_t>(f.ddist.size(), INT32_MAX));
  if (!sizes_valid(z) || workspace == nullptr || units < 0) return kSymbolicInvalidArgument;
  const Extents e = extents_of(z);
  struct Item32 {
    std::int64_t start, count;
    std::span<const int> src;
    std::int64_t slack = 0;  // entries the source may lack (filled with kUnfilled)
  };
  struct Item64 {
    std::int64_t start, count;
    std::span<const std::int64_t> src;
  };
  const Item32 items32[] = {
      {l.perm, e.perm, f.perm},
      {l.invp, e.invp, f.invp},
      {l.solve_partial_map, e.solve_partial_map, f.solve_partial_map},
      {l.partial_index, e.partial_index, f.partial_index},
      {l.final_sep_rows, e.final_sep_rows, f.final_sep_rows},
      {l.xsuper, e.xsuper, f.xsuper},
      {l.lindx, e.lindx, f.lindx},
      {l.nmod, e.nmod, f.nmod},
      {l.pnlsch, e.pnlsch, f.pnlsch, 1},
      {l.ddist, e.ddist, f.ddist},
      {l.snode, e.snode, f.snode},
      {l.sparent, e.sparent, f.sparent},
  };
  const Item64 items64[] = {
      {l.xlindx, e.xlindx, f.xlindx},
      {l.xlnz, e.xlnz, f.xlnz},
      {l.xunz, e.xunz, f.xunz},
  };
  // Every source is empty or long enough (pnlsch may lack its spare entry), and every
  // target lies inside the workspace.
  for (const Item32& it : items32) {
    const auto have = static_cast<std::int64_t>(it.src.size());
    // An empty source is accepted and its target is filled with kUnfilled; a partly filled one is
    // refused. With nsuper = 5, pnlsch has 6 planned entries and slack 1, so a source of 5 passes
    // and the sixth is filled.
    if (have != 0 && have < it.count - it.slack) return kSymbolicInvalidArgument;
    if (!inside(it.start, int32_units(it.count), units)) return kSymbolicInvalidArgument;
  }
  for (const Item64& it : items64) {
    const auto have = static_cast<std::int64_t>(it.src.size());
    if (have != 0 && have < it.count) return kSymbolicInvalidArgument;
    if (!inside(it.start, int64_units(it.count), units)) return kSymbolicInvalidArgument;
  }
  auto* base = static_cast<std::byte*>(workspace);
  // Offset 1 is the base itself and offset 3 lies 16 bytes behind it. 32-bit arrays start on
  // 8-byte units as well.
  for (const Item32& it : items32)
    if (it.count > 0) put_int32(it.src, it.count, reinterpret_cast<int*>(base + 8 * (it.start - 1)), nproc);
  for (const Item64& it : items64)
    if (it.count > 0)
      put_int64(it.src, it.count, reinterpret_cast<std::int64_t*>(base + 8 * (it.start - 1)), nproc);
  return kSymbolicOk;
}

// Builds the spans in a local view and assigns out only when every array fits, so out is unchanged
// on failure. The scalars not found in the sizes, such as tmpsiz, lnz_length and unz_length, keep
// the view's defaults and are the caller's to set.
int view_symbolic_workspace(const void* workspace, std::int64_t units, const SymbolicLayout& l,
                            const SymbolicSizes& z, SymbolicFactorView& out) noexcept {
  if (!sizes_valid(z) || workspace == nullptr || units < 0) return kSymbolicInvalidArgument;
  const Extents e = extents_of(z);
  const auto* base = static_cast<const std::byte*>(workspace);
  // Shared by both lambdas: a single misplaced array clears it, and the result is tested once
  // after all spans are formed.
  bool ok = true;
  auto span32 = [&](std::int64_t start, std::int64_t count) -> std::span<const int> {
    // Offset 0 marks an absent array and is no error here, whereas packing refuses it for any
    // array that has entries.
    if (count <= 0 || start == 0) return {};
    if (!inside(start, int32_units(count), units)) {
      ok = false;
      return {};
    }
    return {reinterpret_cast<const int*>(base + 8 * (start - 1)), static_cast<std::size_t>(count)};
  };
  auto span64 = [&](std::int64_t start, std::int64_t count) -> std::span<const std::int64_t> {
    if (count <= 0 || start == 0) return {};
    if (!inside(start, int64_units(count), units)) {
      ok = false;
      return {};
    }
    return {reinterpret_cast<const std::int64_t*>(base + 8 * (start - 1)), static_cast<std::size_t>(count)};
  };
  SymbolicFactorView v;
  v.n = z.n;
  v.nsuper = z.nsuper;
  v.perm = span32(l.perm, e.perm);
  v.invp = span32(l.invp, e.invp);
  v.solve_partial_map = span32(l.solve_partial_map, e.solve_partial_map);
  v.partial_index = span32(l.partial_index, e.partial_index);
  v.final_sep_rows = span32(l.final_sep_rows, e.final_sep_rows);
  v.xsuper = span32(l.xsuper, e.xsuper);
  v.xlindx = span64(l.xlindx, e.xlindx);
  v.lindx = span32(l.lindx, e.lindx);
  v.xlnz = span64(l.xlnz, e.xlnz);
  v.xunz = span64(l.xunz, e.xunz);
  v.nmod = span32(l.nmod, e.nmod);
  v.pnlsch = span32(l.pnlsch, e.pnlsch - 1);  // the spare entry is not part of the order
  v.ddist = span32(l.ddist, e.ddist);
  v.snode = span32(l.snode, e.snode);
  v.sparent = span32(l.sparent, e.sparent);
  v.lindx_length = z.lindx_length;
  if (!ok) return kSymbolicInvalidArgument;
  out = v;
  return kSymbolicOk;
}

}  // namespace vdx::analysis
