// The factor-slot and work-array rules of the sequencer.
#include "driver/slot_allocation.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace vdx::driver;

// A control block and an empty slot for one matrix kind, set by hand so that the sizes expected
// below follow from round numbers.
struct Fixture {
  control_block cb;
  factor_slot slot;
  Fixture(int mtype) {
    cb = control_block{};
    // The work state is one of these entries, so the work array starts out as not allocated; a
    // test that needs an existing one sets that entry itself.
    for (auto& e : cb.integer_block) e = unset_sentinel;
    cb.kind = *vdx::core::MatrixKind::decode(mtype);
    cb.mtype = mtype;
    cb.n = 100;
    cb.nproc = 2;
    cb.work_size = 1000;
    // The two lengths add up to the 8000 factor entries that the tests expect.
    cb.lnz_length.set(5000);
    cb.unz_length.set(3000);
    reset_factor_slot(slot);
  }
};

TEST(FactorSlotRules, EmptySlotTurnsASolveIntoFactorAndSolve) {
  Fixture f(11);
  int phase = 33;
  SlotAllocation out;
  ASSERT_TRUE(fact_cgs_alloc_fc_(false, phase, 1, out, f.cb, f.slot));
  // The phase is passed by reference and rewritten: with no factor in the slot, 33 becomes 23.
  EXPECT_EQ(phase, 23);
  EXPECT_EQ(out.factor_size, 8000);
  EXPECT_EQ(f.cb.refactor_needed, 1);
  EXPECT_EQ(out.work_alloc, 1000);
  EXPECT_EQ(f.cb.work_length, 1000);
  EXPECT_EQ(f.cb.values_per_entry, 1);
  EXPECT_EQ(out.cgs_size, 0);  // no CGS/CG selected
}

TEST(FactorSlotRules, ASlotIsKeptForTheSameValueWidthAndReplacedForAnother) {
  for (int mtype : {11, 13}) {
    Fixture f(mtype);
    const int vpe = mtype == 13 ? 2 : 1;
    f.slot.values = 4096;
    f.slot.marker = 4096;
    f.slot.values_per_entry = vpe;
    int phase = 22;
    SlotAllocation out;
    ASSERT_TRUE(fact_cgs_alloc_fc_(false, phase, 1, out, f.cb, f.slot));
    EXPECT_EQ(out.factor_size, 0);
    EXPECT_EQ(f.cb.refactor_needed, 1);  // phase 22 without CGS/CG always factors
    // Swaps 1 and 2, so the slot now holds the other value width.
    f.slot.values_per_entry = 3 - vpe;
    ASSERT_TRUE(fact_cgs_alloc_fc_(false, phase, 1, out, f.cb, f.slot));
    // The minus sign tells a replacement from a first allocation, which gives +8000; the count is
    // the same for real and complex kinds.
    EXPECT_EQ(out.factor_size, -8000);
    EXPECT_EQ(f.cb.values_per_entry, vpe);
  }
}

TEST(FactorSlotRules, SinglePrecisionPacksTwoValuesPerUnitAndCgsGetsItsArray) {
  Fixture f(11);
  f.cb.single_precision = 1;
  f.cb.refine_method = 1;
  int phase = 13;
  SlotAllocation out;
  ASSERT_TRUE(fact_cgs_alloc_fc_(false, phase, 2, out, f.cb, f.slot));
  // 8004 / 2 = 4002 units for 8000 single-precision entries.
  EXPECT_EQ(out.factor_size, (8000 + 4) / 2);
  // Seven blocks of n nrhs (the best iterate is kept), nine scalars per column and the
  // accumulators of nproc threads.
  EXPECT_EQ(out.cgs_size, 9 * 2 + 7 * 100 * 2 + 2 * 2 * 2);
  EXPECT_EQ(f.cb.cgs_work_size, out.cgs_size);
}

TEST(FactorSlotRules, TheWorkArrayGrowsOnlyWhenTooShort) {
  Fixture f(-2);
  f.cb.integer_block[int_work_state] = 1;
  f.cb.work_length = 2000;
  int phase = 22;
  SlotAllocation out;
  ASSERT_TRUE(fact_cgs_alloc_fc_(false, phase, 1, out, f.cb, f.slot));
  // The existing 2000 cover the 1000 needed, so nothing is requested and the length stays.
  EXPECT_EQ(out.work_alloc, 0);
  EXPECT_EQ(f.cb.work_length, 2000);
  f.cb.work_size = 3000;
  ASSERT_TRUE(fact_cgs_alloc_fc_(false, phase, 1, out, f.cb, f.slot));
  // 3000 exceeds the 2000 held: the negative size asks for a replacement, and the work state goes
  // back to unset.
  EXPECT_EQ(out.work_alloc, -3000);
  EXPECT_EQ(f.cb.integer_block[int_work_state], unset_sentinel);
}

TEST(FactorSlotRules, CleanEmptiesTheSlot) {
  factor_slot s{1, 2, 3, 4, 5, 6};
  clean_fact_fc_(s);
  EXPECT_EQ(s.values, 0);
  // An empty slot carries the sentinel here, not zero.
  EXPECT_EQ(s.marker, unset_sentinel);
  EXPECT_EQ(s.stored_values + s.values_per_entry + s.word2 + s.word5, 0);
}

}  // namespace
