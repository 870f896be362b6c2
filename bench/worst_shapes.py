#!/usr/bin/env python3
"""Peak memory of a decode per body byte for the costliest response shapes.

    worst_shapes.py OSTREL_BENCH [--megabytes N]

Writes each shape at about N MB (8 by default) to a temporary directory, decodes it with
`OSTREL_BENCH decode-rss` in a process of its own and prints the peak resident size,
whole and as a multiple of the body: as it is; with a comment between every two elements;
with a character reference in every value; declared ISO-8859-1, all of which the direct
decoder takes; and with a document type before the root element, which sends the same
values through the DOM path, as any server can. The default response-size bound is chosen
from the worst multiple of the direct path, and the DOM path's own bound from its worst
(see the README).
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile

HEAD = b"<?xml version=\"1.0\"?><methodResponse><params><param><value>"
TAIL = b"</value></param></params></methodResponse>"


def as_is(head, content):
    return head + content


def commented(head, content):
    return head + content.replace(b"><", b"><!--c--><")


def referenced(head, content):
    return head + content.replace(b"<value/>", b"<value>&#65;</value>")


def latin1(head, content):
    return head.replace(b"?>", b" encoding=\"ISO-8859-1\"?>", 1) + content


def through_dom(head, content):
    # A document type before the root: only the DOM path reads one.
    return head.replace(b"?>", b"?><!DOCTYPE methodResponse>", 1) + content


VARIANTS = {"as is": as_is, "comments": commented, "references": referenced,
            "Latin-1": latin1, "DOM path": through_dom}
# Nested values within the decoder's nesting limit (256 elements, three per level, and
# the envelope; see markupcheck_p.h).
LEGAL_DEPTH_LEVELS = 80


def array_of(items):
    return b"<array><data>" + items + b"</data></array>"


def value_dense(size):
    return array_of(b"<value/>" * (size // 8))


def member_dense(size):
    # Members named by their numbers, so that every one of them is kept.
    members, written, number = [], 0, 0
    while written < size:
        member = b"<member><name>%d</name><value/></member>" % number
        members.append(member)
        written += len(member)
        number += 1
    return b"<struct>" + b"".join(members) + b"</struct>"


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
            for path_name, variant in VARIANTS.items():
                path = os.path.join(directory, "shape.xml")
                with open(path, "wb") as out:
                    out.write(variant(HEAD, content) + TAIL)
                figures = measure(args.bench, path)
                body = figures["bytes"]
                peak = figures["peak_rss_kib"] * 1024
                growth = peak - figures["rss_before_kib"] * 1024
                print(f"{name:16} {path_name:10} body {body / 1e6:6.1f} MB  "
                      f"peak {peak / 2**20:7.1f} MiB  peak/body {peak / body:5.1f}  "
                      f"growth/body {growth / body:5.1f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
