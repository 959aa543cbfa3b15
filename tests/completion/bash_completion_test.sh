#!/usr/bin/env bash
# Drives the bash completion of kestrane as bash does on TAB (COMP_WORDS,
# COMP_CWORD, COMP_LINE, COMP_POINT, then the completion function) and checks
# COMPREPLY; also checks that its tables name every command and option of the
# program itself, so a new one cannot be forgotten.
#
#   bash_completion_test.sh KESTRANE COMPLETION-FILE
# shellcheck disable=SC2154 # the completion's tables come from COMPLETION-FILE
set -uo pipefail
kestrane=$1
completion=$2

for loader in /usr/share/bash-completion/bash_completion /etc/bash_completion; do
    [ -r "$loader" ] && break
done
# shellcheck source=/dev/null
source "$loader" || { echo "FAIL: bash-completion is not installed (scripts/deps installs it)"; exit 1; }
# shellcheck source=/dev/null
source "$completion"
complete -p kestrane >/dev/null || { echo "FAIL: $completion does not register a completion for kestrane"; exit 1; }

passed=0
failed=0
check() { # NAME EXPECTED ACTUAL
    if [ "$2" == "$3" ]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        printf 'FAIL: %s\n  expected: %s\n  actual:   %s\n' "$1" "$2" "$3"
    fi
}

# Completes LINE (the cursor at its end) as bash would: readline breaks words
# at spaces and also at ':' and '=', which become words of their own.
complete_line() {
    local line=$1 token
    local -a words=()
    for token in $line; do
        while [[ $token =~ ^([^:=]*)([:=])(.*)$ ]]; do
            [ -n "${BASH_REMATCH[1]}" ] && words+=("${BASH_REMATCH[1]}")
            words+=("${BASH_REMATCH[2]}")
            token=${BASH_REMATCH[3]}
        done
        [ -n "$token" ] && words+=("$token")
    done
    [[ $line == *" " ]] && words+=("")
    COMP_WORDS=("${words[@]}")
    COMP_CWORD=$((${#words[@]} - 1))
    COMP_LINE=$line
    COMP_POINT=${#line}
    COMPREPLY=()
    _kestrane kestrane "${words[COMP_CWORD]}" "${words[COMP_CWORD - 1]}"
    printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1
touch demo.img demo.bit demo.ini cyfxuvc.img notes.txt
mkdir units

# A stand-in for kestrane on attached units: the list as `kestrane list` prints it.
cat >fake-kestrane <<'EOF'
#!/bin/sh
[ "$1" = list ] || exit 2
printf '/dev/hidraw3\tFX3 Capture Unit\tA1B2C3\n/dev/hidraw7\tFX3 Capture Unit\t\n/dev/hidraw12\tFX3 Capture Unit\tA9\n'
EOF
chmod +x fake-kestrane

k=$kestrane
f=$scratch/fake-kestrane
cases=(
    # line typed before TAB | expected COMPREPLY, sorted
    "$k |batch boot download erase i2c image-check line-view list params-check records records-db reset station status trace-show udev-rules write-params"
    "$k line-view --to|--token-file"
    "$k line-view --g|--gone-after"
    "$k d|download"
    "$k --json st|station status"
    "$k --sim-dir units st|station status"
    "$k --se|--serial"
    "$k --sim|--sim-dir --sim-fault --sim-plug --sim-replay --sim-reset-drop-ms --sim-unplug --simulate --simulate-boot"
    "$k --jo|"
    "$k batch --j|--jobs --json"
    "$k download demo.img --p|--params"
    "$k download |cyfxuvc.img demo.bit demo.img demo.ini units"
    "$k download demo|demo.bit demo.img demo.ini"
    "$k download demo.img |"
    "$k download demo.img --params |demo.ini units"
    "$k batch --jobs 4 demo|demo.bit demo.img demo.ini"
    "$k write-params |demo.ini units"
    "$k params-check d|demo.ini"
    "$k image-check |cyfxuvc.img demo.img units"
    "$k boot --image |cyfxuvc.img demo.img units"
    "$k boot --image=c|cyfxuvc.img"
    "$k --trace n|notes.txt"
    "$k --sim-dir |units"
    "$k --sim-fault echo|echo-fail: echo-timeout:"
    "$k i2c 80 |"
    "$k --simulate 2 --device |sim:unit-00 sim:unit-01"
    "$k --simulate 2 --device sim:unit-0|unit-00 unit-01"
    "$k --simulate=3 --serial SIM0|SIM00 SIM01 SIM02"
    "$k --simulate 2 status --serial |SIM00 SIM01"
    "$k --simulate 1 --simulate-boot 1 --device |sim:unit-00"
    "$f --device |/dev/hidraw12 /dev/hidraw3 /dev/hidraw7"
    "$f --device /dev/hidraw1|/dev/hidraw12"
    "$f --serial |A1B2C3 A9"
    "$f --serial=A1|A1B2C3"
    "$f reset --serial A|A1B2C3 A9"
)
for entry in "${cases[@]}"; do
    check "${entry%%|*}" "${entry#*|}" "$(complete_line "${entry%%|*}")"
done

# The tables against the program's own help: every command, and every
# option with whether it takes a value.
options_of() { # the options in a --help text, "--name=" for one that takes a value
    sed -n 's/^  \(-h,\)\{0,1\}\(--[a-z-]*\)\( [^ ]\)\{0,1\}.*/\2\3/p' | sed 's/ .$/=/' | sort | tr '\n' ' '
}
completion_options() { # the same from an option table of the completion
    printf '%s\n' "$@" | sed 's/=.*/=/' | sort | tr '\n' ' '
}
help=$("$kestrane" --help)
commands=$(sed -n '/^Subcommands:/,/^$/s/^  \([a-z][a-z0-9-]*\) .*/\1/p' <<<"$help" | sort | tr '\n' ' ')
check "commands of kestrane --help" "$commands" \
    "$(printf '%s\n' "${_kestrane_commands[@]}" | sed 's/ .*//' | sort | tr '\n' ' ')"
check "options of kestrane --help" "$(options_of <<<"$help")" "$(completion_options "${_kestrane_global_options[@]}")"
for line in "${_kestrane_commands[@]}"; do
    read -r -a fields <<<"$line"
    check "options of kestrane ${fields[0]} --help" \
        "$("$kestrane" "${fields[0]}" --help | options_of)" \
        "$(completion_options --help "${fields[@]:2}")"
done

echo "bash completion: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
