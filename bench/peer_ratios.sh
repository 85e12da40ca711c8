#!/usr/bin/env bash
# Reads the lines of bench/run_matrices.sh or bench/run_suite.sh (files or standard input) and
# prints, per (problem, threads), vandrix's analysis and total against the fastest peer's
# analysis and the best peer's total, each the best of its runs, in ms, with the ratios.
#
#   bench/peer_ratios.sh runs.txt
set -euo pipefail
printf "%-24s %4s %3s %10s %18s %6s %10s %18s %6s\n" problem kind thr "v_anal" "peer_anal" ratio \
  "v_total" "peer_total" ratio
(awk '
  /^problem=/ && !/crashed=/ {
    delete f
    for (i = 1; i <= NF; ++i) { split($i, kv, "="); f[kv[1]] = substr($i, length(kv[1]) + 2) }
    if (f["errors"] !~ /^0,0,0/ && f["solver"] != "vandrix") next
    key = f["problem"] " " f["mtype"] " " f["threads"]
    s = f["solver"]; a = f["analysis_s"] * 1000; t = (f["analysis_s"] + f["factor_s"] + f["solve_s"]) * 1000
    keys[key] = 1
    if (s == "vandrix") {
      if (!(key in va) || a < va[key]) va[key] = a
      if (!(key in vt) || t < vt[key]) vt[key] = t
    } else {
      if (!(key in pa) || a < pa[key]) { pa[key] = a; pan[key] = s }
      if (!(key in pt) || t < pt[key]) { pt[key] = t; ptn[key] = s }
    }
  }
  END {
    for (k in keys) {
      if (!(k in pa)) { printf "%-24s %4s %3s %10.2f %18s %6s %10.2f %18s %6s\n", k, "", "", va[k], "-", "-", vt[k], "-", "-"; continue }
      split(k, p, " ")
      printf "%-24s %4s %3s %10.2f %11s %6.2f %6.2f %10.2f %11s %6.2f %6.2f\n", p[1], p[2], p[3], va[k], pan[k], pa[k],
             va[k] / pa[k], vt[k], ptn[k], pt[k], vt[k] / pt[k]
    }
  }' "$@" | sort -k3,3n -k2,2n -k1,1)
