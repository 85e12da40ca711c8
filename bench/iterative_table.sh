#!/bin/sh
# The iterative path side by side with PETSc and with the library's direct path: per problem and
# thread count, the default iterative path (vandrix with iparm(32) = 1 at the kind's own
# preconditioner and method), PETSc's best of Jacobi, ICC(0), ILU(0), hypre's Euclid and
# BoomerAMG, each with its fitting Krylov method, and the direct path (phases 11, 22, 33), on
# the same matrix, b = A·1, x0 = 0, true relative residual 1e-8. The runs alternate (the default
# path, PETSc's, the direct path, then again) and each figure is the least of REPEAT runs.
#
#   bench/iterative_table.sh BUILD_DIR [MATRIX_DIR]     the runs, then the table (markdown)
#   bench/iterative_table.sh --report RAW_FILE...       the table of runs made before
#
# BUILD_DIR holds bench/vandrix_bench and bench/vandrix_petsc_peer (the PETSc columns stay
# empty without the peer). MATRIX_DIR (default /work/shared/matrices, else tests/data/matrices)
# gives the rows of real matrices: those with more than DPARM3 rows (dparm(3), the order up to
# which MILDLT factors the whole matrix directly) that are unsymmetric (kind 11) or symmetric
# with a diagonal entry that is not positive (KKT and other indefinite matrices, kind -2).
#
# Settings (environment):
#   THREADS   thread counts (default "1 6"); REPEAT runs of each (default 3)
#   PROBLEMS  generated rows GENERATOR:N:KINDS (default below; KINDS comma separated)
#   MATRICES  file rows NAME:KIND in MATRIX_DIR (default: chosen as above; "" for none)
#   DPARM3    the row count below which the path goes direct (default 5000)
#   TOL, MAXIT  the tolerance and the step limit of every iterative run (1e-8, 5000)
#   TIMEOUT   whole seconds a run may take before it is ended and reported as such (300)
#   PETSC_TIMEOUT  the same for a PETSc run (default 60, at most TIMEOUT): a combination that
#             does not converge (BoomerAMG on a saddle-point matrix takes 5000 GMRES steps, 245 s
#             on stokes3d 20) costs no more, and 60 s is far beyond PETSc's best on every row
#   RAW       the file that keeps every raw key=value line (default iterative_table_raw.txt)
#   RUNS      the columns to run, of "default petsc direct" (default all three); the report of
#             several raw files (--report) puts columns run apart into one table
#   DIRECT_REPEAT  runs of the direct path (default REPEAT; its times move little)
#
# PETSc's combinations, by the matrix (KSP,PC): SPD: cg,jacobi cg,icc cg,boomeramg bcgs,ilu
# bcgs,euclid (CG stopping on the unpreconditioned residual); unsymmetric: bcgs,jacobi bcgs,ilu
# bcgs,euclid gmres,boomeramg; symmetric indefinite: minres,jacobi (on |diag|) minres,icc
# gmres,ilu gmres,euclid gmres,boomeramg (MINRES stops on its preconditioned residual, the
# others on the true one; a run whose recomputed residual misses TOL counts as failed). GMRES
# restarts after 50 steps. A combination that fails on its first run is not run again at that
# thread count. PETSc runs in one process at OMP_NUM_THREADS = the row's thread count, on the
# first kind of its row (the matrix is the same for kinds 2 and -2).
#
# A run that fails, crashes or passes TIMEOUT is reported as such in its cell; the script goes
# on. Progress goes to standard error, the table to standard output.
set -u

table() {
  awk '
  function field(line, key,    m) {
    if (match(line, "(^| )" key "=[^ ]*")) { m = substr(line, RSTART, RLENGTH); sub(/^ /, "", m); return substr(m, length(key) + 2) }
    return ""
  }
  # Why a run did not count: its timeout, crash, missing line or status.
  function failure(line,    v) {
    if ((v = field(line, "timeout_s")) != "") return "timeout " v " s"
    if ((v = field(line, "crashed")) != "") return "crashed " v
    if ((v = field(line, "not_run")) != "") return v
    if (field(line, "status") == "no_output") return "no output (exit " field(line, "table_rc") ")"
    if ((v = field(line, "errors")) != "" && field(line, "kind") == "") return "errors " v
    v = field(line, "status")
    return "status " v (field(line, "rel_residual") != "" ? ", residual " field(line, "rel_residual") : "")
  }
  function fmt(s) { return s == "" ? "-" : sprintf("%.3f", s) }
  /table_run=/ {
    run = field($0, "table_run"); p = field($0, "table_problem"); k = field($0, "table_kind"); t = field($0, "table_threads")
    if (field($0, "n") != "") n[p] = field($0, "n")
    if (run == "petsc") {
      key = p SUBSEP t
      combo = field($0, "table_combo")
      if (!((key, combo) in seen)) { seen[key, combo] = 1; combos[key] = combos[key] " " combo }
      ok = field($0, "status") == "0" && field($0, "setup_s") != ""
      total = field($0, "setup_s") + field($0, "solve_s")
      if (ok && (!((key, combo) in ptotal) || total < ptotal[key, combo])) {
        ptotal[key, combo] = total; psteps[key, combo] = field($0, "iterations")
      } else if (!ok && !((key, combo) in pfail)) pfail[key, combo] = failure($0)
      next
    }
    key = p SUBSEP k SUBSEP t
    if (!(key in row)) { row[key] = ++rows; order[rows] = key; pt[key] = p SUBSEP t }
    if (run == "default") {
      ok = field($0, "status") == "0" && field($0, "setup_s") != ""
      total = field($0, "setup_s") + field($0, "solve_s")
      if (ok && (!(key in dtotal) || total < dtotal[key])) {
        dtotal[key] = total; dsetup[key] = field($0, "setup_s"); dsolve[key] = field($0, "solve_s")
        dsteps[key] = field($0, "iterations"); dname[key] = field($0, "precon") "+" field($0, "method")
      } else if (!ok && !(key in dfail)) dfail[key] = failure($0)
    } else if (run == "direct") {
      ok = field($0, "errors") == "0,0,0" && field($0, "analysis_s") != ""
      total = field($0, "analysis_s") + field($0, "factor_s") + field($0, "solve_s")
      if (ok && (!(key in xtotal) || total < xtotal[key])) xtotal[key] = total
      else if (!ok && !(key in xfail)) xfail[key] = failure($0)
    }
  }
  END {
    print "| problem | kind | n | threads | default path | setup s | solve s | total s | steps | direct total s | PETSc best | PETSc total s | PETSc steps | default / PETSc |"
    print "|---|---:|---:|---:|---|---:|---:|---:|---:|---:|---|---:|---:|---:|"
    for (r = 1; r <= rows; ++r) {
      key = order[r]; split(key, part, SUBSEP); q = pt[key]
      best = ""; bt = ""; bs = ""
      nc = split(combos[q], list, " ")
      for (c = 1; c <= nc; ++c)
        if ((q, list[c]) in ptotal && (bt == "" || ptotal[q, list[c]] < bt)) { best = list[c]; bt = ptotal[q, list[c]]; bs = psteps[q, list[c]] }
      if (best == "") best = nc > 0 ? "none converged" : "not run"
      if (key in dtotal) dcells = dname[key] " | " fmt(dsetup[key]) " | " fmt(dsolve[key]) " | " fmt(dtotal[key]) " | " dsteps[key]
      else dcells = ((key in dfail) ? dfail[key] : "not run") " | - | - | - | -"
      xcell = (key in xtotal) ? fmt(xtotal[key]) : ((key in xfail) ? xfail[key] : "not run")
      ratio = (key in dtotal) && bt != "" && bt > 0 ? sprintf("%.2f", dtotal[key] / bt) : "-"
      printf "| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", part[1], part[2], n[part[1]], part[3], dcells, xcell,
             best, fmt(bt), bs == "" ? "-" : bs, ratio
    }
    print ""
    print "PETSc per combination (least total s of its runs, steps; or why it did not count):"
    print ""
    print "| problem | threads | combination | total s | steps |"
    print "|---|---:|---|---:|---:|"
    for (r = 1; r <= rows; ++r) {
      q = pt[order[r]]
      if (q in listed) continue
      listed[q] = 1; split(q, part, SUBSEP)
      nc = split(combos[q], list, " ")
      for (c = 1; c <= nc; ++c)
        if ((q, list[c]) in ptotal) printf "| %s | %s | %s | %s | %s |\n", part[1], part[2], list[c], fmt(ptotal[q, list[c]]), psteps[q, list[c]]
        else printf "| %s | %s | %s | %s | - |\n", part[1], part[2], list[c], pfail[q, list[c]]
    }
  }' "$@"
}

if [ "${1:-}" = "--report" ]; then
  shift
  table "$@"
  exit 0
fi

usage="usage: bench/iterative_table.sh BUILD_DIR [MATRIX_DIR]  or  bench/iterative_table.sh --report RAW_FILE..."
[ $# -ge 1 ] || { echo "$usage" >&2; exit 1; }
absolute() { case $1 in /*) printf '%s\n' "$1" ;; *) printf '%s/%s\n' "$(pwd)" "$1" ;; esac; }
build=$(absolute "$1")
here=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -ge 2 ]; then
  dir=$(absolute "$2")
elif [ -d /work/shared/matrices ]; then
  dir=/work/shared/matrices
else
  dir=$here/tests/data/matrices
fi
bench=$build/bench/vandrix_bench
peer=$build/bench/vandrix_petsc_peer
[ -x "$bench" ] || { echo "iterative_table.sh: no $bench" >&2; exit 1; }
[ -x "$peer" ] || { echo "iterative_table.sh: no $peer, the PETSc columns stay empty" >&2; peer=""; }
threads=${THREADS:-"1 6"}
repeat=${REPEAT:-3}
direct_repeat=${DIRECT_REPEAT:-$repeat}
columns=" ${RUNS:-default petsc direct} "
tol=${TOL:-1e-8}
maxit=${MAXIT:-5000}
limit=${TIMEOUT:-300}
petsc_limit=${PETSC_TIMEOUT:-60}
[ "$petsc_limit" -le "$limit" ] || petsc_limit=$limit
dparm3=${DPARM3:-5000}
raw=$(absolute "${RAW:-iterative_table_raw.txt}")
problems=${PROBLEMS:-"poisson3d:60:2,-2 poisson3d:100:2,-2 convdiff3d:60:11 stokes3d:20:-2 stokes3d:30:-2"}

# The files' rows: real matrices of more than DPARM3 rows, unsymmetric (11) or symmetric with a
# diagonal entry that is not positive or missing (-2).
choose_matrices() {
  for f in "$dir"/*.mtx; do
    [ -f "$f" ] || continue
    awk -v limit="$dparm3" -v name="$(basename "$f" .mtx)" '
      NR == 1 { if ($4 != "real") exit; shape = $5; next }
      /^%/ { next }
      !size { size = 1; n = $1; if (n <= limit) exit; if (shape == "general") { print name ":11"; exit } next }
      $1 == $2 { if ($3 > 0) positive[$1] = 1 }
      END { if (size && n > limit && shape == "symmetric") { for (i = 1; i <= n; ++i) if (!(i in positive)) { print name ":-2"; exit } } }
    ' "$f"
  done
}
if [ -n "${MATRICES+set}" ]; then matrices=$MATRICES; else matrices=$(choose_matrices); fi

# A guard beyond the programs' own --timeout, should a program itself hang.
guard=""
command -v timeout >/dev/null 2>&1 && guard="timeout -s KILL $((limit + 120))"

# The programs write their logs in the working folder: run them in a scratch one.
work=$(mktemp -d "${TMPDIR:-/tmp}/iterative_table.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
: > "$raw"
errors=$raw.stderr
: > "$errors"

# run TAG COMBO PROGRAM ARGS...: one run, its lines tagged for the table; a run that printed no
# line gets one that says so. Uses label, kind and t.
run() {
  tag=$1 combo=$2
  shift 2
  echo "[iterative_table] $label kind $kind threads $t: $tag $combo" >&2
  out=$($guard "$@" 2>>"$errors")
  rc=$?
  [ -n "$out" ] || out="problem=$label solver=$tag status=no_output"
  printf '%s\n' "$out" | grep '^problem=' |
    sed "s|\$| table_run=$tag table_problem=$label table_kind=$kind table_threads=$t table_combo=$combo table_rc=$rc|" >>"$raw"
  printf '%s\n' "$out" | grep -q '^problem=' ||
    echo "problem=$label solver=$tag status=no_output table_run=$tag table_problem=$label table_kind=$kind table_threads=$t table_combo=$combo table_rc=$rc" >>"$raw"
  # The last line's status, for the skip rule (0: converged).
  last=$(printf '%s\n' "$out" | grep '^problem=' | tail -n 1)
  case " $last " in *" status=0 "*) return 0 ;; *) return 1 ;; esac
}

# The PETSc combinations of a matrix class, and the options each wants.
combinations() {
  case $1 in
  spd) echo "cg,jacobi cg,icc cg,boomeramg bcgs,ilu bcgs,euclid" ;;
  unsym) echo "bcgs,jacobi bcgs,ilu bcgs,euclid gmres,boomeramg" ;;
  *) echo "minres,jacobi minres,icc gmres,ilu gmres,euclid gmres,boomeramg" ;;
  esac
}
combo_options() {
  case $1 in
  cg,*) echo "--petsc-option -ksp_norm_type=unpreconditioned" ;;
  minres,jacobi) echo "--petsc-option -pc_jacobi_abs" ;;
  esac
}

# row LABEL CLASS KINDS ARGS...: the alternating runs of one problem at every thread count.
row() {
  label=$1 class=$2 kinds=$(echo "$3" | tr ',' ' ')
  shift 3
  first=${kinds%% *}
  for t in $threads; do
    skip=""
    i=1
    while [ "$i" -le "$repeat" ]; do
      case $columns in *" default "*)
        for kind in $kinds; do
          run default "" "$bench" "$@" --mtype "$kind" --threads "$t" --iparm 32=1 --dparm 1="$maxit" \
            --dparm 2="$tol" --timeout "$limit"
        done ;;
      esac
      if [ -n "$peer" ] && case $columns in *" petsc "*) true ;; *) false ;; esac; then
        kind=$first
        for combo in $(combinations "$class"); do
          case " $skip " in *" $combo "*) continue ;; esac
          # shellcheck disable=SC2046
          run petsc "$combo" "$peer" "$@" --mtype "$kind" --threads "$t" --dparm 1="$maxit" --dparm 2="$tol" \
            --timeout "$petsc_limit" --petsc "$combo" $(combo_options "$combo") || skip="$skip $combo"
        done
      fi
      case $columns in *" direct "*)
        if [ "$i" -le "$direct_repeat" ]; then
          for kind in $kinds; do
            run direct "" "$bench" "$@" --mtype "$kind" --threads "$t" --timeout "$limit"
          done
        fi ;;
      esac
      i=$((i + 1))
    done
  done
}

for spec in $problems; do
  generator=${spec%%:*} rest=${spec#*:}
  size=${rest%%:*} kinds=${rest#*:}
  case $generator in
  poisson3d | laplace2d | laplace3d) class=spd ;;
  convdiff3d) class=unsym ;;
  *) class=symindef ;;
  esac
  row "$generator-$size" "$class" "$kinds" --"$generator" "$size"
done
for spec in $matrices; do
  name=${spec%%:*} kind=${spec#*:}
  [ -f "$dir/$name.mtx" ] || { echo "iterative_table.sh: no $dir/$name.mtx" >&2; continue; }
  if [ "$kind" = 11 ]; then class=unsym; else class=symindef; fi
  row "$name" "$class" "$kind" --matrix "$dir/$name.mtx"
done

echo "[iterative_table] raw lines in $raw (standard error of the runs in $errors)" >&2
table "$raw"
