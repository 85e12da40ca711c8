// Compression of block patterns and trailing dense columns, and the expansion of the
// compressed symbolic factor: the compressed pattern is the block graph; the expanded factor
// equals the symbolic factor computed directly on the scalar pattern with the expanded
// ordering; dense columns come back as trailing supernodes; the caller's arrays stay as they
// were; patterns without the declared shape and unusable factors are refused.
#include "analysis/compression.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "analysis/symbolic.h"
#include "support/graphs.h"

namespace vdx::analysis {
namespace {

using test::CsrMatrix;
using test::Graph;

// The scalar pattern of a block graph: every block an s x s dense block (the diagonal block
// in its upper triangle for symmetric storage), followed by m dense trailing columns that
// every earlier row holds; the trailing rows hold their part of the dense block.
CsrMatrix block_pattern(const Graph& blocks, int G, int m, bool symmetric) {
  const int nb = blocks.n, np = nb * G, n = np + m;
  CsrMatrix a;
  a.n = n;
  a.ia.assign(1, 1);
  for (int k = 1; k <= nb; ++k) {
    std::vector<int> qs{k};
    for (int p = blocks.xadj[k - 1]; p < blocks.xadj[k]; ++p) {
      const int q = blocks.adjncy[p - 1];
      if (!symmetric || q > k) qs.push_back(q);
    }
    std::sort(qs.begin(), qs.end());
    for (int j = 1; j <= G; ++j) {
      for (int q : qs) {
        const int from = symmetric && q == k ? G * (q - 1) + j : G * (q - 1) + 1;
        for (int c = from; c <= G * q; ++c) a.ja.push_back(c);
      }
      for (int c = np + 1; c <= n; ++c) a.ja.push_back(c);
      a.ia.push_back(static_cast<int>(a.ja.size()) + 1);
    }
  }
  for (int i = np + 1; i <= n; ++i) {
    for (int c = symmetric ? i : 1; c <= n; ++c) a.ja.push_back(c);
    a.ia.push_back(static_cast<int>(a.ja.size()) + 1);
  }
  a.values.assign(a.ja.size(), 1.0);
  return a;
}

// The block pattern of a block graph as the compression should give it.
void expected_block_pattern(const Graph& blocks, bool symmetric, std::vector<int>& ia, std::vector<int>& ja) {
  ia.assign(1, 1);
  ja.clear();
  for (int k = 1; k <= blocks.n; ++k) {
    std::vector<int> qs{k};
    for (int p = blocks.xadj[k - 1]; p < blocks.xadj[k]; ++p)
      if (!symmetric || blocks.adjncy[p - 1] > k) qs.push_back(blocks.adjncy[p - 1]);
    std::sort(qs.begin(), qs.end());
    ja.insert(ja.end(), qs.begin(), qs.end());
    ia.push_back(static_cast<int>(ja.size()) + 1);
  }
}

// Scalar order of a block order: block p at position k -> G(p-1)+1..Gp at G(k-1)+1..Gk; the
// dense columns last in their input order.
std::vector<int> expand_order(const std::vector<int>& block_perm, int G, int m) {
  std::vector<int> perm;
  for (int p : block_perm)
    for (int j = 1; j <= G; ++j) perm.push_back(G * (p - 1) + j);
  const int np = static_cast<int>(perm.size());
  for (int k = 1; k <= m; ++k) perm.push_back(np + k);
  return perm;
}

std::vector<int> random_order(int n, unsigned seed) {
  std::vector<int> perm(static_cast<std::size_t>(n));
  std::iota(perm.begin(), perm.end(), 1);
  std::mt19937 rng(seed);
  std::shuffle(perm.begin(), perm.end(), rng);
  return perm;
}

// A small irregular block graph: a 3 x 3 grid with two diagonals and an isolated vertex.
Graph irregular_blocks() { return test::from_edges(10, {{1, 2}, {2, 3}, {1, 4}, {2, 5}, {3, 6}, {4, 5}, {5, 6}, {4, 7},
                                                        {5, 8}, {6, 9}, {7, 8}, {8, 9}, {1, 5}, {6, 8}}); }

template <class T>
std::vector<T> head(const std::vector<T>& v, std::size_t count) {
  return std::vector<T>(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(std::min(count, v.size())));
}

// Everything the expansion produces, against the direct factor.
void expect_same_factor(const SymbolicFactor& e, const SymbolicFactor& d, bool compare_chain) {
  ASSERT_EQ(e.n, d.n);
  ASSERT_EQ(e.nsuper, d.nsuper);
  const std::size_t n = static_cast<std::size_t>(d.n), ns = static_cast<std::size_t>(d.nsuper);
  EXPECT_EQ(e.perm, d.perm);
  EXPECT_EQ(e.invp, d.invp);
  EXPECT_EQ(e.colcnt, d.colcnt);
  EXPECT_EQ(head(e.xsuper, ns + 1), head(d.xsuper, ns + 1));
  EXPECT_EQ(e.snode, d.snode);
  EXPECT_EQ(head(e.xlindx, ns + 1), head(d.xlindx, ns + 1));
  const std::size_t used = static_cast<std::size_t>(d.xlindx[ns] - 1);
  EXPECT_EQ(head(e.lindx, used), head(d.lindx, used));
  EXPECT_EQ(head(e.xlnz, n + 1), head(d.xlnz, n + 1));
  EXPECT_EQ(head(e.xunz, n + 1), head(d.xunz, n + 1));
  EXPECT_EQ(head(e.sparent, ns), head(d.sparent, ns));
  EXPECT_EQ(head(e.nmod, ns), head(d.nmod, ns));
  EXPECT_EQ(head(e.pnlsch, ns), head(d.pnlsch, ns));
  EXPECT_EQ(e.ddist, d.ddist);
  EXPECT_EQ(head(e.final_sep_rows, ns), head(d.final_sep_rows, ns));
  EXPECT_EQ(head(e.solve_partial_map, n), head(d.solve_partial_map, n));
  EXPECT_EQ(head(e.partial_index, n), head(d.partial_index, n));
  EXPECT_EQ(e.lnz_length, d.lnz_length);
  EXPECT_EQ(e.unz_length, d.unz_length);
  EXPECT_EQ(e.lindx_length, d.lindx_length);
  EXPECT_EQ(e.l_nonzeros, d.l_nonzeros);
  EXPECT_EQ(e.tmpsiz, d.tmpsiz);
  EXPECT_EQ(e.max_column_length, d.max_column_length);
  if (compare_chain) {
    EXPECT_EQ(e.max_chain_length, d.max_chain_length);
  }
}

struct Case {
  int G;
  int m;
  int maxsup;  // of the scalar analysis, a multiple of G
  bool symmetric;
  bool amd;    // AMD's block order, else a random one
  bool domains = false;  // two domains of blocks 1..3 and 4..6, stored out of core
};

std::string name_of(const Case& c) {
  return "G" + std::to_string(c.G) + " m" + std::to_string(c.m) + " maxsup" + std::to_string(c.maxsup) +
         (c.symmetric ? " upper" : " full") + (c.amd ? " amd" : " random") + (c.domains ? " domains" : "");
}

// Compress, analyse the block graph, expand blocks, insert the dense columns; compare with
// the analysis of the scalar pattern in the expanded order.
void run_case(const Graph& blocks, const Case& c) {
  SCOPED_TRACE(name_of(c));
  const CsrMatrix a = block_pattern(blocks, c.G, c.m, c.symmetric);
  const std::vector<int> ia_copy = a.ia, ja_copy = a.ja;

  CompressionContext cc;
  cc.n = a.n;
  cc.block_size = c.G;
  cc.dense_columns = c.m;
  cc.symmetric_storage = c.symmetric;
  cc.ia = a.ia.data();
  cc.ja = a.ja.data();
  ASSERT_EQ(compressstructuresiaja_(cc), kCompressionOk);
  EXPECT_EQ(cc.internal_error, 0);
  EXPECT_EQ(a.ia, ia_copy);  // the caller's arrays are not touched
  EXPECT_EQ(a.ja, ja_copy);
  ASSERT_EQ(cc.compressed_n, blocks.n);
  std::vector<int> eia, eja;
  expected_block_pattern(blocks, c.symmetric, eia, eja);
  EXPECT_EQ(cc.ia_compressed, eia);
  EXPECT_EQ(cc.ja_compressed, eja);

  // The compressed analysis: block graph, block order, maxsup / G.
  CsrMatrix compressed;
  compressed.n = cc.compressed_n;
  compressed.ia = cc.ia_compressed;
  compressed.ja = cc.ja_compressed;
  const Graph bg = test::graph_of_matrix(compressed);
  const std::vector<int> block_perm = c.amd ? test::amd_reference_order(bg) : random_order(bg.n, 7u * c.G + c.m);
  SymbolicOptions bo;
  bo.maxsup = c.maxsup / c.G;
  bo.symmetric_storage = c.symmetric;
  // Domains in positions of the order: blocks 1..3 and 4..6, scalars G times that.
  const std::vector<int> block_domains{1, 3, 4, 6};
  std::vector<int> scalar_domains;
  for (std::size_t i = 0; i < block_domains.size(); i += 2) {
    scalar_domains.push_back(c.G * (block_domains[i] - 1) + 1);
    scalar_domains.push_back(c.G * block_domains[i + 1]);
  }
  if (c.domains) {
    bo.domains = block_domains;
    bo.ooc_level = 1;
  }
  SymbolicFactor f;
  ASSERT_EQ(symbolic_factorize(bg.n, bg.xadj, bg.adjncy, block_perm, bo, f), kSymbolicOk);

  BlockExpansionContext bc;
  bc.block_size = c.G;
  bc.symmetric_storage = c.symmetric;
  bc.factor = &f;
  ASSERT_EQ(modifystructuresblocks_(bc), kCompressionOk);
  EXPECT_EQ(bc.internal_error, 0);
  ASSERT_EQ(f.n, blocks.n * c.G);

  if (c.m == 0) {
    const Graph sg = test::graph_of_matrix(a);
    SymbolicOptions so;
    so.maxsup = c.maxsup;
    so.symmetric_storage = c.symmetric;
    if (c.domains) {
      so.domains = scalar_domains;
      so.ooc_level = 1;
    }
    SymbolicFactor d;
    ASSERT_EQ(symbolic_factorize(sg.n, sg.xadj, sg.adjncy, expand_order(block_perm, c.G, 0), so, d), kSymbolicOk);
    if (c.domains) {
      EXPECT_LT(d.xlnz[0], 0);  // the grouped layout is in use
    }
    expect_same_factor(f, d, true);
    EXPECT_EQ(f.max_group_lnz, d.max_group_lnz);
    EXPECT_EQ(f.max_group_unz, d.max_group_unz);
    return;
  }

  const ExpandedCounts counts = expanded_counts(f.nsuper, f.lindx_length, f.lnz_length, f.n, 1, c.m, c.maxsup);
  DenseColumnContext dc;
  dc.dense_columns = c.m;
  dc.maxsup = c.maxsup;
  dc.symmetric_storage = c.symmetric;
  dc.factor = &f;
  ASSERT_EQ(modifystructuresdensecolumns_(dc), kCompressionOk);
  EXPECT_EQ(dc.internal_error, 0);
  EXPECT_EQ(f.nsuper, counts.nsuper);
  EXPECT_EQ(f.lindx_length, counts.lindx_length);
  if (c.domains) {
    EXPECT_LE(f.lnz_length, counts.lnz_length);  // grouped: the entries of the last group
  } else {
    EXPECT_EQ(f.lnz_length, counts.lnz_length);
  }
  // The dense columns are ordered last, in their input order.
  for (int k = a.n - c.m + 1; k <= a.n; ++k) EXPECT_EQ(f.perm[k - 1], k);

  // The direct analysis splits the dense block off at the trailing boundary; the chain
  // length is then counted through it, which the insertion does not do.
  const Graph sg = test::graph_of_matrix(a);
  SymbolicOptions so;
  so.maxsup = c.maxsup;
  so.trailing = c.m;
  so.symmetric_storage = c.symmetric;
  if (c.domains) {
    so.domains = scalar_domains;
    so.ooc_level = 1;
  }
  SymbolicFactor d;
  ASSERT_EQ(symbolic_factorize(sg.n, sg.xadj, sg.adjncy, expand_order(block_perm, c.G, c.m), so, d), kSymbolicOk);
  expect_same_factor(f, d, false);
}

TEST(StructureCompression, BlockPatternsExpandToTheDirectFactor) {
  const Case cases[] = {
      {2, 0, 4, true, true},   {3, 0, 6, true, true},   {2, 0, 2, true, false},  {3, 0, 9, false, false},
      {2, 0, 128, false, true}, {3, 0, 126, true, false},
  };
  for (const Case& c : cases) run_case(irregular_blocks(), c);
  run_case(test::grid_2d(4, 3), {3, 0, 6, true, true});
  run_case(test::path(7), {2, 0, 4, false, false});
  // Domains with the out-of-core grouped pointers (negated group starts).
  run_case(irregular_blocks(), {2, 0, 4, true, false, true});
  run_case(irregular_blocks(), {3, 0, 6, false, true, true});
}

TEST(StructureCompression, DenseColumnsComeBackAsTrailingSupernodes) {
  const Case cases[] = {
      {1, 1, 4, true, true},  {1, 3, 2, true, false}, {1, 5, 2, false, true}, {2, 2, 4, true, true},
      {3, 4, 6, true, false}, {2, 7, 4, false, true}, {3, 3, 3, false, false},
  };
  for (const Case& c : cases) run_case(irregular_blocks(), c);
  run_case(test::grid_2d(3, 3), {1, 4, 3, true, true});
  run_case(irregular_blocks(), {2, 3, 4, true, false, true});
  run_case(irregular_blocks(), {1, 2, 2, false, true, true});
  // Every column dense: nothing is left for the ordering.
  run_case(test::from_edges(0, {}), {1, 5, 2, true, false});
  run_case(test::from_edges(0, {}), {2, 3, 4, false, false});
}

TEST(StructureCompression, TwoByTwoBlocksOfAFourByFourMatrix) {
  // Blocks {1,2} and {3,4} coupled: a 2 x 2 block pattern, analysed as such.
  const CsrMatrix a = block_pattern(test::from_edges(2, {{1, 2}}), 2, 0, true);
  EXPECT_EQ(a.ia, (std::vector<int>{1, 5, 8, 10, 11}));
  CompressionContext cc;
  cc.n = 4;
  cc.block_size = 2;
  cc.ia = a.ia.data();
  cc.ja = a.ja.data();
  ASSERT_EQ(compressstructuresiaja_(cc), kCompressionOk);
  EXPECT_EQ(cc.ia_compressed, (std::vector<int>{1, 3, 4}));
  EXPECT_EQ(cc.ja_compressed, (std::vector<int>{1, 2, 2}));
  const Graph bg = test::from_edges(2, {{1, 2}});
  SymbolicFactor f;
  SymbolicOptions o;
  o.maxsup = 1;
  const std::vector<int> order{2, 1};
  ASSERT_EQ(symbolic_factorize(2, bg.xadj, bg.adjncy, order, o, f), kSymbolicOk);
  BlockExpansionContext bc;
  bc.block_size = 2;
  bc.factor = &f;
  ASSERT_EQ(modifystructuresblocks_(bc), kCompressionOk);
  EXPECT_EQ(f.perm, (std::vector<int>{3, 4, 1, 2}));
  EXPECT_EQ(f.invp, (std::vector<int>{3, 4, 1, 2}));
  EXPECT_EQ(f.xsuper, (std::vector<int>{1, 3, 5}));
  EXPECT_EQ(f.lindx, (std::vector<int>{1, 2, 3, 4, 3, 4}));
  EXPECT_EQ(f.xlnz, (std::vector<std::int64_t>{1, 5, 9, 11, 13}));
  EXPECT_EQ(f.lnz_length, 12);
}

TEST(StructureCompression, DenseColumnsOnlyKeepTheRestOfThePattern) {
  // G = 1, m = 2 on a 4 x 4 upper pattern: rows 1, 2 lose columns 3, 4.
  const std::vector<int> ia{1, 4, 7, 9, 10}, ja{1, 3, 4, 2, 3, 4, 3, 4, 4};
  CompressionContext cc;
  cc.n = 4;
  cc.dense_columns = 2;
  cc.ia = ia.data();
  cc.ja = ja.data();
  ASSERT_EQ(compressstructuresiaja_(cc), kCompressionOk);
  EXPECT_EQ(cc.compressed_n, 2);
  EXPECT_EQ(cc.ia_compressed, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(cc.ja_compressed, (std::vector<int>{1, 2}));
  // Row 2 without column 3.
  const std::vector<int> bad_ia{1, 4, 6, 8, 9}, bad_ja{1, 3, 4, 2, 4, 3, 4, 4};
  cc.ia = bad_ia.data();
  cc.ja = bad_ja.data();
  EXPECT_EQ(compressstructuresiaja_(cc), kCompressionFailed);
  EXPECT_EQ(cc.internal_error, kCompressionBadShape);
  EXPECT_EQ(cc.fault, ShapeFault::dense_column_missing);
  EXPECT_EQ(cc.fault_row, 2);
}

struct BadShape {
  const char* what;
  int n, G, m;
  bool symmetric;
  std::vector<int> ia, ja;
  int internal;
  ShapeFault fault;
};

TEST(StructureCompression, PatternsWithoutTheShapeAreRefused) {
  const BadShape cases[] = {
      // G = 2 on an order that is not a multiple of 2.
      {"odd order", 3, 2, 0, true, {1, 3, 4, 5}, {1, 2, 2, 3}, kCompressionBadShape, ShapeFault::not_a_multiple},
      // Row 1 holds only column 3 of block 2.
      {"partial block", 4, 2, 0, true, {1, 4, 6, 8, 9}, {1, 2, 3, 2, 3, 3, 4, 4}, kCompressionBadShape,
       ShapeFault::partial_block},
      // Row 2 lacks block 2 that row 1 holds.
      {"rows differ", 4, 2, 0, true, {1, 5, 6, 8, 9}, {1, 2, 3, 4, 2, 3, 4, 4}, kCompressionBadShape,
       ShapeFault::rows_differ},
      // Row 2 lacks its diagonal.
      {"diagonal block", 4, 2, 0, true, {1, 5, 7, 9, 10}, {1, 2, 3, 4, 3, 4, 3, 4, 4}, kCompressionBadShape,
       ShapeFault::diagonal_block},
      // Full storage: block row 1 without its diagonal block.
      {"no diagonal block", 4, 2, 0, false, {1, 3, 5, 9, 13}, {3, 4, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4},
       kCompressionBadShape, ShapeFault::diagonal_block},
      // Row 2 does not hold the dense column 3.
      {"dense column missing", 3, 1, 1, true, {1, 3, 4, 5}, {1, 3, 2, 3}, kCompressionBadShape,
       ShapeFault::dense_column_missing},
      // Not CSR at all: a column outside 1..n, a decreasing ia, unsorted columns, ia(1) != 1.
      {"column out of range", 2, 2, 0, true, {1, 3, 4}, {1, 5, 2}, kCompressionInvalidArgument, ShapeFault::none},
      {"ia decreasing", 2, 2, 0, true, {1, 3, 2}, {1, 2, 2}, kCompressionInvalidArgument, ShapeFault::none},
      {"columns unsorted", 2, 2, 0, true, {1, 3, 4}, {2, 1, 2}, kCompressionInvalidArgument, ShapeFault::none},
      {"ia(1) not 1", 2, 2, 0, true, {0, 2, 3}, {1, 2, 2}, kCompressionInvalidArgument, ShapeFault::none},
      {"more dense columns than n", 2, 1, 3, true, {1, 3, 4}, {1, 2, 2}, kCompressionInvalidArgument,
       ShapeFault::none},
  };
  for (const BadShape& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<int> ia = c.ia, ja = c.ja;
    CompressionContext cc;
    cc.n = c.n;
    cc.block_size = c.G;
    cc.dense_columns = c.m;
    cc.symmetric_storage = c.symmetric;
    cc.ia = ia.data();
    cc.ja = ja.data();
    EXPECT_EQ(check_compression_shape(cc), c.internal);
    EXPECT_EQ(compressstructuresiaja_(cc), kCompressionFailed);
    EXPECT_EQ(cc.internal_error, c.internal);
    EXPECT_EQ(cc.fault, c.fault);
    EXPECT_TRUE(cc.ia_compressed.empty());
    EXPECT_EQ(ia, c.ia);
    EXPECT_EQ(ja, c.ja);
  }
  CompressionContext none;  // no arrays at all
  none.n = 2;
  none.block_size = 2;
  EXPECT_EQ(compressstructuresiaja_(none), kCompressionFailed);
  EXPECT_EQ(none.internal_error, kCompressionInvalidArgument);
}

TEST(StructureCompression, UnusableFactorsAreRefusedAndLeftAsTheyWere) {
  const Graph g = test::path(4);
  SymbolicFactor f;
  const std::vector<int> natural{1, 2, 3, 4};
  ASSERT_EQ(symbolic_factorize(4, g.xadj, g.adjncy, natural, {}, f), kSymbolicOk);
  auto broken = [&](auto change) {
    SymbolicFactor b = f;
    change(b);
    return b;
  };
  const std::vector<SymbolicFactor> bad = {
      broken([](SymbolicFactor& b) { b.lindx[0] = 9; }),           // a row outside 1..n
      broken([](SymbolicFactor& b) { b.xsuper.back() = 3; }),      // partition not ending at n + 1
      broken([](SymbolicFactor& b) { b.perm.pop_back(); }),        // too short
      broken([](SymbolicFactor& b) { b.snode[1] = 0; }),           // no supernode
      broken([](SymbolicFactor& b) { b.nsuper = 9; }),             // more supernodes than columns
  };
  for (std::size_t i = 0; i < bad.size(); ++i) {
    SCOPED_TRACE(i);
    SymbolicFactor b = bad[i];
    BlockExpansionContext bc;
    bc.block_size = 2;
    bc.factor = &b;
    EXPECT_EQ(modifystructuresblocks_(bc), kCompressionFailed);
    EXPECT_EQ(bc.internal_error, kCompressionInvalidArgument);
    EXPECT_EQ(b.perm, bad[i].perm);
    EXPECT_EQ(b.lindx, bad[i].lindx);
    DenseColumnContext dc;
    dc.dense_columns = 2;
    dc.maxsup = 2;
    dc.factor = &b;
    EXPECT_EQ(modifystructuresdensecolumns_(dc), kCompressionFailed);
    EXPECT_EQ(b.n, bad[i].n);
  }
  // An expanded order that passes 32 bits.
  SymbolicFactor big = f;
  BlockExpansionContext bc;
  bc.block_size = 1 << 30;
  bc.factor = &big;
  EXPECT_EQ(modifystructuresblocks_(bc), kCompressionFailed);
  EXPECT_EQ(bc.internal_error, kSymbolicIndexOverflow);
  EXPECT_EQ(big.n, 4);
  BlockExpansionContext null_factor;
  null_factor.block_size = 2;
  EXPECT_EQ(modifystructuresblocks_(null_factor), kCompressionFailed);
}

TEST(StructureCompression, BlockPermutations) {
  std::vector<int> out;
  ASSERT_TRUE(compress_permutation(std::vector<int>{5, 6, 1, 2, 3, 4}, 2, out));
  EXPECT_EQ(out, (std::vector<int>{3, 1, 2}));
  EXPECT_EQ(expand_order(out, 2, 0), (std::vector<int>{5, 6, 1, 2, 3, 4}));
  out = {7};
  EXPECT_FALSE(compress_permutation(std::vector<int>{2, 1, 3, 4}, 2, out));  // block split
  EXPECT_FALSE(compress_permutation(std::vector<int>{1, 2, 1, 2}, 2, out));  // repeated
  EXPECT_FALSE(compress_permutation(std::vector<int>{1, 2, 3}, 2, out));     // not a multiple
  EXPECT_FALSE(compress_permutation(std::vector<int>{1, 2, 7, 8}, 2, out));  // out of range
  EXPECT_EQ(out, (std::vector<int>{7}));
}

TEST(StructureCompression, ExpandedCounts) {
  // G = 3: lindx x 3, lnz x 9; d = 5 dense columns with maxsup 2: r = 3 supernodes of 2, 2, 1.
  const ExpandedCounts c = expanded_counts(4, 10, 20, 12, 3, 0, 6);
  EXPECT_EQ(c.nsuper, 4);
  EXPECT_EQ(c.lindx_length, 30);
  EXPECT_EQ(c.lnz_length, 180);
  const ExpandedCounts d = expanded_counts(4, 10, 20, 12, 1, 5, 2);
  EXPECT_EQ(d.nsuper, 7);
  EXPECT_EQ(d.lindx_length, 10 + 4 * 5 + 5 + 3 + 1);
  EXPECT_EQ(d.lnz_length, 20 + 15 + 60 + 2 + 0);  // d(d+1)/2 + d n' + (r-1) Q (Q-1)/2 + e(e-1)/2
}

}  // namespace
}  // namespace vdx::analysis
