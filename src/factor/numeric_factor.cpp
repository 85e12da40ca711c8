/*
 * Builds a non-owning view of a stored factor by pointing spans at the analysis's index arrays and
 * the factor's values and pivots, so both objects must outlive the view and keep those arrays
 * unresized.
 */
#include "factor/numeric_factor.h"

#include <complex>
#include <type_traits>

namespace vdx::factor {

template <class T>
FactorView<const T> factor_view(const AnalysisStore& store, const NumericFactor& f, const core::MatrixKind& kind,
                                bool bunch_kaufman, int n) {
  const analysis::SymbolicFactor& sym = store.symbolic;
  const bool lu = kind.is_lu(), ldlt = kind.is_ldlt();
  FactorView<const T> view;
  view.shape.n = n;
  view.shape.nsuper = sym.nsuper;
  view.shape.xsuper = std::span<const int>(sym.xsuper);
  view.shape.xlindx = std::span<const std::int64_t>(sym.xlindx);
  view.shape.lindx = std::span<const int>(sym.lindx);
  view.shape.xlnz = std::span<const std::int64_t>(sym.xlnz);
  view.shape.xunz = std::span<const std::int64_t>(sym.xunz);
  view.hermitian = kind.hermitian;
  // The kind comes from the caller's argument; f.kind is not consulted, so the two have to agree.
  view.kind = factor_kind_of(kind, bunch_kaufman);
  if constexpr (std::is_same_v<T, float>) {
    view.lnz = std::span<const float>(f.lnz32);
    if (lu) view.unz = std::span<const float>(f.unz32);
  } else {
    // The length counts entries of T, not doubles: 10 stored doubles at values_per_entry 2 give 5
    // complex entries. T must therefore match values_per_entry.
    view.lnz = std::span<const T>(reinterpret_cast<const T*>(f.lnz.data()), f.lnz.size() / f.values_per_entry);
    if (lu) view.unz = std::span<const T>(reinterpret_cast<const T*>(f.unz.data()), f.unz.size() / f.values_per_entry);
  }
  if (lu) {
    view.pivot = std::span<const int>(f.pivot);
    // For other LU kinds jpiv stays an empty span.
    if (kind.general_pattern()) view.jpiv = std::span<const int>(f.jpiv);
  }
  if (ldlt) view.pivot = std::span<const int>(f.pivot);
  return view;
}

// The template body is visible only here, so a further value type needs its own line below to
// link.
#define VANDRIX_FACTOR_VIEW_INSTANCE_(T)                                                                   \
  template FactorView<const T> factor_view<T>(const AnalysisStore&, const NumericFactor&, const core::MatrixKind&, \
                                              bool, int);
VANDRIX_FACTOR_VIEW_INSTANCE_(double)
VANDRIX_FACTOR_VIEW_INSTANCE_(float)
VANDRIX_FACTOR_VIEW_INSTANCE_(std::complex<double>)
#undef VANDRIX_FACTOR_VIEW_INSTANCE_

}  // namespace vdx::factor
