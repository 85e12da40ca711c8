// The blocks of the out-of-core LDL^T factor and the names of their files.
//
// A block is one storage group of the grouped out-of-core layout (factor/factor_layout.h,
// "Signed pointers"): a domain, the supernodes between two domains (an in-between
// separator) or the top separator. Its positions restart at 1, so |xlnz(c_next)| - 1
// (c_next the first column after the block) is the block's own size, the length of its
// buffer and the line count of its factor file. Blocks are numbered by the domain list
// ddist (pairs (first, last) in supernodes, pair D + 1 the top separator): domain i and the
// in-between separator after it carry number i, the top separator D + 1.
//
// Files of a block (working directory):
//   factor file    "vandrix-ooc-domain-%d.mat" (domains, top separator) or
//                  "vandrix-sep-domain-%d.mat" (in-between separators): the block's positions
//                  1 .. |xlnz(c_next)| - 1 in position order
//   coupling file  "small-ooc-domain-%d.mat" / "small-ooc-sep-%d.mat", only when the block
//                  has rows beyond itself: for each supernode K, each column of K, K's rows
//                  c_next or larger (the last m_K rows of its list), an m_K x nc(K) block
// and of the factor: "vandrix-factor-diag.mat" (n lines, D's diagonal) and, with
// Bunch-Kaufman pivoting, "vandrix-factor-diag2.mat" (n lines, d21 of each 2x2 block at its
// first column, 0 elsewhere).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/symbolic_factor.h"

namespace vdx::domain {

enum class BlockKind { domain, between, top };

struct OutOfCoreBlock {
  int first = 0, last = 0;  // supernodes
  BlockKind kind = BlockKind::domain;
  int number = 0;
  std::int64_t size = 0;  // positions of the block (its buffer and factor file)

  std::string factor_file() const {
    return (kind == BlockKind::between ? "vandrix-sep-domain-" : "vandrix-ooc-domain-") + std::to_string(number) +
           ".mat";
  }
  std::string coupling_file() const {
    return (kind == BlockKind::between ? "small-ooc-sep-" : "small-ooc-domain-") + std::to_string(number) + ".mat";
  }
};

inline const char* const kDiagFile = "vandrix-factor-diag.mat";
inline const char* const kDiag2File = "vandrix-factor-diag2.mat";

// The blocks of a grouped layout with D domains, in supernode order, or empty when the
// layout is not one (a block that does not start a group, sizes out of range, two blocks of
// one name).
std::vector<OutOfCoreBlock> out_of_core_blocks(const analysis::SymbolicFactorView& s, int ndomains);

}  // namespace vdx::domain
