// A temporary working directory with the log at level 1, for the tests of the iterative
// library's records: their messages and failed checks go to "./vandrix-ml.out".
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <sstream>
#include <string>

#include "iterative/runtime/mork_runtime.h"
#include "support/temp_cwd.h"

namespace vdx::test {

// A log text with its times masked: "took 0.0123 secs" reads "took <t> secs".
inline std::string mask_times(std::string text) {
  const std::string key = "took ";
  for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
    const std::size_t from = at + key.size();
    std::size_t end = from;
    while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '.')) ++end;
    if (end > from && text.compare(end, 5, " secs") == 0) text.replace(from, end - from, "<t>");
  }
  return text;
}

class MorkRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_level_ = mork_debug_get_level();
    mork_debug_set_level(1);
  }
  void TearDown() override { mork_debug_set_level(saved_level_); }

  // Everything written to the log so far (empty when there is no log yet).
  std::string log() const {
    std::ifstream in(vdx::mork::kLogFile);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  // The log so far, and the log emptied.
  std::string take_log() {
    std::string text = log();
    std::ofstream(vdx::mork::kLogFile, std::ios::trunc).close();
    return text;
  }

 private:
  TemporaryWorkingDirectory cwd_;
  std::int32_t saved_level_ = 1;
};

// Runs body, expecting the library's failure of the given kind; returns its text.
template <class Body>
std::string expect_failure(Body&& body, vdx::mork::FailureKind kind = vdx::mork::FailureKind::precondition) {
  try {
    body();
  } catch (const vdx::mork::Failure& f) {
    EXPECT_EQ(f.kind(), kind) << f.what();
    return f.what();
  }
  ADD_FAILURE() << "no failure raised";
  return {};
}

}  // namespace vdx::test
