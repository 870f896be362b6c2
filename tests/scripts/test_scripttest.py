"""Runs scripts/test in a copy of the tree's scripts, with stand-ins for cmake, ctest, the
package installer and the fuzzers on the PATH, and checks what it runs with how many jobs,
where the output goes and what it prints: one line per stage, and the end of the log of a
stage that fails."""

import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = sys.argv[1]

# Records its arguments and the parallel level it was given; "cmake --build DIR" makes the
# fuzzers the script then runs, and fails, after 100 lines, for a DIR named in FAIL_BUILD.
STAND_IN = """#!/bin/sh
echo "$(basename "$0") $* level=$CMAKE_BUILD_PARALLEL_LEVEL/$CTEST_PARALLEL_LEVEL" >>"$CALLS"
echo "output of $(basename "$0") $*"
if [ "$1" = --build ]; then
    mkdir -p "$2/fuzz"
    printf '#!/bin/sh\\necho "fuzz $*" >>"$CALLS"\\n' >"$2/fuzz/fuzz_sample"
    chmod +x "$2/fuzz/fuzz_sample"
    if [ "$2" = "$FAIL_BUILD" ]; then seq -f 'line %g' 1 100; exit 2; fi
fi
"""


def executable(path, text):
    with open(path, "w") as file:
        file.write(text)
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)


class ScriptTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        root = self.tmp.name
        os.makedirs(os.path.join(root, "scripts"))
        os.makedirs(os.path.join(root, "fuzz", "corpus", "sample"))
        os.makedirs(os.path.join(root, "bin"))
        shutil.copy(os.path.join(SOURCE_DIR, "scripts", "test"), os.path.join(root, "scripts"))
        executable(os.path.join(root, "scripts", "install-deps"), "#!/bin/sh\necho installed\n")
        for tool in ("cmake", "ctest"):
            executable(os.path.join(root, "bin", tool), STAND_IN)
        self.build = os.path.join(root, "out")
        self.calls = os.path.join(root, "calls")

    def tearDown(self):
        self.tmp.cleanup()

    def run_script(self, **environment):
        env = dict(os.environ, OSTREL_JOBS="3", OSTREL_FUZZ_SECONDS="1", CALLS=self.calls,
                   PATH=os.path.join(self.tmp.name, "bin") + os.pathsep + os.environ["PATH"],
                   **environment)
        result = subprocess.run([os.path.join(self.tmp.name, "scripts", "test"), self.build],
                                env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                text=True, timeout=120)
        with open(self.calls) as calls:
            return result, calls.read().splitlines()

    def test_jobs_logs_and_one_line_per_stage(self):
        result, calls = self.run_script()
        self.assertEqual(result.returncode, 0, result.stdout)
        lines = result.stdout.splitlines()
        # The packages, then for each flavour: configure, build and test plainly, then
        # under the sanitizers; configure and build the fuzzers, and run the one fuzzer.
        stages = [line for line in lines if line.startswith("ok    ")]
        self.assertEqual(len(stages), 1 + 2 * 9, result.stdout)
        self.assertEqual(len(lines), len(stages) + 2, result.stdout)
        self.assertNotIn("output of", result.stdout)
        builds = [call for call in calls if call.startswith("cmake --build")]
        tests = [call for call in calls if call.startswith("ctest")]
        self.assertEqual(len(builds), 6)
        self.assertEqual(len(tests), 4)
        for call in builds + tests:
            self.assertIn(" -j3 ", call + " ")
            self.assertTrue(call.endswith("level=3/3"), call)
        with open(os.path.join(self.build + "-qt6-sanitize", "ctest.log")) as log:
            self.assertIn("output of ctest --test-dir " + self.build + "-qt6-sanitize",
                          log.read())
        self.assertTrue(os.path.exists(os.path.join(self.build + "-fuzz", "fuzz_sample.log")))

    def test_failing_stage_shows_the_end_of_its_log_and_stops(self):
        result, calls = self.run_script(FAIL_BUILD=self.build + "-sanitize")
        self.assertNotEqual(result.returncode, 0)
        lines = result.stdout.splitlines()
        failed = [i for i, line in enumerate(lines) if line.startswith("FAIL  ")]
        self.assertEqual(len(failed), 1, result.stdout)
        self.assertIn("sanitizer build", lines[failed[0]])
        self.assertIn(os.path.join(self.build + "-sanitize", "build.log"), lines[failed[0]])
        self.assertEqual(lines[-1], "line 100")
        self.assertNotIn("line 1\n", result.stdout)  # the end, not the whole log
        self.assertFalse(any("ctest --test-dir " + self.build + "-sanitize" in call
                             for call in calls))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
