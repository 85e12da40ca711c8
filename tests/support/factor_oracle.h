// A test-only oracle for finished supernodal factors in the layout of factor/factor_layout.h:
// it solves with the factor by plain loops (forward, diagonal, backward substitution) and
// rebuilds the dense matrix the factor represents, for every factor kind.
//
// Every supernode J is read as the block factorization
//     [A11 A12]   [Lb   0] [D 0] [R  U']
//     [A21 A22] = [L21  I] [0 S] [0  I ]      S = A22 - L21·D·U' (factored by the later supernodes)
// with, by kind (P, Q the operators of pivot and jpiv in step order, factor_layout.h):
//     LU             Lb = P^T·L11   D = I   R = U11·Q^T   U' = U12 (unz)
//     LL^T           Lb = L11       D = I   R = L11^H     U' = L21^H
//     LDL^T diag.    Lb = P^T·L11   D       R = L11^T·P   U' = L21^T
//     LDL^T BK       Lb = W         D       R = W^T       U' = L21^T
// (transposes conjugate for the Hermitian kinds; W the product form of the Bunch-Kaufman
// steps). The forward pass computes z = Lb^-1 b_J and b_below -= L21 z, the diagonal pass
// z = D^-1 z, the backward pass x_J = R^-1 (z - U' x_below).
//
// Vectors are in the factor's internal order (after the permutation and scaling of the
// analysis). The factor must be complete: every supernode factored (no trailing Schur
// block), positive pointers (no grouped storage). T: float, double and their complex forms.
#pragma once

#include <span>
#include <vector>

#include "factor/factor_layout.h"

namespace vdx::test {

// b := L^-1 b (the Lb blocks and the L21 updates, supernodes in increasing order).
template <class T>
void oracle_forward(const factor::FactorView<const T>& f, std::span<T> b);
// b := D^-1 b for the LDL^T kinds (nothing for LU and LL^T).
template <class T>
void oracle_diagonal(const factor::FactorView<const T>& f, std::span<T> b);
// b := R^-1 (b - U' x) per supernode, in decreasing order.
template <class T>
void oracle_backward(const factor::FactorView<const T>& f, std::span<T> b);
// The whole solve A x = b in place, for nrhs columns of n entries.
template <class T>
void oracle_solve(const factor::FactorView<const T>& f, std::span<T> b, int nrhs = 1);

// The dense n x n matrix (column-major) that the factor represents.
template <class T>
std::vector<T> oracle_expand(const factor::FactorView<const T>& f);

}  // namespace vdx::test
