// The operation count (see operation_count.h).
#include "analysis/operation_count.h"

#include <vector>

namespace vdx::analysis {

// The replay follows the left-looking supernodal factorization: when supernode J is reached,
// every supernode K with rows in J's columns sits in J's link list (link[J-1] the head,
// link[K-1] the next member after K), with length[K-1] = L rows left, the first of them at or
// after J's first column. K's update of J touches i of those rows inside J's columns:
//   F += 2 L i kt                       (the lower update L(rows, K) L(J cols, K)^T)
//   F += 2 (L - i) i kt                 (the U update, when U is stored)
// Then J factors its own t x t diagonal block and solves its r = nrows - t rows below:
//   LL^T / LDL^T:  t^3/3 - floor(t^2/4) + floor(5t/12) + t^2 r
//   LU:            2t^3/3 - floor(t^2/2) + floor(5t/6) + 2 t^2 r
// A supernode ending after column n - nschur lies in the Schur block: it is not factored and
// its updates are not counted, but its rows still travel down the link lists.
OperationCount flops_vandrix_(const OperationCountInput& in, OperationCountWork work) {
  OperationCount out;
  const SupernodalStructure& s = in.s;
  const std::int32_t n = s.n;
  const std::int32_t nsuper = s.nsuper;
  const auto un = static_cast<std::size_t>(n < 0 ? 0 : n);
  const auto us = static_cast<std::size_t>(nsuper < 0 ? 0 : nsuper);
  if (n < 1 || nsuper < 1 || s.xsuper.size() < us + 1 || s.snode.size() < un || s.xlindx.size() < us + 1 ||
      s.xlnz.size() < un + 1 || s.nmod.size() < us ||
      s.lindx.size() < static_cast<std::size_t>(s.xlindx[us] > 1 ? s.xlindx[us] - 1 : 0))
    return out;

  std::vector<std::int32_t> own_relind, own_link, own_length;
  if (work.relind.size() < un) {
    own_relind.resize(un);
    work.relind = own_relind;
  }
  if (work.link.size() < un) {
    own_link.resize(un);
    work.link = own_link;
  }
  if (work.length.size() < us) {
    own_length.resize(us);
    work.length = own_length;
  }
  std::int32_t* relind = work.relind.data();
  std::int32_t* link = work.link.data();
  std::int32_t* length = work.length.data();
  for (std::size_t k = 0; k < un; ++k) link[k] = 0;

  // 1-based views of the arrays.
  auto xsuper = [&](std::int64_t j) { return s.xsuper[static_cast<std::size_t>(j - 1)]; };
  auto snode = [&](std::int64_t j) { return s.snode[static_cast<std::size_t>(j - 1)]; };
  auto xlindx = [&](std::int64_t j) { return s.xlindx[static_cast<std::size_t>(j - 1)]; };
  auto lindx = [&](std::int64_t p) { return s.lindx[static_cast<std::size_t>(p - 1)]; };
  auto xlnz = [&](std::int64_t j) { return s.xlnz[static_cast<std::size_t>(j - 1)]; };
  // Rows of supernode J from the column pointers: a negative start opens a storage group,
  // whose first column starts at 1.
  auto nrows = [&](std::int32_t fsc) -> std::int64_t {
    const std::int64_t next = xlnz(fsc + 1) < 0 ? -xlnz(fsc + 1) : xlnz(fsc + 1);
    return xlnz(fsc) < 0 ? next - 1 : next - xlnz(fsc);
  };
  const std::int32_t schur_start = n - in.nschur;  // columns after it form the Schur block
  const bool unsymmetric = in.symmetric_storage == 0;
  // Puts supernode K into the link list of the supernode that owns row `row`.
  auto link_to = [&](std::int32_t k, std::int32_t row) {
    const std::int32_t target = snode(row);
    link[k - 1] = link[target - 1];
    link[target - 1] = k;
  };

  double f = 0.0;
  std::int64_t max_product = 0, max_work = 0;
  for (std::int32_t j = 1; j <= nsuper; ++j) {
    const std::int32_t fsc = xsuper(j);
    const std::int32_t lsc = xsuper(j + 1) - 1;
    const std::int64_t t = lsc - fsc + 1;
    const std::int64_t nr = nrows(fsc);
    const std::int64_t jstart = xlindx(j);
    // The relative index of J's rows (the factorization's index map): the row at position p
    // of its row list gets nr - p.
    for (std::int64_t p = 1; p <= nr; ++p) relind[lindx(jstart + p - 1) - 1] = static_cast<std::int32_t>(nr - p);

    for (std::int32_t m = 0; m < s.nmod[static_cast<std::size_t>(j - 1)]; ++m) {
      const std::int32_t k = link[j - 1];
      if (k < 1 || k >= j) break;  // the structure broke the invariant: nothing left to replay
      link[j - 1] = link[k - 1];
      const std::int64_t kt = xsuper(k + 1) - xsuper(k);
      const std::int64_t rows_left = length[k - 1];
      const std::int64_t first = xlindx(k + 1) - rows_left;  // position of K's first remaining row
      std::int64_t i = 0;
      while (i < rows_left && lindx(first + i) <= lsc) ++i;
      length[k - 1] = static_cast<std::int32_t>(rows_left - i);
      if (xsuper(k + 1) - 1 <= schur_start) {
        f += 2.0 * static_cast<double>(rows_left) * static_cast<double>(i) * static_cast<double>(kt);
        if (unsymmetric)
          f += 2.0 * static_cast<double>(rows_left - i) * static_cast<double>(i) * static_cast<double>(kt);
        std::int64_t product, block;
        if (rows_left == nr) {
          product = block = t * kt;
        } else if (kt == 1) {
          product = block = rows_left;
        } else {
          product = block = kt * i;
          // K's rows spread over J's row list: the update goes through a scattered L x i block.
          const std::int64_t spread = relind[lindx(first) - 1] - relind[lindx(xlindx(k + 1) - 1) - 1];
          if (spread >= rows_left) block += rows_left * i;
        }
        if (product > max_product) max_product = product;
        if (block > max_work) max_work = block;
      }
      if (i < rows_left) link_to(k, lindx(first + i));
    }

    const std::int64_t r = nr - t;
    if (lsc > schur_start) {
      if (r > 0) {
        length[j - 1] = static_cast<std::int32_t>(r);
        link_to(j, lindx(jstart + t));
      } else {
        length[j - 1] = 0;
      }
      continue;
    }
    const double td = static_cast<double>(t);
    if (!unsymmetric) {
      f += td * td * td / 3.0 - static_cast<double>(t * t / 4) + static_cast<double>(5 * t / 12);
      if (r > 0) f += td * td * static_cast<double>(r);
    } else {
      f += 2.0 * td * td * td / 3.0 - static_cast<double>(t * t / 2) + static_cast<double>(5 * t / 6);
      if (r > 0) f += 2.0 * td * td * static_cast<double>(r);
    }
    if (r > 0) {
      if (t * r > max_work) max_work = t * r;
      length[j - 1] = static_cast<std::int32_t>(r);
      link_to(j, lindx(jstart + t));
    } else {
      length[j - 1] = 0;
    }
  }

  const std::int64_t w = xsuper(nsuper + 1) - xsuper(nsuper);
  if (w * (w + 1) > max_work) max_work = w * (w + 1);
  out.gflop = f / 1e9;
  // A complex multiply-add is four real ones.
  if (in.complex_values) out.gflop *= 4.0;
  out.max_update_product = max_product;
  out.max_work_block = max_work;
  return out;
}

}  // namespace vdx::analysis
