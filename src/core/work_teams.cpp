// Whether the teams of the numerical phases follow the work (see work_teams.h).
#include "core/work_teams.h"

#include <atomic>

namespace vdx::core {
namespace {
std::atomic<bool> follow_work{true};
}  // namespace

bool teams_follow_work() noexcept { return follow_work.load(std::memory_order_relaxed); }

void testing::set_teams_follow_work(bool on) noexcept { follow_work.store(on, std::memory_order_relaxed); }

}  // namespace vdx::core
