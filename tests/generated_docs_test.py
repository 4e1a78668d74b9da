"""The documentation of the options, generated from the tools' declarations
by flt-options-doc, is the text committed between its marker lines in the
manual pages and the README.

    generated_docs_test.py FLT_OPTIONS_DOC SOURCE_DIR            checks
    generated_docs_test.py FLT_OPTIONS_DOC SOURCE_DIR --update   rewrites
    generated_docs_test.py FLT_OPTIONS_DOC SOURCE_DIR --drift    checks that the
        check fails on a copy of the files with one generated line changed

Each block comes from the generator with its first and last line, the
markers, by which it is found in its file."""

import contextlib
import difflib
import io
import shutil
import subprocess
import sys
import tempfile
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


def check(generator, source, update):
    """The number of blocks that are missing or differ (none once updated)."""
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
    return failures


def check_notices_drift(generator, source):
    """A cell of the README changed by hand fails the check, which names the
    file and the command that regenerates it."""
    with tempfile.TemporaryDirectory() as copy:
        for name in sorted({name for name, _ in BLOCKS}):
            (Path(copy) / name).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy(source / name, Path(copy) / name)
        readme = Path(copy) / "README.md"
        readme.write_text(readme.read_text().replace("| print this help and end |", "| print help |", 1))
        said = io.StringIO()
        with contextlib.redirect_stdout(said):
            failures = check(generator, Path(copy), update=False)
    expected = ("README.md: the options between its markers differ from flt-options-doc readme both "
                f"(the declarations in tools/); regenerate them with: {REGENERATE}\n")
    if failures != 1 or not said.getvalue().startswith(expected):
        print(f"a changed cell gave {failures} failures and said:\n{said.getvalue()}")
        return 1
    return 0


def main():
    generator, source = sys.argv[1], Path(sys.argv[2])
    if "--drift" in sys.argv[3:]:
        return check_notices_drift(generator, source)
    return 1 if check(generator, source, "--update" in sys.argv[3:]) else 0


if __name__ == "__main__":
    sys.exit(main())
