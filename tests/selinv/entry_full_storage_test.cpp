// The full-storage expansion of a symmetric upper triangle (the output of phase -22 with
// iparm(37) = 1).
#include <gtest/gtest.h>

#include <vector>

#include "selinv/full_storage.h"

namespace vdx::test {
namespace {

TEST(FullStorageExpansion, MirrorsEntriesFirstWithoutConjugation) {
  // n = 2: (1,1), (1,2), (2,2) becomes (1,1), (1,2) | (2,1), (2,2).
  std::vector<int> ia = {1, 3, 4}, ja = {1, 2, 2, 0};
  std::vector<double> a = {1.0, 2.0, 0.5, 3.0, -4.0, 5.0, 0.0, 0.0};  // complex pairs
  ASSERT_EQ(selinv::check_full_storage_input(2, ia.data(), ja.data()), 0);
  ASSERT_EQ(selinv::expand_to_full_storage(2, ia.data(), ja.data(), a.data(), true), 0);
  EXPECT_EQ(ia, (std::vector<int>{1, 3, 5}));
  EXPECT_EQ(ja, (std::vector<int>{1, 2, 1, 2}));
  EXPECT_EQ(a, (std::vector<double>{1.0, 2.0, 0.5, 3.0, 0.5, 3.0, -4.0, 5.0}));
  // The named form, real values; a diagonal matrix keeps its arrays.
  std::vector<int> dia = {1, 2, 3, 4}, dja = {1, 2, 3};
  std::vector<double> da = {2.0, 3.0, 4.0};
  const int n = 3, code = -2;
  symcsr_to_fullcsr_(&n, dia.data(), dja.data(), da.data(), &code);
  EXPECT_EQ(dia, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(dja, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(da, (std::vector<double>{2.0, 3.0, 4.0}));
}

TEST(FullStorageExpansion, RefusesRowsTheExpansionWouldMisread) {
  struct Case {
    std::vector<int> ia, ja;
    int expected;
  };
  const Case cases[] = {
      {{1, 3, 3, 4}, {1, 2, 3}, selinv::full_storage_row_empty},        // row 2 empty
      {{1, 3, 4, 5}, {2, 1, 2, 3}, selinv::full_storage_diagonal_not_first},  // row 1 starts off the diagonal
      {{1, 2, 3, 4}, {1, 3, 3}, selinv::full_storage_diagonal_not_first},     // row 2 lacks its diagonal
  };
  for (const Case& c : cases) {
    std::vector<int> ia = c.ia, ja = c.ja;
    EXPECT_EQ(selinv::check_full_storage_input(3, ia.data(), ja.data()), c.expected);
    std::vector<double> a(2 * ja.size(), 1.0);
    const int n = 3, code = -2;
    symcsr_to_fullcsr_(&n, ia.data(), ja.data(), a.data(), &code);  // refused, nothing written
    EXPECT_EQ(ia, c.ia);
    EXPECT_EQ(ja, c.ja);
  }
}

}  // namespace
}  // namespace vdx::test
