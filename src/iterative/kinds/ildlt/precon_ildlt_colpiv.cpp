// The incomplete LDL^T kind with column 2x2 pivoting ILDLT_COLPIV and the symmetric exchange
// that brings a column's partner next to its pivot.
#include "iterative/kinds/ildlt/precon_ildlt_colpiv.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "iterative/kinds/ildlt/precon_ildlt_sp.h"
#include "iterative/kinds/ildlt/precon_ildlt_stpiv_factorize.h"
#include "iterative/kinds/ildlt/precon_ildlt_stpiv_kernels.h"
#include "iterative/runtime/mork_runtime.h"

namespace vdx::mork::ildlt {

// Brings the row chosen as partner of pivot k to position k+1 of a partly built LDL^T factor, and
// binds the column variant of the factorization to the shared kind operations. The exchange must
// keep three things in step: the permutation with its inverse, the working column k, and the
// pending row labels of the earlier columns. Create and set-up go through kColpiv, while apply and
// free forward to the ILDLT_STPIV functions, since both kinds keep the same record.
void exchange_in_L(IldltCore<double>& c, std::int64_t k, std::int64_t q, std::int64_t cnt1,
                   std::vector<std::uint8_t>& moved) {
  const std::int64_t dd = c.delay_diff_;
  // Permutation positions and the row labels of L are shifted by delay_diff_, while w1_, mrk1_ and
  // pos1_ are not. With k = 2, q = 5 and a shift of 1, w[3] and w[5] trade but the labels are 4
  // and 6.
  const auto e1 = static_cast<std::int32_t>(k + 1 + dd), eq = static_cast<std::int32_t>(q + dd);
  const std::int32_t orig1 = c.inv_perm_[static_cast<std::size_t>(e1)];
  const std::int32_t origq = c.inv_perm_[static_cast<std::size_t>(eq)];
  VANDRIX_MORK_CHECK(q > k + 1 && q < c.n_ && orig1 >= 0 && origq >= 0);
  c.inv_perm_[static_cast<std::size_t>(e1)] = origq;
  c.inv_perm_[static_cast<std::size_t>(eq)] = orig1;
  c.perm_[origq] = e1;
  c.perm_[orig1] = eq;
  // Column k: its entry of row origq moves to k+1.
  double* w = values<double>(c.w1_);
  if (mark_is_set(c.mrk1_, k + 1)) {
    std::swap(w[k + 1], w[q]);
  } else {
    // Row k+1 had no entry, so the one at q moves and its old place is zeroed and unmarked. Its
    // list position is renamed rather than added, so cnt1 stays valid.
    w[k + 1] = w[q];
    w[q] = 0.0;
    mark_set(c.mrk1_, k + 1);
    mark_unset(c.mrk1_, q);
    for (std::int64_t i = 0; i < cnt1; ++i)
      if (c.pos1_[i] == q) c.pos1_[i] = static_cast<std::int32_t>(k + 1);
  }
  // The earlier columns: their pending slots of the two rows trade labels (once for a column
  // in both lists), then the pending part is in row order again.
  std::int32_t* ja = c.L_rows();
  const std::int32_t* ia = c.L_starts();
  auto relabel = [&](std::int64_t u) {
    // The slots of a 2x2 pivot's columns come in pairs, and the label is read and rewritten at the
    // first slot of each.
    const std::int64_t step = c.is_2x2(u) ? 2 : 1;
    const std::int64_t from = c.firstL_[static_cast<std::size_t>(u)];
    for (std::int64_t s = from; s < ia[u + 1]; s += step) {
      if (ja[s] == e1)
        ja[s] = eq;
      else if (ja[s] == eq)
        ja[s] = e1;
    }
    // Trading labels can break the order: with e1 = 4 and eq = 6, pending rows 4, 5 become 6, 5.
    c.sort_pending(u, from);
  };
  // The row lists are indexed by original row, so they follow their rows through the exchange and
  // are not swapped themselves.
  const jdxlist* lq = c.row_lists_[static_cast<std::size_t>(origq)];
  const jdxlist* l1 = c.row_lists_[static_cast<std::size_t>(orig1)];
  for (std::int32_t t = 0; t < lq->nentries; ++t) {
    const std::int64_t u = lq->entries[t];
    // Without this flag the second pass would trade the labels of a shared column back.
    moved[static_cast<std::size_t>(u)] = 1;
    relabel(u);
  }
  for (std::int32_t t = 0; t < l1->nentries; ++t) {
    const std::int64_t u = l1->entries[t];
    if (!moved[static_cast<std::size_t>(u)]) relabel(u);
  }
  // Clearing through the same list leaves moved all zero for the next call, provided it was so on
  // entry.
  for (std::int32_t t = 0; t < lq->nentries; ++t) moved[lq->entries[t]] = 0;
}

}  // namespace vdx::mork::ildlt

namespace {

constexpr char kUnit[] = "src/MORK/corelib/precon_ildlt_colpiv";
// Accepts 2x2 modes 1 and 2, and returns slots rather than entries from the set-up.
constexpr vdx::mork::ildlt::KindOps kColpiv{&ildlt_colpiv_class, "ILDLT_COLPIV", kUnit, kIldltColumnPartner, 2, false};

}  // namespace

extern "C" {

constinit const precon ildlt_colpiv_class =
    vdx::mork::ildlt::kind_template("ILDLT_COLPIV", precon_ildlt_colpiv_apply, precon_ildlt_colpiv_create,
                                    precon_ildlt_colpiv_setup, precon_ildlt_colpiv_free);

precon* precon_ildlt_colpiv_create() { return vdx::mork::ildlt::kind_create(kColpiv); }

precon* precon_ildlt_colpiv_create_param(int drop_style, int small_pivot_mode, int mode_2x2, int max_fill_strat,
                                         int compensation, vec* compens_target, double drop, double t1x1, double t2x2,
                                         double fill, ::perm* perm) {
  // The last argument marks the new record as real.
  return vdx::mork::ildlt::kind_create_param(kColpiv, drop_style, small_pivot_mode, mode_2x2, max_fill_strat,
                                             compensation, compens_target, drop, t1x1, t2x2, fill, perm, 0);
}

int precon_ildlt_colpiv_setup(precon* P, smat* A) { return vdx::mork::ildlt::kind_setup(kColpiv, P, A); }

vec* precon_ildlt_colpiv_apply(vec* x, precon* P, vec* b) { return precon_ildlt_stpiv_apply(x, P, b); }

void precon_ildlt_colpiv_free(precon* P, int phase) { precon_ildlt_stpiv_free(P, phase); }

}  // extern "C"

int precon_ildlt_colpiv_factorize(ildlt_info* info, int drop_style, int max_fill_strat, int small_pivot_mode,
                                  int mode_2x2, int compensation, double drop, double fill, double t1x1, double t2x2,
                                  double kappa, const vec* compens_target, int schur_flag, const smat* A) {
  // Here kappa and schur_flag are the caller's, whereas the set-up path fixes them at -1 and 0.
  return ildlt_factorize_variant(kIldltColumnPartner, info, drop_style, max_fill_strat, small_pivot_mode, mode_2x2,
                                 compensation, drop, fill, t1x1, t2x2, kappa, compens_target, 0, schur_flag, A);
}
