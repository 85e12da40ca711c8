// The one-column solve L D L^T x = b with a factor of the domain-split driver
// (domain_split_factor.h), keeping its split: x is the gathered right-hand side in the
// factor's order and receives the solution in place.
//
//   forward   for domain i = 1..D: its subdomains in parallel, each into x over its own rows
//             and into a private slice (n values per subdomain) over the rows outside it; a
//             subdomain starts at its first supernode with a nonzero (or NaN) entry of x;
//             the slices are added in order 1..k to x over the domain separator's rows and
//             to the domain's buffer over the top separator's rows; then the domain
//             separator, its top-separator rows into the buffer. The D buffers (ns values,
//             ns = the top separator's columns) are summed pairwise (block b += block b+h,
//             h = 1, 2, 4, ...) and block 1 added to x; then the top separator.
//   diagonal  the top separator, then every domain.
//   backward  the top separator in decreasing order, then for each domain its separator
//             and its subdomains in parallel, each writing only its own rows.
// Steps by the solve phase code: forward for -1, 0, 1; diagonal for 0, 2, -2; backward for
// 0, 2, -3; other codes run none (the caller refuses the square-root codes -12, -23).
// Every shared addition runs in a fixed order: x does not depend on the team size.
//
// Concurrency: the subdomains of all D domains form one region of D·k tasks (forward, and
// backward once every separator is done), since a subdomain touches only its own rows of x
// and its own slice; the D domains' slice sums and separators (forward; D step and
// separator backward) form another, each domain writing only its own rows and buffer. A
// block's rows below its diagonal block go through one matrix-vector product (BLAS on the
// calling thread alone from 384 entries), so each sum has one order whatever the team.
//
// Per supernode the steps of the ordinary LDL^T solve: the block's interchanges and unit L
// (Bunch-Kaufman: its 1x1 and 2x2 steps), D (1x1 divisions or the Bunch-Kaufman blocks), the
// transposed steps backward.
#pragma once

#include <span>

#include "analysis/symbolic_factor.h"
#include "domain/domain_split_factor.h"

namespace vdx::domain {

struct DomainSplitSolveInput {
  analysis::SymbolicFactorView symbolic;
  std::span<const double> lnz;
  std::span<const int> pivot;
  bool bunch_kaufman = true;
  DomainSplitLayout layout;  // k, D and the domain list (the tables are not read)
  int code = 0;              // the solve phase code
  int nthreads = 1;
  // Forward passes start at a subdomain's first supernode with a nonzero entry of x; false
  // runs every supernode (the skipped steps would only add zeros).
  bool skip_leading_zeros = true;
};

// 0, kDomainSplitInvalidLayout (the layout or the arrays do not fit; x unchanged), or
// kLdltOutOfMemory (x unchanged).
int domain_split_solve(const DomainSplitSolveInput& in, double* x) noexcept;

}  // namespace vdx::domain

// The same under the name the LDL^T solve dispatch calls.
int blkldlslvs1_mpptest_vandrix_(const vdx::domain::DomainSplitSolveInput& in, double* x) noexcept;
