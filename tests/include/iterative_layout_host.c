/* The layout of the records as a C host sees them through vandrix_iterative.h: the offset of
 * every field and the size of every record, in the order of iterative_layout_fields.h. */
#include <stddef.h>

#include <vandrix_iterative.h>

#include "include/iterative_layout_fields.h"

#define PRECON struct precon
#define OFFSET_(type, field) offsetof(type, field),
#define SIZE_(type) sizeof(type),

const size_t vandrix_iterative_host_offsets[] = {VANDRIX_ITERATIVE_RECORD_FIELDS(OFFSET_) 0};
const size_t vandrix_iterative_host_sizes[] = {VANDRIX_ITERATIVE_RECORDS(SIZE_) 0};
