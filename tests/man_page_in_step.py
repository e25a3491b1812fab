"""Every option that --help lists is documented in the manual page, and the
exit statuses of both agree."""
import re
import subprocess
import sys

binary, man_page = sys.argv[1], sys.argv[2]
help_text = subprocess.run([binary, "--help"], capture_output=True, text=True,
                           check=True).stdout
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
