#!/usr/bin/env python3
"""Settings are listed once, in packages/core/settings.cpp: every `VESK_*` name the programs' sources read is in
that table, and the README's settings table lists exactly the table's names (the manual page, the top-level help and
the test kit take theirs from the table itself). Run: settings_test.py <checkout>."""
import pathlib
import re
import sys

root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
failures = []

table_src = (root / "packages/core/settings.cpp").read_text()
table = re.findall(r'^\s*\{"([A-Z][A-Z0-9_]+)",', table_src, re.M)
if len(set(table)) != len(table):
    failures.append("core/settings.cpp lists a name twice")
listed = set(table)

# Names written in the programs' sources (tests may have settings of their own, such as a replay seed).
for path in sorted((root / "packages").rglob("*")):
    if path.suffix not in (".cpp", ".hpp", ".inc", ".sh") or "tests" in path.parts or path.name == "settings.cpp":
        continue
    text = path.read_text(errors="replace")
    # A setting is read by its name as a string literal (or, in a script, as a variable); macros are not settings.
    pattern = r"\$\{?(VESK_[A-Z][A-Z0-9_]*)" if path.suffix == ".sh" else r'"(VESK_[A-Z][A-Z0-9_]*)"'
    for name in sorted(set(re.findall(pattern, text))):
        if name not in listed:
            failures.append(f"{path.relative_to(root)}: reads {name}, which core/settings.cpp does not list")

readme = (root / "README.md").read_text()
section = re.search(r"### Settings\n.*?(\| Variable.*?)\n\n", readme, re.S)
if not section:
    failures.append("README.md has no '### Settings' table")
else:
    in_readme = set(re.findall(r"`([A-Z][A-Z0-9_]+)(?:=[^`]*)?`", section.group(1)))
    for name in sorted(listed - in_readme):
        failures.append(f"README.md's settings table does not list {name}")
    for name in sorted(in_readme - listed):
        failures.append(f"README.md's settings table lists {name}, which core/settings.cpp does not")

for f in failures:
    print(f)
sys.exit(1 if failures else 0)
