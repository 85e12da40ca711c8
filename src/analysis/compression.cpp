// Compression of block-structured patterns and trailing dense columns, and the expansion of
// the symbolic factor back to single rows and columns (see compression.h).
#include "analysis/compression.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <new>

#include "analysis/symbolic.h"

namespace vdx::analysis {

namespace {

using Index = std::int64_t;

constexpr Index kIntMax = INT_MAX;

std::size_t sz(Index v) { return static_cast<std::size_t>(v); }

// The shape check and, when `build` is set, the compressed pattern. Returns 0 or a reason.
int compress(CompressionContext& c, bool build) {
  c.fault = ShapeFault::none;
  c.fault_row = 0;
  const int n = c.n;
  const int G = std::max(c.block_size, 1);
  const int m = std::max(c.dense_columns, 0);
  if (n < 0 || m > n || !c.ia || (n > 0 && !c.ja)) return kCompressionInvalidArgument;
  const int* ia = c.ia;
  const int* ja = c.ja;
  // The arrays are indexed with, so their conventions are checked as well.
  if (ia[0] != 1) return kCompressionInvalidArgument;
  for (int i = 0; i < n; ++i) {
    if (ia[i + 1] < ia[i]) return kCompressionInvalidArgument;
    for (int p = ia[i] - 1; p < ia[i + 1] - 1; ++p) {
      if (ja[p] < 1 || ja[p] > n) return kCompressionInvalidArgument;
      if (p > ia[i] - 1 && ja[p] <= ja[p - 1]) return kCompressionInvalidArgument;
    }
  }
  const int np = n - m;
  auto fail = [&](ShapeFault f, int row) {
    c.fault = f;
    c.fault_row = row;
    return kCompressionBadShape;
  };
  // 1. Every row i <= n' ends with the dense columns n'+1..n (sorted rows: they are the
  //    last m entries exactly when the last m entries are n'+1..n).
  for (int i = 0; i < np && m > 0; ++i) {
    const int len = ia[i + 1] - ia[i];
    if (len < m) return fail(ShapeFault::dense_column_missing, i + 1);
    for (int t = 0; t < m; ++t)
      if (ja[ia[i + 1] - 1 - m + t] != np + 1 + t) return fail(ShapeFault::dense_column_missing, i + 1);
  }
  // Stored entries of row i (0-based) without the dense columns.
  auto kept_end = [&](int i) { return ia[i + 1] - 1 - m; };
  if (G <= 1) {
    if (build) {
      c.compressed_n = np;
      c.ia_compressed.assign(sz(np) + 1, 1);
      c.ja_compressed.clear();
      c.ja_compressed.reserve(sz(static_cast<Index>(ia[np]) - 1 - static_cast<Index>(m) * np));
      for (int i = 0; i < np; ++i) {
        c.ja_compressed.insert(c.ja_compressed.end(), ja + (ia[i] - 1), ja + kept_end(i));
        c.ia_compressed[sz(i) + 1] = static_cast<int>(c.ja_compressed.size()) + 1;
      }
    }
    return 0;
  }
  // 2. Blocks.
  if (np % G != 0) return fail(ShapeFault::not_a_multiple, np);
  const int nb = np / G;
  std::vector<int> blocks;  // the block columns of the current block row
  if (build) {
    c.compressed_n = nb;
    c.ia_compressed.assign(sz(nb) + 1, 1);
    c.ja_compressed.clear();
  }
  for (int k = 1; k <= nb; ++k) {
    const int first = G * (k - 1);  // 0-based first scalar row
    const int b0 = ia[first] - 1, e0 = kept_end(first);
    if ((e0 - b0) % G != 0) return fail(ShapeFault::partial_block, first + 1);
    blocks.clear();
    bool diagonal = false;
    for (int p = b0; p < e0; p += G) {
      const int col = ja[p];
      if ((col - 1) % G != 0) return fail(ShapeFault::partial_block, first + 1);
      for (int t = 1; t < G; ++t)
        if (ja[p + t] != col + t) return fail(ShapeFault::partial_block, first + 1);
      const int q = (col - 1) / G + 1;
      if (q == k) diagonal = true;
      blocks.push_back(q);
    }
    // Symmetric storage: the row starts with its (upper) diagonal block.
    if (!diagonal || (c.symmetric_storage && blocks.front() != k)) return fail(ShapeFault::diagonal_block, first + 1);
    // Rows 2..G of the block row: the same blocks; in symmetric storage the diagonal
    // block from the row's own column on.
    for (int j = 2; j <= G; ++j) {
      const int row = first + j - 1;
      int p = ia[row] - 1;
      const int e = kept_end(row);
      for (std::size_t t = 0; t < blocks.size(); ++t) {
        const int q = blocks[t];
        const int from = (c.symmetric_storage && q == k) ? G * (q - 1) + j : G * (q - 1) + 1;
        for (int col = from; col <= G * q; ++col, ++p) {
          if (p >= e || ja[p] != col)
            return fail(q == k ? ShapeFault::diagonal_block : ShapeFault::rows_differ, row + 1);
        }
      }
      if (p != e) return fail(ShapeFault::rows_differ, row + 1);
    }
    if (build) {
      c.ja_compressed.insert(c.ja_compressed.end(), blocks.begin(), blocks.end());
      c.ia_compressed[sz(k)] = static_cast<int>(c.ja_compressed.size()) + 1;
    }
  }
  return 0;
}

// Checks the arrays of a symbolic factor that the expansions read. Returns false when one
// is missing, too short or holds a value outside its range.
bool factor_usable(const SymbolicFactor& f) {
  const int n = f.n, ns = f.nsuper;
  if (n < 0 || ns < 0 || (n > 0 && ns < 1) || ns > n) return false;
  const std::size_t un = sz(n), us = sz(ns);
  if (f.perm.size() < un || f.invp.size() < un || f.snode.size() < un || f.xsuper.size() < us + 1 ||
      f.xlindx.size() < us + 1 || f.xlnz.size() < un + 1 || f.xunz.size() < un + 1)
    return false;
  if (f.xsuper[0] != 1 || f.xsuper[us] != n + 1 || f.xlindx[0] != 1) return false;
  for (std::size_t J = 0; J < us; ++J) {
    if (f.xsuper[J + 1] <= f.xsuper[J]) return false;
    const Index nr = f.xlindx[J + 1] - f.xlindx[J];
    if (nr < f.xsuper[J + 1] - f.xsuper[J] || nr > n) return false;
  }
  if (static_cast<Index>(f.lindx.size()) < f.xlindx[us] - 1) return false;
  for (Index p = 0; p < f.xlindx[us] - 1; ++p)
    if (f.lindx[sz(p)] < 1 || f.lindx[sz(p)] > n) return false;
  for (std::size_t j = 0; j < un; ++j) {
    if (f.perm[j] < 1 || f.perm[j] > n || f.invp[j] < 1 || f.invp[j] > n) return false;
    if (f.snode[j] < 1 || f.snode[j] > ns) return false;
  }
  return true;
}

// Rows and columns of supernode J (1-based).
Index rows_of(const SymbolicFactor& f, int J) { return f.xlindx[sz(J)] - f.xlindx[sz(J) - 1]; }
Index cols_of(const SymbolicFactor& f, int J) { return f.xsuper[sz(J)] - f.xsuper[sz(J) - 1]; }

// Column pointers from the row counts, keeping the group starts that the signs of `old`
// mark (the first `old_columns` columns; later columns join the last group). len(j) gives
// the entries of column j (1-based). Returns the largest group (1 + its entries) when the
// layout has group starts, else 0.
template <class Len>
Index rebuild_pointers(std::vector<Index>& x, const std::vector<Index>& old, int old_columns, int n, Len len) {
  x.assign(sz(n) + 1, 0);
  Index o = 1, largest = 0;
  bool grouped = false;
  for (int j = 1; j <= n; ++j) {
    if (j <= old_columns && old[sz(j) - 1] < 0) {
      grouped = true;
      largest = std::max(largest, o);
      x[sz(j) - 1] = -o;
      o = 1;
    } else {
      x[sz(j) - 1] = o;
    }
    o += len(j);
  }
  x[sz(n)] = o;
  largest = std::max(largest, o);
  return grouped ? largest : 0;
}

// tmpsiz of a finished structure: the largest update block, n when there is none.
bool update_block_size(const SymbolicFactor& f, int& out) {
  Index t = fntz_vandrix_(f.nsuper, f.xsuper, f.snode, f.xlindx, f.lindx);
  if (t == 0) t = f.n;
  if (t > kIntMax) return false;
  out = static_cast<int>(t);
  return true;
}

// Whether every entry of v is kUnfilled.
bool all_unfilled(const std::vector<int>& v, std::size_t count) {
  for (std::size_t i = 0; i < std::min(count, v.size()); ++i)
    if (v[i] != kUnfilled) return false;
  return true;
}

// The empty factor with the one-entry pointer arrays that the expansions index.
SymbolicFactor normalized_empty(const SymbolicFactor& f) {
  SymbolicFactor e = f;
  e.xsuper.assign(1, 1);
  e.xlindx.assign(1, 1);
  e.xlnz.assign(1, 1);
  e.xunz.assign(1, 1);
  return e;
}

int expand_blocks(BlockExpansionContext& ctx) {
  const SymbolicFactor& f = *ctx.factor;
  if (f.n == 0 && f.nsuper == 0) return 0;  // nothing to expand
  const Index G = ctx.block_size;
  const int nb = f.n, ns = f.nsuper;
  if (!factor_usable(f)) return kCompressionInvalidArgument;
  if (G * nb >= kIntMax) return kSymbolicIndexOverflow;  // n + 1 is stored too
  const int n = static_cast<int>(G * nb);
  const Index G2 = G * G;
  const Index used = f.xlindx[sz(ns)] - 1;
  if (f.lnz_length > SymbolicFactorization::kFactorOffsetLimit / G2 ||
      f.unz_length > SymbolicFactorization::kFactorOffsetLimit / G2 || used > kIntMax / G ||
      G * std::max<Index>(f.max_column_length, 0) > kIntMax || G * std::max<Index>(f.max_chain_length, 0) > kIntMax)
    return kSymbolicIndexOverflow;
  // The partial-solve arrays of the count form carry nothing to expand unless a partial
  // solve was set up, which the compressed analysis does not offer.
  if (!ctx.position_form && !all_unfilled(f.solve_partial_map, sz(nb))) return kCompressionInvalidArgument;
  for (std::size_t i = 0; i < std::min(f.partial_index.size(), sz(ns)); ++i)
    if (f.partial_index[i] != kUnfilled) return kCompressionInvalidArgument;

  SymbolicFactor g = f;
  g.n = n;
  // Permutation pairs: block entry p at block position k -> G entries at G positions.
  auto expand_perm = [&](const std::vector<int>& in, std::vector<int>& out) {
    out.assign(sz(n), 0);
    for (int k = 1; k <= nb; ++k)
      for (int j = 1; j <= G; ++j)
        out[sz(G * (k - 1) + j - 1)] = static_cast<int>(G * (in[sz(k) - 1] - 1) + j);
  };
  expand_perm(f.perm, g.perm);
  expand_perm(f.invp, g.invp);
  g.snode.assign(sz(n), 0);
  for (Index i = 0; i < n; ++i) g.snode[sz(i)] = f.snode[sz(i / G)];
  if (f.colcnt.size() >= sz(nb)) {
    // Column k of block column b: the rest of the diagonal block and G rows per block below.
    g.colcnt.assign(sz(n), 0);
    for (int b = 1; b <= nb; ++b)
      for (int k = 1; k <= G; ++k)
        g.colcnt[sz(G * (b - 1) + k - 1)] = static_cast<int>(G * (f.colcnt[sz(b) - 1] - 1) + G - k + 1);
  }
  for (int J = 0; J <= ns; ++J) {
    g.xsuper[sz(J)] = static_cast<int>(G * (f.xsuper[sz(J)] - 1) + 1);
    g.xlindx[sz(J)] = G * (f.xlindx[sz(J)] - 1) + 1;
  }
  g.lindx.assign(sz(std::max<Index>(G * used, 1)), 0);
  for (Index p = 0; p < used; ++p)
    for (Index j = 1; j <= G; ++j) g.lindx[sz(G * p + j - 1)] = static_cast<int>(G * (f.lindx[sz(p)] - 1) + j);
  // Pointers: column G(b-1)+k at G^2 (x_b - 1) + (k-1) G len_b + 1; a group start -o as
  // -(G^2 (o-1) + 1), its own values starting at 1.
  auto expand_pointers = [&](const std::vector<Index>& in, std::vector<Index>& out, bool lower) {
    out.assign(sz(n) + 1, 0);
    for (int b = 1; b <= nb; ++b) {
      const int J = f.snode[sz(b) - 1];
      const Index len = lower ? rows_of(f, J) : rows_of(f, J) - cols_of(f, J);
      const Index x = in[sz(b) - 1];
      const Index start = x < 0 ? 1 : x;
      for (Index k = 1; k <= G; ++k) out[sz(G * (b - 1) + k - 1)] = G2 * (start - 1) + (k - 1) * G * len + 1;
      if (x < 0) out[sz(G * (b - 1))] = -(G2 * (-x - 1) + 1);
    }
    out[sz(n)] = G2 * (in[sz(nb)] - 1) + 1;
  };
  expand_pointers(f.xlnz, g.xlnz, true);
  expand_pointers(f.xunz, g.xunz, false);
  g.lnz_length = G2 * f.lnz_length;
  Index u_entries = 0;
  for (int J = 1; J <= ns; ++J) u_entries += (rows_of(f, J) - cols_of(f, J)) * cols_of(f, J);
  g.unz_length = ctx.symmetric_storage || u_entries == 0 ? f.unz_length : G2 * f.unz_length;
  g.lindx_length = G * f.lindx_length;
  g.l_nonzeros = G2 * (f.l_nonzeros - nb) + static_cast<Index>(nb) * G * (G + 1) / 2;
  g.max_chain_length = static_cast<int>(G * f.max_chain_length);
  g.max_column_length = static_cast<int>(G * f.max_column_length);
  g.max_group_lnz = f.max_group_lnz >= 1 ? G2 * (f.max_group_lnz - 1) + 1 : f.max_group_lnz;
  g.max_group_unz = f.max_group_unz >= 1 ? G2 * (f.max_group_unz - 1) + 1 : f.max_group_unz;
  // Supernode-indexed positions or counts.
  for (std::size_t J = 0; J < std::min(g.final_sep_rows.size(), sz(ns)); ++J) {
    const Index x = f.final_sep_rows[J];
    if (x > 0) g.final_sep_rows[J] = static_cast<int>(ctx.position_form ? G * (x - 1) + 1 : G * x);
  }
  g.solve_partial_map.assign(sz(n), kUnfilled);
  if (ctx.position_form)
    for (std::size_t J = 0; J < std::min(f.solve_partial_map.size(), sz(ns)); ++J) {
      const Index x = f.solve_partial_map[J];
      g.solve_partial_map[J] = x > 0 ? static_cast<int>(G * (x - 1) + 1) : static_cast<int>(x);
    }
  if (!g.partial_index.empty()) g.partial_index.resize(sz(n), kUnfilled);
  if (!update_block_size(g, g.tmpsiz)) return kSymbolicIndexOverflow;
  *ctx.factor = std::move(g);
  return 0;
}

// The pair of the domain list that closes it (the final separator, ending at nsuper), as
// an index into ddist, or -1 when there is none.
std::ptrdiff_t final_pair(const std::vector<int>& ddist, int nsuper) {
  std::ptrdiff_t found = -1;
  for (std::size_t p = 0; p + 1 < ddist.size(); p += 2)
    if (ddist[p + 1] == nsuper && ddist[p] >= 1 && ddist[p] <= nsuper + 1) found = static_cast<std::ptrdiff_t>(p);
  return found;
}

int insert_dense(DenseColumnContext& ctx) {
  SymbolicFactor empty;
  if (ctx.factor->n == 0 && ctx.factor->nsuper == 0) empty = normalized_empty(*ctx.factor);
  const SymbolicFactor& f = ctx.factor->n == 0 && ctx.factor->nsuper == 0 ? empty : *ctx.factor;
  const Index m = ctx.dense_columns;
  const Index Q = std::max(ctx.maxsup, 1);
  const int np = f.n, ns = f.nsuper;
  if (!factor_usable(f)) return kCompressionInvalidArgument;
  if (np + m >= kIntMax) return kSymbolicIndexOverflow;  // n + 1 is stored too
  const int n = static_cast<int>(np + m);
  const Index s = (m + Q - 1) / Q;
  const Index r = m - Q * (s - 1);
  const int nsn = static_cast<int>(ns + s);
  if (!ctx.position_form && !all_unfilled(f.solve_partial_map, sz(np))) return kCompressionInvalidArgument;
  for (std::size_t i = 0; i < std::min(f.partial_index.size(), sz(ns)); ++i)
    if (f.partial_index[i] != kUnfilled) return kCompressionInvalidArgument;
  // Growth of the counts (stated in compression.h); checked against the offset guard.
  const Index lnz_growth = m * np + m * (m + 1) / 2 + Q * (Q - 1) * (s - 1) / 2 + r * (r - 1) / 2;
  Index lindx_growth = m * ns;
  for (Index l = 1; l <= s; ++l) lindx_growth += m - Q * (l - 1);
  if (f.lnz_length > SymbolicFactorization::kFactorOffsetLimit - lnz_growth - 2 * static_cast<Index>(n))
    return kSymbolicIndexOverflow;

  SymbolicFactor g = f;
  g.n = n;
  g.nsuper = nsn;
  g.perm.resize(sz(n));
  g.invp.resize(sz(n));
  for (int k = np + 1; k <= n; ++k) g.perm[sz(k) - 1] = g.invp[sz(k) - 1] = k;
  if (f.colcnt.size() >= sz(np)) {
    g.colcnt.resize(sz(n));
    for (int j = 0; j < np; ++j) g.colcnt[sz(j)] = static_cast<int>(f.colcnt[sz(j)] + m);
    for (Index k = 1; k <= m; ++k) g.colcnt[sz(np + k - 1)] = static_cast<int>(m - k + 1);
  }
  g.xsuper.resize(sz(nsn) + 1);
  for (Index l = 1; l <= s; ++l) g.xsuper[sz(ns + l - 1)] = static_cast<int>(np + 1 + Q * (l - 1));
  g.xsuper[sz(nsn)] = n + 1;
  g.snode.resize(sz(n));
  for (Index k = 1; k <= m; ++k) g.snode[sz(np + k - 1)] = static_cast<int>(ns + 1 + (k - 1) / Q);
  // Row lists: the dense rows behind every earlier list; a dense supernode holds every row
  // from its first column to n.
  g.xlindx.assign(sz(nsn) + 1, 1);
  g.lindx.assign(sz(std::max<Index>(f.xlindx[sz(ns)] - 1 + lindx_growth, 1)), 0);
  Index q = 0;
  for (int J = 1; J <= nsn; ++J) {
    if (J <= ns) {
      for (Index p = f.xlindx[sz(J) - 1] - 1; p < f.xlindx[sz(J)] - 1; ++p) g.lindx[sz(q++)] = f.lindx[sz(p)];
      for (int row = np + 1; row <= n; ++row) g.lindx[sz(q++)] = row;
    } else {
      for (int row = g.xsuper[sz(J) - 1]; row <= n; ++row) g.lindx[sz(q++)] = row;
    }
    g.xlindx[sz(J)] = q + 1;
  }
  const Index largest_l = rebuild_pointers(g.xlnz, f.xlnz, np, n, [&](int j) { return rows_of(g, g.snode[sz(j) - 1]); });
  const Index largest_u = rebuild_pointers(g.xunz, f.xunz, np, n, [&](int j) {
    const int J = g.snode[sz(j) - 1];
    return rows_of(g, J) - cols_of(g, J);
  });
  g.lnz_length = (np > 0 ? f.lnz_length : 0) + lnz_growth;  // an empty factor counts 1
  Index u_entries = 0;
  Index longest = 0;
  for (int J = 1; J <= nsn; ++J) {
    u_entries += (rows_of(g, J) - cols_of(g, J)) * cols_of(g, J);
    longest = std::max(longest, rows_of(g, J));
  }
  g.unz_length = ctx.symmetric_storage ? f.unz_length : std::max<Index>(u_entries, 1);
  // The grouped (out-of-core) layout counts, as the symbolic factorization does, the
  // entries behind the start of the last group.
  if (largest_l > 0) g.lnz_length = g.xlnz[sz(n)] - 1;
  if (largest_u > 0 && !ctx.symmetric_storage) g.unz_length = std::max<Index>(g.xunz[sz(n)] - 1, 1);
  g.lindx_length = f.lindx_length + lindx_growth;
  g.l_nonzeros = f.l_nonzeros + m * np + m * (m + 1) / 2;
  g.max_column_length = static_cast<int>(longest);
  g.max_chain_length = static_cast<int>(std::max<Index>(f.max_chain_length, m));
  // Group maxima: exact for the grouped (out-of-core) layout; otherwise the storage groups
  // follow the domain list, and the whole factor bounds them.
  g.max_group_lnz = largest_l > 0 ? largest_l : g.lnz_length + 1;
  g.max_group_unz = ctx.symmetric_storage ? f.max_group_unz : (largest_u > 0 ? largest_u : g.unz_length + 1);
  // Supernodal tree: the roots hang below the first dense supernode, which form a chain.
  g.sparent.assign(sz(nsn), 0);
  for (int J = 1; J <= ns; ++J) g.sparent[sz(J) - 1] = f.sparent.size() >= sz(ns) && f.sparent[sz(J) - 1] > 0
                                                           ? f.sparent[sz(J) - 1]
                                                           : (s > 0 ? ns + 1 : 0);
  for (int J = ns + 1; J < nsn; ++J) g.sparent[sz(J) - 1] = J + 1;
  g.nmod.assign(sz(nsn), 0);
  fnpmod_vandrix_(nsn, g.xsuper, g.snode, g.xlindx, g.lindx, g.nmod, ctx.nproc);
  const std::size_t spare = f.pnlsch.size() > sz(ns) ? f.pnlsch.size() - sz(ns) : 0;
  g.pnlsch.assign(sz(nsn) + spare, 0);
  std::vector<int> counters(sz(nsn), 0);
  if (!sched_vandrix_(nsn, g.sparent, std::span<int>(g.pnlsch.data(), sz(nsn)), counters, ctx.nproc))
    return kCompressionInvalidArgument;
  // The dense columns join the final separator.
  const std::ptrdiff_t fp = final_pair(f.ddist, ns);
  if (fp >= 0) g.ddist[sz(fp) + 1] = nsn;
  const int K = fp >= 0 ? f.xsuper[sz(f.ddist[sz(fp)]) - 1] : np + 1;  // first column of it (final_pair
                                                                        // keeps it in 1..ns+1)
  g.final_sep_rows.resize(sz(nsn), 0);
  for (int J = 1; J <= nsn; ++J) {
    // Rows below K in J's list, and the rows behind the last of them.
    Index below = 0;
    for (Index p = g.xlindx[sz(J) - 1] - 1; p < g.xlindx[sz(J)] - 1; ++p)
      if (g.lindx[sz(p)] < K) below = p - (g.xlindx[sz(J) - 1] - 1) + 1;
    if (ctx.position_form)
      g.final_sep_rows[sz(J) - 1] = static_cast<int>(g.xlindx[sz(J) - 1] + below);
    else
      g.final_sep_rows[sz(J) - 1] = below > 0 ? static_cast<int>(rows_of(g, J) - below) : 0;
  }
  g.solve_partial_map.assign(sz(n), kUnfilled);
  if (ctx.position_form)
    for (std::size_t J = 0; J < std::min(f.solve_partial_map.size(), sz(ns)); ++J) {
      const Index x = f.solve_partial_map[J];
      g.solve_partial_map[J] = x > 0 ? static_cast<int>(x - f.xlindx[J] + g.xlindx[J]) : static_cast<int>(x);
    }
  g.partial_index.resize(sz(n), kUnfilled);
  if (!update_block_size(g, g.tmpsiz)) return kSymbolicIndexOverflow;
  *ctx.factor = std::move(g);
  return 0;
}

}  // namespace

int check_compression_shape(CompressionContext& ctx) noexcept {
  try {
    return compress(ctx, false);
  } catch (const std::bad_alloc&) {
    return kCompressionOutOfMemory;
  }
}

int compressstructuresiaja_(CompressionContext& ctx) noexcept {
  int reason = 0;
  try {
    reason = compress(ctx, true);
  } catch (const std::bad_alloc&) {
    reason = kCompressionOutOfMemory;
  }
  ctx.internal_error = reason;
  if (reason == 0) return kCompressionOk;
  ctx.compressed_n = 0;
  std::vector<int>().swap(ctx.ia_compressed);
  std::vector<int>().swap(ctx.ja_compressed);
  return kCompressionFailed;
}

int modifystructuresblocks_(BlockExpansionContext& ctx) noexcept {
  ctx.internal_error = 0;
  if (!ctx.factor || ctx.block_size < 1) {
    ctx.internal_error = kCompressionInvalidArgument;
    return kCompressionFailed;
  }
  if (ctx.block_size == 1) return kCompressionOk;
  try {
    ctx.internal_error = expand_blocks(ctx);
  } catch (const std::bad_alloc&) {
    ctx.internal_error = kCompressionOutOfMemory;
  }
  return ctx.internal_error == 0 ? kCompressionOk : kCompressionFailed;
}

int modifystructuresdensecolumns_(DenseColumnContext& ctx) noexcept {
  ctx.internal_error = 0;
  if (!ctx.factor || ctx.dense_columns < 0) {
    ctx.internal_error = kCompressionInvalidArgument;
    return kCompressionFailed;
  }
  if (ctx.dense_columns == 0) return kCompressionOk;
  try {
    ctx.internal_error = insert_dense(ctx);
  } catch (const std::bad_alloc&) {
    ctx.internal_error = kCompressionOutOfMemory;
  }
  return ctx.internal_error == 0 ? kCompressionOk : kCompressionFailed;
}

ExpandedCounts expanded_counts(std::int64_t nsuper, std::int64_t lindx_length, std::int64_t lnz_length,
                               std::int64_t n_without_dense, int block_size, int dense_columns,
                               int maxsup) noexcept {
  ExpandedCounts c{nsuper, lindx_length, lnz_length};
  if (block_size > 1) {
    c.lindx_length *= block_size;
    c.lnz_length *= static_cast<Index>(block_size) * block_size;
  }
  if (dense_columns > 0) {
    const Index d = dense_columns, Q = std::max(maxsup, 1);
    const Index r = (d + Q - 1) / Q, e = d - (r - 1) * Q;
    if (n_without_dense <= 0) c.lnz_length = 0;  // an empty factor counts 1
    c.lindx_length += nsuper * d;
    for (Index k = 0; k < r; ++k) c.lindx_length += d - k * Q;
    c.lnz_length += d * (d + 1) / 2 + d * n_without_dense + ((r - 1) * Q * (Q - 1)) / 2 + e * (e - 1) / 2;
    c.nsuper += r;
  }
  return c;
}

bool compress_permutation(std::span<const int> perm, int block_size, std::vector<int>& out) {
  const Index G = block_size;
  if (G < 1 || perm.size() % sz(G) != 0) return false;
  const Index nb = static_cast<Index>(perm.size()) / G;
  std::vector<int> blocks(sz(nb), 0);
  std::vector<char> seen(sz(nb), 0);
  for (Index k = 0; k < nb; ++k) {
    const Index first = perm[sz(G * k)];
    if (first < 1 || (first - 1) % G != 0 || (first - 1) / G >= nb) return false;
    for (Index j = 1; j < G; ++j)
      if (perm[sz(G * k + j)] != first + j) return false;
    const Index p = (first - 1) / G;
    if (seen[sz(p)]) return false;
    seen[sz(p)] = 1;
    blocks[sz(k)] = static_cast<int>(p + 1);
  }
  out = std::move(blocks);
  return true;
}

}  // namespace vdx::analysis
