#!/usr/bin/env bash
# Loads the bash completion and checks what it offers.
# Usage: tests/completion-test.sh path/to/completion
set -euo pipefail
completion=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
touch data.bin notes.txt

# offered WORD...: the candidates for the last word of "zandrel WORD...".
offered() {
  bash -c 'source "$1"; shift; COMP_WORDS=(zandrel "$@"); COMP_CWORD=$#
           _zandrel; printf "%s\n" "${COMPREPLY[@]}"' _ "$completion" "$@" | sort | paste -sd' '
}
expect() {
  local want=$1
  shift
  local got
  got=$(offered "$@")
  [ "$got" = "$want" ] || { echo "zandrel $*<Tab>: offered [$got], expected [$want]" >&2; exit 1; }
}
expect "'*d' '*decode' '*e' '*encode' '*h' '*help'" ''
expect "'*d' '*decode'" '*d'
expect "'*e' '*encode'" "'*e"
expect "data.bin" 'da'
expect "data.bin notes.txt" '*d' ''
expect "notes.txt" 'data.bin' 'no'
echo "completion: action words first, file names after"
