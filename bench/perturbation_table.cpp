// vandrix_perturbation_table [--scales s1,s2,...] [--single] folder...: for every Matrix
// Market file of the folders, phase 13 through `vandrix` in the kind that perturbs pivots
// (real symmetric -2, complex symmetric 6, Hermitian -4, real general 11, complex general 13)
// at the defaults and with twenty refinement steps (iparm(8) = 20), on one thread, for
// alpha A x = alpha b with b = A x_true (x_true of entries near 1) and each alpha of the
// scales (default 1). One line per run: perturbed pivots (iparm(14)), refinement steps
// (iparm(7)), ||b - A x||_2 / ||b||_2 of the x returned (recomputed here, of alpha A and
// alpha b), dparm(34) and the error. With --single the real kinds also run with a
// single-precision factor (iparm(29) = 1).
#include <vandrix.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "bench_options.h"
#include "bench_problems.h"

namespace {

using vdx::bench::Problem;

// The kind that perturbs pivots for the file's banner; 0 when the banner is not understood.
int perturbing_kind(const std::string& path) {
  std::ifstream in(path);
  std::string banner;
  std::getline(in, banner);
  std::transform(banner.begin(), banner.end(), banner.begin(), [](unsigned char c) { return std::tolower(c); });
  if (banner.find("matrixmarket") == std::string::npos || banner.find("pattern") != std::string::npos) return 0;
  const bool cplx = banner.find("complex") != std::string::npos;
  if (banner.find("hermitian") != std::string::npos) return -4;
  if (banner.find("symmetric") != std::string::npos) return cplx ? 6 : -2;
  return cplx ? 13 : 11;
}

double norm2(const std::vector<double>& v) {
  long double s = 0.0L;
  for (double x : v) s += static_cast<long double>(x) * x;
  return static_cast<double>(std::sqrt(s));
}

struct Setting {
  const char* label;
  std::vector<std::pair<int, int>> iparm;  // 1-based index, value
};

void run(const std::string& path, int mtype, const Setting& s, double alpha) {
  Problem p;
  std::string why;
  if (!vdx::bench::read_matrix_market(path, mtype, p, why)) {
    std::printf("%-28s kind %3d read failed: %s\n", path.c_str(), mtype, why.c_str());
    return;
  }
  const int n = p.n, width = p.is_complex ? 2 : 1;
  std::vector<double> truth(static_cast<std::size_t>(n) * width, 0.0), b;
  for (int i = 0; i < n; ++i) truth[static_cast<std::size_t>(i) * width] = 1.0 + 0.001 * (i % 7);
  vdx::bench::multiply(p, truth, b);
  for (double& v : p.a) v *= alpha;
  for (double& v : b) v *= alpha;
  std::vector<double> x(b.size(), 0.0);
  void* pt[64] = {};
  int iparm[64] = {};
  double dparm[64] = {};
  int solver = 0, error = 0;
  vandrixinit(pt, &mtype, &solver, iparm, dparm, &error);
  iparm[2] = 1;  // one thread: the same pivots from run to run
  for (const auto& [k, v] : s.iparm) iparm[k - 1] = v;
  dparm[33] = -1.0;
  int maxfct = 1, mnum = 1, phase = 13, msglvl = 0, nrhs = 1, idum = 0;
  std::vector<double> b_in = b;
  vandrix(pt, &maxfct, &mnum, &mtype, &phase, &n, p.a.data(), p.ia.data(), p.ja.data(), &idum, &nrhs, iparm,
          &msglvl, b_in.data(), x.data(), &error, dparm);
  const int solve_error = error;
  std::vector<double> ax;
  vdx::bench::multiply(p, x, ax);
  for (std::size_t i = 0; i < ax.size(); ++i) ax[i] = b[i] - ax[i];
  const double residual = norm2(ax) / norm2(b);
  int release = -1;
  vandrix(pt, &maxfct, &mnum, &mtype, &release, &n, p.a.data(), p.ia.data(), p.ja.data(), &idum, &nrhs, iparm,
          &msglvl, b_in.data(), x.data(), &error, dparm);
  const std::string name = std::filesystem::path(path).stem().string();
  std::printf("%-28s kind %3d %-8s scale %-7.0e perturbed %6d steps %3d residual %9.2e dparm34 %9.2e error %d\n",
              name.c_str(), mtype, s.label, alpha, iparm[13], iparm[6], residual, dparm[33], solve_error);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<double> scales = {1.0};
  std::vector<std::string> folders;
  bool single = false;
  const std::vector<vdx::bench::Option> options = {
      {"scales", "s1,s2,...", "solve alpha A x = alpha b for each alpha (default 1)",
       vdx::bench::set_double_list(scales)},
      {"single", "", "the real kinds also with a single-precision factor", vdx::bench::set_flag(single)},
  };
  const vdx::bench::Usage usage = {"vandrix_perturbation_table",
                                   "perturbed pivots, refinement steps and residuals in the kinds that perturb pivots",
                                   "folder..."};
  if (!vdx::bench::parse_options(argc, argv, usage, options, &folders)) return 2;
  if (folders.empty()) {
    vdx::bench::print_usage(stderr, usage, options);
    return 2;
  }
  const std::vector<Setting> settings = {{"default", {}}, {"iparm8=20", {{8, 20}}}};
  const Setting single_setting = {"single", {{29, 1}}};
  for (const std::string& folder : folders) {
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(folder))
      if (e.path().extension() == ".mtx") files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    for (const std::string& f : files) {
      const int kind = perturbing_kind(f);
      if (kind == 0) continue;
      for (double alpha : scales) {
        for (const Setting& s : settings) run(f, kind, s, alpha);
        if (single && (kind == -2 || kind == 11)) run(f, kind, single_setting, alpha);
      }
    }
  }
  return 0;
}
