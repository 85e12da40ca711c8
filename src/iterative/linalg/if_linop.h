// The linear-operator header of the iterative library: what a solver needs to apply a
// matrix without knowing its kind. Every smat (and bmat) embeds one whose data is the
// matrix itself; the two operations come in this order: gemv (y := alpha A x + beta y),
// then gemv_trans (y := alpha A^T x + beta y).
#pragma once

#include <cstdint>

#include "iterative/linalg/vec.h"

// The operations take the header's data first.
using linop_gemv_fn = vec* (*)(void* data, const vec* x, vec* y, double alpha, double beta);

struct linop {
  std::int32_t tag;      // kLinopTag, written by every constructor, never compared
  std::int32_t m;        // rows of the operator (copied from the matrix)
  std::int32_t n;        // columns
  void* data;            // the owning matrix
  const char* name;      // "new_mat" for every smat
  linop_gemv_fn gemv;
  linop_gemv_fn gemv_trans;
};

inline constexpr std::int32_t kLinopTag = 0x25109500;

// y := op x (y null: a new real vector of op->m entries); beta 0, so y is not read.
vec* linop_vecmul(vec* y, const linop* op, const vec* x);
// y := op^T x (y null: op->n entries).
vec* linop_vecmul_trans(vec* y, const linop* op, const vec* x);
// y := y + op x (y null: a new zero vector of op->m entries).
vec* linop_vecaddmul(vec* y, const linop* op, const vec* x);
// y := y + op^T x (y null: op->n entries).
vec* linop_vecaddmul_trans(vec* y, const linop* op, const vec* x);
// r := b - op x for a square operator: r := copy of b (made when null), then gemv with
// alpha -1, beta 1.
vec* linop_calc_residual(vec* r, const linop* op, const vec* x, const vec* b);
