#!/usr/bin/env python3
"""Check plaze reports (JSON Lines) against doc/report.schema.json.

Usage: validate-report.py SCHEMA REPORT...
       validate-report.py SCHEMA --collected DIR

The second form checks every report that the tests kept in DIR (see
tests/support/report_support.cc) and removes them, so that the next run of
the tests starts afresh.

Knows the part of JSON Schema the schema uses ($ref into $defs, oneOf, type,
const, enum, pattern, minimum, required, properties, additionalProperties,
items) and fails on any other keyword, so that the schema cannot grow past
what is checked.  Beyond the schema, each report must end with its one
summary, whose counts must match the operand records before it.
"""
import json
import os
import re
import sys

KNOWN = {"$schema", "$id", "$ref", "$defs", "title", "description", "oneOf", "type",
         "const", "enum", "pattern", "minimum", "required", "properties",
         "additionalProperties", "items"}

TYPES = {
    "object": lambda v: isinstance(v, dict),
    "array": lambda v: isinstance(v, list),
    "string": lambda v: isinstance(v, str),
    "integer": lambda v: isinstance(v, int) and not isinstance(v, bool),
    "boolean": lambda v: isinstance(v, bool),
    "null": lambda v: v is None,
}


def errors(schema, value, root, path):
    unknown = set(schema) - KNOWN
    if unknown:
        raise SystemExit("schema uses unchecked keywords: %s" % sorted(unknown))
    if "$ref" in schema:
        ref = schema["$ref"]
        assert ref.startswith("#/$defs/"), ref
        yield from errors(root["$defs"][ref[len("#/$defs/"):]], value, root, path)
    if "oneOf" in schema:
        found = [list(errors(s, value, root, path)) for s in schema["oneOf"]]
        matched = sum(not f for f in found)
        if matched > 1:
            yield "%s: matches %d of the oneOf choices" % (path, matched)
            return
        if matched == 0:
            # The choice that comes closest says what is wrong.
            # A choice of another type altogether comes last.
            def rank(f):
                return (len(f) == 1 and f[0].startswith(path + ": ") and "is not of type" in f[0],
                        len(f))
            yield from min(found, key=rank)
            return
    if "type" in schema:
        types = schema["type"] if isinstance(schema["type"], list) else [schema["type"]]
        if not any(TYPES[t](value) for t in types):
            yield "%s: %r is not of type %s" % (path, value, types)
            return
    if "const" in schema and value != schema["const"]:
        yield "%s: %r is not %r" % (path, value, schema["const"])
    if "enum" in schema and value not in schema["enum"]:
        yield "%s: %r is not one of %r" % (path, value, schema["enum"])
    if "pattern" in schema and isinstance(value, str) and not re.search(schema["pattern"], value):
        yield "%s: %r does not match %s" % (path, value, schema["pattern"])
    if "minimum" in schema and TYPES["integer"](value) and value < schema["minimum"]:
        yield "%s: %r is below %r" % (path, value, schema["minimum"])
    if isinstance(value, dict):
        for key in schema.get("required", []):
            if key not in value:
                yield "%s: %s is missing" % (path, key)
        props = schema.get("properties", {})
        for key, item in value.items():
            if key in props:
                yield from errors(props[key], item, root, path + "." + key)
            elif schema.get("additionalProperties", True) is False:
                yield "%s: %s is not allowed" % (path, key)
    if isinstance(value, list) and "items" in schema:
        for i, item in enumerate(value):
            yield from errors(schema["items"], item, root, "%s[%d]" % (path, i))


def check_report(schema, name):
    problems = []
    with open(name, "rb") as f:
        lines = f.read().split(b"\n")
    if lines and lines[-1] == b"":
        lines.pop()
    else:
        problems.append("%s: does not end with a newline" % name)
    records = []
    for n, raw in enumerate(lines, 1):
        try:
            value = json.loads(raw.decode("utf-8"))
        except (UnicodeDecodeError, ValueError) as e:
            problems.append("%s:%d: not JSON: %s" % (name, n, e))
            continue
        problems += ["%s:%d%s" % (name, n, e) for e in errors(schema, value, schema, "")]
        records.append(value)
    if not records or "summary" not in records[-1]:
        problems.append("%s: the last line is not the summary" % name)
        return problems
    if any("summary" in r for r in records[:-1]):
        problems.append("%s: a summary before the last line" % name)
    s = records[-1]["summary"]
    ops = [r for r in records[:-1] if "summary" not in r and r.get("operand")]
    counts = {
        "operands": len(ops),
        "failed": sum(r["outcome"] == "failed" for r in ops),
        "changed": sum(r["changed"] and r["outcome"] != "failed" for r in ops),
    }
    counts["unchanged"] = counts["operands"] - counts["failed"] - counts["changed"]
    for key, want in counts.items():
        if s.get(key) != want:
            problems.append("%s: summary %s is %r, the records say %r" % (name, key, s.get(key), want))
    return problems


def main(argv):
    if len(argv) < 3:
        sys.exit(__doc__)
    with open(argv[1]) as f:
        schema = json.load(f)
    names = argv[2:]
    collected = None
    if names and names[0] == "--collected":
        collected = names[1]
        names = sorted(os.path.join(collected, n) for n in os.listdir(collected)) \
            if os.path.isdir(collected) else []
    problems = []
    for name in names:
        problems += check_report(schema, name)
    for p in problems:
        print(p)
    if collected is not None:
        print("%d reports checked, %d problems" % (len(names), len(problems)))
        for name in names:
            os.unlink(name)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
