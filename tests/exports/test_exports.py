"""The shared library exports the public classes and nothing else."""

import subprocess
import sys
import unittest

LIBRARY = sys.argv[1]


class Exports(unittest.TestCase):
    def test_only_public_classes(self):
        symbols = subprocess.run(["nm", "-DC", "--defined-only", LIBRARY], check=True,
                                 stdout=subprocess.PIPE, text=True).stdout.splitlines()
        names = [line.split(" ", 2)[2] for line in symbols]
        self.assertIn("Ostrel::Client::staticMetaObject", names)
        self.assertIn("Ostrel::Query::create(QVariant const&, QObject*)", names)
        self.assertIn("Ostrel::Client::setTraceHandler(std::function<void "
                      "(Ostrel::Client::TraceEvent const&)>)", names)
        self.assertIn("Ostrel::Batch::staticMetaObject", names)
        self.assertIn("Ostrel::Batch::send()", names)
        classes = ("Ostrel::Client", "Ostrel::Query", "Ostrel::Batch")
        strays = [n for n in names if not any(c in n for c in classes)]
        self.assertEqual(strays, [])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
