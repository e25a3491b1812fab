# bash completion for wiretune                               -*- shell-script -*-
#
# The options are read from `wiretune --help` each time, so that a new option
# completes without a change here; adapters come from `wiretune -D` and MIDI
# ports from `wiretune --list-ports` (of the back end chosen with --midi-api,
# if any). Needs nothing from the bash-completion package.

# The General MIDI instruments as the program names them in its list, in
# order (number = index + 1), with anything but letters, digits and '-' made
# '_' so that a name is one word. The program takes a number or a name (any
# part of one, in any case, the General MIDI standard's names too) and reads
# '_' as a space, so a name offered here is a value it takes as it stands. A
# name that is whole or unique completes to its number, which no other
# instrument shares. The unit test holds this list to
# src/control/instruments.cc.
_wiretune_instruments=(
  Acoustic_Grand Bright_Acoustic Electric_Grand Honky-Tonk Electric_Piano_1
  Electric_Piano_2 Harpsichord Clavinet Celesta Glockenspiel Music_Box
  Vibraphone Marimba Xylophone Tubular_Bells Dulcimer Drawbar_Organ
  Percussive_Organ Rock_Organ Church_Organ Reed_Organ Accoridan Harmonica
  Tango_Accordian Nylon_String_Guitar Steel_String_Guitar
  Electric_Jazz_Guitar Electric_Clean_Guitar Electric_Muted_Guitar
  Overdriven_Guitar Distortion_Guitar Guitar_Harmonics Acoustic_Bass
  Electric_Bass_finger Electric_Bass_pick Fretless_Bass Slap_Bass_1
  Slap_Bass_2 Synth_Bass_1 Synth_Bass_2 Violin Viola Cello Contrabass
  Tremolo_Strings Pizzicato_Strings Orchestral_Strings Timpani
  String_Ensemble_1 String_Ensemble_2 SynthStrings_1 SynthStrings_2
  Choir_Aahs Voice_Oohs Synth_Voice Orchestra_Hit Trumpet Trombone Tuba
  Muted_Trumpet French_Horn Brass_Section SynthBrass_1 SynthBrass_2
  Soprano_Sax Alto_Sax Tenor_Sax Baritone_Sax Oboe English_Horn Bassoon
  Clarinet Piccolo Flute Recorder Pan_Flute Blown_Bottle Skakuhachi Whistle
  Ocarina Lead_1_square Lead_2_sawtooth Lead_3_calliope Lead_4_chiff
  Lead_5_charang Lead_6_voice Lead_7_fifths Lead_8_bass_lead Pad_1_new_age
  Pad_2_warm Pad_3_polysynth Pad_4_choir Pad_5_bowed Pad_6_metallic
  Pad_7_halo Pad_8_sweep FX_1_rain FX_2_soundtrack FX_3_crystal
  FX_4_atmosphere FX_5_brightness FX_6_goblins FX_7_echoes FX_8_sci-fi Sitar
  Banjo Shamisen Koto Kalimba Bagpipe Fiddle Shanai Tinkle_Bell Agogo
  Steel_Drums Woodblock Taiko_Drum Melodic_Tom Synth_Drum Reverse_Cymbal
  Guitar Breath_Noise Seashore Bird_Tweet Telephone_Ring Helicopter Applause
  Gunshot
)

# _wiretune_instrument WORD: numbers 1-128 beginning with WORD, or the names
# beginning with it (any case), or the number of the only such name.
_wiretune_instrument() {
  local word=$1 i lower matches=() numbers=()
  if [[ -z $word || $word =~ ^[0-9]+$ ]]; then
    for ((i = 1; i <= 128; i++)); do
      [[ $i == "$word"* ]] && COMPREPLY+=("$i")
    done
    return
  fi
  lower=${word,,}
  for i in "${!_wiretune_instruments[@]}"; do
    if [[ ${_wiretune_instruments[i],,} == "$lower"* ]]; then
      matches+=("${_wiretune_instruments[i]}")
      numbers+=($((i + 1)))
      # A whole name is taken even where a longer one begins with it.
      if [[ ${_wiretune_instruments[i],,} == "$lower" ]]; then
        COMPREPLY=($((i + 1)))
        return
      fi
    fi
  done
  if ((${#matches[@]} == 1)); then
    COMPREPLY=("${numbers[0]}")
  else
    COMPREPLY=("${matches[@]}")
  fi
}

# _wiretune_lines PREFIX: the lines of standard input beginning with PREFIX,
# quoted for the command line.
_wiretune_lines() {
  local line quoted
  while IFS= read -r line; do
    [[ -n $line && $line == "$1"* ]] || continue
    printf -v quoted '%q' "$line"
    COMPREPLY+=("$quoted")
  done
}

_wiretune() {
  local cword=$COMP_CWORD
  local cur=${COMP_WORDS[cword]} prev=
  ((cword > 0)) && prev=${COMP_WORDS[cword - 1]}
  # bash splits "--option=value" at '=' into three words.
  if [[ $cur == = ]]; then
    cur=
  elif [[ $prev == = ]] && ((cword > 1)); then
    prev=${COMP_WORDS[cword - 2]}
  fi
  # What the user typed, with the shell's quoting taken off.
  local typed=${cur//\\/}
  typed=${typed#[\'\"]}

  # The program being completed, else the one on the PATH.
  local program=${COMP_WORDS[0]/#\~/$HOME}
  type -P -- "$program" >/dev/null 2>&1 || program=wiretune

  COMPREPLY=()
  local values=
  # Within a voice (the words after --voice, up to the next option), the
  # values of new=: what must be new. Bash may split "new=VALUE" at '='
  # (its word breaks), or keep it in the word being completed.
  local i voice=false
  [[ $cur == -* ]] && i=0 || i=$((cword - 1))
  for (( ; i > 0; i--)); do
    [[ ${COMP_WORDS[i]} == -* ]] || continue
    [[ ${COMP_WORDS[i]} == --voice ]] && voice=true
    break
  done
  if $voice; then
    local kinds="source destination host service pair flow" kind quoted
    local key=${typed##* }
    if [[ ${COMP_WORDS[cword - 1]} == = && $prev == *new ]]; then
      mapfile -t COMPREPLY < <(compgen -W "$kinds" -- "$typed")
    elif [[ $key == new=* ]]; then
      for kind in $kinds; do
        [[ new=$kind == "$key"* ]] || continue
        printf -v quoted '%q' "${typed%"$key"}new=$kind"
        COMPREPLY+=("$quoted")
      done
    fi
    return
  fi
  case $prev in
    -r | --read | --wav | --midi-file | --soundfont | --voices | --picture)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -f -- "$typed")
      return
      ;;
    -i | --interface)
      _wiretune_lines "$typed" < <("$program" -D 2>/dev/null |
        sed -n 's/^[0-9][0-9]*\. //p')
      return
      ;;
    -p | --port)
      local api=() i
      for ((i = 1; i < ${#COMP_WORDS[@]} - 1; i++)); do
        [[ ${COMP_WORDS[i]} == --midi-api ]] || continue
        if [[ ${COMP_WORDS[i + 1]} == = ]]; then
          api=(--midi-api "${COMP_WORDS[i + 2]:-}")
        else
          api=(--midi-api "${COMP_WORDS[i + 1]}")
        fi
      done
      _wiretune_lines "$typed" < <("$program" "${api[@]}" --list-ports \
        2>/dev/null </dev/null | sed -n 's/^[0-9][0-9]*: //p')
      return
      ;;
    --instrument)
      _wiretune_instrument "$typed"
      return
      ;;
    -Z | --user)
      mapfile -t COMPREPLY < <(compgen -u -- "$typed")
      return
      ;;
    --scale) values="plain pentatonic" ;;
    --midi-api) values="alsa jack" ;;
    --timing) values="delay capture" ;;
    --unmatched) values="play silent" ;;
    # An optional value: the conventional sFlow port, or, after -r, the next
    # option.
    --sflow) [[ $cur == -* ]] || values=6343 ;;
    # Free values: the word after these options is their value even when it
    # begins with '-', never an option, so nothing is offered.
    -f | --filter | -c | --count | -B | --buffer-size | --delay | --velocity | \
      --skip | --speed | --max-gap | --max-lag | --voice | --virtual | --osc | \
      --range | --length | --max-rate)
      return
      ;;
  esac
  if [[ -n $values ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$values" -- "$typed")
  elif [[ $cur == -* ]]; then
    # Option lines of --help begin with two spaces and "-x,--name" or
    # "--name", followed by a space or the end of the line.
    local options
    options=$("$program" --help 2>/dev/null </dev/null |
      sed -n 's/^  \(-[^ ]*\).*/\1/p' | tr ',' ' ')
    mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
  fi
}
complete -F _wiretune wiretune
