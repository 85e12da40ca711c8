// The 25-character seconds field of the selected-inversion timing lines.
#include <gtest/gtest.h>

#include <string>

#include "selinv/timing.h"

namespace vdx::test {
namespace {

TEST(SelectedInversionTiming, SecondsFieldHasSeventeenSignificantDigits) {
  struct Case {
    double seconds;
    const char* field;
  };
  // Fixed notation ends in five blanks where the exponent form has its five characters such as
  // E-002, so both fill 25 columns; 0.0123 and zero take the exponent form.
  for (const Case& c : {Case{0.5, " 0.50000000000000000     "}, Case{0.0123, "  1.2300000000000000E-002"},
                        Case{12.25, "  12.250000000000000     "}, Case{0.0, "  0.0000000000000000E+000"},
                        Case{9.999999999999999999, "  10.000000000000000     "}}) {
    const std::string f = selinv::timing_field(c.seconds);
    EXPECT_EQ(f.size(), 25u) << c.seconds;
    EXPECT_EQ(f, c.field) << c.seconds;
  }
  EXPECT_EQ(selinv::timing_line("[VANDRIX]: Time inverse factorization (nsup)", 0.5),
            " [VANDRIX]: Time inverse factorization (nsup)  0.50000000000000000     ");
}

}  // namespace
}  // namespace vdx::test
