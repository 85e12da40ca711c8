// BLOCKGS.
#include "iterative/kinds/block/precon_block_gs.h"

#include <strings.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "iterative/kinds/block/precon_blocklu.h"
#include "iterative/precon/direct_solver.h"
#include "iterative/precon/preconditioners.h"
#include "iterative/runtime/mork_runtime.h"

namespace {

// Applies block relaxation as a preconditioner: the set-up cuts the matrix into nb by nb blocks
// and prepares one solver per diagonal block, and each apply sweeps over the block parts of the
// vectors with them. The exported functions run setup and apply under a guard that turns a failure
// into 0 or null. What a set-up builds hangs off the record's kind data, which clear empties
// before every new set-up and after a failed one, while the block sizes given at creation survive
// until the record is freed. An apply needs a successful set-up first.
constexpr char kUnit[] = "src/MORK/corelib/precon_block_gs";
constexpr int kInnerFill = 50;
constexpr double kInnerDrop = 1e-4;
constexpr std::int32_t kInnerLu = 10;  // the template's inner kind: row "LU" of the kind table
// The values index relax_names, and kGs and kSor serve as the lower and upper bound of the range
// tests, so a new method must lie between them and get a name.
enum Method : std::int32_t { kGs = 0, kJac = 1, kSgs = 2, kSor = 3 };
const char* const relax_names[4] = {"GS", "JAC", "SGS", "SOR"};

const char* method_name(std::int32_t method) { return method >= 0 && method < 4 ? relax_names[method] : "unknown"; }

using vdx::mork::block::Owner;
using VecOwner = Owner<vec>;
struct SbmatFree {
  void operator()(sbmat* S) const noexcept { sbmat_free(S); }
};
using SbmatOwner = std::unique_ptr<sbmat, SbmatFree>;

block_gs_info* info_of(const precon* P) { return P ? static_cast<block_gs_info*>(P->M) : nullptr; }

// Everything a set-up built; the given sizes stay.
void clear(block_gs_info& I) noexcept {
  // The block count comes from S and not from ipar[0], which a caller may have changed since the
  // set-up. Without S the count is 0 and neither loop runs, so S has to be in place before either
  // array is.
  const std::int32_t nb = I.S ? I.S->nb : 0;
  if (I.inner)
    for (std::int32_t i = 0; i < nb; ++i) precon_free(I.inner[i], -1);
  if (I.direct)
    for (std::int32_t i = 0; i < nb; ++i) direct_free(I.direct[i]);
  _mork_free(I.inner);
  _mork_free(I.direct);
  I.inner = nullptr;
  I.direct = nullptr;
  // The inner solvers were set up on diagonal blocks that S owns, so they are released before it.
  sbmat_free(I.S);
  I.S = nullptr;
}

// Blocks lie row by row: with nb = 3, block (2, 1) is entry 2 * 3 + 1 = 7. A null result stands
// for a block without entries.
const smat* block(const sbmat& S, std::int32_t i, std::int32_t j) {
  return S.blocks[static_cast<std::size_t>(i) * S.nb + j];
}

int setup(precon* P, smat* A) {
  VANDRIX_MORK_CHECK(P != nullptr && P->M != nullptr);
  VANDRIX_MORK_CHECK(A != nullptr);
  block_gs_info& I = *info_of(P);
  clear(I);
  vdx::mork::debug_line(kUnit, "Setting up BLOCK GS preconditioner ...");
  if (A->m != A->n || A->is_complex != 0 || A->a == nullptr) {
    _mork_print_error_msg("BLOCKGS needs a real square matrix with values.");
    return 0;
  }
  const std::int32_t nb = P->ipar[0];
  // The test for nb below 1 comes first, so the cast never sees a negative count.
  if (nb < 1 || static_cast<std::uint32_t>(nb) > A->m) {
    _mork_print_error_msg("BLOCKGS: %d blocks for a matrix of order %u.", nb, A->m);
    return 0;
  }
  const std::int32_t method = P->ipar[1];
  if (method < kGs || method > kSor) {
    _mork_print_error_msg("Unknown method.");
    return 0;
  }
  const std::int32_t kind = P->ipar[2];
  const auto table = vdx::mork::kind_table();
  // The inner kind is recognized by its name in the table, so an index outside the table becomes
  // "unknown" and is refused below like every other unsupported kind.
  const char* kind_name = kind >= 0 && static_cast<std::size_t>(kind) < table.size() ? table[kind].name : "unknown";
  const bool use_ilut = strcasecmp(kind_name, "ILUT") == 0;
  const bool use_lu = strcasecmp(kind_name, "LU") == 0;
  if (!use_ilut && !use_lu) {
    _mork_print_error_msg("Preconditioner %s not supported.", kind_name);
    return 0;
  }
  // The block sizes: the given ones, or the even split.
  std::unique_ptr<std::uint32_t, void (*)(void*)> found(nullptr, _mork_free);
  const std::uint32_t* sizes = I.sizes;
  if (sizes) {
    // The sum is 64 bits wide so that large 32-bit sizes cannot wrap round to the matrix order.
    // The loop runs over nsizes, the length of the array, since ipar[0] may have changed after
    // creation; the comparison with nb follows it.
    std::uint64_t sum = 0;
    bool positive = true;
    for (std::int32_t i = 0; i < I.nsizes; ++i) {
      sum += sizes[i];
      positive = positive && sizes[i] > 0;
    }
    if (I.nsizes != nb || !positive || sum != A->m) {
      _mork_print_error_msg("BLOCKGS: the %d block sizes do not cut %d blocks of a matrix of order %u.", I.nsizes, nb,
                            A->m);
      return 0;
    }
  } else {
    found.reset(smat_find_blocks(A, nb, nullptr));
    sizes = found.get();
  }
  SbmatOwner S(sbmat_new(A, nb, sizes));
  sbmat_print_block_norms(S.get());
  // Ownership moves to the record before the solver arrays are allocated, because clear takes
  // their length from S when the set-up stops halfway.
  I.S = S.release();
  // Just one of the two arrays is allocated, and inner_solve tells the inner kind from which one
  // is set. Both start zeroed, so entries after a failed block are null when clear walks them.
  if (use_ilut)
    I.inner = static_cast<precon**>(_mork_calloc(static_cast<std::size_t>(nb), sizeof(precon*)));
  else
    I.direct = static_cast<direct_factorization**>(_mork_calloc(static_cast<std::size_t>(nb), sizeof(void*)));
  for (std::int32_t i = 0; i < nb; ++i) {
    smat* D = I.S->blocks[static_cast<std::size_t>(i) * nb + i];
    if (!D) {
      _mork_print_error_msg("BLOCKGS: diagonal block %d has no entries.", i);
      return 0;
    }
    if (use_ilut) {
      I.inner[i] = vdx::mork::block::ilut_of_block(D, kInnerFill, kInnerDrop);
      if (!I.inner[i]) {
        _mork_print_error_msg("BLOCKGS: the ILUT of block %d could not be set up.", i);
        return 0;
      }
    } else {
      int error = 0;
      I.direct[i] = direct_factorize(D, &error);
      if (!I.direct[i]) {
        _mork_print_error_msg("BLOCKGS: the LU factorization of block %d failed (%d).", i, error);
        return 0;
      }
    }
  }
  P->A = A;
  return 1;
}

// The views of one vector's block parts.
std::vector<vec> parts(vec* v, const sbmat& S) {
  // The views own no storage: each v points into the given vector, which must outlive them, and
  // writing through a view writes that vector. Sizes 2, 3, 4 give views starting at offsets 0, 2
  // and 5.
  std::vector<vec> out(static_cast<std::size_t>(S.nb));
  std::uint32_t first = 0;
  for (std::int32_t i = 0; i < S.nb; ++i) {
    vec_init(&out[static_cast<std::size_t>(i)], S.sizes[i]);
    out[static_cast<std::size_t>(i)].v = v->v + first;
    first += S.sizes[i];
  }
  return out;
}

// y := inner_i^-1 r.
void inner_solve(const block_gs_info& I, std::int32_t i, vec* y, vec* r) {
  if (I.inner) {
    vdx::mork::solve_precon(y, I.inner[i], r);
    return;
  }
  const int error = direct_solve(I.direct[i], y, r);
  // A failed direct solve is logged and then trips the check, which ends the whole apply instead
  // of letting the sweep go on with a bad block.
  if (error != 0) {
    _mork_print_error_msg("BLOCKGS: the solve with block %d failed (%d).", i, error);
    VANDRIX_MORK_CHECK(error == 0);
  }
}

vec* apply(vec* y, precon* P, const vec* x) {
  block_gs_info* I = info_of(P);
  if (!I || !I->S) {
    _mork_print_error_msg("BLOCKGS: the preconditioner is not set up.");
    return nullptr;
  }
  VANDRIX_MORK_CHECK(x != nullptr);
  const sbmat& S = *I->S;
  const std::int32_t n = S.m, nb = S.nb;
  if (x->n != n || x->is_complex != 0 || (y && (y->n != n || y->is_complex != 0))) {
    _mork_print_error_msg("BLOCKGS: the vector does not fit the preconditioner.");
    return nullptr;
  }
  // The method is read from the parameters at each apply, not fixed by the set-up, hence the
  // second range test. Changing it between applies needs no new set-up, since the blocks and inner
  // solvers are the same for all four.
  const std::int32_t method = P->ipar[1];
  if (method < kGs || method > kSor) {
    _mork_print_error_msg("Unknown method.");
    return nullptr;
  }
  const double omega = P->dpar[0];
  // x read throughout the sweeps: a copy when it is also the result.
  VecOwner x_copy(y && y->v == x->v ? vec_copy(nullptr, x) : nullptr);
  VecOwner made(y ? nullptr : vec_new_zero(static_cast<std::uint32_t>(n), 0));
  vec* out = y ? y : made.get();
  vec* in = x_copy ? x_copy.get() : const_cast<vec*>(x);
  std::vector<vec> xv = parts(in, S), yv = parts(out, S);
  // Holds the right-hand sides of the GS and SGS steps, so the coupling products are subtracted
  // there and x stays as it was.
  VecOwner work(vec_new_zero(static_cast<std::uint32_t>(n), 0));
  std::vector<vec> rv = parts(work.get(), S);
  auto at = [](std::vector<vec>& v, std::int32_t i) { return &v[static_cast<std::size_t>(i)]; };

  // r_j := x_j - sum_{k in [from, to)} A_jk y_k (k != j)
  auto residual_part = [&](std::int32_t j, std::int32_t from, std::int32_t to) {
    // Each call starts again from x_j, so nothing from an earlier sweep remains in r. Only y_k
    // with k in the given range are read, and those must already be computed.
    vec* r = at(rv, j);
    vec_copy(r, at(xv, j));
    for (std::int32_t k = from; k < to; ++k)
      if (k != j)
        if (const smat* C = block(S, j, k)) smat_gemv(C, at(yv, k), r, -1.0, 1.0);
    return r;
  };

  switch (method) {
    case kJac:
      for (std::int32_t j = 0; j < nb; ++j) inner_solve(*I, j, at(yv, j), at(xv, j));
      break;
    case kSor:
      for (std::int32_t j = 0; j < nb; ++j) {
        vec* yj = at(yv, j);
        const vec* xj = at(xv, j);
        inner_solve(*I, j, yj, at(xv, j));
        // The blend reads x_j after the solve has written y_j, which is why shared storage needs
        // the copy above. With omega 1.5, an inner result of 4 and x = 2 give 1.5 * 4 - 0.5 * 2 =
        // 5.
        for (std::int32_t k = 0; k < yj->n; ++k) yj->v[k] = omega * yj->v[k] + (1.0 - omega) * xj->v[k];
      }
      break;
    case kGs:
    case kSgs:
      // The range [0, j) takes in only blocks this sweep has finished, so old contents of a
      // caller's y do not enter the residual.
      for (std::int32_t j = 0; j < nb; ++j) inner_solve(*I, j, at(yv, j), residual_part(j, 0, j));
      // The backward sweep starts at nb - 2 because the last block's forward step already used all
      // other blocks, and repeating it would give the same right-hand side. For nb = 3 it visits
      // blocks 1 and 0; for nb = 1 it does nothing.
      if (method == kSgs)
        for (std::int32_t i = nb - 2; i >= 0; --i) inner_solve(*I, i, at(yv, i), residual_part(i, 0, nb));
      break;
    default:
      break;
  }
  // A new vector passes to the caller only here; on an earlier exit its owner frees it.
  made.release();
  return out;
}

}  // namespace

extern "C" {

// The parameter defaults are omega 1.0, three blocks, the GS method and LU as inner kind.
constinit const precon block_gs_class = {"BLOCKGS",
                                         precon_block_gs,
                                         nullptr,
                                         precon_block_gs_create,
                                         precon_block_gs_setup,
                                         precon_block_gs_free,
                                         nullptr,
                                         nullptr,
                                         {1.0},
                                         {3, kGs, kInnerLu},
                                         0,
                                         0,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr};

precon* precon_block_gs_create() {
  return vdx::mork::guarded<precon*>(nullptr, [] {
    // Plain _mork_free is enough as deleter, because M is attached in the last step before the
    // release.
    std::unique_ptr<precon, void (*)(precon*)> P(vdx::mork::precon_from_template(block_gs_class),
                                                 [](precon* q) { _mork_free(q); });
    P->M = _mork_calloc(1, sizeof(block_gs_info));
    return P.release();
  });
}

precon* precon_block_gs_create_param(int nb, const int* sizes, int method, double omega) {
  return vdx::mork::guarded<precon*>(nullptr, [&]() -> precon* {
    VANDRIX_MORK_CHECK(nb >= 1);
    if (method < kGs || method > kSor) {
      _mork_print_error_msg("Unknown method.");
      return nullptr;
    }
    _mork_print_stat_msg("Setting up BLOCK GS preconditioner (%d, %s, %f)", nb, method_name(method), omega);
    // From here on the record has kind data, so a failure below has to go through precon_free
    // rather than a plain free.
    std::unique_ptr<precon, void (*)(precon*)> P(precon_block_gs_create(), [](precon* q) { precon_free(q, -1); });
    VANDRIX_MORK_CHECK(P != nullptr);
    std::snprintf(P->name, sizeof P->name, "BLOCK-%s", method_name(method));
    P->ipar[0] = nb;
    P->ipar[1] = method;
    P->dpar[0] = omega;
    if (sizes) {
      block_gs_info& I = *info_of(P.get());
      I.sizes = static_cast<std::uint32_t*>(_mork_calloc(static_cast<std::size_t>(nb), sizeof(std::uint32_t)));
      I.nsizes = nb;
      for (int i = 0; i < nb; ++i) {
        // Only negative sizes are stopped here. A zero size, or a sum that misses the matrix
        // order, shows up at the set-up, when the matrix is known.
        VANDRIX_MORK_CHECK(sizes[i] >= 0);
        I.sizes[i] = static_cast<std::uint32_t>(sizes[i]);
      }
    }
    return P.release();
  });
}

int precon_block_gs_setup(precon* P, smat* A) {
  if (!vdx::mork::setup_admits(P, A)) return 0;
  const int result = vdx::mork::guarded(0, [&] { return setup(P, A); });
  // Covers both a refusal and a failure caught by the guard, so a record never keeps a partial
  // set-up. The given sizes stay for another attempt.
  if (result == 0 && info_of(P)) clear(*info_of(P));
  return result;
}

vec* precon_block_gs(vec* y, precon* P, vec* x) {
  return vdx::mork::guarded<vec*>(nullptr, [&] { return apply(y, P, x); });
}

void precon_block_gs_free(precon* P, int /*phase*/) {
  if (!P) return;
  if (block_gs_info* I = info_of(P)) {
    clear(*I);
    // clear leaves the given sizes alone, so they are released here, before the kind data that
    // points to them.
    _mork_free(I->sizes);
    _mork_free(I);
  }
  _mork_free(P);
}

}  // extern "C"
