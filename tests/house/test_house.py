"""House rules the compiler does not check: the rooms and which may include
which (the graph doc/design.md draws), and the one version number.

A room's sources may include from the room itself and from the rooms the
graph names for it, nothing else; every edge of the graph is one the sources
use. The tests of a room (tests/<room>/) may include from everything the
room is built on, near or far, and from tests/support/, as far as what the
support file includes is open to that room too. bench/ and fuzz/ are outside
the rooms and may include from any of them."""

import os
import re
import tempfile
import unittest

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))

# Each room and the rooms its sources include from (the room itself aside).
ROOMS = {
    "extended": set(),
    "files": set(),
    "encoding": set(),
    "parallel": set(),
    "numtext": {"extended", "files"},
    "matrix": {"extended", "parallel", "encoding", "numtext"},
    "sparse": {"matrix", "parallel"},
    "matrixmarket": {"sparse", "parallel"},
    "relax": {"extended", "matrix", "sparse"},
    "console": {"encoding", "files", "numtext"},
    "app": {"extended", "encoding", "files", "parallel", "numtext", "matrix", "sparse",
            "matrixmarket", "relax", "console"},
    "python": {"extended", "parallel", "numtext", "matrix", "sparse", "relax", "app"},
}
# Inside app/, each file (x.h and x.cpp are one, and x_posix.cpp, x_win.cpp
# are x's) and the files of app/ it includes from: the entry on top, the
# command line, the batch run and the menu below it, loading and the screen
# under those, and how messages show outside text under all that echo it. No
# cycle, and every file of app/ is drawn.
APP = "app"
APP_FILES = {
    "main": {"cli", "batch", "menu"},
    "cli": {"settings", "shown"},
    "batch": {"settings", "load", "screen", "shown", "sparse"},
    "menu": {"load", "screen"},
    "settings": set(),
    "load": {"shown"},
    "screen": set(),
    "shown": set(),
    "sparse": set(),
}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
SOURCES = (".h", ".hpp", ".cpp", ".cc", ".inc")
SUPPORT = "tests/support"


def below(room, rooms=ROOMS):
    """The rooms `room` is built on, near or far."""
    seen, todo = set(), list(rooms[room])
    while todo:
        r = todo.pop()
        if r not in seen:
            seen.add(r)
            todo.extend(rooms[r])
    return seen


def includes(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return INCLUDE.findall(f.read())


def sources(top):
    for folder, _, names in os.walk(top):
        for name in sorted(n for n in names if n.endswith(SOURCES)):
            yield folder, os.path.join(folder, name)


def support_rooms(root, rooms=ROOMS):
    """For each tests/support/ file (its path from the root), the rooms it
    includes from, through the other support files as well."""
    direct = {}
    for _, path in sources(os.path.join(root, SUPPORT)):
        direct[os.path.relpath(path, root).replace(os.sep, "/")] = includes(path)
    found = {}

    def reach(name, stack=()):
        if name in found:
            return found[name]
        used = set()
        for included in direct.get(name, []):
            if included.startswith(SUPPORT + "/"):
                if included not in stack:
                    used |= reach(included, stack + (name,))
            elif included.split("/")[0] in rooms:
                used.add(included.split("/")[0])
        found[name] = used
        return used

    for name in direct:
        reach(name)
    return found


def check(root, rooms=ROOMS):
    """(wrong, used): (file, included) for every quoted include against the
    graph, in the rooms and in their tests; and the edges (room, room) the
    rooms' own sources use."""
    wrong, used = [], set()
    support = support_rooms(root, rooms)

    def judge(path, folder, allowed, room=None, in_tests=False):
        for included in includes(path):
            first = included.split("/")[0]
            if "/" not in included:
                # A file of the same folder.
                ok = os.path.exists(os.path.join(folder, included))
            elif not os.path.exists(os.path.join(root, included)):
                ok = False
            elif in_tests and included.startswith(SUPPORT + "/"):
                ok = support.get(included, set()) <= allowed
            elif first in rooms:
                ok = first in allowed
                if ok and room and first != room:
                    used.add((room, first))
            else:
                ok = False  # no room of the house
            if not ok:
                wrong.append((os.path.relpath(path, root).replace(os.sep, "/"), included))

    for room in rooms:
        for folder, path in sources(os.path.join(root, room)):
            judge(path, folder, rooms[room] | {room}, room=room)
        for folder, path in sources(os.path.join(root, "tests", room)):
            judge(path, folder, below(room, rooms) | {room}, in_tests=True)
    for folder, path in sources(os.path.join(root, SUPPORT)):
        judge(path, folder, set(rooms), in_tests=True)
    return wrong, used


def file_of(name):
    """The file of app/ a source belongs to: its name without the extension
    and without a platform's suffix."""
    stem = name.split(".")[0]
    return re.sub(r"_(posix|win)$", "", stem)


def check_files(root, files=APP_FILES):
    """(wrong, used) inside app/: (source, included) for every include of
    an app/ file against `files` (or of a file not drawn), and the edges
    (file, file) the sources use."""
    wrong, used = [], set()
    for _, path in sources(os.path.join(root, APP)):
        name = os.path.basename(path)
        node = file_of(name)
        for included in includes(path):
            if not included.startswith(APP + "/"):
                continue
            other = file_of(included.split("/", 1)[1])
            if other == node:
                continue
            if node in files and other in files[node]:
                used.add((node, other))
            else:
                wrong.append((APP + "/" + name, included))
        if node not in files:
            wrong.append((APP + "/" + name, "(a file the graph does not draw)"))
    return wrong, used


def cycle(graph):
    """A list of nodes that closes a cycle of `graph`, or None."""
    state = {}

    def visit(node, path):
        state[node] = "open"
        for other in sorted(graph.get(node, ())):
            if state.get(other) == "open":
                return path + [node, other]
            if other not in state:
                found = visit(other, path + [node])
                if found:
                    return found
        state[node] = "done"
        return None

    for node in sorted(graph):
        if node not in state:
            found = visit(node, [])
            if found:
                return found
    return None


def drawn_graph(text, marker="<!-- rooms -->"):
    """A graph of doc/design.md: the block after `marker`, a line
    `room: rooms it includes from` a room (or a file of app/)."""
    block = text.split(marker, 1)[1].split("```", 2)[1]
    graph = {}
    for line in block.splitlines()[1:]:
        if line.strip():
            room, _, others = line.partition(":")
            graph[room.strip()] = set(others.split())
    return graph


class RoomsTest(unittest.TestCase):
    def test_every_include_follows_the_graph(self):
        wrong, _ = check(SOURCE)
        self.assertEqual(wrong, [])

    def test_every_edge_of_the_graph_is_used(self):
        _, used = check(SOURCE)
        drawn = {(room, other) for room, others in ROOMS.items() for other in others
                 if os.path.isdir(os.path.join(SOURCE, room))
                 and os.path.isdir(os.path.join(SOURCE, other))}
        self.assertEqual(drawn - used, set())

    def test_the_design_notes_draw_this_graph(self):
        with open(os.path.join(SOURCE, "doc", "design.md"), encoding="utf-8") as f:
            self.assertEqual(drawn_graph(f.read()), ROOMS)

    def test_the_check_sees_an_include_against_the_graph(self):
        with tempfile.TemporaryDirectory() as root:
            # Each file, its text, and whether the check refuses it.
            cases = [("numtext/a.h", '#include "matrix/m.h"', True),
                     ("numtext/a2.h", '#include "extended/x.h"', False),
                     ("files/b.h", '#include "numtext/t.h"', True),
                     ("matrix/b2.h", '#include "console/c.h"', True),
                     ("console/c.cpp", '  #  include "app/f.h"', True),
                     ("console/c2.cpp", '#include "matrix/m.h"', True),
                     ("console/c3.cpp", '#include "parallel/w.h"', True),
                     ("encoding/e.h", '#include "missing.h"', True),
                     ("encoding/e2.h", '#include "encoding/nowhere.h"', True),
                     ("app/f.cpp", '#include "console/c.h"\n#include "numtext/t.h"', False),
                     ("relax/f2.cpp", '#include "parallel/w.h"', True),
                     ("app/f3.cpp", '#include "bench/x.h"', True),
                     ("console/g.cpp", '#include <app/f.h>  // not quoted: not ours', False),
                     ("tests/matrix/d.cpp", '#include "app/f.h"', True),
                     ("tests/app/d2.cpp", '#include "parallel/w.h"', False),
                     ("tests/matrix/d3.cpp", '#include "tests/support/s.h"', False),
                     ("tests/extended/d4.cpp", '#include "tests/support/s.h"', True),
                     ("tests/support/s.h", '#include "numtext/t.h"', False)]
            made = {"matrix/m.h", "console/c.h", "app/f.h", "numtext/t.h", "parallel/w.h",
                    "extended/x.h", "bench/x.h"}
            for path, text in [(p, t) for p, t, _ in cases] + [(p, "") for p in made]:
                os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
                with open(os.path.join(root, path), "w") as f:
                    f.write(text + "\n")
            wrong, used = check(root)
            flagged = {path for path, _ in wrong}
            for path, _, refused in cases:
                self.assertEqual(path in flagged, refused, path)
            self.assertIn(("numtext", "extended"), used)
            self.assertNotIn(("console", "matrix"), used)

    def test_the_drawn_graph_is_read_line_by_line(self):
        text = "x\n<!-- rooms -->\n```text\nfiles:\nnumtext:  extended files\n```\n"
        self.assertEqual(drawn_graph(text), {"files": set(), "numtext": {"extended", "files"}})


class AppFilesTest(unittest.TestCase):
    def test_every_include_in_app_follows_the_file_graph(self):
        wrong, _ = check_files(SOURCE)
        self.assertEqual(wrong, [])

    def test_every_edge_of_the_file_graph_is_used(self):
        _, used = check_files(SOURCE)
        drawn = {(f, other) for f, others in APP_FILES.items() for other in others}
        self.assertEqual(drawn - used, set())

    def test_the_file_graph_has_no_cycle(self):
        self.assertIsNone(cycle(APP_FILES))

    def test_the_design_notes_draw_the_file_graph(self):
        with open(os.path.join(SOURCE, "doc", "design.md"), encoding="utf-8") as f:
            self.assertEqual(drawn_graph(f.read(), "<!-- app files -->"), APP_FILES)

    def test_the_check_sees_an_include_against_the_file_graph(self):
        with tempfile.TemporaryDirectory() as root:
            # Each file, its text, and whether the check refuses it.
            cases = [("app/menu.cpp", '#include "app/menu.h"\n#include "app/load.h"', False),
                     ("app/load.cpp", '#include "app/menu.h"', True),
                     ("app/cli_win.cpp", '#include "app/cli.h"\n#include "app/settings.h"', False),
                     ("app/cli_posix.cpp", '#include "app/batch.h"', True),
                     ("app/extra.cpp", '#include "app/load.h"', True),
                     ("app/screen.cpp", '#include "numtext/x.h"', False)]
            os.makedirs(os.path.join(root, APP))
            for path, text, _ in cases:
                with open(os.path.join(root, path), "w") as f:
                    f.write(text + "\n")
            wrong, used = check_files(root)
            flagged = {path for path, _ in wrong}
            for path, _, refused in cases:
                self.assertEqual(path in flagged, refused, path)
            self.assertIn(("menu", "load"), used)
            self.assertIn(("cli", "settings"), used)

    def test_the_cycle_finder_sees_a_cycle(self):
        self.assertIsNone(cycle({"a": {"b"}, "b": set()}))
        self.assertEqual(cycle({"a": {"b"}, "b": {"c"}, "c": {"a"}}), ["a", "b", "c", "a"])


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
