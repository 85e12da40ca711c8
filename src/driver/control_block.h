// The state the solver keeps between calls: the handle slots, the factor slots, the control
// block with its embedded real and integer blocks, and the names of the iparm/dparm entries.
//
// This header is the one definition of these records. Every part of the library that reads
// or writes a control word does it through the named fields below, never through a bare
// word number, and every iparm/dparm access goes through iparm_ref/dparm_ref with a named
// entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "core/matrix_kind.h"
#include "driver/options.h"
#include "vandrix.h"

namespace vdx::driver {

// ---------------------------------------------------------------------------------------
// The empty marker.
//
// A handle slot, a factor-slot word or an integer-block entry that holds 777777777 is empty;
// a pointer slot holding it is never freed. The solver entry hands the address of this one
// object down to the driver, which compares slots with the value found there.
inline constexpr std::int64_t unset_sentinel = 777777777;

// ---------------------------------------------------------------------------------------
// The handle: 64 pointer-sized slots owned by the library between calls. The memory-area
// name of each slot (used by the error report of a failed allocation) is noted after it.
inline constexpr int handle_slots = 64;

enum HandleSlot : int {
  slot_call_counter = 0,     // 64-bit call counter: 0 = not set up (no memory area)
  slot_control_block = 1,    // the control block, 2560 bytes                 "BASIC   "
  slot_unused_2 = 2,         // not used
  slot_factor_table = 3,     // maxfct factor slots of six 64-bit words         "FACT_ADR"
  slot_struc_s0 = 4,         // analysis array of steps 1..3                    "STRUC_S0"
  slot_struc_s1 = 5,         // analysis array of steps 1..3                    "STRUC_S1"
  slot_struc_s2 = 6,         // analysis array of steps 2 and 3                 "STRUC_S2"
  slot_symbolic = 7,         // persistent symbolic workspace                   "STRUC_FI"
  slot_analysis_work = 8,    // analysis work array of steps 1..3               "STRUC_S1"
  slot_work_r0 = 9,          // real work array of factorization and solve      "WORK_R0 "
  slot_cgs_arr = 10,         // refinement and CGS/CG work array                "CGS_ARR "
  slot_up_uplen = 11,        // update lists of the parallel factorization      "UP_UPLEN"
  slot_matching_perm = 12,   // matching_perm: n x (maxfct + 1) int32           "STRUC_S0"
  slot_scaling_factors = 13, // scaling_factors: 2n doubles                     "STRUC_S0"
  slot_unused_14 = 14,       // not used (stays empty)
  slot_padded_matrix = 15,   // padded 2x2 matrix of matching modes 2 and 4 (no memory area)
  slot_optional_16 = 16,     // optional array of the phase sequencer; never filled
  slot_unused_17 = 17,       // slots 17..63 are not used
};

inline void*& handle_slot(void* pt, HandleSlot slot) noexcept { return static_cast<void**>(pt)[slot]; }

// Slot 0 holds an integer, not a pointer; it is read and written as a 64-bit value.
inline std::int64_t get_call_counter(const void* pt) noexcept {
  std::int64_t v;
  std::memcpy(&v, static_cast<const void* const*>(pt) + slot_call_counter, sizeof v);
  return v;
}
inline void set_call_counter(void* pt, std::int64_t v) noexcept {
  std::memcpy(static_cast<void**>(pt) + slot_call_counter, &v, sizeof v);
}

// True when a pointer slot holds the empty marker (such a slot is never freed).
inline bool holds_sentinel(const void* p) noexcept {
  return reinterpret_cast<std::uintptr_t>(p) == static_cast<std::uintptr_t>(unset_sentinel);
}

// ---------------------------------------------------------------------------------------
// Factor slot: six 64-bit words per numerical factor, maxfct of them in handle slot 3.
struct factor_slot {
  std::int64_t values;            // word 0: address of the factor values (lnz, then unz for LU)
  std::int64_t marker;            // word 1: unset_sentinel while empty, then a copy of word 0
  std::int64_t word2;             // word 2: 0
  std::int64_t stored_values;     // word 3: number of stored values
  std::int64_t values_per_entry;  // word 4: 1 real, 2 complex
  std::int64_t word5;             // word 5: 0
};
static_assert(sizeof(factor_slot) == 6 * sizeof(std::int64_t));
static_assert(offsetof(factor_slot, marker) == 8 && offsetof(factor_slot, values_per_entry) == 32);

// Empties a slot: {0, 777777777, 0, 0, 0, 0}. It releases nothing.
inline void reset_factor_slot(factor_slot& slot) noexcept {
  slot = factor_slot{0, unset_sentinel, 0, 0, 0, 0};
}
// Empties the first count slots of a table (nothing for a null table or a count below 1).
inline void reset_factor_table(factor_slot* table, std::int64_t count) noexcept {
  if (!table) return;
  for (std::int64_t k = 0; k < count; ++k) reset_factor_slot(table[k]);
}
// A slot holds a factor once word 1 carries the address of its values (a zeroed slot does not).
inline bool holds_factor(const factor_slot& slot) noexcept {
  return slot.marker != unset_sentinel && slot.marker != 0;
}
inline double* factor_values(const factor_slot& slot) noexcept {
  if (slot.values == 0 || slot.values == unset_sentinel) return nullptr;
  return reinterpret_cast<double*>(static_cast<std::uintptr_t>(slot.values));
}
inline void set_factor_values(factor_slot& slot, const void* p) noexcept {
  slot.values = static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(p));
}

// ---------------------------------------------------------------------------------------
// A 64-bit count kept in two consecutive int32 control words (native order). It is read and
// written only as one 64-bit value.
// getj8_comi_ and setj8_comi_ (driver/utilities.h) are these two for any pair of words.
inline std::int64_t load_int64_words(const std::int32_t* w) noexcept {
  std::int64_t v;
  std::memcpy(&v, w, sizeof v);
  return v;
}
inline void store_int64_words(std::int64_t v, std::int32_t* w) noexcept { std::memcpy(w, &v, sizeof v); }

struct Int64Words {
  std::int32_t word[2];
  std::int64_t get() const noexcept { return load_int64_words(word); }
  void set(std::int64_t v) noexcept { store_int64_words(v, word); }
};
static_assert(sizeof(Int64Words) == 8 && alignof(Int64Words) == 4);

// Stores v into a 32-bit control word when it fits; returns false (and leaves the word)
// when it does not, so a size never wraps.
inline bool store_int32_checked(std::int32_t& word, std::int64_t v) noexcept {
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) return false;
  word = static_cast<std::int32_t>(v);
  return true;
}

// ---------------------------------------------------------------------------------------
// real_block: 20 doubles, index from 0.
inline constexpr int real_block_length = 20;
enum RealEntry : int {
  real_clear_first = 0,         // entries 0..9 are cleared on the first call after set-up
  real_schedule_time = 3,       // analysis: ordering, symbolic factorization, schedules
  real_prepare_time = 4,        // interval just before the factorization dispatch
  real_factorization_time = 5,  // numerical factorization
  real_solve_time = 6,          // forward and backward substitution
  real_refine_time = 7,         // CGS/CG or refinement
  real_between_stages = 8,      // time spent between stages, cleared on every call
  real_call_start = 9,          // start time of the current call
  real_clear_last = 9,
  real_ten = 10,                // 10.0
  real_one = 11,                // 1.0
  real_refine_tolerance = 12,   // refine_tolerance: 1e-12, or 10^-L from iparm(4)
  real_tiny = 13,               // 1e-30
  real_operation_count = 14,    // operation count of the factorization, in 10^9 operations
  real_boundary_time = 15,      // time of the last stage boundary
  real_logdet_imag = 16,        // imaginary part (phase) of the log-determinant, dparm(32)
  real_log_determinant = 17,    // log_determinant, dparm(33)
};

// integer_block: 100 64-bit entries, index from 0, all unset_sentinel after set-up. They
// hold the sizes and 1-based start offsets (in 8-byte units) of the arrays in the symbolic
// workspace (handle slot 7); the analysis fixes the packing. The entries that the driver
// itself and the readers of a finished factor rely on are named here (word index in the
// block = 2 x entry).
inline constexpr int integer_block_length = 100;
enum IntegerEntry : int {
  int_l_start = 40,         // start of L in the factor values: 1 (set when they are allocated)
  int_u_start = 41,         // start of U in the factor values, in 8-byte units (unz_offset)
  int_cgs_state = 56,       // 1 once the CGS or refinement work array is allocated
  int_xsuper = 60,          // start of xsuper
  int_xlindx = 61,          // start of xlindx
  int_lindx = 62,           // start of lindx
  int_xlnz = 63,            // start of xlnz
  int_xunz = 64,            // start of xunz
  int_pivot = 67,           // start of the pivot list
  int_snode = 68,           // start of snode
  int_work_state = 74,      // real work array: unset_sentinel until the first factorization, then
                            // 1 (which is also the start of temp in slot 9)
  int_perm = 77,            // start of perm
  int_ddist = 91,           // start of ddist (in supernode numbers)
  int_workspace_tail = 92,  // after step 3 the symbolic workspace is cut to this entry + 3 units
};

// ---------------------------------------------------------------------------------------
// control_block: 2560 bytes = 640 int32 words in handle slot 1. The word of each field is
// given on its left; words 0..199 and the real block are cleared and the integer block set to
// unset_sentinel by every analysis set-up. Unlisted words belong to the stages that write
// them; the rest after the integer block is free.
struct control_block {
  /*   0 */ std::int32_t n;                   // number of equations (also called neqns)
  /*   1 */ std::int32_t row_pointer_length;  // n + 1
  /*   2 */ std::int32_t offdiag_count;       // off-diagonal pattern size seen by the analysis
  /*   3 */ std::int32_t adj_length;          // length of the adjacency list
  /*   4 */ std::int32_t values_per_entry;    // 1 real, 2 complex (the "entry width")
  /*   5 */ std::int32_t queue_length;        // update queue of the parallel factorization
  /*   6 */ std::int32_t work_length;         // current length of the real work array (slot 9)
  /*   7 */ std::int32_t solution_target;     // iparm(6)
  /*   8 */ std::int32_t mmd_maxint;          // 2147483647; the release value before a report
  /*   9 */ std::int32_t debug_unit;          // 6; -1 after a first call with phase <= 0
  /*  10 */ std::int32_t msglvl_flag;         // 1 when msglvl is nonzero (also called msglvl)
  /*  11 */ std::int32_t mtype;               // matrix kind of the analysis (written from `kind`)
  /*  12 */ std::int32_t mmd_delta;           // multiple-elimination tolerance of the MMD
  /*  13 */ std::int32_t preprocessing;       // ordering choice iparm(2)
  /*  14 */ std::int32_t nproc;               // thread count (also called thread_count)
  /*  15 */ std::int32_t maxsup;              // largest supernode
  /*  16 */ std::int32_t cmd_release;         // 1 after set-up
  /*  17 */ std::int32_t refine_method;       // signed CGS/CG selector K of iparm(4)
  /*  18 */ std::int32_t symmetric_storage;   // 1 for kinds 2, -2, 4, -4, 6
  /*  19 */ std::int32_t sequential_mode;     // 1 when nproc = 1 and mpp_nodes = 1
  /*  20 */ std::int32_t user_perm_mode;      // iparm(5)
  /*  21 */ std::int32_t word_21;
  /*  22 */ std::int32_t max_column_length;   // largest column length of the factor
  /*  23 */ std::int32_t analysis_preset;     // 2 after set-up
  /*  24 */ std::int32_t store_perm;          // 1: the symbolic workspace starts with perm
  /*  25 */ std::int32_t store_invp;          // 1: the inverse permutation follows it
  /*  26 */ std::int32_t word_26;
  /*  27 */ std::int32_t update_count;        // entries of update_list and update_rows
  /*  28 */ std::int32_t words_28_29[2];
  /*  30 */ std::int32_t nsuper;              // number of supernodes
  /*  31 */ std::int32_t max_chain_length;    // longest chain of the supernode partition
  /*  32 */ std::int32_t words_32_35[4];
  /*  36 */ std::int32_t tmpsiz;              // size of the update buffer of the factorization
  /*  37 */ std::int32_t max_update_product;  // largest update product of the operation count
  /*  38 */ std::int32_t word_38;
  /*  39 */ std::int32_t divergence_bound;    // 10000
  /*  40 */ std::int32_t cgs_max_iter;        // CGS/CG iteration cap
  /*  41 */ std::int32_t cgs_check_iter;      // iteration of the half-way check
  /*  42 */ std::int32_t refactor_needed;     // 1: the next numerical phase factors again
  /*  43 */ std::int32_t work_size;           // required length per value of the real work array
  /*  44 */ Int64Words analysis_work_length;  // length of slot 8 in 32-bit units (64-bit)
  /*  46 */ std::int32_t cgs_work_size;       // length of slot 10 (also called cgs_work_length)
  /*  47 */ std::int32_t independent_subgraphs;  // reported by the statistics; nothing counts them
  /*  48 */ std::int32_t maxfct;              // number of factor slots of the handle
  /*  49 */ std::int32_t internal_error;      // internal code of the last failure
  /*  50 */ std::int32_t bk_pivoting;         // iparm(21)
  /*  51 */ std::int32_t check_cleared[2];    // 0 on every input check
  /*  53 */ std::int32_t nnz;                 // ia(n+1) - 1 of the analysis
  /*  54 */ std::int32_t group_separators_size;  // two-level layout: group separators
  /*  55 */ std::int32_t final_separator_size;   // two-level layout: final separator
  /*  56 */ std::int32_t words_56_57[2];
  /*  58 */ std::int32_t final_sep_lnz;       // entries of L of the final separator; after step 3
                                              // of the sequencer also mpp_work_size (below)
  /*  59 */ std::int32_t ndomains;            // domains of the two-level schedules
  /*  60 */ std::int32_t ddist_length;        // allocated length of the domain list
  /*  61 */ std::int32_t perturbed_pivots;    // iparm(14)
  /*  62 */ std::int32_t positive_pivots;     // iparm(22)
  /*  63 */ std::int32_t negative_pivots;     // iparm(23)
  /*  64 */ std::int32_t refine_steps;        // iparm(7)
  /*  65 */ std::int32_t perturbation_exponent;  // iparm(10)
  /*  66 */ std::int32_t matching;            // iparm(13) when positive (also matching_mode)
  /*  67 */ std::int32_t transposed_solve;    // iparm(12); 0 for symmetric storage
  /*  68 */ std::int32_t scaling;             // 1 when scaling factors are applied
                                              // (also called apply_scaling, scaling_mode)
  /*  69 */ std::int32_t two_level;           // iparm(24)
  /*  70 */ std::int32_t tree_parallel_solve; // iparm(25)
  /*  71 */ std::int32_t sep_supernodes;      // separator supernodes of the parallel schedules
  /*  72 */ std::int32_t solve_phase_code;    // iparm(26)
  /*  73 */ std::int32_t ooc_level;           // iparm(50)
  /*  74 */ std::int32_t memory_kb[3];        // memory statistics, iparm(15), (16), (17)
  /*  77 */ std::int32_t max_group_lnz;       // largest storage group of L
  /*  78 */ std::int32_t max_group_unz;       // largest storage group of U
  /*  79 */ std::int32_t partial_rows[2];     // two copies
  /*  81 */ std::int32_t parallel_metis;      // iparm(28)
  /*  82 */ std::int32_t single_precision;    // iparm(29) for kinds 1, -2, 11
  /*  83 */ std::int32_t partial_solve_mode;  // iparm(31)
  /*  84 */ std::int32_t exact_order;         // iparm(34)
  /*  85 */ std::int32_t mpp_mode;            // from iparm(51)
  /*  86 */ std::int32_t mpp_nodes;           // from iparm(52)
  /*  87 */ std::int32_t max_block_size;      // largest number of columns of one domain block
  /*  88 */ std::int32_t mpp_domains;         // domains of the domain-split factorization
  /*  89 */ std::int32_t mpptest_mode;        // mpp_mode when enough domains were found
  /*  90 */ Int64Words lnz_length;            // entries of the L values (also nnz_l)
  /*  92 */ Int64Words unz_length;            // entries of the U values (also nnz_u)
  /*  94 */ Int64Words lindx_length;          // length of the row-index list
  /*  96 */ Int64Words l_nonzeros;            // entries of L with the diagonal
  /*  98 */ std::int32_t logdet_request;      // iparm(33)
  /*  99 */ std::int32_t nschur;              // iparm(38) when 1 <= iparm(38) <= n, else 0
  /* 100 */ std::int32_t block_size;          // iparm(53); schur_entries after a factorization
  /* 101 */ std::int32_t dense_columns;       // iparm(54)
  /* 102 */ std::int32_t selective_refactor;  // iparm(41)
  /* 103 */ std::int32_t metis_options[8];    // iparm(55..62)
  // Words the later stages write, placed here once so that no two stages pick the same word.
  /* 111 */ std::int32_t factor_failed;       // -1 after a failed numerical factorization
  /* 112 */ std::int32_t ldw;                 // leading dimension of the block-solve work array
  /* 113 */ std::int32_t sepbuf_offset;       // start of the domain-split buffer behind temp
  /* 114 */ std::int32_t mpp_separator_slots; // separator slots of the domain-split driver
  /* 115 */ core::MatrixKind kind;            // the kind of the last checked call, decoded at the door;
                                              // no kind (all zero) after the set-up
  /* 119 */ std::int32_t free_word;           // word 119, free for the stages
  /* 120 */ SettledOptions settled;           // the options that outlive their call (options.h)
  /* 130 */ CarriedState carried;            // the state one call leaves for the next (options.h)
  /* 134 */ std::int32_t stage_words[66];     // words 134..199, free for the stages
  /* 200 */ double real_block[real_block_length];
  /* 240 */ std::int64_t integer_block[integer_block_length];
  /* 440 */ std::int32_t tail_words[200];     // words 440..639, not touched by the set-up

  // Fields that share a word with another.
  std::int32_t& mpp_work_size() noexcept { return final_sep_lnz; }
  std::int32_t& schur_entries() noexcept { return block_size; }
  std::int32_t& release_value() noexcept { return mmd_maxint; }
  // Named entries of the real block.
  double& refine_tolerance() noexcept { return real_block[real_refine_tolerance]; }
  double& log_determinant() noexcept { return real_block[real_log_determinant]; }
  double& log_determinant_imag() noexcept { return real_block[real_logdet_imag]; }
  double& operation_count() noexcept { return real_block[real_operation_count]; }
};

// Word offsets, checked against the layout above.
#define VANDRIX_CB_WORD(field, word) \
  static_assert(offsetof(control_block, field) == 4 * (word), "control_block." #field " must sit at word " #word)
VANDRIX_CB_WORD(n, 0);
VANDRIX_CB_WORD(row_pointer_length, 1);
VANDRIX_CB_WORD(offdiag_count, 2);
VANDRIX_CB_WORD(adj_length, 3);
VANDRIX_CB_WORD(values_per_entry, 4);
VANDRIX_CB_WORD(queue_length, 5);
VANDRIX_CB_WORD(work_length, 6);
VANDRIX_CB_WORD(solution_target, 7);
VANDRIX_CB_WORD(mmd_maxint, 8);
VANDRIX_CB_WORD(debug_unit, 9);
VANDRIX_CB_WORD(msglvl_flag, 10);
VANDRIX_CB_WORD(mtype, 11);
VANDRIX_CB_WORD(mmd_delta, 12);
VANDRIX_CB_WORD(preprocessing, 13);
VANDRIX_CB_WORD(nproc, 14);
VANDRIX_CB_WORD(maxsup, 15);
VANDRIX_CB_WORD(cmd_release, 16);
VANDRIX_CB_WORD(refine_method, 17);
VANDRIX_CB_WORD(symmetric_storage, 18);
VANDRIX_CB_WORD(sequential_mode, 19);
VANDRIX_CB_WORD(user_perm_mode, 20);
VANDRIX_CB_WORD(max_column_length, 22);
VANDRIX_CB_WORD(analysis_preset, 23);
VANDRIX_CB_WORD(store_perm, 24);
VANDRIX_CB_WORD(store_invp, 25);
VANDRIX_CB_WORD(update_count, 27);
VANDRIX_CB_WORD(nsuper, 30);
VANDRIX_CB_WORD(max_chain_length, 31);
VANDRIX_CB_WORD(tmpsiz, 36);
VANDRIX_CB_WORD(max_update_product, 37);
VANDRIX_CB_WORD(divergence_bound, 39);
VANDRIX_CB_WORD(cgs_max_iter, 40);
VANDRIX_CB_WORD(cgs_check_iter, 41);
VANDRIX_CB_WORD(refactor_needed, 42);
VANDRIX_CB_WORD(work_size, 43);
VANDRIX_CB_WORD(analysis_work_length, 44);
VANDRIX_CB_WORD(cgs_work_size, 46);
VANDRIX_CB_WORD(independent_subgraphs, 47);
VANDRIX_CB_WORD(maxfct, 48);
VANDRIX_CB_WORD(internal_error, 49);
VANDRIX_CB_WORD(bk_pivoting, 50);
VANDRIX_CB_WORD(check_cleared, 51);
VANDRIX_CB_WORD(nnz, 53);
VANDRIX_CB_WORD(group_separators_size, 54);
VANDRIX_CB_WORD(final_separator_size, 55);
VANDRIX_CB_WORD(final_sep_lnz, 58);
VANDRIX_CB_WORD(ndomains, 59);
VANDRIX_CB_WORD(ddist_length, 60);
VANDRIX_CB_WORD(perturbed_pivots, 61);
VANDRIX_CB_WORD(positive_pivots, 62);
VANDRIX_CB_WORD(negative_pivots, 63);
VANDRIX_CB_WORD(refine_steps, 64);
VANDRIX_CB_WORD(perturbation_exponent, 65);
VANDRIX_CB_WORD(matching, 66);
VANDRIX_CB_WORD(transposed_solve, 67);
VANDRIX_CB_WORD(scaling, 68);
VANDRIX_CB_WORD(two_level, 69);
VANDRIX_CB_WORD(tree_parallel_solve, 70);
VANDRIX_CB_WORD(sep_supernodes, 71);
VANDRIX_CB_WORD(solve_phase_code, 72);
VANDRIX_CB_WORD(ooc_level, 73);
VANDRIX_CB_WORD(memory_kb, 74);
VANDRIX_CB_WORD(max_group_lnz, 77);
VANDRIX_CB_WORD(max_group_unz, 78);
VANDRIX_CB_WORD(partial_rows, 79);
VANDRIX_CB_WORD(parallel_metis, 81);
VANDRIX_CB_WORD(single_precision, 82);
VANDRIX_CB_WORD(partial_solve_mode, 83);
VANDRIX_CB_WORD(exact_order, 84);
VANDRIX_CB_WORD(mpp_mode, 85);
VANDRIX_CB_WORD(mpp_nodes, 86);
VANDRIX_CB_WORD(max_block_size, 87);
VANDRIX_CB_WORD(mpp_domains, 88);
VANDRIX_CB_WORD(mpptest_mode, 89);
VANDRIX_CB_WORD(lnz_length, 90);
VANDRIX_CB_WORD(unz_length, 92);
VANDRIX_CB_WORD(lindx_length, 94);
VANDRIX_CB_WORD(l_nonzeros, 96);
VANDRIX_CB_WORD(logdet_request, 98);
VANDRIX_CB_WORD(nschur, 99);
VANDRIX_CB_WORD(block_size, 100);
VANDRIX_CB_WORD(dense_columns, 101);
VANDRIX_CB_WORD(selective_refactor, 102);
VANDRIX_CB_WORD(metis_options, 103);
VANDRIX_CB_WORD(factor_failed, 111);
VANDRIX_CB_WORD(ldw, 112);
VANDRIX_CB_WORD(sepbuf_offset, 113);
VANDRIX_CB_WORD(mpp_separator_slots, 114);
VANDRIX_CB_WORD(kind, 115);
VANDRIX_CB_WORD(free_word, 119);
VANDRIX_CB_WORD(settled, 120);
VANDRIX_CB_WORD(carried, 130);
VANDRIX_CB_WORD(stage_words, 134);
VANDRIX_CB_WORD(real_block, 200);
VANDRIX_CB_WORD(integer_block, 240);
VANDRIX_CB_WORD(tail_words, 440);
#undef VANDRIX_CB_WORD
inline constexpr int control_block_words = 640;
inline constexpr int control_block_cleared_words = 200;  // words 0..199 cleared by the set-up
static_assert(sizeof(control_block) == 2560, "the control block is 640 int32 words");
static_assert(sizeof(control_block) == 4 * control_block_words);
static_assert(offsetof(control_block, stage_words) + sizeof(control_block::stage_words) ==
              4 * control_block_cleared_words);
static_assert(sizeof(core::MatrixKind) == 16 && std::is_trivially_copyable_v<core::MatrixKind> &&
                  static_cast<int>(core::FactorFamily::none) == 0,
              "the kind fills words 115..118, and the cleared words read as no kind");
static_assert(sizeof(SettledOptions) == 40 && std::is_trivially_copyable_v<SettledOptions>,
              "the settled options fill words 120..129, cleared by the set-up");
static_assert(sizeof(CarriedState) == 16 && std::is_trivially_copyable_v<CarriedState>,
              "the carried state fills words 130..133, cleared by the set-up");

// Writes the settled options into the words of the control block that hold them.
inline void write_settled_words(control_block& cb) noexcept {
  const SettledOptions& s = cb.settled;
  cb.real_block[real_refine_tolerance] = s.refine_tolerance;
  cb.mpp_mode = s.mpp_mode;
  cb.two_level = s.two_level;
  cb.exact_order = s.exact_order;
  cb.nschur = s.nschur;
  cb.logdet_request = s.logdet_request;
  cb.partial_solve_mode = s.partial_solve_mode;
  cb.tree_parallel_solve = s.tree_parallel_solve;
  cb.divergence_bound = s.divergence_bound;
}

inline control_block* handle_control_block(void* pt) noexcept {
  return static_cast<control_block*>(handle_slot(pt, slot_control_block));
}
inline factor_slot* handle_factor_table(void* pt) noexcept {
  return static_cast<factor_slot*>(handle_slot(pt, slot_factor_table));
}

// ---------------------------------------------------------------------------------------
// iparm and dparm entries, numbered from 1 as the caller's documentation numbers them.
inline constexpr int iparm_length = 64;
inline constexpr int dparm_length = 64;

enum class IparmIndex : int {
  user_values = VANDRIX_IPARM_USER_VALUES,
  ordering = VANDRIX_IPARM_ORDERING,
  threads = VANDRIX_IPARM_THREADS,
  refine_cgs = VANDRIX_IPARM_REFINE_CGS,
  user_perm = VANDRIX_IPARM_USER_PERM,
  solution_over_b = VANDRIX_IPARM_SOLUTION_OVER_B,
  refine_steps = VANDRIX_IPARM_REFINE_STEPS,
  max_refine = VANDRIX_IPARM_MAX_REFINE,
  memory_flag = VANDRIX_IPARM_MEMORY_FLAG,
  perturbation = VANDRIX_IPARM_PERTURBATION,
  scaling = VANDRIX_IPARM_SCALING,
  transposed = VANDRIX_IPARM_TRANSPOSED,
  matching = VANDRIX_IPARM_MATCHING,
  perturbed = VANDRIX_IPARM_PERTURBED,
  mem_analysis = VANDRIX_IPARM_MEM_ANALYSIS,
  mem_factor = VANDRIX_IPARM_MEM_FACTOR,
  mem_total = VANDRIX_IPARM_MEM_TOTAL,
  factor_entries = VANDRIX_IPARM_FACTOR_ENTRIES,
  mflops = VANDRIX_IPARM_MFLOPS,
  cg_iterations = VANDRIX_IPARM_CG_ITERATIONS,
  pivoting = VANDRIX_IPARM_PIVOTING,
  positive = VANDRIX_IPARM_POSITIVE,
  negative = VANDRIX_IPARM_NEGATIVE,
  two_level = VANDRIX_IPARM_TWO_LEVEL,
  tree_solve = VANDRIX_IPARM_TREE_SOLVE,
  solve_phase = VANDRIX_IPARM_SOLVE_PHASE,
  parallel_metis = VANDRIX_IPARM_PARALLEL_METIS,
  single = VANDRIX_IPARM_SINGLE,
  max_supernode = VANDRIX_IPARM_MAX_SUPERNODE,
  partial_solve = VANDRIX_IPARM_PARTIAL_SOLVE,
  iterative = VANDRIX_IPARM_ITERATIVE,
  logdet = VANDRIX_IPARM_LOGDET,
  reproducible = VANDRIX_IPARM_REPRODUCIBLE,
  selinv_mode = VANDRIX_IPARM_SELINV_MODE,
  selinv_full = VANDRIX_IPARM_SELINV_FULL,
  schur_size = VANDRIX_IPARM_SCHUR_SIZE,
  schur_entries = VANDRIX_IPARM_SCHUR_ENTRIES,
  change_marks = VANDRIX_IPARM_CHANGE_MARKS,
  selective = VANDRIX_IPARM_SELECTIVE,
  krylov = VANDRIX_IPARM_KRYLOV,
  neg_eigen = VANDRIX_IPARM_NEG_EIGEN,
  ooc_level = VANDRIX_IPARM_OOC_LEVEL,
  mpp_mode = VANDRIX_IPARM_MPP_MODE,
  mpp_nodes = VANDRIX_IPARM_MPP_NODES,
  block_size = VANDRIX_IPARM_BLOCK_SIZE,
  dense_columns = VANDRIX_IPARM_DENSE_COLUMNS,
  metis_first = VANDRIX_IPARM_METIS_FIRST,
  metis_last = VANDRIX_IPARM_METIS_LAST,
  last = iparm_length,
};
using iparm_index = IparmIndex;

enum class DparmIndex : int {
  max_iter = VANDRIX_DPARM_MAX_ITER,
  tolerance = VANDRIX_DPARM_TOLERANCE,
  min_level = VANDRIX_DPARM_MIN_LEVEL,
  max_levels = VANDRIX_DPARM_MAX_LEVELS,
  drop = VANDRIX_DPARM_DROP,
  schur_drop = VANDRIX_DPARM_SCHUR_DROP,
  fill = VANDRIX_DPARM_FILL,
  kappa = VANDRIX_DPARM_KAPPA,
  non_improvement = VANDRIX_DPARM_NON_IMPROVEMENT,
  logdet_phase = VANDRIX_DPARM_LOGDET_PHASE,
  logdet = VANDRIX_DPARM_LOGDET,
  residual = VANDRIX_DPARM_RESIDUAL,
  iterations = VANDRIX_DPARM_ITERATIONS,
  last = dparm_length,
};
using dparm_index = DparmIndex;

// iparm(k), and iparm(k + offset) for the entries of a range such as the METIS options.
inline int& iparm_ref(int* iparm, IparmIndex k, int offset = 0) noexcept {
  return iparm[static_cast<int>(k) - 1 + offset];
}
inline int iparm_get(const int* iparm, IparmIndex k, int offset = 0) noexcept {
  return iparm[static_cast<int>(k) - 1 + offset];
}
inline double& dparm_ref(double* dparm, DparmIndex k) noexcept { return dparm[static_cast<int>(k) - 1]; }
inline double dparm_get(const double* dparm, DparmIndex k) noexcept { return dparm[static_cast<int>(k) - 1]; }
// Sets iparm(first..last) to v.
inline void iparm_fill(int* iparm, IparmIndex first, IparmIndex last, int v) noexcept {
  for (int k = static_cast<int>(first); k <= static_cast<int>(last); ++k) iparm[k - 1] = v;
}
inline constexpr int metis_option_count =
    static_cast<int>(IparmIndex::metis_last) - static_cast<int>(IparmIndex::metis_first) + 1;
static_assert(metis_option_count == 8);

}  // namespace vdx::driver
