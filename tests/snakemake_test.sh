#!/usr/bin/env bash
# The example Snakefile run by Debian's snakemake on two cores over a
# folder of FLT files, a 4D series and a 3D volume: every file converted
# per sample and as one 4D image, and each back again with volume-import
# to the same bytes.
#   snakemake_test.sh SNAKEFILE BUILD_FOLDER
set -euo pipefail
snakefile=$(realpath "$1")
build=$(realpath "$2")
export PATH=$build:$PATH

fail() {
  echo "$*" >&2
  exit 1
}

# The bytes of big-endian 32-bit words, each given in hexadecimal.
words() {
  for word in "$@"; do
    printf "\\x${word:0:2}\\x${word:2:2}\\x${word:4:2}\\x${word:6:2}"
  done
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir scans
# 2 x 1 x 1 voxels, 3 samples: 0 to 5; 2 x 2 x 1 voxels: 0 to 3.
words 00000004 00000002 00000001 00000001 00000003 00000004 00000006 \
  00000000 3f800000 40000000 40400000 40800000 40a00000 >scans/dwi.flt
words 00000003 00000002 00000002 00000001 00000004 00000004 \
  00000000 3f800000 40000000 40400000 >scans/t1.flt

snakemake --snakefile "$snakefile" --cores 2 --config folder=scans --quiet >snakemake.log 2>&1 ||
  fail "snakemake failed: $(cat snakemake.log)"

[ "$(ls scans/dwi-samples)" = "$(printf 'dwi000.nrrd\ndwi001.nrrd\ndwi002.nrrd')" ] ||
  fail "dwi-samples holds $(ls scans/dwi-samples)"
[ "$(ls scans/t1-samples)" = t1.nrrd ] || fail "t1-samples holds $(ls scans/t1-samples)"
for name in dwi t1; do
  volume-import -q --posix-exit "scans/$name.nii.gz" back.flt
  cmp "scans/$name.flt" back.flt || fail "scans/$name.nii.gz does not hold scans/$name.flt"
done
volume-import -q --posix-exit scans/dwi-samples/dwi.nrrd back.flt
cmp scans/dwi.flt back.flt || fail "scans/dwi-samples does not hold scans/dwi.flt"
echo "snakemake converted every FLT file of the folder."
