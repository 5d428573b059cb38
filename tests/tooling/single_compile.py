"""Every source of the product, the framework, the libraries and the tools is
compiled once in a build: tests, fuzz targets and benchmarks link the target
that owns it instead of compiling it again.

    python3 single_compile.py <project source dir> <build dir>
"""
import collections
import json
import os
import sys

source_dir, build_dir = (os.path.realpath(p) for p in sys.argv[1:3])
with open(os.path.join(build_dir, "compile_commands.json"), encoding="utf-8") as f:
    commands = json.load(f)

owned = ("src", "framework", "libs", "tools")
count = collections.Counter()
for entry in commands:
    path = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
    rel = os.path.relpath(path, source_dir)
    if rel.split(os.sep)[0] in owned:
        count[rel] += 1

if not count:
    sys.exit("no product source in compile_commands.json")
again = sorted(f"{rel} ({n} times)" for rel, n in count.items() if n > 1)
if again:
    sys.exit("compiled more than once:\n  " + "\n  ".join(again))
print(f"{len(count)} sources, each compiled once")
