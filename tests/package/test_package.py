"""Installs the library into a temporary prefix, then builds and runs a consumer of it
twice: once through find_package(OstrelClient), once through pkg-config. The prefix is not
the configured one, so the library must find its catalogues from where it lies."""

import os
import subprocess
import sys
import tempfile
import unittest

BUILD_DIR, SOURCE_DIR = sys.argv[1], sys.argv[2]
HERE = os.path.dirname(os.path.abspath(__file__))
PEER = os.path.join(SOURCE_DIR, "tests", "shared", "xmlrpc_peer.py")
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "shared"))
from canned_http import CannedServer  # noqa: E402


def run(*args, **kwargs):
    result = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                            **kwargs)
    if result.returncode != 0:
        raise AssertionError(f"{' '.join(args)} failed:\n{result.stdout}")


class InstalledPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.prefix = os.path.join(cls.tmp.name, "prefix")
        run("cmake", "--install", BUILD_DIR, "--prefix", cls.prefix)
        cls.peer = subprocess.Popen([sys.executable, PEER], stdin=subprocess.PIPE,
                                    stdout=subprocess.PIPE, text=True)
        port = cls.peer.stdout.readline().split()[1]
        cls.url = f"http://127.0.0.1:{port}/RPC2"
        libdir = [os.path.join(cls.prefix, d) for d in ("lib", "lib64", "lib/x86_64-linux-gnu")]
        cls.env = dict(os.environ, LD_LIBRARY_PATH=":".join(libdir))
        build = os.path.join(cls.tmp.name, "cmake-consumer")
        run("cmake", "-S", os.path.join(HERE, "consumer"), "-B", build,
            f"-DCMAKE_PREFIX_PATH={cls.prefix}")
        run("cmake", "--build", build)
        cls.cmake_consumer = os.path.join(build, "consumer")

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

    def test_cmake_package(self):
        self.call_with(self.cmake_consumer)

    def test_german_texts(self):
        server = CannedServer(lambda path: b"<html/>")  # XML, but no XML-RPC response
        self.addCleanup(server.stop)
        env = dict(self.env, LC_ALL="de_DE.UTF-8", LANGUAGE="de")
        result = self.run_consumer(self.cmake_consumer, server.base + "/RPC2", env)
        self.assertIn("fault 1: Unbekannte Art von XML-Markup empfangen", result.stdout)

    def test_pkg_config(self):
        pcdirs = [os.path.join(d, "pkgconfig") for d in self.env["LD_LIBRARY_PATH"].split(":")]
        env = dict(self.env, PKG_CONFIG_PATH=":".join(pcdirs))
        flags = subprocess.run(["pkg-config", "--cflags", "--libs", "ostrelclient"], env=env,
                               check=True, stdout=subprocess.PIPE, text=True).stdout.split()
        build = os.path.join(self.tmp.name, "pc-consumer")
        os.makedirs(build)
        source = os.path.join(HERE, "consumer", "main.cpp")
        moc = subprocess.run(["pkg-config", "--variable=host_bins", "Qt5Core"], check=True,
                             stdout=subprocess.PIPE, text=True).stdout.strip() + "/moc"
        run(moc, source, "-o", os.path.join(build, "main.moc"))
        consumer = os.path.join(build, "consumer")
        run("c++", "-std=c++17", "-fPIC", "-I", build, source, "-o", consumer, *flags, env=env)
        self.call_with(consumer)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
