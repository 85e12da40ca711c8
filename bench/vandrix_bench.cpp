// Runs the phases of the solver on a Matrix Market file or a generated problem and prints
// one machine-readable line per run: problem, n, nnz, kind, threads, phase times, factor
// entries, GFLOP/s of the factorization, backward error and the error codes.
//
//   vandrix_bench --matrix file.mtx [--mtype K] [--threads T] [--repeat R]
//   vandrix_bench --laplace2d N | --laplace3d N  [--mtype K] [--threads T] [--repeat R]
#include <vandrix.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

struct Problem {
  std::string name;
  int n = 0;
  std::vector<int> ia, ja;
  std::vector<double> a;
  bool upper_only = false;
};

// The 5- or 7-point Laplacian on an N^d grid; upper triangle only when asked.
Problem laplacian(int N, int dims, bool upper_only) {
  Problem p;
  p.name = "laplace" + std::to_string(dims) + "d-" + std::to_string(N);
  p.upper_only = upper_only;
  const long nn = dims == 2 ? long(N) * N : long(N) * N * N;
  p.n = static_cast<int>(nn);
  p.ia.push_back(1);
  for (long v = 0; v < nn; ++v) {
    const long x = v % N, y = (v / N) % N, z = dims == 3 ? v / (long(N) * N) : 0;
    std::vector<std::pair<long, double>> row;
    auto add = [&](long w, double val) {
      if (!upper_only || w >= v) row.emplace_back(w, val);
    };
    if (dims == 3 && z > 0) add(v - long(N) * N, -1.0);
    if (y > 0) add(v - N, -1.0);
    if (x > 0) add(v - 1, -1.0);
    add(v, 2.0 * dims);
    if (x < N - 1) add(v + 1, -1.0);
    if (y < N - 1) add(v + N, -1.0);
    if (dims == 3 && z < N - 1) add(v + long(N) * N, -1.0);
    for (auto& [w, val] : row) {
      p.ja.push_back(static_cast<int>(w + 1));
      p.a.push_back(val);
    }
    p.ia.push_back(static_cast<int>(p.ja.size() + 1));
  }
  return p;
}

bool read_mtx(const std::string& path, bool upper_only, Problem& p) {
  std::ifstream in(path);
  std::string line;
  if (!std::getline(in, line)) return false;
  const bool sym = line.find("symmetric") != std::string::npos;
  while (std::getline(in, line) && line[0] == '%') {
  }
  long rows = 0, cols = 0, entries = 0;
  std::istringstream(line) >> rows >> cols >> entries;
  if (rows != cols || rows < 1) return false;
  std::vector<std::tuple<int, int, double>> e;
  for (long k = 0; k < entries; ++k) {
    int r, c;
    double v;
    in >> r >> c >> v;
    if (sym && r > c) std::swap(r, c);
    e.emplace_back(r, c, v);
    if (sym && !upper_only && r != c) e.emplace_back(c, r, v);
  }
  std::sort(e.begin(), e.end());
  p.name = path.substr(path.find_last_of('/') + 1);
  p.n = static_cast<int>(rows);
  p.upper_only = sym && upper_only;
  p.ia.assign(p.n + 1, 0);
  for (auto& [r, c, v] : e) p.ia[r]++;
  p.ia[0] = 1;
  for (int i = 0; i < p.n; ++i) p.ia[i + 1] += p.ia[i];
  for (auto& [r, c, v] : e) {
    p.ja.push_back(c);
    p.a.push_back(v);
  }
  return true;
}

void multiply(const Problem& p, const std::vector<double>& x, std::vector<double>& y) {
  std::fill(y.begin(), y.end(), 0.0);
  for (int i = 0; i < p.n; ++i)
    for (int q = p.ia[i] - 1; q < p.ia[i + 1] - 1; ++q) {
      const int j = p.ja[q] - 1;
      y[i] += p.a[q] * x[j];
      if (p.upper_only && j != i) y[j] += p.a[q] * x[i];
    }
}

double backward_error(const Problem& p, const std::vector<double>& x, const std::vector<double>& b) {
  std::vector<double> ax(p.n), rowsum(p.n, 0.0);
  multiply(p, x, ax);
  for (int i = 0; i < p.n; ++i)
    for (int q = p.ia[i] - 1; q < p.ia[i + 1] - 1; ++q) {
      rowsum[i] += std::fabs(p.a[q]);
      if (p.upper_only && p.ja[q] - 1 != i) rowsum[p.ja[q] - 1] += std::fabs(p.a[q]);
    }
  double r = 0, xn = 0, bn = 0, an = 0;
  for (int i = 0; i < p.n; ++i) {
    r = std::max(r, std::fabs(b[i] - ax[i]));
    xn = std::max(xn, std::fabs(x[i]));
    bn = std::max(bn, std::fabs(b[i]));
    an = std::max(an, rowsum[i]);
  }
  return r / (an * xn + bn);
}

}  // namespace

int main(int argc, char** argv) {
  std::string matrix;
  int grid = 0, dims = 2, mtype = 2, threads = 0, repeat = 1;
  for (int k = 1; k + 1 < argc; k += 2) {
    const std::string opt = argv[k];
    const char* val = argv[k + 1];
    if (opt == "--matrix") matrix = val;
    else if (opt == "--laplace2d") grid = std::atoi(val), dims = 2;
    else if (opt == "--laplace3d") grid = std::atoi(val), dims = 3;
    else if (opt == "--mtype") mtype = std::atoi(val);
    else if (opt == "--threads") threads = std::atoi(val);
    else if (opt == "--repeat") repeat = std::max(1, std::atoi(val));
    else {
      std::fprintf(stderr, "unknown option %s\n", opt.c_str());
      return 1;
    }
  }
  const bool upper_only = mtype == 2 || mtype == -2;
  Problem p;
  if (!matrix.empty()) {
    if (!read_mtx(matrix, upper_only, p)) {
      std::fprintf(stderr, "cannot read %s\n", matrix.c_str());
      return 1;
    }
  } else {
    p = laplacian(grid > 0 ? grid : 10, dims, upper_only);
  }
  std::vector<double> ones(p.n, 1.0), b(p.n), x(p.n);
  multiply(p, ones, b);

  for (int run = 0; run < repeat; ++run) {
    void* pt[64];
    int iparm[64] = {}, error = 0, solver = 0;
    double dparm[64] = {};
    vandrixinit(pt, &mtype, &solver, iparm, dparm, &error);
    iparm[2] = threads;
    int maxfct = 1, mnum = 1, nrhs = 1, msglvl = 0, idum = 0;
    double t[3] = {0, 0, 0};
    int codes[3] = {0, 0, 0};
    const int phases[3] = {11, 22, 33};
    for (int s = 0; s < 3; ++s) {
      int phase = phases[s];
      const double t0 = omp_get_wtime();
      vandrix(pt, &maxfct, &mnum, &mtype, &phase, &p.n, p.a.data(), p.ia.data(), p.ja.data(), &idum, &nrhs, iparm,
              &msglvl, b.data(), x.data(), &codes[s], dparm);
      t[s] = omp_get_wtime() - t0;
      if (codes[s] != 0) break;
    }
    const bool solved = codes[0] == 0 && codes[1] == 0 && codes[2] == 0;
    const double berr = solved ? backward_error(p, x, b) : NAN;
    const double flops = iparm[18] > 0 ? iparm[18] * 1e6 : 0.0;
    std::printf(
        "problem=%s n=%d nnz=%d mtype=%d threads=%d analysis_s=%.4f factor_s=%.4f solve_s=%.4f "
        "factor_entries=%d gflops=%.2f backward_error=%.3e errors=%d,%d,%d\n",
        p.name.c_str(), p.n, p.ia[p.n] - 1, mtype, iparm[2], t[0], t[1], t[2], iparm[17],
        t[1] > 0 ? flops / t[1] * 1e-9 : 0.0, berr, codes[0], codes[1], codes[2]);
    int release = -1;
    vandrix(pt, &maxfct, &mnum, &mtype, &release, &p.n, p.a.data(), p.ia.data(), p.ja.data(), &idum, &nrhs, iparm,
            &msglvl, b.data(), x.data(), &error, dparm);
  }
  return 0;
}
