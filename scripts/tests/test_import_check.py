"""tools/check_import_cycles.py on small planted packages: each fault it is
there to catch, and the real package passing."""
import os
import subprocess
import sys
import tempfile
import unittest

from support import SOURCE

CHECK = os.path.join(SOURCE, "tools", "check_import_cycles.py")


def run_check(modules):
    with tempfile.TemporaryDirectory() as folder:
        for name, text in modules.items():
            with open(os.path.join(folder, name + ".py"), "w", encoding="utf-8") as f:
                f.write(text)
        done = subprocess.run([sys.executable, CHECK, folder], capture_output=True, text=True)
        return done.returncode, done.stderr.replace(folder, "PKG")


class ImportCheckTest(unittest.TestCase):
    def test_faults(self):
        clean = {"__init__": "from . import a, b\n", "a": '"""A."""\nimport os\n\nX = 1\n',
                 "b": "from . import a\n\nTOOLS = {'x': a.X}\n"}
        cases = [
            ("clean", {}, 0, ""),
            ("circle", {"a": "from . import b\n"}, 1, "import cycle: a -> b -> a"),
            ("import at the bottom", {"a": "X = 1\nfrom . import b  # noqa\n"}, 1,
             "PKG/a.py:2: sibling import below the top of the file"),
            ("import in a function", {"b": "def f():\n    from . import a\n    return a\n"}, 1,
             "PKG/b.py:2: sibling import inside a function or block"),
            ("registration by import", {"c": "from . import b\n\nb.TOOLS.update({'c': 1})\n"}, 1,
             "PKG/c.py:3: changes its sibling b when imported"),
            ("registration by item", {"c": "from . import b\n\nb.TOOLS['c'] = 1\n"}, 1,
             "PKG/c.py:3: changes its sibling b when imported"),
        ]
        for label, change, code, message in cases:
            with self.subTest(label):
                got_code, err = run_check({**clean, **change})
                self.assertEqual(got_code, code, err)
                self.assertIn(message, err)

    def test_the_package_passes(self):
        done = subprocess.run([sys.executable, CHECK, os.path.join(SOURCE, "scripts", "zkmcp")],
                              capture_output=True, text=True)
        self.assertEqual((done.returncode, done.stderr), (0, ""))


if __name__ == "__main__":
    unittest.main()
