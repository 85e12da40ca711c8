// The out-of-core LDL^T factorization (ldlt/out_of_core.h): the blocks of the grouped layout
// one at a time, each in a buffer of its own size.
//
// Per block, in supernode order:
//   load       the block's supernodes := the mapped entries of A (scaled)
//   couple     the updates that finished supernodes of earlier blocks owe this block, in
//              chunks of kChunk supernodes: one pass over the pending lists records every
//              (target, source, pending rows) of the chunk and advances the lists, then each
//              earlier block with a source in the record has its coupling file read once and
//              its sources applied from there (L_K's rows beyond its block, D from diag/diag2)
//   factor     the block's own supernodes left-looking, with the updates among them, by the
//              steps of the sequential driver (ldlt_steps.h) over the buffer; D into
//              diag/diag2, inertia and log|det| as the in-core driver takes them
//   write      the coupling file (when the block has rows beyond itself), the factor file
// then the D files. Only one block's values (and, while it is coupled, one earlier block's
// coupling values) are in memory at a time; the pending lists, diag, diag2 and the pivots
// stay in memory.
//
// A failure stops the factorization at once: no further block is factored or written, and
// every file written so far is removed.
#include <algorithm>
#include <complex>
#include <new>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#include "domain/out_of_core_blocks.h"
#include "domain/out_of_core_files.h"
#include "ldlt/ldlt_steps.h"
#include "ldlt/out_of_core.h"

namespace vdx::domain {

namespace {

// Supernodes of one chunk of a block's external updates.
constexpr int kChunk = 31;

std::int64_t magnitude(std::int64_t v) { return v < 0 ? -v : v; }

}  // namespace

std::vector<OutOfCoreBlock> out_of_core_blocks(const analysis::SymbolicFactorView& s, int ndomains) {
  std::vector<OutOfCoreBlock> blocks;
  const int ns = s.nsuper, n = s.n;
  if (ns < 1 || n < 1 || s.xsuper.size() < static_cast<std::size_t>(ns) + 1 ||
      s.xlnz.size() < static_cast<std::size_t>(n) + 1)
    return blocks;
  const int D = std::clamp(ndomains, 0, static_cast<int>(s.ddist.size() / 2) - 1);
  auto pair_first = [&](int i) { return s.ddist[static_cast<std::size_t>(2 * i - 2)]; };
  auto pair_last = [&](int i) { return s.ddist[static_cast<std::size_t>(2 * i - 1)]; };
  int F = 1;
  for (int J = 2; J <= ns + 1; ++J) {
    if (J <= ns && s.xlnz[static_cast<std::size_t>(s.xsuper[J - 1] - 1)] >= 0) continue;
    OutOfCoreBlock b;
    b.first = F;
    b.last = J - 1;
    const int c_next = s.xsuper[static_cast<std::size_t>(J - 1)];
    b.size = magnitude(s.xlnz[static_cast<std::size_t>(c_next - 1)]) - 1;
    b.kind = BlockKind::between;
    b.number = 0;
    for (int i = 1; i <= D; ++i) {
      if (pair_first(i) <= pair_last(i) && pair_last(i) < F) b.number = i;
      if (pair_first(i) == F && pair_last(i) == J - 1) {
        b.kind = BlockKind::domain;
        b.number = i;
        break;
      }
    }
    if (b.kind == BlockKind::between && J == ns + 1 && D >= 0 && pair_first(D + 1) == F) {
      b.kind = BlockKind::top;
      b.number = D + 1;
    }
    if (b.size < 1 || b.size > 2147483647) return {};
    blocks.push_back(b);
    F = J;
  }
  // Every name once.
  for (std::size_t a = 0; a < blocks.size(); ++a)
    for (std::size_t b = a + 1; b < blocks.size(); ++b)
      if (blocks[a].factor_file() == blocks[b].factor_file()) return {};
  return blocks;
}

namespace {

template <class T>
class OutOfCoreDriver;

// One block in the making: its buffer and the steps over it.
template <class T>
struct BlockWork {
  using Steps = ldlt::LdltSupernodeSteps<T, dense::Symmetric>;
  std::size_t b = 0;
  std::vector<T> buffer;
  ldlt::LdltContext<T> ctx;
  std::optional<Steps> steps;
};

// The parts of one block (real and complex forms): the separator part applies the updates
// that earlier blocks owe the block, chunk by chunk, from their coupling files; the domain
// part factors the block's own supernodes and writes its coupling and factor files.
int blkldlooc_separator_vandrix(OutOfCoreDriver<double>& d, BlockWork<double>& w);
int c_blkldlooc_separator_vandrix(OutOfCoreDriver<std::complex<double>>& d, BlockWork<std::complex<double>>& w);
int blkldlooc_domain_vandrix(OutOfCoreDriver<double>& d, BlockWork<double>& w);
int c_blkldlooc_domain_vandrix(OutOfCoreDriver<std::complex<double>>& d, BlockWork<std::complex<double>>& w);

template <class T>
class OutOfCoreDriver {
 public:
  using Steps = ldlt::LdltSupernodeSteps<T, dense::Symmetric>;

  explicit OutOfCoreDriver(ldlt::LdltContext<T>& c) : c_(c), s_(c.symbolic), n_(c.symbolic.n), ns_(c.symbolic.nsuper) {}

  int run() {
    c_.error = ldlt::kLdltOk;
    c_.failed_supernode = 0;
    c_.perturbed_pivots = c_.positive_pivots = c_.negative_pivots = 0;
    c_.log_determinant = 0.0;
    c_.schur_entries = 0;
    if (!c_.out_of_core || c_.nschur != 0 || !c_.changed_columns.empty()) return c_.error = ldlt::kLdltInvalidInput;
    files_ = c_.out_of_core;
    remove_files(*files_);
    files_->owner = new_owner();
    if (n_ == 0) return c_.error;
    blocks_ = out_of_core_blocks(s_, files_->ndomains);
    if (blocks_.empty() || !consistent()) return c_.error = ldlt::kLdltInvalidInput;
    int code = 0;
    try {
      code = factor_all();
    } catch (const std::bad_alloc&) {
      code = ldlt::kLdltOutOfMemory;
    }
    if (code != 0) {
      remove_files(*files_);
      c_.error = code;
    }
    return c_.error;
  }

 private:
  int xsuper(int J) const { return s_.xsuper[static_cast<std::size_t>(J - 1)]; }
  int snode(int j) const { return s_.snode[static_cast<std::size_t>(j - 1)]; }
  int nc(int J) const { return xsuper(J + 1) - xsuper(J); }
  int nr(int J) const { return static_cast<int>(s_.xlindx[static_cast<std::size_t>(J)] - s_.xlindx[static_cast<std::size_t>(J - 1)]); }
  const int* rows(int J) const { return &s_.lindx[static_cast<std::size_t>(s_.xlindx[static_cast<std::size_t>(J - 1)] - 1)]; }
  std::int64_t& xl(int j) { return xl_[static_cast<std::size_t>(j - 1)]; }

  // What the driver indexes with, block by block, in O(n + nnz + |lindx|).
  bool consistent() {
    const auto& s = s_;
    const std::size_t un = static_cast<std::size_t>(n_), uns = static_cast<std::size_t>(ns_);
    if (s.xsuper.size() < uns + 1 || s.snode.size() < un || s.xlindx.size() < uns + 1 || s.xlnz.size() < un + 1 ||
        s.perm.size() < un || c_.pivot.size() < un || c_.map_ptr.size() < un + 1)
      return false;
    if (s.xsuper[0] != 1 || s.xsuper[uns] != n_ + 1 || s.xlindx[0] != 1) return false;
    if (static_cast<std::int64_t>(s.lindx.size()) < s.xlindx[uns] - 1) return false;
    if (blocks_.front().first != 1 || blocks_.back().last != ns_) return false;
    const std::int64_t nnz = static_cast<std::int64_t>(c_.a.size());
    const std::int64_t slots = c_.map_ptr[un] - 1;
    if (c_.map_ptr[0] != 1 || slots < 0 || static_cast<std::int64_t>(c_.map_pos.size()) < slots ||
        static_cast<std::int64_t>(c_.map_entry.size()) < slots)
      return false;
    const bool scaled = !c_.scaling.empty();
    if (scaled && (c_.scaling.size() < un || static_cast<std::int64_t>(c_.map_row.size()) < slots)) return false;
    for (std::size_t j = 0; j < un; ++j)
      if (s.perm[j] < 1 || s.perm[j] > n_) return false;
    for (const OutOfCoreBlock& b : blocks_) {
      std::int64_t pos = 1;
      for (int J = b.first; J <= b.last; ++J) {
        const int f = xsuper(J), l = xsuper(J + 1) - 1;
        if (l < f) return false;
        const std::int64_t r = s.xlindx[static_cast<std::size_t>(J)] - s.xlindx[static_cast<std::size_t>(J - 1)];
        if (r < l - f + 1 || r > n_) return false;
        for (int j = f; j <= l; ++j) {
          if (snode(j) != J) return false;
          const std::int64_t start = s.xlnz[static_cast<std::size_t>(j - 1)];
          if ((j == xsuper(b.first) ? (start < 0 ? 1 : start) : start) != pos) return false;
          if (rows(J)[j - f] != j) return false;
          for (int k = c_.map_ptr[static_cast<std::size_t>(j - 1)]; k < c_.map_ptr[static_cast<std::size_t>(j)]; ++k) {
            if (k < 1 || k > slots) return false;
            const std::int64_t p = magnitude(c_.map_pos[static_cast<std::size_t>(k - 1)]);
            const int e = c_.map_entry[static_cast<std::size_t>(k - 1)];
            if (p < pos || p >= pos + r || e < 1 || e > nnz) return false;
            if (scaled && (c_.map_row[static_cast<std::size_t>(k - 1)] < 1 || c_.map_row[static_cast<std::size_t>(k - 1)] > n_))
              return false;
          }
          pos += r;
        }
        int prev = l;
        for (std::int64_t p = l - f + 1; p < r; ++p) {
          const int row = rows(J)[p];
          if (row <= prev || row > n_) return false;
          prev = row;
        }
      }
      if (pos - 1 != b.size) return false;
    }
    return true;
  }

  int factor_all() {
    const std::size_t un = static_cast<std::size_t>(n_);
    diag_.assign(un + 1, T{});
    if (c_.bunch_kaufman) diag2_.assign(un + 1, T{});
    link_.assign(un + 1, 0);
    length_.assign(static_cast<std::size_t>(ns_) + 1, 0);
    block_of_.assign(static_cast<std::size_t>(ns_) + 1, 0);
    coupling_start_.assign(static_cast<std::size_t>(ns_) + 1, 0);
    coupling_rows_.assign(static_cast<std::size_t>(ns_) + 1, 0);
    coupling_lines_.assign(blocks_.size(), 0);
    xl_.assign(s_.xlnz.begin(), s_.xlnz.begin() + static_cast<std::ptrdiff_t>(un + 1));
    for (auto& v : xl_) v = magnitude(v);
    // The coupling rows of every block: K's rows c_next or beyond, the last m_K of its list.
    for (std::size_t b = 0; b < blocks_.size(); ++b) {
      const OutOfCoreBlock& B = blocks_[b];
      const int c_next = xsuper(B.last + 1);
      std::int64_t lines = 0;
      for (int K = B.first; K <= B.last; ++K) {
        block_of_[static_cast<std::size_t>(K)] = static_cast<int>(b);
        int m = 0;
        for (int p = nr(K) - 1; p >= nc(K) && rows(K)[p] >= c_next; --p) ++m;
        coupling_start_[static_cast<std::size_t>(K)] = lines;
        coupling_rows_[static_cast<std::size_t>(K)] = m;
        lines += static_cast<std::int64_t>(m) * nc(K);
      }
      coupling_lines_[b] = lines;
    }
    view_ = s_;
    view_.xlnz = std::span<const std::int64_t>(xl_);
    for (std::size_t b = 0; b < blocks_.size(); ++b)
      if (const int code = factor_block(b)) return code;
    // The D files.
    if (const int code = write_values<T>(in_working_directory(kDiagFile), std::span<const T>(diag_.data(), un),
                                         LineFormat::plain, *files_))
      return code;
    if (c_.bunch_kaufman)
      if (const int code = write_values<T>(in_working_directory(kDiag2File), std::span<const T>(diag2_.data(), un),
                                           LineFormat::plain, *files_))
        return code;
    return 0;
  }

  // K joins the list of the supernode holding its next pending row.
  void pass_on(int K) {
    const int lenK = length_[static_cast<std::size_t>(K)];
    if (lenK <= 0) return;
    const int row = rows(K)[nr(K) - lenK];
    const int head = xsuper(snode(row));
    link_[static_cast<std::size_t>(xsuper(K))] = link_[static_cast<std::size_t>(head)];
    link_[static_cast<std::size_t>(head)] = xsuper(K);
  }
  // The next source of J's list (0: none), taken off the list.
  int pop(int J) {
    const int fj = xsuper(J);
    const int h = link_[static_cast<std::size_t>(fj)];
    if (h == 0) return 0;
    link_[static_cast<std::size_t>(fj)] = link_[static_cast<std::size_t>(h)];
    return snode(h);
  }
  // How many of K's lenK pending rows are columns of J.
  int rows_in(int K, int lenK, int J) const {
    const int last = xsuper(J + 1) - 1;
    const int* r = rows(K) + (nr(K) - lenK);
    int m = 0;
    while (m < lenK && r[m] <= last) ++m;
    return m;
  }

  int fail_at(int code, int J) {
    c_.failed_supernode = J;
    return code;
  }

  // A block: its buffer with A loaded, then the updates of earlier blocks (the separator
  // part; a domain of whole subtrees finds none pending), then its own supernodes and files.
  int factor_block(std::size_t b) {
    const OutOfCoreBlock& B = blocks_[b];
    const int fc = xsuper(B.first);
    // The block's first column starts its buffer.
    xl(fc) = 1;
    BlockWork<T> w;
    w.b = b;
    w.buffer.assign(static_cast<std::size_t>(B.size), T{});
    note_value_buffer(B.size);
    w.ctx = c_;
    w.ctx.symbolic = view_;
    w.ctx.lnz = std::span<T>(w.buffer);
    w.ctx.perturbed_per_supernode = {};
    w.ctx.out_of_core = nullptr;
    const std::int64_t tmpsiz = std::max<std::int64_t>(c_.tmpsiz > 0 ? c_.tmpsiz : ldlt::ldlt_work_size(c_.symbolic), 1);
    w.steps.emplace(w.ctx, tmpsiz);
    for (int J = B.first; J <= B.last; ++J)
      if (const int rc = w.steps->load(J)) return fail_at(rc, J);
    if constexpr (std::is_same_v<T, double>) {
      if (const int rc = blkldlooc_separator_vandrix(*this, w)) return rc;
      return blkldlooc_domain_vandrix(*this, w);
    } else {
      if (const int rc = c_blkldlooc_separator_vandrix(*this, w)) return rc;
      return c_blkldlooc_domain_vandrix(*this, w);
    }
  }

  friend int blkldlooc_separator_vandrix(OutOfCoreDriver<double>& d, BlockWork<double>& w);
  friend int c_blkldlooc_separator_vandrix(OutOfCoreDriver<std::complex<double>>& d,
                                           BlockWork<std::complex<double>>& w);
  friend int blkldlooc_domain_vandrix(OutOfCoreDriver<double>& d, BlockWork<double>& w);
  friend int c_blkldlooc_domain_vandrix(OutOfCoreDriver<std::complex<double>>& d, BlockWork<std::complex<double>>& w);

  // The updates of earlier blocks, chunk by chunk.
  int coupled_updates(BlockWork<T>& w) {
    const std::size_t b = w.b;
    const OutOfCoreBlock& B = blocks_[b];
    Steps& steps = *w.steps;
    struct Update {
      int J, K, lenK;
    };
    std::vector<Update> updates;
    for (int c0 = B.first; c0 <= B.last; c0 += kChunk) {
      const int c1 = std::min(B.last, c0 + kChunk - 1);
      updates.clear();
      for (int J = c0; J <= c1; ++J) {
        for (int K = pop(J); K != 0; K = pop(J)) {
          if (block_of_[static_cast<std::size_t>(K)] >= static_cast<int>(b)) return fail_at(ldlt::kLdltInvalidInput, J);
          const int lenK = length_[static_cast<std::size_t>(K)];
          updates.push_back({J, K, lenK});
          length_[static_cast<std::size_t>(K)] = lenK - rows_in(K, lenK, J);
          pass_on(K);
        }
      }
      std::stable_sort(updates.begin(), updates.end(), [&](const Update& x, const Update& y) {
        return block_of_[static_cast<std::size_t>(x.K)] < block_of_[static_cast<std::size_t>(y.K)];
      });
      std::vector<T> coupling;
      for (std::size_t u = 0; u < updates.size();) {
        const int src = block_of_[static_cast<std::size_t>(updates[u].K)];
        const std::size_t lines = static_cast<std::size_t>(coupling_lines_[static_cast<std::size_t>(src)]);
        std::vector<T>().swap(coupling);  // one coupling buffer at a time
        coupling.assign(lines, T{});
        note_value_buffer(static_cast<std::int64_t>(lines));
        if (const int code = read_values<T>(recorded_path(*files_, blocks_[static_cast<std::size_t>(src)].coupling_file()),
                                            std::span<T>(coupling), *files_))
          return fail_at(code, updates[u].J);
        int current = 0;
        for (; u < updates.size() && block_of_[static_cast<std::size_t>(updates[u].K)] == src; ++u) {
          const Update& up = updates[u];
          if (up.J != current) {
            steps.begin(up.J);
            current = up.J;
          }
          const int mK = coupling_rows_[static_cast<std::size_t>(up.K)];
          if (up.lenK > mK) return fail_at(ldlt::kLdltInvalidInput, up.J);
          ldlt::LdltExternalSource<T> source;
          source.values = coupling.data() + coupling_start_[static_cast<std::size_t>(up.K)] + (mK - up.lenK);
          source.ld = mK;
          source.diag = diag_.data();
          source.diag2 = c_.bunch_kaufman ? diag2_.data() : nullptr;
          int m = 0;
          if (const int rc = steps.apply(up.K, up.lenK, up.J, m, source)) return fail_at(rc, up.J);
        }
      }
    }
    return 0;
  }

  // The block's own supernodes, then its coupling file and its factor file.
  int own_supernodes(BlockWork<T>& w) {
    const std::size_t b = w.b;
    const OutOfCoreBlock& B = blocks_[b];
    Steps& steps = *w.steps;
    const std::vector<T>& buffer = w.buffer;
    for (int J = B.first; J <= B.last; ++J) {
      steps.begin(J);
      for (int K = pop(J); K != 0; K = pop(J)) {
        if (block_of_[static_cast<std::size_t>(K)] != static_cast<int>(b)) return fail_at(ldlt::kLdltInvalidInput, J);
        const int lenK = length_[static_cast<std::size_t>(K)];
        int m = 0;
        if (const int rc = steps.apply(K, lenK, J, m)) return fail_at(rc, J);
        length_[static_cast<std::size_t>(K)] = lenK - m;
        pass_on(K);
      }
      ldlt::SupernodeStatistics st;
      const int rc = steps.finish(J, st);
      c_.perturbed_pivots += st.perturbed;
      c_.positive_pivots += st.positive;
      c_.negative_pivots += st.negative;
      c_.log_determinant += st.log_determinant;
      if (rc != 0) return fail_at(rc, J);
      // D into diag and diag2.
      const int fj = xsuper(J), w = nc(J);
      for (int t = 0; t < w;) {
        const T* col = buffer.data() + (xl(fj + t) - 1);
        diag_[static_cast<std::size_t>(fj + t - 1)] = col[t];
        if (c_.bunch_kaufman && t + 1 < w && c_.pivot[static_cast<std::size_t>(fj + t - 1)] < 0) {
          diag2_[static_cast<std::size_t>(fj + t - 1)] = col[t + 1];
          diag2_[static_cast<std::size_t>(fj + t)] = T{};
          diag_[static_cast<std::size_t>(fj + t)] = buffer[static_cast<std::size_t>(xl(fj + t + 1) - 1 + t + 1)];
          t += 2;
        } else {
          if (c_.bunch_kaufman) diag2_[static_cast<std::size_t>(fj + t - 1)] = T{};
          t += 1;
        }
      }
      length_[static_cast<std::size_t>(J)] = nr(J) - w;
      pass_on(J);
    }

    // The coupling file, then the factor file.
    if (const std::int64_t lines = coupling_lines_[b]; lines > 0) {
      std::vector<T> values;
      values.reserve(static_cast<std::size_t>(lines));
      note_value_buffer(lines);
      for (int K = B.first; K <= B.last; ++K) {
        const int mK = coupling_rows_[static_cast<std::size_t>(K)], r = nr(K);
        for (int j = xsuper(K); j < xsuper(K + 1); ++j) {
          const T* col = buffer.data() + (xl(j) - 1);
          values.insert(values.end(), col + (r - mK), col + r);
        }
      }
      if (const int code = write_values<T>(in_working_directory(B.coupling_file()), std::span<const T>(values),
                                           LineFormat::coupling, *files_))
        return code;
    }
    return write_values<T>(in_working_directory(B.factor_file()), std::span<const T>(buffer), LineFormat::plain,
                           *files_);
  }

  ldlt::LdltContext<T>& c_;
  const analysis::SymbolicFactorView& s_;
  int n_, ns_;
  factor::OutOfCoreFiles* files_ = nullptr;
  std::vector<OutOfCoreBlock> blocks_;
  analysis::SymbolicFactorView view_;  // the symbolic factor over the patched pointers
  std::vector<std::int64_t> xl_;       // |xlnz|, the current block's first column at 1
  std::vector<T> diag_, diag2_;
  std::vector<int> link_, length_, block_of_, coupling_rows_;
  std::vector<std::int64_t> coupling_start_, coupling_lines_;
};

int blkldlooc_separator_vandrix(OutOfCoreDriver<double>& d, BlockWork<double>& w) { return d.coupled_updates(w); }
int c_blkldlooc_separator_vandrix(OutOfCoreDriver<std::complex<double>>& d, BlockWork<std::complex<double>>& w) {
  return d.coupled_updates(w);
}
int blkldlooc_domain_vandrix(OutOfCoreDriver<double>& d, BlockWork<double>& w) { return d.own_supernodes(w); }
int c_blkldlooc_domain_vandrix(OutOfCoreDriver<std::complex<double>>& d, BlockWork<std::complex<double>>& w) {
  return d.own_supernodes(w);
}

template <class T>
int factorize(ldlt::LdltContext<T>& ctx) noexcept {
  try {
    OutOfCoreDriver<T> d(ctx);
    return d.run();
  } catch (...) {
    if (ctx.out_of_core) remove_files(*ctx.out_of_core);
    ctx.error = ldlt::kLdltOutOfMemory;
    return ctx.error;
  }
}

}  // namespace

}  // namespace vdx::domain

int blkldlooc_vandrix_(vdx::ldlt::LdltContext<double>& ctx) noexcept { return vdx::domain::factorize<double>(ctx); }

int c_blkldlooc_vandrix_(vdx::ldlt::LdltContext<std::complex<double>>& ctx) noexcept {
  return vdx::domain::factorize<std::complex<double>>(ctx);
}
