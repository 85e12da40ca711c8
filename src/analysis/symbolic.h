// Symbolic factorization: from a fill-reducing ordering of a symmetric graph to the
// supernodal symbolic factor of symbolic_factor.h.
//
// Two steps, as the analysis runs them:
//   sfinit_vandrix_    (end of the ordering step) elimination tree, column counts, the
//                      supernode partition snode/xsuper (capped at maxsup, split where the
//                      trailing block of t columns begins) and the translation of the domain
//                      list ddist from column ranges into supernode ranges;
//   reorder2_vandrix_  (the symbolic-factorization step) supernodal tree sparent, task order
//                      pnlsch, row lists xlindx/lindx, factor pointers xlnz/xunz, the update
//                      block size tmpsiz, the dependency counts nmod, the partial-solve and
//                      final-separator arrays, and the sizes in its control words.
// The analysis works on a structurally symmetric pattern; for the LU kinds U has the
// structure of L transposed and only xunz describes its storage.
//
// Numbering as in symbolic_factor.h: stored values are 1-based, spans are indexed from 0.
// The work arrays are passed in; the only allocation is the symbolic initialisation's list
// of lower neighbours on one thread (without the memory it reads the graph itself, with the
// same results). Both check what they index with
// (sizes, perm/invp a pair of inverse permutations, the graph, the tables) in O(n + nnz) and
// return kSymbolicInvalidArgument before writing anything when a check fails.
//
// Domain list ddist: int32 pairs (first, last). On entry to sfinit_vandrix_ column ranges
// of the new order, either
//   single level (two_level < 1): D domain ranges (the final separator follows them), or
//   grouped      (two_level >= 1): G groups of P domain ranges and one group-separator range;
// on return supernode ranges: the translated ranges followed by the final pair (L + 1,
// nsuper), L being the translated end of the last range (the single pair (1, nsuper) when
// D < 1). A column range (f, l) becomes (snode(f), snode(l)), less 1 at the end when column
// l + 1 belongs to the same supernode as l: a supernode reaching past a range belongs to what
// follows. A range that holds no whole supernode comes out empty (first > last).
#pragma once

#include <cstdint>
#include <span>

#include "analysis/symbolic_factor.h"

namespace vdx::analysis {

// ---------------------------------------------------------------------------------------
// Symbolic initialisation.

struct SymbolicInit {
  // Inputs.
  int n = 0;
  std::span<const int> xadj;     // n + 1: the graph in the input numbering (no self loops)
  std::span<const int> adjncy;   // xadj(n+1) - 1
  std::span<const int> perm;     // n
  std::span<const int> invp;     // n
  int ndomains = 0;              // D: domain ranges of the single-level list
  int maxsup = 1;                // largest supernode (columns); below 1 counts as 1
  int trailing = 0;              // t: size of the trailing block (0..n); nschur or partial rows
  int two_level = 0;             // >= 1: the grouped domain layout
  int domains_per_group = 0;     // P of the grouped layout
  int groups = 0;                // G of the grouped layout
  int nproc = 1;
  // In and out: the domain list, at least 2 (ranges + 1) entries; the entries behind the
  // closing pair are left as they were.
  std::span<int> ddist;
  // Outputs.
  std::span<int> colcnt;         // n
  std::span<int> snode;          // n
  std::span<int> xsuper;         // n + 1 (nsuper + 1 are written)
  std::span<int> work;           // at least 4n: parent in work[0..n), scratch behind it
  std::int64_t l_nonzeros = 0;   // entries of L with the diagonal (sum of colcnt)
  std::int64_t lindx_length = 0; // length of the row lists
  int nsuper = 0;
  int max_chain_length = 0;
};

// Minimum length of SymbolicInit::work.
constexpr std::int64_t sfinit_work_length(int n) noexcept { return 4 * static_cast<std::int64_t>(n > 0 ? n : 0); }

// Runs the symbolic initialisation. Returns kSymbolicOk, or kSymbolicInvalidArgument when an
// array is too short, t is outside 0..n, perm/invp are not inverse permutations, the graph
// indexes outside 1..n, or the domain list is too short or holds a position outside 0..n+1.
int sfinit_vandrix_(SymbolicInit& s) noexcept;

// Translation of a column range into a supernode range: f and l in 0..n+1
// (f = n+1 gives nsuper+1, l = 0 gives 0).
void column_range_to_supernodes(int n, int nsuper, std::span<const int> snode, int f, int l, int& first,
                                int& last) noexcept;

// ---------------------------------------------------------------------------------------
// Symbolic factorization proper.

// The control words of the symbolic factorization, named as the control-block fields they
// are copied from and back to (the driver's adapter, driver/analysis_adapters.h).
struct SymbolicControl {
  // Read.
  int n = 0;
  int nsuper = 0;
  int nproc = 1;
  int symmetric_storage = 0;   // 1: only L is stored
  int ndomains = 0;
  int ooc_level = 0;
  int partial_solve_mode = 0;
  int partial_rows = 0;        // the trailing rows of a partial solve
  int mpp_mode = 0;
  int mpp_domains = 1;
  int mpptest_mode = 0;
  // Written (left as they were where the run does not reach them).
  std::int64_t lnz_length = 0;
  std::int64_t unz_length = 0;
  int max_group_lnz = 0;       // clamped to 2147483647
  int max_group_unz = 0;
  int tmpsiz = 0;
  int max_column_length = 0;
  int internal_error = 0;      // the result, as reorder2_vandrix_ returns it
};

// Entries of the stage timers (the control block's real block of 20 doubles).
inline constexpr int kSymbfctTimeEntry = 2;       // the time of the symbolic factorization
inline constexpr int kOperationCountEntry = 14;   // operation count, computed after this step

struct SymbolicFactorization {
  // The control words (read and written); null is refused.
  SymbolicControl* control = nullptr;
  // The stage timers (20 entries): the elapsed time is added to kSymbfctTimeEntry,
  // kOperationCountEntry is set to 0.
  double* analysis_times = nullptr;
  // Inputs from the symbolic initialisation.
  std::span<const int> perm, invp;    // n
  std::span<const int> xadj, adjncy;  // the graph
  std::span<const int> colcnt;        // n
  std::span<const int> xsuper;        // nsuper + 1
  std::span<const int> snode;         // n
  std::span<const int> ddist;         // supernode ranges
  std::span<const int> partial_map;   // n (read with partial_solve_mode >= 1)
  // The elimination tree of (perm, xadj, adjncy) when the caller kept it from the symbolic
  // initialisation (the first n entries of its work array), or empty: then it is computed
  // again. Must not overlap work.
  std::span<const int> parent;        // n or empty
  // Outputs.
  std::span<int> sparent;             // nsuper
  std::span<std::int64_t> xlindx;     // nsuper + 1
  std::span<int> lindx;               // lindx_length
  std::span<std::int64_t> xlnz, xunz; // n + 1
  std::span<int> nmod;                // nsuper
  std::span<int> pnlsch;              // nsuper
  std::span<int> solve_partial_map;   // n
  std::span<int> partial_index;       // n
  std::span<int> final_sep_rows;      // nsuper
  std::span<int> work;                // reorder2_work_length entries
  // Domains per group of the grouped domain list in the domain-split test mode; 0 reads
  // nproc domains per group.
  int domains_per_group = 0;
  // Groups of that list; 0 reads the control block's mpp_domains.
  int groups = 0;
  // Bound of the factor offsets (the guard of the pointer pass); the default is the
  // largest offset that keeps every later offset computation inside 64 bits.
  std::int64_t offset_limit = kFactorOffsetLimit;
  // Results kept in 64 bits (the control words hold them in 32 bits).
  std::int64_t tmpsiz = 0;
  std::int64_t max_group_lnz = 0;
  std::int64_t max_group_unz = 0;

  static constexpr std::int64_t kFactorOffsetLimit = 4611686011984936960LL;  // 2^62 - 3 * 2^31
};

// Minimum length of SymbolicFactorization::work.
std::int64_t reorder2_work_length(int n, int nsuper, int nproc) noexcept;

// Runs the symbolic factorization. The result is also stored as the control words'
// internal_error: kSymbolicOk, kSymbolicIndexOverflow when an offset passes the guard or a
// value does not fit its 32-bit word (tmpsiz, a row-list position, an out-of-core group),
// kSymbolicStructureMismatch when a row list does not match its column count, or
// kSymbolicInvalidArgument (checked before anything is written). After a pointer or
// row-list failure lnz_length = unz_length = 1 and the group maxima are stored; tmpsiz,
// nmod, the auxiliary arrays and max_column_length are left as they were.
int reorder2_vandrix_(SymbolicFactorization& s) noexcept;

// ---------------------------------------------------------------------------------------
// The parts of the symbolic factorization.

// Factor pointers and row lists.
struct SymfctArgs {
  int n = 0;
  int nsuper = 0;
  std::span<const int> xadj, adjncy, perm, invp, colcnt, xsuper, snode;
  std::span<const int> ddist;        // supernode ranges: 2 (ndomains + 1) entries when grouped
  int ndomains = 0;
  bool grouped = true;               // false: one storage group (domain-split test mode)
  bool out_of_core = false;          // negated group starts, restart at 1
  std::span<std::int64_t> xlindx;    // nsuper + 1
  std::span<int> lindx;
  std::span<std::int64_t> xlnz, xunz;
  std::span<int> work;               // nsuper + 3n + 2: merge links, row links, marker, scratch
  std::int64_t offset_limit = SymbolicFactorization::kFactorOffsetLimit;
  // Results.
  std::int64_t max_group_lnz = 1;
  std::int64_t max_group_unz = 1;
};

// Codes of symfct_vandrix_.
inline constexpr int kSymfctOk = 0;
inline constexpr int kSymfctMismatch = -2;   // a merged row list differs from its count
inline constexpr int kSymfctOverflow = -20;  // an offset reached the guard

// Column pointers, then the row list of every supernode by merging its children's lists
// (in decreasing order of their numbers) with the adjacency of its first column.
// Storage groups (grouped): the domain pairs 1..ndomains+1, the supernodes between two
// pairs, and any supernodes outside every pair, each a run of consecutive supernodes; the
// group maxima are 1 + the entries of the largest group (the whole factor is one group
// when not grouped). With out_of_core the first column of every group stores the negated
// running offset and the group's values restart at 1. Returns kSymfctOk, kSymfctOverflow
// (an offset reached offset_limit - 2n) or kSymfctMismatch (a row list does not match its
// column count, or does not begin with the supernode's own columns).
int symfct_vandrix_(SymfctArgs& a) noexcept;

// Largest dense update block: for every source K and target T of K's off-diagonal rows,
// with m the rows of K from its first row in T to the end and w its rows in T, the block
// has m w - w (w - 1) / 2 entries; also (nr - nc) nc for every supernode. The search prunes
// by m (m + 1) / 2 <= current maximum and walks from the last supernode down. 64-bit.
std::int64_t fntz_vandrix_(int nsuper, std::span<const int> xsuper, std::span<const int> snode,
                           std::span<const std::int64_t> xlindx, std::span<const int> lindx) noexcept;

// nmod(T) := the number of distinct supernodes whose off-diagonal rows fall into T.
void fnpmod_vandrix_(int nsuper, std::span<const int> xsuper, std::span<const int> snode,
                     std::span<const std::int64_t> xlindx, std::span<const int> lindx, std::span<int> nmod,
                     int nproc) noexcept;

// Task order (Kahn's order with the queue kept in the result): the leaves in increasing
// order as -J, each parent (+P) as soon as its last child has been passed. counters:
// scratch of nsuper entries. Returns false (pnlsch incomplete) when sparent is not a tree
// with sparent(J) > J.
bool sched_vandrix_(int nsuper, std::span<const int> sparent, std::span<int> pnlsch, std::span<int> counters,
                    int nproc) noexcept;

// ---------------------------------------------------------------------------------------
// Convenience form: both steps on a graph and an ordering, into an owning SymbolicFactor
// (allocates its arrays and work).

struct SymbolicOptions {
  int maxsup = 128;
  int trailing = 0;            // t
  bool symmetric_storage = true;  // false for the LU kinds (xunz, unz_length)
  int ooc_level = 0;
  int nproc = 1;
  // Single-level domain list in column ranges (D pairs); empty: one domain.
  std::span<const int> domains{};
  int partial_solve_mode = 0;  // with partial_rows = trailing
  std::span<const int> partial_map{};
};

// Runs sfinit_vandrix_ and reorder2_vandrix_ with control words of its own. perm is the
// ordering (invp is derived). Returns kSymbolicOk or the code of the failing step; out holds
// the results of the steps that ran.
int symbolic_factorize(int n, std::span<const int> xadj, std::span<const int> adjncy, std::span<const int> perm,
                       const SymbolicOptions& options, SymbolicFactor& out);

}  // namespace vdx::analysis
