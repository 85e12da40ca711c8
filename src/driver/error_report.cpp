// The error report, the tables it prints from, and the line printers of the reports.
#include "driver/error_report.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/matrix_kind.h"
#include "domain/out_of_core_files.h"
#include "selinv/entry.h"

namespace vdx::driver {

namespace {

// The cap applies to the text that compose_line joins, before any conversion is replaced. Numbers
// go in afterwards, so a printed line can be longer than 80 columns and a large size is never cut.
constexpr std::size_t line_columns = 80;
constexpr int max_field = 99;  // cap on width and precision of one conversion

// Indexed by area number minus one in mem_name. Each name is padded with blanks to eight
// characters, so the text after it starts in the same column for every area.
constexpr std::array<std::string_view, mem_area_count> area_names = {
    "BASIC   ", "FACT_ADR", "LOC_INT1", "STRUC_S0", "WORK_I0 ", "STRUC_S1", "STRUC_S2",
    "STRUC_FI", "LOC_INT2", "UP_UPLEN", "FACT_L&U", "WORK_R0 ", "CGS_ARR "};

// The operations not built yet, by their codes 901..909.
constexpr std::array<const char*, 9> unavailable_names = {
    "Direct solver for non-diagonal matrices",  // 901
    nullptr,                                    // 902, retired
    nullptr,                                    // 903, retired
    nullptr,                                    // 904, retired
    nullptr,                                    // 905, retired
    nullptr,                                    // 906, retired
    nullptr,                                    // 907, retired
    "Symmetric matching with 2x2 pivots",       // 908
    "Saddle-point matching",                    // 909
};

// The values an input-error line can print.
enum class Field {
  // A new enumerator needs its own case in field_value, otherwise its conversion prints 0.
  mnum, maxfct, analysis_maxfct, mtype, analysis_mtype, n, analysis_n, nnz_checked, nnz_compared,
  nrhs, phase, phase_executed, iparm3, iparm6, preprocessing, nproc, row
};

// The fields are consumed from left to right, one for each conversion in the text, so both must
// keep the same order and count. The text passes through compose_line, so a conversion placed
// beyond column 80 would be lost. An initializer_list does not own its values; rows belong in a
// static table like the one below, where the lists live as long as the table.
struct InputErrorLine {
  int internal;
  std::string_view text;
  std::initializer_list<Field> fields;
};

// The line of an input error (public code -1), by internal code. "phase" is the phase as
// the caller passed it; "row" is minus the internal code.
const InputErrorLine input_error_lines[] = {
    {internal_no_analysis, "[VANDRIX] *** error vandrix: clean impossible (ido?)", {}},
    {selinv::selinv_solve_on_inverse, "[VANDRIX] *** error vandrix: the factor holds a selected inverse, factor again", {}},
    {internal_release_slot, "[VANDRIX] *** error vandrix: wrong matrix number, clean %d", {Field::mnum}},
    {internal_maxfct_changed, "[VANDRIX] *** Input check: max_fac_store_new %d _old %d are incompatible",
     {Field::maxfct, Field::analysis_maxfct}},
    {internal_mnum_above_maxfct, "[VANDRIX] *** Input check: max_fac_store_in %d matrix_number_in %d",
     {Field::maxfct, Field::mnum}},
    {internal_mnum_below_one, "[VANDRIX] *** Input check: matrix_number_new %d ido %d are incompatible",
     {Field::mnum, Field::phase}},
    {internal_mtype_incompatible, "[VANDRIX] *** Input check: matrix_type_new %d _old %d are incompatible",
     {Field::mtype, Field::analysis_mtype}},
    {internal_n_changed, "[VANDRIX] *** Input check: neqns_new %d _old %d are incompatible",
     {Field::n, Field::analysis_n}},
    {internal_n_below_one, "[VANDRIX] *** Input check: neqns_new %d", {Field::n}},
    {internal_nnz_inconsistent, "[VANDRIX] *** Input check: ia(neqns+1)_new %d _old %d are incompatible",
     {Field::nnz_checked, Field::nnz_compared}},
    {internal_no_rhs, "[VANDRIX] *** Input check: nb_new  %d  ido %d are incompatible",
     {Field::nrhs, Field::phase}},
    {internal_solution_target, "[VANDRIX] *** Input check: iparam(6) %d (out of bounds)", {Field::iparm6}},
    {internal_ordering_out_of_range, "[VANDRIX] *** Input check: preprocessing %d (out of bounds)",
     {Field::preprocessing}},
    {internal_threads_unusable, "[VANDRIX] *** Input check: internal error, counted # threads %d",
     {Field::nproc}},
    {internal_threads_differ, "[VANDRIX] *** Input check: nproc %d <> counted # threads %d",
     {Field::iparm3, Field::nproc}},
    {internal_mtype_out_of_range, "[VANDRIX] *** Input check: matrix_type_new %d (out of bounds)",
     {Field::mtype}},
    {internal_phase_invalid, "*** wrong controlstep parameter ido %d", {Field::phase_executed}},
    {structure_ia_first, "[VANDRIX] *** Input check: ia(1) is not 1", {}},
    {structure_ia_decreasing, "[VANDRIX] *** Input check: row pointers ia are not monotonic", {}},
    {structure_column_range, "[VANDRIX] *** Input check: a column index ja is outside 1..neqns %d", {Field::n}},
    {structure_column_order, "[VANDRIX] *** Input check: column indices of a row not strictly increasing", {}},
    {structure_lower_entry, "[VANDRIX] *** Input check: entry below the diagonal for matrix_type %d", {Field::mtype}},
    {structure_perm_not_bijection, "[VANDRIX] *** Input check: perm is not a permutation of 1..neqns %d",
     {Field::n}},
    {structure_marks, "[VANDRIX] *** Input check: partial solve marks in perm must be 0 or 1", {}},
    {structure_missing_array, "[VANDRIX] *** Input check: a required array argument is missing", {}},
    {structure_too_large, "[VANDRIX] *** Input check: matrix too large for 32-bit sizes", {}},
    {internal_partial_with_schur,
     "[VANDRIX] *** Input check: partial solve (iparam(31)) and Schur block (iparam(38)) exclude each other", {}},
    {internal_matching_invalid_values, "[VANDRIX] *** Input check: NaN or infinite value (matching)", {}},
    {internal_no_recompute, "[VANDRIX] *** Input check: no scaling recompute for matrix_type %d",
     {Field::mtype}},
    {internal_rhs_not_finite, "[VANDRIX] *** Input check: NaN or infinite value in the right-hand side b", {}},
    {internal_out_of_core_kind,
     "[VANDRIX] *** Input check: out-of-core factorization (iparam(50)) only for real and complex symmetric indefinite matrices in double precision",
     {}},
    {internal_out_of_core_changed,
     "[VANDRIX] *** Input check: out-of-core level (iparam(50)) of the factorization differs from the analysis",
     {}},
    {internal_out_of_core_schur,
     "[VANDRIX] *** Input check: out-of-core factorization (iparam(50)) without Schur block (iparam(38)) or partial solve (iparam(31))",
     {}},
    {internal_option_out_of_range, "[VANDRIX] *** Input check: an iparam value is out of bounds", {}},
    {internal_pattern_changed,
     "[VANDRIX] *** Input check: ia or ja differ from the pattern of the analysis (phase 11)", {}},
    {structure_row_too_long, "[VANDRIX] *** Input check: a row of ia holds more entries than neqns %d",
     {Field::n}},
};
// Chosen for every negative internal code, which carries the row number with its sign turned: code
// -5 prints row 5.
constexpr std::string_view diagonal_row_line = "*** something wrong with diagonal matrix row %d";
// The fallback of print_input_error_line, printed when no table row matches the code.
constexpr std::string_view phase_out_of_range_line = "[VANDRIX ]*** Input check: ido_new %d (out of bounds)";
// Operations not built yet: the prefix is followed by the operation's name.
constexpr std::string_view unavailable_line = "[VANDRIX] *** unavailable in this build: ";

// k counts from 1 as in the messages, so k = 6 reads iparm[5]. Without an iparm array the entry
// reads as 0, which lets a report run before the caller's array is known to exist.
int iparm_entry(const ErrorReportInput& in, int k) { return in.iparm ? in.iparm[k - 1] : 0; }

// Turns a table field into the value to print. It reads only the report input, so whoever fills
// that record decides what an input-error line shows.
LineValue field_value(const ErrorReportInput& in, Field f) {
  switch (f) {
    case Field::mnum: return in.mnum;
    case Field::maxfct: return in.maxfct;
    case Field::analysis_maxfct: return in.analysis_maxfct;
    case Field::mtype: return in.mtype;
    case Field::analysis_mtype: return in.analysis_mtype;
    case Field::n: return in.n;
    case Field::analysis_n: return in.analysis_n;
    case Field::nnz_checked: return in.nnz_checked;
    case Field::nnz_compared: return in.nnz_compared;
    case Field::nrhs: return in.nrhs;
    case Field::phase: return in.phase;
    case Field::phase_executed: return in.phase_executed;
    case Field::iparm3: return iparm_entry(in, 3);
    case Field::iparm6: return iparm_entry(in, 6);
    case Field::preprocessing: return in.preprocessing;
    case Field::nproc: return in.nproc;
    // Widened before the sign is turned, because the most negative int has no positive counterpart
    // in 32 bits.
    case Field::row: return -static_cast<std::int64_t>(in.internal);
  }
  return 0;
}

// Cuts and trims the text first, then formats it. Text that was already composed passes through
// the second compose_line unchanged.
void line_to(std::FILE* stream, std::string_view text, std::initializer_list<LineValue> values = {}) {
  print_line(stream, compose_line({text}), std::span<const LineValue>(values.begin(), values.size()));
}

// Every line of the error report goes to standard error.
void report_line(std::string_view text, std::initializer_list<LineValue> values = {}) { line_to(stderr, text, values); }

void report_input_error(const ErrorReportInput& in) { print_input_error_line(stderr, in); }

// Prints three lines: the failed allocation with its memory area, the total wanted, and the
// iparm(15..17) figures, which show as 0 when there is no iparm array.
void report_memory_error(const ErrorReportInput& in) {
  // Both sizes are 64-bit and print in full in place of their %d.
  const LineValue bytes = static_cast<long long>(in.alloc_bytes);
  const LineValue kbytes = static_cast<long long>(in.total_kbytes);
  // The fixed text and the eight-character area name fill 74 columns, so six are left before
  // compose_line would cut the line.
  report_line(compose_line({"*** error vandrix (memory allocation) ", mem_name(memory_area_of(in.internal)),
                            ", size to allocate: %d bytes"}),
              {bytes});
  report_line("total memory wanted here: %d kbyte", {kbytes});
  report_line("symbolic (max): %d symbolic (permanent): %d real(incl. 1 factor): %d",
              {iparm_entry(in, 15), iparm_entry(in, 16), iparm_entry(in, 17)});
}

// The contraction line stands outside the else-if chain, so that code prints its own line and then
// one from the chain. In the chain the order decides: a negative iparm(20) wins over the codes
// tested after it, so with iparm(20) = -3 the cgs line appears even if the internal code reports a
// non-finite matrix value. The positive-definite wording needs a known Cholesky kind; without a
// kind the general zero-pivot line is printed.
void report_factorization_error(const ErrorReportInput& in) {
  if (in.internal == internal_no_contraction)
    report_line("[VANDRIX] *** error vandrix: iterative refinement contraction rate greater 0.9,");
  // Reads as 0 without an iparm array, which leaves the choice of line to the internal code and
  // the kind.
  const int cg_outcome = iparm_entry(in, 20);
  if (in.internal == internal_cgs_failed)
    report_line("[VANDRIX] *** error vandrix: cgs error iparam(20) %d", {cg_outcome});
  else if (cg_outcome < 0)
    report_line("[VANDRIX]*** error vandrix: cgs error iparam(20) %d", {cg_outcome});
  else if (in.internal == internal_values_not_finite)
    report_line("[VANDRIX] *** error vandrix: NaN or infinite value in the matrix a");
  else if (in.internal == internal_solution_not_finite)
    report_line("[VANDRIX] *** error vandrix: NaN or infinite value in the solution x");
  else if (in.internal == internal_factor_memory)
    report_line("*** error vandrix: internal error, insuff. memory factorization");
  else if (in.kind && in.kind->is_cholesky())
    report_line("[VANDRIX] *** error vandrix: zero or neg. pivot, A not spd");
  else
    report_line("[VANDRIX] *** error vandrix: zero pivot");
}

// Length of a conversion's length modifier at the start of s (h, hh, l, ll, j, z, t, L).
std::size_t length_modifier(std::string_view s) {
  // Must come first, since the tests below read s[0] and a format may end right after its width.
  if (s.empty()) return 0;
  // The doubled forms are tested before the single ones: "lld" gives 2, "ld" gives 1 and "d" gives
  // 0. format_line skips what is counted here and sets its own modifier.
  if ((s[0] == 'h' || s[0] == 'l') && s.size() > 1 && s[1] == s[0]) return 2;
  return std::string_view("hljztL").find(s[0]) != std::string_view::npos ? 1 : 0;
}

// Returns the position of the first character that is not a digit. With no digit at pos the value
// is 0, so "%.f" means precision 0, as in C.
std::size_t read_number(std::string_view s, std::size_t pos, int* value) {
  long v = 0;
  while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
    // Stops accumulating once the value exceeds max_field but still consumes the digits, so a long
    // digit string cannot overflow: "12345" grows to 123, stays there and is returned as 99.
    if (v <= max_field) v = v * 10 + (s[pos] - '0');
    ++pos;
  }
  *value = static_cast<int>(v > max_field ? max_field : v);
  return pos;
}

// The value goes through a variadic call, so the spec must match Value exactly: "ll" for the
// 64-bit integers, no modifier for double. format_line builds the spec that way.
template <class Value>
void append_formatted(std::string& out, const std::string& spec, Value v) {
  // With width and precision capped at 99, integers fit here. A large real may not: 1e300 under
  // "%f" takes 308 characters and goes through the second, exactly sized pass.
  char small[128];
  const int len = std::snprintf(small, sizeof small, spec.c_str(), v);
  if (len < 0) return;
  if (static_cast<std::size_t>(len) < sizeof small) {
    out.append(small, static_cast<std::size_t>(len));
    return;
  }
  // One extra character for the terminator that snprintf writes; the append below leaves it out.
  std::string big(static_cast<std::size_t>(len) + 1, '\0');
  std::snprintf(big.data(), big.size(), spec.c_str(), v);
  out.append(big.data(), static_cast<std::size_t>(len));
}

}  // namespace

// Areas count from 1. A number outside the table gets a name of the same eight-character width, so
// the message layout holds.
std::string_view mem_name(int area) {
  return area >= 1 && area <= mem_area_count ? area_names[static_cast<std::size_t>(area - 1)] : "UNKNOWN ";
}

// Codes -1 to -10 select entries 0 to 9, so -3 takes entry 2. Any other code shares entry 4 with
// -5.
std::string_view stage_name(int public_code) {
  return public_code <= -1 && public_code >= -10 ? serror_class[static_cast<std::size_t>(-public_code - 1)]
                                                 : serror_class[4];
}

// Returns null both for a code outside the table and for a retired one, so a caller cannot tell
// them apart; print_input_error_line then goes on to its table search.
const char* unavailable_operation(int internal) {
  const int k = internal - unavailable_direct_path;
  return k >= 0 && k < static_cast<int>(unavailable_names.size()) ? unavailable_names[static_cast<std::size_t>(k)]
                                                                   : nullptr;
}

// The tests run from the special cases to the general one: negative codes carry a row number, then
// come the unavailable operations, then the table, then the phase line. One line is printed in
// every case.
void print_input_error_line(std::FILE* stream, const ErrorReportInput& in) {
  if (in.internal < 0) {
    line_to(stream, diagonal_row_line, {field_value(in, Field::row)});
    return;
  }
  if (const char* op = unavailable_operation(in.internal)) {
    // Prefix and longest name together fill exactly 80 columns (41 + 39), so a longer operation
    // name would be cut. The name also becomes part of a format here, so it must hold no percent
    // sign.
    line_to(stream, compose_line({unavailable_line, op}));
    return;
  }
  // The first row with the code wins, so a second row for the same code would never print.
  for (const InputErrorLine& row : input_error_lines) {
    if (row.internal != in.internal) continue;
    std::vector<LineValue> values;
    for (Field f : row.fields) values.push_back(field_value(in, f));
    print_line(stream, compose_line({row.text}), values);
    return;
  }
  // Any code without a table row ends here and is reported as a bad phase, so a new input-error
  // code needs its own row.
  line_to(stream, phase_out_of_range_line, {in.phase});
}

// Joins the parts up to 80 columns, then drops trailing blanks and control characters. The
// comparison is made on unsigned char so that bytes of 128 and above are kept.
std::string compose_line(std::initializer_list<std::string_view> parts) {
  std::string line;
  for (std::string_view p : parts) {
    if (line.size() >= line_columns) break;
    // The part that crosses the limit is cut, not dropped: after 60 columns, a part of 30
    // contributes its first 20.
    line.append(p.substr(0, line_columns - line.size()));
  }
  while (!line.empty() && static_cast<unsigned char>(line.back()) <= 32) line.pop_back();
  return line;
}

// Parses the format itself and hands snprintf one rebuilt conversion at a time. The type stored in
// each value decides how it is passed, so a mismatch between conversion and value is converted
// instead of misread. Conversions such as %s and %n never reach snprintf.
std::string format_line(std::string_view fmt, std::span<const LineValue> values) {
  std::string out;
  std::size_t next = 0;
  std::size_t p = 0;
  while (p < fmt.size()) {
    if (fmt[p] != '%') {
      out += fmt[p++];
      continue;
    }
    if (p + 1 < fmt.size() && fmt[p + 1] == '%') {
      out += '%';
      p += 2;
      continue;
    }
    // %[flags][width][.precision][length]conversion
    std::size_t q = p + 1;
    std::string flags;
    while (q < fmt.size() && std::string_view("-+ #0").find(fmt[q]) != std::string_view::npos) flags += fmt[q++];
    // -1 marks a width or precision that was not given, which keeps "%.0f" distinct from "%f".
    int width = -1, precision = -1;
    // A leading zero was already taken as a flag, so "%05d" arrives here with width 5.
    if (q < fmt.size() && fmt[q] >= '0' && fmt[q] <= '9') q = read_number(fmt, q, &width);
    if (q < fmt.size() && fmt[q] == '.') q = read_number(fmt, q + 1, &precision);
    q += length_modifier(fmt.substr(q));
    const char conv = q < fmt.size() ? fmt[q] : '\0';
    const bool integer = conv != '\0' && std::string_view("diuxXo").find(conv) != std::string_view::npos;
    const bool real = conv != '\0' && std::string_view("fFeEgGaA").find(conv) != std::string_view::npos;
    // Emits only the percent sign and moves one character on; the rest follows as ordinary text.
    // "%5s" therefore prints as "%5s" and uses up no value.
    if (!integer && !real) {  // not a conversion this printer knows: plain text
      out += fmt[p++];
      continue;
    }
    p = q + 1;
    // The literal text around the conversion still prints: "a %d b" without values gives "a", two
    // blanks and "b". Surplus values are ignored.
    if (next >= values.size()) continue;  // no value left: the conversion prints nothing
    const LineValue v = values[next++];

    const bool is_signed = conv == 'd' || conv == 'i';
    std::string spec = "%";
    for (char f : flags) {
      // '#' is defined only for o, x, X and the floating conversions; '+' and ' ' only for
      // the signed ones.
      if (f == '#' && (is_signed || conv == 'u')) continue;
      // Flags that C leaves undefined for a conversion are dropped here, because the rebuilt spec
      // goes to the real snprintf.
      if ((f == '+' || f == ' ') && integer && !is_signed) continue;
      spec += f;
    }
    if (width >= 0) spec += std::to_string(width);
    if (precision >= 0) spec += "." + std::to_string(precision);
    if (real) {
      spec += conv;
      // An integer under a real conversion is widened to double: 7 under "%.1f" prints 7.0.
      append_formatted(out, spec, v.is_real ? v.r : static_cast<double>(v.i));
      continue;
    }
    long long iv = v.i;
    if (v.is_real) {
      // The bound lies just below 2^63, about 9.22e18; casting a real beyond the range of long
      // long is undefined. 1e19 under "%d" prints as 1e+19.
      if (!std::isfinite(v.r) || std::fabs(v.r) >= 9.2e18) {  // no integer holds it: print it as a real
        append_formatted(out, spec + 'g', v.r);
        continue;
      }
      // Truncates toward zero: 2.9 prints as 2 and -2.9 as -2.
      iv = static_cast<long long>(v.r);
    }
    // Replaces whatever length modifier the format had, since the value is always passed in 64
    // bits. This is why a plain %d can print a 64-bit byte count in full.
    spec += "ll";
    spec += conv;
    if (is_signed)
      append_formatted(out, spec, iv);
    else
      append_formatted(out, spec, static_cast<unsigned long long>(iv));
  }
  return out;
}

void print_line(std::FILE* stream, std::string_view fmt, std::span<const LineValue> values) {
  const std::string line = format_line(fmt, values);
  // Written by length, so percent signs in the finished line are not interpreted again. The flush
  // below keeps the line from waiting in a buffer if the host stops soon after.
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

// The return value is worked out before anything is printed, so msglvl = 0 silences the report
// without changing the code. Header and detail lines follow in.error, while the caller receives
// what returned_code makes of both codes.
int error_info_fc_(const ErrorReportInput& in) {
  const int code = returned_code(in.error, in.internal);
  if (in.msglvl == 0) return code;

  // A failed initialization prints just these two lines and skips the stage header and the
  // details.
  if (in.init_failed) {
    report_line("[VANDRIX] *** error VANDRIX  (contradictory input, initialization failed)");
    report_line("handle=0 ?? ido= %d", {in.phase_executed});
    return code;
  }
  // The stage name goes in untrimmed: its trailing blanks stay before the parenthesis.
  report_line(compose_line({"[VANDRIX] *** error VANDRIX  (", stage_name(in.error), ") error_num= %d"}),
              {in.internal});
  switch (in.error) {
    case VANDRIX_ERROR_INPUT: report_input_error(in); break;
    case VANDRIX_ERROR_MEMORY: report_memory_error(in); break;
    case VANDRIX_ERROR_REORDERING:
    case VANDRIX_ERROR_INT_OVERFLOW: report_line("*** error vandrix: reordering, symb. factorization"); break;
    case VANDRIX_ERROR_ZERO_PIVOT: report_factorization_error(in); break;
    case VANDRIX_ERROR_OOC_FILE:
      // Other internal codes under this error have no file name to show and end with the header.
      if (domain::out_of_core_file_code(in.internal)) {
        // The name holds the caller's directory: printed as text, never as a format.
        const std::string& name = domain::last_file_failure();
        // Written with fputs also because report_line would cut a long path at 80 columns.
        std::fputs("*** error vandrix: out-of-core file not written or failing its check:\n", stderr);
        std::fputs(name.empty() ? "(unknown)" : name.c_str(), stderr);
        std::fputs("\n", stderr);
      }
      break;
    case VANDRIX_ERROR_PREORDERING:
      // The internal code holds the count negated: -7 with analysis_n = 10 prints "after 7 neqns
      // out of 10".
      report_line("*** error vandrix: preordering failed after %d neqns out of %d",
                  {-static_cast<long long>(in.internal), in.analysis_n});
      report_line("struct. sing. or input/parameter problem (matrixtype 11,13)");
      break;
    default: break;  // -7 and the unclassified codes: the header only
  }
  return code;
}

// Goes to standard output, unlike the error report. compose_line removes the trailing blank of the
// text.
void print_negative_phase_error() {
  print_line(stdout, compose_line({"*** error vandrix: internal error "}), {});
}

}  // namespace vdx::driver

// ---------------------------------------------------------------------------------------
// The line printers.

namespace {

template <class T>
void print_values(std::FILE* stream, const char* fmt, const int* count, const T* values) {
  using vdx::driver::LineValue;
  const int c = count ? *count : -1;
  if (!fmt || c < 0 || c > 4) {
    std::fputc('\n', stream);
    std::fflush(stream);
    return;
  }
  // The size matches the upper bound of the count test above; raise both together.
  LineValue held[4] = {0, 0, 0, 0};
  const int k = values ? c : 0;
  for (int j = 0; j < k; ++j) held[j] = LineValue(values[j]);
  vdx::driver::print_line(stream, fmt, std::span<const LineValue>(held, static_cast<std::size_t>(k)));
}

}  // namespace

// The only one of these printers that writes to standard error. The first argument is ignored, and
// fmt must end with a null character, since its length is found by scanning.
extern "C" void print_ci_(const int*, const char* fmt, const int* count, const int* values) {
  print_values(stderr, fmt, count, values);
}

extern "C" void prints_ci_(const int*, const char* fmt, const int* count, const int* values) {
  print_values(stdout, fmt, count, values);
}

// Takes 64-bit integers; a plain %d in the format prints them in full.
extern "C" void prints_cj_(const int*, const char* fmt, const int* count, const std::int64_t* values) {
  print_values(stdout, fmt, count, values);
}

extern "C" void prints_cr_(const int*, const char* fmt, const int* count, const double* values) {
  print_values(stdout, fmt, count, values);
}

// Passes the real first and the integer second, so the format must name them in that order.
extern "C" void prints_cri_(const int*, const char* fmt, const double* value, const int* number) {
  using vdx::driver::LineValue;
  if (!fmt) {
    newline_();
    return;
  }
  LineValue held[2] = {0, 0};
  std::size_t k = 0;
  if (value) {
    held[k++] = LineValue(*value);
    // The integer is taken only when the real is present; alone it would land in the conversion
    // meant for the real.
    if (number) held[k++] = LineValue(*number);
  }
  vdx::driver::print_line(stdout, fmt, std::span<const LineValue>(held, k));
}

extern "C" void newline_() {
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// The handler for illegal arguments in the form of the BLAS/LAPACK error routine: prints the
// routine and the position of the bad argument and returns, so the routine returns its
// `info` code to its caller. The name is printed as data (at most 64 characters of it),
// never used as a format.
extern "C" VANDRIX_API int xerbla(const char* name, const int* position) noexcept {
  const char* text = name ? name : "";
  // The scan stops at 64 characters, so a name without a terminator, as Fortran callers pass, is
  // not followed further. The precision in the printf below holds the output to the same length.
  const int length = static_cast<int>(strnlen(text, 64));
  // Names shorter than six characters are padded on the left, and a null position prints as 0.
  std::printf("** On entry to %6.*s, parameter number %2d had an illegal value\n", length, text,
              position ? *position : 0);
  std::fflush(stdout);
  return 0;
}
