"""Every option that --help lists is documented in the manual page, and the
exit statuses of both agree."""
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "harness"))
from wiretune_harness import run_command

binary, man_page = sys.argv[1], sys.argv[2]
help_text = run_command([binary, "--help"]).stdout.decode()
manual = open(man_page, encoding="utf-8").read().replace("\\-", "-")

problems = []
for option in sorted(set(re.findall(r"--[a-z][a-z-]+", help_text))):
    if option not in manual:
        problems.append(f"{option} is in --help but not in {man_page}")
for status in ("0", "1", "2", "255", "128+N"):
    if not re.search(rf"^  {re.escape(status)} ", help_text, re.M):
        problems.append(f"exit status {status} is missing from --help")
    if f".B {status}\n" not in manual:
        problems.append(f"exit status {status} is missing from {man_page}")
for problem in problems:
    print(problem)
sys.exit(1 if problems else 0)
