#!/bin/sh
# The tool's cost per command on the real stack against bare loops that do
# only what the wire needs (bare-hid, bare-usb), in the same boot, run by
# /init when the kernel command line asks for it: bench.sh short|full.
# Every figure is a marginal cost: the wall clock of a large transfer less
# that of a small one, over the commands (HID) or chunks (boot) between them,
# so start-up, enumeration and the fixed commands drop out. The tool and its
# bare loop take turns, so whatever else the VM does slows both alike.
# Prints "vm-bench KEY VALUE" lines and ends with "vm-bench done" or
# "vm-bench failed".
B=/bench
mode=${1:-short}
rounds=1
[ "$mode" = full ] && rounds=3
failed=0
fail() { failed=1; echo "vm-bench: FAIL $1${2:+: $2}"; }
. /gadget.sh

# timed KEY PROGRAM ARGS...: adds the program's wall clock (us) to KEY's total.
timed() {
  key=$1
  shift
  if ! timeout 300 stopwatch "$@" >/tmp/bench.out 2>/tmp/bench.err; then
    fail "$*" "$(cat /tmp/bench.out /tmp/bench.err | tail -5)"
    return 1
  fi
  us=$(sed -n 's/^elapsed-us //p' /tmp/bench.err)
  echo "vm-bench: $key $us us"
  eval "total_$key=\$((\${total_$key:-0} + us))"
}

# HID: one unit, `kestrane download` of each set against bare-hid sending the same reports.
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
      timed "tool_$set" kestrane --block-pause-ms 0 download $B/$set.img
      timed "bare_$set" bare-hid "$node" $B/$set.img $B/$set.bit
    done
    round=$((round + 1))
  done
  commands=$(($(hid_commands large) - $(hid_commands small)))
  echo "vm-bench hid-commands $((commands * rounds))"
  echo "vm-bench hid-tool-us $((total_tool_large - total_tool_small))"
  echo "vm-bench hid-bare-us $((total_bare_large - total_bare_small))"
fi
stop_gadget >/dev/null

# Boot: a device that has taken its entry request leaves, so each load gets a fresh one.
boot_chunks() { echo $((($(wc -c <$B/boot-$1.img) - 24 + 2047) / 2048)); }
round=0
while [ $round -lt $rounds ] && [ $failed -eq 0 ]; do
  for image in small large; do
    start_gadget 0 1 && timed "boot_tool_$image" kestrane boot --image $B/boot-$image.img
    stop_gadget >/dev/null
    start_gadget 0 1 && timed "boot_bare_$image" bare-usb $B/boot-$image.img
    stop_gadget >/dev/null
  done
  round=$((round + 1))
done
echo "vm-bench boot-chunks $((($(boot_chunks large) - $(boot_chunks small)) * rounds))"
echo "vm-bench boot-tool-us $((total_boot_tool_large - total_boot_tool_small))"
echo "vm-bench boot-bare-us $((total_boot_bare_large - total_boot_bare_small))"

if [ $failed -eq 0 ]; then echo "vm-bench done"; else echo "vm-bench failed"; fi
