// The records of the installed vandrix_iterative.h are laid out as the library reads them:
// every field at the library's offset, every record of the library's size.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "iterative/krylov/solver.h"
#include "iterative/linalg/smat.h"
#include "iterative/linalg/vec.h"
#include "iterative/multilevel/amg_setup.h"
#include "iterative/multilevel/solver_smaggr.h"
#include "iterative/path/mork_pars.h"
#include "iterative/kinds/ildlt/precon_parildlt.h"
#include "iterative/kinds/ilu/ldu.h"
#include "iterative/precon/precon.h"
#include "iterative/runtime/bitvec.h"
#include "iterative/runtime/perm.h"
#include "iterative/runtime/permcycle.h"
#include "include/iterative_layout_fields.h"

// Defined in the C translation unit, so C linkage is needed for the names to match. The bound is
// unknown here, so the length must come from this side's lists.
extern "C" const std::size_t vandrix_iterative_host_offsets[];
extern "C" const std::size_t vandrix_iterative_host_sizes[];

namespace {

using PRECON = precon;

// Each expansion ends in its own comma, so a whole list fits between braces: NAME_(vec, n) yields
// "vec.n" and a comma.
#define NAME_(type, field) #type "." #field,
#define OFFSET_(type, field) offsetof(type, field),
#define SIZE_NAME_(type) #type,
#define SIZE_(type) sizeof(type),

TEST(InstalledIterativeHeader, RecordsAreLaidOutAsTheLibraryReadsThem) {
  const std::vector<std::string> fields = {VANDRIX_ITERATIVE_RECORD_FIELDS(NAME_)};
  const std::vector<std::size_t> offsets = {VANDRIX_ITERATIVE_RECORD_FIELDS(OFFSET_)};
  // Index i means the same field in all three arrays because one list generates them. The host
  // array's closing 0 lies past this bound and is not compared.
  for (std::size_t i = 0; i < fields.size(); ++i)
    EXPECT_EQ(vandrix_iterative_host_offsets[i], offsets[i]) << fields[i];
  const std::vector<std::string> records = {VANDRIX_ITERATIVE_RECORDS(SIZE_NAME_)};
  // Sizes can reveal a trailing member or tail padding that matching offsets would miss.
  const std::vector<std::size_t> sizes = {VANDRIX_ITERATIVE_RECORDS(SIZE_)};
  for (std::size_t i = 0; i < records.size(); ++i) EXPECT_EQ(vandrix_iterative_host_sizes[i], sizes[i]) << records[i];
}

}  // namespace
