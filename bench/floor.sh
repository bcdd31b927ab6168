#!/usr/bin/env bash
# zandrel against its floor: io_floor (bench/IoFloor.cpp) makes the same
# reads and writes into a newly created file (960 bytes in, then 1280 out
# encoding and 720 decoding) and converts nothing. Encode and decode runs
# (standard text, and the same text in the URL-safe alphabet) of
# the one and then the other, in alternating pairs (the first of each pair
# taking turns), all on one processor, CPU time (user + system) and wall
# time. A pair's ratio zandrel / floor is taken within the pair, whose runs
# follow each other closely: a shared machine's load, which comes and goes,
# then weighs on both alike. The median of the pairs' ratios is the
# figure; the least and the greatest show how far it is from noise.
#
# Usage: bench/floor.sh [size in MiB, default 256] [pairs, default 15]
# ZANDREL_BIN measures another build; ZANDREL_BENCH_CPU chooses the
# processor (default: the last), ZANDREL_BENCH_DIR the folder the files are
# made in (default: one under TMPDIR, or /tmp).
set -euo pipefail
size_mib=${1:-256}
pairs=${2:-15}
root=$(cd "$(dirname "$0")/.." && pwd)
zandrel=$(realpath "${ZANDREL_BIN:-$root/build/release/zandrel}")
floor=$root/build/bench/bench/io_floor
cpu=${ZANDREL_BENCH_CPU:-$(($(nproc) - 1))}

[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian package time)" >&2; exit 1; }
[ -x "$zandrel" ] || (cd "$root" && cmake --workflow --preset release > /dev/null)
[ -x "$floor" ] || (cd "$root" && cmake --preset bench > /dev/null && cmake --build build/bench --target io_floor > /dev/null)
. "$root/bench/timing.sh"

work=$(mktemp -d -p "${ZANDREL_BENCH_DIR:-${TMPDIR:-/tmp}}")
trap 'rm -rf "$work"' EXIT
cd "$work"
head -c "${size_mib}M" /dev/urandom > in
base64 -w0 in > in.b64
tr '+/' '-_' < in.b64 > in.url

# run TOOL ACTION: one run, on the chosen processor
run() {
  local args
  case "$1-$2" in
    zandrel-encode) args=("$zandrel" in out) ;;
    zandrel-decode) args=("$zandrel" '*d' in.b64 out) ;;
    zandrel-url) args=("$zandrel" '*d' in.url out) ;;
    floor-encode) args=("$floor" encode in out) ;;
    floor-decode) args=("$floor" decode in.b64 out) ;;
    floor-url) args=("$floor" decode in.url out) ;;
  esac
  timed "$1-$2" taskset -c "$cpu" "${args[@]}"
}

alternate "$pairs" zandrel floor encode decode url

echo "zandrel / io_floor, ${size_mib} MiB, $pairs alternating pairs on processor $cpu:"
echo "median of the pairs' ratios (least, greatest), and the medians of the runs"
for action in encode decode url; do
  for kind in cpu wall; do
    printf '%-7s %-4s %s   %s s against %s s\n' "$action" "$kind" \
      "$(spread "zandrel-$action.$kind" "floor-$action.$kind")" \
      "$(median "zandrel-$action.$kind")" "$(median "floor-$action.$kind")"
  done
done
