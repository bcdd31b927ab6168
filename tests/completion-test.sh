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
# The first word: files to encode, and the action words.
expect "*d *decode *e *encode *h *help data.bin notes.txt" ''
expect "*d *decode" '*d'
expect "*d *decode" '*D'
expect "*e *encode" "'*E"
expect "*help" '"*HeL'
expect "*help" '\*hel'
expect "data.bin" 'da'
expect "--help --version" '--'
expect "--version" '--v'
# Later words: files; to decode, the .qx files and folders while there are any.
expect "data.bin notes.txt" '*d' ''
expect "notes.txt" 'data.bin' 'no'
touch data.bin.qx
mkdir texts
expect "data.bin.qx texts" '*d' ''
expect "data.bin.qx texts" "'*DECODE'" ''
expect "notes.txt" '*d' 'no'
expect "data.bin data.bin.qx notes.txt texts" '*e' ''
expect "data.bin data.bin.qx notes.txt texts" '*d' 'data.bin.qx' ''
echo "completion: files and action words first, .qx files to decode, files after"
