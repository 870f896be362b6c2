#!/usr/bin/env python3
"""The Python peer: the benchmark workloads through the standard library's xmlrpc.client.

Same commands and the same one-line JSON reports as the C++ benchmark programs:
    peer_python.py encode-big RECORDS_JSON REPETITIONS
    peer_python.py decode-big BODY REPETITIONS
    peer_python.py decode-rss BODY
    peer_python.py small-call CALL_JSON RESPONSE CALLS REPETITIONS
    peer_python.py round-trip URL CALL_JSON CALLS IN_FLIGHT   (IN_FLIGHT threads)
"""

import base64
import json
import resource
import sys
import threading
import time
import xmlrpc.client

TOOL = "python"


def report(workload, **fields):
    print(json.dumps(dict(fields, workload=workload, tool=TOOL)), flush=True)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def time_repeated(repetitions, work):
    seconds = []
    for _ in range(repetitions):
        start = time.perf_counter()
        work()
        seconds.append(time.perf_counter() - start)
    return seconds


def cpu_seconds():
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


def peak_rss_kib():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss


def small_arguments(call):
    return (call["int"], call["string"], call["double"])


def encode_big(records_path, repetitions):
    records = json.loads(read(records_path))
    for r in records:
        r["blob"] = xmlrpc.client.Binary(base64.b64decode(r["blob"]))
    size = 0

    def work():
        nonlocal size
        size = len(xmlrpc.client.dumps((records,), "bench.store").encode("utf-8"))

    seconds = time_repeated(int(repetitions), work)
    report("encode-big", seconds=seconds, bytes=size)


def decode_big(body_path, repetitions):
    body = read(body_path)
    seconds = time_repeated(int(repetitions), lambda: xmlrpc.client.loads(body))
    report("decode-big", seconds=seconds, bytes=len(body))


def decode_rss(body_path):
    body = read(body_path)
    before = peak_rss_kib()
    xmlrpc.client.loads(body)
    report("decode-rss", bytes=len(body), rss_before_kib=before, peak_rss_kib=peak_rss_kib())


def small_call(call_path, response_path, calls, repetitions):
    call = json.loads(read(call_path))
    response = read(response_path)
    calls = int(calls)

    def work():
        for _ in range(calls):
            xmlrpc.client.dumps(small_arguments(call), call["method"]).encode("utf-8")
            xmlrpc.client.loads(response)

    report("small-call", seconds=time_repeated(int(repetitions), work), calls=calls)


def round_trip(url, call_path, calls, in_flight):
    """One thread per call in flight, each with its own proxy (and so its own connection)."""
    call = json.loads(read(call_path))
    calls, in_flight = int(calls), int(in_flight)
    proxies = [xmlrpc.client.ServerProxy(url) for _ in range(in_flight)]

    def run(proxy, count):
        method = getattr(proxy, call["method"])
        for _ in range(count):
            method(*small_arguments(call))

    def run_all(total):
        shares = [total // in_flight + (i < total % in_flight) for i in range(in_flight)]
        threads = [threading.Thread(target=run, args=(p, n)) for p, n in zip(proxies, shares)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()

    run_all(in_flight)  # connections are opened outside the measurement
    cpu_before = cpu_seconds()
    start = time.perf_counter()
    run_all(calls)
    seconds = time.perf_counter() - start
    report("round-trip", calls=calls, in_flight=in_flight, seconds=seconds,
           cpu_seconds=cpu_seconds() - cpu_before, peak_rss_kib=peak_rss_kib())


COMMANDS = {
    "encode-big": encode_big,
    "decode-big": decode_big,
    "decode-rss": decode_rss,
    "small-call": small_call,
    "round-trip": round_trip,
}

if __name__ == "__main__":
    if len(sys.argv) < 2 or sys.argv[1] not in COMMANDS:
        sys.exit(__doc__)
    COMMANDS[sys.argv[1]](*sys.argv[2:])
