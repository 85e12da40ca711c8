// The driver utilities: 64-bit counts in word pairs, the compaction of the update tables,
// the trimming of padded texts, the thread-count hook, process times and the stage clocks.
#include <gtest/gtest.h>
#include <omp.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <tuple>
#include <algorithm>
#include <string>
#include <vector>

#include "driver/utilities.h"
#include "support/test_support.h"

namespace {

using namespace vdx::driver;

TEST(DriverUtilities, SixtyFourBitValuesRoundTripThroughTwoWords) {
  const std::int64_t values[] = {0,
                                 1,
                                 -1,
                                 777777777,
                                 (std::int64_t{1} << 31) - 1,
                                 std::int64_t{1} << 31,
                                 (std::int64_t{1} << 32) + 7,
                                 -(std::int64_t{1} << 31) - 1,
                                 -(std::int64_t{1} << 40) - 3,
                                 std::numeric_limits<std::int64_t>::max(),
                                 std::numeric_limits<std::int64_t>::min()};
  for (const std::int64_t v : values) {
    std::int32_t w[4] = {11, 22, 33, 44};
    setj8_comi_(v, w + 1);
    EXPECT_EQ(getj8_comi_(w + 1), v);
    EXPECT_EQ(w[0], 11);
    EXPECT_EQ(w[3], 44);
  }
  // Native order: on a little-endian machine the low word comes first.
  std::int32_t w[2];
  setj8_comi_((std::int64_t{1} << 32) + 7, w);
  const std::uint16_t probe = 1;
  if (*reinterpret_cast<const unsigned char*>(&probe) == 1) {
    EXPECT_EQ(w[0], 7);
    EXPECT_EQ(w[1], 1);
  }
}

TEST(DriverUtilities, TrimmedTextsLoseTheirTrailingBlanksOnly) {
  struct Case {
    std::string text;
    int len;
    std::string expected;
  };
  const Case cases[] = {
      {"ab   ", 5, "ab"},
      {"     ", 5, ""},
      {"a b  ", 5, "a b"},
      {"  ab", 4, "  ab"},
      {"ab\t\n\r ", 6, "ab"},          // every code of 32 or less ends the field
      {"ab\xe9  ", 5, "ab\xe9"},       // a byte above 127 is a character, not padding
      {"abcdef", 3, "abc"},            // only len characters are read
      {"x", 0, ""},                    // an empty field
      {"x", -4, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<char> out(static_cast<std::size_t>(std::max(c.len, 0)) + 2, '#');
    const int out_len = conv_atoi_(c.len, c.text.data(), out.data());
    EXPECT_EQ(out_len, static_cast<int>(c.expected.size()) + 1);
    EXPECT_EQ(std::string(out.data()), c.expected);
    EXPECT_EQ(out.back(), '#');  // nothing written past the NUL
  }
  char out[4] = "###";
  EXPECT_EQ(conv_atoi_(5, nullptr, out), 1);
  EXPECT_STREQ(out, "");
}

// Source laid out for len entries: the first array at 0, the second (len + 1) / width units
// of 8 bytes after it.
TEST(DriverUtilities, CompactionMovesBothTablesToTheirShorterLayout) {
  {
    // width 2 (int32 entries), len 10, m 4: the second array moves from unit 5 to unit 2.
    std::vector<std::int32_t> src(22);
    for (int i = 0; i < 22; ++i) src[i] = 100 + i;
    std::vector<std::int32_t> dst(12, -1);
    ASSERT_TRUE(vmovup_fc_(2, 10, 4, src.data(), dst.data()));
    const std::vector<std::int32_t> expected = {100, 101, 102, 103, 110, 111, 112, 113, -1, -1, -1, -1};
    EXPECT_EQ(dst, expected);
  }
  {
    // width 1 (8-byte entries), len 5, m 3: the second array from entry 6 to entry 4.
    std::vector<std::int64_t> src(12);
    for (int i = 0; i < 12; ++i) src[i] = (std::int64_t{1} << 40) + i;
    std::vector<std::int64_t> dst(8, -1);
    ASSERT_TRUE(vmovup_fc_(1, 5, 3, src.data(), dst.data(), 4));
    const std::int64_t b = std::int64_t{1} << 40;
    const std::vector<std::int64_t> expected = {b + 0, b + 1, b + 2, -1, b + 6, b + 7, b + 8, -1};
    EXPECT_EQ(dst, expected);
  }
  {
    // In place: the second array slides down within the same buffer.
    std::vector<std::int32_t> buf(22);
    for (int i = 0; i < 22; ++i) buf[i] = i;
    ASSERT_TRUE(vmovup_fc_(2, 10, 3, buf.data(), buf.data()));
    EXPECT_EQ(std::vector<std::int32_t>(buf.begin(), buf.begin() + 7), (std::vector<std::int32_t>{0, 1, 2, 3, 10, 11, 12}));
  }
  {
    // Refused layouts copy nothing.
    std::vector<std::int32_t> src(22, 7), dst(22, -1);
    for (const auto& [width, len, m] : {std::tuple{0, 10, 4}, std::tuple{3, 10, 4}, std::tuple{-2, 10, 4},
                                        std::tuple{2, 10, 11}, std::tuple{2, 10, -1}}) {
      EXPECT_FALSE(vmovup_fc_(width, len, m, src.data(), dst.data())) << width << " " << len << " " << m;
    }
    EXPECT_TRUE(vmovup_fc_(2, 10, 0, nullptr, nullptr));  // nothing to move
    EXPECT_EQ(dst, std::vector<std::int32_t>(22, -1));
  }
}

// Sets OMP_NUM_THREADS (or unsets it with nullopt) for one scope.
class ScopedThreadsVariable {
 public:
  explicit ScopedThreadsVariable(const std::optional<std::string>& value) {
    if (const char* old = std::getenv("OMP_NUM_THREADS")) saved_ = old;
    if (value) {
      setenv("OMP_NUM_THREADS", value->c_str(), 1);
    } else {
      unsetenv("OMP_NUM_THREADS");
    }
  }
  ~ScopedThreadsVariable() {
    if (saved_) {
      setenv("OMP_NUM_THREADS", saved_->c_str(), 1);
    } else {
      unsetenv("OMP_NUM_THREADS");
    }
  }

 private:
  std::optional<std::string> saved_;
};

TEST(DriverUtilities, ThreadCountHookReadsTheVariableAndNeverEndsTheProcess) {
  const int runtime_default = omp_get_max_threads();
  const std::string please = "Please set environment variable OMP_NUM_THREADS\n";
  struct Case {
    std::optional<std::string> value;
    int expected;  // 0: the runtime default
  };
  const Case cases[] = {
      {"4", 4},     {" 8 ", 8},  {"3,2", 3},          {std::nullopt, 0}, {"", 0}, {"abc", 0},
      {"4x", 0},    {"0", 0},    {"-3", 0},           {"99999999999999999999", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? "\"" + *c.value + "\"" : std::string("unset"));
    ScopedThreadsVariable scoped(c.value);
    int p = -1;
    const std::string out = vdx::test::capture_fd(1, [&] { p = get_proc_vandrix_(); });
    if (c.expected > 0) {
      EXPECT_EQ(p, c.expected);
      EXPECT_EQ(out, "Using " + std::to_string(c.expected) + " CPUS for the factorization \n ");
    } else {
      EXPECT_EQ(p, runtime_default);
      EXPECT_EQ(out, please);
    }
  }
}

TEST(DriverUtilities, ProcessTimesAndSmallHooks) {
  int ticks = 0;
  struct tms buf;
  std::memset(&buf, 0xff, sizeof buf);
  const std::int64_t r = my_ftime_vandrix_(&buf, ticks);
  EXPECT_GT(ticks, 0);
  EXPECT_GE(r, 0);
  EXPECT_GE(buf.tms_utime, 0);
  int preset = 50;
  my_ftime_vandrix_(nullptr, preset);
  EXPECT_EQ(preset, 50);  // a known rate is kept

  double y = 0.0;
  realvandrix_(-2.5, y);
  EXPECT_EQ(y, -2.5);
  int status = 9;
  open_stat_(status);
  EXPECT_EQ(status, 0);

  const double t1 = timer_vandrix_();
  const double t2 = timer_vandrix_();
  EXPECT_LE(t1, t2);
}

TEST(DriverUtilities, StageClocksRecordTheStageAndTheBoundary) {
  double rb[20];
  for (int k = 0; k < 20; ++k) rb[k] = 100.0 + k;

  const double start = start_call_clock(rb, /*first_after_setup=*/true);
  for (int k = 0; k < 8; ++k) EXPECT_EQ(rb[k], 0.0) << k;
  EXPECT_EQ(rb[8], 0.0);
  EXPECT_EQ(rb[9], start);
  EXPECT_EQ(rb[15], start);
  EXPECT_EQ(rb[12], 112.0);  // entries from 10 on are not stage clocks

  // The first step measures the gap from the start of the call.
  const double t0 = open_stage(rb, /*first_step_of_call=*/true);
  EXPECT_EQ(rb[8], t0 - start);
  rb[3] = 5.0;
  const double t1 = close_stage(rb, StageClock::schedule, t0, /*accumulate=*/true);
  EXPECT_EQ(rb[3], 5.0 + (t1 - t0));
  EXPECT_EQ(rb[15], t1);

  // A later step measures the gap from the last boundary; an assigned stage replaces the
  // old value.
  const double gap_before = rb[8];
  const double t2 = open_stage(rb, false);
  EXPECT_EQ(rb[8], gap_before + (t2 - t1));
  rb[6] = 1e9;
  const double t3 = close_stage(rb, StageClock::solve, t2);
  EXPECT_EQ(rb[6], t3 - t2);
  EXPECT_EQ(rb[15], t3);

  // Without the first-call flag the stage clocks survive.
  rb[5] = 2.0;
  start_call_clock(rb, false);
  EXPECT_EQ(rb[5], 2.0);
  EXPECT_EQ(rb[8], 0.0);
}

}  // namespace
