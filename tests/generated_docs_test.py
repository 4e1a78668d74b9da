"""The documentation of the options, generated from the tools' declarations
by flt-options-doc, is the text committed between its marker lines in the
manual pages and the README.

    generated_docs_test.py FLT_OPTIONS_DOC SOURCE_DIR            checks
    generated_docs_test.py FLT_OPTIONS_DOC SOURCE_DIR --update   rewrites

Each block comes from the generator with its first and last line, the
markers, by which it is found in its file."""

import difflib
import subprocess
import sys
from pathlib import Path

BLOCKS = [
    ("doc/volume-export.1.in", ["man", "volume-export"]),
    ("doc/volume-import.1.in", ["man", "volume-import"]),
    ("README.md", ["readme", "both"]),
    ("README.md", ["readme", "volume-export"]),
    ("README.md", ["readme", "volume-import"]),
]
REGENERATE = "cmake --build build --target update-docs"


def committed_span(lines, begin, end):
    """The index of the begin marker and of the end marker after it, or None."""
    if begin not in lines:
        return None
    first = lines.index(begin)
    if end not in lines[first:]:
        return None
    return first, lines.index(end, first)


def main():
    generator, source, update = sys.argv[1], Path(sys.argv[2]), "--update" in sys.argv[3:]
    failures = 0
    for name, arguments in BLOCKS:
        generated = subprocess.run([generator] + arguments, check=True, capture_output=True,
                                   text=True).stdout.splitlines()
        path = source / name
        lines = path.read_text().splitlines()
        span = committed_span(lines, generated[0], generated[-1])
        if span is None:
            print(f"{name}: no block between the lines\n  {generated[0]}\n  {generated[-1]}\n"
                  f"put both lines where the options go, then run: {REGENERATE}")
            failures += 1
            continue
        committed = lines[span[0]:span[1] + 1]
        if committed == generated:
            continue
        if update:
            lines[span[0]:span[1] + 1] = generated
            path.write_text("\n".join(lines) + "\n")
            print(f"{name}: rewrote the options of flt-options-doc {' '.join(arguments)}")
            continue
        print(f"{name}: the options between its markers differ from flt-options-doc {' '.join(arguments)} "
              f"(the declarations in tools/); regenerate them with: {REGENERATE}")
        sys.stdout.writelines(difflib.unified_diff([line + "\n" for line in committed],
                                                   [line + "\n" for line in generated],
                                                   f"{name} (committed)", f"{name} (generated)"))
        failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
