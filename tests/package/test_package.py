"""Installs the library into a temporary prefix, then builds and runs a consumer of it
twice: once through the CMake package, once through pkg-config. The prefix is not the
configured one, so the library must find its catalogues from where it lies. Given the build
folder of the other Qt flavour too, it installs both into the one prefix, checks that they
install no file twice, and tests a consumer of each."""

import os
import socket
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR, BUILD_DIRS = sys.argv[1], sys.argv[2:]
HERE = os.path.dirname(os.path.abspath(__file__))
PEER = os.path.join(SOURCE_DIR, "tests", "shared", "xmlrpc_peer.py")
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "shared"))
from canned_http import CannedServer  # noqa: E402


def run(*args, **kwargs):
    result = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                            **kwargs)
    if result.returncode != 0:
        raise AssertionError(f"{' '.join(args)} failed:\n{result.stdout}")
    return result.stdout


class Flavour:
    """The names one build folder's flavour installs under."""

    def __init__(self, build_dir):
        self.build_dir = build_dir
        with open(os.path.join(build_dir, "CMakeCache.txt")) as cache:
            entries = dict(line.strip().split("=", 1) for line in cache
                           if "=" in line and not line.startswith(("#", "//")))
        self.qt_major = entries["OSTREL_QT_MAJOR:STRING"]
        qt5 = self.qt_major == "5"
        self.cmake_package = "OstrelClient" + ("" if qt5 else "Qt" + self.qt_major)
        self.pkg_config = "ostrelclient" + ("" if qt5 else "-qt" + self.qt_major)
        self.qt_core = f"Qt{self.qt_major}Core"
        self.tool = "ostrel-call" + ("" if qt5 else "-qt" + self.qt_major)

    def install(self, prefix):
        run("cmake", "--install", self.build_dir, "--prefix", prefix)
        with open(os.path.join(self.build_dir, "install_manifest.txt")) as manifest:
            return set(manifest.read().split())

    def moc(self):
        variable = "host_bins" if self.qt_major == "5" else "libexecdir"
        return os.path.join(run("pkg-config", f"--variable={variable}", self.qt_core).strip(),
                            "moc")

    def cmake_consumer(self, prefix, folder):
        build = os.path.join(folder, "cmake-consumer-qt" + self.qt_major)
        run("cmake", "-S", os.path.join(HERE, "consumer"), "-B", build,
            f"-DCMAKE_PREFIX_PATH={prefix}", f"-DOSTREL_PACKAGE={self.cmake_package}")
        run("cmake", "--build", build)
        return os.path.join(build, "consumer")


class InstalledPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.prefix = os.path.join(cls.tmp.name, "prefix")
        # The other flavour first, so that this build's files are the ones a clash overwrites.
        cls.flavours = [Flavour(d) for d in reversed(BUILD_DIRS)]
        cls.installed = [flavour.install(cls.prefix) for flavour in cls.flavours]
        cls.peer = subprocess.Popen([sys.executable, PEER], stdin=subprocess.PIPE,
                                    stdout=subprocess.PIPE, text=True)
        port = cls.peer.stdout.readline().split()[1]
        cls.url = f"http://127.0.0.1:{port}/RPC2"
        libdir = [os.path.join(cls.prefix, d) for d in ("lib", "lib64", "lib/x86_64-linux-gnu")]
        cls.env = dict(os.environ, LD_LIBRARY_PATH=":".join(libdir))
        cls.cmake_consumers = [f.cmake_consumer(cls.prefix, cls.tmp.name) for f in cls.flavours]

    @classmethod
    def tearDownClass(cls):
        cls.peer.kill()
        cls.peer.wait()
        cls.tmp.cleanup()

    def run_consumer(self, consumer, url, env):
        return subprocess.run([consumer, url], env=env, timeout=60, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True)

    def call_with(self, consumer):
        result = self.run_consumer(consumer, self.url, self.env)
        self.assertEqual(result.returncode, 0, result.stdout)

    def each_flavour(self):
        for flavour, consumer in zip(self.flavours, self.cmake_consumers):
            with self.subTest(qt=flavour.qt_major):
                yield flavour, consumer

    def test_no_file_installed_twice(self):
        if len(self.installed) < 2:
            self.skipTest("one flavour only")
        self.assertEqual(self.installed[0] & self.installed[1], set())

    def test_cmake_package(self):
        for _, consumer in self.each_flavour():
            self.call_with(consumer)

    def test_german_texts(self):
        server = CannedServer(lambda path: b"<html/>")  # XML, but no XML-RPC response
        self.addCleanup(server.stop)
        env = dict(self.env, LC_ALL="de_DE.UTF-8", LANGUAGE="de")
        for _, consumer in self.each_flavour():
            result = self.run_consumer(consumer, server.base + "/RPC2", env)
            self.assertIn("fault 1: Unbekannte Art von XML-Markup empfangen", result.stdout)

    def test_german_tool(self):
        """The installed tool under a German locale as a user's shell sets it: its own
        texts, Qt's for the command line, and the library's for a fault."""
        refused = socket.socket()
        refused.bind(("127.0.0.1", 0))
        port = refused.getsockname()[1]
        refused.close()
        env = dict(self.env, LANG="de_DE.UTF-8", LC_ALL="", LC_MESSAGES="", LANGUAGE="")
        missing = os.path.join(self.tmp.name, "missing.pem")
        cases = [
            ([], 2, "ostrel-call: URL und METHODE fehlen\nAufruf: ostrel-call [OPTION...]"),
            (["--bogus", self.url, "m"], 2, "ostrel-call: Unbekannte Option 'bogus'."),
            (["--timeout"], 2, "ostrel-call: Nach '--timeout' fehlt der Wert."),
            (["--timeout", "0", self.url, "m"], 2,
             "ostrel-call: --timeout: keine positive Zahl von Sekunden: 0"),
            (["-H", "X-No-Colon", self.url, "m"], 2,
             "ostrel-call: -H: keine Kopfzeile, die gesendet werden kann: X-No-Colon"),
            (["ftp://host/RPC2", "m"], 2,
             "ostrel-call: keine http://-, https://- oder scgi://-URL: ftp://host/RPC2"),
            ([self.url, ""], 2, "ostrel-call: leere METHODE"),
            ([self.url, "m", "int:x"], 2,
             "ostrel-call: ARG 1: int: eine dezimale Ganzzahl erwartet"),
            (["--help"], 0, "Ruft METHODE auf dem XML-RPC-Server unter URL auf"),
            (["--cacert", missing, self.url, "m"], 2,
             f"ostrel-call: --cacert: {missing} kann nicht gelesen werden"),
            ([f"http://127.0.0.1:{port}/RPC2", "m"], 1,
             f"Fehler 104: Verbindung abgelehnt (http://127.0.0.1:{port}/RPC2)"),
        ]
        for flavour, _ in self.each_flavour():
            tool = os.path.join(self.prefix, "bin", flavour.tool)
            for arguments, status, text in cases:
                with self.subTest(arguments=arguments):
                    result = subprocess.run([tool, *arguments], env=env, timeout=60,
                                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                            text=True)
                    self.assertEqual(result.returncode, status, result.stdout)
                    self.assertIn(text, result.stdout)

    def test_pkg_config(self):
        pcdirs = [os.path.join(d, "pkgconfig") for d in self.env["LD_LIBRARY_PATH"].split(":")]
        env = dict(self.env, PKG_CONFIG_PATH=":".join(pcdirs))
        source = os.path.join(HERE, "consumer", "main.cpp")
        for flavour, _ in self.each_flavour():
            flags = run("pkg-config", "--cflags", "--libs", flavour.pkg_config, env=env).split()
            build = os.path.join(self.tmp.name, "pc-consumer-qt" + flavour.qt_major)
            os.makedirs(build)
            run(flavour.moc(), source, "-o", os.path.join(build, "main.moc"))
            consumer = os.path.join(build, "consumer")
            run("c++", "-std=c++17", "-fPIC", "-I", build, source, "-o", consumer, *flags, env=env)
            self.call_with(consumer)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
