#!/usr/bin/env python3
"""A real XML-RPC server for the tests, on Python's standard library only.

With --multicall it also serves system.multicall, as Python's own helper does.

Listens on 127.0.0.1 on a port the system picks, prints "PORT <n>" as its first line
on stdout, and serves concurrent requests until it is killed or its stdin closes (so it
dies with the test process that started it). It speaks HTTP/1.1 with keep-alive and
accepts every request path.

    xmlrpc_peer.py [--scgi] [--unix PATH] [--basic USER:PASSWORD]

--scgi speaks SCGI instead (one request a connection, answered with a Status header),
--unix listens on a Unix socket at PATH instead of a port, and prints "PORT 0".
--basic answers a request without those credentials with a 401 that asks for Basic and
closes the connection, as supervisord does.

Methods:
  echo(*args)        the list of its arguments
  add(a, b)          a + b
  fail(code, text)   a fault with that code and text
  headers()          {"path": request path, "headers": {lower-cased name: value}}
  sleep(seconds)     sleeps (at most 30 s), then returns seconds
  types(*args)       the Python type name of each argument: int, float, bool, str,
                     bytes, datetime, list, dict
  struct_answer()    STRUCT_ANSWER: a struct holding a value of every type
  array_answer()     ARRAY_ANSWER: the same values as an array, in key order
  last_body()        the raw body of the latest request other than last_body() itself,
                     as bytes (sent as base64); empty before the first request
  calls_running()    how many other calls the server is serving right now, so that a
                     test can know its requests arrived without waiting for a fixed time
  authorizations()   the Authorization header of every HTTP request so far, this one's
                     included ("" where there was none), 401 rounds included
  received(*args)    repr() of the arguments as a server with use_builtin_types reads
                     them, for what the echo would lose: integers beyond 32 bits, None,
                     CR (written raw, read back as LF); a fault for an extended date-time
"""

import argparse
import base64
import datetime
import os
import socketserver
import sys
import threading
import time
import xmlrpc.client
import xmlrpc.server

MAX_SLEEP_SECONDS = 30

STRUCT_ANSWER = {
    "int": 42,
    "negative": -2147483648,
    "bool": True,
    "double": -1.5,
    "string": "Gr\u00fc\u00dfe <&> \"quoted\"",
    "empty": "",
    "datetime": datetime.datetime(2024, 2, 29, 13, 45, 30),
    "base64": b"\x00\x01binary\xff",
    "array": [1, "two", 3.0, False],
    "struct": {"inner": {"deep": [True, {"deepest": 7}]}},
    "empty_array": [],
    "empty_struct": {},
}

ARRAY_ANSWER = [STRUCT_ANSWER[key] for key in sorted(STRUCT_ANSWER)]


class RequestState:
    """What the methods learn about the request being served and the ones before it."""

    def __init__(self):
        self.current = threading.local()
        self.lock = threading.Lock()
        self.last_body = b""
        self.authorizations = []
        self.running = 0

    def begin(self, handler, body):
        self.current.handler = handler
        self.current.body = body
        self.current.asks_for_last_body = False
        with self.lock:
            self.running += 1

    def end(self):
        # Runs after the method and before the response is written, so a client that
        # calls last_body() right after the answer always sees this request's body.
        with self.lock:
            self.running -= 1
            if not self.current.asks_for_last_body:
                self.last_body = self.current.body


STATE = RequestState()


class Handler(xmlrpc.server.SimpleXMLRPCRequestHandler):
    protocol_version = "HTTP/1.1"  # keeps connections open for reuse, as real servers do
    rpc_paths = ()  # accept every path; headers() reports which one was used
    required_authorization = None  # "Basic ..." when --basic is given

    def do_POST(self):
        given = self.headers.get("Authorization")
        with STATE.lock:
            STATE.authorizations.append(given or "")
        if self.required_authorization and given != self.required_authorization:
            self.rfile.read(int(self.headers.get("Content-Length", 0)))
            self.send_response(401)
            self.send_header("WWW-Authenticate", 'Basic realm="peer"')
            self.send_header("Content-Length", "0")
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
            return
        super().do_POST()

    def decode_request_content(self, data):
        STATE.begin(self, data)
        return super().decode_request_content(data)


class UnixHandler(Handler):
    disable_nagle_algorithm = False  # a TCP option

    def address_string(self):
        return "unix"  # a Unix socket's peer has no address


class ScgiHandler(socketserver.StreamRequestHandler):
    """One SCGI request: the netstring of header pairs, the body, then the response."""

    def handle(self):
        length = b""
        while not length.endswith(b":"):
            byte = self.rfile.read(1)
            if not byte:
                return
            length += byte
        block = self.rfile.read(int(length[:-1]) + 1)[:-1].split(b"\0")
        fields = dict(zip(block[0::2], block[1::2]))
        self.headers = {k.decode("latin-1"): v.decode("latin-1") for k, v in fields.items()}
        self.path = self.headers.get("REQUEST_URI", "")
        body = self.rfile.read(int(self.headers["CONTENT_LENGTH"]))
        STATE.begin(self, body)
        response = self.server._marshaled_dispatch(body)
        self.wfile.write(b"Status: 200 OK\r\nContent-Type: text/xml\r\nContent-Length: %d\r\n\r\n"
                         % len(response) + response)


class Dispatcher(xmlrpc.server.SimpleXMLRPCDispatcher):
    daemon_threads = True
    allow_reuse_address = True
    # Room for many clients connecting at once (load tests); the default queue of 5 drops
    # handshakes, and the kernel then resets connections the client already uses.
    request_queue_size = 1024
    logRequests = False

    def _marshaled_dispatch(self, data, dispatch_method=None, path=None):
        try:
            return super()._marshaled_dispatch(data, dispatch_method, path)
        finally:
            STATE.end()


def make_server(scgi, unix):
    """The server for the command line's choice of protocol and socket."""
    base = socketserver.ThreadingUnixStreamServer if unix else socketserver.ThreadingTCPServer
    handler = ScgiHandler if scgi else UnixHandler if unix else Handler

    class Server(Dispatcher, base):
        def __init__(self):
            Dispatcher.__init__(self, allow_none=False, encoding=None, use_builtin_types=False)
            base.__init__(self, unix or ("127.0.0.1", 0), handler)

    return Server()


def echo(*args):
    return list(args)


def add(a, b):
    return a + b


def fail(code, text):
    raise xmlrpc.client.Fault(code, text)


def headers():
    handler = STATE.current.handler
    fields = {}
    for name, value in handler.headers.items():
        name = name.lower()
        fields[name] = fields[name] + ", " + value if name in fields else value
    return {"path": handler.path, "headers": fields}


def sleep(seconds):
    time.sleep(min(max(seconds, 0), MAX_SLEEP_SECONDS))
    return seconds


# Without builtin types (the server's default) a date-time keeps the text the client sent,
# so echo gives it back unchanged: the standard library parses only the compact form.
RECEIVED_TYPE_NAMES = {xmlrpc.client.DateTime: "datetime", xmlrpc.client.Binary: "bytes"}


def types(*args):
    return [RECEIVED_TYPE_NAMES.get(type(arg), type(arg).__name__) for arg in args]


def struct_answer():
    return STRUCT_ANSWER


def array_answer():
    return ARRAY_ANSWER


def last_body():
    STATE.current.asks_for_last_body = True
    with STATE.lock:
        return STATE.last_body


def calls_running():
    with STATE.lock:
        return STATE.running - 1


def authorizations():
    with STATE.lock:
        return list(STATE.authorizations)


def received(*args):
    params, _ = xmlrpc.client.loads(STATE.current.body, use_builtin_types=True)
    return repr(list(params))


def main():
    options = argparse.ArgumentParser()
    options.add_argument("--scgi", action="store_true")
    options.add_argument("--unix")
    options.add_argument("--multicall", action="store_true")
    options.add_argument("--basic")
    arguments = options.parse_args()
    if arguments.basic:
        Handler.required_authorization = "Basic " + base64.b64encode(
            arguments.basic.encode()).decode()
    if arguments.unix and os.path.exists(arguments.unix):
        os.unlink(arguments.unix)
    server = make_server(arguments.scgi, arguments.unix)
    for method in (echo, add, fail, headers, sleep, types, struct_answer, array_answer,
                   last_body, calls_running, received, authorizations):
        server.register_function(method)
    if arguments.multicall:
        server.register_multicall_functions()

    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("PORT %d" % (0 if arguments.unix else server.server_address[1]), flush=True)

    # Returns when the test closes stdin or dies; leaving main ends the serving threads.
    sys.stdin.buffer.read()


if __name__ == "__main__":
    main()
