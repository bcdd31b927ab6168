# Sourced by the whole-program benchmarks, in their work folder.

# timed NAME COMMAND...: runs the command once, its output dropped, and
# appends its CPU seconds (user + system) to NAME.cpu, its user seconds to
# NAME.user and its wall seconds to NAME.wall.
timed() {
  local name=$1
  shift
  rm -f out
  sync # earlier runs' writeback is no run's cost
  /usr/bin/time -o t -f '%U %S %e' "$@" > /dev/null 2>&1
  awk '{ printf "%.3f\n", $1 + $2 }' t >> "$name.cpu"
  awk '{ printf "%.3f\n", $1 }' t >> "$name.user"
  awk '{ printf "%.3f\n", $3 }' t >> "$name.wall"
}

# median FILE: the median of the numbers in FILE, one a line.
median() { sort -n "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# ratios A B: the ratios of the numbers of file A to those of file B, line
# by line, into the file ratios.
ratios() { paste "$1" "$2" | awk '$2 > 0 { printf "%.4f\n", $1 / $2 }' > ratios; }

# alternate PAIRS A B [ACTION...]: for each action (encode and decode, if
# none is named), PAIRS pairs of runs of A and of B, the first of each pair
# taking turns, by the caller's `run TOOL ACTION`.
alternate() {
  local pair action actions=("${@:4}")
  [ ${#actions[@]} -gt 0 ] || actions=(encode decode)
  for ((pair = 0; pair < $1; pair++)); do
    for action in "${actions[@]}"; do
      if ((pair % 2)); then
        run "$3" "$action"
        run "$2" "$action"
      else
        run "$2" "$action"
        run "$3" "$action"
      fi
    done
  done
}

# spread A B: the median of the ratios of A's runs to B's, pair by pair,
# and the least and the greatest of them: "1.012 (0.953, 1.094)".
spread() {
  ratios "$1" "$2"
  printf '%.3f (%.3f, %.3f)' "$(median ratios)" "$(sort -n ratios | head -n 1)" \
    "$(sort -n ratios | tail -n 1)"
}
