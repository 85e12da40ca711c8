// BLOCKLU.
#include "iterative/kinds/block/precon_blocklu.h"

#include <memory>
#include <vector>

#include "iterative/linalg/smat_blocks.h"
#include "iterative/precon/preconditioners.h"
#include "iterative/runtime/mork_runtime.h"

namespace {

// Preconditions with the block lower triangle of a matrix: the set-up splits off one diagonal
// block after another, keeps an ILUT of each and the nonempty blocks below it, and drops what lies
// to the right. An apply is then a single forward substitution over the blocks. The block sizes
// come from the integer parameters and are copied into the kind data, which the apply reads. clear
// empties that data before each set-up and after a failed one, and ilut_of_block at the end also
// serves the block relaxation kind.
constexpr char kUnit[] = "src/MORK/corelib/precon_blocklu";
constexpr int kFill = 300;
constexpr double kDrop = 1e-4;
// The sizes follow nb in the integer parameters.
constexpr std::int32_t kMaxBlocks = kPreconParams - 1;

using vdx::mork::block::Owner;
using SmatOwner = Owner<smat>;
using VecOwner = Owner<vec>;

blocklu_info* info_of(const precon* P) { return P ? static_cast<blocklu_info*>(P->M) : nullptr; }

// Everything a set-up built; the record stays empty.
void clear(blocklu_info& I) noexcept {
  // Both loops take their length from nb, so the set-up stores nb before it allocates the arrays,
  // and nb is reset last here.
  if (I.ilut)
    for (std::int32_t i = 0; i < I.nb; ++i) precon_free(I.ilut[i], -1);
  if (I.couplings)
    for (std::size_t b = 0; b < static_cast<std::size_t>(I.nb) * static_cast<std::size_t>(I.nb); ++b)
      if (I.couplings[b]) smat_free(I.couplings[b]);
  _mork_free(I.ilut);
  _mork_free(I.couplings);
  _mork_free(I.sizes);
  I.ilut = nullptr;
  I.couplings = nullptr;
  I.sizes = nullptr;
  I.nb = 0;
}

int setup(precon* P, smat* A) {
  VANDRIX_MORK_CHECK(P != nullptr && P->M != nullptr);
  VANDRIX_MORK_CHECK(A != nullptr);
  blocklu_info& I = *info_of(P);
  clear(I);
  vdx::mork::debug_line(kUnit, "Setting up Block-LU preconditioner ...");
  if (A->m != A->n || A->is_complex != 0 || A->a == nullptr) {
    _mork_print_error_msg("BLOCKLU needs a real square matrix with values.");
    return 0;
  }
  const std::int32_t nb = P->ipar[0];
  // The upper bound keeps the loop below from reading sizes past the end of ipar.
  if (nb < 1 || nb > kMaxBlocks) {
    _mork_print_error_msg("BLOCKLU: %d blocks (1 to %d are possible).", nb, kMaxBlocks);
    return 0;
  }
  // Summed in 64 bits, so that several large sizes cannot overflow and match the order by
  // accident.
  std::int64_t sum = 0;
  for (std::int32_t i = 0; i < nb; ++i) {
    if (P->ipar[1 + i] < 1) {
      _mork_print_error_msg("BLOCKLU: block %d has size %d.", i, P->ipar[1 + i]);
      return 0;
    }
    sum += P->ipar[1 + i];
  }
  if (sum != A->m) {
    _mork_print_error_msg("BLOCKLU: the block sizes sum to %lld, the matrix has order %u.",
                          static_cast<long long>(sum), A->m);
    return 0;
  }
  I.nb = nb;
  I.sizes = static_cast<std::int32_t*>(_mork_calloc(static_cast<std::size_t>(nb), sizeof(std::int32_t)));
  // The apply works from this copy, so later changes to ipar do not disturb a finished set-up.
  for (std::int32_t i = 0; i < nb; ++i) I.sizes[i] = P->ipar[1 + i];
  I.ilut = static_cast<precon**>(_mork_calloc(static_cast<std::size_t>(nb), sizeof(precon*)));
  I.couplings = static_cast<smat**>(_mork_calloc(static_cast<std::size_t>(nb) * nb, sizeof(smat*)));

  // The remainder R of the blocks not yet split off; the caller's matrix is never released.
  // Symmetric storage holds the upper triangle only: the couplings below come from the full
  // matrix.
  SmatOwner full(A->sym != 0 ? smat_copy_full_structure(A, 1, nullptr) : nullptr);
  smat* R = full ? full.get() : A;
  SmatOwner owned_R;
  for (std::int32_t i = 0; i < nb; ++i) {
    const auto ni = static_cast<std::uint32_t>(I.sizes[i]);
    // The last block is the whole remainder and needs no split. With nb = 1 that is the matrix
    // itself, or its full copy for symmetric storage.
    smat* Aii = R;
    SmatOwner block, rest;
    if (i + 1 < nb) {
      smat *Fi = nullptr, *right = nullptr, *below = nullptr, *CC = nullptr;
      // Cuts R after its first ni rows and columns. For sizes 2, 3, 4 the first pass takes a 2 by
      // 2 block from order 9, leaves a 7 by 2 part below it and a remainder of order 7 for the
      // next pass.
      smat_fc_split(R, ni, &Fi, &right, &below, &CC);
      block.reset(Fi);
      SmatOwner cut(below);
      rest.reset(CC);
      smat_free(right);  // the part right of the block is not used
      // The rows of `below` by the following blocks: coupling (j, i) for j > i.
      for (std::int32_t j = i + 1; j < nb; ++j) {
        smat* top = nullptr;
        smat* bottom = nullptr;
        if (j + 1 < nb) {
          // Takes the rows of block j off the top and keeps the rest for the blocks after it. In
          // the example the 7 rows split into 3 for block 1 and 4 for block 2. The old piece is
          // freed by the reset, so top has to own its storage.
          smat_vert_split(cut.get(), static_cast<std::uint32_t>(I.sizes[j]), &top, &bottom);
          cut.reset(bottom);
        } else {
          top = cut.release();
        }
        // Row by row storage: with nb = 3, the coupling of block 2 to block 0 is entry 2 * 3 + 0 =
        // 6. Entries on and above the diagonal stay null.
        smat*& C = I.couplings[static_cast<std::size_t>(j) * nb + i];
        // The last row pointer is the number of entries. An empty coupling is freed and its slot
        // left null, which the apply takes as nothing to subtract.
        if (top && top->ia[top->m] > 0) {
          C = top;
        } else if (top) {
          smat_free(top);
        }
      }
      Aii = block.get();
    }
    I.ilut[i] = vdx::mork::block::ilut_of_block(Aii, kFill, kDrop);
    if (!I.ilut[i]) {
      _mork_print_error_msg("BLOCKLU: the ILUT of block %d could not be set up.", i);
      clear(I);
      return 0;
    }
    // The factor holds what it needs; the block itself goes.
    I.ilut[i]->A = nullptr;
    block.reset();
    // Frees the previous remainder, which is no longer needed once its block is factored and its
    // trailing part is cut out. After the last block rest is empty, so this releases the final
    // remainder and R is not used again.
    owned_R = std::move(rest);
    if (owned_R) R = owned_R.get();
  }
  P->A = A;
  return 1;
}

vec* apply(vec* y, precon* P, const vec* x) {
  blocklu_info* I = info_of(P);
  // clear sets ilut to null, so this also catches a record whose last set-up failed.
  if (!I || !I->ilut) {
    _mork_print_error_msg("BLOCKLU: the preconditioner is not set up.");
    return nullptr;
  }
  VANDRIX_MORK_CHECK(x != nullptr);
  std::int32_t n = 0;
  for (std::int32_t i = 0; i < I->nb; ++i) n += I->sizes[i];
  if (x->n != n || x->is_complex != 0 || (y && (y->n != n || y->is_complex != 0))) {
    _mork_print_error_msg("BLOCKLU: the vector does not fit the preconditioner (x->n == Minv_x->n).");
    return nullptr;
  }
  // t := x, whose block parts become the right-hand sides b_i in place.
  VecOwner t(vec_copy(nullptr, x));
  VecOwner made(y ? nullptr : vec_new_zero(static_cast<std::uint32_t>(n), 0));
  vec* out = y ? y : made.get();
  // x has already been copied to t, so clearing the result does no harm when y and x share
  // storage.
  vec_set(out, 0.0);
  std::vector<vec> tv(static_cast<std::size_t>(I->nb)), yv(static_cast<std::size_t>(I->nb));
  // The offset has to grow before i does, because it adds the size of the block just handled:
  // sizes 2, 3, 4 give offsets 0, 2, 5.
  for (std::int32_t i = 0, first = 0; i < I->nb; first += I->sizes[i], ++i) {
    vec_init(&tv[static_cast<std::size_t>(i)], static_cast<std::uint32_t>(I->sizes[i]));
    tv[static_cast<std::size_t>(i)].v = t->v + first;
    vec_init(&yv[static_cast<std::size_t>(i)], static_cast<std::uint32_t>(I->sizes[i]));
    yv[static_cast<std::size_t>(i)].v = out->v + first;
  }
  // Blocks go in increasing order, since b_i needs every y_j with j < i in final form. For three
  // blocks the last right-hand side is t_2 - A_20 y_0 - A_21 y_1.
  for (std::int32_t i = 0; i < I->nb; ++i) {
    vec* b = &tv[static_cast<std::size_t>(i)];
    // b_i := t_i - sum_{j<i} A_ij y_j
    for (std::int32_t j = 0; j < i; ++j)
      if (const smat* C = I->couplings[static_cast<std::size_t>(i) * I->nb + j])
        smat_gemv(C, &yv[static_cast<std::size_t>(j)], b, -1.0, 1.0);
    // y_i := ILUT_i^-1 b_i
    vdx::mork::solve_precon(&yv[static_cast<std::size_t>(i)], I->ilut[i], b);
  }
  made.release();
  return out;
}

}  // namespace

extern "C" {

// The default block count is 3 but the sizes after it are zero, so a record made without
// parameters is refused at the set-up until the sizes are filled in.
constinit const precon blocklu_class = {"BLOCKLU",
                                        precon_blocklu,
                                        nullptr,
                                        precon_blocklu_create,
                                        precon_blocklu_setup,
                                        precon_blocklu_free,
                                        nullptr,
                                        nullptr,
                                        {},
                                        {3},
                                        0,
                                        0,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};

precon* precon_blocklu_create() {
  return vdx::mork::guarded<precon*>(nullptr, [] {
    std::unique_ptr<precon, void (*)(precon*)> P(vdx::mork::precon_from_template(blocklu_class),
                                                 [](precon* q) { _mork_free(q); });
    P->M = _mork_calloc(1, sizeof(blocklu_info));
    return P.release();
  });
}

precon* precon_blocklu_create_param(int num_blocks, const int* sizes) {
  return vdx::mork::guarded<precon*>(nullptr, [&]() -> precon* {
    // Accepts 1 to 4 blocks.
    VANDRIX_MORK_CHECK(num_blocks >= 1 && num_blocks < 5);
    VANDRIX_MORK_CHECK(sizes != nullptr);
    precon* P = precon_blocklu_create();
    VANDRIX_MORK_CHECK(P != nullptr);
    P->ipar[0] = num_blocks;
    // Sizes are stored unchecked; the set-up tests that each is positive and that they sum to the
    // matrix order.
    for (int i = 0; i < num_blocks; ++i) P->ipar[1 + i] = sizes[i];
    return P;
  });
}

int precon_blocklu_setup(precon* P, smat* A) {
  if (!vdx::mork::setup_admits(P, A)) return 0;
  const int result = vdx::mork::guarded(0, [&] { return setup(P, A); });
  // A failure caught by the guard leaves setup before its own clean-up, so the partial data is
  // dropped here. Clearing twice is harmless, because clear leaves null pointers and a count of 0.
  if (result == 0 && info_of(P)) clear(*info_of(P));
  return result;
}

vec* precon_blocklu(vec* y, precon* P, vec* x) {
  return vdx::mork::guarded<vec*>(nullptr, [&] { return apply(y, P, x); });
}

void precon_blocklu_free(precon* P, int /*phase*/) {
  if (!P) return;
  if (blocklu_info* I = info_of(P)) {
    clear(*I);
    _mork_free(I);
  }
  _mork_free(P);
}

}  // extern "C"

// Builds an ILUT record for one diagonal block, with the fill limit and drop tolerance written
// before the set-up that reads them. The caller owns the result; null means the set-up refused the
// block, and the record is then already released. The block stays the caller's, which must either
// keep it alive as long as the record or reset the record's A.
precon* vdx::mork::block::ilut_of_block(smat* block, int fill, double drop) {
  Owner<precon> L(precon_new_by_name("ILUT"));
  VANDRIX_MORK_CHECK(L != nullptr);
  L->ipar[0] = fill;
  L->dpar[0] = drop;
  if (!setup_precon(L.get(), block)) return nullptr;
  return L.release();
}
