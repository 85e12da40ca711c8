/*
 * The phases one at a time on a symmetric positive definite system (kind 2, the 1D Laplacian
 * of order 100 plus a shift): analysis once (phase 11), factorization (22), a solve of three
 * right-hand sides at once (33, nrhs = 3, stored one after the other), then new values on
 * the same pattern factored again (22) and solved again (33), and the release (-1).
 * Prints the largest relative residual ||b - A x|| / ||b|| over the right-hand sides after
 * each solve; exits 1 when a call fails or a residual is above 1e-12.
 */
#include <math.h>
#include <stdio.h>

#include <vandrix.h>

enum { n = 100, nrhs = 3 };

static int ia[n + 1], ja[2 * n], mtype = 2, maxfct = 1, mnum = 1, msglvl = 0, perm = 0;
static double a[2 * n], b[nrhs * n], x[nrhs * n];
static void* pt[64];
static int iparm[64];
static double dparm[64];

static int call(int phase, int rhs) {
  int error = 0, nn = n;
  vandrix(pt, &maxfct, &mnum, &mtype, &phase, &nn, a, ia, ja, &perm, &rhs, iparm, &msglvl, b, x, &error, dparm);
  if (error != 0) printf("phase %d: error %d\n", phase, error);
  return error;
}

/* The upper triangle of tridiag(-1, 2 + shift, -1), 1-based. */
static void values(double shift) {
  int k = 0;
  for (int i = 0; i < n; ++i) {
    ia[i] = k + 1;
    ja[k] = i + 1, a[k++] = 2.0 + shift;
    if (i + 1 < n) ja[k] = i + 2, a[k++] = -1.0;
  }
  ia[n] = k + 1;
}

/* The largest ||b - A x|| / ||b|| over the right-hand sides. */
static double residual(void) {
  double worst = 0;
  for (int c = 0; c < nrhs; ++c) {
    const double *xc = x + c * n, *bc = b + c * n;
    double rr = 0, bb = 0;
    for (int i = 0; i < n; ++i) {
      double r = bc[i] - a[ia[i] - 1] * xc[i];
      if (i > 0) r += xc[i - 1];
      if (i + 1 < n) r += xc[i + 1];
      rr += r * r, bb += bc[i] * bc[i];
    }
    worst = fmax(worst, sqrt(rr / bb));
  }
  return worst;
}

int main(void) {
  int error = 0, solver = 0;
  iparm[2] = 0; /* iparm(3): 0 = OMP_NUM_THREADS */
  vandrixinit(pt, &mtype, &solver, iparm, dparm, &error);
  values(0.01);
  for (int c = 0; c < nrhs; ++c)
    for (int i = 0; i < n; ++i) b[c * n + i] = c == 0 ? 1.0 : c == 1 ? (double)i : sin(i);
  int failed = error != 0 || call(11, 1) || call(22, 1) || call(33, nrhs);
  double first = failed ? INFINITY : residual();
  printf("phases 11, 22, 33: %d right-hand sides, factor entries %d, relative residual %.2e\n", nrhs, iparm[17],
         first);
  values(1.0); /* new values, same pattern: factor again, no new analysis */
  failed = failed || call(22, 1) || call(33, nrhs);
  double second = failed ? INFINITY : residual();
  printf("new values, phases 22, 33: relative residual %.2e\n", second);
  call(-1, 1);
  return failed || !(first <= 1e-12) || !(second <= 1e-12);
}
