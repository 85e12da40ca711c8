// AUGBLOCK.
#include "iterative/kinds/simple/precon_augblock.h"

#include <cmath>
#include <memory>

#include "iterative/kinds/ildlt/precon_ildlt_bk.h"
#include "iterative/kinds/reorder/ordering.h"
#include "iterative/krylov/solver_pcg.h"
#include "iterative/linalg/smat_blocks.h"
#include "iterative/linalg/smat_filter.h"
#include "iterative/precon/preconditioners.h"
#include "iterative/runtime/mork_runtime.h"

namespace {

// Solves approximately with an augmented leading block and divides the constraint part by a
// constant. Set-up splits the matrix, forms the augmented block, permutes it and factors the
// permuted copy; an apply takes the leading part of x into that order, runs the inner PCG there
// and maps the result back. Everything built lives in the augblock_info behind P->M, which clear
// returns to its empty state before a set-up and after a failed one. Failed checks throw, and the
// exported wrappers turn that into 0 or null.
constexpr double kGamma = 1.0;

augblock_info* info_of(const precon* P) { return P ? static_cast<augblock_info*>(P->M) : nullptr; }

// Takes the pointer by reference so that the field itself becomes null; clearing the same record
// twice then frees nothing twice.
void free_matrix(smat*& A) noexcept {
  if (A) smat_free(A);
  A = nullptr;
}

void clear(augblock_info& I) noexcept {
  free_matrix(I.A);
  free_matrix(I.permuted);
  free_matrix(I.B);
  free_matrix(I.W);
  free_matrix(I.W_inv);
  free_matrix(I.augmented);
  precon_free(I.inner, -1);
  I.inner = nullptr;
  perm_free(I.reordering);
  I.reordering = nullptr;
  vec_release(I.work_F);
  vec_release(I.work_C);
  I.work_F = I.work_C = nullptr;
  I.nC = 0;
  I.applies = I.inner_steps = 0;
}

struct VecOwner {
  vec* v = nullptr;
  ~VecOwner() { vec_release(v); }
};
struct SmatOwner {
  smat* A = nullptr;
  ~SmatOwner() {
    if (A) smat_free(A);
  }
};
// A view over storage of another owner: the record goes, the values stay.
struct ViewOwner {
  vec* v = nullptr;
  ~ViewOwner() { _mork_free(v); }
};

int setup(precon* P, smat* A) {
  VANDRIX_MORK_CHECK(P != nullptr && P->M != nullptr);
  VANDRIX_MORK_CHECK(A != nullptr);
  augblock_info& I = *info_of(P);
  clear(I);
  if (A->m != A->n || A->is_complex != 0 || A->a == nullptr) {
    _mork_print_error_msg("AUGBLOCK needs a real square matrix.");
    return 0;
  }
  _mork_print_stat_msg(" ");
  _mork_print_stat_msg("==============================================================");
  _mork_print_stat_msg("      Setting up the augmentation preconditioner (AUGBLOCK)");
  _mork_print_stat_msg("==============================================================");
  _mork_print_stat_msg(" ");
  const std::uint32_t n = A->m;
  const std::uint32_t nC = smat_guess_constraint_size(A);
  // The first nF unknowns form the leading block and the last nC the constraints: n = 10 with nC =
  // 3 gives nF = 7, constraints at 7 to 9.
  const std::uint32_t nF = n - nC;
  I.nC = static_cast<std::int32_t>(nC);
  smat* F = nullptr;
  smat* FC = nullptr;
  smat_fc_split(A, nF, &F, &FC, nullptr, nullptr);
  I.A = F;
  I.B = FC;
  // The norms go only into the log line below; replacing a vanishing one by 1 changes no matrix.
  double normA = smat_1_norm(I.A), normB = smat_1_norm(I.B);
  if (std::fabs(normB) < 1e-16) {
    _mork_print_error_msg("Norm of B is ZERO!!");
    normB = 1.0;
  }
  if (std::fabs(normA) < 1e-16) {
    _mork_print_error_msg("Norm of A is ZERO!!");
    normA = 1.0;
  }
  _mork_print_stat_msg("Setting `gamma' to %.2e (B: %.2e, A: %.2e)", kGamma, normB, normA);
  _mork_print_stat_msg(" ");
  _mork_print_stat_msg("Building A+B^TW^{-1}B explicitly with W = %.2e*I", kGamma);
  _mork_print_stat_msg(" ");
  // The leading block in full storage, so that it adds to the general product.
  SmatOwner leading;
  leading.A = I.A->sym != 0 ? smat_copy_full_structure(I.A, 1, nullptr) : smat_copy(I.A);
  if (nC > 0) {
    {
      VecOwner g;
      g.v = vec_new(nC);
      vec_set(g.v, kGamma);
      I.W = vec_trans_matrix(g.v);
    }
    // W is diagonal, so reading it as general or as symmetric storage gives the same matrix; the
    // mark makes it a general factor for the product.
    I.W->sym = 0;
    I.W_inv = smat_invert_diag(I.W);
    I.W_inv->sym = 0;
    SmatOwner product;
    // With W the identity, a row of B holding 2 and 1 adds 2*2 + 1*1 = 5 to its diagonal entry of
    // the augmented block.
    product.A = smat_matmul3_ABCt(I.B, I.W_inv, I.B);
    I.augmented = smat_add(leading.A, product.A);
  } else {
    I.augmented = leading.A;
    // The augmented block now owns this matrix; without the reset the SmatOwner would free it on
    // return and leave I.augmented dangling.
    leading.A = nullptr;
  }
  // The sum was formed from full storage; the ordering, the inner factor and PCG below take it in
  // symmetric structure.
  smat_to_symmetric_structure(I.augmented);
  I.inner = precon_ildlt_bk_create_param(0, 0, 1, 1, 30.0, 1e-3, 1e-16);
  VANDRIX_MORK_CHECK(I.inner != nullptr);
  I.reordering = perm_new(nF);
  smat_reordering_metis(I.augmented, I.reordering);
  // The factor and the PCG matrix must share this one order, so both use the permuted copy and an
  // apply permutes only vectors.
  I.permuted = smat_copy_permute(I.augmented, I.reordering);
  // The inner factor's failure (a refused allocation included) is the set-up's.
  VANDRIX_MORK_CHECK(precon_setup(I.inner, I.permuted) != 0);
  I.work_F = vec_new_zero(nF, 0);
  I.work_C = vec_new_zero(nC, 0);
  // A is borrowed: clear and the free function leave it alone, and an apply works on the blocks
  // kept in I.
  P->A = A;
  return 1;
}

vec* apply(vec* y, precon* P, const vec* x) {
  augblock_info* I = info_of(P);
  // A non-null permuted matrix marks a finished set-up, since clear nulls it and a failed set-up
  // ends in clear.
  if (!I || !I->permuted) {
    _mork_print_error_msg("AUGBLOCK: the preconditioner is not set up.");
    return nullptr;
  }
  VANDRIX_MORK_CHECK(x != nullptr);
  const std::int32_t nF = I->work_F->n, nC = I->nC, n = nF + nC;
  if (x->n != n || x->is_complex != 0 || (y && (y->n != n || y->is_complex != 0))) {
    _mork_print_error_msg("AUGBLOCK: the vector does not fit the preconditioner.");
    return nullptr;
  }
  VecOwner r, z;
  ViewOwner xf, xc, yc;
  xf.v = vec_new_from(static_cast<std::uint32_t>(nF), x->v);
  r.v = vec_copy_permute(nullptr, xf.v, I->reordering);
  z.v = vec_new_zero(static_cast<std::uint32_t>(nF), 0);
  _mork_print_stat_msg(" ");
  _mork_print_stat_msg("Starting inner iteration process");
  _mork_print_stat_msg(" ");
  // Starts from z = 0. PCG's result depends nonlinearly on its right-hand side, so the apply is
  // not exactly one fixed linear operator. Only a negative return is treated as a failure.
  const int steps = solve_pcg_param(I->permuted, z.v, nullptr, r.v, I->inner, 300, 1e-6, 300, 0, nullptr);
  // The inner run's failure (-1, -2 for a refused allocation) is the apply's.
  if (steps == -2)
    throw vdx::mork::Failure(vdx::mork::FailureKind::memory, vdx::mork::kStatusMemory, "AUGBLOCK: inner run");
  VANDRIX_MORK_CHECK(steps >= 0);
  ++I->applies;
  if (steps > 0) I->inner_steps += steps;
  // The output is chosen after the inner solve, so a failure up to here leaves the caller's y
  // unwritten and no new vector to release.
  vec* out = y ? y : vec_new(static_cast<std::uint32_t>(n));
  // z back in the leading part; the constraint part is W^-1 times x's.
  for (std::int32_t k = 0; k < nF; ++k) out->v[k] = z.v->v[I->reordering->p[k]];
  // Without constraints the set-up builds no W_inv, so the pointer is null and must not be used.
  if (nC > 0) {
    xc.v = vec_new_from(static_cast<std::uint32_t>(nC), x->v + nF);
    yc.v = vec_new_from(static_cast<std::uint32_t>(nC), out->v + nF);
    smat_gemv(I->W_inv, xc.v, yc.v, 1.0, 0.0);
  }
  _mork_print_stat_msg(" ");
  _mork_print_stat_msg(" ");
  return out;
}

}  // namespace

extern "C" {

// One function fills both apply slots because the operator stands for a symmetric block and a
// diagonal one, whose transposes are themselves.
constinit const precon augblock_class = {"AUGBLOCK",
                                         precon_augblock_apply,
                                         precon_augblock_apply,
                                         precon_augblock_create,
                                         precon_augblock_setup,
                                         precon_augblock_free,
                                         nullptr,
                                         nullptr,
                                         {},
                                         {},
                                         0,
                                         0,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr};

precon* precon_augblock_create() {
  return vdx::mork::guarded<precon*>(nullptr, [] {
    std::unique_ptr<precon, void (*)(precon*)> P(vdx::mork::precon_from_template(augblock_class),
                                                 [](precon* q) { _mork_free(q); });
    // The zero fill matters: clear and the check in apply rely on null pointers before the first
    // set-up. If this allocation throws, the unique_ptr frees the record.
    P->M = _mork_calloc(1, sizeof(augblock_info));
    return P.release();
  });
}

precon* precon_augblock_create_param() { return precon_augblock_create(); }

int precon_augblock_setup(precon* P, smat* A) {
  if (!vdx::mork::setup_admits(P, A)) return 0;
  const int result = vdx::mork::guarded(0, [&] { return setup(P, A); });
  // Frees whatever a failed set-up had already stored. A refusal by setup_admits returned earlier
  // and leaves existing data as it was.
  if (result == 0 && info_of(P)) clear(*info_of(P));
  return result;
}

vec* precon_augblock_apply(vec* y, precon* P, vec* x) {
  return vdx::mork::guarded<vec*>(nullptr, [&] { return apply(y, P, x); });
}

void precon_augblock_free(precon* P, int /*phase*/) {
  if (!P) return;
  if (augblock_info* I = info_of(P)) {
    clear(*I);
    _mork_free(I);
  }
  _mork_free(P);
}

}  // extern "C"

// Counts the stored entries through the last row pointer, ia[m]. With nF = 100 and nC = 20 the
// vectors account for 8 * 320 = 2560 bytes.
double vdx::mork::augblock_memory(const precon* P) noexcept {
  const augblock_info* I = info_of(P);
  if (!I || !I->augmented) return 0.0;
  const double nF = I->work_F->n, nC = I->nC;
  const double entries = static_cast<double>(I->augmented->ia[I->augmented->m]);
  const double inner = I->inner && I->inner->M ? static_cast<double>(I->inner->ipar[7]) : 0.0;
  // The two work vectors and the two of every apply.
  return 12.0 * (entries + inner) + 8.0 * (3.0 * nF + nC);
}
