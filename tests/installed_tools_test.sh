#!/usr/bin/env bash
# Runs installed tools on formats whose modules they load only when a file
# needs them: a volume through HDF5 and TIFF and back, and a PNG image
# read. The tools find their modules from where they are installed. A
# header view reads back. The ITK plugin is installed in a folder of its
# own beside them, and plastimatch (where installed) reads an FLT file
# through it. The example workflow runs where it is installed.
#   installed_tools_test.sh BINDIR             the tools in BINDIR
#   installed_tools_test.sh --install BUILDDIR the build installed under a
#                                              prefix of its own first
set -euo pipefail

fail() {
  echo "$*" >&2
  exit 1
}

# Status 1 is the tools' success.
succeeds() {
  local status=0
  "$@" >/dev/null || status=$?
  [ "$status" -eq 1 ] || fail "$* ended with status $status"
}

# The bytes of big-endian 32-bit words, each given in hexadecimal.
words() {
  for word in "$@"; do
    printf "\\x${word:0:2}\\x${word:2:2}\\x${word:4:2}\\x${word:6:2}"
  done
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ "$1" = --install ]; then
  cmake --install "$2" --prefix "$work/prefix" >/dev/null
  bin=$work/prefix/bin
else
  bin=$1
fi
cd "$work"

# 2 x 2 x 2 voxels of 0 to 7.
words 00000003 00000002 00000002 00000002 00000004 00000008 \
  00000000 3f800000 40000000 40400000 40800000 40a00000 40c00000 40e00000 >volume.flt
for suffix in h5 tif; do
  succeeds "$bin/volume-export" volume.flt "volume.$suffix"
  succeeds "$bin/volume-import" "volume.$suffix" back.flt
  cmp volume.flt back.flt || fail "volume.flt came back from .$suffix changed"
done

# A grey PNG image of 3 x 2 pixels, 5 to 55 by steps of 10.
base64 -d >plane.png <<'PNG'
iVBORw0KGgoAAAANSUhEUgAAAAMAAAACCAAAAAC4HznGAAAAEElEQVR42mNg5ZdkUNY1BwAB/AC17RsFUAAAAABJRU5ErkJggg==
PNG
succeeds "$bin/volume-import" plane.png plane.flt
words 00000003 00000003 00000002 00000001 00000004 00000006 \
  40a00000 41700000 41c80000 420c0000 42340000 425c0000 >expected.flt
cmp expected.flt plane.flt || fail "plane.png was not read as its pixels"

# A header view, read back through ITK.
succeeds "$bin/volume-export" --header-only volume.flt view.nhdr
succeeds "$bin/volume-import" view.nhdr back.flt
cmp volume.flt back.flt || fail "view.nhdr does not show volume.flt"

plugins=$(echo "$bin"/../lib/*/flt-volume-tools/itk-plugins)
[ "$(ls "$plugins")" = libFltImageIO.so ] || fail "$plugins holds $(ls "$plugins" 2>&1)"
[ -f "$bin/../etc/profile.d/flt-volume-tools.sh" ] || [ -f /etc/profile.d/flt-volume-tools.sh ] ||
  fail "the profile script that sets ITK_AUTOLOAD_PATH is not installed"
# A plugin built under the sanitizers cannot be loaded into programs that
# are not (FLT_PLUGIN_INSTRUMENTED).
if command -v plastimatch >/dev/null && [ -z "${FLT_PLUGIN_INSTRUMENTED-}" ]; then
  ITK_AUTOLOAD_PATH=$plugins plastimatch convert --input volume.flt --output-img plastimatch.nii >/dev/null
  succeeds "$bin/volume-export" volume.flt volume.nii
  cmp volume.nii plastimatch.nii || fail "plastimatch did not read volume.flt through $plugins"
fi
# The example workflow where the user guide runs it from, on the example FLT
# file beside it; its SLURM profile beside it, the status command executable.
examples=$bin/../share/doc/flt-volume-tools/examples
[ -f "$examples/Snakefile" ] && [ -f "$examples/dwi-example.flt" ] && [ -f "$examples/slurm/config.yaml" ] &&
  [ -x "$examples/slurm/slurm-status" ] ||
  fail "the example workflow is not installed in $examples: $(ls "$examples" 2>&1)"
if command -v snakemake >/dev/null; then
  mkdir scans
  cp "$examples/dwi-example.flt" scans/
  PATH=$bin:$PATH snakemake --snakefile "$examples/Snakefile" --cores 1 --config folder=scans --quiet \
    >snakemake.log 2>&1 || fail "the installed Snakefile failed: $(cat snakemake.log)"
  [ -s scans/dwi-example.nii.gz ] && [ -s scans/dwi-example-samples/dwi-example004.nrrd ] ||
    fail "the installed Snakefile did not convert the installed example: $(ls -R scans)"
fi
echo "The tools in $bin write and read formats of their modules; the ITK plugin is in $plugins."
