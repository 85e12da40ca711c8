// Maximum-product matching with row and column scaling (see matching.h).
#include "analysis/matching.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <limits>
#include <new>
#include <vector>

namespace vdx::analysis {

namespace {

constexpr double kHuge = std::numeric_limits<double>::max();  // 1.7976931348623157e308
constexpr double kEps = std::numeric_limits<double>::epsilon();  // 2.220446049250313e-16

// Column states in pos[] besides a heap position.
constexpr std::int32_t kUnseen = -1;
constexpr std::int32_t kSettled = -2;

double modulus(double x) noexcept { return std::fabs(x); }
double modulus(const std::complex<double>& x) noexcept { return std::hypot(x.real(), x.imag()); }
bool finite(double x) noexcept { return std::isfinite(x); }
bool finite(const std::complex<double>& x) noexcept { return std::isfinite(x.real()) && std::isfinite(x.imag()); }

// Binary min-heap of columns keyed by key[], positions in pos[].
// Up: the entry rises while its parent's key is strictly greater.
void heap_up(std::int32_t* heap, std::int32_t* pos, const double* key, std::int32_t h) noexcept {
  const std::int32_t e = heap[h];
  const double x = key[e];
  while (h > 0) {
    const std::int32_t parent = (h - 1) / 2;
    if (!(key[heap[parent]] > x)) break;
    heap[h] = heap[parent];
    pos[heap[h]] = h;
    h = parent;
  }
  heap[h] = e;
  pos[e] = h;
}

// Down: the right child is chosen only when its key is strictly smaller than the left
// child's; the entry stops when its key is at most the chosen child's.
void heap_down(std::int32_t size, std::int32_t* heap, std::int32_t* pos, const double* key, std::int32_t h) noexcept {
  const std::int32_t e = heap[h];
  const double x = key[e];
  for (;;) {
    const std::int64_t left = 2 * static_cast<std::int64_t>(h) + 1;
    if (left >= size) break;
    std::int64_t child = left;
    if (left + 1 < size && key[heap[left + 1]] < key[heap[left]]) child = left + 1;
    if (x <= key[heap[child]]) break;
    heap[h] = heap[child];
    pos[heap[h]] = h;
    h = static_cast<std::int32_t>(child);
  }
  heap[h] = e;
  pos[e] = h;
}

void heap_insert(std::int32_t& size, std::int32_t* heap, std::int32_t* pos, const double* key,
                 std::int32_t j) noexcept {
  heap[size] = j;
  pos[j] = size;
  heap_up(heap, pos, key, size++);
}

// Takes the entry at heap position h out of the heap (its pos is left to the caller).
void heap_remove_at(std::int32_t& size, std::int32_t* heap, std::int32_t* pos, const double* key,
                    std::int32_t h) noexcept {
  --size;
  if (h == size) return;
  heap[h] = heap[size];
  pos[heap[h]] = h;
  if (h > 0 && key[heap[(h - 1) / 2]] > key[heap[h]])
    heap_up(heap, pos, key, h);
  else
    heap_down(size, heap, pos, key, h);
}

// Structural and numerical validity of the 0-based input: ia[0] = 0, ia non-decreasing,
// columns in range, values finite.
template <class T>
bool valid_input(std::int32_t n, const std::int32_t* ia, const std::int32_t* ja, const T* a) noexcept {
  if (!ia || ia[0] != 0) return false;
  for (std::int32_t i = 0; i < n; ++i)
    if (ia[i + 1] < ia[i]) return false;
  const std::int32_t nnz = ia[n];
  if (nnz > 0 && (!ja || !a)) return false;
  for (std::int32_t k = 0; k < nnz; ++k)
    if (ja[k] < 0 || ja[k] >= n || !finite(a[k])) return false;
  return true;
}

// Variant 0 on validated input: writes perm, u and v on success.
template <class T>
int matching_by_columns(std::int32_t n, const std::int32_t* ia, const std::int32_t* ja, const T* a,
                        std::int32_t* perm, double* u, double* v) noexcept {
  csr* G = csr_new(n, ia[n]);
  if (!G) return kMpsNoMemory;
  int result = kMpsOk;
  try {
    std::vector<double> L(static_cast<std::size_t>(n), 0.0);  // column maxima, then their logs
    // Cost matrix: the moduli of the nonzero entries, row by row in storage order.
    std::int32_t pos = 0;
    G->ia[0] = 0;
    for (std::int32_t i = 0; i < n; ++i) {
      for (std::int32_t k = ia[i]; k < ia[i + 1]; ++k) {
        const double mod = modulus(a[k]);
        if (mod == 0.0) continue;
        G->ja[pos] = ja[k];
        G->a[pos] = mod;
        L[static_cast<std::size_t>(ja[k])] = std::max(L[static_cast<std::size_t>(ja[k])], mod);
        ++pos;
      }
      G->ia[i + 1] = pos;
    }
    // L_j = log M_j (0 for an empty column); c_ij = log|a_ij| - L_j <= 0.
    for (double& l : L) l = l > 0.0 ? std::log(l) : 0.0;
    double cmin = kHuge;
    for (std::int32_t k = 0; k < pos; ++k) {
      G->a[k] = std::log(G->a[k]) - L[static_cast<std::size_t>(G->ja[k])];
      cmin = std::min(cmin, G->a[k]);
    }
    const double bound = -(static_cast<double>(n) + 1.0) * cmin;

    std::vector<std::int32_t> match(static_cast<std::size_t>(n));
    std::vector<double> U(static_cast<std::size_t>(n)), D(static_cast<std::size_t>(n));
    const std::int32_t matched = kuhn_munkres(*G, match.data(), U.data(), D.data(), bound);
    if (matched < 0) {
      result = kMpsNoMemory;
    } else if (matched < n && expand_matching(n, match.data(), U.data(), D.data()) < 0) {
      result = kMpsNoMemory;
    } else {
      // u_i = -U_i, v_j = -D_j - L_j.
      for (std::int32_t i = 0; i < n; ++i) {
        perm[i] = match[static_cast<std::size_t>(i)];
        u[i] = -U[static_cast<std::size_t>(i)];
        v[i] = -D[static_cast<std::size_t>(i)] - L[static_cast<std::size_t>(i)];
      }
    }
  } catch (const std::bad_alloc&) {
    result = kMpsNoMemory;
  }
  csr_free(G);
  return result;
}

// The transposed form: the matching of A^T, read back for A.
template <class T>
int matching_by_rows(std::int32_t n, const std::int32_t* ia, const std::int32_t* ja, const T* a, std::int32_t* perm,
                     double* u, double* v) noexcept {
  try {
    const std::int32_t nnz = ia[n];
    std::vector<std::int32_t> tia(static_cast<std::size_t>(n) + 1, 0), tja(static_cast<std::size_t>(nnz));
    std::vector<T> ta(static_cast<std::size_t>(nnz));
    for (std::int32_t k = 0; k < nnz; ++k) ++tia[static_cast<std::size_t>(ja[k]) + 1];
    for (std::int32_t j = 0; j < n; ++j) tia[j + 1] += tia[j];
    std::vector<std::int32_t> next(tia.begin(), tia.end() - 1);
    for (std::int32_t i = 0; i < n; ++i)
      for (std::int32_t k = ia[i]; k < ia[i + 1]; ++k) {
        const std::int32_t d = next[static_cast<std::size_t>(ja[k])]++;
        tja[static_cast<std::size_t>(d)] = i;
        ta[static_cast<std::size_t>(d)] = a[k];
      }
    // permT[i] = column of A matched to row i; uT per column of A, vT per row of A.
    std::vector<std::int32_t> permT(static_cast<std::size_t>(n));
    std::vector<double> uT(static_cast<std::size_t>(n)), vT(static_cast<std::size_t>(n));
    const int r = matching_by_columns<T>(n, tia.data(), tja.data(), ta.data(), permT.data(), uT.data(), vT.data());
    if (r != kMpsOk) return r;
    for (std::int32_t i = 0; i < n; ++i) perm[permT[static_cast<std::size_t>(i)]] = i;
    for (std::int32_t j = 0; j < n; ++j) {
      v[j] = uT[static_cast<std::size_t>(j)];
      u[j] = vT[static_cast<std::size_t>(perm[j])];
    }
    return kMpsOk;
  } catch (const std::bad_alloc&) {
    return kMpsNoMemory;
  }
}

}  // namespace

csr* csr_new(std::int32_t m, std::int32_t nnz) noexcept {
  if (m < 0 || nnz < 0) return nullptr;
  auto* G = static_cast<csr*>(std::calloc(1, sizeof(csr)));
  if (!G) return nullptr;
  G->m = m;
  G->nnz = nnz;
  G->ia = static_cast<std::int32_t*>(std::malloc((static_cast<std::size_t>(m) + 1) * sizeof(std::int32_t)));
  G->ja = static_cast<std::int32_t*>(std::malloc(std::max<std::size_t>(1, static_cast<std::size_t>(nnz)) *
                                                 sizeof(std::int32_t)));
  G->a = static_cast<double*>(std::malloc(std::max<std::size_t>(1, static_cast<std::size_t>(nnz)) * sizeof(double)));
  if (!G->ia || !G->ja || !G->a) {
    csr_free(G);
    return nullptr;
  }
  return G;
}

void csr_free(csr* G) noexcept {
  if (!G) return;
  std::free(G->ia);
  std::free(G->ja);
  std::free(G->a);
  std::free(G);
}

std::int32_t pq_remove(std::int32_t* size, std::int32_t* heap, std::int32_t* pos, const double* key) noexcept {
  if (*size == 0) return -1;
  const std::int32_t top = heap[0];
  --*size;
  if (*size > 0) {
    heap[0] = heap[*size];
    pos[heap[0]] = 0;
    heap_down(*size, heap, pos, key, 0);
  }
  return top;
}

std::int32_t kuhn_munkres(const csr& G, std::int32_t* match, double* U, double* D, double bound) noexcept {
  const std::int32_t m = G.m;
  const std::int32_t* ia = G.ia;
  const std::int32_t* ja = G.ja;
  const double* c = G.a;
  std::fill(match, match + m, -1);
  std::fill(D, D + m, 0.0);
  // U_i := the largest cost of row i (its entries are then all feasible with D = 0).
  for (std::int32_t i = 0; i < m; ++i) {
    double best = -kHuge;
    for (std::int32_t k = ia[i]; k < ia[i + 1]; ++k) best = std::max(best, c[k]);
    U[i] = best;
  }

  try {
    std::vector<std::uint32_t> marked((static_cast<std::size_t>(m) + 31) / 32 + 1, 0u);
    auto mark = [&](std::int32_t i) { marked[static_cast<std::size_t>(i) >> 5] |= 1u << (i & 31); };
    auto is_marked = [&](std::int32_t i) { return (marked[static_cast<std::size_t>(i) >> 5] >> (i & 31)) & 1u; };
    std::int32_t count = 0;

    // Pass 1: each row takes the last entry of largest cost when its column is free.
    for (std::int32_t i = 0; i < m; ++i) {
      for (std::int32_t k = ia[i + 1] - 1; k >= ia[i]; --k) {
        if (c[k] != U[i]) continue;
        if (match[ja[k]] == -1) {
          match[ja[k]] = i;
          mark(i);
          ++count;
        }
        break;
      }
    }
    // Pass 2: an unmarked row takes a tight column, directly when it is free, or by moving
    // that column's row to another free tight column of its own.
    for (std::int32_t i = 0; i < m && count < m; ++i) {
      if (is_marked(i)) continue;
      for (std::int32_t k = ia[i]; k < ia[i + 1]; ++k) {
        if (c[k] != U[i]) continue;
        const std::int32_t j = ja[k];
        if (match[j] == -1) {
          match[j] = i;
          mark(i);
          ++count;
          break;
        }
        const std::int32_t r = match[j];
        std::int32_t j2 = -1;
        for (std::int32_t k2 = ia[r]; k2 < ia[r + 1]; ++k2)
          if (match[ja[k2]] == -1 && c[k2] == U[r]) {
            j2 = ja[k2];
            break;
          }
        if (j2 >= 0) {
          match[j2] = r;
          match[j] = i;
          mark(i);
          ++count;
          break;
        }
      }
    }
    if (count >= m) return count;

    // Pass 3: shortest augmenting paths from the rows still unmatched.
    const std::size_t sm = static_cast<std::size_t>(m);
    std::vector<std::int32_t> heap(sm), pos(sm, kUnseen), pred(sm), via(sm), queue(sm + 1), settled(sm);
    std::vector<double> dist(sm);
    for (std::int32_t i0 = 0; i0 < m && count < m; ++i0) {
      if (is_marked(i0)) continue;
      double g = 0.0, lsap = kHuge, t = kHuge, h = 0.0;
      std::int32_t heap_size = 0, qlen = 0, nscanned = 0, nsettled = 0, free_col = -1;
      bool ended = false;
      queue[qlen++] = i0;
      // A column reached at level g with a zero reduced cost: a free one ends the search,
      // a matched one is settled at once and its row queued.
      auto reach = [&](std::int32_t j) {
        if (match[j] == -1) {
          free_col = j;
          ended = true;
          return;
        }
        const std::int32_t r2 = match[j];
        queue[qlen++] = r2;
        via[r2] = j;
        dist[j] = 0.0;
        if (pos[j] >= 0) heap_remove_at(heap_size, heap.data(), pos.data(), dist.data(), pos[j]);
        pos[j] = kSettled;
        settled[nsettled++] = j;
        D[j] -= g;
      };
      auto settle = [&](std::int32_t j) {
        if (match[j] == -1) {
          free_col = j;
        } else {
          const std::int32_t r2 = match[j];
          queue[qlen++] = r2;
          via[r2] = j;
        }
        pos[j] = kSettled;
        settled[nsettled++] = j;
        D[j] -= g;
      };
      for (;;) {
        // Scan the queued rows: z = U_r + D_j - c_rj is the reduced cost of entry (r, j).
        t -= h;
        while (nscanned < qlen && !ended) {
          const std::int32_t r = queue[nscanned++];
          t = std::min(t, U[r]);
          for (std::int32_t k = ia[r]; k < ia[r + 1]; ++k) {
            const std::int32_t j = ja[k];
            if (pos[j] == kSettled) continue;
            const double z = U[r] + D[j] - c[k];
            if (z > lsap) continue;
            if (match[j] == -1) lsap = z;
            if (pos[j] == kUnseen) {
              pred[j] = r;
              if (z > g * kEps) {
                dist[j] = g + z;
                heap_insert(heap_size, heap.data(), pos.data(), dist.data(), j);
              } else {
                reach(j);
                if (ended) break;
              }
            } else if (g + z < dist[j]) {
              pred[j] = r;
              if (z > g * kEps) {
                dist[j] = g + z;
                heap_up(heap.data(), pos.data(), dist.data(), pos[j]);
              } else {
                reach(j);
                if (ended) break;
              }
            }
          }
          U[r] += g;
        }
        if (ended || heap_size == 0) break;
        // Advance to the nearest column of the heap, by at most cap.
        const std::int32_t j = heap[0];
        const double delta = dist[j] - g;
        const double cap = bound + t;
        if (!(delta <= cap)) {
          // The next column lies beyond the cap: the search ends without a free column (the
          // duals move by cap, which keeps them feasible: every column left in the heap is
          // farther than the new level).
          h = cap;
          g += h;
          lsap -= h;
          break;
        }
        pq_remove(&heap_size, heap.data(), pos.data(), dist.data());
        h = delta;
        g += h;
        lsap -= h;
        settle(j);
        while (heap_size > 0 && dist[heap[0]] == g) settle(pq_remove(&heap_size, heap.data(), pos.data(), dist.data()));
        if (free_col >= 0 || h == cap) break;
      }
      // Close the search: scanned rows and settled columns move by the final level g.
      if (g != 0.0) {
        for (std::int32_t q = 0; q < nscanned; ++q) U[queue[q]] -= g;
        for (std::int32_t q = 0; q < nsettled; ++q) D[settled[q]] += g;
      }
      for (std::int32_t q = 0; q < heap_size; ++q) pos[heap[q]] = kUnseen;
      for (std::int32_t q = 0; q < nsettled; ++q) pos[settled[q]] = kUnseen;
      // Augment along the path back to i0.
      if (free_col >= 0) {
        std::int32_t r = pred[free_col];
        match[free_col] = r;
        while (r != i0) {
          const std::int32_t j2 = via[r];
          r = pred[j2];
          match[j2] = r;
        }
        ++count;
      }
    }
    return count;
  } catch (const std::bad_alloc&) {
    return kMpsNoMemory;
  }
}

std::int32_t expand_matching(std::int32_t m, std::int32_t* match, double* U, double* D) noexcept {
  try {
    // Read as a map j -> match[j] on 0..m-1 the partial matching is injective: its orbits
    // are cycles and chains. A chain starts at an index s that no column maps to and ends
    // at a free index x; match[x] := s closes it into a cycle.
    std::vector<char> in_image(static_cast<std::size_t>(m), 0);
    for (std::int32_t j = 0; j < m; ++j)
      if (match[j] >= 0) in_image[static_cast<std::size_t>(match[j])] = 1;
    std::int32_t added = 0;
    for (std::int32_t s = 0; s < m; ++s) {
      if (match[s] == -1 || in_image[static_cast<std::size_t>(s)]) continue;
      std::int32_t x = s;
      while (match[x] != -1) x = match[x];
      match[x] = s;
      ++added;
    }
    // Indices in no assignment pair with themselves.
    for (std::int32_t i = 0; i < m; ++i)
      if (match[i] == -1) {
        match[i] = i;
        U[i] = 0.0;
        D[i] = 0.0;
        ++added;
      }
    return added;
  } catch (const std::bad_alloc&) {
    return kMpsNoMemory;
  }
}

template <class T>
int max_product_matching(std::int32_t n, const std::int32_t* ia, const std::int32_t* ja, const T* a,
                         std::int32_t* perm, double* u, double* v, int variant) noexcept {
  if (n <= 0) return kMpsOk;
  if (!perm || !u || !v || !valid_input(n, ia, ja, a)) return kMpsInvalidInput;
  return variant == 0 ? matching_by_columns(n, ia, ja, a, perm, u, v) : matching_by_rows(n, ia, ja, a, perm, u, v);
}

template int max_product_matching<double>(std::int32_t, const std::int32_t*, const std::int32_t*, const double*,
                                          std::int32_t*, double*, double*, int) noexcept;
template int max_product_matching<std::complex<double>>(std::int32_t, const std::int32_t*, const std::int32_t*,
                                                        const std::complex<double>*, std::int32_t*, double*, double*,
                                                        int) noexcept;

}  // namespace vdx::analysis

int mps_vandrix(int, int, int, int n, const int* ia, const int* ja, const double* a, int* perm, double* u, double* v,
                int variant) noexcept {
  return vdx::analysis::max_product_matching<double>(n, ia, ja, a, perm, u, v, variant);
}
