# Putting simulated units on the bus with kestrane-gadget and waiting for the
# host stack to see them; sourced by the VM suite and the VM benchmark, which
# define fail (MESSAGE [DETAIL]) for a gadget that does not come up.
gadget=

# wait_for TENTHS COMMAND...: polls until the command succeeds.
wait_for() {
  limit=$1
  shift
  i=0
  until "$@"; do
    i=$((i + 1))
    [ $i -gt "$limit" ] && return 1
    sleep 0.1
  done
}

hidraw_count() { ls /sys/class/hidraw 2>/dev/null | wc -l; }
has_hidraw() { [ "$(hidraw_count)" -eq "$1" ]; }
boot_device_count() {
  n=0
  for d in /sys/bus/usb/devices/*; do
    [ -f "$d/idVendor" ] || continue
    [ "$(cat "$d/idVendor"):$(cat "$d/idProduct")" = 04b4:00f3 ] && n=$((n + 1))
  done
  echo $n
}
has_boot_devices() { [ "$(boot_device_count)" -eq "$1" ]; }

# start_gadget UNITS BOOT_DEVICES [OPTIONS...]: presents them and waits until
# the host stack has enumerated every one.
start_gadget() {
  units=$1
  boots=$2
  shift 2
  kestrane-gadget --units "$units" --boot "$boots" "$@" >/tmp/gadget.log 2>&1 &
  gadget=$!
  wait_for 100 grep -q '^ready' /tmp/gadget.log &&
    wait_for 100 has_hidraw "$units" &&
    wait_for 100 has_boot_devices "$boots" || {
      fail "the gadget comes up with $units units and $boots boot-mode devices" "$(cat /tmp/gadget.log)"
      return 1
    }
}

stop_gadget() {
  [ -n "$gadget" ] || return 0
  kill -TERM "$gadget" 2>/dev/null
  wait "$gadget"
  gadget=
  wait_for 100 has_hidraw 0
  wait_for 100 has_boot_devices 0
  cat /tmp/gadget.log
}

