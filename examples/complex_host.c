/*
 * A complex symmetric system (kind 6): a 1D Helmholtz-like operator of order 50 with a
 * complex shift, given as its upper triangle, values as pairs of doubles (real part first).
 * Prints the relative residual ||b - A x|| / ||b||; exits 1 when the solve fails or the
 * residual is above 1e-12.
 */
#include <complex.h>
#include <math.h>
#include <stdio.h>

#include <vandrix.h>

enum { n = 50 };

int main(void) {
  int ia[n + 1], ja[2 * n];
  double complex a[2 * n], b[n], x[n];
  int k = 0;
  for (int i = 0; i < n; ++i) { /* row i: the diagonal, then its right neighbour */
    ia[i] = k + 1;
    ja[k] = i + 1, a[k++] = 2.0 - 0.5 + 0.1 * I;
    if (i + 1 < n) ja[k] = i + 2, a[k++] = -1.0;
  }
  ia[n] = k + 1;
  for (int i = 0; i < n; ++i) b[i] = 1.0 + 1.0 * I * (i % 3);

  void* pt[64];
  int iparm[64], mtype = 6, solver = 0, error = 0, rerror = 0;
  double dparm[64] = {0};
  iparm[2] = 0; /* iparm(3): 0 = OMP_NUM_THREADS */
  vandrixinit(pt, &mtype, &solver, iparm, dparm, &error);
  int maxfct = 1, mnum = 1, phase = 13, nrhs = 1, msglvl = 0, perm = 0, nn = n;
  vandrix(pt, &maxfct, &mnum, &mtype, &phase, &nn, a, ia, ja, &perm, &nrhs, iparm, &msglvl, b, x, &error, dparm);
  int solved = error;
  phase = -1;
  vandrix(pt, &maxfct, &mnum, &mtype, &phase, &nn, a, ia, ja, &perm, &nrhs, iparm, &msglvl, b, x, &rerror, dparm);

  /* r = b - A x, with the lower triangle mirrored (symmetric, not Hermitian: no conjugate) */
  double complex r[n];
  for (int i = 0; i < n; ++i) r[i] = b[i];
  for (int i = 0; i < n; ++i)
    for (int p = ia[i] - 1; p < ia[i + 1] - 1; ++p) {
      int j = ja[p] - 1;
      r[i] -= a[p] * x[j];
      if (j != i) r[j] -= a[p] * x[i];
    }
  double rr = 0, bb = 0;
  for (int i = 0; i < n; ++i) rr += creal(r[i] * conj(r[i])), bb += creal(b[i] * conj(b[i]));
  double res = sqrt(rr / bb);
  printf("kind 6: error %d, perturbed pivots %d, relative residual %.2e\n", solved, iparm[13], res);
  return solved != 0 || !(res <= 1e-12);
}
