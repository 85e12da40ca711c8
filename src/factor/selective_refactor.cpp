#include "factor/selective_refactor.h"

namespace vdx::factor {

std::vector<char> changed_columns(int n, std::span<const int> map_ptr, std::span<const int> u_map_ptr,
                                  std::span<const int> map_entry, std::span<const int> changed) {
  std::vector<char> marks(static_cast<std::size_t>(n > 0 ? n : 1), 0);
  if (n <= 0 || map_ptr.size() < static_cast<std::size_t>(n) + 1) return marks;
  const auto nnz = static_cast<std::int64_t>(changed.size());
  auto is_changed = [&](std::int64_t slot) {  // slot 0-based
    if (slot < 0 || slot >= static_cast<std::int64_t>(map_entry.size())) return false;
    const int e = map_entry[static_cast<std::size_t>(slot)];
    return e >= 1 && e <= nnz && changed[static_cast<std::size_t>(e - 1)] != 0;
  };
  const std::int64_t l_slots = map_ptr[static_cast<std::size_t>(n)] - 1;
  const bool lu = u_map_ptr.size() >= static_cast<std::size_t>(n) + 1;
  for (int c = 1; c <= n; ++c) {
    char m = 0;
    for (int k = map_ptr[static_cast<std::size_t>(c - 1)]; k < map_ptr[static_cast<std::size_t>(c)] && !m; ++k)
      m = is_changed(k - 1) ? 1 : 0;
    if (lu)
      for (int k = u_map_ptr[static_cast<std::size_t>(c - 1)]; k < u_map_ptr[static_cast<std::size_t>(c)] && !m; ++k)
        m = is_changed(l_slots + k - 1) ? 1 : 0;
    marks[static_cast<std::size_t>(c - 1)] = m;
  }
  return marks;
}

}  // namespace vdx::factor
