"""Runs every shell block of the README and of the documents under doc/
that is marked as runnable, as written, one after the other, each
document's blocks in a temporary folder of their own, with the tools of
the build on the PATH and the files that the blocks name made from the
bundled example, so that the documentation cannot drift away from what the
tools do:

- a block opened with "```sh runnable" runs under bash -e -o pipefail and
  must succeed;
- a block opened with "```sh runnable default-status" holds one call of a
  tool per line, run on its own, which must end with status 1, the tools'
  success without --posix-exit;
- a block opened with "```sh runnable itk-plugin" runs as a runnable block
  with ITK_AUTOLOAD_PATH naming the folder of the build's ITK plugin, as
  the package's profile script sets it; it is skipped for a build whose
  plugin cannot be loaded into other programs (PLUGIN_FOLDER "none", under
  the sanitizers).

Before any block runs, every relative link of the documents must lead
to a file that exists and, with a #fragment, to one of its headings (as
GitHub makes their anchors), so that the README's map and the links
between the documents cannot break unseen.

The blocks name the examples where the package installs them,
/usr/share/doc/flt-volume-tools/examples; they run with the project's
examples/ folder, the one of EXAMPLE_FLT, in that place. The documents
together must hold a runnable block, so that a block marked wrongly
cannot pass unseen.

Usage: readme_commands.py BUILD_FOLDER EXAMPLE_FLT PLUGIN_FOLDER DOCUMENT...
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

import nibabel
import numpy

INSTALLED_EXAMPLES = "/usr/share/doc/flt-volume-tools/examples"


def runnable_blocks(document):
    """(kind, text) of every runnable block: kind is "", "default-status" or "itk-plugin"."""
    with open(document) as f:
        text = f.read()
    blocks = re.findall(r"^```sh runnable ?(default-status|itk-plugin)?\n(.*?)^```$", text, flags=re.S | re.M)
    # A block marked runnable with a kind that is not known would otherwise
    # pass unseen, never run.
    if len(blocks) != len(re.findall(r"^```sh runnable", text, flags=re.M)):
        sys.exit("%s marks a block runnable that is not one of the kinds above" % document)
    return blocks


def prose(path):
    """The text of a document without its fenced blocks, where nothing is a heading or a link."""
    with open(path) as f:
        return re.sub(r"^```.*?^```$", "", f.read(), flags=re.S | re.M)


def heading_anchors(path):
    """The anchors of a document's headings: lower case, punctuation dropped, spaces made hyphens."""
    headings = re.findall(r"^#+ (.*)$", prose(path), flags=re.M)
    return {re.sub(r"[^\w\- ]", "", heading.strip().lower()).replace(" ", "-") for heading in headings}


def broken_links(document):
    """The relative links of a document that lead to no file, or to no heading of it."""
    broken = []
    for target in re.findall(r"\]\(([^)\s]+)\)", prose(document)):
        if re.match(r"[a-z]+:", target):
            continue
        path, _, anchor = target.partition("#")
        linked = os.path.join(os.path.dirname(document), path) if path else document
        if not os.path.isfile(linked) or (anchor and anchor not in heading_anchors(linked)):
            broken.append(target)
    return broken


def commands(block, kind):
    """The commands of a block with their expected status."""
    if kind != "default-status":
        return [(block, 0)]
    lines = [line.split(" #")[0].strip() for line in block.splitlines()]
    return [(line, 1) for line in lines if line and not line.startswith("#")]


def read_flt(path):
    with open(path, "rb") as f:
        data = f.read()
    order = ">" if int.from_bytes(data[:4], "big") <= 100 else "<"
    dimensions = int(numpy.frombuffer(data[:4], dtype=order + "u4")[0])
    header = numpy.frombuffer(data[: 4 * (dimensions + 3)], dtype=order + "u4")
    values = numpy.frombuffer(data[4 * (dimensions + 3):], dtype=order + "f4")
    return [int(s) for s in header[1: dimensions + 1]], values


def write_flt(path, sizes, values, header_order=">", data_order=">"):
    with open(path, "wb") as f:
        numpy.array([len(sizes)] + sizes + [4, int(numpy.prod(sizes))], dtype=header_order + "u4").tofile(f)
        values.astype(data_order + "f4").tofile(f)


def make_fsl_series(folder, sizes, values):
    """A diffusion series as dcm2niix and FSL keep it: sub-01_dwi.nii.gz (the
    example's values, in a scan of a negative determinant) with
    sub-01_dwi.bval and sub-01_dwi.bvec beside it."""
    nx, ny, nz, nt = sizes
    affine = numpy.diag([-1.8, 1.8, 2.5, 1.0])
    affine[:3, 3] = [7.2, -7.2, -5.0]
    xyzt = values.reshape(nt, nz, ny, nx).T.copy()
    nibabel.save(nibabel.Nifti1Image(xyzt, affine), os.path.join(folder, "sub-01_dwi.nii.gz"))
    with open(os.path.join(folder, "sub-01_dwi.bval"), "w") as f:
        f.write("0 1000 1000 1000 2000\n")
    with open(os.path.join(folder, "sub-01_dwi.bvec"), "w") as f:
        f.write("0 1 0 0 0.6\n0 0 1 0 0.8\n0 0 0 1 0\n")


def make_files(folder, example):
    """The files that the documents' examples start from."""
    sizes, values = read_flt(example)
    nx, ny, nz, nt = sizes
    volume = values[: nx * ny * nz]
    write_flt(os.path.join(folder, "dwi.flt"), sizes, values)
    write_flt(os.path.join(folder, "dwi-le.flt"), sizes, values, "<", "<")
    write_flt(os.path.join(folder, "t1.flt"), [nx, ny, nz], volume)
    write_flt(os.path.join(folder, "odd.flt"), [nx, ny, nz], volume, ">", "<")
    affine = numpy.diag([1.8, 1.8, 2.5, 1.0])
    affine[:3, 3] = [-7.2, -7.2, -5.0]
    zyx = volume.reshape(nz, ny, nx)
    nibabel.save(nibabel.Nifti1Image(zyx.T.copy(), affine), os.path.join(folder, "t1.nii.gz"))
    nibabel.save(nibabel.Nifti1Image(numpy.zeros((nx, ny, nz, nt), dtype="f4"), affine),
                 os.path.join(folder, "scan.nii.gz"))
    plane = (numpy.arange(nx * ny, dtype="u1") * 3).reshape(ny, nx)
    raw = os.path.join(folder, "plane.raw")
    plane.tofile(raw)
    unu = shutil.which("teem-unu") or "unu"
    made = subprocess.run([unu, "make", "-i", raw, "-t", "uchar", "-s", str(nx), str(ny), "-e", "raw"],
                          capture_output=True, check=True)
    subprocess.run([unu, "save", "-f", "png", "-o", os.path.join(folder, "slice.png")], input=made.stdout,
                   capture_output=True, check=True)
    os.remove(raw)
    os.makedirs(os.path.join(folder, "data", "subject1"))
    os.makedirs(os.path.join(folder, "data", "subject2"))
    for subject in ("subject1", "subject2"):
        shutil.copy(os.path.join(folder, "dwi.flt"), os.path.join(folder, "data", subject, "dwi.flt"))
    make_fsl_series(folder, sizes, values)


def run_document(document, blocks, environment, plugins, example):
    """Runs the blocks of one document in a folder of their own."""
    examples = os.path.dirname(os.path.abspath(example))
    folder = tempfile.mkdtemp(prefix="flt-readme-")
    try:
        make_files(folder, example)
        for number, (kind, block) in enumerate(blocks, 1):
            if kind == "itk-plugin" and plugins == "none":
                print("%s block %d: skipped, the plugin of this build cannot be loaded by other programs"
                      % (document, number))
                continue
            block_environment = dict(environment, ITK_AUTOLOAD_PATH=plugins) if kind == "itk-plugin" else environment
            for command, expected in commands(block, kind):
                command = command.replace(INSTALLED_EXAMPLES, examples)
                result = subprocess.run(["bash", "-e", "-o", "pipefail", "-c", command], cwd=folder,
                                        env=block_environment, capture_output=True, text=True)
                if result.returncode != expected:
                    sys.exit("%s block %d ended with status %d instead of %d:\n%s\n--- standard output:\n%s"
                             "\n--- standard error:\n%s" % (document, number, result.returncode, expected, command,
                                                             result.stdout[-3000:], result.stderr[-3000:]))
            print("%s block %d: ok" % (document, number))
    finally:
        shutil.rmtree(folder)


def main(build, example, plugins, documents):
    for document in documents:
        broken = broken_links(document)
        if broken:
            sys.exit("%s links to what is not there: %s" % (document, ", ".join(broken)))
    blocks = {document: runnable_blocks(document) for document in documents}
    if not any(blocks.values()):
        sys.exit("no runnable block in " + ", ".join(documents))
    # The tools of the build first, then the Python that runs this script
    # (the one with nibabel), then the rest.
    path = [os.path.abspath(build), os.path.dirname(sys.executable), os.environ["PATH"]]
    environment = dict(os.environ, PATH=os.pathsep.join(path))
    for document in documents:
        if blocks[document]:
            run_document(document, blocks[document], environment, plugins, example)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:])
