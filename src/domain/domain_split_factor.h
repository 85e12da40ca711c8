// The domain-split LDL^T factorization of a real symmetric indefinite matrix (kind -2,
// double factor): the matrix is held as D domains and a top separator, the way a
// factorization spread over D processes would hold it, and factored domain by domain.
//
// Layout (the analysis's grouped domain list, 1-based pairs (first, last) of supernodes):
//   domain i = 1..D: pairs (i-1)(k+1)+1 .. (i-1)(k+1)+k its k subdomains (whole subtrees,
//   possibly empty), pair i(k+1) its domain separator; pair D(k+1)+1 the top separator,
//   ending at nsuper. Supernode numbers increase through the layout without gaps.
// Update lists (the analysis's grouped tables, W = the largest separator in supernodes):
//   list q (1-based) holds entries update_ptr(q) .. update_ptr(q+1)-1 of update_list (the
//   source K) and update_rows (K's rows from the target's first column to its end):
//     target J of domain i's separator, j = J - (its first supernode) + 1, sources in
//       subdomain g (g = 1..k) or earlier separator supernodes (g = k+1):
//       q = g + (k+1)((j-1) + W(i-1))
//     target J of the top separator, j likewise, sources of domain i in group g:
//       q = g + (k+1)((j-1) + W(D+i-1))
//     target J of the top separator, its own earlier supernodes: q = 2(k+1)D W + j.
//
// Algorithm, domain i = 1..D in turn (each a pair of parallel regions):
//   A  the domain separator is loaded; each subdomain is factored by one thread with the
//      left-looking link lists (no locks); a thread done with its subdomains claims domain
//      separator supernodes one at a time and applies the subdomains' lists in order
//      g = 1..k, waiting for subdomain g to be finished;
//   B  the domain separator is factored in increasing order, each supernode applying its
//      own list after waiting for each source.
// Then the top separator:
//   G1 loaded into lnz; every domain's updates of it are collected into that domain's own
//      block of sepbuf (D blocks of E values, E = the top separator's factor entries, the
//      last E of lnz); the blocks are summed pairwise (h = 1, 2, 4, ...: block b += block
//      b+h) and block 1 added into lnz;
//   G2 factored in increasing order with its own list.
// Every supernode receives its updates in a fixed order (A's entries, the lists in stored
// order, the pairwise tree), and the counts and log|det| are summed per supernode in
// supernode order: lnz, pivot, the counts and the log-determinant are the same bit for bit
// for every team size and timing.
//
// Regions run on exactly the schedule's team (at least 1); a team smaller than k takes
// several subdomains one after another. Every wait reads atomics, yields, and leaves when
// the first error (compare-and-exchange from 0) is set; no later part runs after a failed
// one. Codes: 0, kLdltInvalidPivot (-1), kLdltWorkTooSmall (-2), kLdltInvalidInput (-3,
// inconsistent symbolic data), kLdltOutOfMemory (-4), kDomainSplitInvalidLayout (the
// domain list or the tables do not describe a domain-split layout; nothing is factored).
#pragma once

#include <cstdint>
#include <span>

#include "ldlt/ldlt_sequential.h"

namespace vdx::domain {

inline constexpr int kDomainSplitInvalidLayout = -5;

// The domain layout and update tables the driver reads.
struct DomainSplitLayout {
  int k = 1;  // subdomains per domain (P of the analysis)
  int D = 1;  // domains (G of the analysis)
  std::span<const int> ddist;
  std::span<const std::int64_t> update_ptr;
  std::span<const int> update_list;
  std::span<const int> update_rows;
};

struct DomainSplitRun {
  int nthreads = 1;  // the team of every region
  // Results.
  std::int64_t sepbuf_bytes = 0;  // D E 8
  double wait_seconds = 0.0;      // summed over the threads
};

// Checks the layout against the symbolic factor: 2D(k+1)+2 entries of ddist without gaps
// ending at nsuper, tables of W + 2 D (k+1) W lists whose sources precede their targets.
bool domain_split_layout_valid(const analysis::SymbolicFactorView& s, const DomainSplitLayout& layout) noexcept;

// The driver over the context of the LDL^T drivers (ldlt_sequential.h): the factor in the
// ordinary LDL^T layout, the three counts, log|det| (on request) and schur_entries.
int domain_split_factorize(ldlt::LdltContext<double>& ctx, const DomainSplitLayout& layout,
                           DomainSplitRun& run) noexcept;

// What the last domain-split factorization of the process reported (its team, sepbuf bytes,
// the time its threads waited); for the benchmark.
DomainSplitRun last_domain_split_run() noexcept;

namespace testing {
// The next factorizations and solves run on this team size (0: the caller's).
void set_team_size(int nthreads) noexcept;
// The team of a run asked to use `requested` threads.
int team_size(int requested) noexcept;
// The next factorizations fail at supernode J: code kLdltWorkTooSmall before J's first
// update, kLdltInvalidPivot in place of J's diagonal kernel (J = 0: none).
void inject_failure(int J, int code) noexcept;
}  // namespace testing

}  // namespace vdx::domain

int blkldl_risc_mpptest_vandrix_(vdx::ldlt::LdltContext<double>& ctx, const vdx::domain::DomainSplitLayout& layout,
                                 vdx::domain::DomainSplitRun& run) noexcept;
