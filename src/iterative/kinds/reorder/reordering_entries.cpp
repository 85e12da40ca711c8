// The by-address reordering entries for hosts.
#include "iterative/kinds/reorder/reordering_entries.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "iterative/kinds/reorder/matching.h"
#include "iterative/kinds/reorder/ordering.h"
#include "iterative/kinds/reorder/sym2x2.h"
#include "iterative/linalg/caller_csr.h"
#include "iterative/runtime/mork_runtime.h"

namespace {

using vdx::mork::CallerMatrix;

// The checks of a caller's 1-based CSR, O(n + nnz); false after an error line.
bool usable(const char* entry, const int* n, const int* ia, const int* ja, const double* a, bool upper) {
  // ja is not tested here, because a matrix without entries may come with a null ja; the test
  // below asks for it once ia shows that entries exist.
  if (!n || *n < 0 || !ia || !a) {
    _mork_print_error_msg("%s: missing arguments or n < 0.", entry);
    return false;
  }
  const int m = *n;
  if (ia[0] != 1) {
    _mork_print_error_msg("%s: ia[0] must be 1.", entry);
    return false;
  }
  // Together with ia[0] = 1 this keeps every row's range inside 0..ia[n]-2, so the column loop
  // below can index ja without further bounds tests. It has to run first.
  for (int i = 0; i < m; ++i)
    if (ia[i + 1] < ia[i]) {
      _mork_print_error_msg("%s: ia decreases at row %d.", entry, i + 1);
      return false;
    }
  if (ia[m] - 1 > 0 && !ja) {
    _mork_print_error_msg("%s: ja is missing.", entry);
    return false;
  }
  for (int i = 0; i < m; ++i)
    for (int k = ia[i] - 1; k < ia[i + 1] - 1; ++k) {
      const int c = ja[k];
      // The first entry of a row has no predecessor to compare with, hence the k == ia[i] - 1
      // alternative. In an upper triangle the column may not be below the 1-based row number i +
      // 1: in the second row (i = 1) column 1 is refused and column 2, the diagonal, is accepted.
      const bool ok = c >= 1 && c <= m && (!upper || c >= i + 1) && (k == ia[i] - 1 || c > ja[k - 1]);
      if (!ok) {
        _mork_print_error_msg("%s: bad column %d in row %d.", entry, c, i + 1);
        return false;
      }
    }
  return true;
}

bool present(const char* entry, std::initializer_list<const void*> arrays) {
  for (const void* p : arrays)
    if (!p) {
      _mork_print_error_msg("%s: missing output arrays.", entry);
      return false;
    }
  return true;
}

// P S A S P^T of the symmetric A, 1-based into the output arrays.
void write_scaled_permuted(const smat* A, const perm* p, const vec* s, int* ia_out, int* ja_out, double* a_out) {
  // The scaling is applied to a copy before the permutation, because s is indexed by old row and
  // column numbers; after smat_copy_permute those numbers no longer match. B and C are plain
  // pointers, so the catch block frees B when the permuted copy fails.
  smat* B = smat_copy(A);
  smat* C = nullptr;
  try {
    for (std::uint32_t i = 0; i < B->m; ++i)
      for (std::int32_t k = B->ia[i]; k < B->ia[i + 1]; ++k) B->a[k] *= s->v[i] * s->v[B->ja[k]];
    C = smat_copy_permute(B, p);
  } catch (...) {
    smat_free(B);
    throw;
  }
  smat_free(B);
  for (std::uint32_t i = 0; i <= C->m; ++i) ia_out[i] = C->ia[i] + 1;
  for (std::int32_t k = 0; k < C->ia[C->m]; ++k) {
    ja_out[k] = C->ja[k] + 1;
    a_out[k] = C->a[k];
  }
  smat_free(C);
}

using vdx::mork::reorder::Owner;

// The order, the scaling and the block numbers of a run, kept until everything succeeded.
struct Outputs {
  Owner<perm> p;
  Owner<vec> s;
  std::vector<int> blocks;
  explicit Outputs(std::uint32_t n) : p(perm_new(n)), s(vec_new(n)), blocks(n) {}
};

// P S A S P^T with out's order and scaling into the caller's output arrays (written only once
// the whole product is there).
void write_matrix(const smat* A, const Outputs& out, int nnz, int* ia_out, int* ja_out, double* a_out) {
  // The temporaries hold exactly nnz entries, which relies on the permuted matrix having as many
  // entries as A.
  std::vector<int> ia1(A->m + 1), ja1(nnz);
  std::vector<double> a1(nnz);
  write_scaled_permuted(A, out.p.get(), out.s.get(), ia1.data(), ja1.data(), a1.data());
  std::copy(ia1.begin(), ia1.end(), ia_out);
  std::copy(ja1.begin(), ja1.end(), ja_out);
  std::copy(a1.begin(), a1.end(), a_out);
}

void write_order(const Outputs& out, int* perm_out, double* scale, int* blocks) {
  const std::uint32_t n = out.p->n;
  std::copy(out.p->p, out.p->p + n, perm_out);
  std::copy(out.s->v, out.s->v + n, scale);
  // A null blocks means that the entry returns no block numbers, as in smat_reordering_scaling_.
  if (blocks) std::copy(out.blocks.begin(), out.blocks.end(), blocks);
}

// The 2x2 symmetrisation of the caller's matrix with the given fill ordering; the block
// number of every position from the 1x1 marks.
void symmetrize(const smat* A, smat_order_fn order, Outputs& out) {
  Owner<bitvec> x1(bitvec_new(A->m));
  smat_symmetrize_combine_2x2_frr(A, out.p.get(), out.s.get(), smat_unsym_reordering_mps, order, x1.get(), nullptr);
  int block = 0;
  // A set mark makes a block of one position; a clear mark takes the following position into the
  // same block and steps over it, so that position's own mark is not read. Marks 1, 0, 0, 1 give
  // the blocks 0, 1, 1, 2. The k + 1 < m test keeps a clear mark on the last position from writing
  // past the end.
  for (std::uint32_t k = 0; k < A->m; ++block) {
    out.blocks[k] = block;
    if (!bitvec_is_set(x1.get(), k) && k + 1 < A->m) out.blocks[++k] = block;
    ++k;
  }
}

// Turns the guarded run's 0 into the entries' success value 1 and passes the negative codes
// through.
int finish(int status) { return status == 0 ? 1 : status; }

}  // namespace

extern "C" {

int smat_reordering_vandrix_wsmp_(const int* n, const int* ia, const int* ja, const double* a, int* ia_out, int* ja_out,
                                  double* a_out, int* perm_out, double* scale, int* blocks, int keep) {
  constexpr char kEntry[] = "smat_reordering_vandrix_wsmp_";
  if (!usable(kEntry, n, ia, ja, a, true) || !present(kEntry, {ia_out, ja_out, a_out, perm_out, scale}) ||
      (keep == 0 && !present(kEntry, {blocks})))
    return -1;
  const int m = *n;
  // With keep set, perm_out and scale are inputs. They are checked before the run because the
  // permuted copy indexes by them: n values that are in range and distinct form a bijection. The
  // range tests stand before the lookup in seen, which would otherwise read out of bounds.
  if (keep != 0) {
    std::vector<char> seen(m, 0);
    for (int i = 0; i < m; ++i) {
      if (perm_out[i] < 0 || perm_out[i] >= m || seen[perm_out[i]] || !std::isfinite(scale[i])) {
        _mork_print_error_msg("%s: the given perm is not a permutation or scale not finite.", kEntry);
        return -1;
      }
      seen[perm_out[i]] = 1;
    }
  }
  return finish(vdx::mork::run_guarded([&] {
    CallerMatrix A(m, ia, ja, a, true);
    Outputs out(m);
    if (keep == 0) {
      symmetrize(A.get(), smat_reordering_metis, out);
    } else {
      std::copy(perm_out, perm_out + m, out.p->p);
      std::copy(scale, scale + m, out.s->v);
    }
    write_matrix(A.get(), out, ia[m] - 1, ia_out, ja_out, a_out);
    // Comes after write_matrix, whose allocations can still fail; from here on there are only
    // plain copies, so a failed run leaves perm_out, scale and blocks as they were.
    if (keep == 0) write_order(out, perm_out, scale, blocks);
  }));
}

int smat_reordering_match_rcm_(const int* n, const int* ia, const int* ja, const double* a, int* ia_out, int* ja_out,
                               double* a_out, int* perm_out, double* scale, int* blocks) {
  constexpr char kEntry[] = "smat_reordering_match_rcm_";
  if (!usable(kEntry, n, ia, ja, a, true) || !present(kEntry, {ia_out, ja_out, a_out, perm_out, scale, blocks}))
    return -1;
  const int m = *n;
  constexpr char kLine[] =
      "Returning Symmetric Weighted Matching Ordering + Reverse Cuthill-McKee + Scaling reordering ...";
  std::printf("%s %d\n", kLine, m);
  std::printf("%s %d\n", kLine, ia[0]);
  // An empty matrix has no first entry, so 0 is printed instead of reading ja[0] or a[0].
  std::printf("%s %d\n", kLine, m > 0 && ia[m] > 1 ? ja[0] : 0);
  std::printf("%s %e\n", kLine, m > 0 && ia[m] > 1 ? a[0] : 0.0);
  std::fflush(stdout);
  return finish(vdx::mork::run_guarded([&] {
    CallerMatrix A(m, ia, ja, a, true);
    Outputs out(m);
    // Only the block numbers of this run reach the caller; its order and scaling are replaced
    // below. A failure of the matching or of the ordering still fails the whole entry.
    symmetrize(A.get(), smat_reordering_rcm, out);
    std::printf("Set scaling to one e\n");
    std::fflush(stdout);
    perm_ident(out.p.get());
    vec_set(out.s.get(), 1.0);
    write_matrix(A.get(), out, ia[m] - 1, ia_out, ja_out, a_out);
    write_order(out, perm_out, scale, blocks);
  }));
}

int smat_reordering_scaling_(const int* n, const int* ia, const int* ja, double* a, int* perm_out, double* scale) {
  constexpr char kEntry[] = "smat_reordering_scaling_";
  if (!usable(kEntry, n, ia, ja, a, true) || !present(kEntry, {perm_out, scale})) return -1;
  const int m = *n;
  return finish(vdx::mork::run_guarded([&] {
    CallerMatrix A(m, ia, ja, a, true);
    Outputs out(m);
    Owner<bitvec> x1(bitvec_new(m));
    // The scaling form returns before any fill ordering, so smat_reordering_rcm is passed but not
    // called. x1 has to be supplied although its marks are dropped here.
    smat_symmetrize_scaling_frr(A.get(), out.p.get(), out.s.get(), smat_unsym_reordering_mps, smat_reordering_rcm,
                                x1.get());
    write_order(out, perm_out, scale, nullptr);
    // The in-place scaling is last, after everything that can fail, so a is either fully scaled or
    // untouched. ja is still the caller's 1-based array, hence the - 1.
    for (int i = 0; i < m; ++i)
      for (int k = ia[i] - 1; k < ia[i + 1] - 1; ++k) a[k] *= scale[i] * scale[ja[k] - 1];
  }));
}

int smat_reordering_spikercm_(const int* n, const int* ia, const int* ja, const double* a, int* perm_out) {
  constexpr char kEntry[] = "smat_reordering_spikercm_";
  if (!usable(kEntry, n, ia, ja, a, false) || !present(kEntry, {perm_out})) return -1;
  const int m = *n;
  return finish(vdx::mork::run_guarded([&] {
    // The general matrix may hold entries on both sides of the diagonal, so neither the check
    // above nor this copy treats it as an upper triangle.
    CallerMatrix A(m, ia, ja, a, false);
    Owner<perm> p(perm_new(m));
    smat_reordering_rcm(A.get(), p.get());
    std::copy(p->p, p->p + m, perm_out);
  }));
}

}  // extern "C"
