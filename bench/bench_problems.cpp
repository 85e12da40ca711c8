// Generators of the benchmark problems, Matrix Market input and output, the product and the
// backward error. Every generator describes one whole row at a time (all its entries, below the
// diagonal too); the builder keeps the stored part, sorts the columns and always stores the
// diagonal.
#include "bench_problems.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <numbers>
#include <random>
#include <sstream>
#include <tuple>
#include <utility>

namespace vdx::bench {
namespace {

using Complex = std::complex<double>;
using Row = std::vector<std::pair<long, Complex>>;

bool symmetric_storage(int mtype) { return mtype == 2 || mtype == -2 || mtype == 4 || mtype == -4 || mtype == 6; }
bool complex_kind(int mtype) { return mtype == 3 || mtype == 4 || mtype == -4 || mtype == 6 || mtype == 13; }

// Builds the CSR matrix of n rows from the row function `row(v, out)`, which appends the entries
// (0-based column, value) of row v.
void build(Problem& p, long n, const std::function<void(long, Row&)>& row) {
  p.n = static_cast<int>(n);
  p.ia.assign(1, 1);
  p.ja.clear();
  p.a.clear();
  Row r;
  for (long v = 0; v < n; ++v) {
    r.clear();
    row(v, r);
    bool has_diagonal = false;
    for (auto& e : r) has_diagonal = has_diagonal || e.first == v;
    if (!has_diagonal) r.emplace_back(v, Complex(0.0, 0.0));
    std::sort(r.begin(), r.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    for (auto& [w, val] : r) {
      if (p.upper && w < v) continue;
      p.ja.push_back(static_cast<int>(w + 1));
      p.a.push_back(val.real());
      if (p.is_complex) p.a.push_back(val.imag());
    }
    p.ia.push_back(static_cast<int>(p.ja.size() + 1));
  }
}

// Grid index helpers: v = x + N (y + N z).
struct Grid {
  long nx, ny, nz;
  long id(long x, long y, long z) const { return x + nx * (y + ny * z); }
  void coords(long v, long& x, long& y, long& z) const {
    x = v % nx;
    y = (v / nx) % ny;
    z = v / (nx * ny);
  }
  long size() const { return nx * ny * nz; }
};

// The 7-point stencil on `g` (5-point when nz = 1): `centre` on the diagonal and
// `neighbour(direction, sign)` towards each neighbour inside the grid (direction 0, 1, 2 for x, y,
// z; sign +1 towards the higher index).
void stencil_row(const Grid& g, long v, Complex centre, const std::function<Complex(int, int, long)>& neighbour,
                 Row& r) {
  long x, y, z;
  g.coords(v, x, y, z);
  const long c[3] = {x, y, z};
  const long extent[3] = {g.nx, g.ny, g.nz};
  const long stride[3] = {1, g.nx, g.nx * g.ny};
  r.emplace_back(v, centre);
  for (int d = 0; d < 3; ++d) {
    if (c[d] > 0) r.emplace_back(v - stride[d], neighbour(d, -1, v));
    if (c[d] + 1 < extent[d]) r.emplace_back(v + stride[d], neighbour(d, +1, v));
  }
}

}  // namespace

int natural_kind(const std::string& g) {
  if (g == "laplace2d" || g == "laplace3d" || g == "poisson3d") return 2;
  if (g == "convdiff3d") return 11;
  if (g == "stokes3d" || g == "kkt3d") return -2;
  if (g == "helmholtz3d") return 6;
  if (g == "magnetic3d") return 4;
  return 0;
}

bool generator_is_complex(const std::string& g) { return g == "helmholtz3d" || g == "magnetic3d"; }

bool generate(const std::string& g, int N, int mtype, const GeneratorParameters& prm, Problem& p, std::string& why) {
  const int natural = natural_kind(g);
  if (natural == 0) {
    why = "unknown problem " + g;
    return false;
  }
  if (N < 2) {
    why = "grid size below 2";
    return false;
  }
  const bool cplx = generator_is_complex(g);
  // Real values may go to any real kind (the symmetric ones only when the values are); complex
  // values to the complex kinds that hold them.
  bool fits = false;
  if (!cplx) {
    fits = mtype == 1 || mtype == 11 || (mtype == natural) || (natural == 2 && mtype == -2);
  } else if (g == "helmholtz3d") {
    fits = mtype == 6 || mtype == 3 || mtype == 13;
  } else {
    fits = mtype == 4 || mtype == -4 || mtype == 3 || mtype == 13;
  }
  if (!fits) {
    why = "kind " + std::to_string(mtype) + " does not fit the values of " + g;
    return false;
  }
  p = Problem{};
  p.name = g + "-" + std::to_string(N);
  p.is_complex = complex_kind(mtype);
  p.upper = symmetric_storage(mtype);
  p.hermitian = mtype == 4 || mtype == -4;
  const long n = N;

  if (g == "laplace2d" || g == "laplace3d" || g == "poisson3d") {
    // -Laplace u + shift u, h = 1: 2 d + shift on the diagonal, -1 to each neighbour. The
    // smallest eigenvalue of the unshifted matrix is 2 d (1 - cos(pi / (N + 1))), so a shift
    // below minus that makes the matrix indefinite.
    const Grid grid{n, n, g == "laplace2d" ? 1 : n};
    const double centre = (g == "laplace2d" ? 4.0 : 6.0) + prm.shift;
    build(p, grid.size(), [&](long v, Row& r) {
      stencil_row(
          grid, v, centre, [](int, int, long) { return Complex(-1.0); }, r);
    });
  } else if (g == "convdiff3d") {
    // -Laplace u + w . grad u by central differences, h = 1, wind w (1, 1/2, 1/4): neighbour in
    // direction d with sign s: -1 + s w_d / 2.
    const Grid grid{n, n, n};
    const double w[3] = {prm.wind, prm.wind / 2, prm.wind / 4};
    build(p, grid.size(), [&](long v, Row& r) {
      stencil_row(
          grid, v, 6.0, [&](int d, int s, long) { return Complex(-1.0 + s * w[d] / 2); }, r);
    });
  } else if (g == "helmholtz3d") {
    // h^2 (-Laplace u - k^2 (1 + i d) u): diagonal 6 - (k h)^2 (1 + i d), neighbours -1, with k h =
    // 2 pi / ppw. The imaginary part is the absorbing term; the real part is indefinite once (k
    // h)^2 passes the smallest eigenvalue of the discrete Laplacian.
    const Grid grid{n, n, n};
    const double kh = 2.0 * std::numbers::pi / prm.ppw;
    const Complex centre = 6.0 - kh * kh * Complex(1.0, prm.damping);
    build(p, grid.size(), [&](long v, Row& r) {
      stencil_row(
          grid, v, centre, [](int, int, long) { return Complex(-1.0); }, r);
    });
  } else if (g == "magnetic3d") {
    // The magnetic Laplacian of a uniform field along z in the Landau gauge: the x edge from (x, y,
    // z) to (x+1, y, z) carries the phase theta = 2 pi flux y, the entry towards the higher index
    // is -exp(i theta), the one back its conjugate; y and z edges -1. Diagonal 6 + shift (Hermitian
    // positive definite for shift >= 0 under the Dirichlet boundary).
    const Grid grid{n, n, n};
    const double two_pi_flux = 2.0 * std::numbers::pi * prm.flux;
    build(p, grid.size(), [&](long v, Row& r) {
      stencil_row(
          grid, v, 6.0 + prm.shift,
          [&](int d, int s, long u) {
            if (d != 0) return Complex(-1.0);
            long x, y, z;
            grid.coords(u, x, y, z);
            return -std::polar(1.0, s * two_pi_flux * static_cast<double>(y));
          },
          r);
    });
  } else if (g == "kkt3d") {
    // An equality-constrained quadratic program [H B^T; B 0]: H the 7-point Laplacian (6 / -1) of
    // N^3 unknowns, B of N^3 / 3 rows, row r holding 2 + U(0, 1) in a column of its own (a random
    // permutation's, so that B's leading square block is no good choice of basis) and two more
    // entries U(-0.5, 0.5) in random columns: full row rank. Seeded, the same matrix on every
    // machine; explicit zero diagonal on the constraint rows.
    const Grid grid{n, n, n};
    const long np = grid.size(), nc = np / 3;
    std::mt19937 rng(12345);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<long> columns(static_cast<std::size_t>(np));
    for (long j = 0; j < np; ++j) columns[static_cast<std::size_t>(j)] = j;
    std::shuffle(columns.begin(), columns.end(), rng);
    std::vector<Row> b_rows(static_cast<std::size_t>(nc)), b_cols(static_cast<std::size_t>(np));
    for (long r = 0; r < nc; ++r) {
      Row& row = b_rows[static_cast<std::size_t>(r)];
      const long own = columns[static_cast<std::size_t>(r)];
      row.emplace_back(own, Complex(2.0 + unit(rng)));
      for (int k = 0; k < 2; ++k) {
        const long j = static_cast<long>(rng() % static_cast<std::uint32_t>(np));
        const double v = unit(rng) - 0.5;
        bool taken = false;
        for (auto& e : row) taken = taken || e.first == j;
        if (!taken) row.emplace_back(j, Complex(v));
      }
      for (auto& [j, v] : row) b_cols[static_cast<std::size_t>(j)].emplace_back(np + r, v);
    }
    build(p, np + nc, [&](long v, Row& r) {
      if (v < np) {
        stencil_row(
            grid, v, 6.0, [](int, int, long) { return Complex(-1.0); }, r);
        for (auto& e : b_cols[static_cast<std::size_t>(v)]) r.push_back(e);
      } else {
        r = b_rows[static_cast<std::size_t>(v - np)];
        r.emplace_back(v, Complex(0.0));
      }
    });
  } else {  // stokes3d
    // Stokes flow on the MAC grid of N^3 cells, h = 1: the velocity component c lives on the (N-1)
    // interior faces across direction c (times N^2), the pressure in the cells.
    //   [A  B^T] [u]    A: 7-point Laplacian (6 / -1) on each component's face grid
    //   [B  0  ] [p]    B: divergence, face f of direction c adds +1 to cell f, -1 to cell f+1
    // Boundary faces are zero (no-slip walls), so B^T 1 = 0: the first pressure is pinned (diagonal
    // 1, no couplings) to make the matrix nonsingular; the other pressure diagonal entries are
    // explicit zeros.
    const long faces = (n - 1) * n * n;
    const Grid cells{n, n, n};
    const Grid fg[3] = {{n - 1, n, n}, {n, n - 1, n}, {n, n, n - 1}};
    const long pressure0 = 3 * faces;
    build(p, pressure0 + cells.size(), [&](long v, Row& r) {
      if (v < pressure0) {
        const int c = static_cast<int>(v / faces);
        const long f = v - c * faces;
        const long base = c * faces;
        Row local;
        stencil_row(
            fg[c], f, 6.0, [](int, int, long) { return Complex(-1.0); }, local);
        for (auto& [w, val] : local) r.emplace_back(base + w, val);
        long x, y, z;
        fg[c].coords(f, x, y, z);
        long lo[3] = {x, y, z}, hi[3] = {x, y, z};
        hi[c] += 1;
        const long left = cells.id(lo[0], lo[1], lo[2]), right = cells.id(hi[0], hi[1], hi[2]);
        if (left != 0) r.emplace_back(pressure0 + left, Complex(1.0));
        if (right != 0) r.emplace_back(pressure0 + right, Complex(-1.0));
      } else {
        const long cell = v - pressure0;
        if (cell == 0) {
          r.emplace_back(v, Complex(1.0));
          return;
        }
        r.emplace_back(v, Complex(0.0));
        long x, y, z;
        cells.coords(cell, x, y, z);
        const long cc[3] = {x, y, z};
        for (int c = 0; c < 3; ++c) {
          long at[3] = {x, y, z};
          // Right face of the cell (face index cc[c]) adds +1, left face (cc[c] - 1) adds -1.
          if (cc[c] + 1 < n) r.emplace_back(c * faces + fg[c].id(at[0], at[1], at[2]), Complex(1.0));
          if (cc[c] > 0) {
            at[c] -= 1;
            r.emplace_back(c * faces + fg[c].id(at[0], at[1], at[2]), Complex(-1.0));
          }
        }
      }
    });
  }
  return true;
}

bool read_matrix_market(const std::string& path, int mtype, Problem& p, std::string& why) {
  std::ifstream in(path);
  std::string line;
  if (!std::getline(in, line) || line.rfind("%%MatrixMarket", 0) != 0) {
    why = "cannot read " + path;
    return false;
  }
  std::string banner = line;
  std::transform(banner.begin(), banner.end(), banner.begin(), [](unsigned char c) { return std::tolower(c); });
  const bool file_complex = banner.find("complex") != std::string::npos;
  const bool herm = banner.find("hermitian") != std::string::npos;
  const bool sym = herm || banner.find("symmetric") != std::string::npos;
  if (banner.find("coordinate") == std::string::npos || banner.find("pattern") != std::string::npos) {
    why = "only real or complex coordinate files";
    return false;
  }
  while (std::getline(in, line) && (line.empty() || line[0] == '%')) {
  }
  long rows = 0, cols = 0, entries = 0;
  std::istringstream(line) >> rows >> cols >> entries;
  if (rows != cols || rows < 1 || entries < 0) {
    why = "not a square matrix";
    return false;
  }
  p = Problem{};
  p.name = path.substr(path.find_last_of('/') + 1);
  p.n = static_cast<int>(rows);
  p.is_complex = complex_kind(mtype);
  p.upper = sym && symmetric_storage(mtype);
  p.hermitian = herm;
  std::vector<std::tuple<int, int, Complex>> e;
  e.reserve(static_cast<size_t>(entries) * (sym && !p.upper ? 2 : 1) + rows);
  for (long k = 0; k < entries; ++k) {
    int r = 0, c = 0;
    double re = 0, im = 0;
    if (!(in >> r >> c >> re)) {
      why = "truncated file";
      return false;
    }
    if (file_complex) in >> im;
    if (r < 1 || c < 1 || r > rows || c > rows) {
      why = "index out of range";
      return false;
    }
    Complex v(re, im);
    if (sym && r > c) {
      std::swap(r, c);
      if (herm) v = std::conj(v);
    }
    e.emplace_back(r, c, v);
    if (sym && !p.upper && r != c) e.emplace_back(c, r, herm ? std::conj(v) : v);
  }
  for (int i = 1; i <= p.n; ++i) e.emplace_back(i, i, Complex(0.0));  // every diagonal stored
  std::sort(e.begin(), e.end(), [](const auto& x, const auto& y) {
    return std::tie(std::get<0>(x), std::get<1>(x)) < std::tie(std::get<0>(y), std::get<1>(y));
  });
  p.ia.assign(1, 1);
  int row = 1;
  for (size_t k = 0; k < e.size(); ++k) {
    auto [r, c, v] = e[k];
    while (row < r) p.ia.push_back(static_cast<int>(p.ja.size() + 1)), ++row;
    if (!p.ja.empty() && p.ia.back() <= static_cast<int>(p.ja.size()) && p.ja.back() == c) {
      // Duplicate entry: summed.
      if (p.is_complex) {
        p.a[p.a.size() - 2] += v.real();
        p.a.back() += v.imag();
      } else {
        p.a.back() += v.real();
      }
      continue;
    }
    p.ja.push_back(c);
    p.a.push_back(v.real());
    if (p.is_complex) p.a.push_back(v.imag());
  }
  while (row <= p.n) p.ia.push_back(static_cast<int>(p.ja.size() + 1)), ++row;
  return true;
}

bool write_matrix_market(const Problem& p, const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return false;
  const char* sym = !p.upper ? "general" : p.hermitian ? "hermitian" : "symmetric";
  std::fprintf(f, "%%%%MatrixMarket matrix coordinate %s %s\n%% %s\n%d %d %lld\n", p.is_complex ? "complex" : "real",
               sym, p.name.c_str(), p.n, p.n, p.nnz());
  // The stored upper triangle is written as the lower one (row and column swapped).
  for (int i = 0; i < p.n; ++i)
    for (int q = p.ia[i] - 1; q < p.ia[i + 1] - 1; ++q) {
      Complex v = p.value(q);
      int r = i + 1, c = p.ja[q];
      if (p.upper) {
        std::swap(r, c);
        if (p.hermitian) v = std::conj(v);
      }
      if (p.is_complex)
        std::fprintf(f, "%d %d %.17g %.17g\n", r, c, v.real(), v.imag());
      else
        std::fprintf(f, "%d %d %.17g\n", r, c, v.real());
    }
  return std::fclose(f) == 0;
}

void multiply(const Problem& p, const std::vector<double>& x, std::vector<double>& y) {
  const int w = p.is_complex ? 2 : 1;
  std::vector<Complex> acc(p.n, Complex(0.0));
  auto xv = [&](int j) { return p.is_complex ? Complex(x[2 * j], x[2 * j + 1]) : Complex(x[j], 0.0); };
  for (int i = 0; i < p.n; ++i)
    for (int q = p.ia[i] - 1; q < p.ia[i + 1] - 1; ++q) {
      const int j = p.ja[q] - 1;
      const Complex v = p.value(q);
      acc[i] += v * xv(j);
      if (p.upper && j != i) acc[j] += (p.hermitian ? std::conj(v) : v) * xv(i);
    }
  y.assign(static_cast<size_t>(p.n) * w, 0.0);
  for (int i = 0; i < p.n; ++i) {
    if (p.is_complex) {
      y[2 * i] = acc[i].real();
      y[2 * i + 1] = acc[i].imag();
    } else {
      y[i] = acc[i].real();
    }
  }
}

double backward_error(const Problem& p, const std::vector<double>& x, const std::vector<double>& b) {
  std::vector<double> ax;
  multiply(p, x, ax);
  std::vector<double> rowsum(p.n, 0.0);
  for (int i = 0; i < p.n; ++i)
    for (int q = p.ia[i] - 1; q < p.ia[i + 1] - 1; ++q) {
      const double m = std::abs(p.value(q));
      rowsum[i] += m;
      if (p.upper && p.ja[q] - 1 != i) rowsum[p.ja[q] - 1] += m;
    }
  auto at = [&](const std::vector<double>& v, int i) {
    return p.is_complex ? std::abs(Complex(v[2 * i], v[2 * i + 1])) : std::fabs(v[i]);
  };
  double r = 0, xn = 0, bn = 0, an = 0;
  for (int i = 0; i < p.n; ++i) {
    const double ri =
        p.is_complex ? std::abs(Complex(b[2 * i] - ax[2 * i], b[2 * i + 1] - ax[2 * i + 1])) : std::fabs(b[i] - ax[i]);
    if (!std::isfinite(ri)) return NAN;
    r = std::max(r, ri);
    xn = std::max(xn, at(x, i));
    bn = std::max(bn, at(b, i));
    an = std::max(an, rowsum[i]);
  }
  return r / (an * xn + bn);
}

namespace {

// Compressed columns from a list of (row, column, value) entries, 0-based.
CompressedColumns columns_from(int n, bool cplx, std::vector<std::tuple<long, long, Complex>>& e) {
  CompressedColumns cc;
  cc.n = n;
  cc.p.assign(n + 1, 0);
  for (auto& t : e) cc.p[std::get<1>(t) + 1]++;
  for (int j = 0; j < n; ++j) cc.p[j + 1] += cc.p[j];
  cc.i.resize(e.size());
  cc.x.resize(e.size() * (cplx ? 2 : 1));
  std::vector<long> next(cc.p.begin(), cc.p.end() - 1);
  // Rows come in increasing order within each column when e is sorted by row.
  for (auto& [r, c, v] : e) {
    const long at = next[c]++;
    cc.i[at] = r;
    if (cplx) {
      cc.x[2 * at] = v.real();
      cc.x[2 * at + 1] = v.imag();
    } else {
      cc.x[at] = v.real();
    }
  }
  return cc;
}

}  // namespace

CompressedColumns full_columns(const Problem& p) {
  std::vector<std::tuple<long, long, Complex>> e;
  e.reserve(static_cast<size_t>(p.nnz()) * (p.upper ? 2 : 1));
  for (int i = 0; i < p.n; ++i)
    for (int q = p.ia[i] - 1; q < p.ia[i + 1] - 1; ++q) {
      const int j = p.ja[q] - 1;
      const Complex v = p.value(q);
      e.emplace_back(i, j, v);
      if (p.upper && j != i) e.emplace_back(j, i, p.hermitian ? std::conj(v) : v);
    }
  std::stable_sort(e.begin(), e.end(), [](const auto& x, const auto& y) { return std::get<0>(x) < std::get<0>(y); });
  return columns_from(p.n, p.is_complex, e);
}

CompressedColumns lower_columns(const Problem& p) {
  // Row i of the upper CSR holds columns j >= i: as column i of the lower triangle it holds
  // rows j >= i with the value A(j, i) = conj(A(i, j)) for a Hermitian matrix.
  CompressedColumns cc;
  cc.n = p.n;
  cc.p.assign(p.ia.begin(), p.ia.end());
  for (auto& v : cc.p) v -= 1;
  cc.i.assign(p.ja.begin(), p.ja.end());
  for (auto& v : cc.i) v -= 1;
  cc.x = p.a;
  if (p.hermitian)
    for (size_t k = 1; k < cc.x.size(); k += 2) cc.x[k] = -cc.x[k];
  return cc;
}

std::vector<Option> problem_options(ProblemChoice& choice) {
  std::vector<Option> options = {{"matrix", "FILE", "a Matrix Market file", set_string(choice.matrix)}};
  for (const char* name :
       {"laplace2d", "laplace3d", "poisson3d", "convdiff3d", "stokes3d", "kkt3d", "helmholtz3d", "magnetic3d"})
    options.push_back(
        {name, "N", "the generated problem of grid size N (the kind it is made for by default)",
         [&choice, name](const char* val) { return choice.generator = name, choice.grid = std::atoi(val), true; }});
  GeneratorParameters& prm = choice.parameters;
  return with(options,
              {{"mtype", "K", "matrix kind (default: the problem's own, 2 for a file)", set_int(choice.mtype)},
               {"wind", "W", "convdiff3d: wind (w, w/2, w/4), default 1", set_double(prm.wind)},
               {"ppw", "P", "helmholtz3d: grid points per wavelength, default 10", set_double(prm.ppw)},
               {"damping", "D", "helmholtz3d: absorbing term, default 0.05", set_double(prm.damping)},
               {"flux", "F", "magnetic3d: flux per plaquette in units of 2 pi, default 0.1", set_double(prm.flux)},
               {"shift", "S", "the Laplacians and magnetic3d: added to the diagonal", set_double(prm.shift)}});
}

std::vector<std::string> problem_arguments(const ProblemChoice& choice) {
  std::vector<std::string> out;
  if (!choice.matrix.empty()) {
    out = {"--matrix", choice.matrix};
  } else if (!choice.generator.empty()) {
    out = {"--" + choice.generator, std::to_string(choice.grid)};
  }
  if (choice.mtype != 0) out.insert(out.end(), {"--mtype", std::to_string(choice.mtype)});
  const GeneratorParameters& prm = choice.parameters;
  const std::pair<const char*, double> values[] = {{"--wind", prm.wind},
                                                   {"--ppw", prm.ppw},
                                                   {"--damping", prm.damping},
                                                   {"--flux", prm.flux},
                                                   {"--shift", prm.shift}};
  for (const auto& [name, value] : values) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    out.insert(out.end(), {name, text});
  }
  return out;
}

bool load_problem(ProblemChoice& choice, Problem& p, std::string& why) {
  if (choice.matrix.empty() && choice.generator.empty()) choice.generator = "laplace2d", choice.grid = 10;
  if (choice.mtype == 0) choice.mtype = choice.matrix.empty() ? natural_kind(choice.generator) : 2;
  return choice.matrix.empty() ? generate(choice.generator, choice.grid, choice.mtype, choice.parameters, p, why)
                               : read_matrix_market(choice.matrix, choice.mtype, p, why);
}

}  // namespace vdx::bench
