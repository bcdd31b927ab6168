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
old=$(realpath "${1:?usage: bench/pairs.sh OLD NEW [MiB] [pairs]}")
new=$(realpath "${2:?usage: bench/pairs.sh OLD NEW [MiB] [pairs]}")
size_mib=${3:-256}
pairs=${4:-11}
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian package time)" >&2; exit 1; }
. "$(cd "$(dirname "$0")" && pwd)/timing.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
head -c "${size_mib}M" /dev/urandom > in
base64 -w0 in > in.b64

# run BUILD ACTION: one run of the build that the variable BUILD names
run() {
  local args=(in out)
  [ "$2" = encode ] || args=('*d' in.b64 out)
  timed "$1-$2" "${!1}" "${args[@]}"
}

alternate "$pairs" old new

echo "NEW / OLD, ${size_mib} MiB, $pairs alternating pairs: median of the pairs' ratios (least, greatest)"
for action in encode decode; do
  for kind in cpu user; do
    printf '%-7s %-5s %s s against %s s: %s\n' "$action" "$kind" \
      "$(median "new-$action.$kind")" "$(median "old-$action.$kind")" \
      "$(spread "new-$action.$kind" "old-$action.$kind")"
  done
done
