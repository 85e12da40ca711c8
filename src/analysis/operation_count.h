// The operation count of the numerical factorization, counted on the symbolic factor at the
// end of the analysis.
#pragma once

#include <cstdint>
#include <span>

namespace vdx::analysis {

// The symbolic factor that the count reads (1-based contents, 0-based spans): the arrays of
// the symbolic factor after the symbolic factorization.
struct SupernodalStructure {
  std::int32_t n = 0;
  std::int32_t nsuper = 0;
  std::span<const std::int32_t> xsuper;  // nsuper + 1: first column of each supernode
  std::span<const std::int32_t> snode;   // n: supernode of each column
  std::span<const std::int64_t> xlindx;  // nsuper + 1: start of each row list in lindx
  std::span<const std::int32_t> lindx;   // the row lists, supernode after supernode
  std::span<const std::int64_t> xlnz;    // n + 1: column starts in L (a negative entry starts
                                         // a storage group; its column starts at 1)
  std::span<const std::int32_t> nmod;    // nsuper: number of supernodes updating each one
};

struct OperationCountInput {
  SupernodalStructure s;
  int symmetric_storage = 0;  // 1: L only (LL^T, LDL^T); 0: L and U
  bool complex_values = false;  // the complex kinds count four times the operations
  int nschur = 0;             // supernodes ending after column n - nschur are not factored
};

// Work arrays of the count: relative row positions (n) and link lists (n, cleared on entry),
// remaining row counts (nsuper). An empty or short span is replaced by a local array.
struct OperationCountWork {
  std::span<std::int32_t> relind;
  std::span<std::int32_t> link;
  std::span<std::int32_t> length;
};

struct OperationCount {
  double gflop = 0.0;                     // operations / 10^9 (real block entry 14)
  std::int64_t max_update_product = 0;    // largest update product (control word 37)
  std::int64_t max_work_block = 0;        // largest work block w
};

// Counts the floating-point operations of the left-looking supernodal factorization by
// replaying it on the structure with the factorization's link lists. The analysis returns
// gflop (the driver keeps it in real block entry 14, and in millions in iparm(19)) and the
// product (control word 37, checked against 32 bits). A structure whose spans are shorter than the
// sizes above counts nothing (all zero); the count cannot fail otherwise.
OperationCount flops_vandrix_(const OperationCountInput& in, OperationCountWork work = {});

}  // namespace vdx::analysis
