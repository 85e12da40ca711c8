// Matrix and solution dumps.
#include "driver/dumps.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "core/matrix_kind.h"
#include "driver/input_check.h"
#include "vandrix.h"

namespace vdx::driver {
namespace {

constexpr std::size_t prefix_capacity = 31;  // characters of VANDRIX_WRITE_PREFIX that are used

std::atomic<int> counters[4];  // one per DumpKind, 0 at load

std::atomic<int>& counter(DumpKind kind) { return counters[static_cast<int>(kind)]; }

thread_local int internal_calls = 0;

bool switched_on(const char* variable) { return internal_calls == 0 && std::getenv(variable) != nullptr; }

// A code that names no kind: a real matrix with its stored entries only (dumps.h).
bool is_complex_kind(const std::optional<core::MatrixKind>& kind) { return kind && kind->complex; }
// The kinds that store one triangle: their coordinate dump mirrors every off-diagonal entry.
bool is_symmetric_storage(const std::optional<core::MatrixKind>& kind) { return kind && kind->symmetric_storage; }
bool is_hermitian(const std::optional<core::MatrixKind>& kind) { return kind && kind->hermitian; }

// Creates or replaces a regular file for writing. A symbolic link at the name is refused by
// O_NOFOLLOW; O_NONBLOCK keeps a FIFO without reader from blocking the call, and anything
// that is not a regular file is refused after the open.
std::FILE* open_dump_file(const char* name) {
  const int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd < 0) return nullptr;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  std::FILE* f = ::fdopen(fd, "w");
  if (!f) ::close(fd);
  return f;
}

// Takes the next number of the kind and opens "<prefix>_<number>-phase-<phase>.<extension>".
// The prefix and the extension go in as snprintf arguments, never as the format.
std::FILE* open_next(DumpKind kind, int phase, const char* extension) {
  const std::string prefix = dump_prefix(kind);
  const int number = counter(kind).fetch_add(1, std::memory_order_relaxed);
  char name[128];
  const int len = std::snprintf(name, sizeof name, "%s_%03d-phase-%02d.%s", prefix.c_str(), number, phase, extension);
  if (len < 0 || static_cast<std::size_t>(len) >= sizeof name) return nullptr;
  return open_dump_file(name);
}

// Real values "%32.24e", complex values "%32.24e %32.24e"; `tail` ends the line (the
// right-hand side and the solution of a complex kind have a blank before the line end).
void write_value(std::FILE* f, bool complex_values, const double* v, std::int64_t k, const char* tail) {
  if (complex_values)
    std::fprintf(f, "%32.24e %32.24e%s", v[2 * k], v[2 * k + 1], tail);
  else
    std::fprintf(f, "%32.24e\n", v[k]);
}

std::int64_t entry_count(const DumpMatrix& m) { return static_cast<std::int64_t>(m.ia[m.n]) - 1; }

// The ".iajaa" layout: n, nnz, ia(1..n+1), ja(1..nnz), the values when |u| >= 2 and the first
// right-hand side when u = 3, one number per line.
void write_iajaa(const DumpMatrix& m) {
  std::FILE* f = open_next(DumpKind::matrix, m.phase, "iajaa");
  if (!f) return;
  const int u = m.phase % 10;  // negative for a negative phase
  const std::int64_t nnz = entry_count(m);
  const bool cpx = is_complex_kind(m.kind);
  std::fprintf(f, "%d\n", m.n);
  std::fprintf(f, "%lld\n", static_cast<long long>(nnz));
  for (int k = 0; k <= m.n; ++k) std::fprintf(f, "%d\n", m.ia[k]);
  if (m.ja)
    for (std::int64_t l = 0; l < nnz; ++l) std::fprintf(f, "%d\n", m.ja[l]);
  if ((u >= 2 || u <= -2) && m.a)
    for (std::int64_t l = 0; l < nnz; ++l) write_value(f, cpx, m.a, l, "\n");
  if (u == 3 && m.b)
    for (std::int64_t k = 0; k < m.n; ++k) write_value(f, cpx, m.b, k, " \n");
  std::fclose(f);
}

// The coordinate dump: one line per stored entry (row, column[, value]), no header; for the
// kinds that store one triangle every off-diagonal entry is followed by its mirror (column,
// row[, value]), the value conjugated for the Hermitian kinds.
void write_mtx(const DumpMatrix& m) {
  if (!m.ja) return;
  std::FILE* f = open_next(DumpKind::coordinate, m.phase, "mtx");
  if (!f) return;
  const int u = m.phase % 10;
  const bool with_values = (u >= 2 || u <= -2) && m.a;
  const bool cpx = is_complex_kind(m.kind);
  const bool mirror = is_symmetric_storage(m.kind);
  const bool conjugate = is_hermitian(m.kind);
  const std::int64_t nnz = entry_count(m);
  for (int k = 1; k <= m.n; ++k) {
    // entries ia(k)..ia(k+1)-1, kept within 1..nnz
    std::int64_t first = m.ia[k - 1], last = static_cast<std::int64_t>(m.ia[k]) - 1;
    if (first < 1) first = 1;
    if (last > nnz) last = nnz;
    for (std::int64_t l = first; l <= last; ++l) {
      const int j = m.ja[l - 1];
      const bool off_diagonal = j != k;
      if (!with_values) {
        std::fprintf(f, "%d %d\n", k, j);
        if (off_diagonal && mirror) std::fprintf(f, "%d %d\n", j, k);
      } else if (!cpx) {
        const double v = m.a[l - 1];
        std::fprintf(f, "%d %d %32.24e\n", k, j, v);
        if (off_diagonal && mirror) std::fprintf(f, "%d %d %32.24e\n", j, k, v);
      } else {
        const double re = m.a[2 * (l - 1)], im = m.a[2 * (l - 1) + 1];
        std::fprintf(f, "%d %d %32.24e %32.24e\n", k, j, re, im);
        if (off_diagonal && mirror) std::fprintf(f, "%d %d %32.24e %32.24e\n", j, k, re, conjugate ? -im : im);
      }
    }
  }
  std::fclose(f);
}

bool readable(const DumpMatrix& m) { return m.n >= 1 && m.ia; }

}  // namespace

std::string dump_prefix(DumpKind kind) {
  const char* value = std::getenv("VANDRIX_WRITE_PREFIX");
  const std::size_t len = value ? ::strnlen(value, prefix_capacity) : 0;
  if (len > 0) {
    std::string prefix(value, len);
    if (kind == DumpKind::solution) prefix += "-sol";
    if (kind == DumpKind::schur) prefix += "-schur";
    return prefix;
  }
  switch (kind) {
    case DumpKind::solution: return "sol-vandrix";
    case DumpKind::schur: return "mat-vandrix-schur";
    default: return "mat-vandrix";
  }
}

int dump_counter(DumpKind kind) { return counter(kind).load(std::memory_order_relaxed); }

void write_matrix_dumps(const DumpMatrix& m) {
  if (m.phase > -10 && m.phase < 10) return;
  if (!readable(m)) return;
  const bool iajaa = switched_on("VANDRIX_WRITE_MAT"), mtx = switched_on("VANDRIX_WRITE_MTX");
  if (!iajaa && !mtx) return;
  // The dumps read every row of the pattern: a pattern that would fail the input check is
  // not read (the call then reports it as an input error).
  if (check_structure(m.kind, m.n, m.ia, m.ja) != 0) return;
  if (iajaa) write_iajaa(m);
  if (mtx) write_mtx(m);
}

void write_solution_dump(const std::optional<core::MatrixKind>& kind, int phase, int n, const double* x) {
  if (phase != VANDRIX_PHASE_ANALYSIS_SOLVE && phase != VANDRIX_PHASE_FACTOR_SOLVE && phase != VANDRIX_PHASE_SOLVE)
    return;
  if (n < 1 || !x || !switched_on("VANDRIX_WRITE_SOL")) return;
  std::FILE* f = open_next(DumpKind::solution, phase, "iajaa");
  if (!f) return;
  const bool cpx = is_complex_kind(kind);
  for (std::int64_t k = 0; k < n; ++k) write_value(f, cpx, x, k, " \n");
  std::fclose(f);
}

// The leading block: rows 1..m and columns 1..m of the stored upper triangle, as m, its entry
// count, its m + 1 row starts, its column indices and, when |u| >= 2, its values.
void write_schur_dump(const DumpMatrix& mat, int nschur) {
  // Only the real symmetric indefinite kind has this dump.
  const std::optional<core::MatrixKind>& kind = mat.kind;
  if (!kind || kind->complex || !kind->is_ldlt() || !readable(mat) || !mat.ja) return;
  if (nschur < 1 || nschur > mat.n || !switched_on("VANDRIX_WRITE_MAT_SCHUR")) return;
  const int m = mat.n - nschur;
  const std::int64_t nnz = entry_count(mat);
  // Calls visit(l, j) for every entry l (1-based) of row k whose column j lies in 1..m.
  auto for_block_row = [&](int k, auto&& visit) {
    std::int64_t first = mat.ia[k - 1], last = static_cast<std::int64_t>(mat.ia[k]) - 1;
    if (first < 1) first = 1;
    if (last > nnz) last = nnz;
    for (std::int64_t l = first; l <= last; ++l)
      if (mat.ja[l - 1] >= 1 && mat.ja[l - 1] <= m) visit(l, mat.ja[l - 1]);
  };
  std::int64_t count = 0;
  for (int k = 1; k <= m; ++k) for_block_row(k, [&](std::int64_t, int) { ++count; });

  std::FILE* f = open_next(DumpKind::schur, mat.phase, "iajaa");
  if (!f) return;
  std::fprintf(f, "%d\n", m);
  std::fprintf(f, "%lld\n", static_cast<long long>(count));
  long long start = 1;
  std::fprintf(f, "%lld\n", start);
  for (int k = 1; k <= m; ++k) {
    for_block_row(k, [&](std::int64_t, int) { ++start; });
    std::fprintf(f, "%lld\n", start);
  }
  for (int k = 1; k <= m; ++k) for_block_row(k, [&](std::int64_t, int j) { std::fprintf(f, "%d\n", j); });
  const int u = mat.phase % 10;
  if ((u >= 2 || u <= -2) && mat.a)
    for (int k = 1; k <= m; ++k)
      for_block_row(k, [&](std::int64_t l, int) { std::fprintf(f, "%32.24e\n", mat.a[l - 1]); });
  std::fclose(f);
}

InternalCallScope::InternalCallScope() noexcept { ++internal_calls; }
InternalCallScope::~InternalCallScope() { --internal_calls; }

}  // namespace vdx::driver
