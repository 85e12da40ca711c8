// Generators of test matrices in the library's CSR form (1-based, columns increasing within a
// row; with Storage::upper only the upper triangle and the diagonal, the storage of the
// symmetric and Hermitian kinds). Every generated matrix stores its whole diagonal, explicit
// zeros included. Complex values are interleaved pairs (CsrMatrix::is_complex).
//
//   generator                         values                      kinds
//   laplacian_2d / laplacian_3d       real SPD                    2 (upper), 1, 11 (full)
//   convection_diffusion_2d           real, unsymmetric values    1, 11 (full)
//   convection_diffusion_3d           real, unsymmetric values    1, 11 (full)
//   complex_convection_diffusion_2d   complex, unsymmetric values 3, 13 (full)
//   random_unsymmetric                real or complex, pattern    11, 13 (full)
//                                     unsymmetric, diagonally
//                                     dominant by rows
//   complex_shifted_laplacian_2d      complex symmetric           6 (upper), 3, 13 (full)
//   hermitian_positive_definite_2d    complex HPD                 4 (upper), 3, 13 (full)
//   shifted_indefinite_laplacian_2d   real symmetric indefinite   -2 (upper), 1, 11 (full)
//   kkt_saddle_point                  real symmetric indefinite   -2 (upper), 1, 11 (full)
//                                     with a zero (2,2) block
//   helmholtz_2d                      complex symmetric           6 (upper), 3, 13 (full)
//                                     indefinite real part
#pragma once

#include <complex>
#include <cstdint>
#include <vector>

#include "support/test_support.h"

namespace vdx::test {

enum class Storage { full, upper };

// One entry (1-based row and column) of a matrix under construction.
struct Triplet {
  int row = 0, col = 0;
  std::complex<double> value;
};

// The CSR matrix of n rows from a list of entries: duplicates are summed, columns sorted;
// with Storage::upper the entries below the diagonal are dropped (give the upper triangle of
// a symmetric or Hermitian matrix, or both triangles: the lower ones are ignored). The
// diagonal is always stored. Real matrices keep the real parts.
CsrMatrix csr_from_triplets(int n, bool is_complex, const std::vector<Triplet>& entries, Storage storage);

// 5-point Laplacian on an nx x ny grid: 4 on the diagonal, -1 to each neighbour.
CsrMatrix laplacian_2d(int nx, int ny, Storage storage);
// 7-point Laplacian on an nx x ny x nz grid: 6 on the diagonal, -1 to each neighbour.
CsrMatrix laplacian_3d(int nx, int ny, int nz, Storage storage);
// The same shifted by -shift (diagonal 6 - shift): indefinite once the shift passes the
// smallest eigenvalue.
CsrMatrix laplacian_3d(int nx, int ny, int nz, Storage storage, double shift);
// -Laplace(u) + w·grad(u) by central differences on an nx x ny grid with mesh size h = 1: the
// x neighbours get -1 -+ w/2, the y neighbours -1 -+ w/4, the diagonal 4. Symmetric pattern,
// unsymmetric values; |w| < 2 keeps it an M-matrix.
CsrMatrix convection_diffusion_2d(int nx, int ny, double wind);
// -Laplace(u) + w·grad(u) on an nx x ny x nz grid, h = 1, wind (w, w/2, w/4): the diagonal 6,
// the neighbour in direction d towards the higher index -1 + w_d/2, back -1 - w_d/2.
CsrMatrix convection_diffusion_3d(int nx, int ny, int nz, double wind);
// The same made complex: every diagonal entry gets the imaginary part `diagonal_imag`, every
// other entry v the imaginary part off_factor·v (kinds 3, 13; a symmetric pattern).
CsrMatrix complex_convection_diffusion_2d(int nx, int ny, double wind, double diagonal_imag, double off_factor);
// n rows, each with its diagonal and `per_row` further entries in random columns (seeded),
// values uniform in [-1, 1] (complex: both parts), the diagonal set to 1 + the sum of the
// moduli of its row (nonsingular, no pivoting needed). The pattern is unsymmetric.
CsrMatrix random_unsymmetric(int n, int per_row, std::uint32_t seed, bool is_complex);
// 5-point Laplacian plus shift·I, complex symmetric (not Hermitian).
CsrMatrix complex_shifted_laplacian_2d(int nx, int ny, std::complex<double> shift, Storage storage);
// Hermitian positive definite on an nx x ny grid: off-diagonal -1 + 0.5i towards the east and
// north neighbour and its conjugate back, a real diagonal of 4·|-1 + 0.5i| + 0.5 (strictly
// diagonally dominant).
CsrMatrix hermitian_positive_definite_2d(int nx, int ny, Storage storage);
// 5-point Laplacian minus sigma·I: indefinite for sigma inside the spectrum (0, 8).
CsrMatrix shifted_indefinite_laplacian_2d(int nx, int ny, double sigma, Storage storage);
// Saddle-point matrix [H B^T; B -delta·I] of order np + nd: H the 1D Laplacian of order np
// plus I (SPD), B an nd x np constraint block of full row rank (row i couples primal i and
// random others, seeded; nd <= np), delta >= 0 (0: an explicit zero (2,2) diagonal).
CsrMatrix kkt_saddle_point(int np, int nd, std::uint32_t seed, double delta, Storage storage);
// Helmholtz operator -Laplace(u) - k^2 (1 + i·damping) u on an nx x ny grid with h = 1/(nx+1):
// diagonal 4/h^2 - k^2 (1 + i·damping), neighbours -1/h^2. Complex symmetric; indefinite real
// part when k^2 exceeds the smallest Laplacian eigenvalue.
CsrMatrix helmholtz_2d(int nx, int ny, double k, double damping, Storage storage);

// The 1D operator of order n with 2.5 on the diagonal and -1 beside it, in which index z
// (1-based) is decoupled: its row and column hold explicit zeros, its diagonal too; with
// w > 0 the entries (z, w) and (w, z) = 1 couple it to index w alone. Singular for w = 0;
// with a trailing Schur block that holds w, the leading block is singular by construction.
CsrMatrix decoupled_index_1d(int n, int z, int w, bool is_complex, Storage storage);

// The full pattern of a matrix given by its upper triangle (Hermitian: mirrored entries are
// conjugated), and the upper triangle of a full matrix.
CsrMatrix expand_upper(const CsrMatrix& upper, bool hermitian);
CsrMatrix upper_triangle(const CsrMatrix& full);

}  // namespace vdx::test
