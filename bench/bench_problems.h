// The benchmark's problems: generated model problems (sizes as arguments) and Matrix Market
// files, held in the library's input form (1-based CSR; the symmetric and Hermitian kinds keep
// the upper triangle and the diagonal), with the product, the backward error and a writer.
//
//   generator     grid          n                     kind   values
//   laplace2d N   N^2           N^2                   2      5-point Laplacian, 4 + shift / -1
//   laplace3d N   N^3           N^3                   2      7-point Laplacian (= poisson3d)
//   poisson3d N   N^3           N^3                   2      7-point Laplacian, 6 + shift / -1
//   convdiff3d N  N^3           N^3                   11     -Laplace u + w.grad u, central
//   stokes3d N    MAC, N^3      3 (N-1) N^2 + N^3     -2     [A B^T; B 0], one pressure pinned
//   kkt3d N       N^3           N^3 + N^3 / 3         -2     [H B^T; B 0], H 7-point, B random
//   helmholtz3d N N^3           N^3                   6      -Laplace u - k^2 (1 + i d) u
//   magnetic3d N  N^3           N^3                   4      covariant Laplacian, Peierls phases
#pragma once

#include <complex>
#include <string>
#include <vector>

#include "bench_options.h"

namespace vdx::bench {

// A square sparse matrix in the library's input form. Complex values are interleaved pairs
// (real part first); with `upper` only the upper triangle is stored and the lower one is its
// mirror, conjugated when `hermitian`.
struct Problem {
  std::string name;
  int n = 0;
  std::vector<int> ia, ja;
  std::vector<double> a;
  bool is_complex = false;
  bool upper = false;
  bool hermitian = false;

  long long nnz() const { return n > 0 ? static_cast<long long>(ia[n]) - 1 : 0; }
  std::complex<double> value(long long q) const {
    return is_complex ? std::complex<double>(a[2 * q], a[2 * q + 1]) : std::complex<double>(a[q], 0.0);
  }
};

// The parameters of the generated problems (each problem reads its own).
struct GeneratorParameters {
  double wind = 1.0;      // convdiff3d: wind (w, w/2, w/4); |w| < 2 keeps an M-matrix
  double ppw = 10.0;      // helmholtz3d: grid points per wavelength, k h = 2 pi / ppw
  double damping = 0.05;  // helmholtz3d: absorbing term, k^2 (1 + i damping)
  double flux = 0.1;      // magnetic3d: flux per plaquette in units of 2 pi
  // laplace2d, laplace3d, poisson3d and magnetic3d: added to the diagonal, so a negative shift
  // moves the smallest eigenvalues below 0 (indefinite: kind -2 for the Laplacians, -4 for
  // magnetic3d); 0 leaves the matrices as they are.
  double shift = 0.0;
};

// The problem of a run as its command line chose it: a Matrix Market file or a generated problem
// of grid size N, the kind and the generators' parameters.
struct ProblemChoice {
  std::string matrix;     // --matrix FILE
  std::string generator;  // --PROBLEM N
  int grid = 0;
  int mtype = 0;  // --mtype K; 0: the problem's own kind (2 for a file)
  GeneratorParameters parameters;
};

// The options that choose the problem: --matrix FILE, --PROBLEM N for every generator, --mtype K
// and the generators' parameters (--wind, --ppw, --damping, --flux, --shift).
std::vector<Option> problem_options(ProblemChoice& choice);
// The same choice as arguments of those options, for a program that runs the problem in a
// process of its own (the parameters in full precision).
std::vector<std::string> problem_arguments(const ProblemChoice& choice);
// Reads or generates the chosen problem (laplace2d 10 when none was chosen) and settles
// choice.mtype; false, with a message in `why`, when it cannot.
bool load_problem(ProblemChoice& choice, Problem& p, std::string& why);

// The kind a generator's values are made for (2, 11, -2, 6 or 4); 0 for an unknown name.
int natural_kind(const std::string& generator);
// True when the generator makes complex values.
bool generator_is_complex(const std::string& generator);

// Generates the problem `generator` of grid size N for kind `mtype` (the storage follows the
// kind: upper triangle for 2, -2, 4, -4, 6, the whole matrix otherwise). Returns false, with a
// message in `why`, for an unknown name, a size below 2 or a kind the values do not fit.
bool generate(const std::string& generator, int N, int mtype, const GeneratorParameters& parameters,
              Problem& p, std::string& why);

// Reads a Matrix Market coordinate file (real or complex; general, symmetric or hermitian;
// a symmetric file gives either triangle). Symmetric storage is kept for the kinds that
// store the upper triangle, the mirror is added otherwise.
bool read_matrix_market(const std::string& path, int mtype, Problem& p, std::string& why);
// Writes the matrix as a Matrix Market file (the symmetric kinds as their lower triangle).
bool write_matrix_market(const Problem& p, const std::string& path);

// y := A x (x and y interleaved pairs when complex).
void multiply(const Problem& p, const std::vector<double>& x, std::vector<double>& y);
// ||b - A x||_inf / (||A||_inf ||x||_inf + ||b||_inf), moduli for complex values.
double backward_error(const Problem& p, const std::vector<double>& x, const std::vector<double>& b);

// The same matrix in 0-based compressed columns, all entries (the mirror added), for the peers
// that want the whole matrix; and the stored triangle as 0-based compressed columns of the
// lower triangle (the transpose of the upper CSR: same numbers; Hermitian values conjugated).
struct CompressedColumns {
  int n = 0;
  std::vector<long> p, i;
  std::vector<double> x;  // interleaved pairs when complex
};
CompressedColumns full_columns(const Problem& p);
CompressedColumns lower_columns(const Problem& p);

}  // namespace vdx::bench
