#!/bin/sh
# The tool's cost per command on the real stack against bare loops that do
# only what the wire needs (bare-hid, bare-usb), in the same boot, run by
# /init when the kernel command line asks for it: bench.sh short|full.
# Every figure is a marginal cost: the wall clock of a large transfer less
# that of a small one, over the commands (HID) or chunks (boot) between them,
# so start-up, enumeration and the fixed commands drop out. The tool and its
# bare loop take turns, so whatever else the VM does slows both alike; and a
# round that something else slowed all the same (a round now and then is
# 1.2 x off) does not decide the figure: each is the round of median ratio.
# Prints "vm-bench KEY VALUE" lines and ends with "vm-bench done" or
# "vm-bench failed".
B=/bench
mode=${1:-short}
rounds=1
boot_rounds=1
# A boot round is a quarter of a HID round's time and much noisier (its
# marginal is a quarter of a second against a start-up that varies by tens
# of milliseconds): it gets twice the rounds.
[ "$mode" = full ] && rounds=15 && boot_rounds=31
failed=0
fail() { failed=1; echo "vm-bench: FAIL $1${2:+: $2}"; }
. /gadget.sh

# timed KEY PROGRAM ARGS...: sets total_KEY to the program's wall clock (us).
timed() {
  key=$1
  shift
  if ! timeout 300 stopwatch "$@" >/tmp/bench.out 2>/tmp/bench.err; then
    fail "$*" "$(cat /tmp/bench.out /tmp/bench.err | tail -5)"
    return 1
  fi
  us=$(sed -n 's/^elapsed-us //p' /tmp/bench.err)
  echo "vm-bench: $key $us us"
  eval "total_$key=\$us"
}

# median_round NAME TOOL BARE ROUNDS: prints "vm-bench NAME-tool-us" and
# "NAME-bare-us" of the round whose tool/bare ratio of marginal costs is the
# median; TOOL and BARE are the key stems of timed (STEM_small_R, STEM_large_R).
median_round() {
  r=0
  while [ $r -lt "$4" ]; do
    eval "tool=\$((\${total_$2_large_$r:-0} - \${total_$2_small_$r:-0}))"
    eval "bare=\$((\${total_$3_large_$r:-0} - \${total_$3_small_$r:-0}))"
    # A short run can come out at or below zero on a busy machine: it is
    # shown as it came, not judged.
    ratio=0
    [ "$bare" -gt 0 ] && ratio=$((tool * 100000 / bare))
    echo "$ratio $tool $bare"
    r=$((r + 1))
  done >/tmp/rounds.$1
  count=$(wc -l </tmp/rounds.$1)
  set -- "$1" $(sort -n /tmp/rounds.$1 | sed -n "$(((count + 1) / 2))p")
  echo "vm-bench $1-rounds $count"
  echo "vm-bench $1-tool-us $3"
  echo "vm-bench $1-bare-us $4"
}

# HID: one unit, `kestrane download` of each set against bare-hid sending the
# same reports, and bare-hidapi sending them through hidapi.
hid_commands() {  # SET: the commands a download of its .img and .bit sends
  img=$(wc -c <$B/$1.img)
  bit=$(wc -c <$B/$1.bit)
  echo $(((img >> 16) + 2 + (img >> 9) + 1 + 3 + (bit >> 16) + 2 + (bit >> 9) + 1 + 4))
}
if start_gadget 1 0; then
  node=/dev/$(ls /sys/class/hidraw | head -1)
  round=0
  while [ $round -lt $rounds ] && [ $failed -eq 0 ]; do
    for set in small large; do
      timed "tool_${set}_$round" kestrane --block-pause-ms 0 download $B/$set.img
      timed "bare_${set}_$round" bare-hid "$node" $B/$set.img $B/$set.bit
      timed "hidapi_${set}_$round" bare-hidapi "$node" $B/$set.img $B/$set.bit
    done
    round=$((round + 1))
  done
  echo "vm-bench hid-commands $(($(hid_commands large) - $(hid_commands small)))"
  [ $failed -eq 0 ] && [ $round -gt 0 ] && median_round hid tool bare $round
  # hidapi's own loop against the same bare loop: how much of the tool's
  # figure hidapi and its two handles take before the tool does anything.
  [ $failed -eq 0 ] && [ $round -gt 0 ] && median_round hidapi hidapi bare $round
fi
stop_gadget >/dev/null

# Boot: a device that has taken its entry request leaves, so each load gets a fresh one.
boot_chunks() { echo $((($(wc -c <$B/boot-$1.img) - 24 + 2047) / 2048)); }
round=0
while [ $round -lt $boot_rounds ] && [ $failed -eq 0 ]; do
  for image in small large; do
    start_gadget 0 1 && timed "boot_tool_${image}_$round" kestrane boot --image $B/boot-$image.img
    stop_gadget >/dev/null
    start_gadget 0 1 && timed "boot_bare_${image}_$round" bare-usb $B/boot-$image.img
    stop_gadget >/dev/null
  done
  round=$((round + 1))
done
echo "vm-bench boot-chunks $(($(boot_chunks large) - $(boot_chunks small)))"
[ $failed -eq 0 ] && [ $round -gt 0 ] && median_round boot boot_tool boot_bare $round

if [ $failed -eq 0 ]; then echo "vm-bench done"; else echo "vm-bench failed"; fi
