#!/usr/bin/env python3
"""Runs every command that prints JSON, on simulated units in a fresh copy of
the demo set, in success and refusal alike, and validates what it printed
against the command's schema with a real validator (python3-jsonschema).

    check_json_output.py KESTRANE SCHEMA_DIR MAKE_EXAMPLES

Prints one line per document that does not validate; exits 1 when any does.
"""

import json
import shutil
import subprocess
import sys
import tempfile
import warnings
from pathlib import Path

import jsonschema

PARAMETERS = "[Parameters]\r\nDevice #1=Cam\r\nPhone Volumn=64\r\n"

# (schema, arguments, exit status). Each runs in its own copy of the demo set.
CASES = [
    ("list", ["--simulate", "2", "--json", "list"], 0),
    ("list", ["--simulate", "0", "--simulate-boot", "1", "--json", "list"], 0),
    ("list", ["--json", "list", "--no-such-option"], 2),
    ("erase", ["--simulate", "1", "--json", "erase"], 0),
    ("erase", ["--simulate", "1", "--sim-fault", "echo-fail:2", "--json", "erase"], 1),
    ("erase", ["--simulate", "0", "--json", "erase"], 1),
    ("i2c", ["--simulate", "1", "--json", "i2c", "80", "12", "200"], 0),
    ("i2c", ["--simulate", "1", "--json", "i2c", "256", "0", "0"], 1),
    ("i2c", ["--simulate", "1", "--json", "i2c", "80"], 2),
    ("reset", ["--simulate", "2", "--device", "sim:unit-01", "--json", "reset"], 0),
    ("reset", ["--simulate", "1", "--device", "sim:unit-09", "--json", "reset"], 1),
    ("status", ["--simulate", "1", "--json", "status"], 0),
    ("status", ["--simulate", "1", "--sim-fault", "write-fail:1", "--json", "status"], 1),
    ("write-params", ["--simulate", "1", "--json", "write-params", "demo.ini"], 0),
    ("write-params", ["--simulate", "1", "--json", "write-params", "loud.ini"], 1),
    ("write-params", ["--simulate", "1", "--json", "write-params", "other.ini"], 2),
    ("params-check", ["--json", "params-check", "demo.ini"], 0),
    ("params-check", ["--json", "params-check", "loud.ini"], 1),
    ("params-check", ["--json", "params-check", "other.ini"], 2),
    ("download", ["--simulate", "1", "--json", "download", "demo.img"], 0),
    ("download", ["--simulate", "1", "--json", "download", "half.img"], 1),
    ("download", ["--simulate", "1", "--json", "download", "demo.img", "--params", "loud.ini"], 2),
    ("download", ["--simulate", "1", "--json", "download", "empty.img"], 2),
    ("batch", ["--simulate", "3", "--json", "batch", "demo.img"], 0),
    ("batch", ["--simulate", "2", "--sim-fault", "echo-fail:40@1", "--json", "batch", "demo.img", "--jobs", "2"], 1),
    ("batch", ["--simulate", "2", "--serial", "SIM01", "--json", "batch", "demo.img"], 2),
    ("boot", ["--simulate-boot", "2", "--json", "boot"], 0),
    ("boot", ["--simulate-boot", "1", "--json", "boot", "--wait", "5"], 0),
    ("boot", ["--simulate-boot", "0", "--json", "boot"], 1),
    ("boot", ["--simulate-boot", "1", "--json", "boot", "--image", "demo.bit"], 2),
    ("image-check", ["--json", "image-check", "cyfxuvc.img"], 0),
    ("image-check", ["--json", "image-check", "demo.bit"], 1),
    ("udev-rules", ["--json", "udev-rules"], 0),
]


def load_schemas(folder):
    schemas = {}
    for path in sorted(folder.glob("*.schema.json")):
        schema = json.loads(path.read_text(encoding="utf-8"))
        jsonschema.validators.validator_for(schema).check_schema(schema)
        schemas[path.name[: -len(".schema.json")]] = schema
    return schemas


def validator(schemas, name):
    """A validator of the named schema that finds the others by their $id."""
    schema = schemas["kestrane-" + name]
    cls = jsonschema.validators.validator_for(schema)
    try:
        from referencing import Registry, Resource

        registry = Registry().with_resources(
            (other["$id"], Resource.from_contents(other)) for other in schemas.values())
        return cls(schema, registry=registry)
    except ImportError:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)
            store = {other["$id"]: other for other in schemas.values()}
            return cls(schema, resolver=jsonschema.RefResolver.from_schema(schema, store=store))


def fresh_demo(make_examples, root, name):
    folder = root / name
    subprocess.run([make_examples, str(folder)], check=True, stdout=subprocess.DEVNULL)
    (folder / "loud.ini").write_bytes((PARAMETERS + "Audio Volumn=9\r\n").encode())
    (folder / "other.ini").write_bytes(b"[Other]\r\nDevice #1=Cam\r\n")
    shutil.copy(folder / "demo.img", folder / "half.img")
    shutil.copy(folder / "demo.ini", folder / "half.ini")
    (folder / "empty.img").write_bytes(b"")
    shutil.copy(folder / "demo.bit", folder / "empty.bit")
    shutil.copy(folder / "demo.ini", folder / "empty.ini")
    return folder


def run(kestrane, folder, arguments):
    done = subprocess.run([kestrane] + arguments, cwd=folder, capture_output=True, timeout=120)
    return done.returncode, done.stdout.decode("utf-8")


def problems_of(schemas, name, document, what):
    return [f"{what}: {'/'.join(str(p) for p in error.absolute_path) or '(document)'}: {error.message}"
            for error in validator(schemas, name).iter_errors(document)]


def check_document(schemas, name, status, out, expected, what):
    found = []
    if status != expected:
        found.append(f"{what}: exit status {status}, expected {expected}")
    try:
        document = json.loads(out)
    except json.JSONDecodeError as error:
        return found + [f"{what}: not one JSON document: {error}"]
    if document.get("ok") is not (status == 0):
        found.append(f"{what}: ok is {document.get('ok')} with exit status {status}")
    return found + problems_of(schemas, name, document, what)


def main():
    kestrane, schema_folder, make_examples = sys.argv[1], Path(sys.argv[2]), sys.argv[3]
    schemas = load_schemas(schema_folder)
    problems = []
    with tempfile.TemporaryDirectory() as temporary:
        root = Path(temporary)
        for number, (name, arguments, expected) in enumerate(CASES):
            folder = fresh_demo(make_examples, root, f"case-{number}")
            status, out = run(kestrane, folder, arguments)
            problems += check_document(schemas, name, status, out, expected, " ".join(arguments))

        # The station: one line per event, then the closing document with the run's totals.
        folder = fresh_demo(make_examples, root, "station")
        arguments = ["--simulate", "2", "--simulate-boot", "1", "--trace", "station.jsonl", "--json", "station",
                     "demo.img", "--once", "--record", "records.jsonl"]
        status, out = run(kestrane, folder, arguments)
        lines = out.splitlines()
        if status != 0 or len(lines) < 2:
            problems.append(f"station: exit status {status}, {len(lines)} lines")
        else:
            for line in lines[:-1]:
                problems += problems_of(schemas, "station-event", json.loads(line), "station event")
            problems += check_document(schemas, "station", status, lines[-1], 0, "station summary")

        status, out = run(kestrane, folder, ["--json", "records", "records.jsonl"])
        problems += check_document(schemas, "records", status, out, 0, "records")
        status, out = run(kestrane, folder, ["--json", "records", "missing.jsonl"])
        problems += check_document(schemas, "records", status, out, 2, "records of a missing file")

        # trace-show: one line per exchange, and one for a line it cannot read.
        with open(folder / "station.jsonl", "a", encoding="utf-8") as trace:
            trace.write("not a trace line\n")
        status, out = run(kestrane, folder, ["--json", "trace-show", "station.jsonl"])
        if status != 1:
            problems.append(f"trace-show: exit status {status}, expected 1")
        for line in out.splitlines():
            problems += problems_of(schemas, "trace-show", json.loads(line), "trace-show line")

    for problem in problems:
        print(problem)
    print(f"{len(CASES) + 4} commands checked against {len(schemas)} schemas, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
