"""Includes run one way: each room of src/ uses the rooms below it and none
above, and only tests use testing/.

The rooms, from the ground up, are listed in src/README.md; this check reads
them from there, so the two cannot drift apart. A file may include its own
room and the rooms below it. A test (*_test.cc) may also include testing/,
whose fakes and helpers stand in for any room. main.cc sits above every
room. Prints each include that breaks this and exits 1 when any does."""
import os
import re
import sys

src = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "src")

# The rooms, in the order src/README.md lists them (ground floor first):
# its lines "- `room/`: ...".
readme = open(os.path.join(src, "README.md"), encoding="utf-8").read()
rooms = re.findall(r"^\d+\. `([a-z_]+)/`", readme, re.M)
level = {room: at for at, room in enumerate(rooms)}
if not rooms:
    sys.exit(f"{src}/README.md lists no rooms")

include = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
problems = []
seen = set()
for directory, _, names in sorted(os.walk(src)):
    for name in sorted(names):
        if not name.endswith((".h", ".cc")):
            continue
        path = os.path.join(directory, name)
        relative = os.path.relpath(path, src)
        room = relative.split(os.sep)[0] if os.sep in relative else ""
        if room == "testing":
            continue
        if room and room not in level:
            problems.append(f"{relative}: room {room}/ is not listed in "
                            "src/README.md")
            continue
        test = name.endswith("_test.cc")
        # main.cc stands above every room.
        own = level[room] if room else len(rooms)
        seen.add(room)
        text = open(path, encoding="utf-8").read()
        for included in include.findall(text):
            target = included.split("/")[0] if "/" in included else ""
            if target == "testing":
                if not test:
                    problems.append(f"{relative} includes {included}: "
                                    "production code never includes testing/")
                continue
            if target not in level:
                problems.append(f"{relative} includes {included}: not a room "
                                "of src/")
                continue
            if level[target] > own:
                problems.append(f"{relative} includes {included}: {target}/ "
                                f"is above {room or 'main.cc'}'s room")
for room in rooms:
    if room not in seen:
        problems.append(f"src/README.md lists {room}/, which holds no file")
for problem in problems:
    print(problem)
sys.exit(1 if problems else 0)
