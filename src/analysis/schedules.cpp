// Update tables of the parallel numerical factorization (see schedules.h for the layouts).
#include "analysis/schedules.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace vdx::analysis {

namespace {

using Index = std::int64_t;

// A pair (first, last) of the domain list; empty when first > last.
struct Range {
  int first = 1;
  int last = 0;
  int size() const noexcept { return last >= first ? last - first + 1 : 0; }
};

// Domains per group of the grouped layout.
int group_size(const UpdateTableContext& c) noexcept {
  return c.domains_per_group > 0 ? c.domains_per_group : std::max(c.nproc, 1);
}

int group_count(const UpdateTableContext& c) noexcept { return c.groups > 0 ? c.groups : c.mpp_domains; }

// The symbolic arrays are consistent enough to walk: xsuper and xlindx start at 1 and grow,
// snode agrees with xsuper, every row index lies in 1..n. O(n + |lindx|), no writes.
bool symbolic_readable(const UpdateTableContext& c, int& n) noexcept {
  const int ns = c.nsuper;
  if (ns < 0) return false;
  const auto us = static_cast<std::size_t>(ns);
  if (c.xsuper.size() < us + 1 || c.xlindx.size() < us + 1) return false;
  if (c.xsuper[0] != 1 || c.xlindx[0] != 1) return false;
  for (std::size_t J = 0; J < us; ++J) {
    if (c.xsuper[J + 1] <= c.xsuper[J]) return false;
    if (c.xlindx[J + 1] < c.xlindx[J]) return false;
  }
  n = c.xsuper[us] - 1;
  if (c.snode.size() < static_cast<std::size_t>(n)) return false;
  const Index lindx_length = c.xlindx[us] - 1;
  if (static_cast<Index>(c.lindx.size()) < lindx_length) return false;
  for (int J = 1; J <= ns; ++J)
    for (int j = c.xsuper[J - 1]; j < c.xsuper[J]; ++j)
      if (c.snode[j - 1] != J) return false;
  for (Index p = 0; p < lindx_length; ++p) {
    const int r = c.lindx[p];
    if (r < 1 || r > n) return false;
  }
  return true;
}

// Pair k (1-based) of the domain list, checked: a non-empty pair lies in 1..nsuper.
bool read_pair(const UpdateTableContext& c, Index k, Range& out) noexcept {
  if (k < 1 || static_cast<Index>(c.ddist.size()) < 2 * k) return false;
  out.first = c.ddist[2 * k - 2];
  out.last = c.ddist[2 * k - 1];
  if (out.first > out.last) return true;
  return out.first >= 1 && out.last <= c.nsuper;
}

// The layout of the two-level forms, read and checked once.
struct TwoLevelLayout {
  // Single level.
  int D = 0;       // domains
  int Ls = 0;      // last supernode of pair D
  int S = 0;       // separator supernodes nsuper - Ls
  // Grouped.
  int P1 = 0;      // pairs per group
  int G = 0;       // groups
  Index N = 0;     // G P1
  Index W = 0;     // largest separator block
  Range final_pair;
  Index slots = 0;
};

bool read_layout(const UpdateTableContext& c, UpdateTableForm form, TwoLevelLayout& L) noexcept {
  if (form == UpdateTableForm::dataflow) {
    L.slots = c.nsuper;
    return true;
  }
  if (form == UpdateTableForm::single_level) {
    L.D = c.ndomains;
    if (static_cast<Index>(c.ddist.size()) < 2 * (static_cast<Index>(L.D) + 1)) return false;
    Range r;
    for (Index d = 1; d <= L.D + 1; ++d)
      if (!read_pair(c, d, r)) return false;
    L.Ls = c.ddist[2 * static_cast<Index>(L.D) - 1];
    if (L.Ls < 0 || L.Ls > c.nsuper) return false;
    L.S = c.nsuper - L.Ls;
    L.slots = (static_cast<Index>(L.D) + 1) * L.S;
    return true;
  }
  // Grouped.
  const int P = group_size(c);
  if (P >= std::numeric_limits<int>::max() || group_count(c) < 1) return false;
  L.P1 = P + 1;
  L.G = group_count(c);
  L.N = static_cast<Index>(L.G) * L.P1;
  if (static_cast<Index>(c.ddist.size()) < 2 * (L.N + 1)) return false;
  Range r;
  for (Index k = 1; k <= L.N + 1; ++k)
    if (!read_pair(c, k, r)) return false;
  for (int g = 1; g <= L.G; ++g) {
    read_pair(c, static_cast<Index>(L.P1) * g, r);
    L.W = std::max<Index>(L.W, r.size());
  }
  read_pair(c, L.N + 1, L.final_pair);
  L.W = std::max<Index>(L.W, L.final_pair.size());
  L.slots = L.W + 2 * L.N * L.W;
  return true;
}

bool tables_fit(const UpdateTableContext& c, UpdateTableForm form, const TwoLevelLayout& L) noexcept {
  const Index lindx_length = c.xlindx[static_cast<std::size_t>(c.nsuper)] - 1;
  if (static_cast<Index>(c.update_list.size()) < lindx_length) return false;
  if (static_cast<Index>(c.update_rows.size()) < lindx_length) return false;
  if (static_cast<Index>(c.update_ptr.size()) < L.slots + 1) return false;
  if (form == UpdateTableForm::dataflow) {
    if (static_cast<Index>(c.queue_start.size()) < static_cast<Index>(c.nsuper) + 1) return false;
    if (c.nmod.size() < static_cast<std::size_t>(c.nsuper)) return false;
    for (int J = 0; J < c.nsuper; ++J)
      if (c.nmod[J] < 0) return false;
  }
  return true;
}

// The list builder of the two-level forms: count the entries of every slot, turn the counts
// into list starts, fill in a second identical walk, and leave update_ptr(k+1) = start of
// slot k (0-based) with update_ptr(1) = 1.
//
// The walk calls visit(slot, J, p) for every entry: source J, position p (1-based) of its
// first row inside the target.
class SlotLists {
 public:
  SlotLists(UpdateTableContext& c, Index slots) : c_(c), slots_(slots) {}

  void begin_count() noexcept {
    std::fill(c_.update_ptr.begin(), c_.update_ptr.begin() + (slots_ + 1), Index{0});
    counting_ = true;
  }
  // update_ptr(k+2) holds the count of slot k (0-based); make it the start of slot k, so
  // that the fill, advancing it, leaves it at the end of slot k = the start of slot k+1.
  void begin_fill() noexcept {
    c_.update_ptr[0] = 1;
    Index run = 1;
    for (Index k = 0; k < slots_; ++k) {
      const Index count = c_.update_ptr[k + 1];
      c_.update_ptr[k + 1] = run;
      run += count;
    }
    counting_ = false;
  }
  void add(Index slot, int J, Index p) noexcept {
    if (counting_) {
      ++c_.update_ptr[slot + 1];
      return;
    }
    const Index at = c_.update_ptr[slot + 1]++;
    const Index end = c_.xlindx[static_cast<std::size_t>(J)];  // xlindx(J+1)
    c_.update_list[at - 1] = J;
    c_.update_rows[at - 1] = static_cast<int>(end - p);
  }
  Index entries() const noexcept { return c_.update_ptr[slots_] - 1; }

 private:
  UpdateTableContext& c_;
  Index slots_;
  bool counting_ = true;
};

// Dataflow form: per source J its targets, by first column, with the rows from the first
// row inside the target to the end of J's row list.
void build_dataflow(UpdateTableContext& c) noexcept {
  const int ns = c.nsuper;
  // queue_start(1) = queue_start(2) = 1, queue_start(J+1) = queue_start(J) + nmod(J).
  c.queue_start[0] = 1;
  if (ns >= 1) c.queue_start[1] = 1;
  for (int J = 2; J <= ns; ++J) c.queue_start[J] = c.queue_start[J - 1] + c.nmod[J - 1];

  Index next = 1;  // next free entry of update_list
  c.update_ptr[0] = 1;
  for (int J = 1; J <= ns; ++J) {
    c.update_ptr[J] = c.update_ptr[J - 1];
    const Index begin = c.xlindx[J - 1], end = c.xlindx[J];
    int previous = c.xsuper[J - 1];
    for (Index p = begin + 1; p < end; ++p) {
      const int r = c.lindx[p - 1];
      const int F = c.xsuper[c.snode[r - 1] - 1];
      if (F == previous) continue;
      c.update_list[next - 1] = F;
      c.update_rows[next - 1] = static_cast<int>(end - p);
      ++next;
      ++c.update_ptr[J];
      previous = F;
    }
  }
  c.update_count = next;  // 1 + entries
  c.sep_supernodes = 1;
  c.slots = ns;
}

// Single-level form: per separator supernode T and part d the sources of part d.
void build_single_level(UpdateTableContext& c, const TwoLevelLayout& L) noexcept {
  const int K = c.xsuper[L.Ls];  // first column of the final separator
  const Index parts = static_cast<Index>(L.D) + 1;
  SlotLists lists(c, L.slots);
  auto walk = [&] {
    for (int d = 1; d <= L.D + 1; ++d) {
      Range part;
      read_pair(c, d, part);
      for (int J = part.first; J <= part.last; ++J) {
        const Index begin = c.xlindx[J - 1], end = c.xlindx[J];
        int previous = J;
        for (Index p = begin + 1; p < end; ++p) {
          const int r = c.lindx[p - 1];
          if (r < K) continue;
          const int T = c.snode[r - 1];
          if (T == previous || T == J) {
            previous = T;
            continue;
          }
          previous = T;
          lists.add(static_cast<Index>(T - L.Ls - 1) * parts + (d - 1), J, p);
        }
      }
    }
  };
  lists.begin_count();
  walk();
  lists.begin_fill();
  walk();
  c.update_count = lists.entries();
  c.sep_supernodes = L.S;
  c.slots = L.slots;
}

// Grouped form (domain-split mode): regions A (group separators), B (final separator,
// sources in the groups) and C (final separator, sources in it).
void build_grouped(UpdateTableContext& c, const TwoLevelLayout& L) noexcept {
  const Index W = L.W, P1 = L.P1, N = L.N;
  // An empty final pair may carry any first entry: clamp it into 1..nsuper+1.
  const int SF = std::clamp(L.final_pair.first, 1, c.nsuper + 1);
  const int EF = L.final_pair.last;
  const int K = c.xsuper[SF - 1];  // first column of the final separator
  SlotLists lists(c, L.slots);
  auto walk = [&] {
    for (int g = 1; g <= L.G; ++g) {
      Range sep;
      read_pair(c, P1 * g, sep);
      // Columns of the group separator: [sep_begin, sep_end).
      const int sep_begin = sep.size() > 0 ? c.xsuper[sep.first - 1] : 0;
      const int sep_end = sep.size() > 0 ? c.xsuper[sep.last] : 0;
      for (Index b = 1; b <= P1; ++b) {
        Range part;
        read_pair(c, (g - 1) * P1 + b, part);
        for (int J = part.first; J <= part.last; ++J) {
          const Index begin = c.xlindx[J - 1], end = c.xlindx[J];
          int previous_a = J, previous_b = J;
          for (Index p = begin + 1; p < end; ++p) {
            const int r = c.lindx[p - 1];
            const int T = c.snode[r - 1];
            if (r >= K) {
              if (T > EF) continue;  // beyond the final pair (not part of the layout)
              if (T != J && T != previous_b)
                lists.add(N * W + (g - 1) * W * P1 + static_cast<Index>(T - SF) * P1 + (b - 1), J, p);
              previous_b = T;
            } else if (r >= sep_begin && r < sep_end) {
              if (T != J && T != previous_a)
                lists.add((g - 1) * W * P1 + static_cast<Index>(T - sep.first) * P1 + (b - 1), J, p);
              previous_a = T;
            }
          }
        }
      }
    }
    for (int J = L.final_pair.first; J <= L.final_pair.last; ++J) {
      const Index begin = c.xlindx[J - 1], end = c.xlindx[J];
      int previous = J;
      for (Index p = begin + 1; p < end; ++p) {
        const int r = c.lindx[p - 1];
        if (r < K) continue;
        const int T = c.snode[r - 1];
        if (T > EF) continue;
        if (T != J && T != previous) lists.add(2 * N * W + (T - SF), J, p);
        previous = T;
      }
    }
  };
  lists.begin_count();
  walk();
  lists.begin_fill();
  walk();
  c.update_count = lists.entries();
  c.sep_supernodes = L.final_pair.size();
  c.max_block_size = static_cast<int>(W);
  c.slots = L.slots;
}

}  // namespace

void bind_symbolic(UpdateTableContext& ctx, const SymbolicFactorView& f) noexcept {
  ctx.nsuper = f.nsuper;
  ctx.xsuper = f.xsuper;
  ctx.snode = f.snode;
  ctx.xlindx = f.xlindx;
  ctx.lindx = f.lindx;
  ctx.xlnz = f.xlnz;
  ctx.nmod = f.nmod;
  ctx.ddist = f.ddist;
}

int update_table_shape(const UpdateTableContext& ctx, UpdateTableShape& out) noexcept {
  int n = 0;
  if (!symbolic_readable(ctx, n)) return kUpdateTablesInvalidArgument;
  const UpdateTableForm form = update_table_form(ctx.ndomains, ctx.two_level, ctx.mpp_mode);
  TwoLevelLayout L;
  if (!read_layout(ctx, form, L)) return kUpdateTablesInvalidArgument;
  out.form = form;
  out.queue_start_length = form == UpdateTableForm::dataflow ? static_cast<Index>(ctx.nsuper) + 1 : 0;
  out.update_ptr_length = L.slots + 1;
  out.list_capacity = ctx.xlindx[static_cast<std::size_t>(ctx.nsuper)] - 1;
  return kUpdateTablesOk;
}

int blkpre_vandrix_(UpdateTableContext& ctx) noexcept {
  int n = 0;
  if (!symbolic_readable(ctx, n)) return kUpdateTablesInvalidArgument;
  const UpdateTableForm form = update_table_form(ctx.ndomains, ctx.two_level, ctx.mpp_mode);
  TwoLevelLayout L;
  if (!read_layout(ctx, form, L)) return kUpdateTablesInvalidArgument;
  if (!tables_fit(ctx, form, L)) return kUpdateTablesInvalidArgument;

  ctx.form = form;
  ctx.max_block_size = -1;
  const Index lindx_length = ctx.xlindx[static_cast<std::size_t>(ctx.nsuper)] - 1;
  std::fill(ctx.update_list.begin(), ctx.update_list.begin() + lindx_length, 0);
  std::fill(ctx.update_rows.begin(), ctx.update_rows.begin() + lindx_length, 0);
  switch (form) {
    case UpdateTableForm::dataflow: build_dataflow(ctx); break;
    case UpdateTableForm::single_level: build_single_level(ctx, L); break;
    case UpdateTableForm::grouped: build_grouped(ctx, L); break;
  }
  return kUpdateTablesOk;
}

int reorder3_vandrix_(UpdateTableContext& ctx) noexcept {
  // The final pair of the grouped layout, read before anything is built.
  Index final_sep_lnz = 0;
  if (ctx.mpp_mode == 2) {
    int n = 0;
    if (!symbolic_readable(ctx, n)) return kUpdateTablesInvalidArgument;
    if (group_count(ctx) < 1) return kUpdateTablesInvalidArgument;
    const Index pair = static_cast<Index>(group_count(ctx)) * (static_cast<Index>(group_size(ctx)) + 1) + 1;
    Range f;
    if (!read_pair(ctx, pair, f)) return kUpdateTablesInvalidArgument;
    if (ctx.xlnz.size() < static_cast<std::size_t>(n) + 1) return kUpdateTablesInvalidArgument;
    if (f.size() > 0) {
      const Index to = ctx.xlnz[static_cast<std::size_t>(ctx.xsuper[f.last]) - 1];
      const Index from = ctx.xlnz[static_cast<std::size_t>(ctx.xsuper[f.first - 1]) - 1];
      final_sep_lnz = std::llabs(to) - std::llabs(from);
    }
  }
  const int code = blkpre_vandrix_(ctx);
  if (code != kUpdateTablesOk) return code;
  ctx.queue_length = ctx.form == UpdateTableForm::dataflow ? ctx.queue_start[static_cast<std::size_t>(ctx.nsuper)] : 1;
  if (ctx.form == UpdateTableForm::dataflow) ctx.sep_supernodes = 1;
  if (ctx.mpp_mode == 2) ctx.final_sep_lnz = final_sep_lnz;
  return kUpdateTablesOk;
}

int update_table_words_fit(const UpdateTableContext& ctx, int code) noexcept {
  constexpr Index int32_max = std::numeric_limits<std::int32_t>::max();
  if (code == kUpdateTablesOk &&
      (ctx.queue_length > int32_max || ctx.update_count > int32_max ||
       (ctx.mpp_mode == 2 && (ctx.final_sep_lnz > int32_max || ctx.final_sep_lnz < 0))))
    return kUpdateTablesOverflow;
  return code;
}

}  // namespace vdx::analysis
