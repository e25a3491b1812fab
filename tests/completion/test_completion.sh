#!/usr/bin/env bash
# The bash completion as bash runs it: the script is sourced, COMP_WORDS and
# COMP_CWORD are set as bash sets them for a command line, and _wiretune's
# COMPREPLY is judged. Options and adapters come from the real program.
#
# Usage: test_completion.sh WIRETUNE SOURCE_DIR
set -uo pipefail
wiretune=$1
top=$2
# shellcheck source=../../completion/wiretune.bash
source "$top/completion/wiretune.bash"

files=$(mktemp -d)
trap 'rm -rf "$files"' EXIT
touch "$files/capture.pcap" "$files/band.voices" "$files/cover.png"

passed=0
failed=0
# check MODE LINE EXPECTED: completes the last word of "wiretune LINE" (words
# split at spaces, "_" for an empty word) and compares COMPREPLY with the
# words of EXPECTED: all of them and nothing else (exactly), all of them
# (includes), or none of them (excludes).
check() {
  local mode=$1 line=$2 expected=$3 word
  local -a words=() want=()
  read -ra words <<<"$line"
  read -ra want <<<"$expected"
  for word in "${!words[@]}"; do
    [[ ${words[word]} == _ ]] && words[word]=
  done
  COMP_WORDS=("$wiretune" "${words[@]}")
  COMP_CWORD=${#words[@]}
  COMP_LINE="wiretune $line"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _wiretune
  local got=" ${COMPREPLY[*]} " ok=true
  case $mode in
    exactly)
      [[ "${COMPREPLY[*]}" == "${want[*]}" ]] || ok=false
      ;;
    includes)
      for word in "${want[@]}"; do [[ $got == *" $word "* ]] || ok=false; done
      ;;
    excludes)
      for word in "${want[@]}"; do [[ $got != *" $word "* ]] || ok=false; done
      ;;
  esac
  if $ok; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL: wiretune $line <TAB>: expected $mode [$expected]," \
      "got [${COMPREPLY[*]}]"
  fi
}

while IFS='|' read -r mode line expected; do
  [[ -z $mode || $mode == \#* ]] && continue
  check $mode "$line" "$expected"
done <<EOF_CASES
# Options, read from --help, including those whose help line has a default,
# a check or a choice after the name.
includes|--|--read --interface --filter --count --instrument --scale --midi-api --soundfont --list-ports --help --version
includes|-|-r -i -p -D -Z -v -h
excludes|--|-r -i
exactly|--sc|--scale
# Values from fixed sets, also in the --option=value form.
exactly|--scale _|plain pentatonic
exactly|--scale pe|pentatonic
exactly|--scale = pl|plain
exactly|--midi-api _|alsa jack
exactly|--timing _|delay capture
exactly|--unmatched s|silent
# Free values complete to nothing, not to options, even where they begin
# with '-'.
exactly|--delay _|
exactly|-f _|
exactly|-f -|
exactly|-c -|
exactly|-B -|
exactly|--buffer-size = -|
exactly|--delay -|
exactly|--velocity -|
exactly|--skip -|
exactly|--speed -|
exactly|--max-gap -|
exactly|--max-lag = -|
exactly|--voice -|
# Within a voice, what new= takes; nothing else of a voice is offered.
exactly|--voice 'marimba new=s|new=source new=service
exactly|--voice 'marimba new=|new=source new=destination new=host new=service new=pair new=flow
exactly|--voice 'marimba new = p|pair
exactly|--voice 'marimba name=x new=fl|new=flow
exactly|--voice 'marimba new=sources|
exactly|--voice 'marimba name=|
exactly|--voice 'marimba|
includes|--voice 'marimba: ip' --|--voices --show
exactly|--virtual -|
exactly|--osc -|
# --sflow's value is optional: the conventional port, or the next option.
includes|--|--sflow
exactly|--sflow _|6343
exactly|--sflow = 63|6343
includes|-r $files/capture.pcap --sflow -|-v --show
# Adapters from the program's own list.
includes|-i _|lo
includes|--interface l|lo
excludes|-i lo|any
# Instruments: numbers, and names that narrow to one number.
exactly|--instrument 12|12 120 121 122 123 124 125 126 127 128
exactly|--instrument 0|
exactly|--instrument violi|41
exactly|--instrument viol|Violin Viola
exactly|--instrument synth_b|Synth_Bass_1 Synth_Bass_2
exactly|--instrument VIOLA|42
exactly|--instrument lead_8|88
exactly|--instrument guitar|121
exactly|--instrument nosuch|
# Files.
exactly|-r $files/cap|$files/capture.pcap
exactly|--voices $files/b|$files/band.voices
exactly|--picture = $files/co|$files/cover.png
exactly|-Z roo|root
EOF_CASES

# The names are the program's own: the same 128 in the same order.
mapfile -t source_names < <(
  sed -n '/kNames\[128\] = {/,/};/p' "$top/src/control/instruments.cc" |
    grep -o '"[^"]*"' | sed 's/"//g; s/[^A-Za-z0-9-]/_/g; s/__*/_/g; s/^_//; s/_$//')
if [[ ${#source_names[@]} -eq 128 &&
  "${source_names[*]}" == "${_wiretune_instruments[*]}" ]]; then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
  echo "FAIL: the completion's instrument names differ from" \
    "src/control/instruments.cc (${#source_names[@]} found there)"
fi

echo "$passed passed, $failed failed"
((failed == 0))
