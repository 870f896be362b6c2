#!/usr/bin/env python3
"""Rebuilds the benchmarks, runs every workload for Ostrel's Qt 5 and Qt 6 builds, xmlrpc-c
and Python, and prints one table of medians with the ratios Ostrel/peer against the goals.

    bench/run.py                 full run (about ten minutes)
    bench/run.py --smoke         tiny sizes, one repetition: shows that everything still runs

Each --build-dir is one flavour of Ostrel (by default build/ for Qt 5 and build-qt6/ for
Qt 6; a folder not configured yet is configured for Qt 6 when its name ends in "-qt6").

The round trips go to an nginx started here on 127.0.0.1 (config in a temporary folder),
which reads each request body and answers with a fixed response, and Ostrel's also over
SCGI to bench/scgi_peer.cpp, which answers the same way, one request a connection; client
and server are pinned to separate cores when taskset exists. With valgrind installed, callgrind counts the
instructions of a round trip for Ostrel and xmlrpc-c. A peer that is not installed is left
out. Every report of the run is kept in BUILD_DIR/bench/results.json.
"""

import argparse
import json
import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

import workloads

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
OSTRELS = {"5": "ostrel", "6": "ostrel-qt6"}
# "floor" is libcurl alone with Ostrel's options (floor_bench.cpp), for round trips only.
TOOLS = list(OSTRELS.values()) + ["xmlrpc-c", "python", "floor"]
PEERS = ["xmlrpc-c", "python", "floor"]
TOOL_HEADINGS = {"ostrel": "ostrel (Qt 5)", "ostrel-qt6": "ostrel (Qt 6)"}

# Sizes of a full run and of a smoke run.
FULL = dict(records=20000, repetitions=7, small_calls=20000, sequential_calls=20000,
            parallel_calls=50000, parallel=64, memory_in_flight=256, memory_calls=5000, runs=3,
            instruction_calls=(200, 2200))
SMOKE = dict(records=50, repetitions=1, small_calls=10, sequential_calls=10,
             parallel_calls=20, parallel=4, memory_in_flight=8, memory_calls=16, runs=1,
             instruction_calls=(5, 10))
# DecodedResponse::InvalidMarkup, the outcome of a refused body.
INVALID_MARKUP = 2
# The response shapes that cost the decoder the most memory per byte.
DENSE_SHAPES = ["value-dense", "member-dense"]


def log(text):
    print(text, file=sys.stderr, flush=True)


class Placement:
    """Cores for the client and for the server, so that they do not compete."""

    def __init__(self):
        cores = sorted(os.sched_getaffinity(0))
        self.taskset = shutil.which("taskset") if len(cores) >= 2 else None
        if len(cores) >= 4:
            self.client, self.server = [cores[1]], cores[2:4]
        else:
            self.client, self.server = cores[:1], cores[1:2] or cores[:1]

    def wrap(self, command, cores):
        if not self.taskset:
            return command
        return [self.taskset, "-c", ",".join(map(str, cores))] + command


def configured_qt(build_dir):
    """The Qt major version a build folder is (or will be) configured for."""
    cache = os.path.join(build_dir, "CMakeCache.txt")
    if not os.path.exists(cache):
        return "6" if build_dir.endswith("-qt6") else "5"
    with open(cache) as lines:
        for line in lines:
            if line.startswith("OSTREL_QT_MAJOR:"):
                return line.strip().split("=", 1)[1]
    return "5"


def build(build_dir, jobs):
    if not os.path.exists(os.path.join(build_dir, "CMakeCache.txt")):
        subprocess.run(["cmake", "-S", ROOT, "-B", build_dir, "-DOSTREL_BUILD_BENCH=ON",
                        f"-DOSTREL_QT_MAJOR={configured_qt(build_dir)}"],
                       check=True, stdout=subprocess.DEVNULL)
    targets = ["ostrel_bench"]
    if xmlrpcc_configured(build_dir):
        targets.append("xmlrpcc_bench")
    subprocess.run(["cmake", "--build", build_dir, "-j", str(jobs), "--target"] + targets,
                   check=True, stdout=subprocess.DEVNULL)


def xmlrpcc_configured(build_dir):
    with open(os.path.join(build_dir, "CMakeCache.txt")) as cache:
        return any(line.startswith("XMLRPCC_CLIENT_LIBRARY:") and "NOTFOUND" not in line
                   for line in cache)


class Runner:
    def __init__(self, build_dirs, placement):
        self.placement = placement
        self.build_dirs = build_dirs
        self.commands = {"python": [sys.executable, os.path.join(HERE, "peer_python.py")]}
        for build_dir in reversed(build_dirs):
            self.commands[OSTRELS[configured_qt(build_dir)]] = [
                os.path.join(build_dir, "bench", "ostrel_bench")]
            for tool, program in (("xmlrpc-c", "xmlrpcc_bench"), ("floor", "floor_bench")):
                path = os.path.join(build_dir, "bench", program)
                if os.path.exists(path):
                    self.commands[tool] = [path]

    def tools(self):
        return [t for t in TOOLS if t in self.commands]

    def ostrels(self):
        return [t for t in self.tools() if t in OSTRELS.values()]

    def run(self, tool, *args):
        command = self.placement.wrap(self.commands[tool] + [str(a) for a in args],
                                      self.placement.client)
        out = subprocess.run(command, check=True, stdout=subprocess.PIPE, text=True).stdout
        return json.loads(out.strip().splitlines()[-1])


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Nginx:
    """nginx on 127.0.0.1: /RPC2 reads the whole request and proxies it to /answer of the
    same server, which answers 200 with the fixed response."""

    def __init__(self, response, placement):
        self.dir = tempfile.mkdtemp(prefix="ostrel-bench-nginx-")
        self.port = free_port()
        self.url = f"http://127.0.0.1:{self.port}/RPC2"
        body = response.decode("utf-8").replace("\\", "\\\\").replace("'", "\\'")
        temp = "".join(f"    {kind}_temp_path {self.dir}/{kind};\n"
                       for kind in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
        config = f"""worker_processes {len(placement.server)};
pid {self.dir}/nginx.pid;
error_log {self.dir}/error.log warn;
daemon off;
events {{ worker_connections 4096; }}
http {{
    access_log off;
{temp}    upstream answer {{ server 127.0.0.1:{self.port}; keepalive 512; }}
    server {{
        listen 127.0.0.1:{self.port} backlog=4096;
        keepalive_requests 10000000;
        location = /RPC2 {{
            proxy_pass http://answer/answer;
            proxy_http_version 1.1;
            proxy_set_header Connection "";
        }}
        location = /answer {{
            default_type text/xml;
            return 200 '{body}';
        }}
    }}
}}
"""
        path = os.path.join(self.dir, "nginx.conf")
        with open(path, "w") as f:
            f.write(config)
        command = placement.wrap([shutil.which("nginx") or "/usr/sbin/nginx", "-p", self.dir,
                                  "-c", path], placement.server)
        self.process = subprocess.Popen(command, stderr=subprocess.DEVNULL)
        self.wait_until_listening()

    def wait_until_listening(self):
        for _ in range(100):
            if self.process.poll() is not None:
                raise RuntimeError(f"nginx exited; see {self.dir}/error.log")
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("nginx does not listen")

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)
        shutil.rmtree(self.dir, ignore_errors=True)


class ScgiPeer:
    """bench/scgi_peer on 127.0.0.1, answering every SCGI request with the fixed response."""

    def __init__(self, program, response_path, placement):
        self.process = subprocess.Popen(placement.wrap([program, response_path],
                                                       placement.server),
                                        stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        if not line.startswith("PORT "):
            self.process.kill()
            raise RuntimeError(f"scgi_peer did not start: {line!r}")
        self.url = f"scgi://127.0.0.1:{int(line.split()[1])}/RPC2"

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)


def round_trips_over_scgi(runner, sizes, work, record):
    """The round trips of each Ostrel to the SCGI peer, beside those over HTTP."""
    program = os.path.join(runner.build_dirs[0], "bench", "scgi_peer")
    if not os.path.exists(program):
        log("scgi_peer not built: no SCGI round trips")
        return
    peer = ScgiPeer(program, work["small"], runner.placement)
    try:
        for tool in runner.ostrels():
            log(f"round trips over SCGI: {tool}")
            for key, calls, in_flight in (("rt-1-scgi", sizes["sequential_calls"], 1),
                                          ("rt-n-scgi", sizes["parallel_calls"],
                                           sizes["parallel"])):
                record(key, tool, "round-trip", peer.url, work["call"], calls, in_flight,
                       runs=sizes["runs"])
    finally:
        peer.stop()


def nginx_available():
    return shutil.which("nginx") or os.path.exists("/usr/sbin/nginx")


def measure(runner, sizes, work):
    """Runs every workload; returns {(workload, tool): [report, ...]}."""
    results = {}

    def record(key, tool, *args, runs=1):
        for _ in range(runs):
            results.setdefault((key, tool), []).append(runner.run(tool, *args))

    reps = sizes["repetitions"]
    for tool in runner.tools():
        if tool == "floor":
            continue
        log(f"codec workloads: {tool}")
        record("encode-big", tool, "encode-big", work["records"], reps)
        record("decode-big", tool, "decode-big", work["big"], max(1, reps // 2))
        record("decode-rss", tool, "decode-rss", work["big"])
        for shape in DENSE_SHAPES:
            record(f"decode-rss-{shape}", tool, "decode-rss", work[shape])
        record("small-call", tool, "small-call", work["call"], work["small"],
               sizes["small_calls"], reps)
    for tool in runner.ostrels():
        record("stack", tool, "stack")
        for shape in workloads.SHAPES:
            record(f"decode-shape-{shape}", tool, "decode-shape", work[f"shape {shape}"], reps)
        record("hostile-attributes", tool, "decode-shape", work["hostile attributes"], reps)
    if not nginx_available():
        log("nginx not found: no round trips")
        return results
    server = Nginx(open(work["small"], "rb").read(), runner.placement)
    try:
        for tool in runner.tools():
            log(f"round trips: {tool}")
            # The floor sends the request bytes of Ostrel's call as they are.
            call = work["request"] if tool == "floor" else work["call"]
            for key, calls, in_flight in (
                    ("rt-1", sizes["sequential_calls"], 1),
                    ("rt-n", sizes["parallel_calls"], sizes["parallel"]),
                    ("rt-mem", sizes["memory_calls"], sizes["memory_in_flight"])):
                record(key, tool, "round-trip", server.url, call, calls, in_flight,
                       runs=sizes["runs"])
        # Ostrel's other round trips: held through start() with lambdas, and the floor's
        # request bytes through the transport alone.
        variants = (("held", "round-trip-held", work["call"]),
                    ("transport", "round-trip-transport", work["request"]))
        for tool in runner.ostrels():
            for variant, command, call in variants:
                log(f"round trips, {variant}: {tool}")
                for key, calls, in_flight in (("rt-1", sizes["sequential_calls"], 1),
                                              ("rt-n", sizes["parallel_calls"],
                                               sizes["parallel"])):
                    record(f"{key}-{variant}", tool, command, server.url, call, calls,
                           in_flight, runs=sizes["runs"])
        if valgrind_available():
            for tool in runner.ostrels() + ["xmlrpc-c", "floor"]:
                if tool in runner.commands:
                    log(f"instructions per call: {tool}")
                    call = work["request"] if tool == "floor" else work["call"]
                    results[("rt-instructions", tool)] = [
                        instructions_per_call(runner, tool, server.url, call, sizes)]
            for tool in runner.ostrels():
                log(f"instructions per call through the transport alone: {tool}")
                results[("rt-instructions-transport", tool)] = [instructions_per_call(
                    runner, tool, server.url, work["request"], sizes, "round-trip-transport")]
    finally:
        server.stop()
    round_trips_over_scgi(runner, sizes, work, record)
    return results


def valgrind_available():
    return shutil.which("valgrind") is not None


def instructions_per_call(runner, tool, url, call, sizes, command_name="round-trip"):
    """Callgrind's count of instructions per call, 1 in flight: the difference of two runs,
    so that start-up and warm-up cancel out."""
    counts = []
    for calls in sizes["instruction_calls"]:
        with tempfile.TemporaryDirectory(prefix="ostrel-bench-callgrind-") as folder:
            command = ["valgrind", "--tool=callgrind", f"--callgrind-out-file={folder}/out"]
            command += runner.commands[tool] + [command_name, url, call, str(calls), "1"]
            run = subprocess.run(command, check=True, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE, text=True)
            counts.append(int(re.search(r"Collected : (\d+)", run.stderr).group(1)))
    few, many = sizes["instruction_calls"]
    return {"instructions": (counts[1] - counts[0]) / (many - few)}


def median(reports, field):
    values = []
    for r in reports:
        values.extend(r[field] if isinstance(r[field], list) else [r[field]])
    return statistics.median(values)


class Table:
    """One column per tool, then the ratios of each Ostrel flavour's figure over each
    peer's, then the verdicts on the goals, each Ostrel flavour's in turn."""

    def __init__(self, tools):
        self.tools = tools
        self.ostrels = [t for t in tools if t in OSTRELS.values()]
        self.rows = []

    def add(self, label, values, text, goals, cells=None):
        """values: {tool: figure}; text formats a figure, or cells gives each tool's cell;
        goals: [(peer, kind, limit)] with kind one of ">=", ">", "<=" and "<", applied to
        the ratio, or to each Ostrel's own figure when peer is None."""
        cells = cells or {t: text(v) for t, v in values.items()}
        row = [label] + [cells.get(t, "-") for t in self.tools]
        for ostrel in self.ostrels:
            for peer in PEERS:
                if peer in values and ostrel in values and values[peer]:
                    row.append(f"{values[ostrel] / values[peer]:.3g}")
                else:
                    row.append("-")
        verdicts = []
        for ostrel in self.ostrels:
            for peer, kind, limit in goals:
                if ostrel not in values or (peer and not values.get(peer)):
                    continue
                figure = values[ostrel] / values[peer] if peer else values[ostrel]
                met = {">=": figure >= limit, ">": figure > limit, "<=": figure <= limit,
                       "<": figure < limit}[kind]
                subject = f"{TOOL_HEADINGS[ostrel]}" + (f"/{peer}" if peer else "")
                verdicts.append(f"{subject} {kind} {limit}: {'met' if met else 'MISSED'}")
        row.append("; ".join(verdicts))
        self.rows.append(row)

    def render(self):
        header = (["Workload: figure"] + [TOOL_HEADINGS.get(t, t) for t in self.tools]
                  + [f"{TOOL_HEADINGS[o]}/{p}" for o in self.ostrels for p in PEERS] + ["Goal"])
        lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
        lines += ["| " + " | ".join(row) + " |" for row in self.rows]
        return "\n".join(lines)


def build_table(results, tools, sizes):
    def per_tool(key, figure):
        return {t: figure(results[(key, t)]) for t in tools if (key, t) in results}

    def ostrels_only(key, figure):
        return {t: figure(results[(key, t)]) for t in OSTRELS.values() if (key, t) in results}

    def per_second(reports):
        return 1 / median(reports, "seconds")

    def megabytes_per_second(reports):
        return reports[0]["bytes"] * per_second(reports) / 1e6

    def calls_per_second(reports):
        return statistics.median(r["calls"] / r["seconds"] for r in reports)

    def cpu_per_call(reports):
        return statistics.median(r["cpu_seconds"] / r["calls"] * 1e6 for r in reports)

    table = Table(tools)
    # Each tool writes its own markup, so speeds are compared as documents per second of
    # the same input; the cells also show each tool's own output rate.
    encodes = per_tool("encode-big", per_second)
    table.add("encode-big: encodes/s (output MB/s)", encodes, None,
              [("xmlrpc-c", ">=", 3.0), ("python", ">=", 7.0)],
              cells={t: f"{v:.1f}/s ({megabytes_per_second(results[('encode-big', t)]):.0f} MB/s)"
                     for t, v in encodes.items()})
    table.add("decode-big: input MB/s", per_tool("decode-big", megabytes_per_second),
              "{:.1f} MB/s".format, [("xmlrpc-c", ">=", 3.0), ("python", ">=", 1.4)])

    def direct_over_dom(reports):
        return median(reports, "seconds") / median(reports, "dom_path_seconds")

    def overhead(reports):
        return median(reports, "dom_path_seconds") / median(reports, "dom_seconds")

    def precheck_share(reports):
        return median(reports, "precheck_seconds") / median(reports, "dom_path_seconds") * 100

    table.add("decode-big: direct path / DOM path",
              ostrels_only("decode-big", direct_over_dom), "{:.2f}".format, [])
    table.add("decode-big: DOM path / (setContent + DOM walk)",
              ostrels_only("decode-big", overhead), "{:.2f}".format, [(None, "<=", 1.25)])
    table.add("decode-big: markup pre-check, % of DOM path",
              ostrels_only("decode-big", precheck_share), "{:.1f} %".format, [(None, "<=", 5.0)])
    table.add("stack: bytes per nesting level (decode path)",
              ostrels_only("stack", lambda r: r[0]["bytes_per_level"]), "{:.0f} B".format, [])
    table.add("stack: deepest accepted response",
              ostrels_only("stack", lambda r: r[0]["deepest_accepted_bytes"] / 1024),
              "{:.0f} KiB".format, [])

    def rss_multiple(reports):
        r = reports[0]
        return (r["peak_rss_kib"] - r["rss_before_kib"]) * 1024 / r["bytes"]

    table.add("decode-big: peak RSS growth / body size", per_tool("decode-rss", rss_multiple),
              "{:.1f} x".format, [(None, "<=", 3.0)])
    for shape in DENSE_SHAPES:
        table.add(f"{shape}: peak RSS growth / body size",
                  per_tool(f"decode-rss-{shape}", rss_multiple), "{:.1f} x".format,
                  [(None, "<=", 8.0)])

    def microseconds_per_kib(reports):
        return median(reports, "seconds") * 1e6 / (reports[0]["bytes"] / 1024)

    for shape in workloads.SHAPES:
        table.add(f"{shape}: µs per KiB decoded (or refused)",
                  ostrels_only(f"decode-shape-{shape}", microseconds_per_kib),
                  "{:.1f} µs".format, [])

    def refused_in(reports):
        if reports[0]["kind"] != INVALID_MARKUP:
            sys.exit("the start tag of many attributes was not refused")
        return median(reports, "seconds")

    table.add(f"start tag of {workloads.HOSTILE_ATTRIBUTES:,} attributes: seconds to refuse",
              ostrels_only("hostile-attributes", refused_in), "{:.4f} s".format,
              [(None, "<=", 1.0)])

    def small_us(reports):
        return median(reports, "seconds") / reports[0]["calls"] * 1e6

    table.add("small-call: µs per call", per_tool("small-call", small_us), "{:.2f} µs".format,
              [("xmlrpc-c", "<=", 1.0)])

    n = sizes["parallel"]
    for key, label in (("rt-1", "1 in flight"), ("rt-n", f"{n} in flight")):
        table.add(f"round-trip, {label}: calls/s", per_tool(key, calls_per_second),
                  "{:,.0f}/s".format, [("xmlrpc-c", ">=", 1.25), ("python", ">", 1.0)])
        table.add(f"round-trip, {label}: CPU per call", per_tool(key, cpu_per_call),
                  "{:.1f} µs".format,
                  [("xmlrpc-c", "<=", 0.8), ("python", "<", 1.0), ("floor", "<=", 1.25)])
    for key, label in (("rt-1", "1 in flight"), ("rt-n", f"{n} in flight")):
        table.add(f"round-trip over SCGI, {label}: calls/s",
                  ostrels_only(f"{key}-scgi", calls_per_second), "{:,.0f}/s".format, [])
        scgi = ostrels_only(f"{key}-scgi", cpu_per_call)
        http = ostrels_only(key, cpu_per_call)
        table.add(f"round-trip over SCGI, {label}: CPU per call", scgi, "{:.1f} µs".format,
                  [])
        table.add(f"round-trip, {label}: CPU per call over SCGI / over HTTP",
                  {t: scgi[t] / http[t] for t in scgi if t in http}, "{:.2f}".format, [])
    for key, label in (("rt-1", "1 in flight"), ("rt-n", f"{n} in flight")):
        held = ostrels_only(f"{key}-held", cpu_per_call)
        strings = ostrels_only(key, cpu_per_call)
        table.add(f"round-trip, {label}: CPU per call held with lambdas / SLOT() form",
                  {t: held[t] / strings[t] for t in held if t in strings},
                  "{:.3f}".format, [(None, "<=", 1.05)])
    table.add("round-trip, 1 in flight: instructions per call (callgrind)",
              per_tool("rt-instructions", lambda reports: reports[0]["instructions"]),
              "{:,.0f}".format, [("xmlrpc-c", "<=", 1.0)])
    # The layers between the floor and a whole call: the transport in Qt's event loop, then
    # the query, the codec and the client.
    for key, label in (("rt-1", "1 in flight"), ("rt-n", f"{n} in flight")):
        transport = ostrels_only(f"{key}-transport", cpu_per_call)
        table.add(f"round-trip through the transport alone, {label}: CPU per call",
                  transport, "{:.1f} µs".format, [])
        if (key, "floor") in results:
            floor = cpu_per_call(results[(key, "floor")])
            table.add(f"round-trip through the transport alone, {label}: CPU per call / floor",
                      {t: v / floor for t, v in transport.items()}, "{:.2f}".format, [])
    table.add("round-trip through the transport alone, 1 in flight: instructions per call",
              ostrels_only("rt-instructions-transport",
                           lambda reports: reports[0]["instructions"]), "{:,.0f}".format, [])

    m = sizes["memory_in_flight"]

    def memory_per_call(tool):
        many = statistics.median(r["peak_rss_kib"] for r in results[("rt-mem", tool)])
        one = statistics.median(r["peak_rss_kib"] for r in results[("rt-1", tool)])
        return (many - one) / (m - 1)

    memory = {t: memory_per_call(t) for t in tools
              if ("rt-mem", t) in results and ("rt-1", t) in results}
    table.add(f"round-trip: peak RSS per call in flight ({m} vs 1)", memory,
              "{:.1f} KiB".format, [(None, "<", 16.0)])
    return table


def machine():
    model = "unknown CPU"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    return f"{os.cpu_count()} CPUs ({model})"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--smoke", action="store_true", help="tiny sizes, one repetition")
    parser.add_argument("--build-dir", action="append", dest="build_dirs",
                        help="a build folder of one flavour; may be given for each")
    parser.add_argument("--no-build", action="store_true", help="use the programs as built")
    parser.add_argument("--jobs", type=int, default=min(8, os.cpu_count() or 1))
    parser.add_argument("--strict", action="store_true",
                        help="fail unless both peers and nginx are there")
    args = parser.parse_args()
    sizes = SMOKE if args.smoke else FULL
    build_dirs = [os.path.abspath(d) for d in args.build_dirs
                  or [os.path.join(ROOT, "build"), os.path.join(ROOT, "build-qt6")]]
    build_dir = build_dirs[0]

    if not args.no_build:
        for d in build_dirs:
            log(f"building {d}")
            build(d, args.jobs)
    workdir = os.path.join(build_dir, "bench", "workloads-smoke" if args.smoke else "workloads")
    subprocess.run([sys.executable, os.path.join(HERE, "workloads.py"), workdir,
                    "--records", str(sizes["records"])], check=True)
    work = {name: os.path.join(workdir, file) for name, file in (
        ("records", "records.json"), ("big", "decode-big.xml"), ("call", "small-call.json"),
        ("small", "small.xml"))}
    work.update({shape: os.path.join(workdir, f"{shape}.xml") for shape in DENSE_SHAPES})
    work.update({f"shape {shape}": os.path.join(workdir, workloads.shape_file(shape))
                 for shape in workloads.SHAPES})
    work["hostile attributes"] = os.path.join(workdir, "hostile-attributes.xml")

    placement = Placement()
    runner = Runner(build_dirs, placement)
    # The floor's request: the bytes Ostrel writes for the small call.
    work["request"] = os.path.join(workdir, "small-call-request.xml")
    subprocess.run(runner.commands[runner.ostrels()[0]]
                   + ["request-bytes", work["call"], work["request"]], check=True)
    wanted = [OSTRELS[configured_qt(d)] for d in build_dirs] + PEERS
    if args.strict and (sorted(runner.tools()) != sorted(wanted) or not nginx_available()):
        sys.exit("a peer or nginx is missing: " + ", ".join(runner.tools()))
    results = measure(runner, sizes, work)
    with open(os.path.join(build_dir, "bench", "results.json"), "w") as f:
        json.dump([{"key": k, "tool": t, "reports": r} for (k, t), r in results.items()], f)
    table = build_table(results, runner.tools(), sizes)
    print(f"{time.strftime('%Y-%m-%d')}, {machine()}, "
          f"{'smoke run' if args.smoke else 'medians of ' + str(sizes['repetitions']) + ' repetitions'}"
          f"; client on cores {placement.client}, nginx on {placement.server}"
          f"{'' if placement.taskset else ' (not pinned)'}\n")
    print(table.render())


if __name__ == "__main__":
    main()
