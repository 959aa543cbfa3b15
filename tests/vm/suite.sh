#!/bin/sh
# End-to-end suite, run inside the test VM by /init: simulated units behind
# the USB gadget stack (kestrane-gadget), the tool on its real backends.
# Ends with one line "N passed, M failed".
D=/data
passed=0
failed=0

say() { echo "suite: $*"; }
pass() { passed=$((passed + 1)); echo "PASS $1"; }
fail() { failed=$((failed + 1)); echo "FAIL $1${2:+: $2}"; }
# Hundredths of a second since boot.
now() { awk '{ split($1, t, "."); print t[1] * 100 + t[2] }' /proc/uptime; }
. /gadget.sh

# run ARGS...: the tool with a hard limit, so a hang fails instead of stopping the VM.
run() {
  timeout 60 kestrane "$@" >/tmp/out 2>/tmp/err
  status=$?
  return $status
}
out_has() { grep -qF -- "$1" /tmp/out; }
err_has() { grep -qF -- "$1" /tmp/err; }
show() { say "status $status; stdout:"; cat /tmp/out; say "stderr:"; cat /tmp/err; }

# hex_at FILE OFFSET COUNT: the bytes as "aa bb ...".
hex_at() { tail -c +$(($2 + 1)) "$1" | head -c "$3" | od -A n -t x1 -v | tr -s ' \n' '  ' | sed 's/^ //; s/ $//'; }
utf16_hex() { printf '%s' "$1" | od -A n -t x1 -v | tr -s ' \n' '  ' | sed 's/^ //; s/ $//; s/ / 00 /g; s/$/ 00/'; }
# flash_holds FLASH OFFSET FILE: the file's bytes sit there byte for byte.
flash_holds() {
  size=$(wc -c <"$3")
  tail -c +$(($2 + 1)) "$1" | head -c "$size" | cmp -s - "$3"
}
params_named() { [ "$(hex_at "$1" $((0x70000)) 4)" = "aa 55 fe ae" ] &&
  [ "$(hex_at "$1" $((0x70014)) $((2 * ${#2})))" = "$(utf16_hex "$2")" ]; }
no_violations() { tr -d ' \n' <"$1" | grep -q '"violations":\[\]'; }
firmware_in() {  # STATE_DIR UNIT: the set and its parameters, nothing the unit objected to
  flash_holds "$1/unit-$2.flash" 0 $D/cam.img &&
    flash_holds "$1/unit-$2.flash" $((0x200100)) $D/cam.bit &&
    params_named "$1/unit-$2.flash" "Capture VM" &&
    tr -d ' \n' <"$1/unit-$2.json" | grep -q '"image_size":200000' &&
    no_violations "$1/unit-$2.json"
}

# ---------------------------------------------------------------- one unit
S=/tmp/one
if start_gadget 1 0 --state-dir $S; then
  run list
  if [ $status -eq 0 ] && out_has "/dev/hidraw" && out_has "FX3 Capture Unit (simulated)" && out_has "SIM00"; then
    pass "list names the unit's hidraw path, product and serial strings"
  else
    show
    fail "list names the unit's hidraw path, product and serial strings"
  fi

  run status
  if [ $status -eq 0 ] && out_has "status word 0: 0x00000001" && out_has "status word 1: 0x00000000"; then
    pass "status reads the two status words through hidraw"
  else
    show
    fail "status reads the two status words through hidraw"
  fi

  run --trace /tmp/trace.jsonl status
  write_len=$(grep '"op":"hid-write"' /tmp/trace.jsonl | head -1 | sed 's/.*"data":"\([0-9a-f]*\)".*/\1/' | tr -d '\n' | wc -c)
  read_len=$(grep '"op":"hid-read"' /tmp/trace.jsonl | head -1 | sed 's/.*"data":"\([0-9a-f]*\)".*/\1/' | tr -d '\n' | wc -c)
  if [ "$write_len" -eq 1034 ] && [ "$read_len" -eq 258 ]; then
    pass "the trace shows 517-byte command reports and 129-byte echoes on the real stack"
  else
    cat /tmp/trace.jsonl
    fail "trace report lengths" "write $write_len, read $read_len hex digits"
  fi

  # The real stack's trace, read and replayed with no unit behind it.
  cp /tmp/out /tmp/recorded-out
  if kestrane trace-show /tmp/trace.jsonl >/tmp/shown 2>&1 && grep -q "eftReadStatus" /tmp/shown &&
    run --sim-replay /tmp/trace.jsonl status && cmp -s /tmp/out /tmp/recorded-out; then
    pass "a trace from hidraw reads with trace-show and replays to the same status words"
  else
    show
    cat /tmp/shown
    fail "a trace from hidraw reads with trace-show and replays to the same status words"
  fi

  run --block-pause-ms 0 erase
  if [ $status -eq 0 ] && no_violations $S/unit-0.json; then pass "erase"; else show; fail "erase"; fi

  run --block-pause-ms 0 write-params $D/other.ini
  if [ $status -eq 0 ] && params_named $S/unit-0.flash "Other Name"; then
    pass "write-params puts the parameter block into flash"
  else
    show
    fail "write-params puts the parameter block into flash"
  fi

  start=$(now)
  run --block-pause-ms 0 download $D/cam.img
  took=$(($(now) - start))
  if [ $status -eq 0 ] && firmware_in $S 0; then
    pass "download puts .img, .bit and parameters into flash byte for byte (${took}0 ms)"
  else
    show
    fail "download puts .img, .bit and parameters into flash byte for byte"
  fi

  run i2c 80 16 171
  if [ $status -eq 0 ] && tr -d ' \n' <$S/unit-0.json | grep -q '"i2c":{"80":{"16":171}}'; then
    pass "i2c writes the register"
  else
    show
    fail "i2c writes the register"
  fi

  run reset
  if [ $status -eq 0 ] && tr -d ' \n' <$S/unit-0.json | grep -q '"resets":1'; then pass "reset"; else show; fail "reset"; fi
fi
stop_gadget

# ------------------------------------------------------- two programs, one unit
# start_stalled ARGS...: runs the tool in the background with its trace going
# into a FIFO on fd 3, and returns once it has written its first report: it
# then holds the unit and stalls on its trace until fd 3 is read.
start_stalled() {
  rm -f /tmp/stalled.trace
  mkfifo /tmp/stalled.trace
  exec 3<>/tmp/stalled.trace
  kestrane --trace /tmp/stalled.trace "$@" >/tmp/stalled.out 2>/tmp/stalled.err &
  stalled=$!
  while read -r -t 30 line <&3; do
    case $line in *'"op":"hid-write"'*) return 0 ;; esac
  done
  return 1
}
# finish_stalled: lets it run to its end; its exit status in stalled_status.
finish_stalled() {
  cat <&3 >/dev/null &
  drain=$!
  wait "$stalled"
  stalled_status=$?
  kill "$drain" 2>/dev/null
  exec 3<&-
}

S=/tmp/shared
if start_gadget 1 0 --state-dir $S; then
  if start_stalled --block-pause-ms 0 download $D/cam.img; then
    run --block-pause-ms 0 --trace /tmp/second.jsonl download $D/cam.img
    finish_stalled
    if [ $status -eq 1 ] && err_has "is in use by kestrane (pid $stalled)" && ! grep -q '"op":"hid-' /tmp/second.jsonl &&
      [ $stalled_status -eq 0 ] && firmware_in $S 0; then
      pass "of two downloads on one hidraw node one is refused untouched, the other's files are in flash byte for byte"
    else
      show
      say "first: status $stalled_status"; cat /tmp/stalled.err
      fail "of two downloads on one hidraw node one is refused untouched, the other's files are in flash byte for byte"
    fi
  else
    finish_stalled
    fail "a download stalled on its trace" "$(cat /tmp/stalled.err)"
  fi

  if start_stalled --block-pause-ms 0 download $D/cam.img; then
    kill -KILL "$stalled"
    finish_stalled
    run --block-pause-ms 0 download $D/cam.img
    if [ $status -eq 0 ] && firmware_in $S 0; then
      pass "a killed program's lock does not block the next run"
    else
      show
      fail "a killed program's lock does not block the next run"
    fi
  else
    finish_stalled
    fail "a download stalled on its trace" "$(cat /tmp/stalled.err)"
  fi
fi
stop_gadget

# ------------------------------------------------- an echo that never comes
if start_gadget 1 0 --fault echo-timeout:1; then
  start=$(now)
  run --echo-timeout-ms 300 status
  took=$(($(now) - start))
  say "$(cat /tmp/err)"
  # 110 is ETIMEDOUT; at least the 300 ms asked for, and well short of the 10 s default.
  if [ $status -eq 1 ] && err_has "Send command 0 echo back error 110" && [ $took -ge 30 ] && [ $took -lt 800 ]; then
    pass "an unanswered command fails after the echo time limit (${took}0 ms)"
  else
    show
    fail "an unanswered command fails after the echo time limit" "${took}0 ms"
  fi
fi
stop_gadget

# ------------------------------------------- strings beyond ASCII, as units carry them
S=/tmp/strings
mkdir -p $S
cat >$S/unit-0.json <<'JSON'
{"product": "Kamera Größe Süd", "serial": "ÄÖÜ-0042", "resets": 0, "i2c": {}, "violations": [], "image_size": 0}
JSON
if start_gadget 1 0 --state-dir $S; then
  run list
  if [ $status -eq 0 ] && out_has "Kamera Größe Süd" && out_has "ÄÖÜ-0042"; then
    pass "list shows non-ASCII product and serial strings whatever the locale"
  else
    show
    fail "list shows non-ASCII product and serial strings whatever the locale"
  fi
  run --serial "ÄÖÜ-0042" status
  if [ $status -eq 0 ]; then pass "--serial finds a unit by a non-ASCII serial"; else show; fail "--serial finds a unit by a non-ASCII serial"; fi
fi
stop_gadget

# ---------------------------------------------------- pulled out between commands
if start_gadget 1 0; then
  path=$(ls /dev/hidraw* | head -1)
  kill -USR2 "$gadget"
  wait_for 100 has_hidraw 0
  run --device "$path" status
  if [ $status -eq 1 ] && err_has "error: "; then
    pass "a unit pulled out between runs is refused with a message"
  else
    show
    fail "a unit pulled out between runs is refused with a message"
  fi
  kill -USR1 "$gadget"
  wait_for 100 has_hidraw 1
  run status
  if [ $status -eq 0 ]; then pass "the same unit answers once plugged back in"; else show; fail "the same unit answers once plugged back in"; fi
fi
stop_gadget

# -------------------------------------------- unplugged in mid-download, replugged
S=/tmp/unplug
if start_gadget 1 0 --state-dir $S --unplug-after 60; then
  start=$(now)
  run --echo-timeout-ms 2000 --block-pause-ms 0 download $D/cam.img
  took=$(($(now) - start))
  say "$(cat /tmp/err)"
  # 19 is ENODEV, as a write to the vanished unit says and the simulator's unplug fault.
  if [ $status -eq 1 ] && err_has "Send command 17 echo back error 19" && err_has "Write data" &&
    err_has "Device write open error" && [ $took -lt 1000 ]; then
    pass "a unit unplugged mid-download fails at once with the right messages (${took}0 ms)"
  else
    show
    fail "a unit unplugged mid-download fails at once with the right messages" "${took}0 ms"
  fi
  kill -USR1 "$gadget"
  if wait_for 100 has_hidraw 1; then
    run --block-pause-ms 0 download $D/cam.img
    if [ $status -eq 0 ] && firmware_in $S 0; then
      pass "after replug a new run takes a full download"
    else
      show
      fail "after replug a new run takes a full download"
    fi
  else
    fail "the unit comes back after replug"
  fi
fi
stop_gadget

# ------------------------------------------------------------- boot mode
S=/tmp/boot
if start_gadget 0 1 --state-dir $S; then
  # Straight on the boot loader's memory request, through libusb: the largest
  # request both ways, and the version word that stock loaders read first.
  if timeout 30 kestrane-usb-check memory >/tmp/out 2>&1; then
    pass "a 4096-byte write reads back and the boot loader's version word is answered ($(tail -1 /tmp/out))"
  else
    cat /tmp/out
    fail "a 4096-byte write reads back and the boot loader's version word is answered"
  fi
  run boot --image $D/boot.img --wait 10
  if [ $status -eq 0 ] && wait_for 50 has_hidraw 1; then
    run list
    if out_has "SIMBOOT00"; then
      pass "boot loads an image with an I-TCM section and the unit comes up"
    else
      show
      fail "boot: the started unit is listed"
    fi
  else
    show
    fail "boot loads an image with an I-TCM section and the unit comes up"
  fi
fi
stop_gadget

# ------------------------------------ three boot-mode devices, one Initialize
S=/tmp/three
if start_gadget 0 3 --state-dir $S; then
  run boot --image $D/boot.img --wait 20
  if [ $status -eq 0 ] && [ "$(grep -c '^Found ' /tmp/out)" -eq 1 ] && out_has "Found 3 devices" &&
    wait_for 50 has_hidraw 3 && has_boot_devices 0; then
    pass "one boot starts all three boot-mode devices, with one count line"
  else
    show
    fail "one boot starts all three boot-mode devices, with one count line"
  fi
fi
stop_gadget

# Device 1 leaves the bus before its fourth transfer: the probe, the vector
# section's write and read-back went through, the first SYSMEM chunk does not.
if start_gadget 0 3 --fault boot-unplug:4@1; then
  run boot --image $D/boot.img --wait 20
  if [ $status -eq 1 ] && [ "$(grep -c '^Found ' /tmp/out)" -eq 1 ] && wait_for 50 has_hidraw 2 &&
    has_boot_devices 0 && out_has "result 1"; then
    pass "a boot-mode device pulled out mid-download fails alone; the other two start"
  else
    show
    fail "a boot-mode device pulled out mid-download fails alone; the other two start"
  fi
fi
stop_gadget

# ------------------------------------- boot loader faults on the real control pipe
# Transfer 1 is the probe, 2 the first chunk's write: it stalls before its data
# stage; the first read-back then comes back wrong. The third attempt places it.
if start_gadget 0 1 --fault ctrl-fail:2 --fault readback-corrupt:1; then
  run --trace /tmp/boot-trace.jsonl boot --image $D/boot.img --wait 10
  refused=$(grep -c '"ok":false' /tmp/boot-trace.jsonl)
  if [ $status -eq 0 ] && [ "$refused" -eq 1 ] && wait_for 50 has_hidraw 1; then
    pass "a stalled write and a wrong read-back are retried over libusb"
  else
    show
    cat /tmp/boot-trace.jsonl | cut -c1-200
    fail "a stalled write and a wrong read-back are retried over libusb" "$refused failed transfers"
  fi
  # Without --wait: the units that came back were listed, not opened, so the trace does not hold them.
  if run --sim-replay /tmp/boot-trace.jsonl boot --image $D/boot.img && out_has "result 0:" &&
    kestrane trace-show /tmp/boot-trace.jsonl | grep -q "read-back differs from the write"; then
    pass "a boot download over libusb with a retried chunk replays"
  else
    show
    fail "a boot download over libusb with a retried chunk replays"
  fi
fi
stop_gadget

if start_gadget 0 1 --fault probe-stall; then
  start=$(now)
  run boot --image $D/boot.img --wait 1
  took=$(($(now) - start))
  say "$(cat /tmp/out /tmp/err)"
  if [ $status -eq 1 ] && has_boot_devices 1 && [ $took -lt 500 ]; then
    pass "a device that stalls the probe is not taken for a boot loader (${took}0 ms)"
  else
    show
    fail "a device that stalls the probe is not taken for a boot loader" "${took}0 ms"
  fi
fi
stop_gadget

# A probe that is never answered: libusb gives up after the request's 10 s.
if start_gadget 0 1 --fault ctrl-timeout:1; then
  start=$(now)
  run boot --image $D/boot.img
  took=$(($(now) - start))
  if [ $status -eq 1 ] && out_has "Download firmware failed" && [ $took -ge 1000 ] && [ $took -lt 1500 ]; then
    pass "an unanswered control transfer fails after 10 s (${took}0 ms)"
  else
    show
    fail "an unanswered control transfer fails after 10 s" "${took}0 ms"
  fi
fi
stop_gadget

# An entry outside the I-TCM and SYSMEM: the controller runs into nothing.
if start_gadget 0 1; then
  run boot --image $D/hang.img --wait 2
  if [ $status -eq 1 ] && err_has "did not come back" && has_hidraw 0 && has_boot_devices 1; then
    pass "an image whose entry lies outside both RAMs leaves the device hung, and boot --wait says so"
  else
    show
    fail "an image whose entry lies outside both RAMs leaves the device hung, and boot --wait says so"
  fi
fi
stop_gadget

# ------------------------------- a parallel batch that loses one of its units
S=/tmp/batch
if start_gadget 2 0 --state-dir $S --unplug-after 300@1; then
  run --block-pause-ms 0 --echo-timeout-ms 2000 batch $D/cam.img --jobs 2
  # Which hidraw node each gadget gets depends on the order the kernel binds
  # them, so the batch's unit numbers need not follow the gadget's.
  if [ $status -eq 1 ] && firmware_in $S 0 && tr -d ' \n' <$S/unit-0.json | grep -q '"resets":1' &&
    out_has "programmed" && out_has "FAILED" && err_has "] error: Send command 17 echo back error 19"; then
    pass "batch --jobs 2 programs one unit while the other is pulled out"
  else
    show
    fail "batch --jobs 2 programs one unit while the other is pulled out"
  fi
  kill -USR1 "$gadget"
  wait_for 100 has_hidraw 2
  run --block-pause-ms 0 batch $D/cam.img --jobs 2
  if [ $status -eq 0 ] && firmware_in $S 0 && firmware_in $S 1; then
    pass "batch --jobs 2 programs both units once the second is back"
  else
    show
    fail "batch --jobs 2 programs both units once the second is back"
  fi
fi
stop_gadget

# ---------------------------------------- two units and a boot-mode device
S=/tmp/multi
if start_gadget 2 1 --state-dir $S; then
  run list
  if [ $status -eq 0 ] && out_has "SIM00" && out_has "SIM01" && [ "$(grep -c /dev/hidraw /tmp/out)" -eq 2 ]; then
    pass "list shows two units beside a boot-mode device"
  else
    show
    fail "list shows two units beside a boot-mode device"
  fi
  run --serial SIM01 --block-pause-ms 0 download $D/cam.img
  if [ $status -eq 0 ] && firmware_in $S 1 && [ ! -e $S/unit-0.flash ]; then
    pass "download goes to the unit named, not its neighbour"
  else
    show
    fail "download goes to the unit named, not its neighbour"
  fi
  run boot --image $D/boot.img --wait 10
  if [ $status -eq 0 ] && wait_for 50 has_hidraw 3; then
    run list
    if out_has SIM00 && out_has SIM01 && out_has SIMBOOT00; then
      pass "the booted unit joins the two others"
    else
      show
      fail "the booted unit joins the two others"
    fi
  else
    show
    fail "boot beside two units"
  fi
fi
stop_gadget

# ------------------------------------------ a production station on the bus
# Two units and a boot-mode board at the start; the second unit vanishes
# mid-download; a third unit is plugged in on the fourth controller once the
# station runs. The station learns of each from the kernel's hot-plug events.
S=/tmp/station
rm -f /tmp/records.jsonl
if start_gadget 2 1 --state-dir $S --unplug-after 40@1; then
  (cd /tmp && exec timeout 120 kestrane --block-pause-ms 0 --echo-timeout-ms 2000 station $D/cam.img \
    --boot-image $D/boot.img --record /tmp/records.jsonl --once --idle-exit 6 >/tmp/out 2>/tmp/err) &
  station=$!
  late_udc=$(ls /sys/class/udc | sort | tail -1)
  wait_for 100 grep -q 'step: download' /tmp/out
  kestrane-gadget --units 1 --udc "$late_udc" --state-dir /tmp/station-late >/tmp/late.log 2>&1 &
  late=$!
  wait $station
  status=$?
  kill -TERM $late 2>/dev/null
  wait $late
  lines=$(grep -c . /tmp/records.jsonl 2>/dev/null || echo 0)
  verified=$(grep -c '"outcome":"verified"' /tmp/records.jsonl 2>/dev/null || echo 0)
  unplugged=$(grep -c '"outcome":"unplugged"' /tmp/records.jsonl 2>/dev/null || echo 0)
  if [ $status -eq 1 ] && [ "$lines" -eq 4 ] && [ "$verified" -eq 3 ] && [ "$unplugged" -eq 1 ] &&
    grep -q '"serial":"SIMBOOT00"' /tmp/records.jsonl && firmware_in $S 0 && firmware_in /tmp/station-late 0; then
    pass "station --once works two units, a boot-mode board and a late one, and records the one pulled out"
  else
    show
    cat /tmp/records.jsonl /tmp/late.log
    fail "station --once works two units, a boot-mode board and a late one, and records the one pulled out" \
      "status $status, $lines lines, $verified verified, $unplugged unplugged"
  fi
fi
stop_gadget

echo "$passed passed, $failed failed"
