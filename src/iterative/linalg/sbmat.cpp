// The block-split matrix.
#include "iterative/linalg/sbmat.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "iterative/linalg/smat_blocks.h"
#include "iterative/runtime/mork_runtime.h"

namespace {

// Cuts a square real matrix into an nb x nb grid of separately owned blocks and puts such a grid
// back into one row-wise matrix. Unfinished results sit in two owners, so a failed check or
// allocation partway frees what was built; release() hands the finished record to the caller.
// Symmetric storage is widened to both triangles before the cut, so a reassembled matrix comes out
// general. The reassembly and the norm tables walk the same row-major block table and take a null
// slot as a block of zeros.
struct SmatFree {
  void operator()(smat* A) const noexcept { smat_free(A); }
};
using SmatOwner = std::unique_ptr<smat, SmatFree>;
struct SbmatFree {
  void operator()(sbmat* S) const noexcept { sbmat_free(S); }
};
using SbmatOwner = std::unique_ptr<sbmat, SbmatFree>;

void check_matrix(const smat* A) {
  VANDRIX_MORK_CHECK(A != nullptr);
  VANDRIX_MORK_CHECK(A->m == A->n);
  VANDRIX_MORK_CHECK(A->is_complex == 0 && A->a != nullptr);
}

// The table of one norm per block: "% e " each, a line per block row.
void print_table(const sbmat* S, double (*norm)(const smat*)) {
  VANDRIX_MORK_CHECK(S != nullptr);
  for (std::int32_t i = 0; i < S->nb; ++i) {
    for (std::int32_t j = 0; j < S->nb; ++j) {
      const smat* B = S->blocks[static_cast<std::size_t>(i) * S->nb + j];
      std::printf("% e ", B ? norm(B) : 0.0);
    }
    std::printf("\n");
  }
  std::fflush(stdout);
}

}  // namespace

// The sizes cut rows and columns alike: with m = 5 and sizes {2, 3}, block (0, 1) holds rows 0-1
// and columns 2-4.
sbmat* sbmat_new(const smat* A, std::int32_t nb, const std::uint32_t* sizes) {
  check_matrix(A);
  VANDRIX_MORK_CHECK(nb >= 1 && sizes != nullptr);
  std::vector<std::int32_t> split_sizes(static_cast<std::size_t>(nb));
  // Summed in 64 bits, because a 32-bit sum of large sizes could wrap around and match the order
  // by accident.
  std::uint64_t sum = 0;
  for (std::int32_t i = 0; i < nb; ++i) {
    sum += sizes[i];
    VANDRIX_MORK_CHECK(sizes[i] <= A->m);
    split_sizes[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(sizes[i]);
  }
  VANDRIX_MORK_CHECK(sum == A->m);
  // Symmetric storage holds the upper triangle only: split the full matrix.
  SmatOwner full(A->sym != 0 ? smat_copy_full_structure(A, 1, nullptr) : nullptr);
  const smat* source = full ? full.get() : A;
  SbmatOwner S(static_cast<sbmat*>(_mork_calloc(1, sizeof(sbmat))));
  S->nb = nb;
  S->m = static_cast<std::int32_t>(A->m);
  // Counted on the matrix really split: an upper triangle with 3 diagonal and 2 other entries
  // counts as 7.
  S->nnz = source->ia[source->m];
  S->sizes = static_cast<std::uint32_t*>(_mork_calloc(static_cast<std::size_t>(nb), sizeof(std::uint32_t)));
  std::memcpy(S->sizes, sizes, sizeof(std::uint32_t) * static_cast<std::size_t>(nb));
  const std::size_t count = static_cast<std::size_t>(nb) * static_cast<std::size_t>(nb);
  S->blocks = static_cast<smat**>(_mork_calloc(count, sizeof(smat*)));
  smat_split(source, static_cast<std::uint32_t>(nb), split_sizes.data(), S->blocks);
  return S.release();
}

// With m = 10 and nb = 3 the sizes are 3, 3, 4. With more blocks than rows, the last takes all m
// and the others are 0.
std::uint32_t* smat_find_blocks(const smat* A, std::int32_t nb, std::uint32_t* sizes) {
  VANDRIX_MORK_CHECK(A != nullptr);
  VANDRIX_MORK_CHECK(nb >= 1);
  if (!sizes) sizes = static_cast<std::uint32_t*>(_mork_calloc(static_cast<std::size_t>(nb), sizeof(std::uint32_t)));
  const std::uint32_t m = A->m, k = static_cast<std::uint32_t>(nb);
  if (nb == 1) {
    sizes[0] = m;
  } else {
    for (std::uint32_t i = 0; i < k; ++i) sizes[i] = m / k;
    sizes[k - 1] += m % k;
  }
  for (std::int32_t i = 0; i < nb; ++i) _mork_print_stat_msg("block %d: %d", i, static_cast<int>(sizes[i]));
  return sizes;
}

sbmat* sbmat_new_blockdim(const smat* A, std::int32_t nb) {
  check_matrix(A);
  VANDRIX_MORK_CHECK(nb >= 1);
  // sbmat_new copies the sizes, so this array can go on return, also when the split throws.
  std::unique_ptr<std::uint32_t, void (*)(void*)> sizes(smat_find_blocks(A, nb, nullptr), _mork_free);
  return sbmat_new(A, nb, sizes.get());
}

void sbmat_free(sbmat* S) {
  if (!S) return;
  // A record whose construction stopped early has no table yet.
  if (S->blocks) {
    const std::size_t count = static_cast<std::size_t>(S->nb) * static_cast<std::size_t>(S->nb);
    for (std::size_t b = 0; b < count; ++b)
      if (S->blocks[b]) smat_free(S->blocks[b]);
  }
  _mork_free(S->blocks);
  _mork_free(S->sizes);
  _mork_free(S);
}

// Takes one local row r of a block row at a time across its blocks. With sizes {2, 3}, local
// column 1 of block (0, 1) becomes column 3.
smat* sbmat_to_smat(const sbmat* S) {
  VANDRIX_MORK_CHECK(S != nullptr && S->blocks != nullptr && S->sizes != nullptr);
  const std::uint32_t m = static_cast<std::uint32_t>(S->m);
  SmatOwner A(smat_new_nnz(m, m, static_cast<std::uint32_t>(S->nnz), 0));
  std::int32_t row = 0, at = 0;
  A->ia[0] = 0;
  for (std::int32_t i = 0; i < S->nb; ++i) {
    // Every row of the block row, the diagonal block empty or not.
    for (std::uint32_t r = 0; r < S->sizes[i]; ++r, ++row) {
      std::int32_t shift = 0;
      for (std::int32_t j = 0; j < S->nb; ++j) {
        const smat* B = S->blocks[static_cast<std::size_t>(i) * S->nb + j];
        if (B) {
          for (std::int32_t k = B->ia[r]; k < B->ia[r + 1]; ++k, ++at) {
            // The arrays were sized from S->nnz; blocks that hold more entries than that stop here
            // instead of writing past the end.
            VANDRIX_MORK_CHECK(at < S->nnz);
            A->ja[at] = B->ja[k] + shift;
            A->a[at] = B->a[k];
          }
        }
        shift += static_cast<std::int32_t>(S->sizes[j]);
      }
      // A row without entries repeats the offset.
      A->ia[row + 1] = at;
    }
  }
  return A.release();
}

void sbmat_print_block_norms(const sbmat* S) { print_table(S, smat_1_norm); }

void sbmat_print_block_row_sums(const sbmat* S) { print_table(S, smat_row_sum_norm); }
