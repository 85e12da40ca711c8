/*
 * Validates the index arrays of a supernodal factor before anything relies on them, and describes
 * the first fault found as text, an empty string meaning none. The tests run from cheap to
 * dependent: span sizes, then the column partition, then the row lists, then the value pointers.
 * Each stage indexes arrays with bounds the earlier ones have established, so the order matters.
 */
#include "factor/factor_layout.h"

#include <string>

namespace vdx::factor {

namespace {

std::string at_supernode(int J, const std::string& what) { return "supernode " + std::to_string(J) + ": " + what; }

// Checks one pointer array (xlnz or xunz) against the expected column lengths len(J): inside
// a storage group every column starts where the previous one ended, and a negative entry
// (a new group) records that end as -(end + 1).
template <class Length>
std::string check_pointers(const FactorShape& s, std::span<const std::int64_t> xptr, const char* name,
                           Length&& len) {
  if (xptr.size() < static_cast<std::size_t>(s.n) + 1) return std::string(name) + " is shorter than n + 1";
  Position end = 0;  // 1-based position of the last element of the previous column in its group
  for (int J = 1; J <= s.nsuper; ++J) {
    // Every column of a supernode has the same length. With nr = 3 and two columns starting at
    // position 1, the pointers must read 1, 4 and the next column 7, or -7 if it opens a new
    // group.
    const Position expected = len(J);
    for (int c = s.first_column(J); c <= s.last_column(J); ++c) {
      const Position here = xptr[c - 1];
      if (here > 0 && here != end + 1)
        return at_supernode(J, std::string(name) + "(" + std::to_string(c) + ") does not follow the previous column");
      if (here < 0) {
        if (-here != end + 1)
          return at_supernode(J, std::string(name) + "(" + std::to_string(c) + ") records a wrong group end");
        if (c != s.first_column(J)) return at_supernode(J, std::string(name) + " starts a storage group inside it");
        // Positions restart at 1 in the new group, so the running end restarts too.
        end = 0;
      }
      if (here == 0) return at_supernode(J, std::string(name) + "(" + std::to_string(c) + ") is 0");
      end += expected;
    }
  }
  // The closing entry may carry either sign, hence the magnitude.
  const Position last = xptr[static_cast<std::size_t>(s.n)];
  if (magnitude(last) != end + 1) return std::string(name) + "(n+1) does not end the last column";
  return {};
}

}  // namespace

std::string check_shape(const FactorShape& s, bool with_unz) {
  if (s.n < 0 || s.nsuper < 0) return "negative n or nsuper";
  if (s.n > 0 && s.nsuper < 1) return "no supernodes for n > 0";
  if (s.xsuper.size() < static_cast<std::size_t>(s.nsuper) + 1) return "xsuper is shorter than nsuper + 1";
  if (s.xlindx.size() < static_cast<std::size_t>(s.nsuper) + 1) return "xlindx is shorter than nsuper + 1";
  if (s.nsuper > 0 && s.xsuper[0] != 1) return "xsuper(1) is not 1";
  // Together with the strict increase tested next, this keeps every column number within 1..n.
  if (s.xsuper[static_cast<std::size_t>(s.nsuper)] != s.n + 1) return "xsuper(nsuper+1) is not n + 1";
  for (int J = 1; J <= s.nsuper; ++J)
    if (s.xsuper[J] <= s.xsuper[J - 1]) return at_supernode(J, "xsuper is not increasing");
  if (s.nsuper > 0 && s.xlindx[0] != 1) return "xlindx(1) is not 1";
  for (int J = 1; J <= s.nsuper; ++J) {
    if (s.xlindx[J] < s.xlindx[J - 1]) return at_supernode(J, "xlindx is decreasing");
    // Also guarantees that the prefix loop below stays inside the row list and that nr - nc is
    // never negative.
    if (s.rows(J) < s.columns(J)) return at_supernode(J, "fewer rows than columns");
  }
  // Must precede the first row_list call, which takes a subspan of lindx without a check of its
  // own.
  if (static_cast<Position>(s.lindx.size()) < s.xlindx[static_cast<std::size_t>(s.nsuper)] - 1)
    return "lindx is shorter than its row lists";
  for (int J = 1; J <= s.nsuper; ++J) {
    const auto rows = s.row_list(J);
    const int nc = s.columns(J);
    for (int k = 0; k < nc; ++k)
      if (rows[k] != s.first_column(J) + k) return at_supernode(J, "the row list does not start with its columns");
    for (std::size_t k = 1; k < rows.size(); ++k)
      if (rows[k] <= rows[k - 1]) return at_supernode(J, "the row list is not strictly increasing");
    // The list is increasing and begins with J's own columns, so testing its last row bounds them
    // all.
    if (!rows.empty() && rows.back() > s.n) return at_supernode(J, "a row beyond n");
  }
  if (auto e = check_pointers(s, s.xlnz, "xlnz", [&](int J) { return Position{s.rows(J)}; }); !e.empty()) return e;
  if (with_unz) {
    // A supernode with nr = nc has length 0 here, so its columns repeat the same pointer.
    if (auto e = check_pointers(s, s.xunz, "xunz", [&](int J) { return Position{s.off_diagonal_rows(J)}; });
        !e.empty())
      return e;
  }
  return {};
}

}  // namespace vdx::factor
