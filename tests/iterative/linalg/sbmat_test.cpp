// The block-split matrix sbmat: its blocks against the dense blocks of random matrices in
// general and upper-triangle storage, the reassembly giving back the full matrix, the even
// block sizes with their statistics lines, the norm table on standard output, and the
// refused arguments.
#include "iterative/linalg/sbmat.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "iterative/linalg/smat_fixture.h"
#include "iterative/records_fixture.h"
#include "iterative/runtime/mork_runtime.h"

namespace {

using namespace vdx::test::smat_ref;
using vdx::test::expect_failure;

class Sbmat : public vdx::test::MorkRecords {};

struct SbmatOwner {
  sbmat* S;
  ~SbmatOwner() { sbmat_free(S); }
};
struct SmatOwner {
  smat* A;
  ~SmatOwner() { smat_free(A); }
};

// Every block (i, j) holds D's entries of block row i and block column j in local indices
// (null when there are none); the reassembly is the full matrix D, in general storage with
// the split's entry count. A symmetric storage splits the matrix it stands for.
TEST_F(Sbmat, BlocksAndReassemblyMatchTheDenseMatrix) {
  struct Case {
    std::vector<std::uint32_t> sizes;
    bool sym;
    unsigned seed;
  };
  for (const Case& c : {Case{{4, 1, 6, 3}, false, 3}, Case{{7, 7}, true, 5}, Case{{14}, false, 9},
                        Case{{2, 5, 7}, true, 11}}) {
    int m = 0;
    for (std::uint32_t s : c.sizes) m += static_cast<int>(s);
    Dense D = random_dense(m, m, false, c.sym, 0.2, c.seed);
    SmatOwner A{to_smat(D, c.sym)};
    const auto nb = static_cast<std::int32_t>(c.sizes.size());
    SbmatOwner S{sbmat_new(A.A, nb, c.sizes.data())};
    ASSERT_NE(S.S, nullptr);
    EXPECT_EQ(S.S->nb, nb);
    EXPECT_EQ(S.S->m, m);
    int nnz = 0, r0 = 0;
    for (std::int32_t i = 0; i < nb; ++i) {
      int c0 = 0;
      for (std::int32_t j = 0; j < nb; ++j) {
        const int ni = static_cast<int>(c.sizes[i]), nj = static_cast<int>(c.sizes[j]);
        Dense want(ni, nj, false);
        bool any = false;
        for (int r = 0; r < ni; ++r)
          for (int q = 0; q < nj; ++q) {
            want.at(r, q) = D.at(r0 + r, c0 + q);
            any = any || want.at(r, q) != 0.0;
          }
        const smat* B = S.S->blocks[static_cast<std::size_t>(i) * nb + j];
        if (!any) {
          EXPECT_EQ(B, nullptr) << i << "," << j;
        } else {
          ASSERT_NE(B, nullptr) << i << "," << j;
          EXPECT_EQ(B->sym, 0);
          EXPECT_EQ(B->m, c.sizes[i]);
          EXPECT_EQ(B->n, c.sizes[j]);
          expect_dense_eq(dense_of(B), want, 0.0, "block");
          nnz += B->ia[B->m];
        }
        c0 += nj;
      }
      r0 += static_cast<int>(c.sizes[i]);
    }
    EXPECT_EQ(S.S->nnz, nnz);
    SmatOwner back{sbmat_to_smat(S.S)};
    EXPECT_EQ(back.A->sym, 0);
    EXPECT_EQ(back.A->nnz, static_cast<std::uint32_t>(nnz));
    EXPECT_EQ(back.A->ia[m], nnz);
    expect_dense_eq(dense_of(back.A), D, 0.0, "reassembly");
  }
}

// m = 10 in 3 blocks gives 3, 3, 4 with a statistics line per block; one block is the order;
// the sizes come into the caller's array when it gives one; sbmat_new_blockdim cuts by them.
TEST_F(Sbmat, EvenBlockSizes) {
  Dense D = random_dense(10, 10, false, false, 0.3, 2);
  SmatOwner A{to_smat(D, false)};
  take_log();
  std::uint32_t* sizes = smat_find_blocks(A.A, 3, nullptr);
  EXPECT_EQ(sizes[0], 3u);
  EXPECT_EQ(sizes[1], 3u);
  EXPECT_EQ(sizes[2], 4u);
  _mork_free(sizes);
  const std::string text = take_log();
  for (const char* line : {"block 0: 3", "block 1: 3", "block 2: 4"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  std::uint32_t one = 0;
  EXPECT_EQ(smat_find_blocks(A.A, 1, &one), &one);
  EXPECT_EQ(one, 10u);
  SbmatOwner S{sbmat_new_blockdim(A.A, 4)};
  ASSERT_NE(S.S, nullptr);
  EXPECT_EQ(std::vector<std::uint32_t>(S.S->sizes, S.S->sizes + 4), (std::vector<std::uint32_t>{2, 2, 2, 4}));
  SmatOwner back{sbmat_to_smat(S.S)};
  expect_dense_eq(dense_of(back.A), D, 0.0, "reassembly");
}

// The tables a host reads on standard output: "% e " per block, 0 for a block without
// entries, a line per block row.
TEST_F(Sbmat, NormTablesOnStandardOutput) {
  Dense D(4, 4, false);
  D.at(0, 0) = 2.0;
  D.at(1, 0) = -3.0;
  D.at(1, 1) = 1.0;
  D.at(2, 2) = 4.0;
  D.at(3, 2) = -1.0;
  D.at(3, 3) = 0.5;
  D.at(2, 1) = 0.25;
  SmatOwner A{to_smat(D, false)};
  const std::uint32_t sizes[2] = {2, 2};
  SbmatOwner S{sbmat_new(A.A, 2, sizes)};
  ::testing::internal::CaptureStdout();
  sbmat_print_block_norms(S.S);
  sbmat_print_block_row_sums(S.S);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            " 5.000000e+00  0.000000e+00 \n"
            " 2.500000e-01  5.000000e+00 \n"
            " 4.000000e+00  0.000000e+00 \n"
            " 2.500000e-01  4.500000e+00 \n");
}

// A non-square or complex matrix, sizes that do not sum to the order and no blocks are
// refused as the library's failure; the process goes on.
TEST_F(Sbmat, RefusedArguments) {
  Dense D = random_dense(6, 6, false, false, 0.4, 4);
  SmatOwner A{to_smat(D, false)};
  Dense R = random_dense(6, 4, false, false, 0.4, 4);
  SmatOwner rect{to_smat(R, false)};
  Dense Z = random_dense(6, 6, true, false, 0.4, 4);
  SmatOwner cpx{to_smat(Z, false)};
  const std::uint32_t good[2] = {3, 3}, bad[2] = {3, 4};
  expect_failure([&] { sbmat_new(rect.A, 2, good); });
  expect_failure([&] { sbmat_new(cpx.A, 2, good); });
  expect_failure([&] { sbmat_new(A.A, 2, bad); });
  expect_failure([&] { sbmat_new(A.A, 0, good); });
  expect_failure([&] { smat_find_blocks(A.A, 0, nullptr); });
}

}  // namespace
