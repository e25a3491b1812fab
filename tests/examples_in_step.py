"""The README's SuperCollider code is examples/wiretune.scd, the file the
package ships, character for character, so that what a reader copies from
the README and what an installed system has are the same patch.

Usage: examples_in_step.py SOURCE_DIR"""
import os
import re
import sys

source = sys.argv[1]
with open(os.path.join(source, "README.md"), encoding="utf-8") as f:
    blocks = re.findall(r"^```supercollider\n(.*?)^```$", f.read(),
                        re.M | re.S)
with open(os.path.join(source, "examples", "wiretune.scd"),
          encoding="utf-8") as f:
    patch = f.read()

if len(blocks) != 1:
    sys.exit(f"README.md has {len(blocks)} supercollider blocks, not one")
if blocks[0] != patch:
    sys.exit("README.md's supercollider block differs from "
             "examples/wiretune.scd: copy one to the other")
