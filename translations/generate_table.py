#!/usr/bin/python3
"""Turns the per-language text files of one translation table into C++.

Each language has one JSON file, <data>/<language>.json, holding an object
from translation key to text. Every language must have exactly the keys of
the first language given. The output defines the table as a constant that is
complete before main runs.
"""

import argparse
import json
import os
import sys


def fail(message):
    print("generate_table.py: " + message, file=sys.stderr)
    sys.exit(1)


def load_language(path):
    def unique_members(pairs):
        members = {}
        for key, text in pairs:
            if key in members:
                fail(f"{path}: the key {key!r} appears twice")
            members[key] = text
        return members

    try:
        with open(path, encoding="utf-8") as f:
            texts = json.load(f, object_pairs_hook=unique_members)
    except (OSError, ValueError) as error:
        fail(f"{path}: {error}")
    if not isinstance(texts, dict) or not texts:
        fail(f"{path}: expected a non-empty object of key-text pairs")
    for key, text in texts.items():
        if not key:
            fail(f"{path}: empty key")
        if not isinstance(text, str):
            fail(f"{path}: the text of {key!r} is not a string")
        for value in (key, text):
            if any(ord(c) < 0x20 or ord(c) == 0x7F for c in value):
                fail(f"{path}: control character in {key!r}")
            try:
                value.encode("utf-8")
            except UnicodeEncodeError:
                fail(f"{path}: {key!r} is not valid Unicode")
    return texts


def cpp_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--data", required=True, help="folder of <language>.json files")
    parser.add_argument("--table", required=True, help="name of the table constant")
    parser.add_argument("--header", required=True, help="header declaring the constant")
    parser.add_argument("--output", required=True, help="C++ file to write")
    parser.add_argument("languages", nargs="+")
    args = parser.parse_args()

    tables = [(language, load_language(os.path.join(args.data, language + ".json")))
              for language in args.languages]
    reference_language, reference = tables[0]
    for language, texts in tables[1:]:
        missing = sorted(set(reference) - set(texts))
        extra = sorted(set(texts) - set(reference))
        if missing or extra:
            fail(f"{language}.json differs from {reference_language}.json: "
                 f"missing {missing}, unexpected {extra}")

    lines = [
        f"// Generated from {args.data} by generate_table.py: edit the JSON files, not this one.",
        f'#include "{args.header}"',
        "",
        "#include <iterator>",
        "",
        '#include "translations/tablebuilder.h"',
        "",
        "namespace {",
        "",
    ]
    for language, texts in tables:
        lines.append(f"const TableEntry kTexts_{language}[] = {{")
        for key in sorted(texts):
            lines.append(f"    {{{cpp_string(key)}, {cpp_string(texts[key])}}},")
        lines += ["};", ""]
    lines.append("const TableLanguage kLanguages[] = {")
    for language, _ in tables:
        lines.append(f'    {{"{language}", kTexts_{language}, std::size(kTexts_{language})}},')
    lines += [
        "};",
        "",
        "",
        f"TranslationTable Build{args.table}() {{",
        "  return BuildTranslationTable(kLanguages, std::size(kLanguages));",
        "}",
        "",
        "}  // namespace",
        "",
        f"const TranslationTable {args.table} = Build{args.table}();",
        "",
    ]

    text = "\n".join(lines)
    try:
        with open(args.output, encoding="utf-8") as f:
            if f.read() == text:
                return
    except OSError:
        pass
    with open(args.output, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
