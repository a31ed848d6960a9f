"""House rules the compiler does not check: the rooms' one-way dependencies
(numtext <- matrix <- console <- app) and the one version number."""

import os
import re
import tempfile
import unittest

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))

# Each room and the rooms it may include from, itself included.
ROOMS = {
    "numtext": {"numtext"},
    "matrix": {"numtext", "matrix"},
    "console": {"numtext", "matrix", "console"},
    "app": {"numtext", "matrix", "console", "app"},
}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
SOURCES = (".h", ".hpp", ".cpp", ".cc", ".inc")


def wrong_includes(root):
    """(file, included) for every quoted include against the direction, in the
    rooms and in each room's tests (tests/<room>/)."""
    found = []
    for room, allowed in ROOMS.items():
        for top in (os.path.join(root, room), os.path.join(root, "tests", room)):
            for folder, _, names in os.walk(top):
                for name in sorted(n for n in names if n.endswith(SOURCES)):
                    path = os.path.join(folder, name)
                    with open(path, encoding="utf-8", errors="replace") as f:
                        text = f.read()
                    for included in INCLUDE.findall(text):
                        first = included.split("/")[0]
                        if "/" not in included:
                            # A file of the same folder.
                            if not os.path.exists(os.path.join(folder, included)):
                                found.append((os.path.relpath(path, root), included))
                        elif first in ROOMS and first not in allowed:
                            found.append((os.path.relpath(path, root), included))
    return found


class RoomsTest(unittest.TestCase):
    def test_every_include_follows_the_direction(self):
        self.assertEqual(wrong_includes(SOURCE), [])

    def test_the_check_sees_an_include_against_the_direction(self):
        with tempfile.TemporaryDirectory() as root:
            cases = [("numtext/a.h", '#include "matrix/matrix6.h"', True),
                     ("matrix/b.h", '#include "console/console.h"', True),
                     ("console/c.cpp", '  #  include "app/frontend.h"', True),
                     ("tests/matrix/d.cpp", '#include "app/solver.h"', True),
                     ("numtext/e.h", '#include "missing.h"', True),
                     ("app/f.cpp", '#include "console/console.h"\n#include "numtext/x.h"', False),
                     ("console/g.cpp", '#include <app/solver.h>  // not quoted: not ours', False)]
            for path, text, _ in cases:
                os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
                with open(os.path.join(root, path), "w") as f:
                    f.write(text + "\n")
            flagged = {path for path, _ in wrong_includes(root)}
            for path, _, wrong in cases:
                self.assertEqual(path in flagged, wrong, path)


class VersionTest(unittest.TestCase):
    def test_changelogs_name_the_cmake_version(self):
        with open(os.path.join(SOURCE, "CMakeLists.txt")) as f:
            version = re.search(r"project\(fullrel3 VERSION (\d+\.\d+\.\d+)", f.read()).group(1)
        with open(os.path.join(SOURCE, "debian", "changelog")) as f:
            self.assertRegex(f.readline(), r"^fullrel3 \(%s-\d+\) " % re.escape(version))
        with open(os.path.join(SOURCE, "CHANGELOG.md"), encoding="utf-8") as f:
            self.assertRegex(f.read(), r"\n## %s\b" % re.escape(version))


if __name__ == "__main__":
    unittest.main()
