// The statistics report and the operation count of the numerical factorization.
#include "driver/statistics.h"

#include <omp.h>

#include <array>
#include <cstdio>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "core/matrix_kind.h"
#include "driver/error_report.h"
#include "driver/utilities.h"
#include "factor/update_kernels.h"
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
constexpr int stage_clean = 4;

// One report line: the parts composed into an 80-column text, then the values substituted.
void line(std::initializer_list<std::string_view> parts, std::initializer_list<LineValue> values = {}) {
  print_line(stdout, compose_line(parts), std::span<const LineValue>(values.begin(), values.size()));
}
void line(std::string_view text, std::initializer_list<LineValue> values = {}) { line({text}, values); }
void empty_line() { print_line(stdout, "", {}); }

int iparm_value(const int* iparm, IparmIndex k) { return iparm ? iparm_get(iparm, k) : 0; }

void summary_line(int phase) {
  const int first = phase / 10;
  const int last = phase % 10;
  if (first >= 1 && first <= 4 && last >= 1 && last <= 4)
    line({"Summary VANDRIX 7.0: ( ", pname[first - 1], "to ", pname[last - 1], ")"});
  else  // only a failed call can carry such a phase: name the phase itself
    line("Summary VANDRIX 7.0: ( phase %d )", {phase});
  line("=======================");
  empty_line();
}

void release_summary(const control_block& cb) {
  empty_line();
  empty_line();
  line({"Summary VANDRIX 7.0: ( ", pname[stage_clean - 1], ")"});
  line("=======================");
  empty_line();
  const int release = cb.mmd_maxint;  // the release value (control_block::release_value)
  if (release > 0)
    line(" L&U for matrix number %d deleted", {release});
  else
    line(" cleaned memory, deleted number of L&U-factorizations: %d", {-release});
  empty_line();
}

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
constexpr std::array<std::string_view, 6> metis5_option_lines = {
    "             [METIS_OPTION_PTYPE] {initial partitioning}     %d",
    "             [METIS_OPTION_RTYPE] {refinement}               %d",
    "             [METIS_OPTION_DBGLVL] {debugging}               %d",
    "             [METIS_OPTION_COMPRESS] {compression}           %d",
    "             [METIS_OPTION_PFACTOR] {dense columns}          %d",
    "             [METIS_OPTION_NSEPS] {number of separators}     %d"};

void ordering_section(const control_block& cb) {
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
  if (cb.user_perm_mode > 0) {
    line(input_permutation);
    return;
  }
  const bool user_options = cb.metis_options[0] != 0;
  switch (cb.preprocessing) {
    case 1:
      line(" < preprocessing with multiple minimum degree with constraints >");
      if (cb.cmd_release == 1) line(" < with multiple minimum degree on the separator nodes         >");
      if (cb.cmd_release == 0) line(" <   no multiple minimum degree on the separator nodes         >");
      break;
    case 2:
      line(" < preprocessing with state of the art partitioning metis 4.0.1>");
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
    default: break;
  }
}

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
  if (cb.refine_method > 0)
    line(" < Hybrid Solver VANDRIX with CGS/CG Iteration >");
  else if (cb.sequential_mode == 0)
    line(" < Numerical Factorization with BLAS3 and O(n) synchronization >");
  else
    line(" < Numerical Factorization with Level-3 BLAS performance >");
  empty_line();
  // Any transposed solve (iparm(12) 1 or 2) gets the transpose mark.
  line(cb.transposed_solve == 0 ? " < Linear system Ax = b>" : " < Linear system Ax = b> <transpose>");

  const int n = cb.n;
  const std::int64_t nnz = in.ia.size() > static_cast<std::size_t>(n) && n >= 1
                               ? static_cast<std::int64_t>(in.ia[static_cast<std::size_t>(n)]) - 1
                               : static_cast<std::int64_t>(cb.nnz);
  // density = 100 nnz / n^2, 0 for an empty matrix
  const double nd = static_cast<double>(n);
  const double density = n > 0 ? 100.0 * static_cast<double>(nnz) / (nd * nd) : 0.0;
  line("             #equations:                                     %d", {n});
  line("             #non-zeros in A:                                %d", {static_cast<long long>(nnz)});
  line("             non-zeros in A (%%):                             %f", {density});
  line("             #right-hand sides:                              %d", {in.nrhs});
  empty_line();

  line("< Factors L and U >");
  ordering_section(cb);
  const std::int64_t lnz = in.l_entries >= 0 ? in.l_entries : cb.lnz_length.get();
  const std::int64_t unz = cb.unz_length.get();
  line("             #supernodes:                                    %d", {cb.nsuper});
  line("             size of largest supernode:                      %d", {cb.max_chain_length});
  line("             number of nonzeros in L                         %li", {static_cast<long long>(lnz)});
  line("             number of nonzeros in U                         %li", {static_cast<long long>(unz)});
  line("             number of nonzeros in L+U                       %g",
       {static_cast<double>(lnz) + static_cast<double>(unz)});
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
  if (in.phase <= VANDRIX_PHASE_ANALYSIS) return;
  const double factor_time = cb.real_block[real_factorization_time];
  if (factor_time > 0.0)
    line("             Gflop/s for the numerical factorization:        %f", {gflop / factor_time});
  // Entry 16 is the one this line has always shown (it also carries the imaginary part of
  // the log-determinant of the complex kinds).
  const double entry16 = cb.real_block[real_logdet_imag];
  if (entry16 > 0.0) line("             ||A||                                          %f", {entry16});
}

}  // namespace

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

void print_info_vandrix_(const control_block& cb) {
  if (cb.msglvl_flag != 1) return;
  empty_line();
  line({"================  VANDRIX: solving a ", matrix_kind_name(cb.mtype), " system  ================"});
}

int statistics_fc_(const StatisticsInput& in) {
  if (!in.cb) return 0;
  control_block& cb = *in.cb;
  const bool printing = cb.msglvl_flag == 1 && omp_get_thread_num() == 0;
  if (printing) print_info_vandrix_(cb);

  // Close the call's clocks: the interval since the last stage boundary is time between the
  // stages, and entry 9 turns from the start of the call into its run time.
  const double now = timer_vandrix_();
  double* rb = cb.real_block;
  rb[timer_malloc] += now - rb[real_boundary_time];
  rb[timer_total] = now - rb[timer_total];
  if (in.stage_flags) in.stage_flags[timer_total] = 1;
  if (!printing) return cb.n;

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

// ---------------------------------------------------------------------------------------
// The operation count.
//
// The replay follows the left-looking supernodal factorization: when supernode J is reached,
// every supernode K with rows in J's columns sits in J's link list (link[J-1] the head,
// link[K-1] the next member after K), with length[K-1] = L rows left, the first of them at or
// after J's first column. K's update of J touches i of those rows inside J's columns:
//   F += 2 L i kt                       (the lower update L(rows, K) L(J cols, K)^T)
//   F += 2 (L - i) i kt                 (the U update, when U is stored)
// Then J factors its own t x t diagonal block and solves its r = nrows - t rows below:
//   LL^T / LDL^T:  t^3/3 - floor(t^2/4) + floor(5t/12) + t^2 r
//   LU:            2t^3/3 - floor(t^2/2) + floor(5t/6) + 2 t^2 r
// A supernode ending after column n - nschur lies in the Schur block: it is not factored and
// its updates are not counted, but its rows still travel down the link lists.
OperationCount flops_vandrix_(const OperationCountInput& in, OperationCountWork work) {
  OperationCount out;
  const SupernodalStructure& s = in.s;
  const std::int32_t n = s.n;
  const std::int32_t nsuper = s.nsuper;
  const auto un = static_cast<std::size_t>(n < 0 ? 0 : n);
  const auto us = static_cast<std::size_t>(nsuper < 0 ? 0 : nsuper);
  if (n < 1 || nsuper < 1 || s.xsuper.size() < us + 1 || s.snode.size() < un || s.xlindx.size() < us + 1 ||
      s.xlnz.size() < un + 1 || s.nmod.size() < us ||
      s.lindx.size() < static_cast<std::size_t>(s.xlindx[us] > 1 ? s.xlindx[us] - 1 : 0))
    return out;

  std::vector<std::int32_t> own_relind, own_link, own_length;
  if (work.relind.size() < un) {
    own_relind.resize(un);
    work.relind = own_relind;
  }
  if (work.link.size() < un) {
    own_link.resize(un);
    work.link = own_link;
  }
  if (work.length.size() < us) {
    own_length.resize(us);
    work.length = own_length;
  }
  std::int32_t* relind = work.relind.data();
  std::int32_t* link = work.link.data();
  std::int32_t* length = work.length.data();
  for (std::size_t k = 0; k < un; ++k) link[k] = 0;

  // 1-based views of the arrays.
  auto xsuper = [&](std::int64_t j) { return s.xsuper[static_cast<std::size_t>(j - 1)]; };
  auto snode = [&](std::int64_t j) { return s.snode[static_cast<std::size_t>(j - 1)]; };
  auto xlindx = [&](std::int64_t j) { return s.xlindx[static_cast<std::size_t>(j - 1)]; };
  auto lindx = [&](std::int64_t p) { return s.lindx[static_cast<std::size_t>(p - 1)]; };
  auto xlnz = [&](std::int64_t j) { return s.xlnz[static_cast<std::size_t>(j - 1)]; };
  // Rows of supernode J from the column pointers: a negative start opens a storage group,
  // whose first column starts at 1.
  auto nrows = [&](std::int32_t fsc) -> std::int64_t {
    const std::int64_t next = xlnz(fsc + 1) < 0 ? -xlnz(fsc + 1) : xlnz(fsc + 1);
    return xlnz(fsc) < 0 ? next - 1 : next - xlnz(fsc);
  };
  const std::int32_t schur_start = n - in.nschur;  // columns after it form the Schur block
  const bool unsymmetric = in.symmetric_storage == 0;
  // Puts supernode K into the link list of the supernode that owns row `row`.
  auto link_to = [&](std::int32_t k, std::int32_t row) {
    const std::int32_t target = snode(row);
    link[k - 1] = link[target - 1];
    link[target - 1] = k;
  };

  double f = 0.0;
  std::int64_t max_product = 0, max_work = 0;
  for (std::int32_t j = 1; j <= nsuper; ++j) {
    const std::int32_t fsc = xsuper(j);
    const std::int32_t lsc = xsuper(j + 1) - 1;
    const std::int64_t t = lsc - fsc + 1;
    const std::int64_t nr = nrows(fsc);
    const std::int64_t jstart = xlindx(j);
    ldindx_vandrix_(static_cast<std::int32_t>(nr), &s.lindx[static_cast<std::size_t>(jstart - 1)], relind);

    for (std::int32_t m = 0; m < s.nmod[static_cast<std::size_t>(j - 1)]; ++m) {
      const std::int32_t k = link[j - 1];
      if (k < 1 || k >= j) break;  // the structure broke the invariant: nothing left to replay
      link[j - 1] = link[k - 1];
      const std::int64_t kt = xsuper(k + 1) - xsuper(k);
      const std::int64_t rows_left = length[k - 1];
      const std::int64_t first = xlindx(k + 1) - rows_left;  // position of K's first remaining row
      std::int64_t i = 0;
      while (i < rows_left && lindx(first + i) <= lsc) ++i;
      length[k - 1] = static_cast<std::int32_t>(rows_left - i);
      if (xsuper(k + 1) - 1 <= schur_start) {
        f += 2.0 * static_cast<double>(rows_left) * static_cast<double>(i) * static_cast<double>(kt);
        if (unsymmetric)
          f += 2.0 * static_cast<double>(rows_left - i) * static_cast<double>(i) * static_cast<double>(kt);
        std::int64_t product, block;
        if (rows_left == nr) {
          product = block = t * kt;
        } else if (kt == 1) {
          product = block = rows_left;
        } else {
          product = block = kt * i;
          // K's rows spread over J's row list: the update goes through a scattered L x i block.
          const std::int64_t spread = relind[lindx(first) - 1] - relind[lindx(xlindx(k + 1) - 1) - 1];
          if (spread >= rows_left) block += rows_left * i;
        }
        if (product > max_product) max_product = product;
        if (block > max_work) max_work = block;
      }
      if (i < rows_left) link_to(k, lindx(first + i));
    }

    const std::int64_t r = nr - t;
    if (lsc > schur_start) {
      if (r > 0) {
        length[j - 1] = static_cast<std::int32_t>(r);
        link_to(j, lindx(jstart + t));
      } else {
        length[j - 1] = 0;
      }
      continue;
    }
    const double td = static_cast<double>(t);
    if (!unsymmetric) {
      f += td * td * td / 3.0 - static_cast<double>(t * t / 4) + static_cast<double>(5 * t / 12);
      if (r > 0) f += td * td * static_cast<double>(r);
    } else {
      f += 2.0 * td * td * td / 3.0 - static_cast<double>(t * t / 2) + static_cast<double>(5 * t / 6);
      if (r > 0) f += 2.0 * td * td * static_cast<double>(r);
    }
    if (r > 0) {
      if (t * r > max_work) max_work = t * r;
      length[j - 1] = static_cast<std::int32_t>(r);
      link_to(j, lindx(jstart + t));
    } else {
      length[j - 1] = 0;
    }
  }

  const std::int64_t w = xsuper(nsuper + 1) - xsuper(nsuper);
  if (w * (w + 1) > max_work) max_work = w * (w + 1);
  out.gflop = f / 1e9;
  // A complex multiply-add is four real ones.
  if (in.complex_values) out.gflop *= 4.0;
  out.max_update_product = max_product;
  out.max_work_block = max_work;
  return out;
}

}  // namespace vdx::driver
