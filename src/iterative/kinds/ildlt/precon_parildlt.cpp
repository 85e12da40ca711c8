// PARILDLT: the partitioned incomplete LDL^T factorization over the caller's tree of parts.
#include "iterative/kinds/ildlt/precon_parildlt.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "iterative/kinds/ildlt/condest.h"
#include "iterative/kinds/ildlt/precon_ildlt_stpiv_factorize.h"
#include "iterative/kinds/ildlt/precon_ildlt_stpiv_kernels.h"
#include "iterative/linalg/smat_internal.h"
#include "iterative/precon/preconditioners.h"
#include "iterative/runtime/mork_runtime.h"

namespace {

namespace ildlt = vdx::mork::ildlt;

// Factors a symmetric matrix as an incomplete LDL^T over a binary tree of column ranges and solves
// with the result. Set-up turns the caller's distribution into parts, refuses a matrix that
// couples parts on different branches, factors the leaves first and then each separator from the
// cores of the parts below it. The apply permutes into the record's work vector, sweeps forward
// from the leaves to the root and backward from the root to the leaves, and permutes back.
// Distribution and permutation stay the caller's; the factor and work vector belong to the record,
// and each set-up replaces them. An apply needs a successful set-up first.
constexpr char kUnit[] = "src/MORK/corelib/precon_parildlt";
constexpr int kCondestStrategies = 6;

parildlt_info* info_of(const precon* P) { return P ? static_cast<parildlt_info*>(P->M) : nullptr; }

int as_int(std::int64_t v) { return static_cast<int>(v); }

// A refusal of the set-up: its error line, then the library's failure (caught at the entry).
[[noreturn]] void refuse(const char* condition) {
  vdx::mork::check_failed(condition, "precon_parildlt_factorize", __FILE__, __LINE__);
}

// The tree: N = 2^levels - 1 parts in heap order, at least three.
int tree_levels(std::int64_t N) {
  // N + 1 must be a power of two, which (N + 1) & N == 0 tests: 7 passes (8 & 7 = 0), 5 does not
  // (6 & 5 = 4). 0 is the answer for a refused count.
  if (N < 3 || ((N + 1) & N) != 0) return 0;
  int levels = 0;
  // For N = 7, m runs 8, 4, 2 and the result is 3 levels.
  for (std::int64_t m = N + 1; m > 1; m >>= 1) ++levels;
  return levels;
}

// Part j and its descendants in preorder (part, left subtree, right subtree).
void build_subtree_list(std::int32_t j, std::int32_t N, std::vector<std::int32_t>& list) {
  // In heap order the children of j are 2j + 1 and 2j + 2, so an index past the last part ends the
  // recursion below a leaf. With N = 7 and j = 0 the list becomes 0 1 3 4 2 5 6.
  if (j >= N) return;
  list.push_back(j);
  build_subtree_list(2 * j + 1, N, list);
  build_subtree_list(2 * j + 2, N, list);
}

// The same in postorder (left subtree, right subtree, part): the parts by increasing columns.
void build_subtree_list_postorder(std::int32_t j, std::int32_t N, std::vector<std::int32_t>& list) {
  // With N = 7 and j = 0 the list becomes 3 4 1 5 6 2 0. A separator's columns follow those of
  // both its subtrees, so this order is also the order of the columns.
  if (j >= N) return;
  build_subtree_list_postorder(2 * j + 1, N, list);
  build_subtree_list_postorder(2 * j + 2, N, list);
  list.push_back(j);
}

// a is b or lies above b in the tree.
bool is_above(std::int64_t a, std::int64_t b) {
  while (b > a) b = (b - 1) / 2;
  // A parent has a smaller number than its children, so the climb from b stops at a or passes it.
  // From 4, is_above(1, 4) reaches 1 and holds; from 5, is_above(1, 5) goes over 2 to 0 and fails.
  return a == b;
}

// The parts as set-up makes them, released unless handed to the record.
struct Parts {
  // Owned until factorize moves the array to the record and sets this to null; the destructor then
  // has nothing to release.
  parildlt_part* p = nullptr;
  std::int32_t N = 0;
  Parts() = default;
  Parts(const Parts&) = delete;
  Parts& operator=(const Parts&) = delete;
  ~Parts() { release(p, N); }
  static void release(parildlt_part* parts, std::int32_t N) noexcept {
    if (!parts) return;
    // The array comes zeroed from make_parts, so after a refusal halfway through the tree the
    // parts not yet reached still have a null F here.
    for (std::int32_t j = 0; j < N; ++j) precon_ildlt_stpiv_fact_free(parts[j].F, 0);
    _mork_free(parts);
  }
};

// Keeps the inverse permutation releasable while later steps can still refuse; factorize nulls p
// once the record has taken it.
struct OwnedPerm {
  ::perm* p = nullptr;
  ~OwnedPerm() { perm_free(p); }
};

// In factorize the transposed matrix stays with this holder and goes at the end of the set-up,
// whereas precon_parildlt_get_L takes its result out by nulling A.
struct OwnedSmat {
  smat* A = nullptr;
  ~OwnedSmat() {
    if (A) smat_free(A);
  }
};

struct OwnedVec {
  vec* v = nullptr;
  ~OwnedVec() { vec_release(v); }
};

// The part's factor as the substitutions read it (its shape was checked at set-up).
ildlt::Factor<double> view(const parildlt_part& part) {
  const ildlt_info* F = part.F;
  // The view is built from the arrays of part.F and owns none of them, so it must not outlive the
  // factor.
  return {F->L->m, F->L->ia, F->L->ja, F->L->a, F->D->v, F->E->v, F->is_2x2->words};
}

// Releases the factor the record holds, keeping the caller's distribution and permutation.
void clear_factor(parildlt_info& F) noexcept {
  // The parts go before N is reset, because the release loop needs the count. Each pointer is
  // nulled after its release: the same record comes through here again at the next set-up or when
  // it is freed, and the solve and the apply take null parts as a record without a factor.
  Parts::release(F.parts, F.N);
  F.parts = nullptr;
  F.N = 0;
  perm_free(F.inv_perm);
  F.inv_perm = nullptr;
  _mork_free(F.ctx);
  F.ctx = nullptr;
  vec_release(F.work);
  F.work = nullptr;
}

// The one place that maps the record's slots to options. The numbering is this kind's own: ipar[1]
// is the fill strategy and ipar[2] the small-pivot mode. The 2x2 mode, the 2x2 threshold and kappa
// are fixed here and cannot be set through the record.
ildlt_args args_of(const precon& P) {
  ildlt_args a;
  a.drop_style = P.ipar[0];
  a.max_fill_strat = P.ipar[1];
  a.small_pivot_mode = P.ipar[2];
  a.condest_strat = P.ipar[4];
  a.drop = P.dpar[0];
  a.fill = P.dpar[1];
  a.t1x1 = P.dpar[2];
  a.mode_2x2 = 1;
  a.t2x2 = 0.0;
  a.kappa = 1e32;
  return a;
}

// Small-pivot mode 2 delays pivots, which no other part would see.
bool delays_refused(const ildlt_args& a) {
  // Tested apart from modes_ok because factorize reports it only after the checks of the options,
  // the matrix, the permutation and the distribution being present.
  if (a.small_pivot_mode != 2) return false;
  _mork_print_error_msg("PARILDLT: delayed pivots (small-pivot mode 2) cannot be carried across parts.");
  return true;
}

// The other modes a record can be checked for without its matrix, each refusal with its line.
bool modes_ok(const ildlt_args& a) {
  if (a.max_fill_strat != MORK_FILL_MAX_AVERAGE) {
    _mork_print_error_msg("PARILDLT: fill strategy %d is not supported (only %d).", a.max_fill_strat,
                          MORK_FILL_MAX_AVERAGE);
    return false;
  }
  // Style 2 gets a line of its own, apart from unknown values. Past both tests the style is 0 or
  // 1, and log_rules relies on this when it indexes the table of style names.
  if (a.drop_style == 2) {
    _mork_print_error_msg("Dropping style `%d' not supported.", a.drop_style);
    return false;
  }
  if (a.drop_style != 0 && a.drop_style != 1) {
    _mork_print_error_msg("Unknown dropping style.");
    return false;
  }
  if (a.condest_strat < 0 || a.condest_strat >= kCondestStrategies) {
    _mork_print_error_msg("PARILDLT: unknown estimate strategy %d.", a.condest_strat);
    return false;
  }
  return true;
}

// Infinities count as non-finite as well as NaNs; a count of 0 gives true.
bool finite(const double* v, std::int64_t count) {
  for (std::int64_t i = 0; i < count; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

// The column ranges and child links of the parts from the separators' groups; every
// separator's group must split the range its parent gave it.
void build_ranges(const std::int32_t* g, std::int32_t N, std::int64_t n, parildlt_part* parts) {
  // The root starts with all columns, and each group then cuts its part's range in three. A parent
  // has a lower index than its children, so a part's range is set before its own group is checked
  // against it.
  parts[0].first = 0;
  parts[0].end = static_cast<std::int32_t>(n);
  // Only the first N / 2 groups, those of the separators, are read: 3 of 7. A leaf's range comes
  // from its parent's group alone.
  for (std::int32_t j = 0; j < N / 2; ++j) {
    const std::int64_t g0 = g[4 * j], g1 = g[4 * j + 1], g2 = g[4 * j + 2], g3 = g[4 * j + 3];
    // g0 to g1 - 1 is the left subtree, g1 to g2 - 1 the right one and g2 to g3 the separator,
    // with g3 inclusive. For n = 10 the root group 0 4 8 9 gives columns 0-3, 4-7 and 8-9. Empty
    // pieces are allowed; an empty separator has g2 = g3 + 1.
    if (g0 != parts[j].first || g3 + 1 != parts[j].end || g0 > g1 || g1 > g2 || g2 > g3 + 1) {
      _mork_print_error_msg("PARILDLT: group %d of the distribution (%d %d %d %d) does not split columns %d - %d.",
                            as_int(j), as_int(g0), as_int(g1), as_int(g2), as_int(g3), parts[j].first,
                            parts[j].end - 1);
      refuse("ddist describes a tree of parts");
    }
    // The separator keeps the tail of its range, so only its start moves. Until this line the
    // part's range covered its whole subtree.
    parts[j].first = static_cast<std::int32_t>(g2);
    parts[2 * j + 1].first = static_cast<std::int32_t>(g0);
    parts[2 * j + 1].end = static_cast<std::int32_t>(g1);
    parts[2 * j + 2].first = static_cast<std::int32_t>(g1);
    parts[2 * j + 2].end = static_cast<std::int32_t>(g2);
    // The links point into the parts array itself, so the array may change owner but must not be
    // moved or copied elsewhere.
    parts[j].left = &parts[2 * j + 1];
    parts[j].right = &parts[2 * j + 2];
  }
}

// Every entry of A couples a part with itself or with a part above or below it (else a part's
// columns would update a part that never receives its updates).
void check_coupling(const smat* A, const std::int32_t* perm, const parildlt_part* parts, std::int32_t N) {
  const std::int64_t n = A->m;
  // Indexed by the new column number. The ranges from build_ranges cover 0 to n - 1 without
  // overlap, so each entry is set once.
  std::vector<std::int32_t> part_at(static_cast<std::size_t>(n));
  for (std::int32_t j = 0; j < N; ++j)
    for (std::int64_t k = parts[j].first; k < parts[j].end; ++k) part_at[static_cast<std::size_t>(k)] = j;
  for (std::int64_t i = 0; i < n; ++i) {
    // perm maps old to new, and the rows and columns of A are old numbers. The values of perm are
    // used as indices without a test, so invert_perm must have accepted it before.
    const std::int32_t pi = part_at[static_cast<std::size_t>(perm[i])];
    for (std::int64_t s = A->ia[i]; s < A->ia[i + 1]; ++s) {
      const std::int32_t c = A->ja[s];
      // Has to come before the next line, which uses c as an index.
      if (c < 0 || c >= n) refuse("0 <= A->ja < A->n");
      const std::int32_t pc = part_at[static_cast<std::size_t>(perm[c])];
      // The test runs both ways because either end of the entry may be the higher part. With three
      // parts, an entry between the leaves 1 and 2 is refused, while one between 1 and the root 0
      // passes.
      if (!is_above(pi, pc) && !is_above(pc, pi)) {
        _mork_print_error_msg("PARILDLT: the distribution separates the coupled rows %d and %d (parts %d, %d).",
                              as_int(i), as_int(c), as_int(pi), as_int(pc));
        refuse("parts of coupled rows lie on one path of the tree");
      }
    }
  }
}

// Refuses the options and matrices the partitioned factorization does not take, each with its line.
void check_options(const ildlt_args& args, const smat* A) {
  // The modes come first, so the later steps, log_rules among them, see only supported values.
  if (!modes_ok(args)) refuse("the options are supported");
  if (A->is_complex) {
    _mork_print_error_msg("PARILDLT: real matrices only.");
    refuse("A->is_complex == 0");
  }
  ildlt::check_args(args, A);
  // A warning only: the set-up goes on, and factorize then makes no transposed pattern.
  if (!A->sym) _mork_print_warn_msg("Use ILDL^T only with really symmetric matrices!");
}

// The fill limit and the dropping and small-pivot rules into the debug log.
void log_rules(const ildlt_args& args, std::int64_t max_fill) {
  // The limit is 64-bit and printed with %d, so it is capped at the largest int for the log; the
  // factorization's own limit is not changed.
  vdx::mork::debug_line(kUnit, "  - Determine max_fill on avg. row length (max: %d).",
                        static_cast<int>(std::min<std::int64_t>(max_fill, 2147483647)));
  vdx::mork::debug_line(kUnit, "  - Use %s dropping.", mork_drop_style_names[args.drop_style]);
  if (args.small_pivot_mode == 1)
    vdx::mork::debug_line(kUnit, "  - Perturb scalar pivots smaller than %.2e ", args.t1x1);
  else if (args.small_pivot_mode == 0)
    vdx::mork::debug_line(kUnit, "  - Ignore small scalar pivots");
}

// The inverse of the caller's permutation into inv, refusing one that is not a bijection of 0 .. n-1.
void invert_perm(const ::perm* perm, std::int64_t n, OwnedPerm& inv) {
  if (!perm->p || static_cast<std::int64_t>(perm->n) != n) {
    _mork_print_error_msg("PARILDLT: the permutation has %d entries, the matrix %d rows.", as_int(perm->n), as_int(n));
    refuse("perm->n == A->m");
  }
  inv.p = perm_new(static_cast<std::uint32_t>(n));
  // -1 marks a new index nobody has taken yet, which lets the next loop find duplicates.
  for (std::int64_t i = 0; i < n; ++i) inv.p->p[i] = -1;
  for (std::int64_t i = 0; i < n; ++i) {
    const std::int32_t e = perm->p[i];
    // n values, all in range and none repeated, must cover 0 to n - 1, so no second pass for gaps
    // is needed. The permutation 2 0 1 gives the inverse 1 2 0; in 0 0 1 the second 0 is refused,
    // since inv[0] is already taken.
    if (e < 0 || e >= n || inv.p->p[e] != -1) {
      _mork_print_error_msg("PARILDLT: the permutation is not a bijection of 0 .. %d.", as_int(n - 1));
      refuse("perm is a permutation");
    }
    inv.p->p[e] = static_cast<std::int32_t>(i);
  }
}

// The parts of the caller's complete tree from its distribution, refusing a distribution that
// is no complete tree or separates coupled rows. Returns the tree's levels.
int make_parts(const ::perm* ddist, const smat* A, const ::perm* perm, Parts& parts) {
  // Four entries describe one part, leaves included: 12 entries make 3 parts and 2 levels, while 8
  // entries make 2 parts and are refused.
  const int levels = ddist->p && ddist->n % 4 == 0 ? tree_levels(ddist->n / 4) : 0;
  if (levels == 0) {
    _mork_print_error_msg("PARILDLT: a distribution of %d entries is not a complete tree of parts.",
                          as_int(ddist->n));
    refuse("ddist describes a complete tree");
  }
  const auto N = static_cast<std::int32_t>(ddist->n / 4);
  // Zeroed memory matters here: F stays null for each part until factor_part reaches it, and the
  // leaves keep null child links.
  parts.p = static_cast<parildlt_part*>(_mork_calloc(static_cast<std::size_t>(N), sizeof(parildlt_part)));
  parts.N = N;
  for (std::int32_t j = 0; j < N; ++j) parts.p[j].first_perturbed = -1;
  // The ranges must be final before the coupling check, which assigns each column to its part from
  // them.
  build_ranges(ddist->p, N, A->m, parts.p);
  check_coupling(A, perm->p, parts.p, N);
  return levels;
}

// What factoring a part reads, and the parts' cores, kept for the separators above them.
struct TreeFactorization {
  const ildlt_args& args;
  const smat* A;
  const ::perm* perm;
  const ildlt::IldltTransposed& lent;
  Parts& parts;
  // Indexed by part number and sized before factor_tree starts. A core must live until each
  // separator above it is done, so all of them are kept until the whole tree is factored.
  std::vector<std::unique_ptr<ildlt::IldltCore<double>>> cores;
};

// Part j's factor on its own core, updated from the cores of the parts below it; its counts
// go to the part's record.
void factor_part(TreeFactorization& t, std::int32_t j, const std::vector<ildlt::IldltCore<double>*>& below) {
  const std::int64_t n = t.A->m;
  parildlt_part& part = t.parts.p[j];
  timeval tv;
  start_timing(&tv);
  part.F = static_cast<ildlt_info*>(_mork_calloc(1, sizeof(ildlt_info)));
  // Each part gets a copy of its own, marked as owned, so releasing a part's factor does not touch
  // the caller's permutation.
  part.F->perm = perm_new_copy_from(static_cast<std::uint32_t>(n), t.perm->p);
  part.F->own_perm = 1;
  // The core is stored before the part is factored, and the separators above later fetch it from
  // this slot by part number.
  t.cores[static_cast<std::size_t>(j)] = std::make_unique<ildlt::IldltCore<double>>(part.F, t.A, t.lent);
  vdx::mork::debug_line(kUnit, "::  fact part (%5d - %5d)", part.first, part.end - 1);
  // below is empty for a leaf. For a separator it must hold the cores of all its descendants,
  // already factored and in the order of their columns.
  const ildlt::IldltPartCounts c =
      ildlt::ildlt_factor_part(*t.cores[static_cast<std::size_t>(j)], t.args, part.first, part.end, below);
  part.nnz_L = as_int(c.slots);
  part.dropped = as_int(c.dropped);
  part.clipped_rows = as_int(c.clipped_rows);
  part.clipped = as_int(c.clipped);
  part.perturbed = as_int(c.perturbed);
  part.first_perturbed = as_int(c.first_perturbed);
  part.est_max = c.est_max;
  // Constants, because factorize has refused the delaying small-pivot mode before any part is
  // factored.
  _mork_print_stat_msg("Delayed scalar pivots:       %8d    (first: %d)", 0, -1);
  part.secs = get_time_span(&tv);
}

// The tree's factorization: the leaves on their own, then each level's separators, bottom up,
// from every part below them.
void factor_tree(TreeFactorization& t, int levels) {
  const std::int64_t n = t.A->m;
  const std::int32_t N = t.parts.N;
  const parildlt_part* parts = t.parts.p;
  const std::vector<ildlt::IldltCore<double>*> none;
  // Level lambda holds the parts 2^lambda - 1 to 2^(lambda + 1) - 2. With 3 levels the leaves are
  // 3 to 6.
  for (std::int32_t j = (1 << (levels - 1)) - 1; j <= (1 << levels) - 2; ++j) {
    std::printf("fact part %2d (%5d - %5d)\n", j, parts[j].first, parts[j].end - 1);
    factor_part(t, j, none);
  }
  // Going up one level at a time means the cores of both subtrees exist before their separator
  // asks for them. With 3 levels this does parts 1 and 2, then part 0.
  for (int lambda = levels - 2; lambda >= 0; --lambda) {
    for (std::int32_t j = (1 << lambda) - 1; j <= (1 << (lambda + 1)) - 2; ++j) {
      const parildlt_part& part = parts[j];
      std::printf("unit prts %2d, %2d \n", 2 * j + 1, 2 * j + 2);
      std::printf("fact sepr %2d (%5d - %5d) (%.2f%%)\n\n", j, part.first, part.end - 1,
                  n > 0 ? 100.0 * (part.end - part.first) / static_cast<double>(n) : 0.0);
      vdx::mork::debug_line(kUnit, "::  unit prts (%5d - %5d)", part.first, part.end - 1);
      std::vector<std::int32_t> list;
      // This preorder list serves the printed line only, and the print skips its first entry,
      // which is j itself.
      build_subtree_list(j, N, list);
      for (std::size_t q = 1; q < list.size(); ++q) std::printf("%d ", list[q]);
      std::printf("\n");
      // The parts below update the column in the order of their columns, which is the order in
      // which the monolithic factorization applies the same updates: the sums, the positions'
      // order and so the fill limit's choice are the same.
      list.clear();
      build_subtree_list_postorder(j, N, list);
      // Postorder puts j last, and dropping it leaves just the parts below. For j = 0 of 7 parts
      // that is 3 4 1 5 6 2.
      list.pop_back();
      std::vector<ildlt::IldltCore<double>*> below;
      // Borrowed pointers; the cores stay owned by t.
      for (std::int32_t q : list) below.push_back(t.cores[static_cast<std::size_t>(q)].get());
      vdx::mork::debug_line(kUnit, ":: setup sepr (%5d - %5d) from (%5d - %5d)", part.first, part.end - 1,
                            part.left->first, part.right->end - 1);
      factor_part(t, j, below);
    }
  }
}

// Refuses a part's factor with a non-finite value or a singular pivot. Returns nnz(L) over the parts.
std::int64_t checked_nnz(const Parts& parts, std::int64_t n) {
  std::int64_t total = 0;
  for (std::int32_t j = 0; j < parts.N; ++j) {
    const parildlt_part& part = parts.p[j];
    const ildlt_info* f = part.F;
    // The values are tested before the factor's shape and pivots. ia[n] is the number of slots in
    // use, so all stored values of L are looked at.
    if (!finite(f->D->v, n) || !finite(f->L->a, f->L->ia[n])) {
      _mork_print_error_msg("PARILDLT: the factor of part %d holds a non-finite value (zero or invalid pivot).",
                            as_int(j));
      refuse("the factor is finite");
    }
    (void)ildlt::factor_of<double>(f);
    // Only the part's own columns are searched for a singular pivot; a negative answer means there
    // is none.
    const std::int64_t singular = ildlt::first_singular_pivot(view(part), part.first, part.end);
    if (singular >= 0) {
      _mork_print_error_msg("PARILDLT: zero pivot at %d (the factor is singular).", as_int(singular));
      refuse("the pivots are invertible");
    }
    total += part.nnz_L;
  }
  return total;
}

// The factorization into F (which holds nothing of a previous one).
void factorize(precon& P, parildlt_info& F, const smat* A) {
  const ildlt_args args = args_of(P);
  _mork_print_stat_msg("Setting up incomplete LDL^T PARILDLT (drop: %4.1e, %4.1e;  1x1: %4.1e;) ...", args.drop,
                       args.fill, args.t1x1);
  timeval start;
  start_timing(&start);
  check_options(args, A);
  const std::int64_t n = A->m, nnz = A->ia[n];
  // One limit for all parts, taken from the whole matrix and not from a part's share of it.
  const std::int64_t max_fill = ildlt::ildlt_max_fill(A, args.fill);
  log_rules(args, max_fill);
  if (!F.perm || !F.ddist) {
    _mork_print_error_msg("Need a `metis_partinf2' reordering and partitioning!");
    refuse("perm != NULL && ddist != NULL");
  }
  if (delays_refused(args)) refuse("small_pivot_mode != 2");
  const ::perm* perm = F.perm;
  OwnedPerm inv;
  // Must come before make_parts, whose coupling check indexes with the permutation's values.
  invert_perm(perm, n, inv);
  Parts parts;
  const int levels = make_parts(F.ddist, A, perm, parts);

  // The transposed pattern, lent to every part.
  std::vector<std::int32_t> at_map;
  OwnedSmat At;
  ildlt::IldltTransposed lent;
  if (A->sym) {
    // At least one entry, so that data() is a usable pointer even for a matrix without entries.
    at_map.assign(static_cast<std::size_t>(std::max<std::int64_t>(nnz, 1)), 0);
    At.A = smat_sym_trans_pta(A, at_map.data());
    lent.At = At.A;
    lent.map = at_map.data();
  }
  {
    // The block ends the cores' life before the factors are checked. They were built on the lent
    // pattern and its map, which are declared outside and so outlive them.
    TreeFactorization tree{args, A, perm, lent, parts, {}};
    tree.cores.resize(static_cast<std::size_t>(parts.N));
    factor_tree(tree, levels);
    std::fflush(stdout);
    vdx::mork::debug_line(kUnit, "%s", "");
  }
  const std::int64_t total = checked_nnz(parts, n);
  OwnedVec work;
  // Its length is also the record's dimension: the solve, the apply and the getters read n from
  // it.
  work.v = vec_new_zero(static_cast<std::uint32_t>(n), 0);
  auto* ctx = static_cast<parildlt_ctx*>(_mork_calloc(1, sizeof(parildlt_ctx)));
  ctx->A = A;
  ctx->max_fill = max_fill;
  // The hand-over starts only after the last check and allocation, so a refused set-up leaves the
  // record without a factor rather than with half of one. Each holder is nulled as the record
  // takes its pointer, or the object would be released twice.
  F.ctx = ctx;
  F.inv_perm = inv.p;
  inv.p = nullptr;
  F.parts = parts.p;
  F.N = parts.N;
  parts.p = nullptr;
  F.work = work.v;
  work.v = nullptr;
  // The count is summed in 64 bits and capped at the largest int for the output slot; the
  // percentage printed below uses the uncapped sum.
  P.ipar[7] = as_int(std::min<std::int64_t>(total, 2147483647));
  _mork_print_stat_msg("[PARILDLT finished.  nnz(L): %d,  mat: %d  (%7.2f%%).]", P.ipar[7], as_int(nnz),
                       nnz > 0 ? 100.0 * static_cast<double>(total) / static_cast<double>(nnz) : 0.0);
  _mork_print_stat_msg("PARILDLT took %f secs.", get_time_span(&start));
}

// The levels of the tree from the leaves (levels - 1) to the root (0).
int levels_of(const parildlt_info& F) { return tree_levels(F.N); }

}  // namespace

void parildlt_fw_bw_solve_ldlt(parildlt_info* F, vec* x, const vec* b, const ::perm* p) {
  VANDRIX_MORK_CHECK(F != nullptr && F->parts != nullptr && F->work != nullptr);
  VANDRIX_MORK_CHECK(x != nullptr && b != nullptr);
  const std::int64_t n = F->work->n;
  VANDRIX_MORK_CHECK(b->n == n && x->n == n && b->is_complex == 0 && x->is_complex == 0);  // F->L->m == x->n
  VANDRIX_MORK_CHECK(!p || (p->p != nullptr && static_cast<std::int64_t>(p->n) == n));
  // The solve runs entirely in the record's work vector. x may therefore be b itself, but two
  // solves on one record must not overlap in time.
  double* t = F->work->v;
  // p maps old to new: with p = 2 0 1, b[0] goes to t[2], and at the end x[0] is read back from
  // t[2]. Without p, b is taken to be in the factor's order already.
  if (p)
    for (std::int64_t i = 0; i < n; ++i) t[p->p[i]] = b->v[i];
  else
    for (std::int64_t i = 0; i < n; ++i) t[i] = b->v[i];
  const int levels = levels_of(*F);
  // Leaves first, because a part's columns update rows of the separators above it, which must be
  // complete before those are solved. Parts of one level are not coupled, so their order among
  // themselves is free.
  for (int lambda = levels - 1; lambda >= 0; --lambda)
    for (std::int32_t j = (1 << lambda) - 1; j <= (1 << (lambda + 1)) - 2; ++j) {
      const parildlt_part& part = F->parts[j];
      ildlt::forward_columns(view(part), t, part.first, part.end);
    }
  // The reverse way: a part needs the solution of the separators above it, so the root goes first.
  // The sweep works in place on t.
  for (int lambda = 0; lambda < levels; ++lambda)
    for (std::int32_t j = (1 << lambda) - 1; j <= (1 << (lambda + 1)) - 2; ++j) {
      const parildlt_part& part = F->parts[j];
      ildlt::backward_columns<double, true>(view(part), t, t, part.first, part.end);
    }
  if (p)
    for (std::int64_t i = 0; i < n; ++i) x->v[i] = t[p->p[i]];
  else
    for (std::int64_t i = 0; i < n; ++i) x->v[i] = t[i];
}

void precon_parildlt_fact_free(parildlt_info* F) noexcept {
  if (!F) return;
  // The distribution and the permutation are left alone, since they belong to the caller.
  clear_factor(*F);
  _mork_free(F);
}

::perm* precon_parildlt_get_perm(const precon* P) {
  // The result is the caller's own permutation, not a copy, and must not be freed through this
  // pointer.
  const parildlt_info* F = info_of(P);
  return F ? F->perm : nullptr;
}

extern "C" {

// Apply and transposed apply are the same function because the preconditioner is symmetric. The
// meaning of the default parameters follows from their positions as args_of reads them.
constinit const precon parildlt_class = {"PARILDLT",
                                         precon_parildlt_apply,
                                         precon_parildlt_apply,
                                         precon_parildlt_create,
                                         precon_parildlt_setup,
                                         precon_parildlt_free,
                                         nullptr,
                                         nullptr,
                                         {1e-3, 10.0, 1e-8, 0.1},
                                         {0, 1, 2, 1, 0},
                                         0,
                                         0,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr};

precon* precon_parildlt_create() {
  return vdx::mork::guarded<precon*>(nullptr, [] {
    // The record is held by a guard until it is complete, so a failure while its data are
    // allocated releases it.
    std::unique_ptr<precon, void (*)(precon*)> P(vdx::mork::precon_from_template(parildlt_class),
                                                 [](precon* q) { _mork_free(q); });
    // Zeroed data: perm and ddist are null, and set-up refuses the record until both are given.
    P->M = _mork_calloc(1, sizeof(parildlt_info));
    vdx::mork::debug_line(kUnit, "PARILDLT preconditioner created.");
    return P.release();
  });
}

precon* precon_parildlt_create_param(::perm* ddist, int i5, int drop_style, int small_pivot_mode, int i3,
                                     int condest_strat, double drop, double t1x1, double d3, double fill,
                                     int max_fill_strat, ::perm* perm) {
  return vdx::mork::guarded<precon*>(nullptr, [&]() -> precon* {
    precon* P = precon_parildlt_create();
    if (!P) return nullptr;
    P->ipar[5] = i5;
    P->ipar[0] = drop_style;
    P->ipar[2] = small_pivot_mode;
    P->ipar[3] = i3;
    P->ipar[4] = condest_strat;
    P->ipar[1] = max_fill_strat;
    P->dpar[0] = drop;
    P->dpar[2] = t1x1;
    P->dpar[3] = d3;
    P->dpar[1] = fill;
    const ildlt_args a = args_of(*P);
    // The modes are checked before the caller's objects are attached, so a bad option shows at
    // creation and gives null, not a failed set-up later.
    if (!modes_ok(a) || delays_refused(a)) {
      precon_parildlt_free(P, 0);
      return nullptr;
    }
    parildlt_info* F = info_of(P);
    // Both pointers are borrowed, neither copied nor freed. The distribution must live until the
    // last set-up and the permutation until the last apply.
    F->ddist = ddist;
    F->perm = perm;
    return P;
  });
}

int precon_parildlt_setup(precon* P, smat* A) {
  if (!vdx::mork::setup_admits(P, A)) return 0;
  parildlt_info* F = info_of(P);
  if (!F || !A) {
    _mork_print_error_msg("PARILDLT: set-up without a record or a matrix.");
    return 0;
  }
  // The old factor goes before the new one is tried. After a failed set-up the apply returns null
  // and does not solve with a factor of an earlier matrix.
  clear_factor(*F);
  return vdx::mork::guarded(0, [&] {
    if (F->ddist && F->ddist->p)
      for (std::int64_t g = 0; g + 3 < F->ddist->n; g += 4)
        std::printf(" %5d %5d %5d %5d \n", F->ddist->p[g], F->ddist->p[g + 1], F->ddist->p[g + 2], F->ddist->p[g + 3]);
    factorize(*P, *F, A);
    // Set only on success, as a refusal in factorize leaves the function before this line.
    P->A = A;
    return 1;
  });
}

vec* precon_parildlt_apply(vec* x, precon* P, vec* b) {
  return vdx::mork::guarded<vec*>(nullptr, [&]() -> vec* {
    parildlt_info* F = info_of(P);
    VANDRIX_MORK_CHECK(F != nullptr && F->parts != nullptr && b != nullptr);
    const std::int64_t n = F->work->n;
    VANDRIX_MORK_CHECK(b->n == n && b->is_complex == 0);
    VANDRIX_MORK_CHECK(!x || (x->n == n && x->is_complex == 0));
    // made owns a vector only when the caller passed none, and releases it if the solve fails; a
    // vector passed in as x is not freed here.
    std::unique_ptr<vec, void (*)(vec*)> made(x ? nullptr : vec_new(static_cast<std::uint32_t>(n)),
                                              [](vec* v) { vec_release(v); });
    vec* out = x ? x : made.get();
    parildlt_fw_bw_solve_ldlt(F, out, b, F->perm);
    // Gives up ownership after the solve has succeeded; when x was passed in, made is empty and
    // this does nothing.
    made.release();
    return out;
  });
}

void precon_parildlt_free(precon* P, int /*phase*/) {
  if (!P) return;
  // The phase is ignored: record and factor go together in each case, so P must not be used
  // afterwards.
  precon_parildlt_fact_free(info_of(P));
  _mork_free(P);
}

smat* precon_parildlt_get_D(const parildlt_info* F) {
  return vdx::mork::guarded<smat*>(nullptr, [&]() -> smat* {
    VANDRIX_MORK_CHECK(F != nullptr && F->parts != nullptr && F->work != nullptr);
    // The result is in the factor's order, not the caller's. It holds the diagonal values only;
    // the entries of E are not copied.
    const auto n = static_cast<std::uint32_t>(F->work->n);
    smat* D = smat_new_nnz(n, n, std::max<std::uint32_t>(n, 1), 1);
    D->ia[0] = 0;
    for (std::int32_t j = 0; j < F->N; ++j) {
      const parildlt_part& part = F->parts[j];
      // Each part's D has full length, but only the part's own range is valid for the whole
      // factor. The ranges cover all columns, so each entry is written once whatever the order of
      // the parts.
      for (std::int32_t k = part.first; k < part.end; ++k) {
        D->ja[k] = k;
        D->a[k] = part.F->D->v[k];
      }
    }
    for (std::uint32_t k = 0; k <= n; ++k) D->ia[k] = static_cast<std::int32_t>(k);
    return D;
  });
}

smat* precon_parildlt_get_L(const parildlt_info* F) {
  return vdx::mork::guarded<smat*>(nullptr, [&]() -> smat* {
    VANDRIX_MORK_CHECK(F != nullptr && F->parts != nullptr && F->work != nullptr);
    const std::int64_t n = F->work->n;
    // The parts in postorder: by increasing columns, so the rows come in order.
    std::vector<std::int32_t> order;
    build_subtree_list_postorder(0, F->N, order);
    // One extra slot per column for the explicit diagonal. The sum takes all slots of each part's
    // factor, which is an upper bound; the final realloc trims it.
    std::int64_t room = n;
    for (std::int32_t j : order) room += F->parts[j].F->L->ia[n];
    OwnedSmat M;
    M.A = smat_new_nnz(static_cast<std::uint32_t>(n), static_cast<std::uint32_t>(n),
                       vdx::mork::smat_detail::checked_count(std::max<std::int64_t>(room, 1), "precon_parildlt_get_L"),
                       0);
    std::int64_t pos = 0;
    std::int64_t row = 0;
    M.A->ia[0] = 0;
    for (std::int32_t j : order) {
      const parildlt_part& part = F->parts[j];
      // The rows are appended one after another, so each part has to start where the last one
      // ended. For the ranges 0-3, 4-7 and 8-9 of three parts the order is 1, 2, 0.
      VANDRIX_MORK_CHECK(part.first == row);
      const smat* L = part.F->L;
      for (std::int64_t k = part.first; k < part.end; ++k, ++row) {
        // Row k of the result holds column k of L, in the factor's order: first the diagonal,
        // stored as an explicit 0.0 and not as the unit it stands for, then the slots as the part
        // keeps them.
        M.A->ja[pos] = static_cast<std::int32_t>(k);
        M.A->a[pos++] = 0.0;
        for (std::int64_t s = L->ia[k]; s < L->ia[k + 1]; ++s) {
          M.A->ja[pos] = L->ja[s];
          M.A->a[pos++] = L->a[s];
        }
        M.A->ia[k + 1] = static_cast<std::int32_t>(pos);
      }
    }
    VANDRIX_MORK_CHECK(row == n);
    // Trims to the slots written, but never below one.
    smat_realloc(M.A, static_cast<std::uint32_t>(std::max<std::int64_t>(pos, 1)));
    smat* out = M.A;
    M.A = nullptr;
    return out;
  });
}

// No size is computed for this kind: the answer is -1 for any record, so callers must not add it
// to a sum of bytes.
double precon_parildlt_get_mem(const precon* /*P*/) { return -1.0; }

}  // extern "C"
