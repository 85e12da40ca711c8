// The iterative library's dense vector `vec`: real, or complex with interleaved pairs
// (entry k's real part at v[2k], its imaginary part at v[2k+1]).
//
// Conventions of every operation:
// - Result first: an operation that produces a vector takes its destination first; a null
//   destination gets a new vector (of the kind stated below), a given one is overwritten;
//   the destination is returned.
// - Nothing conjugates except the Euclidean norm of a complex vector (vec_dot_cpx is the
//   unconjugated bilinear form).
// - The operations marked real work on the first n stored doubles and ignore is_complex.
// - Preconditions are always checked (VANDRIX_MORK_CHECK): a violated one logs its condition
//   and raises the library's failure. Lengths that would take an operation past a vector's
//   storage, permutation entries out of range and real operands among complex ones where no
//   result is defined are all refused this way.
// - Memory comes from the _mork_ allocators (a refusal raises the library's failure).
//
// Ownership: vec_new*, and the operations that make a result, own their storage (vec_release
// frees storage and record); vec_new_from / vec_new_from_cpx wrap the caller's storage (free
// only the record, with _mork_free); vec_init fills a caller's record as a view (capacity 0)
// whose v the user points at other storage.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/lean_types.h"

struct vec {
  std::int32_t n;           // entries (a complex entry counts once)
  double* v;                // n doubles, or 2n for a complex vector
  std::int32_t capacity;    // entries the storage holds; 0 for a view made by vec_init
  std::int32_t is_complex;  // 0 real, 1 complex; anything else is refused
};

// Permutations of entries take the two-field permutation record of the iterative library.
using vec_perm = vdx::core::PermFields;

// Construction and release.
vec* vec_new(std::uint32_t n);
vec* vec_new_cpx(std::uint32_t n);
vec* vec_new_zero(std::uint32_t n, int complex_flag);
vec* vec_new_zero_cpx(std::uint32_t n);
vec* vec_new_from(std::uint32_t n, double* data);
vec* vec_new_from_cpx(std::uint32_t n, double* data);
void vec_init(vec* record, std::uint32_t n);
void vec_resize(vec* v, std::uint32_t n);
void vec_release(vec* v);  // null is ignored
void vec_free(vec* v);     // the same as vec_release

// Copies and fills.
vec* vec_copy(vec* dst, const vec* src);
void vec_copy_from(vec* dst, const double* data);
vec* vec_set(vec* v, double x);
void vec_set_cpx(vec* v, double re, double im);
void vec_clear(vec* v);
void vec_rand(vec* v);
vec* vec_concat(vec* dst, const vec* first, const vec* second);  // real

// Scaling and element-wise operations (w has at least n entries).
vec* vec_scale(vec* v, double x);
vec* vec_copy_scaled(vec* dst, const vec* src, double x);
vec* vec_copy_scaled_cpx(vec* dst, const vec* src, double a_re, double a_im);
void vec_scale_vec(vec* v, const vec* w);
void vec_scale_vec_squared(vec* v, const vec* w);  // real
vec* vec_copy_scale_vec(vec* dst, const vec* v, const vec* w);
vec* vec_copy_scale_vec_squared(vec* dst, const vec* v, const vec* w);
void vec_scale_vec_recip(vec* v, const vec* w);  // null w: nothing
void vec_recip(vec* v);                          // real
void vec_sqrt(vec* v);                           // real
void vec_apply_func(vec* v, double (*f)(double));  // real

// Reductions.
double vec_dot(const vec* x, const vec* y);  // real
void vec_dot_cpx(const vec* x, const vec* y, double* re_out, double* im_out);  // unconjugated
double vec_1_norm(const vec* v);             // real
double vec_euclid_norm(const vec* v);        // complex: sqrt(sum re^2 + im^2); see below
double vec_inf_norm(const vec* v);           // largest modulus, 0 for n = 0
double vec_min_norm(const vec* v);           // smallest modulus, the largest double for n = 0

// The Euclidean norm of the m doubles at a from the plain sum of their squares s (formed by
// the caller, in its own order): sqrt(s) while s lies where no square can have underflowed
// to matter or the sum overflowed, else the scaled form (every entry divided by the largest
// modulus, as LAPACK's dnrm2 guards it), so that a nonzero vector never has the norm 0 and
// a finite one never an infinite norm. A NaN sum stays NaN. Normal data keeps its plain
// sum bit for bit; vec_euclid_norm and the Krylov methods' norms are formed this way.
double vec_norm_from_squares(double s, const double* a, std::size_t m);

// Sums and products.
vec* vec_add(vec* dst, const vec* x, const vec* y);
vec* vec_sub(vec* dst, const vec* x, const vec* y);
vec* vec_mul(vec* dst, const vec* x, const vec* y);  // real
vec* vec_axpy(vec* z, const vec* x, const vec* y, double a);      // z := a x + y
vec* vec_axpy_cpx(vec* z, const vec* x, const vec* y, double a);  // the complex case of vec_axpy
vec* vec_axpby(vec* z, const vec* x, const vec* y, double a, double b);  // z := a x + b y
vec* vec_axpby_cpx(vec* z, const vec* x, const vec* y, double a_re, double a_im, double b);

// Permutations (p->n equal to the length, or to the number of blocks).
vec* vec_copy_permute(vec* dst, const vec* src, const vec_perm* p);          // dst[p[k]] := src[k]
void vec_permute(vec* v, const vec_perm* p);
vec* vec_copy_permute_inverse(vec* dst, const vec* src, const vec_perm* p);  // dst[k] := src[p[k]]
void vec_permute_inverse(vec* v, const vec_perm* p);
// Block j of src (bs entries) becomes block p[j] of dst; and the inverse. Real.
vec* vec_copy_block_permute(vec* dst, const vec* src, const vec_perm* p, std::uint32_t bs);
vec* vec_copy_block_permute_inverse(vec* dst, const vec* src, const vec_perm* p, std::uint32_t bs);

// Comparisons (1 or 0; real). A comparison returns 0 only when its test for a difference
// holds, so NaN entries pass.
int vec_equal_up_to(const vec* x, const vec* y, double tol);
int vec_equal(const vec* x, const vec* y);  // tolerance 1e-16
int vec_check_positive(const vec* v);
int vec_check_bound(const vec* v, double bound);

// Printing, one statistics line of the log per piece.
void vec_print(const vec* v);
void vec_print_named(const vec* v, const char* name);  // the name goes to standard output
void vec_print_full(const vec* v);

// Heap sort of a private copy of the vector's n values with the priority queue's sort
// (runtime/prioq): the vector is not changed.
void pq_heap_sort(const vec* values);
