#!/usr/bin/env bash
# Two builds of zandrel against each other: encode and decode runs of one
# and then the other, in alternating pairs (the first of each pair taking
# turns), CPU time (user + system) and user time alone. A pair's ratio
# NEW / OLD is taken within the pair, whose runs follow each other closely:
# a shared machine's load, which comes and goes, then weighs on both alike.
# The median of the pairs' ratios is the difference; the least and the
# greatest show how far it is from noise.
#
# Usage: bench/pairs.sh OLD NEW [size in MiB, default 256] [pairs, default 11]
set -euo pipefail
old=${1:?usage: bench/pairs.sh OLD NEW [MiB] [pairs]}
new=${2:?usage: bench/pairs.sh OLD NEW [MiB] [pairs]}
size_mib=${3:-256}
pairs=${4:-11}
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian package time)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
head -c "${size_mib}M" /dev/urandom > in
base64 -w0 in > in.b64

# run BUILD ACTION: one run, its CPU and user seconds appended to
# BUILD-ACTION.cpu and .user
run() {
  local args=(in out)
  [ "$2" = encode ] || args=('*d' in.b64 out)
  rm -f out
  sync # earlier runs' writeback is no run's cost
  /usr/bin/time -o t -f '%U %S' "${!1}" "${args[@]}" > /dev/null 2>&1
  awk '{ printf "%.3f\n", $1 + $2 }' t >> "$1-$2.cpu"
  awk '{ printf "%.3f\n", $1 }' t >> "$1-$2.user"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

for ((pair = 0; pair < pairs; pair++)); do
  for action in encode decode; do
    if ((pair % 2)); then run new "$action"; run old "$action"; else run old "$action"; run new "$action"; fi
  done
done

echo "NEW / OLD, ${size_mib} MiB, $pairs alternating pairs: median of the pairs' ratios (least, greatest)"
for action in encode decode; do
  for kind in cpu user; do
    paste "new-$action.$kind" "old-$action.$kind" | awk '$2 > 0 { printf "%.4f\n", $1 / $2 }' > ratios
    printf '%-7s %-5s %s s against %s s: %.3f (%.3f, %.3f)\n' "$action" "$kind" \
      "$(median < "new-$action.$kind")" "$(median < "old-$action.$kind")" \
      "$(median < ratios)" "$(sort -n ratios | head -n 1)" "$(sort -n ratios | tail -n 1)"
  done
done
