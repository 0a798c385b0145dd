#!/usr/bin/env bash
# Reproduces the PLY reading figures side by side: this tree against an older one (a git
# revision of this repository, built in a temporary folder with this tree's benchmark source,
# same Release flags), in one run, the two trees taking turns.
#
#   bench/run_ply_figures.sh [--base REV] [--reps N]
#
#   --base REV  the tree to compare against (default: 961b50d, before the streaming reader)
#   --reps N    runs of every benchmark on each side; the median is printed (default 5)
#
# Every benchmark runs alone in its own process (run together, the earlier ones change the
# allocator's state for the later ones): bench_plyio BM_LoadBinary and BM_LoadAscii (a PLYData
# and six float columns), bench_geometry_ply BM_Load (PLY::load into a geometry that is already
# allocated) and BM_LoadFresh (into a new geometry every time), binary and ascii, 1 000 000
# points with normals. Printed per benchmark: the median rate (file bytes over CPU time, as the
# benchmark reports it) and wall time of each side and the ratio of the medians. The machine's
# load is printed before and after.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
base_rev=961b50d
reps=5
while [ $# -gt 0 ]; do
  case "$1" in
    --base) base_rev="$2"; shift ;;
    --reps) reps="$2"; shift ;;
    -h|--help) sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "run_ply_figures.sh: unknown argument '$1'" >&2; exit 2 ;;
  esac
  shift
done

work="$(mktemp -d /tmp/orla_ply_figures.XXXXXX)"
trap 'rm -rf "$work"' EXIT
jobs=3
targets=(bench_plyio bench_geometry_ply)

echo "== machine: $(nproc) cores; $(uptime)"

cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
nice -n 19 cmake --build "$root/build" -j "$jobs" --target "${targets[@]}" >/dev/null

# The old tree with this tree's benchmark source; the centring benchmark is left out (the old
# PLY::load has no options).
mkdir -p "$work/base"
git -C "$root" archive "$base_rev" | tar -x -C "$work/base"
cp "$root/bench/bench_plyio.cpp" "$work/base/bench/bench_plyio.cpp"
awk '/^void BM_LoadCentred/ {skip = 1} skip && /^}/ {skip = 0; next} !skip && !/BM_LoadCentred/' \
  "$root/bench/bench_geometry_ply.cpp" >"$work/base/bench/bench_geometry_ply.cpp"
cmake -S "$work/base" -B "$work/base/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
nice -n 19 cmake --build "$work/base/build" -j "$jobs" --target "${targets[@]}" >/dev/null

# program|filter|label
cases=(
  "bench_plyio|^BM_LoadBinary\$|bench_plyio BM_LoadBinary"
  "bench_plyio|^BM_LoadAscii\$|bench_plyio BM_LoadAscii"
  "bench_geometry_ply|^BM_Load/1/|PLY::load binary (BM_Load/1)"
  "bench_geometry_ply|^BM_Load/0/|PLY::load ascii (BM_Load/0)"
  "bench_geometry_ply|^BM_LoadFresh/1/|PLY::load binary, new geometry (BM_LoadFresh/1)"
  "bench_geometry_ply|^BM_LoadFresh/0/|PLY::load ascii, new geometry (BM_LoadFresh/0)"
)

export TMPDIR="$work"
results="$work/results.csv"
: >"$results"
for ((rep = 1; rep <= reps; ++rep)); do
  for c in "${cases[@]}"; do
    IFS='|' read -r program filter label <<<"$c"
    for side in old new; do
      if [ "$side" = old ]; then dir="$work/base/build"; else dir="$root/build"; fi
      # name,iterations,real_time,cpu_time,time_unit,bytes_per_second,...
      line="$("$dir/bench/$program" --benchmark_filter="$filter" --benchmark_format=csv 2>/dev/null |
        grep '^"BM_' | head -1)"
      echo "$label|$side|$line" >>"$results"
    done
  done
done

python3 - "$results" <<'EOF'
import statistics, sys
rows = {}
order = []
for line in open(sys.argv[1]):
    label, side, csv = line.rstrip("\n").split("|", 2)
    f = csv.split(",")
    unit = f[4].strip('"')
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[unit]
    wall_ms = float(f[2]) * scale
    rate = float(f[5]) if f[5] else float("nan")
    if label not in rows:
        rows[label] = {"old": [], "new": []}
        order.append(label)
    rows[label][side].append((rate, wall_ms))

def fmt_rate(r):
    return "%.2f GB/s" % (r / 1e9) if r >= 1e9 else "%.0f MB/s" % (r / 1e6)

print("| figure | before | now | now / before |")
print("|---|---|---|---|")
for label in order:
    med = {}
    for side in ("old", "new"):
        runs = rows[label][side]
        med[side] = (statistics.median(r for r, _ in runs), statistics.median(w for _, w in runs))
    print("| %s | %s (%.1f ms) | %s (%.1f ms) | %.2fx |" % (
        label, fmt_rate(med["old"][0]), med["old"][1], fmt_rate(med["new"][0]), med["new"][1],
        med["new"][0] / med["old"][0]))
print("(medians of %d runs each)" % len(rows[order[0]]["old"]))
EOF
echo "== machine: $(nproc) cores; $(uptime)"
