#!/usr/bin/env bash
# Reproduces the descriptor figures side by side: this tree against an older one (a git revision
# of this repository, built in a temporary folder with this tree's benchmark source, same
# Release flags), on the same clouds, in one run.
#
#   bench/run_descriptor_figures.sh [--base REV] [--reps N] [--skip-callgrind] [--skip-classify]
#
#   --base REV        the tree to compare against (default: 8a52889, the last commit before the
#                     descriptor work)
#   --reps N          repetitions of every timing, the median is printed (default 3)
#   --skip-callgrind  no instruction counts (they take a few minutes)
#   --skip-classify   no end-to-end orla-classify run on 1 000 000 points
#   POINTS, FEATURES, THREADS (environment) narrow the table, e.g. POINTS=200000 THREADS="1 15"
#
# Efficiency is against the first thread count of the list (1 by default).
# Figures: compute_gls on 200 000 and 800 000 points (16 scales, largest scale 0.1, features
# 0..5 and all 28) with 1, 4, 8 and 15 threads: wall time, microseconds per point, parallel
# efficiency t(1) / (T t(T)), and the ratio old / new; callgrind instruction counts of one
# thread on 20 000 points; orla-classify on a 1 000 000-point cloud with 15 threads (wall time and
# peak memory from /usr/bin/time -v). Everything goes to stdout; the machine's load is printed
# before and after.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
base_rev=8a52889
reps=3
callgrind=1
classify=1
while [ $# -gt 0 ]; do
  case "$1" in
    --base) base_rev="$2"; shift ;;
    --reps) reps="$2"; shift ;;
    --skip-callgrind) callgrind=0 ;;
    --skip-classify) classify=0 ;;
    -h|--help) sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "run_descriptor_figures.sh: unknown argument '$1'" >&2; exit 2 ;;
  esac
  shift
done

work="$(mktemp -d /tmp/orla_figures.XXXXXX)"
trap 'rm -rf "$work"' EXIT
jobs=3

echo "== machine: $(nproc) cores; $(uptime)"

# The new tree.
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build" -j "$jobs" --target bench_network_gls orla-classify >/dev/null
new_bench="$root/build/bench/bench_network_gls"
new_classify="$root/build/tools/orla-classify"

# The old tree, with this tree's benchmark source (it uses only compute_gls).
mkdir -p "$work/base"
git -C "$root" archive "$base_rev" | tar -x -C "$work/base"
cp "$root/bench/bench_network_gls.cpp" "$work/base/bench/bench_network_gls.cpp"
cmake -S "$work/base" -B "$work/base/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/base/build" -j "$jobs" --target bench_network_gls orla-classify >/dev/null
old_bench="$work/base/build/bench/bench_network_gls"
old_classify="$work/base/build/tools/orla-classify"

# One timing in seconds of BM_ComputeGls/points/threads/features.
time_of() {
  local bin="$1" points="$2" threads="$3" features="$4"
  "$bin" --benchmark_filter="BM_ComputeGls/$points/$threads/$features/" \
    --benchmark_format=csv 2>/dev/null | awk -F, '/BM_ComputeGls/ {print $3 / 1000}'
}
median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
# Seconds of one pass of the pure arithmetic loop on `threads` threads (best of three).
ceiling_of() {
  "$new_bench" --benchmark_filter="BM_ArithmeticCeiling/$1/" --benchmark_format=csv 2>/dev/null |
    awk -F, '/BM_ArithmeticCeiling/ {print $3 / 1000}'
}
ceiling_one=$(ceiling_of 1)

echo
echo "== compute_gls, 16 scales; seconds (median of $reps, old and new alternating)"
echo "(machine eff: efficiency of a loop of pure arithmetic on as many threads, run right after"
echo " the row: what the processor and the machine's other work left to any parallel code)"
printf "%-8s %-8s %-7s %9s %9s %7s %9s %9s %9s %9s %9s\n" points features threads old new \
  old/new "old us/pt" "new us/pt" "old eff" "new eff" "mach eff"
for points in ${POINTS:-200000 800000}; do
  for features in ${FEATURES:-6 28}; do
    declare -A one=()
    for threads in ${THREADS:-1 4 8 15}; do
      o=()
      n=()
      for ((r = 0; r < reps; ++r)); do
        o+=("$(time_of "$old_bench" $points $threads $features)")
        n+=("$(time_of "$new_bench" $points $threads $features)")
      done
      mo=$(printf "%s\n" "${o[@]}" | median)
      mn=$(printf "%s\n" "${n[@]}" | median)
      if [ "$threads" = 1 ] || [ -z "${one[old]:-}" ]; then
        one[old]=$mo
        one[new]=$mn
      fi
      c=$(ceiling_of $threads)
      awk -v p=$points -v f=$features -v t=$threads -v o=$mo -v n=$mn -v o1=${one[old]} \
        -v n1=${one[new]} -v c=$c -v c1=$ceiling_one 'BEGIN {
          printf "%-8d %-8s %-7d %9.2f %9.2f %7.2f %9.2f %9.2f %8.0f%% %8.0f%% %8.0f%%\n", p,
            (f == 6 ? "0-5" : "0-27"), t, o, n, o / n, o / p * 1e6, n / p * 1e6,
            100 * o1 / (t * o), 100 * n1 / (t * n), 100 * c1 / (t * c) }'
    done
  done
done

if [ "$callgrind" = 1 ] && command -v valgrind >/dev/null; then
  echo
  echo "== instructions, 1 thread, 20 000 points, 16 scales, features 0-5 (callgrind)"
  cat >"$work/one.cpp" <<'EOF'
#include "Network/Data.h"
#include "geometry/PLY.h"
int main(int, char** argv) {
  orla::Geometry cloud;
  orla::geometry::PLY::load(argv[1], cloud, false, true);
  orla::Network::Data<float> d;
  return d.compute_gls(cloud, {0, 1, 2, 3, 4, 5}, 16, 0.1f).cols() > 0 ? 0 : 1;
}
EOF
  "$new_bench" --write-cloud 20000 "$work/c20k.ply"
  for side in old new; do
    if [ $side = old ]; then src="$work/base"; else src="$root"; fi
    b="$src/build"
    g++ -O3 -DNDEBUG -std=c++17 -fopenmp -I"$src" -I/usr/include/eigen3 "$work/one.cpp" \
      -o "$work/one_$side" "$b/Network/libNetwork.a" "$b/sampling/libsampling.a" \
      "$b/geometry/libgeometry.a" "$b/spherefit/libspherefit.a" "$b/plyio/libplyio.a" \
      "$b/Stuff/libStuff.a" 2>/dev/null
    OMP_NUM_THREADS=1 valgrind --tool=callgrind --callgrind-out-file="$work/cg_$side" \
      "$work/one_$side" "$work/c20k.ply" >/dev/null 2>&1
    printf "%s: %s instructions\n" $side \
      "$(callgrind_annotate "$work/cg_$side" 2>/dev/null | awk '/PROGRAM TOTALS/ {print $1}')"
  done
fi

if [ "$classify" = 1 ]; then
  echo
  echo "== orla-classify, 1 000 000 points, 15 threads (median of $reps)"
  "$new_bench" --write-cloud 1000000 "$work/c1m.ply"
  for side in old new; do
    # the network both trees have (this tree's default is another one)
    if [ $side = old ]; then bin="$old_classify"; net=(); else bin="$new_classify"; net=(--network default); fi
    walls=()
    rss=0
    for ((r = 0; r < reps; ++r)); do
      OMP_NUM_THREADS=15 /usr/bin/time -v "$bin" "$work/c1m.ply" -o "$work/out_$side" "${net[@]}" \
        >/dev/null 2>"$work/time_$side"
      walls+=("$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, a, ":");
        s = 0; for (i = 1; i <= n; ++i) s = s * 60 + a[i]; print s}' "$work/time_$side")")
      rss=$(awk -F': ' '/Maximum resident set size/ {print int($2 / 1024)}' "$work/time_$side")
    done
    printf "%s: %s s wall, %s MiB peak\n" $side "$(printf "%s\n" "${walls[@]}" | median)" "$rss"
  done
fi

echo
echo "== load after: $(uptime)"
