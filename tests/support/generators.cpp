/*
 * Builds test matrices as lists of 1-based entries and turns them into CSR in one place. The grid
 * generators pass a diagonal value and two functions, one for each direction of a neighbour pair,
 * to grid_entries; csr_from_triplets then sorts, sums duplicates, filters the triangle and
 * completes the diagonal. The other generators push their own entries, except the complex
 * convection matrix, which rewrites the values of the real one. The random matrices depend only on
 * their arguments for a given standard library, whose distributions may differ from another's.
 */
#include "support/generators.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>
#include <utility>

namespace vdx::test {

namespace {

using Complex = std::complex<double>;

// Grid point (x, y, z), 0-based, to its 1-based row.
int grid_index(int x, int y, int z, int nx, int ny) { return 1 + x + nx * (y + ny * z); }

// Adds the stencil entries of a structured grid: `diag` on the diagonal and, for each
// neighbour in the positive direction d (d = 0, 1, 2 for x, y, z), forward(d) at
// (point, neighbour) and backward(d) at (neighbour, point).
template <class Forward, class Backward>
std::vector<Triplet> grid_entries(int nx, int ny, int nz, Complex diag, Forward&& forward, Backward&& backward) {
  // Visits each neighbour pair once, from its lower-numbered point, and pushes both entries. On a
  // 3 x 2 grid the point (1, 0) is row 2, with row 3 as its x neighbour and row 5 as its y
  // neighbour.
  std::vector<Triplet> t;
  const int dims[3] = {nx, ny, nz};
  for (int z = 0; z < nz; ++z)
    for (int y = 0; y < ny; ++y)
      for (int x = 0; x < nx; ++x) {
        const int i = grid_index(x, y, z, nx, ny);
        t.push_back({i, i, diag});
        int p[3] = {x, y, z};
        for (int d = 0; d < 3; ++d) {
          // No wrap-around at the far side. A 2D grid passes nz = 1, so direction 2 yields nothing
          // there.
          if (p[d] + 1 >= dims[d]) continue;
          int q[3] = {x, y, z};
          ++q[d];
          const int j = grid_index(q[0], q[1], q[2], nx, ny);
          t.push_back({i, j, forward(d)});
          t.push_back({j, i, backward(d)});
        }
      }
  return t;
}

// Called before the grid is used, which also keeps the 1 / (nx + 1) of helmholtz_2d away from a
// zero divisor.
void check_grid(int nx, int ny, int nz) {
  if (nx < 1 || ny < 1 || nz < 1) throw std::invalid_argument("grid dimensions must be positive");
}

}  // namespace

CsrMatrix csr_from_triplets(int n, bool is_complex, const std::vector<Triplet>& entries, Storage storage) {
  if (n < 0) throw std::invalid_argument("negative order");
  std::vector<Triplet> list;
  list.reserve(entries.size() + static_cast<std::size_t>(n));
  for (const Triplet& e : entries) {
    // Checked before the triangle filter, so a bad index throws even when the entry would be
    // dropped.
    if (e.row < 1 || e.row > n || e.col < 1 || e.col > n) throw std::invalid_argument("entry outside the matrix");
    if (storage == Storage::upper && e.col < e.row) continue;
    list.push_back(e);
  }
  // These zeros merge with a given diagonal in the summation below and change no value; a row
  // without entries still gets one.
  for (int i = 1; i <= n; ++i) list.push_back({i, i, Complex(0.0, 0.0)});  // the whole diagonal is stored
  // Brings duplicates next to each other, which the merging loop depends on. The order among
  // duplicates is unspecified, so their sum may differ in the last bits.
  std::sort(list.begin(), list.end(),
            [](const Triplet& a, const Triplet& b) { return a.row != b.row ? a.row < b.row : a.col < b.col; });
  CsrMatrix m;
  m.n = n;
  m.is_complex = is_complex;
  m.ia.assign(static_cast<std::size_t>(n) + 1, 0);
  for (std::size_t k = 0; k < list.size();) {
    std::size_t l = k;
    Complex sum(0.0, 0.0);
    while (l < list.size() && list[l].row == list[k].row && list[l].col == list[k].col) sum += list[l++].value;
    // An entry whose sum is zero is still stored, so explicit zeros stay in the pattern.
    m.ja.push_back(list[k].col);
    m.values.push_back(sum.real());
    if (is_complex) m.values.push_back(sum.imag());
    // Row r is counted in ia[r], one slot late, so that the running sum from ia[0] = 1 turns
    // counts into 1-based row starts: rows of 2, 3 and 1 entries give 1, 3, 6, 7.
    ++m.ia[static_cast<std::size_t>(list[k].row)];
    k = l;
  }
  m.ia[0] = 1;
  for (int i = 1; i <= n; ++i) m.ia[static_cast<std::size_t>(i)] += m.ia[static_cast<std::size_t>(i) - 1];
  return m;
}

CsrMatrix decoupled_index_1d(int n, int z, int w, bool is_complex, Storage storage) {
  std::vector<Triplet> t;
  for (int i = 1; i <= n; ++i) {
    // With n = 4 and z = 2 the diagonal is 2.5, 0, 2.5, 2.5; the couplings 1-2 and 2-3 become
    // stored zeros and 3-4 keeps its -1.
    t.push_back({i, i, i == z ? 0.0 : 2.5});
    if (i < n) t.push_back({i, i + 1, i == z || i + 1 == z ? 0.0 : -1.0});
    if (i > 1) t.push_back({i, i - 1, i == z || i - 1 == z ? 0.0 : -1.0});
  }
  if (w > 0) {
    // When w is next to z, these entries add to the zeros pushed above, so the stored value is
    // still 1.
    t.push_back({z, w, 1.0});
    t.push_back({w, z, 1.0});
  }
  return csr_from_triplets(n, is_complex, t, storage);
}

// The diagonal stays 4 at the border, where neighbours are missing: a corner row of a larger grid
// has 4 and two -1, which makes it strictly dominant.
CsrMatrix laplacian_2d(int nx, int ny, Storage storage) {
  check_grid(nx, ny, 1);
  const auto minus_one = [](int) { return Complex(-1.0, 0.0); };
  return csr_from_triplets(nx * ny, false, grid_entries(nx, ny, 1, Complex(4.0, 0.0), minus_one, minus_one), storage);
}

CsrMatrix laplacian_3d(int nx, int ny, int nz, Storage storage) { return laplacian_3d(nx, ny, nz, storage, 0.0); }

CsrMatrix laplacian_3d(int nx, int ny, int nz, Storage storage, double shift) {
  check_grid(nx, ny, nz);
  const auto minus_one = [](int) { return Complex(-1.0, 0.0); };
  return csr_from_triplets(nx * ny * nz, false,
                           grid_entries(nx, ny, nz, Complex(6.0 - shift, 0.0), minus_one, minus_one), storage);
}

CsrMatrix convection_diffusion_2d(int nx, int ny, double wind) {
  check_grid(nx, ny, 1);
  // Row i, east neighbour j: -1 + w/2; row j, west neighbour i: -1 - w/2 (central
  // differences of w·du/dx with h = 1); half the wind in y.
  const auto forward = [wind](int d) { return Complex(-1.0 + (d == 0 ? wind / 2 : wind / 4), 0.0); };
  const auto backward = [wind](int d) { return Complex(-1.0 - (d == 0 ? wind / 2 : wind / 4), 0.0); };
  return csr_from_triplets(nx * ny, false, grid_entries(nx, ny, 1, Complex(4.0, 0.0), forward, backward),
                           Storage::full);
}

CsrMatrix convection_diffusion_3d(int nx, int ny, int nz, double wind) {
  check_grid(nx, ny, nz);
  // Each wind component is halved again by the central difference: for wind = 1 the pairs are -0.5
  // / -1.5 in x, -0.75 / -1.25 in y and -0.875 / -1.125 in z.
  const double w[3] = {wind, wind / 2, wind / 4};
  const auto forward = [w](int d) { return Complex(-1.0 + w[d] / 2, 0.0); };
  const auto backward = [w](int d) { return Complex(-1.0 - w[d] / 2, 0.0); };
  return csr_from_triplets(nx * ny * nz, false, grid_entries(nx, ny, nz, Complex(6.0, 0.0), forward, backward),
                           Storage::full);
}

CsrMatrix complex_convection_diffusion_2d(int nx, int ny, double wind, double diagonal_imag, double off_factor) {
  const CsrMatrix r = convection_diffusion_2d(nx, ny, wind);
  CsrMatrix c = r;
  c.is_complex = true;
  c.values.assign(2 * r.values.size(), 0.0);
  for (int i = 0; i < r.n; ++i)
    for (int k = r.ia[i] - 1; k < r.ia[i + 1] - 1; ++k) {
      const auto q = static_cast<std::size_t>(k);
      const double v = r.values[q];
      c.values[2 * q] = v;
      // Column indices are 1-based and i is 0-based, hence i + 1 for the diagonal. With
      // diagonal_imag = 1 and off_factor = 2, 4 becomes 4 + 1i and -0.5 becomes -0.5 - 1i.
      c.values[2 * q + 1] = r.ja[q] == i + 1 ? diagonal_imag : off_factor * v;
    }
  return c;
}

CsrMatrix random_unsymmetric(int n, int per_row, std::uint32_t seed, bool is_complex) {
  if (n < 1 || per_row < 0) throw std::invalid_argument("bad size");
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  std::uniform_int_distribution<int> column(1, n);
  std::vector<Triplet> t;
  for (int i = 1; i <= n; ++i) {
    std::vector<int> cols;
    // The cap of n - 1 columns lets the redraw loop end: while it runs, a column other than i is
    // still free. For n = 1 the row holds just its diagonal.
    for (int k = 0; k < per_row && static_cast<int>(cols.size()) < n - 1; ++k) {
      int c = column(rng);
      while (c == i || std::find(cols.begin(), cols.end(), c) != cols.end()) c = column(rng);
      cols.push_back(c);
    }
    double row_sum = 0.0;
    for (int c : cols) {
      const Complex v(value(rng), is_complex ? value(rng) : 0.0);
      row_sum += std::abs(v);
      t.push_back({i, c, v});
    }
    // Exceeds the moduli of the row by 1: entries 0.5 and -0.25 give 1.75.
    t.push_back({i, i, Complex(1.0 + row_sum, 0.0)});
  }
  return csr_from_triplets(n, is_complex, t, Storage::full);
}

CsrMatrix complex_shifted_laplacian_2d(int nx, int ny, Complex shift, Storage storage) {
  check_grid(nx, ny, 1);
  const auto minus_one = [](int) { return Complex(-1.0, 0.0); };
  return csr_from_triplets(nx * ny, true, grid_entries(nx, ny, 1, Complex(4.0, 0.0) + shift, minus_one, minus_one),
                           storage);
}

CsrMatrix hermitian_positive_definite_2d(int nx, int ny, Storage storage) {
  check_grid(nx, ny, 1);
  const Complex off(-1.0, 0.5);
  const auto forward = [off](int) { return off; };
  const auto backward = [off](int) { return std::conj(off); };
  // The modulus of off is about 1.118, so four neighbours sum to 4.472 against a diagonal of
  // 4.972.
  const Complex diag(4.0 * std::abs(off) + 0.5, 0.0);
  return csr_from_triplets(nx * ny, true, grid_entries(nx, ny, 1, diag, forward, backward), storage);
}

CsrMatrix shifted_indefinite_laplacian_2d(int nx, int ny, double sigma, Storage storage) {
  check_grid(nx, ny, 1);
  const auto minus_one = [](int) { return Complex(-1.0, 0.0); };
  return csr_from_triplets(nx * ny, false, grid_entries(nx, ny, 1, Complex(4.0 - sigma, 0.0), minus_one, minus_one),
                           storage);
}

CsrMatrix kkt_saddle_point(int np, int nd, std::uint32_t seed, double delta, Storage storage) {
  // nd may not exceed np because constraint r is tied to primal column r.
  if (np < 1 || nd < 0 || nd > np || delta < 0) throw std::invalid_argument("bad saddle-point sizes");
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> value(0.25, 1.0);
  std::uniform_int_distribution<int> column(1, np);
  std::vector<Triplet> t;
  for (int i = 1; i <= np; ++i) {
    t.push_back({i, i, 3.0});
    if (i < np) {
      t.push_back({i, i + 1, -1.0});
      t.push_back({i + 1, i, -1.0});
    }
  }
  for (int r = 1; r <= nd; ++r) {
    const int row = np + r;
    // B(r, r) dominates its row, so B has full row rank.
    std::vector<std::pair<int, double>> b = {{r, 2.0 + value(rng)}};
    // A draw equal to r is skipped and a column drawn twice is summed later. Either way the extra
    // entries add up to at most 1, below the 2.25 or more at (r, r).
    for (int k = 0; k < 2; ++k) {
      const int c = column(rng);
      if (c != r) b.push_back({c, value(rng) * 0.5});
    }
    for (const auto& [c, v] : b) {
      t.push_back({row, c, v});
      t.push_back({c, row, v});
    }
    t.push_back({row, row, -delta});
  }
  return csr_from_triplets(np + nd, false, t, storage);
}

CsrMatrix helmholtz_2d(int nx, int ny, double k, double damping, Storage storage) {
  check_grid(nx, ny, 1);
  // The mesh size comes from nx alone and serves both directions. For nx = 3, k = 10 and damping =
  // 0.1, inv_h2 is 16 and the diagonal is 64 - 100 - 10i = -36 - 10i.
  const double h = 1.0 / (nx + 1);
  const double inv_h2 = 1.0 / (h * h);
  const Complex diag = Complex(4.0 * inv_h2, 0.0) - k * k * Complex(1.0, damping);
  const auto off = [inv_h2](int) { return Complex(-inv_h2, 0.0); };
  return csr_from_triplets(nx * ny, true, grid_entries(nx, ny, 1, diag, off, off), storage);
}

CsrMatrix expand_upper(const CsrMatrix& upper, bool hermitian) {
  std::vector<Triplet> t;
  const int w = upper.is_complex ? 2 : 1;
  for (int i = 1; i <= upper.n; ++i)
    for (int k = upper.ia[i - 1] - 1; k < upper.ia[i] - 1; ++k) {
      const int j = upper.ja[k];
      const Complex v(upper.values[static_cast<std::size_t>(w * k)],
                      upper.is_complex ? upper.values[static_cast<std::size_t>(w * k + 1)] : 0.0);
      t.push_back({i, j, v});
      // The diagonal is not mirrored, or the summation of duplicates would double it. For the same
      // reason the input must hold no entries below the diagonal.
      if (j != i) t.push_back({j, i, hermitian ? std::conj(v) : v});
    }
  return csr_from_triplets(upper.n, upper.is_complex, t, Storage::full);
}

// Passes on the entries of both triangles and leaves the dropping to Storage::upper; a diagonal
// entry absent from the input comes back as a stored zero.
CsrMatrix upper_triangle(const CsrMatrix& full) {
  std::vector<Triplet> t;
  const int w = full.is_complex ? 2 : 1;
  for (int i = 1; i <= full.n; ++i)
    for (int k = full.ia[i - 1] - 1; k < full.ia[i] - 1; ++k)
      t.push_back({i, full.ja[k],
                   Complex(full.values[static_cast<std::size_t>(w * k)],
                           full.is_complex ? full.values[static_cast<std::size_t>(w * k + 1)] : 0.0)});
  return csr_from_triplets(full.n, full.is_complex, t, Storage::upper);
}

}  // namespace vdx::test
