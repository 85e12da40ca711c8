// The level split of an incomplete LDL^T factor into the factor of its leading rows, the
// coupling block and the Schur part; the accessors of the factor record.
#include <complex>
#include <cstdint>

#include "iterative/kinds/ildlt/precon_ildlt_stpiv.h"
#include "iterative/kinds/ildlt/precon_ildlt_stpiv_kernels.h"
#include "iterative/linalg/smat_internal.h"
#include "iterative/runtime/mork_runtime.h"
#include "iterative/runtime/utils_sort.h"

namespace {

// Splits a finished factor into the levels of a multilevel scheme and turns its compact storage
// into ordinary matrices. Each entry point picks the real or complex template from the record's
// flag, and the templates check the factor's shape through factor_of before indexing anything. The
// split reads the delayed rows and the coupling slots first, then compacts L in place, so the
// record afterwards describes the leading rows alone. The accessors for L and D build new matrices
// and leave the record as it is.
constexpr char kUnit[] = "src/MORK/corelib/precon_ildlt_stpiv";

using namespace vdx::mork::ildlt;
using cplx = std::complex<double>;
using Owned = vdx::mork::smat_detail::Owned;

template <class T>
T* values_of(smat* A) noexcept {
  return reinterpret_cast<T*>(A->a);
}

template <class T>
int matrix_type(bool sym) noexcept {
  // Bit 1 marks complex values and bit 0 symmetric storage: a complex symmetric matrix gets 2 + 1
  // = 3, a real general one 0.
  return (is_complex_v<T> ? 2 : 0) + (sym ? 1 : 0);
}

// S and V are both built before L is changed, because the compaction overwrites the slots they are
// read from. A failed check or allocation up to that point therefore leaves the record intact.
template <class T>
void split(ildlt_info* info, std::int32_t nF, smat** V_out, smat** S_out) {
  const Factor<T> f = factor_of<T>(info);
  const std::int64_t n = f.n;
  VANDRIX_MORK_CHECK(nF >= 0 && nF <= n);
  const std::int64_t nC = n - nF;
  // nF falls between blocks, and the delayed rows hold 1x1 pivots, one slot per entry.
  std::int64_t j = 0;
  while (j < nF) j += f.is_2x2(j) ? 2 : 1;
  // The walk steps over whole blocks, so a cut block overshoots: with nF = 3 and a block on rows 2
  // and 3, j goes 0, 1, 2, 4 and the check fails.
  VANDRIX_MORK_CHECK(j == nF);
  // S takes only D and single slots from these rows; a 2x2 block here would lose its off-diagonal
  // E and have its slot pairs misread as separate entries.
  for (std::int64_t l = nF; l < n; ++l) VANDRIX_MORK_CHECK(!f.is_2x2(l));
  smat* L = info->L;
  std::int32_t* ia = L->ia;
  std::int32_t* ja = L->ja;
  T* a = values_of<T>(L);

  // S: row l - nF is (l - nF, D[l]) and the slots of row l, columns reduced by nF, sorted.
  const std::int64_t s_count = nC + (ia[n] - ia[nF]);
  Owned S(smat_new_nnz(static_cast<std::uint32_t>(nC), static_cast<std::uint32_t>(nC),
                       vdx::mork::smat_detail::checked_count(s_count, "precon_ildlt_stpiv_fc_split"),
                       matrix_type<T>(true)));
  {
    T* sa = values_of<T>(S.A);
    std::int64_t pos = 0;
    S.A->ia[0] = 0;
    for (std::int64_t l = nF; l < n; ++l) {
      S.A->ja[pos] = static_cast<std::int32_t>(l - nF);
      sa[pos++] = f.D[l];
      for (std::int64_t s = ia[l]; s < ia[l + 1]; ++s) {
        // With l < ja[s] < n the reduced column lies right of the diagonal and inside S, so S is a
        // valid upper triangle.
        check_row(ja[s], l, n);
        S.A->ja[pos] = static_cast<std::int32_t>(ja[s] - nF);
        sa[pos++] = a[s];
      }
      S.A->ia[l - nF + 1] = static_cast<std::int32_t>(pos);
      sort_row_qs(S.A, static_cast<std::uint32_t>(l - nF), 1);
    }
  }
  smat_is_consistent(S.A);  // findings go to the log

  // V: the slots of the factored columns whose row lies in the Schur part, in their order;
  // a 2x2 block's first values go to row k, its second values to row k+1.
  std::int64_t v_count = 0;
  for (std::int64_t k = 0; k < nF;) {
    const bool pair = f.is_2x2(k);
    const int step = pair ? 2 : 1;
    for (std::int64_t s = ia[k]; s < ia[k + 1]; s += step) {
      check_row(ja[s], k + step - 1, n);
      // A pair shares one row index but yields an entry in both rows of V, hence the count grows
      // by step.
      if (ja[s] >= nF) v_count += step;
    }
    k += step;
  }
  Owned V(smat_new_nnz(static_cast<std::uint32_t>(nF), static_cast<std::uint32_t>(nC),
                       vdx::mork::smat_detail::checked_count(v_count, "precon_ildlt_stpiv_fc_split"),
                       matrix_type<T>(false)));
  {
    T* va = values_of<T>(V.A);
    std::int64_t pos = 0;
    V.A->ia[0] = 0;
    for (std::int64_t k = 0; k < nF;) {
      const bool pair = f.is_2x2(k);
      const int step = pair ? 2 : 1;
      // The block's slot list is walked once per row. With nF = 5 and a pair of row 7, row k gets
      // a[s] and row k+1 gets a[s+1], both in column 2.
      for (int c = 0; c < step; ++c) {
        for (std::int64_t s = ia[k]; s < ia[k + 1]; s += step) {
          if (ja[s] < nF) continue;
          V.A->ja[pos] = static_cast<std::int32_t>(ja[s] - nF);
          va[pos++] = a[s + c];
        }
        V.A->ia[k + c + 1] = static_cast<std::int32_t>(pos);
      }
      k += step;
    }
  }

  // Nothing can fail from here on. L keeps its slots (pairs) with rows below nF, moved to the
  // front in order.
  if (nF < n) {
    // Moving forward in place works because pos never passes s: a slot is read before anything is
    // written over it.
    std::int64_t pos = 0;
    // b carries the old start of column k, since ia[k] is overwritten with the new one before the
    // slots are read. ia[k+1] still holds its old value at that time.
    std::int64_t b = ia[0];
    for (std::int64_t k = 0; k < nF; ++k) {
      const std::int64_t e = ia[k + 1];
      // The second column of a block also has step 2, but its range is empty, so it just receives
      // the start pos and stays empty, as the passes require.
      const int step = f.is_2x2(k) ? 2 : 1;
      ia[k] = static_cast<std::int32_t>(pos);
      for (std::int64_t s = b; s < e; s += step) {
        if (ja[s] >= nF) continue;
        for (int c = 0; c < step; ++c) {
          ja[pos] = ja[s + c];
          a[pos] = a[s + c];
          ++pos;
        }
      }
      b = e;
    }
    ia[nF] = static_cast<std::int32_t>(pos);
    L->m = L->n = static_cast<std::uint32_t>(nF);
    L->nnz = static_cast<std::uint32_t>(pos);
    if (pos > 0) {
      // A refused shrink keeps the larger block, which serves as well.
      try {
        vdx::core::csr::CsrTraits<smat>::resize(L, pos, is_complex_v<T> ? 2 : 1);
      } catch (...) {
      }
    }
    // Only the lengths of D and E shrink; their leading values already sit in place.
    info->D->n = nF;
    info->E->n = nF;
    bitvec* bits = info->is_2x2;
    bits->size = static_cast<std::uint32_t>(nF);
    // Rounds up to whole words: nF = 32 gives 1 and nF = 33 gives 2.
    bits->nwords = nF == 0 ? 0 : static_cast<std::uint32_t>((nF - 1) / 32 + 1);
    // Clears the bits from nF on in the last word; nF = 33 keeps only bit 0 of word 1. A multiple
    // of 32 has no partial word to mask.
    if (nF % 32 != 0) bits->words[nF / 32] &= (1u << (nF % 32)) - 1u;
  }
  vdx::mork::debug_line(kUnit, "Level split: %d factored rows, %lld delayed rows.", nF, static_cast<long long>(nC));
  *V_out = V.release();
  *S_out = S.release();
}

// Row k of the result is column k of L with its implied unit diagonal written out, so read by rows
// the matrix is the transpose of L. A block's slot pairs are separated into two rows with the same
// column pattern.
template <class T>
smat* get_L(const ildlt_info* info) {
  const Factor<T> f = factor_of<T>(info);
  const std::int64_t n = f.n;
  // A pair occupies two slots and gives one entry in each of two rows, so the slot count plus n
  // diagonals is exact for blocks too.
  const std::int64_t count = n + (f.ia[n] - f.ia[0]);
  Owned M(smat_new_nnz(static_cast<std::uint32_t>(n), static_cast<std::uint32_t>(n),
                       vdx::mork::smat_detail::checked_count(count, "precon_ildlt_stpiv_get_L"), matrix_type<T>(false)));
  T* ma = values_of<T>(M.A);
  std::int64_t pos = 0;
  M.A->ia[0] = 0;
  for (std::int64_t k = 0; k < n;) {
    const int step = f.is_2x2(k) ? 2 : 1;
    for (int c = 0; c < step; ++c) {
      M.A->ja[pos] = static_cast<std::int32_t>(k + c);
      ma[pos++] = T(1.0);
      for (std::int64_t s = f.ia[k]; s < f.ia[k + 1]; s += step) {
        check_row(f.ja[s], k + step - 1, n);
        M.A->ja[pos] = f.ja[s];
        ma[pos++] = f.a[s + c];
      }
      M.A->ia[k + c + 1] = static_cast<std::int32_t>(pos);
      sort_row_qs(M.A, static_cast<std::uint32_t>(k + c), 1);
    }
    k += step;
  }
  return M.release();
}

// Stores the upper triangle only, so each block's off-diagonal appears once. For n = 3 with a
// block on rows 0 and 1, there are 4 entries and the row starts are 0, 2, 3, 4.
template <class T>
smat* get_D(const ildlt_info* info) {
  const Factor<T> f = factor_of<T>(info);
  const std::int64_t n = f.n;
  std::int64_t count = n;
  for (std::int64_t k = 0; k < n; k += f.is_2x2(k) ? 2 : 1)
    if (f.is_2x2(k)) ++count;
  Owned M(smat_new_nnz(static_cast<std::uint32_t>(n), static_cast<std::uint32_t>(n),
                       vdx::mork::smat_detail::checked_count(count, "precon_ildlt_stpiv_get_D"), matrix_type<T>(true)));
  T* ma = values_of<T>(M.A);
  std::int64_t pos = 0;
  M.A->ia[0] = 0;
  for (std::int64_t k = 0; k < n;) {
    const bool pair = f.is_2x2(k);
    M.A->ja[pos] = static_cast<std::int32_t>(k);
    ma[pos++] = f.D[k];
    if (pair) {
      M.A->ja[pos] = static_cast<std::int32_t>(k + 1);
      ma[pos++] = f.E[k];
      M.A->ia[k + 1] = static_cast<std::int32_t>(pos);
      M.A->ja[pos] = static_cast<std::int32_t>(k + 1);
      ma[pos++] = f.D[k + 1];
    }
    const std::int64_t last = pair ? k + 1 : k;
    M.A->ia[last + 1] = static_cast<std::int32_t>(pos);
    k = last + 1;
  }
  return M.release();
}

}  // namespace

// On return the caller owns V and S, while info is the same record, reduced to its first nF rows.
// Its perm keeps the full length and order.
ildlt_info* precon_ildlt_stpiv_fc_split(ildlt_info* info, std::int32_t nF, smat** V_out, smat** S_out) {
  VANDRIX_MORK_CHECK(info != nullptr && V_out != nullptr && S_out != nullptr);
  if (info->is_complex)
    split<cplx>(info, nF, V_out, S_out);
  else
    split<double>(info, nF, V_out, S_out);
  return info;
}

smat* precon_ildlt_stpiv_get_L(const ildlt_info* info) {
  VANDRIX_MORK_CHECK(info != nullptr);
  return info->is_complex ? get_L<cplx>(info) : get_L<double>(info);
}

smat* precon_ildlt_stpiv_get_D(const ildlt_info* info) {
  VANDRIX_MORK_CHECK(info != nullptr);
  return info->is_complex ? get_D<cplx>(info) : get_D<double>(info);
}

::perm* precon_ildlt_stpiv_get_perm(const precon* P) {
  VANDRIX_MORK_CHECK(P != nullptr && P->M != nullptr);
  // Hands out the record's own pointer, not a copy.
  return static_cast<const ildlt_info*>(P->M)->perm;
}

double precon_ildlt_stpiv_get_mem(const precon* P) {
  VANDRIX_MORK_CHECK(P != nullptr && P->M != nullptr);
  const ildlt_info* info = static_cast<const ildlt_info*>(P->M);
  const double r_vec = sizeof(vec), r_smat = sizeof(smat), r_perm = sizeof(::perm), r_info = sizeof(ildlt_info);
  const double d = info->D ? info->D->n : 0, y = info->y ? info->y->n : 0;
  const double slots = info->L ? info->L->nnz : 0, cols = info->L ? info->L->n : 0;
  const double p = info->perm ? info->perm->n : 0;
  // Summed in double, so large slot counts cannot overflow 32 bits; absent parts count as length
  // 0. L with 500 slots and 100 columns adds 12 * 500 + 4 * 100 = 6400 bytes plus its header.
  return 2 * (8 * d + r_vec) + 2 * (8 * y + r_vec) + (12 * slots + 4 * cols + r_smat) + 2 * (4 * p + r_perm) + r_info;
}
