#!/usr/bin/env python3
"""A demo XML-RPC server for trying Ostrel, on Python's standard library only.

Usage: demo_server.py [PORT]   (default 8000; 0 picks a free port)

Listens on 127.0.0.1 only and prints "Listening on http://127.0.0.1:PORT/RPC2" once it
accepts calls. Methods:
  echo(...)          returns its parameters as they came, as one array
  add(a, b)          the sum of two numbers
  describe()         a struct: the server's name, version and methods
  countdown(n)       an array: n, n-1, ..., 1
  fail(code, text)   answers with the fault code and text it was given
  wait(seconds)      returns seconds, that many seconds later (calls run side by side)
and Python's system.listMethods, system.methodHelp, system.methodSignature and
system.multicall, so that "ostrel-call --list" can list them.
"""

import socketserver
import sys
import time
from xmlrpc.server import SimpleXMLRPCServer, SimpleXMLRPCRequestHandler
import xmlrpc.client

METHODS = ["echo", "add", "describe", "countdown", "fail", "wait"]


def echo(*params):
    """Returns its parameters as they came, as one array."""
    return list(params)


def add(a, b):
    """Returns the sum of two numbers."""
    return a + b


def describe():
    """Returns a struct: the server's name, version and methods."""
    return {"name": "Ostrel demo server", "version": 1, "methods": METHODS}


def countdown(n):
    """Returns an array: n, n-1, ..., 1."""
    return list(range(n, 0, -1))


def fail(code, text):
    """Answers with the fault code and text it was given."""
    raise xmlrpc.client.Fault(code, text)


def wait(seconds):
    """Returns seconds, that many seconds later."""
    time.sleep(seconds)
    return seconds


class Server(socketserver.ThreadingMixIn, SimpleXMLRPCServer):
    daemon_threads = True


class QuietHandler(SimpleXMLRPCRequestHandler):
    def log_message(self, format, *args):
        pass


def main():
    port = int(sys.argv[1]) if len(sys.argv) > 1 else 8000
    # Without builtin types, date-times keep the text the client sent, so echo returns
    # it unchanged whatever ISO 8601 form it has.
    with Server(("127.0.0.1", port), requestHandler=QuietHandler,
                            logRequests=False) as server:
        for name in METHODS:
            server.register_function(globals()[name], name)
        server.register_introspection_functions()
        server.register_multicall_functions()
        print("Listening on http://127.0.0.1:%d/RPC2" % server.server_address[1], flush=True)
        try:
            server.serve_forever()
        except KeyboardInterrupt:
            pass


if __name__ == "__main__":
    main()
