/*
 * The iterative path of vandrix on a 2D grid of 80 x 80 points (n = 6400):
 *   1. through vandrix, chosen by vandrixinit's solver = 1: kind 11 (a convection-diffusion
 *      operator, preconditioner ILUC, BiCGSTAB) and kind -2 (the Laplacian shifted to be
 *      indefinite, upper triangle, multilevel incomplete LDL^T MILDLT, SQMR);
 *   2. through the iterative library's own entries (vandrix_iterative.h): the solver object
 *      with the preconditioner ILUT built by name, on a matrix the host lays out itself.
 * Each solve prints its steps and its relative residual ||b - A x|| / ||b||, recomputed here;
 * the program exits 1 when a call fails or a residual is above the tolerance asked for.
 */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <vandrix.h>
#include <vandrix_iterative.h>

enum { side = 80, n = side * side };

/* The 5-point operator with convection c (rows in order, columns increasing, 1-based); with
 * upper = 1 only the upper triangle of the symmetric c = 0 operator, diagonal shifted by -shift. */
static int grid(double c, int upper, double shift, int* ia, int* ja, double* a) {
  int k = 0;
  for (int i = 0; i < n; ++i) {
    int r = i / side, q = i % side;
    ia[i] = k + 1;
    int cols[5] = {i - side, i - 1, i, i + 1, i + side};
    double vals[5] = {-1 - c, -1 - c, 4 - shift, -1 + c, -1 + c};
    int ok[5] = {r > 0, q > 0, 1, q < side - 1, r < side - 1};
    for (int t = upper ? 2 : 0; t < 5; ++t)
      if (ok[t]) ja[k] = cols[t] + 1, a[k++] = vals[t];
  }
  ia[n] = k + 1;
  return k;
}

/* ||b - A x|| / ||b|| of a real matrix in 1-based rows (upper: the symmetric triangle). */
static double residual(int upper, const int* ia, const int* ja, const double* a, const double* x, const double* b) {
  double* r = malloc(sizeof(double) * n);
  double rr = 0, bb = 0;
  for (int i = 0; i < n; ++i) r[i] = b[i];
  for (int i = 0; i < n; ++i)
    for (int p = ia[i] - 1; p < ia[i + 1] - 1; ++p) {
      int j = ja[p] - 1;
      r[i] -= a[p] * x[j];
      if (upper && j != i) r[j] -= a[p] * x[i];
    }
  for (int i = 0; i < n; ++i) rr += r[i] * r[i], bb += b[i] * b[i];
  free(r);
  return sqrt(rr / bb);
}

/* Kind mtype through vandrix on the iterative path: phase 13, then release. */
static int path(int mtype, int upper, double c, double shift, int* ia, int* ja, double* a, double* b, double* x) {
  void* pt[64];
  int iparm[64], solver = 1, error = 0, release = -1, rerror = 0;
  double dparm[64];
  iparm[2] = 1; /* iparm(3): threads; the caller's, vandrixinit leaves it */
  vandrixinit(pt, &mtype, &solver, iparm, dparm, &error);       /* iparm(32) = 1, dparm written */
  grid(c, upper, shift, ia, ja, a);
  for (int i = 0; i < n; ++i) b[i] = 1.0, x[i] = 0.0; /* x is the path's start vector */
  int maxfct = 1, mnum = 1, phase = 13, nrhs = 1, msglvl = 0, perm = 0;
  dparm[1] = 1e-8; /* dparm(2): the tolerance on ||b - A x|| / ||b|| */
  if (error == 0)
    vandrix(pt, &maxfct, &mnum, &mtype, &phase, &(int){n}, a, ia, ja, &perm, &nrhs, iparm, &msglvl, b, x, &error,
            dparm);
  double res = error == 0 ? residual(upper, ia, ja, a, x, b) : INFINITY;
  printf("kind %3d: error %d, %g steps, dparm(34) = %.2e, relative residual %.2e\n", mtype, error, dparm[34],
         dparm[33], res);
  vandrix(pt, &maxfct, &mnum, &mtype, &release, &(int){n}, a, ia, ja, &perm, &nrhs, iparm, &msglvl, b, x, &rerror,
          dparm);
  return error == 0 && res <= 1e-8 ? 0 : 1;
}

/* The solver object on the kind 11 matrix, laid out by the host in 0-based rows. */
static int library(int* ia, int* ja, double* a, double* b, double* x) {
  int nnz = grid(0.3, 0, 0.0, ia, ja, a);
  for (int i = 0; i <= n; ++i) ia[i] -= 1;
  for (int k = 0; k < nnz; ++k) ja[k] -= 1;
  smat A = {0};
  A.m = A.n = n, A.nnz = (uint32_t)nnz, A.ia = ia, A.ja = ja, A.a = a;
  vec vb = {n, b, 0, 0}, vx = {n, x, 0, 0};
  for (int i = 0; i < n; ++i) b[i] = 1.0, x[i] = 0.0;
  struct precon* P = precon_new_by_name("ILUT");
  solver* S = solver_new("BICGSTAB");
  int ok = P && S && precon_setup(P, &A);
  if (ok) {
    solver_set_precon(S, P);
    solver_set_maxiter(S, 300);
    solver_set_epsilon(S, 1e-8);
    ok = solver_solve(S, &A, &vx, &vb) >= 0;
  }
  for (int i = 0; i <= n; ++i) ia[i] += 1;
  for (int k = 0; k < nnz; ++k) ja[k] += 1;
  double res = ok ? residual(0, ia, ja, a, x, b) : INFINITY;
  printf("solver object, BICGSTAB with ILUT: %d steps, relative residual %.2e\n", S ? S->iterations : -1, res);
  solver_free(S);
  precon_free(P, -1);
  return ok && res <= 1e-8 ? 0 : 1;
}

int main(void) {
  int* ia = malloc(sizeof(int) * (n + 1));
  int* ja = malloc(sizeof(int) * 5 * n);
  double* a = malloc(sizeof(double) * 5 * n);
  double* b = malloc(sizeof(double) * n);
  double* x = calloc(n, sizeof(double));
  int failed = path(11, 0, 0.3, 0.0, ia, ja, a, b, x);
  failed |= path(-2, 1, 0.0, 0.05, ia, ja, a, b, x);
  failed |= library(ia, ja, a, b, x);
  free(ia), free(ja), free(a), free(b), free(x);
  return failed;
}
