// The options of a call read from iparm, and the statistics written back into iparm and dparm.
#include "driver/options.h"

#include <gtest/gtest.h>
#include <vandrix.h>

#include <limits>
#include <optional>
#include <vector>

#include "support/entry_handle.h"
#include "support/generators.h"

namespace {

using vdx::driver::CallOptions;
using vdx::driver::CallStatistics;
using vdx::test::EntryHandle;
using vdx::test::Storage;

// Every entry k of iparm holds 1000 + k, so that each field shows the position it came from.
std::vector<int> numbered_iparm() {
  std::vector<int> iparm(64);
  // Entry numbers are 1-based and the array is 0-based: iparm(18) sits at index 17 and holds 1018.
  for (int k = 1; k <= 64; ++k) iparm[k - 1] = 1000 + k;
  return iparm;
}

TEST(CallOptionsRead, EachFieldComesFromItsOwnEntry) {
  const std::vector<int> iparm = numbered_iparm();
  // The values lie far outside the usual option ranges, so the comparison below holds only if the
  // reader hands each entry on as it is. Clamping or normalising a value while reading would fail
  // here.
  const CallOptions o = vdx::driver::read_call_options(iparm.data());
  const struct {
    int value;
    int entry;
  } table[] = {
      {o.user_values, VANDRIX_IPARM_USER_VALUES},
      {o.ordering, VANDRIX_IPARM_ORDERING},
      {o.threads, VANDRIX_IPARM_THREADS},
      {o.refinement.cgs_code, VANDRIX_IPARM_REFINE_CGS},
      {o.refinement.max_steps, VANDRIX_IPARM_MAX_REFINE},
      {o.user_perm, VANDRIX_IPARM_USER_PERM},
      {o.solution_over_b, VANDRIX_IPARM_SOLUTION_OVER_B},
      {o.memory_flag, VANDRIX_IPARM_MEMORY_FLAG},
      {o.perturbation, VANDRIX_IPARM_PERTURBATION},
      {o.scaling, VANDRIX_IPARM_SCALING},
      {o.transposed, VANDRIX_IPARM_TRANSPOSED},
      {o.matching, VANDRIX_IPARM_MATCHING},
      {o.perturbed_on_entry, VANDRIX_IPARM_PERTURBED},
      {o.factor_entries_on_entry, VANDRIX_IPARM_FACTOR_ENTRIES},
      {o.mflops_on_entry, VANDRIX_IPARM_MFLOPS},
      {o.pivoting, VANDRIX_IPARM_PIVOTING},
      {o.two_level, VANDRIX_IPARM_TWO_LEVEL},
      {o.tree_solve, VANDRIX_IPARM_TREE_SOLVE},
      {o.solve_phase, VANDRIX_IPARM_SOLVE_PHASE},
      {o.parallel_metis, VANDRIX_IPARM_PARALLEL_METIS},
      {o.single_precision, VANDRIX_IPARM_SINGLE},
      {o.max_supernode, VANDRIX_IPARM_MAX_SUPERNODE},
      {o.partial_solve, VANDRIX_IPARM_PARTIAL_SOLVE},
      {o.iterative, VANDRIX_IPARM_ITERATIVE},
      {o.log_determinant, VANDRIX_IPARM_LOGDET},
      {o.reproducible, VANDRIX_IPARM_REPRODUCIBLE},
      {o.schur_size, VANDRIX_IPARM_SCHUR_SIZE},
      {o.change_marks, VANDRIX_IPARM_CHANGE_MARKS},
      {o.selective, VANDRIX_IPARM_SELECTIVE},
      {o.ooc_level, VANDRIX_IPARM_OOC_LEVEL},
      {o.mpp_mode, VANDRIX_IPARM_MPP_MODE},
      {o.mpp_nodes, VANDRIX_IPARM_MPP_NODES},
      {o.block_size, VANDRIX_IPARM_BLOCK_SIZE},
      {o.dense_columns, VANDRIX_IPARM_DENSE_COLUMNS},
  };
  // The value in a failure message names the entry that was really read: 1010 where 1008 is
  // expected means the field came from iparm(10).
  for (const auto& row : table) EXPECT_EQ(row.value, 1000 + row.entry) << "iparm(" << row.entry << ")";
}

TEST(CallStatisticsWriteBack, OnlyTheRecordedEntriesChange) {
  std::vector<int> iparm = numbered_iparm();
  std::vector<double> dparm(64, -1.0);
  // Nothing is recorded in a fresh object; the four assignments below are the only results the
  // write may bring out.
  CallStatistics stats;
  // Index 1 of memory_kb belongs to VANDRIX_IPARM_MEM_FACTOR. The other memory figures stay
  // unrecorded, so their entries must keep their numbers.
  stats.memory_kb[1] = 7;
  // Zero counts as recorded. A write that skipped zero values, instead of asking whether the field
  // is set, would leave the old number in place.
  stats.perturbed = 0;
  stats.negative = 3;
  stats.log_determinant = 2.5;
  vdx::driver::write_call_statistics(stats, iparm.data(), dparm.data());
  // The loop covers all 64 entries, not just the three expected changes, so a stray write to any
  // other position shows up too.
  for (int k = 1; k <= 64; ++k) {
    int expected = 1000 + k;
    if (k == VANDRIX_IPARM_MEM_FACTOR) expected = 7;
    if (k == VANDRIX_IPARM_PERTURBED) expected = 0;
    if (k == VANDRIX_IPARM_NEGATIVE) expected = 3;
    EXPECT_EQ(iparm[k - 1], expected) << "iparm(" << k << ")";
  }
  for (int k = 1; k <= 64; ++k) EXPECT_EQ(dparm[k - 1], k == VANDRIX_DPARM_LOGDET ? 2.5 : -1.0) << "dparm(" << k << ")";
  // A second write leaves the same values; a null dparm is not touched.
  const std::vector<int> once = iparm;
  // Writing assigns and does not accumulate: the recorded 3 stays 3 and does not become 6. The
  // comparison covers the whole array.
  vdx::driver::write_call_statistics(stats, iparm.data(), nullptr);
  EXPECT_EQ(iparm, once);
}

// Each recorded statistic or settled option lands in its own entry of iparm and nowhere else.
TEST(CallStatisticsWriteBack, EachEntryGoesToItsOwnIparmEntry) {
  const struct {
    // A pointer to member lets one loop body set a different field for each row. It fits the
    // optional int fields only; log_determinant, a floating-point result, is covered by the test
    // before.
    std::optional<int> CallStatistics::*field;
    int entry;
  } table[] = {
      {&CallStatistics::ordering, VANDRIX_IPARM_ORDERING},
      {&CallStatistics::threads, VANDRIX_IPARM_THREADS},
      {&CallStatistics::refine_steps, VANDRIX_IPARM_REFINE_STEPS},
      {&CallStatistics::transposed, VANDRIX_IPARM_TRANSPOSED},
      {&CallStatistics::perturbed, VANDRIX_IPARM_PERTURBED},
      {&CallStatistics::factor_entries, VANDRIX_IPARM_FACTOR_ENTRIES},
      {&CallStatistics::mflops, VANDRIX_IPARM_MFLOPS},
      {&CallStatistics::cg_iterations, VANDRIX_IPARM_CG_ITERATIONS},
      {&CallStatistics::positive, VANDRIX_IPARM_POSITIVE},
      {&CallStatistics::negative, VANDRIX_IPARM_NEGATIVE},
      {&CallStatistics::schur_entries, VANDRIX_IPARM_SCHUR_ENTRIES},
      {&CallStatistics::mpp_mode, VANDRIX_IPARM_MPP_MODE},
      {&CallStatistics::mpp_nodes, VANDRIX_IPARM_MPP_NODES},
  };
  for (const auto& row : table) {
    // A fresh array for each row keeps the result of one field from hiding a misplaced write of
    // the next.
    std::vector<int> iparm = numbered_iparm();
    CallStatistics stats;
    // The member access binds first, so this reads as stats.*(row.field). The negated entry number
    // cannot collide with the fill values 1001 to 1064, and it differs from row to row.
    stats.*row.field = -row.entry;
    vdx::driver::write_call_statistics(stats, iparm.data(), nullptr);
    for (int k = 1; k <= 64; ++k)
      EXPECT_EQ(iparm[k - 1], k == row.entry ? -row.entry : 1000 + k) << "field of iparm(" << row.entry << "), iparm(" << k << ")";
  }
}

// iparm(18) and iparm(19) asked for on entry (negative) receive the factor entries and the
// operation count; one call of phase 13 reports what phase 11 alone reports, and entries the
// caller left non-negative are kept.
TEST(CallStatisticsThroughTheEntry, FactorEntriesAndOperationCountAreReportedWhenAsked) {
  const struct {
    const char* name;
    vdx::test::CsrMatrix m;
    // The type has to agree with the storage: the symmetric types 2 and -2 get the upper triangle
    // only, while 11 and 13 get unsymmetric matrices.
    int mtype;
  } table[] = {
      {"real unsymmetric", vdx::test::convection_diffusion_2d(9, 9, 0.5), 11},
      {"real positive definite", vdx::test::laplacian_2d(9, 9, Storage::upper), 2},
      {"real symmetric indefinite", vdx::test::shifted_indefinite_laplacian_2d(9, 9, 0.3, Storage::upper), -2},
      {"complex unsymmetric", vdx::test::random_unsymmetric(60, 4, 7, true), 13},
  };
  for (const auto& row : table) {
    EntryHandle analysed(row.m, row.mtype);
    // Indices 17 and 18 are iparm(18) and iparm(19). The call overwrites the request with the
    // result, so each handle has to set its own -1.
    analysed.iparm[17] = analysed.iparm[18] = -1;
    ASSERT_EQ(analysed.run(11), 0) << row.name;
    // These two checks give the later comparison its meaning: if neither call answered the
    // request, both handles would still hold -1 and compare equal. The operation count may be
    // zero, as a small matrix can need very little work.
    ASSERT_GT(analysed.iparm[17], 0) << row.name;
    ASSERT_GE(analysed.iparm[18], 0) << row.name;

    EntryHandle whole(row.m, row.mtype);
    whole.iparm[17] = whole.iparm[18] = -1;
    ASSERT_EQ(whole.run(13), 0) << row.name;
    EXPECT_EQ(whole.iparm[17], analysed.iparm[17]) << row.name;
    EXPECT_EQ(whole.iparm[18], analysed.iparm[18]) << row.name;
    // Only this handle has run through to a solution. For the 9 x 9 grids n is 81, which puts the
    // bound near 1.8e-11.
    EXPECT_LT(whole.backward_error(), 1e3 * row.m.n * std::numeric_limits<double>::epsilon()) << row.name;

    EntryHandle kept(row.m, row.mtype);
    // Zero is the boundary case, which must not count as a request. The 5 below shows that a kept
    // entry is left alone and not reset to zero.
    kept.iparm[17] = 0;
    kept.iparm[18] = 5;
    ASSERT_EQ(kept.run(13), 0) << row.name;
    EXPECT_EQ(kept.iparm[17], 0) << row.name;
    EXPECT_EQ(kept.iparm[18], 5) << row.name;
  }
}

// A diagonal matrix of a kind the library does not know is refused, and the statistics of a
// diagonal matrix (iparm(12) = -1, n factor entries, no memory) are in iparm all the same.
TEST(CallStatisticsThroughTheEntry, DiagonalStatisticsAreWrittenOnARefusedKind) {
  // The entry is called directly, without EntryHandle or vandrixinit, so that pt starts out all
  // null and can be inspected at the end. Each row holds one entry, in its own column, which makes
  // the matrix diagonal.
  const int n = 4;
  std::vector<int> ia = {1, 2, 3, 4, 5}, ja = {1, 2, 3, 4}, perm(n, 0);
  std::vector<double> a = {1, 2, 3, 4}, b(n, 1.0), x(n, 0.0);
  void* pt[64] = {};
  int iparm[64] = {};
  double dparm[64] = {};
  // The marks make the zeros expected below prove a write; in an array that starts at zero, an
  // untouched entry would look the same.
  iparm[14] = iparm[15] = iparm[16] = iparm[19] = 77;
  // Type 5 is the unknown kind. Error starts at 0, so the code checked below can only come from
  // the call.
  int maxfct = 1, mnum = 1, mtype = 5, phase = 13, nrhs = 1, msglvl = 0, error = 0;
  vandrix(pt, &maxfct, &mnum, &mtype, &phase, &n, a.data(), ia.data(), ja.data(), perm.data(), &nrhs, iparm,
          &msglvl, b.data(), x.data(), &error, dparm);
  EXPECT_EQ(error, VANDRIX_ERROR_INPUT);
  EXPECT_EQ(iparm[VANDRIX_IPARM_TRANSPOSED - 1], -1);
  // iparm(18) was 0 on entry, not negative, and still receives n = 4: unlike in the test above,
  // the diagonal figures do not wait for a request.
  EXPECT_EQ(iparm[VANDRIX_IPARM_FACTOR_ENTRIES - 1], n);
  for (int k : {VANDRIX_IPARM_MEM_ANALYSIS, VANDRIX_IPARM_MEM_FACTOR, VANDRIX_IPARM_MEM_TOTAL,
                VANDRIX_IPARM_CG_ITERATIONS, VANDRIX_IPARM_MFLOPS})
    EXPECT_EQ(iparm[k - 1], 0) << "iparm(" << k << ")";
  for (void* p : pt) EXPECT_EQ(p, nullptr);  // the handle was never set up
}

}  // namespace
