#!/usr/bin/env python3
"""Each folder of the project builds only on the folders below it: no unit
includes a header of a folder above its own, or of a folder beside it that
it does not build on. The CMake targets enforce the same at build time; this
check names the offending line."""

import pathlib
import re
import sys

# Each folder and the folders it may include from, besides itself.
BUILDS_ON = {
    "imagenames": [],
    "storedvalues": [],
    "outputs": ["imagenames"],
    "compression": ["outputs"],
    "imageio": ["imagenames"],
    "imagefiles": ["imageio", "imagenames", "compression"],
    "fltfile": ["outputs", "imagenames"],
    "itkplugin": ["fltfile", "outputs"],
    "gradients": ["imagenames"],
    "bridge": ["imagefiles", "imageio", "fltfile", "gradients", "outputs", "imagenames", "compression",
               "storedvalues"],
    "headerviews": ["bridge", "imagefiles", "fltfile", "gradients", "outputs", "imagenames"],
    "tools": ["headerviews", "bridge", "imagefiles", "imageio", "fltfile", "gradients", "outputs", "imagenames",
              "compression"],
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def main(root):
    root = pathlib.Path(root)
    folder_of = {}
    for folder in BUILDS_ON:
        for header in (root / folder).glob("*.h"):
            if header.name in folder_of:
                print("%s: a header of this name is in %s too" % (header.relative_to(root), folder_of[header.name]))
                return 1
            folder_of[header.name] = folder
    missing = [folder for folder in BUILDS_ON if not (root / folder).is_dir()]
    if missing:
        print("folders missing: " + ", ".join(missing))
        return 1
    faults = []
    for folder, allowed in BUILDS_ON.items():
        for unit in sorted((root / folder).glob("*.[ch]*")):
            for number, line in enumerate(unit.read_text().splitlines(), 1):
                match = INCLUDE.match(line)
                if not match or match.group(1) not in folder_of:
                    continue
                included = folder_of[match.group(1)]
                if included != folder and included not in allowed:
                    faults.append("%s:%d includes %s of %s/, which %s/ does not build on"
                                  % (unit.relative_to(root), number, match.group(1), included, folder))
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
