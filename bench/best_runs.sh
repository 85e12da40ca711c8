#!/usr/bin/env bash
# Keeps, of the lines of bench/run_suite.sh (files or standard input), the best run of each
# (problem, kind, solver, threads): the one with the least analysis + factor + solve time.
# Prints them in a table sorted by problem, threads and solver.
#
#   bench/best_runs.sh suite.txt
set -euo pipefail
printf "%-16s %4s %3s %-8s %9s %9s %8s %9s %12s %9s %7s %10s %8s %s\n" problem kind thr solver \
  analysis factor solve total_s factor_nnz mflop GF/s berr rss_MB errors
(awk '
  /^problem=/ && !/crashed=/ {
    delete f
    for (i = 1; i <= NF; ++i) { split($i, kv, "="); f[kv[1]] = substr($i, length(kv[1]) + 2) }
    key = f["problem"] " " f["mtype"] " " f["threads"] " " f["solver"]
    total = f["analysis_s"] + f["factor_s"] + f["solve_s"]
    if (!(key in best) || total < best[key]) {
      best[key] = total
      line[key] = sprintf("%-16s %4s %3s %-8s %9.3f %9.3f %8.3f %9.3f %12.0f %9.0f %7.2f %10.2e %8.0f %s",
                          f["problem"], f["mtype"], f["threads"], f["solver"], f["analysis_s"], f["factor_s"],
                          f["solve_s"], total, f["factor_entries"], f["analysis_mflop"], f["gflops"],
                          f["backward_error"], f["peak_rss_mb"], f["errors"])
    }
  }
  END { for (k in line) print line[k] }' "$@" | sort -k1,1 -k3,3n -k4,4)
