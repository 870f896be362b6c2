#!/usr/bin/env python3
"""An HTTPS server for the tests of trust, on Python's standard library only.

    tls_peer.py CERT KEY [--no-tickets] [--close]

Listens on 127.0.0.1 on a port the system picks, prints "PORT <n>" as its first line on
stdout, then "HANDSHAKE resumed" or "HANDSHAKE full" for each TLS connection, and
answers every POST with the body "trusted". One TLS context serves every connection, so
that a session ticket issued on one connection resumes on another. --no-tickets issues
none; --close closes each connection after its response. Runs until its stdin closes.
"""

import http.server
import ssl
import sys
import threading


def main():
    cert, key = sys.argv[1], sys.argv[2]
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    if "--no-tickets" in sys.argv:
        context.options |= ssl.OP_NO_TICKET
        context.num_tickets = 0
    close = "--close" in sys.argv

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def setup(self):
            super().setup()
            state = "resumed" if self.request.session_reused else "full"
            print("HANDSHAKE", state, flush=True)

        def do_POST(self):
            self.rfile.read(int(self.headers.get("Content-Length", 0)))
            body = b"trusted"
            self.send_response(200)
            self.send_header("Content-Type", "text/xml")
            self.send_header("Content-Length", str(len(body)))
            if close:
                self.send_header("Connection", "close")
                self.close_connection = True
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    class Server(http.server.ThreadingHTTPServer):
        daemon_threads = True

        def get_request(self):
            connection, address = self.socket.accept()
            return context.wrap_socket(connection, server_side=True), address

        def handle_error(self, request, client_address):
            pass  # a client that refuses the certificate ends its handshake

    server = Server(("127.0.0.1", 0), Handler)
    print("PORT", server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdin.read()


if __name__ == "__main__":
    main()
