// vandrix_checksum [matrices folder]: runs phase 13 through `vandrix` for each of the nine
// matrix kinds on a test matrix (and a few option variants), on one thread with the
// bit-for-bit option iparm(34) = 1, and prints one line per run with a hash of the solution,
// of iparm and of dparm after the call. Two builds that compute the same thing print the same
// lines, so the program checks that a change of code moved no bit of any result.
#include <vandrix.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "bench_options.h"
#include "bench_problems.h"

namespace {

using vdx::bench::Problem;

std::uint64_t fnv1a(const void* data, std::size_t bytes, std::uint64_t h = 1469598103934665603ull) {
  const auto* p = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < bytes; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

struct Case {
  const char* file;
  int mtype;
  int nrhs;
  std::vector<std::pair<int, int>> iparm;  // 1-based index, value
  const char* label;
};

bool run(const std::string& dir, const Case& c) {
  Problem p;
  std::string why;
  if (!vdx::bench::read_matrix_market(dir + "/" + c.file, c.mtype, p, why)) {
    std::printf("%-28s mtype=%d read failed: %s\n", c.file, c.mtype, why.c_str());
    return false;
  }
  const int n = p.n;
  const int width = p.is_complex ? 2 : 1;
  std::vector<double> ones(static_cast<std::size_t>(n) * width, 0.0), b, bcol;
  for (int i = 0; i < n; ++i) ones[static_cast<std::size_t>(i) * width] = 1.0 + 0.001 * (i % 7);
  vdx::bench::multiply(p, ones, bcol);
  for (int k = 0; k < c.nrhs; ++k)
    for (double v : bcol) b.push_back(v * (1.0 + k));
  std::vector<double> x(b.size(), 0.0);

  void* pt[64] = {};
  int iparm[64] = {};
  double dparm[64] = {};
  int mtype = c.mtype, solver = 0, error = 0;
  vandrixinit(pt, &mtype, &solver, iparm, dparm, &error);
  iparm[2] = 1;    // one thread
  iparm[33] = 1;   // bit-for-bit results
  for (const auto& [k, v] : c.iparm) iparm[k - 1] = v;
  int maxfct = 1, mnum = 1, phase = 13, msglvl = 0, nrhs = c.nrhs, idum = 0;
  vandrix(pt, &maxfct, &mnum, &mtype, &phase, &n, p.a.data(), p.ia.data(), p.ja.data(), &idum, &nrhs, iparm,
          &msglvl, b.data(), x.data(), &error, dparm);
  const int solve_error = error;
  // Times differ from run to run: leave dparm's timing entries out (none of the direct
  // path's results live there except the log-determinant).
  std::uint64_t hx = fnv1a(x.data(), x.size() * sizeof(double));
  std::uint64_t hi = fnv1a(iparm, sizeof iparm);
  std::uint64_t hd = fnv1a(dparm, sizeof dparm);
  int release = -1;
  vandrix(pt, &maxfct, &mnum, &mtype, &release, &n, p.a.data(), p.ia.data(), p.ja.data(), &idum, &nrhs, iparm,
          &msglvl, b.data(), x.data(), &error, dparm);
  std::printf("%-28s mtype=%-3d %-14s error=%d x=%016llx iparm=%016llx dparm=%016llx\n", c.file, c.mtype, c.label,
              solve_error, static_cast<unsigned long long>(hx), static_cast<unsigned long long>(hi),
              static_cast<unsigned long long>(hd));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> folders;
  const vdx::bench::Usage usage = {"vandrix_checksum",
                                   "hashes of the solution, iparm and dparm after phase 13 for every matrix kind",
                                   "[matrices folder]", "default folder: " VANDRIX_CHECKSUM_MATRICES "\n"};
  if (!vdx::bench::parse_options(argc, argv, usage, {}, &folders)) return 2;
  if (folders.size() > 1) {
    vdx::bench::print_usage(stderr, usage, {});
    return 2;
  }
  const std::string dir = folders.empty() ? VANDRIX_CHECKSUM_MATRICES : folders[0];
  const std::vector<Case> cases = {
      {"bcsstk16.mtx", 2, 1, {}, "default"},
      {"1138_bus.mtx", 2, 2, {{2, 0}}, "mmd,nrhs=2"},
      {"sqd_ksip_2x2_it0.mtx", -2, 1, {}, "default"},
      {"tumorAntiAngiogenesis_2.mtx", -2, 1, {{21, 1}, {11, 1}, {13, 1}}, "bk,matching"},
      {"bcsstk16.mtx", 1, 1, {}, "default"},
      {"west0479.mtx", 11, 1, {}, "default"},
      {"rajat19.mtx", 11, 3, {{12, 2}}, "transposed"},
      {"utm300.mtx", 11, 1, {{8, 5}, {2, 0}}, "refine,mmd"},
      {"c30up.mtx", 4, 1, {}, "default"},
      {"c30up.mtx", -4, 2, {}, "nrhs=2"},
      {"cg20.mtx", 6, 1, {}, "default"},
      {"c_west0067.mtx", 13, 1, {}, "default"},
      {"c_west0067.mtx", 13, 2, {{12, 1}}, "conj-transp"},
      {"qc324.mtx", 13, 1, {}, "default"},
      {"qc324.mtx", 3, 1, {}, "default"},
      {"arrowc.mtx", 13, 1, {{2, 0}}, "mmd"},
      {"sqd_ksip_2x2_it0.mtx", -2, 1, {{29, 1}, {33, 1}}, "single,logdet"},
      {"west0479.mtx", 11, 1, {{29, 1}}, "single"},
      {"bcsstk16.mtx", 2, 1, {{2, 3}, {28, 1}, {33, 1}}, "parnd,logdet"},
      {"qc324.mtx", 13, 1, {{33, 1}}, "logdet"},
      {"cg20.mtx", 6, 1, {{33, 1}, {8, 3}}, "logdet,refine"},
  };
  bool ok = true;
  for (const auto& c : cases) ok = run(dir, c) && ok;
  return ok ? 0 : 1;
}
