// The statistics report and the operation count of the numerical factorization.
#include "driver/statistics.h"

#include <omp.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <string_view>

#include "driver/error_report.h"
#include "driver/utilities.h"
#include "vandrix.h"

namespace vdx::driver {
namespace {

// The stage names of the timers, 8 characters each.
constexpr std::array<std::string_view, stage_timer_count> tname = {
    "fulladj:", "reorder:", "symbfct:", "parlist:", "A to LU:",
    "numfct :", "solve  :", "cgs    :", "malloc :", "total  :"};

// The names of the stages of a phase, each with its trailing blank: the tens digit of the
// phase names the first stage, the units digit the last.
constexpr std::array<std::string_view, 4> pname = {"reorder ", "factorize ", "solve ", "clean "};
// One-based place of the clean stage in pname, so that it is read as pname[stage_clean - 1] like
// the digits of a phase.
constexpr int stage_clean = 4;

// One report line: the parts composed into an 80-column text, then the values substituted.
void line(std::initializer_list<std::string_view> parts, std::initializer_list<LineValue> values = {}) {
  // The span points into the temporary list written in the caller's statement. That list lives
  // until the statement ends, so print_line can read the values here, but they must not be kept
  // for later.
  print_line(stdout, compose_line(parts), std::span<const LineValue>(values.begin(), values.size()));
}
void line(std::string_view text, std::initializer_list<LineValue> values = {}) { line({text}, values); }
void empty_line() { print_line(stdout, "", {}); }

// A null iparm reads as 0, so the report can still be printed without the caller's parameters: the
// cgs line then shows 0 iterations and the partial solve counts as off.
int iparm_value(const int* iparm, IparmIndex k) { return iparm ? iparm_get(iparm, k) : 0; }

// Splits the two-digit phase into its first and last stage: 13 gives first = 1 and last = 3,
// printed as "reorder to solve", and 22 gives "factorize to factorize".
void summary_line(int phase) {
  const int first = phase / 10;
  const int last = phase % 10;
  // Both digits index pname, which has four entries, so each must lie in 1..4 before it is used.
  // Phase 5 gives first = 0 and phase 103 gives first = 10; both go to the branch that prints the
  // number itself.
  if (first >= 1 && first <= 4 && last >= 1 && last <= 4)
    line({"Summary VANDRIX 7.0: ( ", pname[first - 1], "to ", pname[last - 1], ")"});
  else  // only a failed call can carry such a phase: name the phase itself
    line("Summary VANDRIX 7.0: ( phase %d )", {phase});
  line("=======================");
  empty_line();
}

// The short report of a release call, used by statistics_fc_ in place of the summary, times and
// statistics.
void release_summary(const control_block& cb) {
  empty_line();
  empty_line();
  line({"Summary VANDRIX 7.0: ( ", pname[stage_clean - 1], ")"});
  line("=======================");
  empty_line();
  // The sign tells the two kinds of release apart. A positive value is the number of the one
  // matrix released: 3 prints "matrix number 3 deleted". Zero or a negative value is minus the
  // count of deleted factorizations: -2 prints 2.
  const int release = cb.mmd_maxint;  // the release value (control_block::release_value)
  if (release > 0)
    line(" L&U for matrix number %d deleted", {release});
  else
    line(" cleaned memory, deleted number of L&U-factorizations: %d", {-release});
  empty_line();
}

// Prints the timers whose flag is set, in index order. With null flags just the heading appears.
// The total has the last index, so when its line is reached sum holds all the flagged stages
// before it, and t - sum is the time they leave unexplained: stages of 1.0 s and 2.5 s under a
// total of 4.0 s show 0.5 s. A timer without its flag is not in sum, so its time shows up in that
// difference.
void times_section(const control_block& cb, const int* flags, const int* iparm) {
  line("Times:");
  line("======");
  empty_line();
  double sum = 0.0;
  for (int j = 0; j < stage_timer_count; ++j) {
    if (!flags || flags[j] == 0) continue;
    const double t = cb.real_block[j];
    if (j == timer_cgs)
      line({"      ", tname[j], " %f s cgx iterations %d"}, {t, iparm_value(iparm, IparmIndex::cg_iterations)});
    else if (j == timer_total)
      line({"      Time ", tname[j], " %f s total - sum: %f s"}, {t, t - sum});
    else
      line({"      Time ", tname[j], " %f s"}, {t});
    // Added after the line is printed; adding it earlier would put the total into its own sum and
    // spoil the difference.
    sum += t;
  }
  empty_line();
}

// The option lines of the METIS orderings: words 104..110 of the control block are options
// 1..7 (metis_options[1..7]); word 103 (metis_options[0]) tells that the caller set them.
constexpr std::array<std::string_view, 7> metis4_option_lines = {
    "             user metis option[1] {matching type}             %d",
    "             user metis option[2] {initial partitioning}      %d",
    "             user metis option[3] {refinement}                %d",
    "             user metis option[4] {debugging}                 %d",
    "             user metis option[5] {compression}               %d",
    "             user metis option[6] {dense columns}             %d",
    "             user metis option[7] {number of separators}      %d"};
// Line k shows metis_options[k + 2], one word further on than in the table above, because word 1,
// the matching type, has a line of its own in ordering_section.
constexpr std::array<std::string_view, 6> metis5_option_lines = {
    "             [METIS_OPTION_PTYPE] {initial partitioning}     %d",
    "             [METIS_OPTION_RTYPE] {refinement}               %d",
    "             [METIS_OPTION_DBGLVL] {debugging}               %d",
    "             [METIS_OPTION_COMPRESS] {compression}           %d",
    "             [METIS_OPTION_PFACTOR] {dense columns}          %d",
    "             [METIS_OPTION_NSEPS] {number of separators}     %d"};

// Describes the ordering from the control block's settings. For preprocessing 0 the method comes
// first and the sizes after it; for the other values the sizes come first.
void ordering_section(const control_block& cb) {
  // Shared by both layouts, which print the same two lines at different places.
  auto size_lines = [&] {
    line("             #columns for each panel:                        %d", {cb.maxsup});
    line("             # of independent subgraphs:                     %d", {cb.independent_subgraphs});
  };
  constexpr std::string_view input_permutation = " < preprocessing with input permutation >";
  if (cb.preprocessing == 0) {
    line("< preprocessing with multiple minimum degree, tree height >");
    line("< reduction for efficient parallel factorization >");
    size_lines();
    if (cb.user_perm_mode > 0) line(input_permutation);
    return;
  }
  size_lines();
  // With a permutation from the caller, neither the ordering's name nor its METIS options are
  // printed. In the branch for preprocessing 0 the same line is an addition to the method's name
  // instead.
  if (cb.user_perm_mode > 0) {
    line(input_permutation);
    return;
  }
  const bool user_options = cb.metis_options[0] != 0;
  switch (cb.preprocessing) {
    case 1:
      line(" < preprocessing with multiple minimum degree with constraints >");
      // A cmd_release other than 0 or 1 prints neither of these two lines.
      if (cb.cmd_release == 1) line(" < with multiple minimum degree on the separator nodes         >");
      if (cb.cmd_release == 0) line(" <   no multiple minimum degree on the separator nodes         >");
      break;
    case 2:
      line(" < preprocessing with state of the art partitioning metis 4.0.1>");
      // The option values are listed when the caller set them and the parallel METIS setting is
      // off; otherwise the name of the ordering stands alone.
      if (user_options && cb.parallel_metis == 0) {
        line(" < using non-default user supplied values for metis 4.0.1>");
        for (int k = 0; k < 7; ++k) line(metis4_option_lines[k], {cb.metis_options[k + 1]});
      }
      break;
    case 3:
      line(" < preprocessing with partitioning metis version 5.1 >");
      if (user_options) {
        line(" < using non-default user supplied values for metis 5.1>");
        const int ctype = cb.metis_options[1];
        if (ctype >= 1 && ctype <= 3) line("             [METIS_OPTION_CTYPE] {matching type}            %d", {1});
        for (int k = 0; k < 6; ++k) line(metis5_option_lines[k], {cb.metis_options[k + 2]});
      }
      break;
    case 4: line(" < preprocessing with approximate minimum degree  >"); break;
    // An unknown ordering code is no error here: the report then shows just the two size lines.
    default: break;
  }
}

// Prints the long report of a call that is not a release. Most values come from the control block,
// so they show the state the phases have left there; the input adds the right-hand sides and,
// where it has them, the row pointers and the entry count of L. Lines for special modes appear
// when the mode is on, so the length of the report varies.
void statistics_section(const StatisticsInput& in, const control_block& cb) {
  line(cb.mpp_mode == 1 ? "Statistics (Distributed-Memory Version):" : "Statistics:");
  line("===========");
  line(" < Parallel Direct Factorization with #cores: >              %d", {cb.nproc});
  line(" <                                and #nodes: >              %d", {cb.mpp_nodes});
  if (cb.single_precision == 1) {
    line(" < Using VANDRIX in 32-bit for factorization/solve >");
    empty_line();
  }
  if (cb.nschur > 0) {
    line("< Using schur-complement factorization and #nodes: >         %d", {cb.nschur});
    empty_line();
  }
  if (cb.block_size > 0) {
    line("< Using block-reordering acceleration #blocknodes >          %d", {cb.block_size});
    empty_line();
  }
  // The CGS/CG setting is tested first and hides the choice between the two factorization lines,
  // whatever sequential_mode says.
  if (cb.refine_method > 0)
    line(" < Hybrid Solver VANDRIX with CGS/CG Iteration >");
  else if (cb.sequential_mode == 0)
    line(" < Numerical Factorization with BLAS3 and O(n) synchronization >");
  else
    line(" < Numerical Factorization with Level-3 BLAS performance >");
  empty_line();
  // Any transposed solve (iparm(12) 1 or 2) gets the transpose mark.
  line(cb.transposed_solve == 0 ? " < Linear system Ax = b>" : " < Linear system Ax = b> <transpose>");

  // The row pointers count from 1, so the entry after the last row, less 1, is the number of
  // nonzeros: n = 3 with ia = {1, 3, 4, 6} gives 5. This needs n + 1 pointers; with fewer, or with
  // n below 1, the count stored in the control block is used.
  const int n = cb.n;
  const std::int64_t nnz = in.ia.size() > static_cast<std::size_t>(n) && n >= 1
                               ? static_cast<std::int64_t>(in.ia[static_cast<std::size_t>(n)]) - 1
                               : static_cast<std::int64_t>(cb.nnz);
  // density = 100 nnz / n^2, 0 for an empty matrix
  const double nd = static_cast<double>(n);
  // The square is taken in double because n * n leaves the range of int already at n = 50000. For
  // n = 3 and 5 nonzeros the result is about 55.6.
  const double density = n > 0 ? 100.0 * static_cast<double>(nnz) / (nd * nd) : 0.0;
  line("             #equations:                                     %d", {n});
  line("             #non-zeros in A:                                %d", {static_cast<long long>(nnz)});
  line("             non-zeros in A (%%):                             %f", {density});
  line("             #right-hand sides:                              %d", {in.nrhs});
  empty_line();

  line("< Factors L and U >");
  ordering_section(cb);
  // A negative l_entries means that the caller gave no count, and the length in the control block
  // stands in. The length of U has no such override.
  const std::int64_t lnz = in.l_entries >= 0 ? in.l_entries : cb.lnz_length.get();
  const std::int64_t unz = cb.unz_length.get();
  line("             #supernodes:                                    %d", {cb.nsuper});
  line("             size of largest supernode:                      %d", {cb.max_chain_length});
  line("             number of nonzeros in L                         %li", {static_cast<long long>(lnz)});
  line("             number of nonzeros in U                         %li", {static_cast<long long>(unz)});
  line("             number of nonzeros in L+U                       %g",
       {static_cast<double>(lnz) + static_cast<double>(unz)});
  // The separator counts are printed in the distributed-memory mode alone.
  if (cb.mpp_mode == 1) {
    line("             number of local separator nodes                 %d", {cb.group_separators_size});
    line("             number of global separator nodes                %d", {cb.final_separator_size});
  }
  line("             number of perturbed pivots                      %d", {cb.perturbed_pivots});
  // iparm(31) = 2 solves on the compressed set of nodes; every other mode names plain nodes.
  if (iparm_value(in.iparm, IparmIndex::partial_solve) == 2)
    line("             number of (compressed) nodes in solve           %d", {cb.partial_rows[0]});
  else
    line("             number of nodes in solve                        %d", {cb.partial_rows[0]});
  const double gflop = cb.real_block[real_operation_count];
  line("             Gflop   for the numerical factorization:        %f", {gflop});
  // After an analysis alone the report ends with the operation count; the lines below concern a
  // factorization that has run.
  if (in.phase <= VANDRIX_PHASE_ANALYSIS) return;
  const double factor_time = cb.real_block[real_factorization_time];
  // Keeps the rate from dividing by zero: without a measured time the line is left out. 12 Gflop
  // in 0.5 s prints 24.
  if (factor_time > 0.0)
    line("             Gflop/s for the numerical factorization:        %f", {gflop / factor_time});
  // Entry 16 is the one this line has always shown (it also carries the imaginary part of
  // the log-determinant of the complex kinds).
  const double entry16 = cb.real_block[real_logdet_imag];
  if (entry16 > 0.0) line("             ||A||                                          %f", {entry16});
}

}  // namespace

// The names are padded with blanks to 17 characters, so the banner of print_info_vandrix_ has the
// same width for each kind. An unknown code gives blanks, not null, so the result can be put into
// a line without a check.
const char* matrix_kind_name(int mtype) {
  switch (mtype) {
    case VANDRIX_REAL_SPD: return "symm. posit. def.";
    case VANDRIX_REAL_SYM_INDEF: return "symmetric indef. ";
    case VANDRIX_COMPLEX_HPD: return " Herm. pos. def. ";
    case VANDRIX_COMPLEX_HERM_INDEF: return "Hermitian indef. ";
    case VANDRIX_COMPLEX_SYM: return "complex symmetr. ";
    case VANDRIX_REAL_STRUCT_SYM: return "real struct. sym.";
    case VANDRIX_COMPLEX_STRUCT_SYM: return "compl. str. sym. ";
    case VANDRIX_REAL_UNSYM: return "real nonsymmetric";
    case VANDRIX_COMPLEX_UNSYM: return " complex nonsym. ";
    default: return "                 ";
  }
}

// Prints the banner at message level 1 exactly. The thread is not tested here: statistics_fc_ does
// that before its call, and another caller in a parallel region has to do so itself.
void print_info_vandrix_(const control_block& cb) {
  if (cb.msglvl_flag != 1) return;
  empty_line();
  line({"================  VANDRIX: solving a ", matrix_kind_name(cb.mtype), " system  ================"});
}

// Ends the timing of a call and, when asked, prints its report. Returns n, or 0 without a control
// block. The clocks are closed even when nothing is printed, since their entries stay in the
// control block. Run it once per call: a second run would take the finished run time for a start
// time and add the last interval to timer_malloc again.
int statistics_fc_(const StatisticsInput& in) {
  if (!in.cb) return 0;
  control_block& cb = *in.cb;
  // Within a parallel region thread 0 alone prints, so the report appears once; outside of one the
  // thread number is 0 and the message level decides.
  const bool printing = cb.msglvl_flag == 1 && omp_get_thread_num() == 0;
  if (printing) print_info_vandrix_(cb);

  // Close the call's clocks: the interval since the last stage boundary is time between the
  // stages, and entry 9 turns from the start of the call into its run time.
  const double now = timer_vandrix_();
  // With the last boundary at 10.0, the start of the call at 4.0 and now = 10.3, timer_malloc
  // grows by 0.3 and timer_total becomes 6.3.
  double* rb = cb.real_block;
  rb[timer_malloc] += now - rb[real_boundary_time];
  rb[timer_total] = now - rb[timer_total];
  // Without this flag times_section would leave out the total line.
  if (in.stage_flags) in.stage_flags[timer_total] = 1;
  if (!printing) return cb.n;

  // Zero and negative phases are releases. They have no stage digits for summary_line, so they get
  // the short report.
  if (in.phase <= 0) {
    release_summary(cb);
    return cb.n;
  }
  empty_line();
  empty_line();
  summary_line(in.phase);
  times_section(cb, in.stage_flags, in.iparm);
  statistics_section(in, cb);
  return cb.n;
}

// Fills in the number of factor entries when it is asked for by a negative value. A value already
// recorded in this call takes precedence over the one on entry, and a value of 0 or more is left
// alone.
void report_factor_size(const CallOptions& options, CallStatistics& stats, const control_block& cb,
                        const analysis::AnalysisStore& store) {
  if (stats.factor_entries.value_or(options.factor_entries_on_entry) >= 0) return;
  // The sum is formed in double, so it can pass the int range before the test below. Up to
  // 2147483647 it is stored as it is; beyond that the negative sign marks a count in thousands,
  // one added before the fraction is cut: 3000000500 gives -3000001.
  const double lnz = static_cast<double>(factor_l_entries(cb, store));
  const double s = lnz + static_cast<double>(cb.unz_length.get());
  stats.factor_entries =
      s <= 2147483647.0 ? static_cast<int>(s) : -static_cast<int>(std::trunc((s + 1000.0) / 1000.0));
}

// The number of entries of L for the reports. Out of core the column pointers start again in each
// group, so the sizes of the groups are added up.
std::int64_t factor_l_entries(const control_block& cb, const analysis::AnalysisStore& store) {
  const std::vector<std::int64_t>& xlnz = store.symbolic.xlnz;
  // In core, or with too few pointers to enclose a column, the length kept in the control block is
  // the answer.
  if (store.ooc_level < 1 || xlnz.size() < 2) return cb.lnz_length.get();
  // A group ends where the next starts (its pointer negated) or at n + 1; |xlnz| there - 1
  // is the group's size.
  std::int64_t total = 0;
  // Starts at 1 because the first pointer ends no group. For xlnz = {1, 5, -9, 4, 7} the entry -9
  // closes a group of 8 and the last entry, 7, one of 6, which makes 14. A last pointer that is
  // also negative is still counted once.
  for (std::size_t c = 1; c < xlnz.size(); ++c)
    if (xlnz[c] < 0 || c + 1 == xlnz.size()) total += (xlnz[c] < 0 ? -xlnz[c] : xlnz[c]) - 1;
  return total;
}

}  // namespace vdx::driver
