/*
 * A C host of vandrix: reads a matrix in Matrix Market form, solves A x = b for b = A * ones
 * with phase 13, releases the handle with phase -1, and prints the statistics and the
 * backward error ||b - A x||_inf / (||A||_inf ||x||_inf + ||b||_inf).
 *
 *   vandrix_c_host [matrix.mtx [mtype [reproducible]]]
 *
 * mtype 0 or absent: -2 for a symmetric file, 11 otherwise.
 * Without arguments it solves a small built-in diagonal system and shows the defaults and
 * the query phases. It calls the library through two name forms, vandrix and vandrix_, and
 * checks that both give the same answer. By default the parallel factorization adds its
 * updates in the order the threads finish them, so two calls may differ in the last bits:
 * the solutions must then agree to max |x1 - x2| <= agreement_factor * n * eps * max |x1|.
 * With reproducible = 1 the host sets iparm(34) = 1 (a fixed update order) and asks for the
 * same bits; the library honours that on one thread, or on an analysis that found more than
 * one domain (iparm(2) > 1, iparm(24) = 1, iparm(25) = 1), and otherwise says so at
 * msglvl 1.
 *
 * Exit status: 0 when both calls succeed, reach a backward error below
 * backward_error_factor * n * eps and agree; 1 when the matrix cannot be read; 2 when the
 * two name forms disagree; 3 when a call returns an error; 4 when the backward error is
 * too large or a solution is not finite.
 */
#include <float.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vandrix.h>

/* Tolerances, in units of n * eps: the backward error of each solve, and the distance
   between the two solutions relative to the largest entry of the first (two backward-stable
   solutions differ by about cond(A) * eps; the sample systems are well conditioned). */
static const double backward_error_factor = 100.0;
static const double agreement_factor = 1000.0;

typedef struct {
  int n, nnz;
  int *ia, *ja;
  double* a;
} csr;

/* Reads a real coordinate Matrix Market file; symmetric files give their upper triangle. */
static int read_mtx(const char* path, csr* m, int* symmetric) {
  FILE* f = fopen(path, "r");
  if (!f) return -1;
  char line[1024];
  if (!fgets(line, sizeof line, f)) { fclose(f); return -1; }
  *symmetric = strstr(line, "symmetric") != NULL;
  do {
    if (!fgets(line, sizeof line, f)) { fclose(f); return -1; }
  } while (line[0] == '%');
  int rows, cols, entries;
  if (sscanf(line, "%d %d %d", &rows, &cols, &entries) != 3 || rows != cols || rows < 1 || entries < 0) {
    fclose(f);
    return -1;
  }
  int* r = malloc(sizeof(int) * (size_t)(entries + 1));
  int* c = malloc(sizeof(int) * (size_t)(entries + 1));
  double* v = malloc(sizeof(double) * (size_t)(entries + 1));
  int k = 0;
  for (; k < entries; ++k) {
    if (fscanf(f, "%d %d %lf", &r[k], &c[k], &v[k]) != 3) break;
    if (*symmetric && r[k] > c[k]) { int t = r[k]; r[k] = c[k]; c[k] = t; }
  }
  fclose(f);
  m->n = rows;
  m->nnz = k;
  m->ia = calloc((size_t)rows + 1, sizeof(int));
  m->ja = malloc(sizeof(int) * (size_t)(k + 1));
  m->a = malloc(sizeof(double) * (size_t)(k + 1));
  for (int e = 0; e < k; ++e) m->ia[r[e]]++;
  m->ia[0] = 1;
  for (int i = 0; i < rows; ++i) m->ia[i + 1] += m->ia[i];
  int* next = malloc(sizeof(int) * (size_t)rows);
  for (int i = 0; i < rows; ++i) next[i] = m->ia[i] - 1;
  for (int e = 0; e < k; ++e) {
    int p = next[r[e] - 1]++;
    m->ja[p] = c[e];
    m->a[p] = v[e];
  }
  /* sort each row by column (insertion sort: rows are short) */
  for (int i = 0; i < rows; ++i)
    for (int p = m->ia[i]; p < m->ia[i + 1] - 1; ++p)
      for (int q = p; q > m->ia[i] - 1 && m->ja[q] < m->ja[q - 1]; --q) {
        int tj = m->ja[q]; m->ja[q] = m->ja[q - 1]; m->ja[q - 1] = tj;
        double ta = m->a[q]; m->a[q] = m->a[q - 1]; m->a[q - 1] = ta;
      }
  free(next); free(r); free(c); free(v);
  return 0;
}

/* y := A x, mirroring the stored upper triangle when the matrix is symmetric. */
static void multiply(const csr* m, int symmetric, const double* x, double* y) {
  for (int i = 0; i < m->n; ++i) y[i] = 0.0;
  for (int i = 0; i < m->n; ++i)
    for (int p = m->ia[i] - 1; p < m->ia[i + 1] - 1; ++p) {
      int j = m->ja[p] - 1;
      y[i] += m->a[p] * x[j];
      if (symmetric && j != i) y[j] += m->a[p] * x[i];
    }
}

static double backward_error(const csr* m, int symmetric, const double* x, const double* b) {
  double* ax = malloc(sizeof(double) * (size_t)m->n);
  double* rowsum = calloc((size_t)m->n, sizeof(double));
  multiply(m, symmetric, x, ax);
  double r = 0, xn = 0, bn = 0, an = 0;
  for (int i = 0; i < m->n; ++i)
    for (int p = m->ia[i] - 1; p < m->ia[i + 1] - 1; ++p) {
      int j = m->ja[p] - 1;
      rowsum[i] += fabs(m->a[p]);
      if (symmetric && j != i) rowsum[j] += fabs(m->a[p]);
    }
  for (int i = 0; i < m->n; ++i) {
    r = fmax(r, fabs(b[i] - ax[i]));
    xn = fmax(xn, fabs(x[i]));
    bn = fmax(bn, fabs(b[i]));
    an = fmax(an, rowsum[i]);
  }
  free(ax);
  free(rowsum);
  return r / (an * xn + bn);
}

typedef void (*solver_form)(void*, const int*, const int*, const int*, const int*, const int*, void*, const int*,
                            const int*, int*, const int*, int*, const int*, void*, void*, int*, double*);

static int solve(solver_form entry, const char* form, csr* m, int mtype, int reproducible, double* x,
                 double* berr) {
  void* pt[64];
  int iparm[64];
  double dparm[64];
  int error = 0, solver = 0;
  iparm[2] = 0; /* iparm(3): count the threads */
  vandrixinit(pt, &mtype, &solver, iparm, dparm, &error);
  if (error != 0) return error;
  iparm[33] = reproducible; /* iparm(34): fixed update order, the same bits for every run */
  int symmetric = mtype == 2 || mtype == -2;
  int maxfct = 1, mnum = 1, phase = 13, nrhs = 1, msglvl = 1;
  double* b = malloc(sizeof(double) * (size_t)m->n);
  double* ones = malloc(sizeof(double) * (size_t)m->n);
  for (int i = 0; i < m->n; ++i) ones[i] = 1.0;
  multiply(m, symmetric, ones, b);
  int idum = 0;
  entry(pt, &maxfct, &mnum, &mtype, &phase, &m->n, m->a, m->ia, m->ja, &idum, &nrhs, iparm, &msglvl, b, x, &error,
        dparm);
  printf("%s: phase 13 returned %d\n", form, error);
  if (error == 0) {
    *berr = backward_error(m, symmetric, x, b);
    printf("%s: n = %d, nnz = %d, positive pivots = %d, negative pivots = %d, backward error = %.3e\n", form, m->n,
           m->nnz, iparm[21], iparm[22], *berr);
  }
  int release = -1, rerr = 0;
  entry(pt, &maxfct, &mnum, &mtype, &release, &m->n, m->a, m->ia, m->ja, &idum, &nrhs, iparm, &msglvl, b, x, &rerr,
        dparm);
  free(b);
  free(ones);
  return error;
}

int main(int argc, char** argv) {
  void* pt[64];
  int iparm[64];
  double dparm[64];
  int error = 0, solver = 0, mtype = argc > 2 ? atoi(argv[2]) : 0;
  int mtype_from_file = mtype == 0;
  if (mtype_from_file) mtype = 11;
  int reproducible = argc > 3 ? atoi(argv[3]) != 0 : 0;

  /* Queries answered without a handle. */
  int phase = -2, idum = 0;
  vandrix(pt, &idum, &idum, &idum, &phase, &idum, NULL, NULL, NULL, NULL, &idum, iparm, &idum, NULL, NULL, &error,
          dparm);
  printf("phase -2 answers %d, iparm(1) = %d\n", error, iparm[0]);
  phase = -3;
  VANDRIX_(pt, &idum, &idum, &idum, &phase, &idum, NULL, NULL, NULL, NULL, &idum, iparm, &idum, NULL, NULL, &error,
           dparm);
  printf("phase -3 answers %d\n", error);

  iparm[2] = 0; /* iparm(3) is the caller's: 0 lets the library count the threads */
  vandrixinit(pt, &mtype, &solver, iparm, dparm, &error);
  printf("defaults for mtype %d: iparm(1..13) =", mtype);
  for (int k = 0; k < 13; ++k) printf(" %d", iparm[k]);
  printf("\n");

  csr m;
  if (argc > 1) {
    int symmetric = 0;
    if (read_mtx(argv[1], &m, &symmetric) != 0) {
      fprintf(stderr, "cannot read %s\n", argv[1]);
      return 1;
    }
    if (mtype_from_file) mtype = symmetric ? -2 : 11;
    printf("matrix %s: n = %d, nnz = %d, mtype %d\n", argv[1], m.n, m.nnz, mtype);
  } else {
    static int ia[] = {1, 2, 3, 4};
    static int ja[] = {1, 2, 3};
    static double a[] = {4.0, -2.0, 0.5};
    m.n = 3; m.nnz = 3; m.ia = ia; m.ja = ja; m.a = a;
    printf("built-in diagonal system diag(4, -2, 0.5)\n");
  }
  double* x1 = calloc((size_t)m.n, sizeof(double));
  double* x2 = calloc((size_t)m.n, sizeof(double));
  double berr1 = INFINITY, berr2 = INFINITY;
  int e1 = solve(vandrix, "vandrix", &m, mtype, reproducible, x1, &berr1);
  int e2 = solve(vandrix_, "vandrix_", &m, mtype, reproducible, x2, &berr2);
  int status = 0;
  if (e1 != 0 || e2 != 0) {
    printf("phase 13 failed: vandrix returned %d, vandrix_ returned %d\n", e1, e2);
    status = 3;
  } else {
    const double eps = DBL_EPSILON;
    const double berr_limit = backward_error_factor * m.n * eps;
    int finite = 1;
    for (int i = 0; i < m.n; ++i) finite = finite && isfinite(x1[i]) && isfinite(x2[i]);
    if (!finite || !(berr1 <= berr_limit && berr2 <= berr_limit)) {
      if (finite)
        printf("backward error above %.3e\n", berr_limit);
      else
        printf("a solution is not finite\n");
      status = 4;
    }
    if (reproducible) {
      int same = memcmp(x1, x2, sizeof(double) * (size_t)m.n) == 0;
      printf("name forms vandrix and vandrix_ agree: %s (bit for bit, iparm(34) = 1)\n", same ? "yes" : "no");
      if (!same) status = 2;
    } else {
      double diff = 0.0, xmax = 0.0;
      for (int i = 0; i < m.n; ++i) {
        const double d = fabs(x1[i] - x2[i]);
        if (!(d <= diff)) diff = d; /* a NaN is kept */
        xmax = fmax(xmax, fabs(x1[i]));
      }
      const double limit = agreement_factor * m.n * eps * xmax;
      int same = diff <= limit; /* false for a NaN */
      printf("name forms vandrix and vandrix_ agree: %s (max |x1 - x2| = %.3e, limit %.3e)\n", same ? "yes" : "no",
             diff, limit);
      if (!same) status = 2;
    }
  }
  free(x1);
  free(x2);
  if (argc > 1) {
    free(m.ia);
    free(m.ja);
    free(m.a);
  }
  return status;
}
