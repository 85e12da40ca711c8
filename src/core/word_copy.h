// One control word copied between two records that name it alike: a value, or an array
// element by element.
#pragma once

#include <algorithm>
#include <iterator>
#include <type_traits>

namespace vdx::core {

template <class To, class From>
constexpr void copy_word(To& to, const From& from) noexcept {
  if constexpr (std::is_array_v<From>)
    std::copy(std::begin(from), std::end(from), std::begin(to));
  else
    to = from;
}

}  // namespace vdx::core
