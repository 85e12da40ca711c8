// Runs a piece of a test under a watchdog: the test program stops with a message when it
// takes longer than `seconds`, so that a hang of a parallel schedule cannot hang the suite.
#pragma once

#include <functional>

namespace vdx::test {

void under_watchdog(int seconds, const char* what, const std::function<void()>& f);

}  // namespace vdx::test
