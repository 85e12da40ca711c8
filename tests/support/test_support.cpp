/*
 * Turns Matrix Market text into sorted 1-based CSR arrays and records what a callable writes to a
 * file descriptor. The reader collects triplets, mirrors those of symmetric files and sorts them;
 * the row pointers come from counts and match the column and value arrays only because of that
 * sort.
 */
#include "support/test_support.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <numeric>
#include <sstream>
#include <stdexcept>
#include <tuple>

namespace vdx::test {

// The folder is the project's own copy (tests/data/matrices); the environment variable
// VANDRIX_MATRICES_DIR, when set and not empty, points the tests at another one.
std::string matrices_dir() {
  const char* env = std::getenv("VANDRIX_MATRICES_DIR");
  return env != nullptr && *env != '\0' ? std::string(env) : std::string(VANDRIX_MATRICES_DIR);
}

std::string matrix_path(const std::string& name) { return matrices_dir() + "/" + name; }

CsrMatrix read_matrix_market(const std::string& path, bool upper_only) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot open " + path);
  std::string line;
  std::getline(in, line);
  std::istringstream banner(line);
  std::string tag, object, format, field, symmetry;
  banner >> tag >> object >> format >> field >> symmetry;
  std::transform(field.begin(), field.end(), field.begin(), ::tolower);
  std::transform(symmetry.begin(), symmetry.end(), symmetry.begin(), ::tolower);
  if (format != "coordinate") throw std::runtime_error("only coordinate files: " + path);
  const bool cplx = field == "complex";
  const bool pattern = field == "pattern";
  const bool sym = symmetry == "symmetric" || symmetry == "hermitian" || symmetry == "skew-symmetric";
  const bool herm = symmetry == "hermitian";
  const bool skew = symmetry == "skew-symmetric";
  // Leaves the first line that is neither empty nor a comment in `line`; the sizes are parsed from
  // it.
  while (std::getline(in, line))
    if (!line.empty() && line[0] != '%') break;
  long rows = 0, cols = 0, entries = 0;
  std::istringstream(line) >> rows >> cols >> entries;
  struct Entry {
    int r, c;
    double re, im;
  };
  std::vector<Entry> list;
  list.reserve(static_cast<size_t>(entries) * (sym && !upper_only ? 2 : 1));
  for (long k = 0; k < entries; ++k) {
    // Pattern files carry no values, so their entries keep the preset 1.0.
    Entry e{0, 0, 1.0, 0.0};
    in >> e.r >> e.c;
    if (!pattern) in >> e.re;
    if (cplx) in >> e.im;
    if (sym) {
      // The file holds the lower triangle; the library takes the upper one.
      Entry t{e.c, e.r, skew ? -e.re : e.re, herm ? -e.im : (skew ? -e.im : e.im)};
      // A diagonal entry goes in once, since its mirror would be a duplicate. With upper_only,
      // (3,1) is stored as (1,3); otherwise both are stored.
      if (e.r == e.c) {
        list.push_back(e);
      } else if (upper_only) {
        list.push_back(e.r > e.c ? t : e);
      } else {
        list.push_back(e);
        list.push_back(t);
      }
    } else {
      list.push_back(e);
    }
  }
  std::sort(list.begin(), list.end(), [](const Entry& a, const Entry& b) { return std::tie(a.r, a.c) < std::tie(b.r, b.c); });
  CsrMatrix m;
  m.n = static_cast<int>(rows);
  m.is_complex = cplx;
  m.ia.assign(m.n + 1, 0);
  // Row r is counted in ia[r], so the running sum from ia[0] = 1 gives row starts. With n = 3 and
  // entries in rows 1, 1 and 3, ia goes from 0,2,0,1 to 1,3,3,4; row 2 is empty.
  for (const Entry& e : list) m.ia[e.r]++;
  m.ia[0] = 1;
  for (int i = 0; i < m.n; ++i) m.ia[i + 1] += m.ia[i];
  for (const Entry& e : list) {
    m.ja.push_back(e.c);
    m.values.push_back(e.re);
    if (cplx) m.values.push_back(e.im);
  }
  return m;
}

std::string capture_fd(int fd, const std::function<void()>& body) {
  // Text buffered earlier would otherwise land in the capture.
  std::fflush(nullptr);
  char name[] = "/tmp/vandrix-capture-XXXXXX";
  const int tmp = mkstemp(name);
  if (tmp < 0) throw std::runtime_error("mkstemp failed");
  // The file stays usable through its open descriptor and vanishes on close.
  unlink(name);
  const int saved = dup(fd);
  dup2(tmp, fd);
  body();
  // Must precede the restore, or text still buffered by body would go to the real stream.
  std::fflush(nullptr);
  dup2(saved, fd);
  close(saved);
  std::string out;
  // The duplicated descriptor shares its offset with tmp, so reading must start from a rewind.
  lseek(tmp, 0, SEEK_SET);
  char buf[4096];
  for (ssize_t got; (got = read(tmp, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(got));
  close(tmp);
  return out;
}

}  // namespace vdx::test
