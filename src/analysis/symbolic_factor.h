// The symbolic factor: the supernodal structure of the factor of the permuted pattern that
// the numerical factorizations, the solves, selected inversion, the Schur complement and the
// factor export read. This header is its one definition; symbolic.h computes it.
//
// Numbering. Every stored value is 1-based (columns, rows, supernodes, positions in lindx,
// offsets into the factor values); the spans are indexed from 0, so xsuper(J) is xsuper[J-1].
// Columns are positions of the new order: perm(k) is the input index placed at position k
// and invp(perm(k)) = k.
//
// Supernodes. Supernode J is the run of columns xsuper(J)..xsuper(J+1)-1 (nc columns) that
// share one row structure; its row list lindx(xlindx(J)..xlindx(J+1)-1) holds nr row indices
// in increasing order, its own nc columns first, then its nr - nc off-diagonal rows.
// snode(j) is the supernode of column j, sparent(J) = snode(parent(last column of J)) the
// supernodal tree (0 for a root).
//
// Factor storage that the pointers describe:
//   lnz   supernode after supernode, each an nr x nc column-major block (every column holds
//         all nr rows, the upper triangle of the diagonal block included):
//           xlnz(j+1) - xlnz(j) = nr for every column j of J;
//   unz   (LU kinds: U stored transposed) each supernode an (nr - nc) x nc block:
//           xunz(j+1) - xunz(j) = nr - nc.
// Out-of-core grouped layout: every storage group (a domain, an in-between separator, the
// final separator) restarts at offset 1 and its first column stores the negated running
// offset of the previous group instead of its start; lnz_start/unz_start below give the
// true start (1 for such a column), and a reader that only needs lengths takes |xlnz|.
//
// Scheduling data: nmod(J) = number of distinct supernodes whose off-diagonal rows fall into
// J (the updates J waits for); pnlsch = the supernodes in a leaves-first topological order
// of the supernodal tree, a leaf J stored as -J; tmpsiz = entries of the largest dense
// update block that one supernode sends to one target.
//
// Names used elsewhere for the same data (the names here are the ones to use in code):
//   lnz_length         nnz(L), nnz_l          entries of the L values
//   unz_length         nnz(U), nnz_u          entries of the U values (1 for the
//                                             symmetric-storage kinds)
//   lindx_length       "length of lindx"
//   n                  neqns
//   final_sep_rows     sep_rows (count form, domain-split test mode off);
//                      xlindx_dom (position form, domain-split test mode 2 or more)
//   solve_partial_map  compact_shift (partial solves);
//                      xlindx_sub (position form, domain-split test mode 2 or more)
//   ddist              the domain or subtree table, in supernode numbers once the symbolic
//                      initialisation has translated it
//
// Arrays that hold nothing meaningful yet are filled with kUnfilled (-1111111).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace vdx::analysis {

static_assert(sizeof(int) == 4, "the symbolic arrays are int32");

// Marks an entry of an analysis array that holds nothing meaningful yet.
inline constexpr int kUnfilled = -1111111;

// Internal codes of the symbolic factorization (control block `internal_error`).
inline constexpr int kSymbolicOk = 0;
inline constexpr int kSymbolicStructureMismatch = -180;  // a row list differs from its count
inline constexpr int kSymbolicInvalidArgument = -181;    // sizes, ordering, graph or tables
inline constexpr int kSymbolicIndexOverflow = -182;      // an offset or count passes its range

// Read-only view of a symbolic factor. Every span may be empty when its array is absent.
struct SymbolicFactorView {
  int n = 0;
  int nsuper = 0;
  std::span<const int> perm;               // n
  std::span<const int> invp;               // n
  std::span<const int> xsuper;             // nsuper + 1
  std::span<const int> snode;              // n
  std::span<const std::int64_t> xlindx;    // nsuper + 1
  std::span<const int> lindx;              // lindx_length
  std::span<const std::int64_t> xlnz;      // n + 1
  std::span<const std::int64_t> xunz;      // n + 1
  std::span<const int> sparent;            // nsuper
  std::span<const int> nmod;               // nsuper
  std::span<const int> pnlsch;             // nsuper (+ 1 spare entry in the workspace)
  std::span<const int> ddist;              // domain list in supernode ranges
  std::span<const int> final_sep_rows;     // nsuper
  std::span<const int> solve_partial_map;  // n
  std::span<const int> partial_index;      // n
  int tmpsiz = 0;
  std::int64_t lnz_length = 0;
  std::int64_t unz_length = 0;
  std::int64_t lindx_length = 0;
  std::int64_t l_nonzeros = 0;

  // Supernode J (1-based): its first column, its number of columns nc, its row count nr,
  // and its row list.
  int first_column(int J) const noexcept { return xsuper[J - 1]; }
  int columns(int J) const noexcept { return xsuper[J] - xsuper[J - 1]; }
  std::int64_t row_count(int J) const noexcept { return xlindx[J] - xlindx[J - 1]; }
  std::span<const int> rows(int J) const noexcept {
    return lindx.subspan(static_cast<std::size_t>(xlindx[J - 1] - 1), static_cast<std::size_t>(row_count(J)));
  }
  // Start of column j (1-based) in lnz and of row j in unz; a negated group start is 1.
  std::int64_t lnz_start(int j) const noexcept { return xlnz[j - 1] < 0 ? 1 : xlnz[j - 1]; }
  std::int64_t unz_start(int j) const noexcept { return xunz[j - 1] < 0 ? 1 : xunz[j - 1]; }
};

// An owning symbolic factor, as the convenience form of the symbolic factorization returns
// it (symbolic.h). The counts that the control block keeps in 32-bit words are kept here in
// 64 bits.
struct SymbolicFactor {
  int n = 0;
  int nsuper = 0;
  std::vector<int> perm, invp;
  std::vector<int> colcnt;  // entries of column j of L, diagonal included
  std::vector<int> xsuper, snode, sparent, nmod, pnlsch, ddist;
  std::vector<std::int64_t> xlindx;
  std::vector<int> lindx;
  std::vector<std::int64_t> xlnz, xunz;
  std::vector<int> final_sep_rows, solve_partial_map, partial_index;
  int tmpsiz = 0;
  std::int64_t lnz_length = 0;
  std::int64_t unz_length = 0;
  std::int64_t lindx_length = 0;
  std::int64_t l_nonzeros = 0;
  int max_chain_length = 0;
  int max_column_length = 0;
  std::int64_t max_group_lnz = 0;
  std::int64_t max_group_unz = 0;

  SymbolicFactorView view() const noexcept;
};

// ---------------------------------------------------------------------------------------
// Packing into the persistent symbolic workspace (handle slot 7).
//
// The workspace is a run of 8-byte units; every array starts at a 1-based unit offset that
// the control block's integer block records. An int32 array of m entries takes (m + 1) / 2
// units, an int64 array m units. The arrays follow each other in this order: perm, invp,
// solve_partial_map, partial_index, final_sep_rows, xsuper, xlindx, lindx, xlnz, xunz, nmod,
// pnlsch, ddist, snode, sparent. The caller continues behind `end` with the arrays of the
// later analysis steps (entry-to-factor map, pivot list, update tables).

// Integer-block entries of the arrays. The first group is fixed by the readers of a finished
// factor (the control block's int_xsuper ... int_ddist; the driver's adapter checks that they
// agree); the second is this module's choice.
enum SymbolicEntry : int {
  entry_xsuper = 60,
  entry_xlindx = 61,
  entry_lindx = 62,
  entry_xlnz = 63,
  entry_xunz = 64,
  entry_snode = 68,
  entry_perm = 77,
  entry_ddist = 91,
  entry_nmod = 65,
  entry_pnlsch = 66,
  entry_sparent = 69,
  entry_invp = 78,
  entry_solve_partial_map = 79,
  entry_partial_index = 80,
  entry_final_sep_rows = 81,
};

// Sizes that fix the layout.
struct SymbolicSizes {
  int n = 0;
  int nsuper = 0;
  std::int64_t lindx_length = 0;
  int ddist_length = 0;
};

// 1-based unit offsets of the arrays; 0 for an absent array.
struct SymbolicLayout {
  std::int64_t perm = 0, invp = 0, solve_partial_map = 0, partial_index = 0, final_sep_rows = 0;
  std::int64_t xsuper = 0, xlindx = 0, lindx = 0, xlnz = 0, xunz = 0;
  std::int64_t nmod = 0, pnlsch = 0, ddist = 0, snode = 0, sparent = 0;
  std::int64_t end = 1;  // first unit behind the arrays
};

// Units of an int32 array of m entries, and of an int64 array of m entries.
constexpr std::int64_t int32_units(std::int64_t m) noexcept { return m > 0 ? (m + 1) / 2 : 0; }
constexpr std::int64_t int64_units(std::int64_t m) noexcept { return m > 0 ? m : 0; }

// The layout for the given sizes, starting at unit `first`.
SymbolicLayout plan_symbolic_workspace(const SymbolicSizes& sizes, std::int64_t first = 1) noexcept;

// An integer-block entry that holds this value is empty (the control block's unset marker).
inline constexpr std::int64_t kEmptyEntry = 777777777;

// Writes the offsets into the integer block (100 entries), and reads them back (an entry
// holding kEmptyEntry reads as 0).
void record_symbolic_layout(const SymbolicLayout& layout, std::int64_t* integer_block) noexcept;
SymbolicLayout read_symbolic_layout(const std::int64_t* integer_block) noexcept;

// The control-block forms (symbolic_sizes, store_symbolic_counts and the view of the
// workspace with the counts of the control block) are the driver's: driver/analysis_adapters.h.

// Copies the arrays of f into the workspace (units entries) at the layout's offsets; an
// array that f does not have (empty span) is filled with kUnfilled. Returns
// kSymbolicInvalidArgument when the layout does not fit the workspace or an array of f
// has the wrong length.
int pack_symbolic_factor(const SymbolicFactorView& f, const SymbolicLayout& layout, void* workspace,
                         std::int64_t units, int nproc) noexcept;

// A view of the arrays packed in a workspace, with an explicit layout and sizes (counts left
// at 0). Returns kSymbolicInvalidArgument (leaving `out` as it was) when an array lies
// outside the workspace or a size is negative.
int view_symbolic_workspace(const void* workspace, std::int64_t units, const SymbolicLayout& layout,
                            const SymbolicSizes& sizes, SymbolicFactorView& out) noexcept;

}  // namespace vdx::analysis
