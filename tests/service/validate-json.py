#!/usr/bin/python3
"""Validates JSON documents against one of the service's schema's $defs.

Usage: validate-json.py SCHEMA < documents
Each line of standard input: a $defs name, a tab, a JSON document. Exit 0
when every document is valid; else each problem on standard output, exit 1.
"""
import json
import sys

import jsonschema


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    problems = []
    count = 0
    for number, line in enumerate(sys.stdin, 1):
        name, _, text = line.rstrip("\n").partition("\t")
        if name not in schema["$defs"]:
            problems.append(f"line {number}: no such definition: {name}")
            continue
        wrapper = dict(schema)
        wrapper["$ref"] = "#/$defs/" + name
        validator = jsonschema.Draft202012Validator(wrapper)
        try:
            document = json.loads(text)
        except ValueError as error:
            problems.append(f"line {number} ({name}): not JSON: {error}: {text[:200]}")
            continue
        for error in validator.iter_errors(document):
            where = "/".join(str(p) for p in error.absolute_path)
            problems.append(f"line {number} ({name}) at /{where}: {error.message[:300]}")
        count += 1
    if problems:
        print("\n".join(problems))
        return 1
    if count == 0:
        print("no documents")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
