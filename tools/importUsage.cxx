// volume-import's declaration: what it accepts, what --help says and what
// its manual page says of every option. Its work is volume-import.cxx.

#include "tools/usages.h"

namespace tools
{

ToolOptions importUsage()
{
  return {
    "volume-import", "itkFilename dwiFileName byteorder('b'|'l')",
    "Usage: volume-import [options] itkFilename dwiFileName [byteorder]\n"
    "\n"
    "Reads the image file itkFilename in any format that ITK reads and writes it as\n"
    "the FLT file dwiFileName, big-endian, or little-endian when byteorder begins\n"
    "with 'l'. A 4D image, or pixels of several components that are not colours,\n"
    "give a 4D FLT file of several samples. When no file is named itkFilename but\n"
    "the first of the numbered series that volume-export writes for it is (dwi.nrrd:\n"
    "dwi000.nrrd, dwi001.nrrd, ...), the series is read, one sample per file.\n"
    "The image's diffusion gradient table, FSL's NAME.bval and NAME.bvec beside it\n"
    "(dwi.nii.gz: dwi.bval, dwi.bvec) or the keys of a DWI NRRD file, is read and\n"
    "written beside the FLT file (dwiFileName without .flt, and .bval, .bvec).\n",
    gradientOptions(false),
    // A reader's crash is guarded where the image is read.
    "",
    // The FLT file may be written to standard output.
    true};
}

} // namespace tools
