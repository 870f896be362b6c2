#!/usr/bin/env python3
"""Peak memory of a decode per body byte for the costliest response shapes.

    worst_shapes.py OSTREL_BENCH [--megabytes N]

Writes each shape at about N MB (8 by default) to a temporary directory, decodes it with
`OSTREL_BENCH decode-rss` in a process of its own and prints the peak resident size,
whole and as a multiple of the body: once as it is, which the streaming decoder takes,
and once with a comment before the root element, which sends the same values through the
DOM path, as any server can, and once declared as ISO-8859-1, which also takes the DOM
path. The default response-size bound is chosen from the worst multiple (see the README).
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile

HEAD = b"<?xml version=\"1.0\"?><methodResponse><params><param><value>"
# Before the root, where the DOM path passes over it and the streaming decoder hands over.
TO_DOM_PATH = b"<!-- through the DOM path -->"
TAIL = b"</value></param></params></methodResponse>"
# A declared encoding other than UTF-8, as PHP's xmlrpc extension writes: the DOM path.
LATIN_1 = b" encoding=\"ISO-8859-1\""
# Nested values within the decoder's nesting limit (256 elements, three per level, and
# the envelope; see markupcheck_p.h).
LEGAL_DEPTH_LEVELS = 80


def array_of(items):
    return b"<array><data>" + items + b"</data></array>"


def value_dense(size):
    return array_of(b"<value/>" * (size // 8))


def member_dense(size):
    member = b"<member><name/><value/></member>"
    return b"<struct>" + member * (size // len(member)) + b"</struct>"


def deep_but_legal(size):
    # Arrays nested as deep as allowed, side by side until the body has its size.
    opening = b"<value><array><data>" * LEGAL_DEPTH_LEVELS
    closing = b"</data></array></value>" * LEGAL_DEPTH_LEVELS
    nest = opening + closing
    return array_of(nest * (size // len(nest)))


def comment_dense(size):
    # A comment of 9 bytes: the shortest at the markup check's bound of one node per 8.
    return array_of(b"<!--cc-->" * (size // 9))


def instruction_dense(size):
    return array_of(b"<?a bc?>" * (size // 8))


def attribute_dense(size):
    # An attribute counts as eight nodes at the markup check: one per element of 72 bytes
    # is as many as it allows.
    element = b"<value " + b"a" * 59 + b"='1'/>"
    return array_of(element * (size // len(element)))


def references(size):
    # Characters beyond U+FFFF, which the markup check writes out for the parser.
    return b"<string>" + b"&#x1F600;" * (size // 9) + b"</string>"


SHAPES = {"<value/>-dense": value_dense, "member-dense": member_dense,
          "deep but legal": deep_but_legal, "comment-dense": comment_dense,
          "instruction-dense": instruction_dense, "attribute-dense": attribute_dense,
          "references": references}


def measure(bench, path):
    result = subprocess.run([bench, "decode-rss", path], capture_output=True, check=True,
                            encoding="utf-8")
    return json.loads(result.stdout.strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bench")
    parser.add_argument("--megabytes", type=float, default=8)
    args = parser.parse_args()
    size = int(args.megabytes * 1e6)
    with tempfile.TemporaryDirectory() as directory:
        for name, shape in SHAPES.items():
            content = shape(size)
            for path_name, head in (("streaming", HEAD),
                                    ("DOM path", HEAD.replace(b"?>", b"?>" + TO_DOM_PATH, 1)),
                                    ("Latin-1", HEAD.replace(b"?>", LATIN_1 + b"?>", 1))):
                path = os.path.join(directory, "shape.xml")
                with open(path, "wb") as out:
                    out.write(head + content + TAIL)
                figures = measure(args.bench, path)
                body = figures["bytes"]
                peak = figures["peak_rss_kib"] * 1024
                growth = peak - figures["rss_before_kib"] * 1024
                print(f"{name:16} {path_name:9} body {body / 1e6:6.1f} MB  "
                      f"peak {peak / 2**20:7.1f} MiB  peak/body {peak / body:5.1f}  "
                      f"growth/body {growth / body:5.1f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
