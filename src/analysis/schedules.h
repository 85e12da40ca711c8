// Update tables of the parallel numerical factorization: which supernode sends its update
// to which, built once per analysis from the symbolic factor (symbolic_factor.h).
//
// The task order `pnlsch` of the dataflow schedule (leaves first, every parent as soon as its
// last child has been taken) is built with the symbolic factorization: sched_vandrix_ in
// symbolic.h. This file builds the tables that the sequencer adds when the factorization runs
// on more than one thread (nproc x mpp_nodes >= 2).
//
// Numbering. Every stored value is 1-based (supernodes, columns, rows, positions in lindx and
// in the tables); the spans are indexed from 0, so update_ptr(k) is update_ptr[k-1].
//
// Three forms, chosen from the control words:
//
//   dataflow       (ndomains <= 1 or two_level = 0) per source supernode J its targets:
//                  entries update_ptr(J)..update_ptr(J+1)-1 of update_list / update_rows hold,
//                  for every supernode T that J's off-diagonal rows reach, in increasing
//                  order, the first column xsuper(T) and the rows of J from its first row
//                  inside T to the end of its row list (the height of the block J sends to T
//                  and to every later target). queue_start(J) = 1 + sum of nmod(K) over
//                  2 <= K < J is the first slot of J's update queue (queue_start(1) =
//                  queue_start(2) = 1), queue_start(nsuper+1) its total length.
//   single level   (mpp_mode <= 0) D = ndomains domains, then the final separator, its
//                  first supernode Ls + 1 (Ls the last supernode of pair D of ddist) and its
//                  S = nsuper - Ls supernodes. One list per (separator supernode T, part d),
//                  d = 1..D the domains and d = D+1 the separator itself:
//                    slot k = (T - Ls - 1) (D + 1) + (d - 1)   (0-based),
//                    entries update_ptr(k+1)..update_ptr(k+2)-1,
//                  each entry a source supernode J of part d that updates T (in increasing
//                  order) with the rows of J from its first row inside T to its end. A domain
//                  supernode that does not reach the separator is listed nowhere; a separator
//                  supernode is listed only in part D+1 of later separator supernodes.
//   grouped        (mpp_mode > 0, the domain-split mode) G = mpp_domains groups of P domains
//                  and a group separator each (P1 = P + 1 pairs per group, N = G P1), then
//                  the final separator (pair N+1, first supernode S_F, F supernodes). W =
//                  the largest number of supernodes of a group separator or of the final one.
//                  Slots (0-based), lists laid out as in the single-level form:
//                    A  (g-1) W P1 + (T - S_g) P1 + (b-1) for target T of the separator
//                       of group g (first supernode S_g) and sources of part b of the
//                       group (b = P1: the group separator itself);
//                    B  N W + (g-1) W P1 + (T - S_F) P1 + (b-1) for target T of the final
//                       separator and sources of part b of group g;
//                    C  2 N W + (T - S_F) for target T of the final separator and sources
//                       in the final separator;
//                  W + 2 N W slots in all.
//
// Domain list ddist: int32 pairs (first, last) of supernode ranges (the symbolic
// initialisation translated them), a pair with first > last empty. Single level: pairs 1..D
// the domains, pair D+1 the final separator (Ls + 1, nsuper). Grouped: per group its P
// domain pairs and its separator pair, then the final pair.
//
// Counts. Every count that can pass 2^31 is 64-bit: queue_start, update_ptr, update_count,
// queue_length and final_sep_lnz. The control block keeps queue_length, update_count and
// final_sep_lnz in 32-bit words; the control-block form below returns the index-overflow
// code (public -8) when a value does not fit instead of wrapping.
//
// Names of the same tables elsewhere (these names are the ones to use in code):
//   queue_start   xupdq, xqueue
//   update_ptr    xsepupd, xtarget (dataflow form), xseplst (two-level forms)
//   update_list   sepupd, tcol (dataflow form), seplst, sepupd_src (two-level forms)
//   update_rows   sepupdlen, tlen (dataflow form), seprow, sepupd_len (two-level forms)
#pragma once

#include <cstdint>
#include <span>

#include "analysis/symbolic_factor.h"

namespace vdx::analysis {

// Results of the update-table routines (also stored as the control block's internal_error
// by the driver's control-block form; public code -3, or -8 for the overflow).
inline constexpr int kUpdateTablesOk = 0;
inline constexpr int kUpdateTablesOverflow = -182;         // a count does not fit its 32-bit word
inline constexpr int kUpdateTablesInvalidArgument = -183;  // sizes, a domain list outside
                                                           // 1..nsuper, a row or supernode
                                                           // number out of range, a short table

enum class UpdateTableForm : int { dataflow = 0, single_level = 1, grouped = 2 };

// The form the control words select.
constexpr UpdateTableForm update_table_form(int ndomains, int two_level, int mpp_mode) noexcept {
  if (ndomains <= 1 || two_level == 0) return UpdateTableForm::dataflow;
  return mpp_mode <= 0 ? UpdateTableForm::single_level : UpdateTableForm::grouped;
}

// What the update tables read and write.
struct UpdateTableContext {
  // --- Symbolic factor (read only) ----------------------------------------------------
  int nsuper = 0;
  std::span<const int> xsuper;           // nsuper + 1; xsuper(nsuper+1) = n + 1
  std::span<const int> snode;            // n
  std::span<const std::int64_t> xlindx;  // nsuper + 1
  std::span<const int> lindx;            // xlindx(nsuper+1) - 1 entries at least
  std::span<const std::int64_t> xlnz;    // n + 1; read only when mpp_mode is 2
  std::span<const int> nmod;             // nsuper; read by the dataflow form
  std::span<const int> ddist;            // supernode ranges; read by the two-level forms and
                                         // by final_sep_lnz

  // --- Control words (read) -----------------------------------------------------------
  int ndomains = 1;
  int two_level = 0;
  int nproc = 1;
  int mpp_domains = 1;
  int mpp_mode = 0;
  // P, domains per group of the grouped layout. 0 reads nproc domains per group. The
  // ordering front end builds groups of the smallest power of two >= nproc (or of all
  // domains in one group); the sequencer passes the P it used, here and to the symbolic
  // factorization, so that both read the layout that was built.
  int domains_per_group = 0;
  // G, groups of the grouped layout. 0 reads mpp_domains. The ordering builds the smallest
  // power of two >= mpp_nodes groups, which mpp_domains (= mpp_nodes) need not be; the
  // sequencer passes the G it built, as it passes P.
  int groups = 0;

  // --- Tables (owned by the caller; sizes from update_table_shape) -------------------
  std::span<std::int64_t> queue_start;  // dataflow form: nsuper + 1 (unused otherwise)
  std::span<std::int64_t> update_ptr;   // UpdateTableShape::update_ptr_length
  std::span<int> update_list;           // UpdateTableShape::list_capacity (lindx length)
  std::span<int> update_rows;           // the same

  // --- Results ------------------------------------------------------------------------
  UpdateTableForm form = UpdateTableForm::dataflow;
  std::int64_t update_count = 1;   // dataflow: 1 + entries; two-level forms: entries
  std::int64_t queue_length = 1;   // dataflow: queue_start(nsuper+1); otherwise 1
  int sep_supernodes = 1;          // dataflow 1; single level S; grouped F
  int max_block_size = -1;         // grouped W; -1 otherwise
  std::int64_t final_sep_lnz = 0;  // mpp_mode 2: entries of L of the final separator
  std::int64_t slots = 0;          // number of lists (nsuper in the dataflow form)
};

// Table sizes for a context whose symbolic factor, domain list and control words are set.
struct UpdateTableShape {
  UpdateTableForm form = UpdateTableForm::dataflow;
  std::int64_t queue_start_length = 0;  // nsuper + 1 in the dataflow form, else 0
  std::int64_t update_ptr_length = 0;   // lists + 1
  std::int64_t list_capacity = 0;       // xlindx(nsuper+1) - 1: enough for every form
};

// Returns kUpdateTablesOk, or kUpdateTablesInvalidArgument when the symbolic arrays or the
// domain list cannot be read (then `out` is left as it was).
int update_table_shape(const UpdateTableContext& ctx, UpdateTableShape& out) noexcept;

// The symbolic arrays of a view (xsuper, snode, xlindx, lindx, xlnz, nmod, ddist, nsuper).
void bind_symbolic(UpdateTableContext& ctx, const SymbolicFactorView& f) noexcept;

// Builds the tables of the selected form and sets form, update_count, sep_supernodes,
// max_block_size and slots. Checks what it indexes with before writing anything: returns
// kUpdateTablesInvalidArgument for a short or inconsistent input or a short table.
int blkpre_vandrix_(UpdateTableContext& ctx) noexcept;

// blkpre_vandrix_, then queue_length (queue_start(nsuper+1) in the dataflow form, else 1),
// and with mpp_mode 2 final_sep_lnz = |xlnz(xsuper(l+1))| - |xlnz(xsuper(f))| for the final
// pair (f, l), pair G (P + 1) + 1 of ddist.
int reorder3_vandrix_(UpdateTableContext& ctx) noexcept;

// The results as the 32-bit control words hold them: kUpdateTablesOverflow when
// queue_length, update_count or (mpp_mode 2) final_sep_lnz does not fit; else `code`.
int update_table_words_fit(const UpdateTableContext& ctx, int code) noexcept;

// The form that reads the control words from the control block and stores the results
// there is the driver's (driver/analysis_adapters.h).

}  // namespace vdx::analysis
