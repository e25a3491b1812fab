"""Includes follow the rooms' graph: each room of src/ uses only the rooms
it names, the graph of rooms has no circle, and only tests use testing/.

The rooms and what each uses are listed in src/README.md, one item each:
    N. `room/` (uses `other/`, `another/`): what it holds
    - `room/sub/` (uses ...): a room inside a room, a folder of its own
("uses nothing" for none). This check reads them from there, so the two
cannot drift apart. A file belongs to the deepest room its folder is in; it
may include its own room and the rooms its room uses, and nothing else:
not a room that the listed ones use in turn, unless its room names it too.
A test (*_test.cc) may also include the rooms of the line "(tests use)
...". main.cc may use any room. Prints each include that breaks this, and
each circle of the listed graph, and exits 1 when there is any."""
import os
import re
import sys

src = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "src")

readme = open(os.path.join(src, "README.md"), encoding="utf-8").read()
uses = {}
for room, listed in re.findall(
        r"^\s*(?:\d+\.|-)\s+`([a-z_/]+)/`\s+\(uses ([^)]*)\)", readme, re.M):
    uses[room] = set(re.findall(r"`([a-z_/]+)/`", listed))
if not uses:
    sys.exit(f"{src}/README.md lists no rooms")
tests = re.search(r"\(tests use\)([^.]*)\.", readme)
tests_use = (set(re.findall(r"`([a-z_/]+)/`", tests.group(1))) if tests
             else set())

problems = []
for room, used in sorted(uses.items()):
    for other in sorted(used - set(uses) - {"testing"}):
        problems.append(f"src/README.md: {room}/ uses {other}/, which is no "
                        "room it lists")


def circle(start):
    """A circle of the listed graph through `start`, as a list, or None."""
    path = [start]

    def follow(room):
        for other in sorted(uses.get(room, ())):
            if other == start:
                return True
            if other in path:
                continue
            path.append(other)
            if follow(other):
                return True
            path.pop()
        return False

    return path + [start] if follow(start) else None


seen_circles = set()
for room in sorted(uses):
    found = circle(room)
    if found and frozenset(found) not in seen_circles:
        seen_circles.add(frozenset(found))
        problems.append("src/README.md: the rooms go round in a circle: " +
                        " -> ".join(r + "/" for r in found))


def room_of(relative):
    """The deepest listed room a file's folder is in; "" for main.cc and the
    like at the top, None for a folder no room lists."""
    folder = os.path.dirname(relative).replace(os.sep, "/")
    while folder:
        if folder in uses or folder == "testing":
            return folder
        folder = os.path.dirname(folder)
    return "" if os.sep not in relative else None


include = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
seen = set()
for directory, _, names in sorted(os.walk(src)):
    for name in sorted(names):
        if not name.endswith((".h", ".cc")):
            continue
        path = os.path.join(directory, name)
        relative = os.path.relpath(path, src)
        room = room_of(relative)
        if room == "testing":
            continue
        if room is None:
            problems.append(f"{relative}: its folder is no room listed in "
                            "src/README.md")
            continue
        test = name.endswith("_test.cc")
        seen.add(room)
        allowed = None if room == "" else uses[room] | {room}
        if test and allowed is not None:
            allowed = allowed | tests_use
        text = open(path, encoding="utf-8").read()
        for included in include.findall(text):
            target = room_of(included)
            if target == "testing":
                if not test:
                    problems.append(f"{relative} includes {included}: "
                                    "production code never includes testing/")
                continue
            if not target:
                problems.append(f"{relative} includes {included}: not in a "
                                "room of src/")
                continue
            if allowed is not None and target not in allowed:
                problems.append(f"{relative} includes {included}: "
                                f"{room or 'main.cc'}'s room does not use "
                                f"{target}/")
for room in sorted(uses):
    if room not in seen:
        problems.append(f"src/README.md lists {room}/, which holds no file")
for problem in problems:
    print(problem)
sys.exit(1 if problems else 0)
