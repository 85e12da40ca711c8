/* Solves a 5 x 5 real unsymmetric system A x = b with vandrix and prints x. */
#include <stdio.h>
#include <vandrix.h>

int main(void) {
  int n = 5, ia[6] = {1, 3, 6, 9, 11, 13};              /* 1-based compressed rows */
  int ja[12] = {1, 2, 1, 2, 5, 2, 3, 4, 3, 4, 1, 5};   /* columns increasing in each row */
  double a[12] = {4, -1, -1, 4, -1, -1, 4, -1, -2, 4, -1, 4};
  double b[5] = {3, 2, 2, 2, 3}, x[5];                  /* b = A (1, ..., 1) */
  void* pt[64];
  int iparm[64], mtype = 11, solver = 0, error = 0;
  double dparm[64] = {0};
  iparm[2] = 0;                                         /* iparm(3): 0 = use OMP_NUM_THREADS */
  vandrixinit(pt, &mtype, &solver, iparm, dparm, &error);
  int maxfct = 1, mnum = 1, phase = 13, nrhs = 1, msglvl = 0, perm = 0;
  vandrix(pt, &maxfct, &mnum, &mtype, &phase, &n, a, ia, ja, &perm, &nrhs, iparm, &msglvl,
          b, x, &error, dparm);                         /* analysis, factorization, solve */
  int solved = error;
  phase = -1;                                           /* release everything */
  vandrix(pt, &maxfct, &mnum, &mtype, &phase, &n, a, ia, ja, &perm, &nrhs, iparm, &msglvl,
          b, x, &error, dparm);
  double y[5], normb, normr;                            /* y = A x, ||b||, ||A x - b|| */
  vandrix_residual(&mtype, &n, a, ia, ja, b, x, y, &normb, &normr);
  printf("error %d, x = %g %g %g %g %g, relative residual %.1e\n", solved, x[0], x[1], x[2],
         x[3], x[4], normr / normb);
  return solved != 0 || !(normr <= 1e-12 * normb);
}
