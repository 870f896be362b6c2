#!/usr/bin/env python3
"""End-to-end tests of ostrel-call against a real XML-RPC server on 127.0.0.1.

Usage: test_cli.py OSTREL_CALL VERSION [CALLS_EXAMPLE CALCULATOR_EXAMPLE HELD_EXAMPLE
                                        ADDER_EXAMPLE]
"""

import base64
import json
import os
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import unittest
import xmlrpc.client
import xmlrpc.server

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "shared"))
from canned_http import CannedServer  # noqa: E402
PEER = os.path.join(HERE, "..", "shared", "xmlrpc_peer.py")
DEMO_SERVER = os.path.join(HERE, "..", "..", "examples", "demo_server.py")
TIMEOUT = 60

OSTREL_CALL, VERSION = sys.argv[1:3]
EXAMPLE, CALCULATOR, HELD, ADDER = (sys.argv[3:7] + [None] * 4)[:4]


def run(*args, stdin=None):
    return subprocess.run([OSTREL_CALL, *args], capture_output=True, timeout=TIMEOUT,
                          encoding="utf-8", input=stdin)


def start_server(command, first_line_prefix):
    """Starts a server and returns it with the URL it reported on its first line."""
    process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               encoding="utf-8")
    line = process.stdout.readline()
    if not line.startswith(first_line_prefix):
        process.kill()
        raise RuntimeError("server did not start: %r" % line)
    return process, line[len(first_line_prefix):].strip()


def stop_server(process):
    process.stdin.close()
    process.terminate()
    process.wait(TIMEOUT)
    process.stdout.close()


def typed(value):
    """A value with its XML-RPC type at every depth: Python's == takes True for 1."""
    if value is None:
        return ("nil", None)
    if isinstance(value, bool):
        return ("boolean", value)
    if isinstance(value, int):
        return ("int", value)
    if isinstance(value, float):
        return ("double", value)
    if isinstance(value, str):
        return ("string", value)
    if isinstance(value, xmlrpc.client.Binary):
        return ("base64", value.data)
    if isinstance(value, xmlrpc.client.DateTime):
        return ("dateTime.iso8601", value.value)
    if isinstance(value, list):
        return ("array", [typed(element) for element in value])
    if isinstance(value, dict):
        return ("struct", {key: typed(member) for key, member in value.items()})
    raise TypeError(value)


def b64(data):
    return xmlrpc.client.Binary(data)


def dt(text):
    return xmlrpc.client.DateTime(text)


class PeerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.peer, port = start_server([sys.executable, PEER], "PORT ")
        cls.url = "http://127.0.0.1:%s/RPC2" % port
        cls.proxy = xmlrpc.client.ServerProxy(cls.url, use_builtin_types=True)

    @classmethod
    def tearDownClass(cls):
        cls.proxy("close")()
        stop_server(cls.peer)

    def sent_params(self):
        """The parameters of the latest request, as the server read them."""
        params, _ = xmlrpc.client.loads(self.sent_body())
        return list(params)

    def sent_body(self):
        return self.proxy.last_body().decode()

    def assertUsageError(self, result, reason):
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertEqual(result.stdout, "")
        lines = result.stderr.splitlines()
        self.assertEqual(lines[0], "ostrel-call: " + reason)
        self.assertEqual(lines[1], "Usage: ostrel-call [OPTION...] URL METHOD [ARG...]", lines)


class ArgumentForms(PeerTest):
    # ARG on the command line -> the parameter the server received.
    SENT = [
        ("int:42", 42),
        ("int:-2147483648", -2147483648),
        ("double:2.5", 2.5),
        ("double:5", 5.0),
        ("bool:true", True),
        ("bool:false", False),
        ("string:hello world", "hello world"),
        ("string:", ""),
        ("string:int:5", "int:5"),
        ("string:a]]>b <&>", "a]]>b <&>"),
        ("base64:YWJj", b64(b"abc")),
        ("base64:", b64(b"")),
        ("datetime:2024-05-17T08:30:00Z", dt("2024-05-17T08:30:00Z")),
        ("datetime:2024-05-17T10:30:00+02:00", dt("2024-05-17T10:30:00+02:00")),
        ("datetime:20240517T08:30:00", dt("20240517T08:30:00")),  # sent as typed
        ("datetime:2024-05-17T08:30:00", dt("2024-05-17T08:30:00")),
        ("i8:4294967296", 4294967296),
        ("i8:-9223372036854775808", -9223372036854775808),
        ("nil:", None),
        ('json:[null, 4294967296]', [None, 4294967296]),
        ('json:[1, 2.5, 1.0, "x", true, []]', [1, 2.5, 1.0, "x", True, []]),
        ('json:{"b": {"deep": [{"n": -1}]}, "a": "1"}', {"a": "1", "b": {"deep": [{"n": -1}]}}),
        ("json:3", 3),
        ("json:3.0", 3.0),
        ('json:[{"$double": 1}, {"$i8": "7"}]', [1.0, 7]),
        ('json:{"$base64": "AAEC"}', b64(b"\0\1\2")),
        ('json:[["create_date", ">", {"$datetime": "2024-05-17T08:30:00Z"}]]',
         [["create_date", ">", dt("2024-05-17T08:30:00Z")]]),
        ('json:{"$datetime": "20240517T08:30:00"}', dt("20240517T08:30:00")),
        ('json:{"$struct": {"$i8": 1}}', {"$i8": 1}),
        ('json:{"$int": 1}', {"$int": 1}),
        ("string:@@home", "@home"),
        ("@home", "@home"),  # a bare @ is text
        # Guessed forms.
        ("42", 42),
        ("2147483648", 2147483648),
        ("-2147483649", -2147483649),
        ("-5", -5),
        ("+7", 7),
        ("2.5", 2.5),
        ("-.5", -0.5),
        ("1e3", 1000.0),
        ("true", True),
        ("false", False),
        ("True", "True"),
        ("hello", "hello"),
        ("", ""),
        ("1.2.3", "1.2.3"),
        ("Gr\u00fc\u00dfe", "Gr\u00fc\u00dfe"),
        ("http://example.org:80/", "http://example.org:80/"),
        ("--json", "--json"),  # after URL everything is METHOD or ARG
    ]

    def test_values_sent(self):
        for arg, expected in self.SENT:
            with self.subTest(arg=arg):
                result = run(self.url, "echo", arg)
                # The peer's own parser refuses extended ISO date-times; what matters
                # here is what went over the wire.
                self.assertIn(result.returncode, (0, 1), result.stderr)
                self.assertEqual([typed(p) for p in self.sent_params()], [typed(expected)])

    def test_several_arguments_in_order(self):
        result = run(self.url, "echo", "1", "int:2", "three", "json:[4]")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual([typed(p) for p in self.sent_params()],
                         [typed(1), typed(2), typed("three"), typed([4])])

    def test_compact_dates(self):
        result = run("--compact-dates", self.url, "echo", "datetime:2024-05-17T10:30:00+02:00",
                     'json:[{"$datetime": "2024-05-17T08:30:00Z"}]', "datetime:20240518T08:30:00")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual([typed(p) for p in self.sent_params()],
                         [typed(dt("20240517T10:30:00")), typed([dt("20240517T08:30:00")]),
                          typed(dt("20240518T08:30:00"))])

    def test_leading_date_sent_as_typed(self):
        result = run("--leading", "datetime:20240517T08:30:00", self.url, "echo", "1")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual([typed(p) for p in self.sent_params()],
                         [typed(dt("20240517T08:30:00")), typed(1)])

    def test_typed_i8_sent_as_i8(self):
        # The library writes an i8 that fits into 32 bits as an int, as it does for i8:N.
        for arg, element in [('json:{"$i8": "5"}', "<int>5</int>"),
                             ('json:[{"$i8": "5000000000"}]', "<i8>5000000000</i8>"),
                             ('json:[{"$i8": -5000000000}]', "<i8>-5000000000</i8>"),
                             ('json:{"$double": 5}', "<double>5</double>")]:
            with self.subTest(arg=arg):
                result = run(self.url, "echo", arg)
                self.assertIn(result.returncode, (0, 1), result.stderr)  # Python's limits
                self.assertIn(element, self.sent_body())

    def test_no_arguments(self):
        result = run(self.url, "echo")
        self.assertEqual((result.returncode, result.stdout), (0, "array []\n"))
        self.assertEqual(self.sent_params(), [])

    def test_bad_arguments_are_usage_errors(self):
        for args, reason in [
            (["int:x"], "ARG 1: int: expected a decimal integer"),
            (["1", "9223372036854775808"], "ARG 2: an integer outside the 64-bit range"),
            (["int:-2147483649"], "ARG 1: an integer outside the 32-bit range"),
            (["double:abc"], "ARG 1: double: expected a decimal number"),
            (["1e999"], "ARG 1: double: the number is too large for a double"),
            (["bool:yes"], "ARG 1: bool: expected true or false"),
            (["base64:a!"], "ARG 1: base64: not valid Base64 text"),
            (["datetime:now"], "ARG 1: datetime: expected an ISO 8601 date and time"),
            (["nil:x"], "ARG 1: nil: takes no value"),
            (["i8:1.5"], "ARG 1: i8: expected a decimal integer"),
            (["json:[1,"], "ARG 1: json: "),
            (["json:01"], "ARG 1: json: malformed number"),
            (["json:[9223372036854775808]"], "ARG 1: an integer outside the 64-bit range"),
            (["1", 'json:{"$i8": 1.5}'], "ARG 2: json: $i8 takes an integer"),
            (["datetime:20240517T08:30:00", "datetime:2024-05-17T08:30:00Z"],
             "date-times typed in both forms, compact (20240517T08:30:00) in ARG 1 and "
             "extended (2024-05-17T08:30:00) in ARG 2; type all of them in one form, or give "
             "--compact-dates to send all compact"),
            (["string:@/nonexistent/text"],
             "ARG 1: cannot read /nonexistent/text: No such file or directory"),
            (["base64:@"], "ARG 1: base64:@ without a file name"),
        ]:
            with self.subTest(args=args):
                result = run(self.url, "echo", *args)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertTrue(result.stderr.startswith("ostrel-call: " + reason),
                                result.stderr)


class Output(PeerTest):
    READABLE_STRUCT_ANSWER = """\
struct {
  "array": array [
    int 1
    string "two"
    double 3
    bool false
  ]
  "base64": base64 AAFiaW5hcnn/
  "bool": bool true
  "datetime": datetime 2024-02-29T13:45:30
  "double": double -1.5
  "empty": string ""
  "empty_array": array []
  "empty_struct": struct {}
  "int": int 42
  "negative": int -2147483648
  "string": string "Gr\u00fc\u00dfe <&> \\"quoted\\""
  "struct": struct {
    "inner": struct {
      "deep": array [
        bool true
        struct {
          "deepest": int 7
        }
      ]
    }
  }
}
"""

    def test_readable_nested_values(self):
        result = run(self.url, "struct_answer")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, self.READABLE_STRUCT_ANSWER)
        self.assertEqual(result.stderr, "")

    def test_readable_scalars(self):
        result = run(self.url, "echo", "7", "0.1", "string:two\nlines\t\"q\"", "base64:AP8=")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, 'array [\n  int 7\n  double 0.1\n'
                                        '  string "two\\nlines\\t\\"q\\""\n  base64 AP8=\n]\n')

    def test_json(self):
        result = run("--json", self.url, "struct_answer")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.count("\n"), 1)
        self.assertEqual(json.loads(result.stdout), [{
            "array": [1, "two", {"$double": 3}, False],
            "base64": {"$base64": "AAFiaW5hcnn/"},
            "bool": True,
            "datetime": {"$datetime": "2024-02-29T13:45:30"},
            "double": -1.5,
            "empty": "",
            "empty_array": [],
            "empty_struct": {},
            "int": 42,
            "negative": -2147483648,
            "string": "Gr\u00fc\u00dfe <&> \"quoted\"",
            "struct": {"inner": {"deep": [True, {"deepest": 7}]}},
        }])

    def test_json_of_echo(self):
        result = run("--json", self.url, "echo", "1", "-2.5", "x", "false", "json:{\"k\":[]}")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(json.loads(result.stdout), [[1, -2.5, "x", False, {"k": []}]])

    def test_json_given_back_sends_the_same(self):
        answer = xmlrpc.client.ServerProxy(self.url).struct_answer()
        # The same date-time, printed in the extended form.
        answer["datetime"] = dt("2024-02-29T13:45:30")
        printed = run("--json", self.url, "struct_answer")
        self.assertEqual(printed.returncode, 0, printed.stderr)
        # The JSON array of the returned values, as one parameter.
        result = run(self.url, "echo", "json:@-", stdin=printed.stdout)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual([typed(p) for p in self.sent_params()], [typed([answer])])

    def test_controls_escaped(self):
        hostile = "a\u009b2J\u202eb\x7f"
        escaped = "a\\u009b2J\\u202eb\\u007f"
        result = run(self.url, "fail", "4", "string:" + hostile)
        self.assertEqual((result.returncode, result.stderr), (1, "fault 4: %s\n" % escaped))
        result = run(self.url, "echo", "string:" + hostile)
        self.assertEqual((result.returncode, result.stdout), (0, 'array [\n  string "%s"\n]\n'
                                                              % escaped))
        result = run("--json", self.url, "echo", "json:{\"%s\": 1}" % hostile)
        self.assertEqual(result.stdout, '[[{"%s":1}]]\n' % escaped)
        self.assertEqual(json.loads(result.stdout), [[{hostile: 1}]])

    def test_user_agent_and_digest(self):
        for options, agent in [([], "Quenta XMLRPC resources"),
                               (["--user-agent", "probe/1.0"], "probe/1.0"),
                               (["--user-agent", ""], "Quenta-XMLRPC"),
                               (["--digest"], "Quenta XMLRPC resources")]:
            with self.subTest(options=options):
                result = run(*options, "--json", self.url, "headers")
                self.assertEqual(result.returncode, 0, result.stderr)
                seen = json.loads(result.stdout)[0]
                self.assertEqual(seen["headers"]["user-agent"], agent)
                self.assertEqual(seen["path"], "/RPC2")


    def test_no_cdata(self):
        for options in ([], ["--no-cdata"]):
            with self.subTest(options=options):
                result = run(*options, "--json", self.url, "echo", "a & <b> ]]>", "string: ")
                self.assertEqual((result.returncode, result.stdout),
                                 (0, '[["a & <b> ]]>"," "]]\n'), result.stderr)
                body = json.loads(run("--json", self.url, "last_body").stdout)[0]["$base64"]
                body = base64.b64decode(body)
                self.assertEqual(b"CDATA" in body, not options, body)

    def test_raw_headers(self):
        result = run("-H", "Authorization: Session abc", "--header", "X-Api-Key:\t k1 ",
                     "-H", "X-Empty:", "--json", self.url, "headers")
        self.assertEqual(result.returncode, 0, result.stderr)
        headers = json.loads(result.stdout)[0]["headers"]
        self.assertEqual(headers["authorization"], "Session abc")
        self.assertEqual(headers["x-api-key"], "k1")
        self.assertEqual(headers["x-empty"], "")

    def test_refused_raw_headers(self):
        for header, warning in [("NoColon", None),
                                ("Host: x", '"Host" : the transport writes it itself'),
                                ("Bad Name: x", '"Bad Name" : its name is not an HTTP token')]:
            with self.subTest(header=header):
                result = run("-H", header, self.url, "echo")
                self.assertEqual((result.returncode, result.stdout), (2, ""), result.stderr)
                self.assertIn("ostrel-call: -H: not a header that can be sent: %s\n" % header,
                              result.stderr)
                if warning:
                    self.assertIn(warning, result.stderr)


class Batches(unittest.TestCase):
    """--batch against Python's server with system.multicall, as aria2 and rtorrent serve it."""

    CALLS = json.dumps([["echo", [1, "x"]], ["fail", [4, "bad"]],
                        ["types", [{"$datetime": "20240517T08:30:00"}, {"$i8": "5"}]], ["echo"]])

    @classmethod
    def setUpClass(cls):
        cls.peer, port = start_server([sys.executable, PEER, "--multicall"], "PORT ")
        cls.url = "http://127.0.0.1:%s/RPC2" % port

    @classmethod
    def tearDownClass(cls):
        stop_server(cls.peer)

    def test_outcomes_in_order(self):
        result = run("--batch", "-", self.url, stdin=self.CALLS)
        self.assertEqual(result.returncode, 1, result.stderr)  # one call faulted
        self.assertEqual(result.stdout,
                         'array [\n  int 1\n  string "x"\n]\nfault 4: bad\n'
                         'array [\n  string "datetime"\n  string "int"\n]\narray []\n')

    def test_json_with_leading_arguments(self):
        with tempfile.NamedTemporaryFile("w", suffix=".json") as file:
            file.write(json.dumps([["echo", [{"$base64": "AAE="}]], ["echo", []]]))
            file.flush()
            result = run("--json", "--leading", "string:token:s3cret", "--batch", file.name,
                         self.url)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(json.loads(result.stdout),
                         [[["token:s3cret", {"$base64": "AAE="}]], [["token:s3cret"]]])

    def test_result_shapes(self):
        # Python's server wraps each result: read bare, the wrapping array stays.
        for options, printed in [([], [[[1]], [5]]),
                                 (["--result-shape", "wrapped"], [[[1]], [5]]),
                                 (["--result-shape", "bare"], [[[[1]]], [[5]]])]:
            with self.subTest(options=options):
                result = run("--json", *options, "--batch", "-", self.url,
                             stdin='[["echo", [1]], ["add", [2, 3]]]')
                self.assertEqual((result.returncode, json.loads(result.stdout)), (0, printed),
                                 result.stderr)
        result = run("--result-shape", "round", "--batch", "-", self.url, stdin="[]")
        self.assertEqual(result.stderr.splitlines()[0],
                         "ostrel-call: --result-shape: not auto, wrapped or bare: round")

    def test_fault_as_json(self):
        result = run("--json", "--batch", "-", self.url, stdin='[["fail", [7, "no"]]]')
        self.assertEqual((result.returncode, json.loads(result.stdout)),
                         (1, [{"faultCode": 7, "faultString": "no"}]))

    def test_refused_files(self):
        for text, reason in [
                ("{}", "--batch: not a JSON array of [METHOD, [PARAM...]] pairs"),
                ("[1", "--batch: not JSON: "),  # and Qt's reason, with the offset
                ('[["echo", 1]]', "--batch: call 1 is not a [METHOD, [PARAM...]] pair"),
                ('[["echo"], [""]]', "--batch: call 2 is not a [METHOD, [PARAM...]] pair"),
                ('[["echo", [{"$datetime": "20240517T08:30:00"}, '
                 '{"$datetime": "2024-05-17T08:30:00Z"}]]]',
                 "--batch: date-times typed both compact and extended")]:
            with self.subTest(text=text):
                result = run("--batch", "-", self.url, stdin=text)
                self.assertEqual((result.returncode, result.stdout), (2, ""), result.stderr)
                self.assertTrue(result.stderr.startswith("ostrel-call: " + reason),
                                result.stderr)
        result = run("--batch", "-", self.url, "echo", stdin="[]")
        self.assertEqual(result.stderr.splitlines()[0],
                         "ostrel-call: --batch: the calls come from FILE, not after URL")


class BasicFirst(unittest.TestCase):
    """A server that, like supervisord and nzbget, asks for Basic and closes after a 401."""

    def setUp(self):
        answer = xmlrpc.client.dumps((7,), methodresponse=True).encode()
        self.server = CannedServer(lambda path: answer, authorization="Basic dXNlcjpwdw==")
        self.addCleanup(self.server.stop)
        self.requests = self.server.authorizations
        self.url = self.server.base.replace("//", "//user:pw@") + "/RPC2"

    def test_one_request_with_basic(self):
        for options, requests in [([], [None, "Basic dXNlcjpwdw=="]),
                                  (["--basic"], ["Basic dXNlcjpwdw=="])]:
            with self.subTest(options=options):
                del self.requests[:]
                result = run(*options, self.url, "any")
                self.assertEqual((result.returncode, result.stdout), (0, "int 7\n"),
                                 result.stderr)
                self.assertEqual(self.requests, requests)

    def test_digest_wins(self):
        result = run("--basic", "--digest", self.url, "any")
        self.assertEqual(result.returncode, 1)
        self.assertTrue(result.stderr.startswith("fault 110: "), result.stderr)
        self.assertEqual(self.requests, [None])


class ExitStatus(PeerTest):
    def test_fault(self):
        result = run(self.url, "fail", "4", "Too many parameters")
        self.assertEqual((result.returncode, result.stdout, result.stderr),
                         (1, "", "fault 4: Too many parameters\n"))

    def test_fault_with_json(self):
        result = run("--json", self.url, "fail", "-3", "string:")
        self.assertEqual((result.returncode, result.stdout, result.stderr), (1, "", "fault -3: \n"))

    def test_unknown_method(self):
        result = run(self.url, "no.such.method")
        self.assertEqual(result.returncode, 1)
        self.assertRegex(result.stderr, r'^fault 1: .*no\.such\.method.*\n$')

    def test_transfer_error(self):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        # Nothing listens on the port now.
        result = run("http://127.0.0.1:%d/" % port, "echo")
        self.assertEqual(result.returncode, 1)
        code = int(result.stderr.split(":")[0].split()[1])
        self.assertGreaterEqual(code, 100, result.stderr)

    def test_timeout(self):
        result = run("--timeout", "0.5", self.url, "sleep", "2")
        self.assertEqual(result.returncode, 1)
        self.assertTrue(result.stderr.startswith(
            "fault 106: The call reached its whole-call limit of 0.5 s"), result.stderr)

    def test_usage_errors(self):
        for args, reason in [
            ([], "missing URL and METHOD"),
            ([self.url], "missing METHOD"),
            ([self.url, ""], "empty METHOD"),
            (["--bogus", self.url, "echo"], "Unknown option 'bogus'."),
            (["--user-agent"], "Missing value after '--user-agent'."),
            (["ftp://127.0.0.1/", "echo"], "not an http://, https:// or scgi:// URL: ftp://127.0.0.1/"),
            (["localhost:8000?x", "echo"], "not an http://, https:// or scgi:// URL: localhost:8000?x"),
            (["http://", "echo"], "URL without a host: http://"),
            (["http://exa mple.org/", "echo"],
             "malformed URL (Invalid hostname (contains invalid characters)): "
             "http://exa mple.org/"),
            (["http://[::1", "echo"],
             "malformed URL (Expected ']' to match '[' in hostname): http://[::1"),
            (["[::1", "echo"], "malformed URL (Expected ']' to match '[' in hostname): [::1"),
            (["u:secret@[::1:8000", "echo"],
             "malformed URL (Expected ']' to match '[' in hostname): u@[::1:8000"),
            # Never the password, valid URL or not.
            (["ftp://user:secret@127.0.0.1/", "echo"],
             "not an http://, https:// or scgi:// URL: ftp://user@127.0.0.1/"),
            (["http://user:sec:ret@exa mple.org/x@y", "echo"],
             "malformed URL (Invalid hostname (contains invalid characters)): http://user@y"),
            (["http://u:pa/ss@[::1/", "echo"],
             "malformed URL (Invalid port or port number out of range): http://u@[::1/"),
            (["ftp://u:p#a?s@host/", "echo"], "not an http://, https:// or scgi:// URL: ftp://u@host/"),
            (["http://:secret@", "echo"], "URL without a host: http://@"),
            # Nothing that would steer the terminal, even in what the user typed.
            (["ftp://h\u009b\u202e/", "echo"],
             "not an http://, https:// or scgi:// URL: ftp://h\\u009b\\u202e/"),
            ([self.url, "echo", "int:x"], "ARG 1: int: expected a decimal integer"),
            (["--timeout", "x", self.url, "echo"], "--timeout: not a positive number of seconds: x"),
            (["--timeout", "0", self.url, "echo"], "--timeout: not a positive number of seconds: 0"),
            (["--cacert", "/nonexistent.pem", self.url, "echo"],
             "--cacert: cannot read /nonexistent.pem: No such file or directory"),
            (["--cacert", PEER, self.url, "echo"], "--cacert: no PEM certificate in " + PEER),
            (["-V", self.url, "echo"], "Unknown option 'V'."),
        ]:
            with self.subTest(args=args):
                self.assertUsageError(run(*args), reason)

    def test_help(self):
        for option in ("--help", "-h"):
            with self.subTest(option=option):
                result = run(option)
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                lines = result.stdout.splitlines()
                self.assertEqual(lines[0], "Usage: ostrel-call [OPTION...] URL METHOD [ARG...]")
                # An example call on the first screen.
                self.assertTrue(any(line.startswith("  ostrel-call localhost:8000 ")
                                    for line in lines[:24]), lines[:24])
                self.assertTrue(all(len(line) <= 88 for line in lines), lines)
                # The options in groups, each with what it needs.
                groups = [line for line in lines if line and not line.startswith(" ")
                          and line.endswith(":")]
                self.assertEqual(groups, ["Connection:", "Authentication:", "Values:", "Batches:",
                                          "Output:"])
                for text in ("--timeout SECONDS", "--cacert FILE", "--user-agent TEXT",
                             "--digest", "--compact-dates", "--json", "json:@FILE",
                             "base64:@FILE", "64 MiB", "HOST[:PORT][/PATH]", "/RPC2",
                             "Each ARG is one parameter", "Exit status", "--version",
                             "--unix-socket PATH", "scgi://", "-v, --verbose", "Authorization",
                             "aria2", "-H, --header 'NAME: VALUE'", "--basic", "--no-cdata",
                             "--leading ARG", "--batch FILE", "--result-shape SHAPE",
                             "--list URL [PATTERN]", "without\n                        introspection"):
                    self.assertIn(text, result.stdout)

    def test_version(self):
        result = run("--version")
        self.assertEqual((result.returncode, result.stdout), (0, "ostrel-call %s\n" % VERSION))


class FilesAndStdin(PeerTest):
    def setUp(self):
        directory = tempfile.TemporaryDirectory()
        self.addCleanup(directory.cleanup)
        self.directory = directory.name

    def file(self, name, content):
        path = os.path.join(self.directory, name)
        with open(path, "wb") as f:
            f.write(content)
        return path

    def test_values_sent(self):
        text = "Gr\u00fc\u00dfe <&> ]]>\n" * 80000  # about 1.5 MiB, as for rtorrent
        binary = bytes(range(256)) * 100
        document = b'[1, {"when": {"$datetime": "20240517T08:30:00"}}, "@x"]'
        for args, expected in [
                (["string:@" + self.file("text", text.encode())], [text]),
                (["base64:@" + self.file("torrent", binary)], [b64(binary)]),
                (["json:@" + self.file("args.json", document)],
                 [[1, {"when": dt("20240517T08:30:00")}, "@x"]]),
                (["@" + self.file("bare", b"unused")], ["@" + os.path.join(self.directory,
                                                                             "bare")]),
                (["string:@@" + self.file("at", b"")], ["@" + os.path.join(self.directory,
                                                                             "at")])]:
            with self.subTest(args=args[0][:40]):
                result = run(self.url, "echo", *args)
                self.assertIn(result.returncode, (0, 1), result.stderr)  # the peer's dates
                self.assertEqual([typed(p) for p in self.sent_params()],
                                 [typed(value) for value in expected])

    def test_json_from_stdin(self):
        # What another program made, piped in.
        result = run("--json", self.url, "echo", "int:1", "json:@-",
                     stdin='{"domain": [["create_date", ">", '
                           '{"$datetime": "2024-05-17T08:30:00Z"}]], "limit": {"$i8": "9"}}')
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual([typed(p) for p in self.sent_params()], [
            typed(1),
            typed({"domain": [["create_date", ">", dt("2024-05-17T08:30:00Z")]], "limit": 9})])

    def test_refused(self):
        for args, stdin, reason in [
                (["json:@-", "string:@-"], "[]", "ARG 2: only one ARG may read stdin"),
                (["string:@" + self.file("latin1", b"Gr\xfc\xdfe")], None,
                 "ARG 1: %s is not UTF-8 text without NUL characters; send it as bytes with "
                 "base64:@" % os.path.join(self.directory, "latin1")),
                (["string:@" + self.file("nul", b"a\0b")], None,
                 "ARG 1: %s is not UTF-8 text without NUL characters; send it as bytes with "
                 "base64:@" % os.path.join(self.directory, "nul")),
                (["json:@-"], "[1,", "ARG 1: json: "),
                (["string:@" + self.directory], None,
                 "ARG 1: cannot read %s: Is a directory" % self.directory),
                (["base64:@/nonexistent"], None,
                 "ARG 1: cannot read /nonexistent: No such file or directory")]:
            with self.subTest(args=args):
                result = run(self.url, "echo", *args, stdin=stdin)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertTrue(result.stderr.startswith("ostrel-call: " + reason),
                                result.stderr)

    def test_stdin_read_once_across_options(self):
        for args, reason in [
                (["--leading", "json:@-", self.url, "echo", "json:@-"],
                 "--leading: ARG 1: only one ARG may read stdin"),
                (["--leading", "string:@-", "--batch", "-", self.url],
                 "--batch -: an ARG of --leading reads stdin already")]:
            with self.subTest(args=args):
                self.assertUsageError(run(*args, stdin="[]"), reason)

    def test_too_large(self):
        path = self.file("large", b"")
        os.truncate(path, 64 * 1024 * 1024 + 1)
        self.assertUsageError(run(self.url, "echo", "base64:@" + path),
                              "ARG 1: %s is larger than 64 MiB, the most that one ARG may read"
                              % path)


DIGEST_ANSWER = (b"<?xml version='1.0'?><methodResponse><params><param><value><int>5</int>"
                 b"</value></param></params></methodResponse>")


def digest_rounds(headers):
    """A challenge for a request without Digest credentials, DIGEST_ANSWER for one with
    them: the two rounds of a call (no password is checked)."""
    if headers.get("Authorization", "").startswith("Digest "):
        return 200, [("Set-Cookie", "session=cookie-secret")], DIGEST_ANSWER
    return 401, [("WWW-Authenticate", 'Digest realm="cli", nonce="abc123", qop="auth"')], b"no"


class Verbose(PeerTest):
    def test_digest_call_traced_with_credentials_masked(self):
        server = CannedServer(respond=digest_rounds)
        self.addCleanup(server.stop, TIMEOUT)
        result = run("--verbose", "--digest",
                     server.base.replace("//", "//alice:pw-secret@") + "/RPC2", "add", "2", "3")
        self.assertEqual((result.returncode, result.stdout), (0, "int 5\n"), result.stderr)
        lines = result.stderr.splitlines()
        # Python's server speaks HTTP/1.0, which libcurl then speaks too.
        self.assertEqual([line[:-1] for line in lines if line.startswith("> POST ")],
                         ["> POST /RPC2 HTTP/1."] * 2, result.stderr)
        self.assertEqual([line[11:] for line in lines if line.startswith("< HTTP/1.")],
                         ["401 Unauthorized", "200 OK"], result.stderr)
        self.assertIn("> Authorization: Digest ***", lines)
        self.assertIn("< Set-Cookie: ***", lines)
        self.assertIn("> <methodName>add</methodName>", lines)
        self.assertIn("< " + DIGEST_ANSWER.decode(), lines)
        self.assertTrue(any(line.startswith("* ") for line in lines), lines)
        for secret in ("pw-secret", "cookie-secret", "abc123\""):
            self.assertNotIn(secret, result.stderr.replace('nonce="abc123"', ""))
        # Only the trace goes to stderr: every line is marked.
        self.assertTrue(all(line[:2] in ("> ", "< ", "* ") or line in (">", "<")
                            for line in lines), lines)

    def test_bodies_cut_unless_given_twice(self):
        text = "x" * (100 * 1024)
        for options, cut in [(["-v"], True), (["-vv"], False), (["-v", "--verbose"], False)]:
            with self.subTest(options=options):
                result = run(*options, self.url, "echo", "string:" + text)
                self.assertEqual(result.returncode, 0, result.stderr)
                notes = [line for line in result.stderr.splitlines()
                         if "more bytes not shown; give --verbose twice to see all]" in line]
                self.assertEqual(len(notes), 2 if cut else 0, notes)
                if cut:
                    self.assertTrue(notes[0].startswith("> ["), notes)
                    self.assertTrue(notes[1].startswith("< ["), notes)
                self.assertEqual(text in result.stderr, not cut)

    def test_controls_escaped_in_the_trace(self):
        result = run("-v", self.url, "echo", "string:a\u009b2Jb\u202ec")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertNotIn("\u009b", result.stderr)
        self.assertNotIn("\u202e", result.stderr)
        self.assertIn("a\\u009b2Jb\\u202ec", result.stderr)


class Listing(PeerTest):
    """--list against servers with and without introspection and system.multicall."""

    def introspecting_server(self):
        """Python's server with introspection and a signature of its own, but no multicall."""
        server = xmlrpc.server.SimpleXMLRPCServer(("127.0.0.1", 0), logRequests=False)

        def add(a, b):
            """Adds two numbers.

            Integers or doubles."""
            return a + b

        server.register_function(add)
        server.register_function(lambda: None, "ping")
        server.register_introspection_functions()
        server.register_function(
            lambda name: [["int", "int", "int"], ["double", "double", "double"]]
            if name == "add" else "undef", "system.methodSignature")
        thread = threading.Thread(target=server.serve_forever)
        thread.start()
        self.addCleanup(thread.join)
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)
        return "127.0.0.1:%d" % server.server_address[1]

    def test_a_call_each_without_multicall(self):
        url = self.introspecting_server()
        result = run("-v", "--list", url, "[ap]*")
        self.assertEqual((result.returncode, result.stdout),
                         (0, "add\n  int add(int, int)\n  double add(double, double)\n"
                             "  Adds two numbers.\nping\n"), result.stderr)
        posts = [line for line in result.stderr.splitlines() if line.startswith("> POST ")]
        # system.listMethods, the refused multicall, then two calls for each method.
        self.assertEqual(len(posts), 1 + 1 + 4, result.stderr)

    def test_no_introspection(self):
        for options in ([], ["--json"]):
            with self.subTest(options=options):
                result = run(*options, "--list", self.url)
                self.assertEqual((result.returncode, result.stdout), (1, ""))
                self.assertTrue(result.stderr.startswith(
                    "ostrel-call: the server offers no introspection: system.listMethods: "
                    "fault 1: "), result.stderr)

    def test_transfer_error_is_no_verdict(self):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        result = run("--list", "127.0.0.1:%d" % port)
        self.assertEqual((result.returncode, result.stdout), (1, ""))
        self.assertTrue(result.stderr.startswith("fault 104: "), result.stderr)

    def test_usage(self):
        for args, reason in [([self.url, "a*", "b*"], "--list: takes URL and at most one PATTERN"),
                             (["--batch", PEER, self.url],
                              "--list: takes URL and at most one PATTERN"),
                             ([], "missing URL and METHOD")]:
            with self.subTest(args=args):
                self.assertUsageError(run("--list", *args), reason)


class UrlShorthand(PeerTest):
    def test_paths(self):
        port = self.url.split(":")[2].split("/")[0]
        for typed_url, path in [("127.0.0.1:" + port, "/RPC2"),
                                ("user:pw@127.0.0.1:%s" % port, "/RPC2"),
                                ("127.0.0.1:%s/custom" % port, "/custom"),
                                # A URL with a scheme is taken as it is.
                                ("http://127.0.0.1:" + port, "/")]:
            with self.subTest(url=typed_url):
                result = run("--json", typed_url, "headers")
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(json.loads(result.stdout)[0]["path"], path)


class OtherTransports(unittest.TestCase):
    """HTTP over a Unix socket, and SCGI by TCP and by Unix socket, against the peer."""

    def test_each_transport(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "peer.sock")
            for peer_options, url, options in [
                    (["--unix", path], "http://localhost/RPC2", ["--unix-socket", path]),
                    (["--scgi"], "scgi://127.0.0.1:%s/RPC2", []),
                    (["--scgi", "--unix", path], "scgi://localhost/RPC2",
                     ["--unix-socket", path])]:
                with self.subTest(peer=peer_options):
                    peer, port = start_server([sys.executable, PEER, *peer_options], "PORT ")
                    try:
                        result = run(*options, url.replace("%s", port), "add", "2", "3")
                    finally:
                        stop_server(peer)
                    self.assertEqual((result.returncode, result.stdout), (0, "int 5\n"),
                                     result.stderr)

    def test_missing_socket(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "none.sock")
            result = run("--unix-socket", path, "http://localhost/RPC2", "add")
        self.assertEqual(result.returncode, 1)
        self.assertTrue(result.stderr.startswith("fault 104: "), result.stderr)
        self.assertIn(path, result.stderr)


class CannedResponses(unittest.TestCase):
    """What only a fixed response shows: Python's server writes no i8 and nothing unreadable."""

    # The returned values of each path.
    VALUES = {
        "/extensions": ["<i8>5</i8>", "<ex:i8>-9223372036854775808</ex:i8>",
                        "<i8>9007199254740992</i8>", "<i8>9007199254740993</i8>", "<nil/>",
                        "<ex:nil/>", "<string> \t </string>"],
        "/unreadable": ["<array><data><value><int>4x</int></value></data></array>",
                        "<struct><member><name>when</name><value>"
                        "<dateTime.iso8601>soon</dateTime.iso8601></value></member></struct>"],
        "/bad-date": ["<int>1</int>", "<dateTime.iso8601>soon</dateTime.iso8601>"],
    }

    @classmethod
    def setUpClass(cls):
        def body_for(path):
            params = "".join("<param><value>%s</value></param>" % value
                             for value in cls.VALUES[path])
            return ("<?xml version='1.0'?><methodResponse><params>%s</params>"
                    "</methodResponse>" % params).encode()

        cls.server = CannedServer(body_for)
        cls.base = cls.server.base

    @classmethod
    def tearDownClass(cls):
        cls.server.stop(TIMEOUT)

    def test_extensions_readable(self):
        result = run(self.base + "/extensions", "any")
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        self.assertEqual(result.stdout, "i8 5\ni8 -9223372036854775808\ni8 9007199254740992\n"
                                        "i8 9007199254740993\nnil\nnil\nstring \" \\t \"\n")

    def test_extensions_json(self):
        result = run("--json", self.base + "/extensions", "any")
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        # Every i8 is typed, as the string of its digits, which a double might not hold.
        self.assertEqual(json.loads(result.stdout),
                         [{"$i8": "5"}, {"$i8": "-9223372036854775808"},
                          {"$i8": "9007199254740992"}, {"$i8": "9007199254740993"},
                          None, None, " \t "])

    def test_unreadable_value_exit_status(self):
        for options, path, printed in [
                ([], "/unreadable",
                 'array [\n  (unreadable value)\n]\nstruct {\n  "when": datetime (invalid)\n}\n'),
                (["--json"], "/unreadable", '[[null],{"when":null}]\n'),
                ([], "/bad-date", "int 1\ndatetime (invalid)\n")]:
            with self.subTest(options=options, path=path):
                result = run(*options, self.base + path, "any")
                self.assertEqual(result.returncode, 3, result.stderr)
                self.assertEqual(result.stdout, printed)
                self.assertTrue(result.stderr.endswith(
                    "ostrel-call: a returned value could not be read\n"), result.stderr)


def openssl(directory, *args):
    subprocess.run(["openssl", *args], cwd=directory, check=True, capture_output=True,
                   timeout=TIMEOUT)


class PrivateCertificateAuthority(unittest.TestCase):
    """An HTTPS server whose certificate a CA of the test's own issued."""

    def setUp(self):
        directory = tempfile.TemporaryDirectory()
        self.addCleanup(directory.cleanup)
        path = directory.name
        openssl(path, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                "-subj", "/CN=Ostrel CLI Test CA", "-keyout", "ca-key.pem", "-out", "ca.pem")
        openssl(path, "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1",
                "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", "key.pem",
                "-out", "request.pem")
        openssl(path, "x509", "-req", "-in", "request.pem", "-CA", "ca.pem",
                "-CAkey", "ca-key.pem", "-CAcreateserial", "-days", "1",
                "-copy_extensions", "copy", "-out", "cert.pem")
        self.ca = os.path.join(path, "ca.pem")
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(os.path.join(path, "cert.pem"), os.path.join(path, "key.pem"))
        server = xmlrpc.server.SimpleXMLRPCServer(("127.0.0.1", 0), logRequests=False)
        server.socket = context.wrap_socket(server.socket, server_side=True)
        server.register_function(lambda value: value, "echo")
        thread = threading.Thread(target=server.serve_forever)
        thread.start()
        self.addCleanup(thread.join)
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)
        self.url = "https://127.0.0.1:%d/RPC2" % server.server_address[1]

    def test_trusted_with_cacert(self):
        result = run("--cacert", self.ca, self.url, "echo", "7")
        self.assertEqual((result.returncode, result.stdout), (0, "int 7\n"), result.stderr)

    def test_refused_without(self):
        result = run(self.url, "echo", "7")
        self.assertEqual(result.returncode, 1)
        self.assertTrue(result.stderr.startswith("fault 107: "), result.stderr)


@unittest.skipUnless(os.path.exists(DEMO_SERVER), "no demo server")
class DemoServer(unittest.TestCase):
    def setUp(self):
        self.server, self.url = start_server([sys.executable, DEMO_SERVER, "0"],
                                             "Listening on ")
        self.addCleanup(stop_server, self.server)

    def test_list(self):
        # The README's listing: one multicall for the signatures and help of all methods.
        result = run("--verbose", "--list", self.url, "c*")
        self.assertEqual((result.returncode, result.stdout),
                         (0, "countdown\n  Returns an array: n, n-1, ..., 1.\n"), result.stderr)
        posts = [line for line in result.stderr.splitlines() if line.startswith("> POST ")]
        self.assertEqual(len(posts), 2, result.stderr)
        self.assertIn("> <methodName>system.multicall</methodName>", result.stderr)
        result = run("--list", self.url)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(result.stdout.startswith(
            "add\n  Returns the sum of two numbers.\ncountdown\n"), result.stdout)
        self.assertIn("system.listMethods\n", result.stdout)
        result = run("--json", "--list", self.url, "[af]*")
        self.assertEqual(json.loads(result.stdout), [
            {"name": "add", "signatures": [], "help": "Returns the sum of two numbers."},
            {"name": "fail", "signatures": [],
             "help": "Answers with the fault code and text it was given."}])

    def test_ostrel_call(self):
        result = run(self.url, "add", "2", "3.5")
        self.assertEqual((result.returncode, result.stdout), (0, "double 5.5\n"))
        result = run("--json", self.url, "countdown", "3")
        self.assertEqual((result.returncode, result.stdout), (0, "[[3,2,1]]\n"))
        result = run(self.url, "echo", "datetime:2024-05-17T08:30:00Z")
        self.assertEqual(result.stdout, "array [\n  datetime 2024-05-17T08:30:00Z\n]\n")
        result = run(self.url, "fail", "4", "Too many parameters")
        self.assertEqual((result.returncode, result.stderr), (1, "fault 4: Too many parameters\n"))
        # The README's pipe, to the shorthand of the URL.
        shorthand = self.url[len("http://"):]
        result = run(shorthand, "echo", "json:@-",
                     stdin='[["create_date", ">", {"$datetime": "2024-05-17T08:30:00"}]]\n')
        self.assertEqual((result.returncode, result.stdout), (0, """\
array [
  array [
    array [
      string "create_date"
      string ">"
      datetime 2024-05-17T08:30:00
    ]
  ]
]
"""))

    @unittest.skipUnless(EXAMPLE, "example program not built")
    def test_example_program(self):
        result = subprocess.run([EXAMPLE, self.url], capture_output=True, timeout=TIMEOUT,
                                encoding="utf-8")
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = sorted(result.stderr.splitlines())
        self.assertEqual(len(lines), 4, lines)
        self.assertEqual(lines, [
            "countdown returned [[3, 2, 1]]",
            'echo returned [[{"numbers": [1, 2.5], "text": "hello"}]]',
            "fail failed with fault 4 Too many parameters",
            "sum returned [5]",
        ])

    @unittest.skipUnless(CALCULATOR, "example program not built")
    def test_readme_example(self):
        result = subprocess.run([CALCULATOR, self.url], capture_output=True, timeout=TIMEOUT,
                                encoding="utf-8")
        self.assertEqual((result.returncode, result.stderr), (0, '"sum" = 5\n'))

    @unittest.skipUnless(ADDER, "example program not built")
    def test_readme_lead_example(self):
        result = subprocess.run([ADDER, self.url], capture_output=True, timeout=TIMEOUT,
                                encoding="utf-8")
        self.assertEqual((result.returncode, result.stderr), (0, "2 + 3 = 5\n"))

    @unittest.skipUnless(HELD, "example program not built")
    def test_held_calls_example(self):
        result = subprocess.run([HELD, self.url], capture_output=True, timeout=TIMEOUT,
                                encoding="utf-8")
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stderr.splitlines()
        self.assertEqual(lines[0], "3 calls in flight")
        self.assertEqual(sorted(lines[1:3]), [
            "add 2 returned 5",
            "wait 30 was aborted: fault 5 The call was aborted",
        ])
        self.assertTrue(lines[3].startswith("wait 5 failed: fault 106 "), lines)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
