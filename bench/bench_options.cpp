// The benchmark programs' option parser and usage.
#include "bench_options.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace vdx::bench {
namespace {

// Splits at commas and converts each non-empty item in order: "4,,8" reads the items "4", "" and
// "8" and gives {4, 8}. `text` must not be null, as the stream is built from it.
template <typename T>
std::vector<T> list_of(const char* text, T (*convert)(const char*)) {
  std::vector<T> out;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, ',');)
    if (!item.empty()) out.push_back(convert(item.c_str()));
  return out;
}

// Text without a leading number gives 0 and trailing characters are ignored: "12x" gives 12.
int to_int(const char* text) { return std::atoi(text); }
double to_double(const char* text) { return std::atof(text); }

// Returns false in every case, so parse_options can report and leave in one statement.
bool refuse(const Usage& usage, const std::vector<Option>& options, const char* why, const std::string& what) {
  std::fprintf(stderr, "%s: %s%s\n", usage.program.c_str(), why, what.c_str());
  print_usage(stderr, usage, options);
  return false;
}

}  // namespace

void print_usage(std::FILE* to, const Usage& usage, const std::vector<Option>& options) {
  std::fprintf(to, "usage: %s [options]%s%s\n", usage.program.c_str(), usage.operands.empty() ? "" : " ",
               usage.operands.c_str());
  if (!usage.summary.empty()) std::fprintf(to, "%s\n", usage.summary.c_str());
  std::vector<std::string> heads;
  // The --help row is printed without being in the table, so its length is the least width.
  // "--laplace2d N1,N2,..." widens the column to 21.
  std::size_t width = std::strlen("--help");
  for (const Option& o : options) {
    heads.push_back("--" + o.name + (o.value.empty() ? "" : " " + o.value));
    width = std::max(width, heads.back().size());
  }
  std::fprintf(to, "options:\n");
  for (std::size_t i = 0; i < options.size(); ++i)
    std::fprintf(to, "  %-*s  %s\n", static_cast<int>(width), heads[i].c_str(), options[i].help.c_str());
  std::fprintf(to, "  %-*s  %s\n", static_cast<int>(width), "--help", "print this usage on standard output");
  // Printed as given, without an added newline, so the notes must carry their own line ends.
  if (!usage.notes.empty()) std::fprintf(to, "%s", usage.notes.c_str());
}

bool parse_options(int argc, char** argv, const Usage& usage, const std::vector<Option>& options,
                   std::vector<std::string>* operands) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Tested before the table, but not for a word already consumed as the previous option's value.
    if (arg == "--help" || arg == "-h") {
      print_usage(stdout, usage, options);
      std::exit(0);
    }
    // rfind from position 0 is a prefix test. A word with a single dash, such as "-5", therefore
    // counts as an operand.
    if (arg.rfind("--", 0) != 0) {
      if (!operands) return refuse(usage, options, "unexpected argument ", arg);
      operands->push_back(arg);
      continue;
    }
    // Only the exact name matches, so "--name=value" is not split. With duplicate names the first
    // entry wins.
    const auto o = std::find_if(options.begin(), options.end(), [&](const Option& x) { return arg == "--" + x.name; });
    if (o == options.end()) return refuse(usage, options, "unknown option ", arg);
    const char* value = nullptr;
    if (!o->value.empty()) {
      if (i + 1 >= argc) return refuse(usage, options, "a value is missing after ", arg);
      // The next word is taken whatever it starts with, which lets negative numbers through;
      // advancing `i` keeps it from being parsed again.
      value = argv[++i];
    }
    // Setters run as the words are read, so options before a refused one stay applied. The setter
    // has already given its reason, hence only the usage here.
    if (!o->set(value)) {
      print_usage(stderr, usage, options);
      return false;
    }
  }
  return true;
}

// The help text fixes the defaults at the time of the call, while the setters keep references:
// both vectors must outlive the returned options.
std::vector<Option> grid_options(std::vector<int>& laplace2d, std::vector<int>& poisson3d) {
  const auto joined = [](const std::vector<int>& sizes) {
    std::string out;
    for (int N : sizes) out += (out.empty() ? "" : ",") + std::to_string(N);
    return out.empty() ? std::string("none") : out;
  };
  return {
      {"laplace2d", "N1,N2,...", "5-point Laplacians of N^2 unknowns (default " + joined(laplace2d) + "; empty: none)",
       set_int_list(laplace2d)},
      {"poisson3d", "N1,N2,...", "7-point Laplacians of N^3 unknowns (default " + joined(poisson3d) + "; empty: none)",
       set_int_list(poisson3d)}};
}

// `options` is the function's own copy, so the caller's table is unchanged.
std::vector<Option> with(std::vector<Option> options, const std::vector<Option>& more) {
  options.insert(options.end(), more.begin(), more.end());
  return options;
}

std::vector<int> int_list(const char* text) { return list_of<int>(text, to_int); }
std::vector<double> double_list(const char* text) { return list_of<double>(text, to_double); }

// The comma expression assigns, then returns true, so no value is refused. `to` is held by
// reference and must outlive the option; the setters below work the same way.
std::function<bool(const char*)> set_int(int& to, int least) {
  return [&to, least](const char* v) { return to = std::max(least, std::atoi(v)), true; };
}
std::function<bool(const char*)> set_double(double& to) {
  return [&to](const char* v) { return to = std::atof(v), true; };
}
std::function<bool(const char*)> set_string(std::string& to) {
  return [&to](const char* v) { return to = v, true; };
}
std::function<bool(const char*)> set_flag(bool& to, bool value) {
  return [&to, value](const char*) { return to = value, true; };
}
// The new list replaces the old contents, so defaults are dropped rather than extended.
std::function<bool(const char*)> set_int_list(std::vector<int>& to) {
  return [&to](const char* v) { return to = int_list(v), true; };
}
std::function<bool(const char*)> set_double_list(std::vector<double>& to) {
  return [&to](const char* v) { return to = double_list(v), true; };
}

}  // namespace vdx::bench
