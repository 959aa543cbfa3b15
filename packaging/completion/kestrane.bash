# bash completion for kestrane                               -*- shell-script -*-
# Installed as /usr/share/bash-completion/completions/kestrane; needs the
# bash-completion package, which loads it on the first TAB after `kestrane`.

# What the value of an option or an argument is, for completing it:
#   units: a path from `kestrane list`    serials: a serial number from it
#   firmware: a file of a firmware set    ini, img: a file with that extension
#   file, dir: any file or folder         faults: a --sim-fault kind
#   (anything else, e.g. number: nothing to offer)

# Options that may stand before or after the command: "OPTION=KIND" takes a
# value, a bare "OPTION" is a flag.
_kestrane_global_options=(
    --device=units --serial=serials --json
    --echo-timeout-ms=number --block-pause-ms=number --trace=file
    --simulate=number --simulate-boot=number --sim-dir=dir --sim-fault=faults
    --sim-plug=schedule --sim-unplug=schedule --sim-reset-drop-ms=number --sim-replay=file --ini-codepage=number
    --realistic-timing --wait-for-unit=number --help --version
)

# One line per command: its name, the kind of its arguments, its own options.
_kestrane_commands=(
    "list         - --verbose"
    "write-params ini"
    "params-check ini"
    "download     firmware --params=ini --no-image-check"
    "batch        firmware --params=ini --jobs=number --no-image-check"
    "erase        -"
    "i2c          number"
    "reset        -"
    "status       -"
    "boot         - --image=img --wait=number"
    "image-check  img"
    "udev-rules   -"
    "trace-show   file"
    "station      firmware --params=ini --boot-image=img --record=file --record-db=word --station-name=word --jobs=number --once --idle-exit=number --expect-status=rule --no-image-check"
    "records      file --db=word --since=word --until=word --host=word --serial=word"
    "records-db   -"
    "line-view    - --db=word --listen=word --token-file=file --allow-host=word --tls-cert=file --tls-key=file --access-log=file --db-timeout=number --gone-after=number"
)

# Options passed on to `kestrane list` when completing units, so that
# `kestrane --simulate 2 --device <TAB>` offers the simulated units.
_kestrane_unit_source_options=(--simulate --simulate-boot --sim-dir --sim-replay)

_kestrane_fault_kinds=(write-fail: echo-fail: echo-timeout: unplug: ctrl-fail: ctrl-timeout: readback-corrupt: boot-unplug: probe-stall)

# Prints the kind of OPTION's value ("" for a flag) among the given option specs;
# fails for an unknown option.
_kestrane_option_kind() {
    local option=$1 spec
    shift
    for spec in "$@"; do
        if [[ $spec == "$option" ]]; then
            return 0
        elif [[ $spec == "$option="* ]]; then
            printf '%s\n' "${spec#*=}"
            return 0
        fi
    done
    return 1
}

# COMPREPLY += the column (1 path, 3 serial) of `kestrane list` that starts with $cur.
_kestrane_units() {
    local column=$1 program=${words[0]} path serial value
    local -a source_options=() list_output
    local i j
    for ((i = 1; i < cword; i++)); do
        for j in "${_kestrane_unit_source_options[@]}"; do
            if [[ ${words[i]} == "$j" && $((i + 1)) -lt $cword ]]; then
                source_options+=("$j" "${words[i + 1]}")
            elif [[ ${words[i]} == "$j="* ]]; then
                source_options+=("${words[i]}")
            fi
        done
    done
    [[ $program == "~"* ]] && program=$HOME${program#"~"}
    # A unit that hangs the scan must not hang the shell.
    mapfile -t list_output < <(timeout 5 "$program" "${source_options[@]}" list 2>/dev/null)
    for i in "${list_output[@]}"; do
        IFS=$'\t' read -r path _ serial <<<"$i"
        [[ $column == 1 ]] && value=$path || value=$serial
        [[ -n $value && $value == "$cur"* ]] && COMPREPLY+=("$value")
    done
}

# COMPREPLY += what a value of KIND can be.
_kestrane_complete_kind() {
    case $1 in
        units) _kestrane_units 1 ;;
        serials) _kestrane_units 3 ;;
        firmware) _filedir '@(img|bit|ini)' ;;
        ini | img) _filedir "$1" ;;
        file) _filedir ;;
        dir) _filedir -d ;;
        faults)
            mapfile -t -O ${#COMPREPLY[@]} COMPREPLY < <(compgen -W "${_kestrane_fault_kinds[*]}" -- "$cur")
            [[ ${COMPREPLY[*]} == *: ]] && compopt -o nospace 2>/dev/null
            ;;
    esac
}

_kestrane() {
    local cur prev words cword split
    _init_completion -s -n : || return

    # The command, its own options and how many arguments it has been given,
    # skipping the values of options.
    local command="" arguments="" given=0 word kind i line
    local -a fields command_options=() all_options
    for ((i = 1; i < cword; i++)); do
        word=${words[i]}
        if [[ $word == -* ]]; then
            kind=$(_kestrane_option_kind "$word" "${_kestrane_global_options[@]}" "${command_options[@]}") &&
                [[ -n $kind && $word != *=* ]] && ((i++))
        elif [[ -n $command ]]; then
            given=$((given + 1))
        else
            for line in "${_kestrane_commands[@]}"; do
                read -r -a fields <<<"$line"
                if [[ ${fields[0]} == "$word" ]]; then
                    command=$word arguments=${fields[1]} command_options=("${fields[@]:2}")
                fi
            done
        fi
    done
    all_options=("${_kestrane_global_options[@]}" "${command_options[@]}")

    if [[ $prev == -* ]] && kind=$(_kestrane_option_kind "$prev" "${all_options[@]}") && [[ -n $kind ]]; then
        _kestrane_complete_kind "$kind"
    elif [[ $split == true ]]; then
        return # an unknown --option=value
    elif [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "${all_options[*]%%=*}" -- "$cur")
    elif [[ -z $command ]]; then
        for line in "${_kestrane_commands[@]}"; do
            [[ ${line%% *} == "$cur"* ]] && COMPREPLY+=("${line%% *}")
        done
    elif ((given == 0)); then
        _kestrane_complete_kind "$arguments"
    fi
    __ltrim_colon_completions "$cur"
} &&
    complete -F _kestrane kestrane
