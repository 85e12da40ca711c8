// The command line of the benchmark programs: one table of options per program, read by one
// parser that also prints the program's usage from the same table.
#pragma once

#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace vdx::bench {

// One option --NAME of a program. `value` names its argument in the usage ("N", "N1,N2,...");
// an empty `value` makes it a flag that takes none. `set` receives the argument (nullptr for a
// flag) and returns false, after saying why on stderr, when it cannot take it.
struct Option {
  std::string name;
  std::string value;
  std::string help;
  std::function<bool(const char*)> set;
};

// What the usage says besides the options: the program's name, one line on what it measures,
// the operands after the options (empty: it takes none) and lines printed after the options.
struct Usage {
  std::string program = "";
  std::string summary = "";
  std::string operands = "";
  std::string notes = "";
};

// Prints the usage of `options` to `to` (stdout or stderr).
void print_usage(std::FILE* to, const Usage& usage, const std::vector<Option>& options);

// Reads argv[1..argc) against `options`. --help (or -h) prints the usage on standard output and
// ends the program with status 0. An unknown option, an option without its value, an operand
// when `operands` is null, or a value its option refuses prints the usage on standard error and
// returns false; the program then ends with a nonzero status. Arguments that do not begin with
// "--" go to `operands` when it is given.
bool parse_options(int argc, char** argv, const Usage& usage, const std::vector<Option>& options,
                   std::vector<std::string>* operands = nullptr);

// Setters for the usual values: an int (raised to `least` when below it), a double, a string, a
// flag, and comma-separated lists of ints or doubles (empty items skipped).
std::function<bool(const char*)> set_int(int& to, int least = std::numeric_limits<int>::min());
std::function<bool(const char*)> set_double(double& to);
std::function<bool(const char*)> set_string(std::string& to);
std::function<bool(const char*)> set_flag(bool& to, bool value = true);
std::function<bool(const char*)> set_int_list(std::vector<int>& to);
std::function<bool(const char*)> set_double_list(std::vector<double>& to);

// A setter of repeatable K=V pairs appended to `to`: `format` reads the key, the value and the
// characters used ("%d=%d%n", "%d=%lf%n"); a key outside [least, most] or a text that is not one
// pair prints `refusal` on stderr and is refused.
template <typename Value>
std::function<bool(const char*)> set_pair(std::vector<std::pair<int, Value>>& to, const char* format, int least,
                                          int most, const char* refusal) {
  return [&to, format, least, most, refusal](const char* val) {
    int key = least - 1, used = 0;
    Value value{};
    if (std::sscanf(val, format, &key, &value, &used) != 2 || val[used] != '\0' || key < least || key > most) {
      std::fprintf(stderr, "%s\n", refusal);
      return false;
    }
    to.emplace_back(key, value);
    return true;
  };
}

// --laplace2d N1,N2,... (5-point Laplacians of N^2 unknowns) and --poisson3d N1,N2,... (7-point
// ones of N^3 unknowns): the size lists of the iterative benchmarks' two grid families, whose
// contents when called are the defaults the usage shows; an empty list leaves a family out.
std::vector<Option> grid_options(std::vector<int>& laplace2d, std::vector<int>& poisson3d);
// The options followed by `more`.
std::vector<Option> with(std::vector<Option> options, const std::vector<Option>& more);

std::vector<int> int_list(const char* text);
std::vector<double> double_list(const char* text);

}  // namespace vdx::bench
