#!/usr/bin/env bash
# Whole-program comparison: CPU time (user + system) and wall time of
# zandrel against io_floor (zandrel's own reads and writes into a new file,
# no conversion: its floor), `dd bs=960` (as many reads and writes) and
# `base64` (large buffers), median of alternating runs; then peak resident
# memory for a small and a large input. A ratio is the median of the ratios
# within each run, whose commands follow each other closely: a shared
# machine's load, which comes and goes, then weighs on both sides alike.
#
# Usage: bench/compare.sh [size in MiB, default 256] [runs, default 7]
# Set ZANDREL_BENCH_BIG_MIB=0 to skip the 1 GiB memory run, and ZANDREL_BIN
# to measure another build of the program.
set -euo pipefail
size_mib=${1:-256}
runs=${2:-7}
big_mib=${ZANDREL_BENCH_BIG_MIB:-1024}
root=$(cd "$(dirname "$0")/.." && pwd)
zandrel=${ZANDREL_BIN:-$root/build/release/zandrel}
io_floor=$root/build/bench/bench/io_floor

[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian package time)" >&2; exit 1; }
[ -x "$zandrel" ] || (cd "$root" && cmake --workflow --preset release >/dev/null)
[ -x "$io_floor" ] || (cd "$root" && cmake --preset bench >/dev/null && cmake --build build/bench --target io_floor >/dev/null)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
head -c "${size_mib}M" /dev/urandom > in
base64 -w0 in > in.b64

. "$root/bench/timing.sh"
cpu() { timed "$@"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
# paired A B: the median of the ratios of the runs of file A to those of B
paired() {
  ratios "$1" "$2"
  printf '%.2f' "$(median ratios)"
}

for ((run = 0; run < runs; run++)); do
  # Rotate the order so that no tool always runs first or last.
  for k in 0 1 2 3; do
    case $(( (run + k) % 4 )) in
      0) cpu zandrel-encode "$zandrel" in out
         cpu zandrel-decode "$zandrel" '*d' in.b64 out ;;
      1) cpu dd-encode dd if=in of=out bs=960
         cpu dd-decode dd if=in.b64 of=out bs=960 ;;
      2) cpu base64-encode sh -c 'base64 -w0 in > out'
         cpu base64-decode sh -c 'base64 -d in.b64 > out' ;;
      3) cpu io_floor-encode "$io_floor" encode in out
         cpu io_floor-decode "$io_floor" decode in.b64 out ;;
    esac
  done
done

echo "Seconds, median of $runs alternating runs, ${size_mib} MiB input; ratios to io_floor and dd,"
echo "the median of those within each run:"
printf '%-7s %-9s %8s %8s %8s %8s %8s %8s\n' action tool cpu "to io" "to dd" wall "to io" "to dd"
for action in encode decode; do
  for tool in zandrel io_floor dd base64; do
    row=("$action" "$tool")
    for kind in cpu wall; do
      row+=("$(median "$tool-$action.$kind")" \
            "$(paired "$tool-$action.$kind" "io_floor-$action.$kind")" \
            "$(paired "$tool-$action.$kind" "dd-$action.$kind")")
    done
    printf '%-7s %-9s %8s %8s %8s %8s %8s %8s\n' "${row[@]}"
  done
done

# rss MIB: median peak resident memory (KiB) of 5 encodes of a MIB MiB input
rss() {
  head -c "$1M" /dev/urandom > mem.in
  rm -f rss.runs
  for _ in 1 2 3 4 5; do
    rm -f out
    /usr/bin/time -o t -f '%M' "$zandrel" mem.in out > /dev/null
    cat t >> rss.runs
  done
  median rss.runs
}
echo
echo "Peak resident memory of zandrel encode (KiB), median of 5 runs:"
small=$(rss 1)
echo "  1 MiB input: $small"
if [ "$big_mib" -gt 0 ]; then
  big=$(rss "$big_mib")
  echo "  $big_mib MiB input: $big (ratio $(ratio "$big" "$small"))"
fi
