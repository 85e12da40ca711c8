// The kind table and the exported table made from it.
#include "iterative/precon/preconditioners.h"

#include <strings.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "iterative/kinds/approx_inverse/precon_sainv.h"
#include "iterative/kinds/approx_inverse/precon_spai.h"
#include "iterative/kinds/approx_inverse/precon_xfsai.h"
#include "iterative/kinds/block/precon_block_gs.h"
#include "iterative/kinds/block/precon_blocklu.h"
#include "iterative/kinds/ildlt/precon_ildlt_bk.h"
#include "iterative/kinds/ildlt/precon_ildlt_colpiv.h"
#include "iterative/kinds/ildlt/precon_ildlt_sp.h"
#include "iterative/kinds/ildlt/precon_ildlt_wspiv.h"
#include "iterative/kinds/ildlt/precon_mildlt.h"
#include "iterative/kinds/ildlt/precon_parildlt.h"
#include "iterative/kinds/ilu/precon_ichol.h"
#include "iterative/kinds/ilu/precon_ilu0.h"
#include "iterative/kinds/ilu/precon_iluc.h"
#include "iterative/kinds/ilu/precon_ilut.h"
#include "iterative/kinds/simple/precon_augblock.h"
#include "iterative/kinds/simple/precon_diag.h"
#include "iterative/kinds/simple/precon_dummy.h"
#include "iterative/kinds/simple/precon_mps_diag.h"
#include "iterative/kinds/simple/precon_sor.h"
#include "iterative/kinds/wrapped/precon_amg.h"
#include "iterative/kinds/wrapped/precon_aml.h"
#include "iterative/kinds/wrapped/precon_cp_direct.h"
#include "iterative/kinds/wrapped/precon_lu.h"
#include "iterative/kinds/wrapped/precon_schilders.h"
#include "iterative/kinds/wrapped/precon_smaggr.h"
#include "iterative/runtime/mork_runtime.h"

namespace vdx::mork {

namespace {

// Rows in the order of the exported table; a kind not built yet has no constructor.
constexpr KindRow kKinds[] = {
    {"DUMMY", precon_dummy_create, kAnyValues, true},
    {"XFSAI", precon_xfsai_create, kRealValues, true},
    {"MFSAI", precon_mfsai_create, kRealValues, true},
    {"AUGBLOCK", precon_augblock_create, kRealValues, true},
    {"CP_DIRECT", precon_cp_direct_create, kRealValues, true},
    {"SPAINDIAG", precon_spaindiag_create, kRealValues, true},
    {"SPAIONE", precon_spaione_create, kRealValues, true},
    {"ILUT", precon_ilut_create, kRealValues, true},
    {"ILU0", precon_ilu0_create, kRealValues, true},
    {"ILUC", precon_iluc_create, kRealValues, true},
    {"LU", precon_lu_create, kRealValues, true},
    {"DIAG", precon_diag_create, kAnyValues, true},
    {"SOR", precon_sor_create, kRealValues, true},
    {"AML", precon_aml_create, kRealValues, true},
    {"AMG", precon_amg_create, kRealValues, true},
    {"BLOCKLU", precon_blocklu_create, kRealValues, true},
    {"BLOCKGS", precon_block_gs_create, kRealValues, true},
    {"ICHOL", precon_cholesky_create, kRealValues, true},
    {"PARILDLT", precon_parildlt_create, kRealValues, true},
    {"ILDLT_CP", precon_ildlt_colpiv_create, kRealValues, true},
    {"ILDLT_SP", precon_ildlt_stpiv_create, kAnyValues, true},
    {"ILDLT_WS", precon_ildlt_wspiv_create, kRealValues, true},
    {"ILDLT_BK", precon_ildlt_bk_create, kRealValues, true},
    {"ILDLT", precon_ldlt_create, kRealValues, true},
    {"MILDLT", precon_mildlt_create, kAnyValues, true},
    {"SAINV", precon_sainv_create, kRealValues, true},
    {"BAINV", precon_bainv_create, kRealValues, true},
    {"SCHILDERS", precon_schilders_create, kRealValues, true},
    {"SMAGGR", precon_smaggr_create, kRealValues, true},
    {"MPS_DIAG", precon_mps_diag_create, kAnyValues, true},
};
// Counts the rows of kKinds whether or not a kind is available, so the size of the exported table
// does not change when a kind becomes available.
constexpr std::size_t kRows = std::size(kKinds);

// Row k of the exported table: the k-th available kind, or the empty row that ends it.
constexpr precon_kind exported_row(std::size_t k) {
  // The empty braces zero the whole row, which gives both the end row returned after the loop and
  // the terminator of a copied name.
  precon_kind row{};
  for (const KindRow& kind : kKinds) {
    // Skipped before k is counted down, so unavailable kinds leave no gap: the available ones keep
    // their order and move up.
    if (!kind.available()) continue;
    // The test reads k before lowering it. For k = 2 the first two available kinds are passed over
    // at k = 2 and k = 1, and the third is taken at k = 0.
    if (k-- != 0) continue;
    // Stops one byte short of the field, so a longer name is cut and still ends in a zero byte.
    for (std::size_t c = 0; kind.name[c] != '\0' && c + 1 < sizeof row.name; ++c) row.name[c] = kind.name[c];
    row.create = kind.create;
    return row;
  }
  // Reached when k is at least the number of available kinds. With 28 of the 30 available, rows
  // 28, 29 and 30 come from here.
  return row;
}

// Expands the indices 0 .. K-1 into one exported_row call each. Every call scans the kinds afresh,
// a cost paid by the compiler only.
template <std::size_t... K>
constexpr std::array<precon_kind, sizeof...(K)> exported_rows(std::index_sequence<K...>) {
  return {exported_row(K)...};
}

}  // namespace

// The span views the constant table itself, so it stays valid for the whole run and owns nothing.
std::span<const KindRow> kind_table() noexcept { return kKinds; }

// A row marked built has its constructor (checked by the tests of the table).
const KindRow* find_kind(const char* name) noexcept {
  // strcasecmp must not be given a null pointer.
  if (!name) return nullptr;
  // Whole names are compared without regard to case: "ilut" finds ILUT, while "ILDLT" does not
  // stop at ILDLT_CP, which comes earlier in the table.
  for (const KindRow& row : kKinds)
    if (strcasecmp(row.name, name) == 0) return &row;
  return nullptr;
}

// Each test makes the reads of the next one valid: row starts first, then the column indices they
// delimit, then the values. The first violation is logged under the kind's name and ends the
// check. Squareness, sorted columns and duplicate entries are not tested here.
bool setup_admits(const precon* P, const smat* A) noexcept {
  // A missing record or matrix is the kind's own refusal, which names what is missing.
  if (!P || !A) return true;
  const char* name = P->name;
  const std::int64_t m = A->m;
  // Any value type other than 0 or 1 stops here because the flag later sets how many doubles an
  // entry takes.
  if (!A->ia || (A->is_complex != 0 && A->is_complex != 1)) {
    _mork_print_error_msg("%s: the matrix record has no row starts or an unknown value type.", name);
    return false;
  }
  if (A->ia[0] != 0) {
    _mork_print_error_msg("%s: the matrix's row starts begin at %d, not 0.", name, A->ia[0]);
    return false;
  }
  // Equal neighbours are accepted as an empty row. Starts 0, 3, 2 are refused at row 1, whose end
  // 2 lies before its start 3.
  for (std::int64_t i = 0; i < m; ++i)
    if (A->ia[i + 1] < A->ia[i]) {
      _mork_print_error_msg("%s: the matrix's row starts decrease at row %lld (%d after %d).", name,
                            static_cast<long long>(i), A->ia[i + 1], A->ia[i]);
      return false;
    }
  // With a first start of 0 and no decrease, every start lies between 0 and this last one, so
  // bounding it bounds all the index loops below. A matrix without rows gives 0.
  const std::int64_t entries = A->ia[m];
  // Fewer used entries than stored ones are accepted. Missing column indices matter only when
  // there is an entry to read.
  if (entries > static_cast<std::int64_t>(A->nnz) || (entries > 0 && !A->ja)) {
    _mork_print_error_msg("%s: the matrix's row starts end at %lld, past its %u stored entries.", name,
                          static_cast<long long>(entries), A->nnz);
    return false;
  }
  // The sign is tested before the cast to unsigned, which could otherwise turn a negative index
  // into a large positive one. With n = 4 the accepted columns are 0 to 3.
  for (std::int64_t i = 0; i < m; ++i)
    for (std::int64_t k = A->ia[i]; k < A->ia[i + 1]; ++k)
      if (A->ja[k] < 0 || static_cast<std::uint32_t>(A->ja[k]) >= A->n) {
        _mork_print_error_msg("%s: column index %d of row %lld is outside 0..%lld.", name, A->ja[k],
                              static_cast<long long>(i), static_cast<long long>(A->n) - 1);
        return false;
      }
  // A matrix with a pattern but no value array skips this part and is admitted.
  if (A->a) {
    // A complex entry is two consecutive doubles: entry 5 is read at a[10] and a[11], and either
    // part can refuse the matrix.
    const std::int64_t w = A->is_complex ? 2 : 1;
    for (std::int64_t i = 0; i < m; ++i)
      for (std::int64_t k = A->ia[i]; k < A->ia[i + 1]; ++k)
        for (std::int64_t c = 0; c < w; ++c)
          if (!std::isfinite(A->a[w * k + c])) {
            _mork_print_error_msg("%s: the matrix holds a value that is not finite (row %lld, column %d).", name,
                                  static_cast<long long>(i), A->ja[k]);
            return false;
          }
  }
  return true;
}

}  // namespace vdx::mork

namespace {
// The available rows, then empty rows up to one per known kind and the last: what the
// exported table holds, computed at compile time.
constexpr auto kExported = vdx::mork::exported_rows(std::make_index_sequence<vdx::mork::kRows + 1>());
}  // namespace

extern "C" {

// The exported table, ended by (and padded with) rows with an empty name and no constructor.
const precon_kind preconditioners[vdx::mork::kRows + 1] = {
#define VANDRIX_ROW(k) kExported[k]
    VANDRIX_ROW(0),  VANDRIX_ROW(1),  VANDRIX_ROW(2),  VANDRIX_ROW(3),  VANDRIX_ROW(4),  VANDRIX_ROW(5),
    VANDRIX_ROW(6),  VANDRIX_ROW(7),  VANDRIX_ROW(8),  VANDRIX_ROW(9),  VANDRIX_ROW(10), VANDRIX_ROW(11),
    VANDRIX_ROW(12), VANDRIX_ROW(13), VANDRIX_ROW(14), VANDRIX_ROW(15), VANDRIX_ROW(16), VANDRIX_ROW(17),
    VANDRIX_ROW(18), VANDRIX_ROW(19), VANDRIX_ROW(20), VANDRIX_ROW(21), VANDRIX_ROW(22), VANDRIX_ROW(23),
    VANDRIX_ROW(24), VANDRIX_ROW(25), VANDRIX_ROW(26), VANDRIX_ROW(27), VANDRIX_ROW(28), VANDRIX_ROW(29),
    VANDRIX_ROW(30),
#undef VANDRIX_ROW
};
// The initialiser list above is written out by hand, and a list that is too short would leave
// zeroed rows without a compile error. A new kind therefore needs another VANDRIX_ROW line and a
// higher number here.
static_assert(vdx::mork::kRows + 1 == 31, "one exported row per known kind and the end row");

// Looks in the full kind table rather than the exported one. An unknown name, a null name and an
// unavailable kind all give null.
precon* precon_new_by_name(const char* name) {
  // A failure raised while the record is being built becomes a null result and does not cross the
  // C interface.
  return vdx::mork::guarded<precon*>(nullptr, [&]() -> precon* {
    const vdx::mork::KindRow* row = vdx::mork::find_kind(name);
    return row && row->available() ? row->create() : nullptr;
  });
}

}  // extern "C"
