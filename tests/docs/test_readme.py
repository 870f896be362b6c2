"""Checks that each C++ and CMake block of the README is a verbatim copy of the file that
the comment before it names (<!-- file: PATH -->, relative to the source tree), so that
the README shows what the build compiles and cannot drift from it."""

import os
import re
import sys
import unittest

SOURCE_DIR = sys.argv[1]
CHECKED_LANGUAGES = ("cpp", "cmake")
# A fence with its language, optionally after the comment that names its file.
BLOCK = re.compile(r"(?:<!-- file: (?P<path>\S+) -->\n)?```(?P<language>\w*)\n(?P<body>.*?)^```$",
                   re.DOTALL | re.MULTILINE)


def readme_blocks():
    with open(os.path.join(SOURCE_DIR, "README.md"), encoding="utf-8") as readme:
        return list(BLOCK.finditer(readme.read()))


class ReadmeBlocks(unittest.TestCase):
    def test_each_named_block_matches_its_file(self):
        named = [block for block in readme_blocks() if block["path"]]
        self.assertGreaterEqual(len(named), 2)
        for block in named:
            with self.subTest(path=block["path"]):
                with open(os.path.join(SOURCE_DIR, block["path"]), encoding="utf-8") as file:
                    self.assertEqual(block["body"], file.read())

    def test_every_code_block_names_its_file(self):
        for block in readme_blocks():
            if block["language"] in CHECKED_LANGUAGES:
                with self.subTest(start=block["body"][:60]):
                    self.assertTrue(block["path"], "a block without <!-- file: PATH -->")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
