#!/usr/bin/env python3
"""Runs the same commands on simulated units with the Linux `kestrane` and
with `kestrane.exe` under wine, each in a fresh copy of the demo set, and
checks that both give the same exit status, log text, JSON and trace.

    compare_cli.py LINUX_KESTRANE WINDOWS_KESTRANE_EXE WINE64 MAKE_EXAMPLES

wine runs with WINEPREFIX and WINEDEBUG as the environment gives them.
Aside from the platform, three things may differ and are set aside: the line
ends of standard output and standard error (the Windows C runtime writes
"\\r\\n"), and, as the clock moves on between the two runs, the write stamp
of a parameter block and the time of each trace record. Prints one line per
difference; exits 1 when there is any.
"""

import json
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

IMAGE = "cyfxuvc.img"
NON_ASCII_INI = "\u00c4rger \u6355.ini"  # a name that no one ANSI code page holds

CASES = [
    ("list", ["--simulate", "2", "list"]),
    ("list --json", ["--simulate", "2", "--json", "list"]),
    ("list, none", ["--simulate", "0", "list"]),
    ("status", ["--simulate", "1", "status"]),
    ("download", ["--simulate", "1", "download", "demo.img"]),
    ("download --json", ["--simulate", "1", "--json", "download", "demo.bit", "--params", "demo.ini"]),
    ("write-params", ["--simulate", "1", "write-params", "demo.ini"]),
    ("write-params, non-ASCII name", ["--simulate", "1", "write-params", NON_ASCII_INI]),
    ("erase, i2c, reset", ["--simulate", "1", "erase"]),
    ("i2c", ["--simulate", "1", "i2c", "80", "12", "200"]),
    ("reset", ["--simulate", "2", "--device", "sim:unit-01", "reset"]),
    ("batch", ["--simulate", "3", "batch", "demo.img"]),
    ("batch --json", ["--simulate", "2", "--json", "batch", "demo.img", "--params", "demo.ini"]),
    ("boot", ["--simulate", "1", "--simulate-boot", "2", "boot"]),
    ("boot --json", ["--simulate-boot", "1", "--json", "boot", "--image", IMAGE]),
    ("image-check", ["image-check", IMAGE]),
    ("params-check", ["params-check", "demo.ini"]),
    # Failure cases
    ("write fails", ["--simulate", "1", "--sim-fault", "write-fail:1", "status"]),
    ("echo fails", ["--simulate", "1", "--sim-fault", "echo-fail:3", "write-params", "demo.ini"]),
    ("echo never comes", ["--simulate", "1", "--sim-fault", "echo-timeout:1", "--echo-timeout-ms", "250", "status"]),
    ("unplugged mid-download", ["--simulate", "1", "--sim-fault", "unplug:20", "download", "demo.img"]),
    ("batch losing a unit", ["--simulate", "3", "--sim-fault", "echo-fail:40@1", "batch", "demo.img"]),
    ("boot stalls", ["--simulate-boot", "1", "--sim-fault", "ctrl-fail:2", "--sim-fault", "ctrl-fail:3",
                     "--sim-fault", "ctrl-fail:4", "boot"]),
    ("boot read-back corrupt", ["--simulate-boot", "1", "--sim-fault", "readback-corrupt:1", "boot"]),
    ("probe stalls", ["--simulate-boot", "1", "--sim-fault", "probe-stall", "boot"]),
    ("no such unit", ["--simulate", "1", "--device", "sim:unit-09", "status"]),
    ("no unit", ["--simulate", "0", "reset"]),
    ("missing firmware", ["--simulate", "1", "download", "missing.img"]),
    ("missing boot image", ["--simulate-boot", "1", "boot", "--image", "missing.img"]),
    ("bad parameter value", ["--simulate", "1", "write-params", "bad.ini"]),
    ("bad fault", ["--simulate", "1", "--sim-fault", "melt:1", "status"]),
    ("usage error", ["--simulate", "1", "i2c", "80"]),
]


def without_stamp(report_hex: str) -> str:
    """A command report or its echo with the write stamp of a parameter block blanked:
    eftWriteData (0x11) with sub-code 1 carries the block from byte 5, the
    stamp at block bytes 4 to 19."""
    if report_hex[4:8] == "1101":
        return report_hex[:18] + "-" * 32 + report_hex[50:]
    return report_hex


def trace_lines(path: Path) -> list:
    if not path.exists():
        return []
    lines = []
    for line in path.read_bytes().split(b"\n"):
        if not line:
            continue
        record = json.loads(line)
        record.pop("time_us", None)
        if record.get("op") in ("hid-write", "hid-read") and "data" in record:
            record["data"] = without_stamp(record["data"])
        lines.append(json.dumps(record, sort_keys=True))
    return lines


def stamp_free_text(text: str) -> str:
    """params-check prints the block in hex, whole in JSON and 32 bytes a line
    as text, the first line starting with the block's magic; the stamp is its
    bytes 4 to 19."""
    out = []
    for line in text.split("\n"):
        word = line.strip().strip('",')
        hex_only = all(c in "0123456789abcdef" for c in word)
        if hex_only and (len(word) == 292 * 2 or (len(word) == 64 and word.startswith("aa55feae"))):
            line = line.replace(word, word[:8] + "-" * 32 + word[40:])
        out.append(line)
    return "\n".join(out)


def run(command: list, folder: Path) -> dict:
    # Files, not pipes: a wineserver the run starts inherits the pipes and
    # would hold them open for the seconds it lingers after the program ends.
    with tempfile.TemporaryFile() as stdout, tempfile.TemporaryFile() as stderr:
        done = subprocess.run(command, cwd=folder, stdin=subprocess.DEVNULL, stdout=stdout, stderr=stderr,
                              timeout=300)
        stdout.seek(0)
        stderr.seek(0)
        out = stdout.read().decode("utf-8", "replace").replace("\r\n", "\n")
        err = stderr.read().decode("utf-8", "replace").replace("\r\n", "\n")
    return {
        "exit status": done.returncode,
        "standard output": stamp_free_text(out),
        "standard error": err,
        "trace": trace_lines(folder / "trace.jsonl"),
    }


def main() -> int:
    linux, windows, wine, make_examples = sys.argv[1:5]
    differences = 0
    with tempfile.TemporaryDirectory(prefix="kestrane-compare-") as scratch:
        demo = Path(scratch) / "demo"
        subprocess.run([sys.executable, make_examples, str(demo)], check=True, stdout=subprocess.DEVNULL)
        (demo / NON_ASCII_INI).write_bytes((demo / "demo.ini").read_bytes())
        (demo / "bad.ini").write_bytes((demo / "demo.ini").read_bytes().replace(b"Audio Volumn=", b"Audio Volumn=9"))
        for name, arguments in CASES:
            results = {}
            for side, program in (("linux", [linux]), ("windows", [wine, windows])):
                folder = Path(scratch) / side / name.replace(" ", "-").replace(",", "")
                shutil.copytree(demo, folder)
                results[side] = run(program + ["--trace", "trace.jsonl"] + arguments, folder)
            for what in results["linux"]:
                if results["linux"][what] != results["windows"][what]:
                    differences += 1
                    print(f"{name}: {what} differs\n  linux:   {results['linux'][what]!r}\n"
                          f"  windows: {results['windows'][what]!r}")
        print(f"{len(CASES)} commands compared, {differences} difference(s)")
    return 1 if differences else 0


if __name__ == "__main__":
    sys.exit(main())
