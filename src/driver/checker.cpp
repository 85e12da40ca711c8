// The standalone matrix and vector checker and its exported name forms.
//
// The real and the complex checks are one implementation over a value kind (RealValues,
// ComplexValues) that fixes the kinds handled, the value type, the two messages that differ
// between the checkers and the way each prints its failures. The message texts are part of
// the interface (hosts match them), so they are kept byte for byte, including their trailing
// blanks and the "first inf" wording of the vector NaN text.
//
// Every public body serialises on one lock: all calls share the message buffer, and the lock
// keeps a concurrent call from tearing another call's message or interleaving its lines.
#include "driver/checker.h"

#include <cmath>
#include <complex>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>

#include "core/matrix_kind.h"
#include "driver/name_forms.h"

namespace vdx::driver {

char GLOBALerrmsg[checker_message_capacity] = {};

namespace {

std::mutex& checker_lock() {
  static std::mutex lock;
  return lock;
}

// Formats a message into GLOBALerrmsg, truncated to the buffer. Formats are library constants.
__attribute__((format(printf, 1, 2))) void compose(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::vsnprintf(GLOBALerrmsg, sizeof GLOBALerrmsg, format, args);
  va_end(args);
}

// The kinds that store the upper triangle only.
bool is_upper_triangle_kind(const std::optional<core::MatrixKind>& kind) { return kind && kind->symmetric_storage; }
// Every kind but the two unsymmetric ones stores its whole diagonal.
bool needs_diagonal(const std::optional<core::MatrixKind>& kind) {
  return is_upper_triangle_kind(kind) || (kind && kind->family == core::FactorFamily::lu_partial);
}

struct RealValues {
  using Value = double;
  static bool handles(int mtype) {
    const std::optional<core::MatrixKind> kind = core::MatrixKind::decode(mtype);
    return kind && !kind->complex;
  }
  static void compose_wrong_kind(int mtype) { compose("[VANDRIX]: CHK Given matrix type is not real: %d", mtype); }
  static void compose_missing_values() { compose("[VANDRIX]: CHK Invalid NULL pointer argument"); }
  // The real matrix check prints the buffer alone: its own two texts carry the prefix.
  static void print_matrix_failure() { std::fprintf(stderr, "%s\n", GLOBALerrmsg); }
  static void print_vector_failure() { std::fprintf(stderr, "[VANDRIX]: CHK: %s\n", GLOBALerrmsg); }
  static bool is_nan(double v) { return std::isnan(v); }
  static bool is_inf(double v) { return std::isinf(v); }
  static double magnitude(double v) { return std::fabs(v); }
};

struct ComplexValues {
  using Value = std::complex<double>;
  static bool handles(int mtype) {
    const std::optional<core::MatrixKind> kind = core::MatrixKind::decode(mtype);
    return kind && kind->complex;
  }
  static void compose_wrong_kind(int mtype) { compose("Given matrix type is not complex: %d", mtype); }
  static void compose_missing_values() { compose("Invalid NULL pointer argument"); }
  static void print_matrix_failure() { std::fprintf(stderr, "[VANDRIX]: CHK %s\n", GLOBALerrmsg); }
  static void print_vector_failure() { std::fprintf(stderr, "[VANDRIX]: CHK %s\n", GLOBALerrmsg); }
  // A complex value is NaN (infinite) when either part is.
  static bool is_nan(const Value& v) { return std::isnan(v.real()) || std::isnan(v.imag()); }
  static bool is_inf(const Value& v) { return std::isinf(v.real()) || std::isinf(v.imag()); }
  // The modulus |z| = sqrt(re^2 + im^2), computed without overflow.
  static double magnitude(const Value& v) { return std::hypot(v.real(), v.imag()); }
};

// Complex values arrive as pairs of doubles (real part first), the layout of std::complex.
template <class Kind>
const typename Kind::Value* values_of(const double* raw) {
  return reinterpret_cast<const typename Kind::Value*>(raw);
}

// First position (0-based) of a NaN, then of an infinite value, among count values; -1 if none.
template <class Kind, class Test>
std::int64_t first_position(const typename Kind::Value* v, std::int64_t count, Test test) {
  for (std::int64_t p = 0; p < count; ++p)
    if (test(v[p])) return p;
  return -1;
}

// The matrix check, stopping at the first failing step: kind, structure, values present,
// then NaN (searched first) and infinity over the nnz values. Prints the failure message.
template <class Kind>
int check_matrix(int mtype, int n, const double* a, const int* ia, const int* ja) {
  int code = checker_ok;
  if (!Kind::handles(mtype)) {
    Kind::compose_wrong_kind(mtype);
    code = checker_bad_argument;
  } else if ((code = check_structural(mtype, n, ia, ja)) != checker_ok) {
    // message composed by the structural check
  } else if (!a) {
    Kind::compose_missing_values();
    code = checker_bad_argument;
  } else {
    // The structure is valid, so ia(n+1) - 1 >= 0 counts the values the caller passed.
    const std::int64_t nnz = static_cast<std::int64_t>(ia[n]) - 1;
    const auto* v = values_of<Kind>(a);
    if (nnz >= 1) {
      if (const auto p = first_position<Kind>(v, nnz, Kind::is_nan); p >= 0) {
        compose("Matrix contains NaN elements; first Nan at index %lld ", static_cast<long long>(p + 1));
        code = checker_nan_value;
      } else if (const auto q = first_position<Kind>(v, nnz, Kind::is_inf); q >= 0) {
        compose("Matrix contains inf elements; first inf at index %lld ", static_cast<long long>(q + 1));
        code = checker_inf_value;
      }
    }
  }
  if (code != checker_ok) Kind::print_matrix_failure();
  return code;
}

// The vector check: nrhs vectors of n values one after the other. Without vectors (nrhs <= 0
// or no array) there is nothing to check. The first offending flat position p (0-based) is
// reported as vector p / n + 1, row p mod n + 1.
template <class Kind>
int check_vectors(int n, int nrhs, const double* b) {
  if (nrhs <= 0 || !b) return checker_ok;
  int code = checker_ok;
  if (n < 1) {
    compose("Invalid dimension: %d (must be >=1)", n);
    code = checker_bad_argument;
  } else {
    const std::int64_t count = static_cast<std::int64_t>(n) * nrhs;
    const auto* v = values_of<Kind>(b);
    const auto vector_of = [n](std::int64_t p) { return static_cast<long long>(p / n + 1); };
    const auto row_of = [n](std::int64_t p) { return static_cast<long long>(p % n + 1); };
    if (const auto p = first_position<Kind>(v, count, Kind::is_nan); p >= 0) {
      compose("RHS contains NaN elements; first inf in RHS %lld at index %lld ", vector_of(p), row_of(p));
      code = checker_nan_value;
    } else if (const auto q = first_position<Kind>(v, count, Kind::is_inf); q >= 0) {
      compose("RHS contains inf elements; first inf in RHS %lld at index %lld ", vector_of(q), row_of(q));
      code = checker_inf_value;
    }
  }
  if (code != checker_ok) Kind::print_vector_failure();
  return code;
}

// Smallest and largest magnitude over count values (count >= 1).
template <class Kind>
void magnitude_range(const typename Kind::Value* v, std::int64_t count, double& min, double& max) {
  min = max = Kind::magnitude(v[0]);
  for (std::int64_t p = 1; p < count; ++p) {
    const double m = Kind::magnitude(v[p]);
    if (m < min) min = m;
    if (m > max) max = m;
  }
}

// Checks the matrix, then the vectors (the first failure ends the call); when both pass,
// prints the matrix statistics and the range of each right-hand side.
template <class Kind>
int print_stats(int mtype, int n, const double* a, const int* ia, const int* ja, int nrhs, const double* b) {
  if (const int code = check_matrix<Kind>(mtype, n, a, ia, ja); code != checker_ok) return code;
  if (const int code = check_vectors<Kind>(n, nrhs, b); code != checker_ok) return code;
  const int nnz = ia[n] - 1;
  double min = 0.0, max = 0.0;
  if (nnz > 0) magnitude_range<Kind>(values_of<Kind>(a), nnz, min, max);
  print_matrix_stats(mtype, n, nnz, max, min);
  if (b && nrhs > 0) {
    const auto* v = values_of<Kind>(b);
    for (int k = 0; k < nrhs; ++k) {
      magnitude_range<Kind>(v + static_cast<std::int64_t>(k) * n, n, min, max);
      std::printf("[VANDRIX]: RHS no. %d:  min %8.2e  max %8.2e\n", k + 1, min, max);
    }
  }
  return checker_ok;
}

// Runs one check under the checker lock and stores its code; with no `error` there is
// nowhere to report, so nothing runs.
template <class Check>
void run_locked(int* error, Check check) noexcept {
  if (!error) return;
  try {
    std::lock_guard<std::mutex> guard(checker_lock());
    *error = check();
  } catch (...) {
    *error = checker_bad_argument;
  }
}

// A by-address form called with a null scalar (mtype, n or nrhs): code 10 and the message of
// a missing argument, printed as the check of that form prints its failures.
template <class Kind, bool vector_form>
void report_missing_scalar(int* error) noexcept {
  run_locked(error, [] {
    compose("Invalid NULL pointer argument");
    if constexpr (vector_form)
      Kind::print_vector_failure();
    else
      Kind::print_matrix_failure();
    return static_cast<int>(checker_bad_argument);
  });
}

}  // namespace

int check_structural(int mtype, int n, const int* ia, const int* ja) {
  const std::optional<core::MatrixKind> kind = core::MatrixKind::decode(mtype);
  if (!ia || !ja) {
    compose("Invalid NULL pointer argument");
    return checker_bad_argument;
  }
  if (n < 1) {
    compose("Invalid dimension argument: %d (required: >1)", n);
    return checker_bad_argument;
  }
  const std::int64_t rows = n;
  // Row pointers: all >= 1 first, then non-decreasing; positions are 1-based in ia.
  for (std::int64_t i = 0; i <= rows; ++i) {
    if (ia[i] < 1) {
      compose("CSR pointer array entry not ge 1;first error at row index %lld", static_cast<long long>(i + 1));
      return checker_bad_row_pointer;
    }
  }
  // The first row starts at position 1: any other start shifts every row of ja and a.
  if (ia[0] != 1) {
    compose("CSR pointer array does not start at 1; ia(1) = %d", ia[0]);
    return checker_bad_row_pointer;
  }
  for (std::int64_t i = 0; i < rows; ++i) {
    if (ia[i + 1] < ia[i]) {
      compose("CSR pointer array not monotonic; first error at row index %lld", static_cast<long long>(i + 2));
      return checker_bad_row_pointer;
    }
  }
  // A row cannot hold more entries than there are columns: ia alone refuses it, before ja is
  // read past the entries the caller has.
  for (std::int64_t i = 0; i < rows; ++i) {
    if (static_cast<std::int64_t>(ia[i + 1]) - ia[i] > rows) {
      compose("CSR pointer array: row %lld holds more entries than the dimension", static_cast<long long>(i + 1));
      return checker_bad_row_pointer;
    }
  }
  // From here 1 <= ia(1) <= ... <= ia(n+1), so every row lies within ja(1..nnz).
  const std::int64_t nnz = static_cast<std::int64_t>(ia[rows]) - 1;
  for (std::int64_t p = 0; p < nnz; ++p) {
    if (ja[p] < 1 || ja[p] > n) {
      compose("CSR column index out-of-bounds; first error at position %lld (index: %d)",
              static_cast<long long>(p + 1), ja[p]);
      return checker_column_range;
    }
  }
  // Row i holds ja(ia(i) .. ia(i+1) - 1); as 0-based positions [ia[i] - 1, ia[i+1] - 1).
  const auto row_begin = [ia](std::int64_t i) { return static_cast<std::int64_t>(ia[i]) - 1; };
  // Strictly increasing columns: every row is scanned and the highest offending row reported.
  std::int64_t unsorted_row = 0;
  for (std::int64_t i = 0; i < rows; ++i)
    for (std::int64_t p = row_begin(i) + 1; p < row_begin(i + 1); ++p)
      if (ja[p] <= ja[p - 1]) {
        unsorted_row = i + 1;
        break;
      }
  if (unsorted_row != 0) {
    compose("Column indices in row %lld not strictly increasing", static_cast<long long>(unsorted_row));
    return checker_column_order;
  }
  if (needs_diagonal(kind)) {
    for (std::int64_t i = 0; i < rows; ++i) {
      bool found = false;
      for (std::int64_t p = row_begin(i); p < row_begin(i + 1) && !found; ++p) found = ja[p] == i + 1;
      if (!found) {
        compose("Missing diagonal element; first error in row %lld", static_cast<long long>(i + 1));
        return checker_missing_diagonal;
      }
    }
  }
  if (is_upper_triangle_kind(kind)) {
    // With sorted columns, the first column of a row is its smallest.
    for (std::int64_t i = 0; i < rows; ++i) {
      if (row_begin(i) < row_begin(i + 1) && ja[row_begin(i)] < i + 1) {
        compose("Matrix is not given in upper triangular form. First offending row: %lld",
                static_cast<long long>(i + 1));
        return checker_lower_entry;
      }
    }
  }
  return checker_ok;
}

void print_matrix_stats(int mtype, int n, int nnz, double max, double min) {
  const char* name = "unknown";
  switch (mtype) {
    case 1: name = "real structurally symmetric"; break;
    case 2: name = "real symmetric positive definite"; break;
    case -2: name = "real symmetric"; break;
    case 3: name = "complex structurally symmetric"; break;
    case 4: name = "complex Hermitian positive definite"; break;
    case -4: name = "complex Hermitian"; break;
    case 6: name = "complex symmetric"; break;
    case 11: name = "general real"; break;
    case 13: name = "general complex"; break;
    default: break;
  }
  std::printf("[VANDRIX]: Matrix type      : %s\n", name);
  std::printf("[VANDRIX]: Matrix dimension : %d\n", n);
  std::printf("[VANDRIX]: Matrix non-zeros : %d\n", nnz);
  if (nnz > 0) std::printf("[VANDRIX]: Abs. coeff. range: min %8.2e  max %8.2e\n", min, max);
}

}  // namespace vdx::driver

using namespace vdx::driver;

// ---------------------------------------------------------------------------------------
// Bodies with plain arguments.
extern "C" void vandrix_chkmatrixCC(int mtype, int n, const double* a, const int* ia, const int* ja,
                                    int* error) noexcept {
  run_locked(error, [&] { return check_matrix<RealValues>(mtype, n, a, ia, ja); });
}

extern "C" void vandrix_chkmatrix_zCC(int mtype, int n, const double* a, const int* ia, const int* ja,
                                      int* error) noexcept {
  run_locked(error, [&] { return check_matrix<ComplexValues>(mtype, n, a, ia, ja); });
}

extern "C" void vandrix_chkvecCC(int n, int nrhs, const double* b, int* error) noexcept {
  run_locked(error, [&] { return check_vectors<RealValues>(n, nrhs, b); });
}

extern "C" void vandrix_chkvec_zCC(int n, int nrhs, const double* b, int* error) noexcept {
  run_locked(error, [&] { return check_vectors<ComplexValues>(n, nrhs, b); });
}

extern "C" void vandrix_printstatsCC(int mtype, int n, const double* a, const int* ia, const int* ja, int nrhs,
                                     const double* b, int* error) noexcept {
  run_locked(error, [&] { return print_stats<RealValues>(mtype, n, a, ia, ja, nrhs, b); });
}

extern "C" void vandrix_printstats_zCC(int mtype, int n, const double* a, const int* ia, const int* ja, int nrhs,
                                       const double* b, int* error) noexcept {
  run_locked(error, [&] { return print_stats<ComplexValues>(mtype, n, a, ia, ja, nrhs, b); });
}

// ---------------------------------------------------------------------------------------
// By-address forms: read the scalars (a null one is a missing argument) and call the body.
VANDRIX_DECLARE_BODY(vandrix_chkmatrix_f_, VANDRIX_CHKMATRIX_ARGS)
extern "C" void vandrix_chkmatrix_f_(const int* mtype, const int* n, const double* a, const int* ia, const int* ja,
                                     int* error) noexcept {
  if (!mtype || !n) return report_missing_scalar<RealValues, false>(error);
  vandrix_chkmatrixCC(*mtype, *n, a, ia, ja, error);
}
#define VANDRIX_FORMS_BODY vandrix_chkmatrix_f_
VANDRIX_ALIAS_FORM(vandrix_chkmatrix, VANDRIX_CHKMATRIX_ARGS)
VANDRIX_ALIAS_FORM(vandrix_chkmatrix_, VANDRIX_CHKMATRIX_ARGS)
VANDRIX_ALIAS_FORM(vandrix_chkmatrix__, VANDRIX_CHKMATRIX_ARGS)
VANDRIX_ALIAS_FORM(VANDRIX_CHKMATRIX_, VANDRIX_CHKMATRIX_ARGS)
VANDRIX_ALIAS_FORM(VANDRIX_CHKMATRIX, VANDRIX_CHKMATRIX_ARGS)
VANDRIX_ALIAS_FORM(vandrix_chkmatrix_d, VANDRIX_CHKMATRIX_ARGS)
VANDRIX_ALIAS_FORM(vandrix_chkmatrix_d_, VANDRIX_CHKMATRIX_ARGS)
VANDRIX_ALIAS_FORM(vandrix_chkmatrix_d__, VANDRIX_CHKMATRIX_ARGS)
VANDRIX_ALIAS_FORM(VANDRIX_CHKMATRIX_D_, VANDRIX_CHKMATRIX_ARGS)
VANDRIX_ALIAS_FORM(VANDRIX_CHKMATRIX_D, VANDRIX_CHKMATRIX_ARGS)
#undef VANDRIX_FORMS_BODY

VANDRIX_DECLARE_BODY(vandrix_chkmatrix_z_f_, VANDRIX_CHKMATRIX_Z_ARGS)
extern "C" void vandrix_chkmatrix_z_f_(const int* mtype, const int* n, const double* a, const int* ia,
                                       const int* ja, int* error) noexcept {
  if (!mtype || !n) return report_missing_scalar<ComplexValues, false>(error);
  vandrix_chkmatrix_zCC(*mtype, *n, a, ia, ja, error);
}
#define VANDRIX_FORMS_BODY vandrix_chkmatrix_z_f_
VANDRIX_ALIAS_FORM(vandrix_chkmatrix_z, VANDRIX_CHKMATRIX_Z_ARGS)
VANDRIX_ALIAS_FORM(vandrix_chkmatrix_z_, VANDRIX_CHKMATRIX_Z_ARGS)
VANDRIX_ALIAS_FORM(vandrix_chkmatrix_z__, VANDRIX_CHKMATRIX_Z_ARGS)
VANDRIX_ALIAS_FORM(VANDRIX_CHKMATRIX_Z_, VANDRIX_CHKMATRIX_Z_ARGS)
VANDRIX_ALIAS_FORM(VANDRIX_CHKMATRIX_Z, VANDRIX_CHKMATRIX_Z_ARGS)
#undef VANDRIX_FORMS_BODY

VANDRIX_DECLARE_BODY(vandrix_chkvec_f_, VANDRIX_CHKVEC_ARGS)
extern "C" void vandrix_chkvec_f_(const int* n, const int* nrhs, const double* b, int* error) noexcept {
  if (!n || !nrhs) return report_missing_scalar<RealValues, true>(error);
  vandrix_chkvecCC(*n, *nrhs, b, error);
}
#define VANDRIX_FORMS_BODY vandrix_chkvec_f_
VANDRIX_ALIAS_FORM(vandrix_chkvec, VANDRIX_CHKVEC_ARGS)
VANDRIX_ALIAS_FORM(vandrix_chkvec_, VANDRIX_CHKVEC_ARGS)
VANDRIX_ALIAS_FORM(vandrix_chkvec__, VANDRIX_CHKVEC_ARGS)
VANDRIX_ALIAS_FORM(VANDRIX_CHKVEC_, VANDRIX_CHKVEC_ARGS)
VANDRIX_ALIAS_FORM(VANDRIX_CHKVEC, VANDRIX_CHKVEC_ARGS)
VANDRIX_ALIAS_FORM(vandrix_chkvec_D, VANDRIX_CHKVEC_ARGS)
VANDRIX_ALIAS_FORM(vandrix_chkvec_D_, VANDRIX_CHKVEC_ARGS)
VANDRIX_ALIAS_FORM(vandrix_chkvec_D__, VANDRIX_CHKVEC_ARGS)
VANDRIX_ALIAS_FORM(VANDRIX_CHKVEC_D_, VANDRIX_CHKVEC_ARGS)
VANDRIX_ALIAS_FORM(VANDRIX_CHKVEC_D, VANDRIX_CHKVEC_ARGS)
#undef VANDRIX_FORMS_BODY

VANDRIX_DECLARE_BODY(vandrix_chkvec_z_f_, VANDRIX_CHKVEC_Z_ARGS)
extern "C" void vandrix_chkvec_z_f_(const int* n, const int* nrhs, const double* b, int* error) noexcept {
  if (!n || !nrhs) return report_missing_scalar<ComplexValues, true>(error);
  vandrix_chkvec_zCC(*n, *nrhs, b, error);
}
#define VANDRIX_FORMS_BODY vandrix_chkvec_z_f_
VANDRIX_ALIAS_FORM(vandrix_chkvec_z, VANDRIX_CHKVEC_Z_ARGS)
VANDRIX_ALIAS_FORM(vandrix_chkvec_z_, VANDRIX_CHKVEC_Z_ARGS)
VANDRIX_ALIAS_FORM(vandrix_chkvec_z__, VANDRIX_CHKVEC_Z_ARGS)
VANDRIX_ALIAS_FORM(VANDRIX_CHKVEC_Z_, VANDRIX_CHKVEC_Z_ARGS)
VANDRIX_ALIAS_FORM(VANDRIX_CHKVEC_Z, VANDRIX_CHKVEC_Z_ARGS)
#undef VANDRIX_FORMS_BODY

VANDRIX_DECLARE_BODY(vandrix_printstats_f_, VANDRIX_PRINTSTATS_ARGS)
extern "C" void vandrix_printstats_f_(const int* mtype, const int* n, const double* a, const int* ia, const int* ja,
                                      const int* nrhs, const double* b, int* error) noexcept {
  if (!mtype || !n || !nrhs) return report_missing_scalar<RealValues, false>(error);
  vandrix_printstatsCC(*mtype, *n, a, ia, ja, *nrhs, b, error);
}
#define VANDRIX_FORMS_BODY vandrix_printstats_f_
VANDRIX_ALIAS_FORM(vandrix_printstats, VANDRIX_PRINTSTATS_ARGS)
VANDRIX_ALIAS_FORM(vandrix_printstats_, VANDRIX_PRINTSTATS_ARGS)
VANDRIX_ALIAS_FORM(vandrix_printstats__, VANDRIX_PRINTSTATS_ARGS)
VANDRIX_ALIAS_FORM(VANDRIX_PRINTSTATS, VANDRIX_PRINTSTATS_ARGS)
VANDRIX_ALIAS_FORM(VANDRIX_PRINTSTATS_, VANDRIX_PRINTSTATS_ARGS)
VANDRIX_ALIAS_FORM(vandrix_printstats_D, VANDRIX_PRINTSTATS_ARGS)
VANDRIX_ALIAS_FORM(vandrix_printstats_D_, VANDRIX_PRINTSTATS_ARGS)
VANDRIX_ALIAS_FORM(vandrix_printstats_D__, VANDRIX_PRINTSTATS_ARGS)
VANDRIX_ALIAS_FORM(vandrix_printstats_d, VANDRIX_PRINTSTATS_ARGS)
VANDRIX_ALIAS_FORM(vandrix_printstats_d_, VANDRIX_PRINTSTATS_ARGS)
VANDRIX_ALIAS_FORM(vandrix_printstats_d__, VANDRIX_PRINTSTATS_ARGS)
VANDRIX_ALIAS_FORM(VANDRIX_PRINTSTATS_D, VANDRIX_PRINTSTATS_ARGS)
VANDRIX_ALIAS_FORM(VANDRIX_PRINTSTATS_D_, VANDRIX_PRINTSTATS_ARGS)
#undef VANDRIX_FORMS_BODY

VANDRIX_DECLARE_BODY(vandrix_printstats_z_f_, VANDRIX_PRINTSTATS_Z_ARGS)
extern "C" void vandrix_printstats_z_f_(const int* mtype, const int* n, const double* a, const int* ia,
                                        const int* ja, const int* nrhs, const double* b, int* error) noexcept {
  if (!mtype || !n || !nrhs) return report_missing_scalar<ComplexValues, false>(error);
  vandrix_printstats_zCC(*mtype, *n, a, ia, ja, *nrhs, b, error);
}
#define VANDRIX_FORMS_BODY vandrix_printstats_z_f_
VANDRIX_ALIAS_FORM(vandrix_printstats_z, VANDRIX_PRINTSTATS_Z_ARGS)
VANDRIX_ALIAS_FORM(vandrix_printstats_z_, VANDRIX_PRINTSTATS_Z_ARGS)
VANDRIX_ALIAS_FORM(vandrix_printstats_z__, VANDRIX_PRINTSTATS_Z_ARGS)
VANDRIX_ALIAS_FORM(VANDRIX_PRINTSTATS_Z_, VANDRIX_PRINTSTATS_Z_ARGS)
VANDRIX_ALIAS_FORM(VANDRIX_PRINTSTATS_Z, VANDRIX_PRINTSTATS_Z_ARGS)
#undef VANDRIX_FORMS_BODY
