#!/usr/bin/env bash
# What bash offers at TAB for ravezo1r, from the completion script as it is
# installed: every option that the program's own --help lists, the kind of
# value each takes (as --help shows it: "--port PORT" takes one, "--station"
# none), ports in any case, images, files.
# Usage: completion-test.sh COMPLETION_FILE RAVEZO1R
set -euo pipefail
completion=$1
program=$2
scratch=$(mktemp -d "${TMPDIR:-/tmp}/ravezo1r-completion.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The candidates for the last of the words, sorted, one space after each, as
# bash's completion hands them to readline (words split as bash splits them:
# "--port=co" is "--port" "=" "co").
complete_words() {
  bash --norc --noprofile -c '
    source "$1"; shift
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
    COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
    _ravezo1r
    ((${#COMPREPLY[@]} == 0)) || printf "%s\n" "${COMPREPLY[@]}" | LC_ALL=C sort | tr "\n" " "' _ "$completion" "$@"
}

help=$("$program" --help)
# Every option --help names, and those that it ever shows with a value
# after them ("--port PORT", "-f, --file IMAGE", "[--trace FILE|-]", a
# choice of words).
mapfile -t options < <(grep -oE -- '(^|[^a-zA-Z0-9-])--?[a-z][a-z0-9-]*' <<<"$help" | sed -E 's/^[^-]+//' | sort -u)
takes_value() {
  local long=$1
  if [[ $long != --* ]]; then  # a short name takes what its long name takes
    long=$(grep -oE -- "$1, --[a-z0-9-]+" <<<"$help" | head -1 | sed 's/.*, //')
    [[ -n $long ]] || return 1
  fi
  # "--port PORT", "--listen [ADDRESS:]PORT", "--trigger auto|remote"
  grep -qE -- "(^|[^a-z0-9-])$long (\[?[A-Z][A-Z0-9_|:-]*\]?[A-Z]*([^a-z]|$)|[a-z]+(\|[a-z]+)+)" <<<"$help"
}
((${#options[@]} >= 10)) || fail "found only ${#options[@]} options in --help: ${options[*]}"

offered_options=" $(complete_words ravezo1r -) "
for option in "${options[@]}"; do
  # The option completes from its start, and is among all that "-" offers.
  [[ " $(complete_words ravezo1r "${option:0:${#option}-1}") " == *" $option "* ]] ||
    fail "'${option:0:${#option}-1}' does not complete to $option"
  [[ $offered_options == *" $option "* ]] || fail "completion lacks $option (in --help)"
  # After it: a value, or the next option.
  after=$(complete_words ravezo1r "$option" "")
  if takes_value "$option"; then
    [[ " $after" != *" -"* ]] || fail "$option takes a value, but options are offered after it: $after"
  else
    [[ " $after " == *" --file "* ]] || fail "$option is a switch, but no option is offered after it: '$after'"
  fi
done
# And nothing that --help does not name (a removed option, a typo).
for offered in $offered_options; do
  printf '%s\n' "${options[@]}" | grep -qxF -- "$offered" || fail "completion offers $offered, which --help does not name"
done

mkdir -p "$scratch/images/sub" "$scratch/dev"
touch "$scratch/images/TVK_a.bin" "$scratch/images/TVK_b.BIN" "$scratch/images/notes.txt" "$scratch/dev/COM3"
mkdir -p "$scratch/jobs/old"
touch "$scratch/jobs/line3.json" "$scratch/jobs/LINE4.JSON" "$scratch/jobs/readme.txt"
coms() { local n out=""; for n in 1 10 11 12 13 14 15 16 2 3 4 5 6 7 8 9; do out+="$1$n "; done; echo "$out"; }
coms1() { local n out="${1}1 "; for n in 0 1 2 3 4 5 6; do out+="${1}1$n "; done; echo "$out"; }
# A case is the words typed ("%" for the empty word under the cursor, "@"
# for the scratch folder) and what bash must offer.
while IFS='|' read -r line want; do
  [[ -n $line ]] || continue
  read -ra words <<<"${line//@/$scratch/}"
  words=("${words[@]/#%/}")
  got=$(complete_words "${words[@]}")
  want=${want//@/$scratch/}
  [ "$got" = "$want" ] || fail "completing '$line' gave '$got', not '$want'"
done <<CASES
ravezo1r --po|--port 
ravezo1r --port co|$(coms com)
ravezo1r -p co|$(coms com)
ravezo1r --port Co|$(coms Com)
ravezo1r --port cO|$(coms cOM)
ravezo1r --port C|$(coms COM)
ravezo1r --port COM1|$(coms1 COM)
ravezo1r --port = co|$(coms com)
ravezo1r -p @dev/|@dev/COM3 
ravezo1r -f @images/|@images/TVK_a.bin @images/TVK_b.BIN @images/sub 
ravezo1r --file @images/T|@images/TVK_a.bin @images/TVK_b.BIN 
ravezo1r -f @images/no|@images/notes.txt 
ravezo1r --record @images/n|@images/notes.txt 
ravezo1r --job @jobs/|@jobs/LINE4.JSON @jobs/line3.json @jobs/old 
ravezo1r --job @jobs/r|@jobs/readme.txt 
ravezo1r --trace @images/T|@images/TVK_a.bin @images/TVK_b.BIN 
ravezo1r -t @images/|@images/TVK_a.bin @images/TVK_b.BIN @images/notes.txt @images/sub 
ravezo1r --repeat %|
ravezo1r -r 1|
ravezo1r --expect-checksum %|
ravezo1r --verify =|
CASES
# With no port typed: the COM names and the serial devices present.
after_port=" $(complete_words ravezo1r -p "") "
[[ $after_port == *" COM1 "* && $after_port == *" COM16 "* ]] || fail "-p offers '$after_port', not COM1 ... COM16"
for dev in /dev/ttyS* /dev/ttyUSB* /dev/ttyACM*; do
  [[ ! -e $dev || $after_port == *" $dev "* ]] || fail "-p does not offer $dev"
done
station=" $(complete_words ravezo1r --station --port COM3 --file x.bin "") "
[[ $station == *" --quiet "* ]] || fail "after --station ... no option is offered: '$station'"

[ "$failures" -eq 0 ] || { echo "$failures failure(s) in the completion"; exit 1; }
echo "completion: ${#options[@]} options of --help, all complete"
