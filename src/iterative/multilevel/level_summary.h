// The lines a multilevel set-up closes with: the density of a level matrix and the Level
// Summary of the hierarchy.
#pragma once

#include <vector>

#include "iterative/linalg/smat.h"

namespace vdx::mork::multilevel {

// The stored entries of A in per cent of its m x n (0 for an empty matrix).
double density(const smat* A);

// The heading " Level Summary:" and one line per level matrix, written by `line`: a format
// taking the level, its rows and columns, its rows in per cent of the first level's, its
// stored entries and its density; then an empty line.
void print_level_summary(const std::vector<const smat*>& levels, const char* line);

}  // namespace vdx::mork::multilevel
