#!/usr/bin/env python3
"""The package graph in CMakeLists.txt is the one truth: every include of a package's sources names a package its
library links, only command libraries include the parser, the graph has no cycle, and ARCHITECTURE.md's table
says what the build does. Run: layers_test.py <checkout>."""
import pathlib
import re
import sys

root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
failures = []

cmake = (root / "CMakeLists.txt").read_text()
block = re.search(r"set\(VESK_PACKAGE_GRAPH\n(.*?)\n\)", cmake, re.S).group(1)
graph = {}
order = []
for entry in re.findall(r'"([^"]*)"', block):
    domain, _, commands = entry.partition("|")
    name, *deps = domain.split()
    graph[name] = (set(deps), set(commands.split()))
    # Domain libraries may only build on packages declared before them, so they cannot form a cycle; a command
    # library is a leaf (only the composition root links it), so it may name any package.
    for dep in deps:
        if dep not in order:
            failures.append(f"graph: {name} names {dep}, which is not declared before it (a cycle or a typo)")
    for dep in commands.split():
        if dep not in [e.split()[0] for e in re.findall(r'"([^"]*)"', block)]:
            failures.append(f"graph: {name} names {dep}, which is not a package")
    order.append(name)

packages = sorted(p.name for p in (root / "packages").iterdir() if (p / "CMakeLists.txt").exists())
for name in packages:
    if name != "command_root" and name not in graph:
        failures.append(f"graph: packages/{name} is not in VESK_PACKAGE_GRAPH")


def closure(name):
    seen = set()
    todo = [name]
    while todo:
        for dep in graph.get(todo.pop(), (set(), set()))[0]:
            if dep not in seen:
                seen.add(dep)
                todo.append(dep)
    return seen


include = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/', re.M)
for name in packages:
    if name == "command_root":
        continue
    domain, commands = graph.get(name, (set(), set()))
    folder = root / "packages" / name
    for path in sorted(folder.rglob("*")):
        if path.suffix not in (".cpp", ".hpp", ".h") or "node_modules" in path.parts:
            continue
        rel = path.relative_to(folder)
        if rel.parts[0] == "tests":
            allowed = {name, "core"} | closure(name) | ({"cli"} | commands if (folder / "commands.cpp").exists() else set())
        elif rel.name in ("commands.cpp", "commands.hpp"):
            allowed = {name, "cli"} | domain | commands
        else:
            allowed = {name} | domain
        for used in include.findall(path.read_text(errors="replace")):
            if used not in allowed:
                failures.append(f"packages/{name}/{rel}: includes {used}/, which its library does not link")

# Handlers do not catch: the root reports every failure in the style the command declares.
for path in sorted((root / "packages").glob("*/commands.cpp")):
    if re.search(r"\bcatch\s*\(", path.read_text()):
        failures.append(f"{path.relative_to(root)}: catches an exception (declare a FailureStyle instead)")

# Tests read only what the checkout holds.
for folder in ("packages", "fuzz", "bench", "scripts", "CMakeLists.txt"):
    for path in [root / folder] if (root / folder).is_file() else (root / folder).rglob("*"):
        if path.is_file() and path.suffix in (".cpp", ".hpp", ".txt", ".sh", ".py", ".cmake") and "node_modules" not in path.parts:
            if "../" + "shared" in path.read_text(errors="replace"):
                failures.append(f"{path.relative_to(root)}: reads a folder beside the checkout")

# ARCHITECTURE.md: one row a package; "Builds on" lists the domain dependencies, then "commands: ..." if any.
arch = (root / "ARCHITECTURE.md").read_text()
rows = {}
for line in arch.splitlines():
    m = re.match(r"\|\s*`([a-z_]+)`\s*\|.*\|\s*([^|]*)\|\s*$", line)
    if m:
        rows[m.group(1)] = m.group(2).strip()
for name, (domain, commands) in graph.items():
    if name not in rows:
        failures.append(f"ARCHITECTURE.md: no row for {name}")
        continue
    text = rows[name]
    main, _, extra = text.partition("commands:")
    listed = set(re.findall(r"`([a-z_]+)`", main))
    listed_commands = set(re.findall(r"`([a-z_]+)`", extra))
    if listed != domain or listed_commands != commands:
        failures.append(
            f"ARCHITECTURE.md: {name} builds on {sorted(listed)} + commands {sorted(listed_commands)}, "
            f"the build says {sorted(domain)} + commands {sorted(commands)}")

for f in failures:
    print(f)
print(f"{0 if failures else 1} passed, {1 if failures else 0} failed")
sys.exit(1 if failures else 0)
