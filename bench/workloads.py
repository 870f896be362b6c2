#!/usr/bin/env python3
"""Writes the benchmark workloads, the same bytes for every tool, from a fixed seed.

    workloads.py OUTDIR [--records N]

OUTDIR/records.json     the records of encode-big, as plain JSON (blob in Base64)
OUTDIR/decode-big.xml   the same records as one methodResponse, made by xmlrpc.client
OUTDIR/small-call.json  the arguments of small-call: an int, a string and a double
OUTDIR/small.xml        the 141-byte methodResponse of small-call and round-trip
OUTDIR/value-dense.xml  one array of 50 empty values per record: the most values per byte
OUTDIR/member-dense.xml one struct of 10 members with empty values per record, each member
                        named by its number: the most members per byte
OUTDIR/shape-*.xml      the shapes that cost the decoder the most time per byte (SHAPES),
                        of about 100 bytes per record, and the hostile start tag of
                        100,000 attributes
"""

import argparse
import base64
import json
import os
import random
import xmlrpc.client

SEED = 20240517
WORDS = ["alpha", "bravo", "delta", "echo", "kilo", "lima", "oscar", "sierra", "tango", "zulu"]
SMALL_CALL = {"method": "bench.small", "int": 42, "string": "hello, world", "double": 3.25}
SMALL_RESPONSE_SIZE = 141


def make_records(count):
    rng = random.Random(SEED)
    records = []
    for i in range(count):
        first, second = rng.sample(WORDS, 2)
        records.append({
            "id": i,
            # The markup characters make every encoder protect the text.
            "name": f"{first.title()} & {second.title()} <{rng.randrange(10**6):06d}>",
            "score": round(rng.uniform(-1000.0, 1000.0), 3),
            "active": rng.random() < 0.5,
            "tags": [rng.choice(WORDS) for _ in range(3)],
            "blob": bytes(rng.randrange(256) for _ in range(24)),
        })
    return records


def as_xmlrpc(record):
    return dict(record, blob=xmlrpc.client.Binary(record["blob"]))


def as_json(record):
    return dict(record, blob=base64.b64encode(record["blob"]).decode("ascii"))


def small_response():
    def response(text):
        return xmlrpc.client.dumps((text,), methodresponse=True).encode("utf-8")

    overhead = len(response(""))
    return response("x" * (SMALL_RESPONSE_SIZE - overhead))


def value_dense(count):
    return ("<?xml version='1.0'?>\n<methodResponse><params><param><value><array><data>"
            + "<value/>" * count
            + "</data></array></value></param></params></methodResponse>\n").encode("ascii")


def member_dense(count):
    members = "".join(f"<member><name>{i}</name><value/></member>" for i in range(count))
    return ("<?xml version='1.0'?>\n<methodResponse><params><param><value><struct>" + members
            + "</struct></value></param></params></methodResponse>\n").encode("ascii")


def response_of(value):
    return ("<?xml version='1.0'?>\n<methodResponse><params><param>" + value
            + "</param></params></methodResponse>\n").encode("ascii")


def repeated(piece, size):
    return piece * max(1, size // len(piece))


# Costly shapes, each written for a body of about `size` bytes. Those past the markup
# check's bounds are refused, and should be at once.
SHAPES = {
    "many attributes": lambda size: (
        "<methodResponse" + "".join(f" a{i}='1'" for i in range(size // 10))
        + "><params/></methodResponse>").encode("ascii"),
    "long names": lambda size: response_of(
        "<value><array><data>" + repeated("<value><" + "n" * 4000 + "/></value>", size)
        + "</data></array></value>"),
    "long comments": lambda size: response_of(
        "<value><array><data><!--" + "c" * size + "--><value/></data></array></value>"),
    "many references": lambda size: response_of(
        "<value><string>" + repeated("&#x1F600;&#233;&amp;", size) + "</string></value>"),
    "deep nesting": lambda size: response_of(
        "<value><array><data>"
        + repeated("<value><array><data>" * 80 + "</data></array></value>" * 80, size)
        + "</data></array></value>"),
    "many tiny values": lambda size: response_of(
        "<value><array><data>" + repeated("<value><i4>1</i4></value>", size)
        + "</data></array></value>"),
    "elements in a string": lambda size: response_of(
        "<value><string>" + repeated("x<b/>", size) + "</string></value>"),
    "processing instructions": lambda size: response_of(
        "<value><array><data>" + repeated("<?a?>", size) + "</data></array></value>"),
}
HOSTILE_ATTRIBUTES = 100000


def shape_file(name):
    return "shape-" + name.replace(" ", "-") + ".xml"


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("outdir")
    parser.add_argument("--records", type=int, default=20000)
    args = parser.parse_args()
    os.makedirs(args.outdir, exist_ok=True)

    records = make_records(args.records)
    write(os.path.join(args.outdir, "records.json"),
          json.dumps([as_json(r) for r in records]).encode("ascii"))
    big = xmlrpc.client.dumps(([as_xmlrpc(r) for r in records],), methodresponse=True)
    write(os.path.join(args.outdir, "decode-big.xml"), big.encode("utf-8"))
    write(os.path.join(args.outdir, "small-call.json"), json.dumps(SMALL_CALL).encode("ascii"))
    small = small_response()
    assert len(small) == SMALL_RESPONSE_SIZE
    write(os.path.join(args.outdir, "small.xml"), small)
    write(os.path.join(args.outdir, "value-dense.xml"), value_dense(50 * args.records))
    write(os.path.join(args.outdir, "member-dense.xml"), member_dense(10 * args.records))
    for name, shape in SHAPES.items():
        write(os.path.join(args.outdir, shape_file(name)), shape(100 * args.records))
    write(os.path.join(args.outdir, "hostile-attributes.xml"),
          SHAPES["many attributes"](10 * HOSTILE_ATTRIBUTES))


if __name__ == "__main__":
    main()
