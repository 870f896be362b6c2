"""An HTTP server on 127.0.0.1 for the Python tests that answers every POST with a fixed
body, chosen by the request's path: for responses that no real XML-RPC server writes."""

import http.server
import threading


class CannedServer:
    """Serves from a thread of its own until stop(); body_for(path) gives each body, with
    status 200. Given respond instead, respond(headers) gives the status, the extra headers
    and the body for the request headers (an http.client.HTTPMessage).

    With authorization, a request whose Authorization header is not exactly that gets a 401
    that asks for Basic and closes the connection, as supervisord and nzbget do. The
    Authorization header of every request (None where there was none) is recorded in
    authorizations."""

    def __init__(self, body_for=None, authorization=None, respond=None):
        authorizations = self.authorizations = []

        def answer(request):
            if respond:
                return respond(request.headers)
            return 200, [], body_for(request.path)

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                self.rfile.read(int(self.headers["Content-Length"]))
                authorizations.append(self.headers.get("Authorization"))
                if authorization and self.headers.get("Authorization") != authorization:
                    self.send_response(401)
                    self.send_header("WWW-Authenticate", 'Basic realm="rpc"')
                    self.send_header("Content-Length", "0")
                    self.send_header("Connection", "close")
                    self.end_headers()
                    self.close_connection = True
                    return
                status, headers, body = answer(self)
                self.send_response(status)
                for name, value in headers:
                    self.send_header(name, value)
                self.send_header("Content-Type", "text/xml")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.thread = threading.Thread(target=self.server.serve_forever)
        self.thread.start()
        self.base = "http://127.0.0.1:%d" % self.server.server_address[1]

    def stop(self, timeout=60):
        self.server.shutdown()
        self.thread.join(timeout)
        self.server.server_close()
