#!/usr/bin/env python3
"""Each folder of the project builds only on the folders below it. The
dependencies are the ones that the CMake targets declare (the build writes
them into a file: each target, its folder and the targets that it links);
this check holds every include of every unit against them and names the
offending line:
- a unit includes headers of its own folder, or of a folder whose target
  its folder's targets link, directly or through the targets they link;
- no folder links, even through others, a target of its own folder's
  dependants: the folders form a stack, with no cycle;
- headers are included by their path below the project root
  ("outputs/replacementSet.h"), never by a bare name.

Usage: layout_test.py PROJECT_ROOT TARGETS_FILE"""

import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
# Folders of the project whose units are no library's: they include what
# they test or measure, by path as the libraries do.
NOT_LIBRARIES = {"tests", "fuzz", "bench"}


def read_targets(path):
    """{target: (folder, [linked targets])} from lines "target folder links..."."""
    targets = {}
    for line in pathlib.Path(path).read_text().splitlines():
        words = line.split()
        if words:
            targets[words[0]] = (words[1], words[2:])
    return targets


def folder_links(targets):
    """{folder: set of folders that its targets link, directly or not}."""
    direct = {}
    for folder, links in targets.values():
        direct.setdefault(folder, set()).update(
            targets[link][0] for link in links if link in targets and targets[link][0] != folder)
    closure = {}
    for folder in direct:
        seen, todo = set(), list(direct[folder])
        while todo:
            other = todo.pop()
            if other not in seen:
                seen.add(other)
                todo.extend(direct.get(other, ()))
        closure[folder] = seen
    return closure


def faults_of_unit(unit, root, folder, builds_on, folders):
    faults = []
    for number, line in enumerate(unit.read_text().splitlines(), 1):
        match = INCLUDE.match(line)
        if not match:
            continue
        included = match.group(1)
        head = included.split("/")[0]
        where = "%s:%d" % (unit.relative_to(root), number)
        if "/" not in included:
            if (unit.parent / included).exists() and folder not in builds_on:
                continue
            if any((root / other / included).exists() for other in folders):
                faults.append("%s includes %s by its bare name, not as folder/%s" % (where, included, included))
        elif folder in builds_on and head in folders and head != folder and head not in builds_on[folder]:
            faults.append("%s includes %s, but %s/ does not link %s/" % (where, included, folder, head))
    return faults


def main(root, targets_file):
    root = pathlib.Path(root)
    targets = read_targets(targets_file)
    builds_on = {folder: below for folder, below in folder_links(targets).items() if folder not in NOT_LIBRARIES}
    folders = set(builds_on)
    faults = ["%s/ and the folders it links depend on each other" % folder
              for folder, below in sorted(builds_on.items()) if folder in below]
    for folder in sorted(folders):
        for unit in sorted((root / folder).rglob("*")):
            if unit.suffix in (".h", ".cxx", ".in"):
                faults += faults_of_unit(unit, root, folder, builds_on, folders)
    for other in sorted(NOT_LIBRARIES):
        for unit in sorted((root / other).glob("*")):
            if unit.suffix in (".h", ".cxx"):
                faults += faults_of_unit(unit, root, other, builds_on, folders)
    missing = sorted(p.name for p in root.iterdir()
                     if p.is_dir() and (p / "CMakeLists.txt").exists() and p.name not in folders | NOT_LIBRARIES)
    faults += ["%s/ holds a CMakeLists.txt but no library target of the project" % name for name in missing]
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
