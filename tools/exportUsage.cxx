// volume-export's declaration: what it accepts, what --help says and what
// its manual page says of every option. Its work is volume-export.cxx.

#include "tools/usages.h"

namespace tools
{

// Builds the declaration afresh on each call: the options written out here, then those of the
// gradient table, then the texts around them. An option's take function only fills a field of the
// CommandLine it is given, and an empty text returned means the value is accepted. Nothing here
// compares options with each other or looks at a file: that a format cannot hold the image of
// --4d, or that --header-only got the wrong suffix, is found by planExport, so a new rule between
// options belongs there.
ToolOptions exportUsage()
{
  // Each entry follows the order of Option's fields: names, value word, help, take, manual. An
  // empty value word makes a switch, so those lambdas ignore their value. --like stores its text
  // unchecked, and placeLikeReference reads the image later. takeNumber refuses numbers out of
  // range: --gzip-level takes 1 and 12 but not 0 or 13. --threads starts at 1, so a 0 in the field
  // can only mean that the option was not given, which threadsOf turns into the number of cores.
  std::vector<Option> options{
    {{"--4d"}, "", "write all samples into one 4D image file named itkFilename",
     [](CommandLine &line, const std::string &) { line.fourD = true; return std::string(); },
     R"roff(Write all samples into one 4D image file named
.IR itkFilename ,
the sample number as the fourth index.
NIfTI, Analyze, NRRD, MetaImage, GIPL, HDF5 and Stimulate files hold 4D
images; VTK, MINC, MRC and TIFF files do not, and are refused before
anything is written.
A 3D FLT file gives one 3D image, as without the option.
NIfTI, Analyze, NRRD, MetaImage and GIPL files are written a sample at a
time, in the memory of about one sample whatever the length of the
series.)roff"},
    {{"--header-only"}, "", "write, instead of images, a header named itkFilename that\npoints into the FLT file's data: .nhdr, .mhd or .mih",
     [](CommandLine &line, const std::string &) { line.headerOnly = true; return std::string(); },
     R"roff(Write no image, but a header named
.I itkFilename
that points into the FLT file's data instead of copying them, in about a
millisecond past the program's start-up whatever the file's size:
.B .nhdr
(NRRD: data file, byte skip, endian; for teem, 3D Slicer and ITK),
.B .mhd
(MetaImage: ElementDataFile, HeaderSize, BinaryDataByteOrderMSB; for ITK)
or
.B .mih
(MRtrix: file NAME OFFSET, datatype Float32BE or Float32LE; for MRtrix3).
As for images, several samples give one 3D header per sample
(dwi000.nhdr, ...), and with
.B \-\-4d
one 4D header; the geometry is that of an exported image, and
.B \-\-like
places it too.
The header names the FLT file relative to its own folder; a path with
white space cannot be named in a NRRD or MRtrix header and is refused.
The view follows the FLT file: moving it breaks the view, rewriting it
changes what the view shows.
A view that cannot be written fails the run, and the old view stays.
A view is its header alone: it replaces an image of its name together
with the data file beside it (x.raw beside an old x.nhdr or x.mhd), but
never the FLT file it reads, which may be named so (a view x.mhd of the
FLT file x.raw).
Any other suffix is refused before anything is written.)roff"},
    {{"--like"}, "IMAGE", "give every image the spacing, origin and direction of the\nfirst three axes of IMAGE, whose sizes must match",
     [](CommandLine &line, const std::string &value) { line.like = value; return std::string(); },
     R"roff(Give every image the spacing, origin and direction of the first three axes
of
.IR IMAGE ,
read from its header only.
A NIfTI
.I IMAGE
is placed as nibabel, MRtrix3 and FSL place it: by its sform when
.B sform_code
is above 0, else by its qform.
A sheared sform, which an image's direction cannot hold, beside a qform or
alone
.RB ( qform_code
0, as nibabel writes any sheared affine), gives the nearest
placement without shear (the sform's origin, the lengths of its columns as
spacing, the rotation nearest to their directions) and, unless
.B \-q
and when the images lie 0.01 mm or more from it, the warning
.PP
.RS
.nf
volume\-export: the sform of the reference image \fIIMAGE\fR is sheared, which an image's direction cannot hold: the images lie up to \fID\fR mm from it at their corner voxels
.fi
.RE
.IP
With
.B \-\-4d
and a 4D
.IR IMAGE ,
the fourth axis takes the spacing of its fourth axis and, in NIfTI
outputs, its unit
.RB ( xyzt_units );
otherwise it keeps spacing 1.
Its origin stays 0; a NRRD output's fourth axis stays the list axis of
the samples.
The first three sizes of
.I IMAGE
must be those of the FLT file's volumes; otherwise, and when
.I IMAGE
cannot be read, the run is refused before anything is written.
.I IMAGE
gets every check that an input of
.BR volume-import (1)
gets before its header is read (a FIFO, a device or a folder; a header
that would overrun ITK's readers; a file that holds less than its header
claims):
.BI "volume-export: cannot read the reference image " REF ": " REASON\fR.
Its voxels are never read: uncompressed ones are counted by the size of
their file, compressed ones are not inflated.)roff"},
    {{"--threads"}, "N", "write up to N samples at once (default: one per core),\nand compress on up to N threads",
     takeNumber("--threads", 1, 1024, &CommandLine::threads),
     R"roff(Write up to
.I N
samples at once (1 to 1024; by default one per core).
NIfTI, Analyze, NRRD, MetaImage, VTK and GIPL files are written side by
side; the other formats one at a time.
The threads that the writers leave idle compress gzip files, all of them
for a single image.
The files and everything printed are the same for every
.IR N .)roff"},
    {{"--gzip-level"}, "N",
     "compress gzip files (.nii.gz, .hdr.gz, .gipl.gz) at level N,\nfrom 1 (fastest) to 12 (smallest; default 6)",
     takeNumber("--gzip-level", 1, 12, &CommandLine::gzipLevel),
     R"roff(Compress gzip files
.RB ( .nii.gz ,
.BR .hdr.gz / .img.gz ,
.BR .gipl.gz )
at level
.I N
of libdeflate, from 1 (fastest) to 12 (smallest); by default 6.
They are compressed in independent gzip members of 1 MiB of data each,
on every thread at once, which gzip, zlib's gzread (the reader of ITK and
FSL), nibabel and MRtrix3 read one after another; inflated, a file holds
the very bytes that ITK's own writer would have compressed.
Each member records its length in an extra field of its header
.RB ( ML ),
which other readers pass over.)roff"},
  };
  // With true, the group is the one for exporting, which includes --export-grad. Appending it here
  // places it after the options above and before the common ones in the help. The returned vector
  // is a temporary that the loop keeps alive until its end and nobody else holds, so its options
  // can be moved out instead of copying their long texts.
  for (Option &option : gradientOptions(true))
    options.push_back(std::move(option));
  // The values fill ToolOptions by position, so a field inserted or moved there must be matched
  // here. The move leaves the local vector unusable, so anything to be added to it must come
  // before this. The last text is crashOfRun; being non-empty, it has a crash anywhere in the run
  // reported, and it stops before the output's name, which follows it: "volume-export: the image
  // writer crashed on dwi.nrrd (SIGSEGV, segmentation fault)". writesStandardOutput is left out
  // and stays false.
  return {
    "volume-export", "dwiFileName itkFilename byteorder('b'|'l')",
    "Usage: volume-export [options] dwiFileName itkFilename [byteorder]\n"
    "\n"
    "Writes every sample of the FLT file dwiFileName as a 3D image file in the format\n"
    "that the suffix of itkFilename chooses (.nrrd, .nii, .nii.gz, .mha, ...); with\n"
    "several samples, each file's name gets the sample number before its suffix\n"
    "(dwi.nrrd: dwi000.nrrd, dwi001.nrrd, ...). byteorder, 'b' or 'l', states the\n"
    "byte order of the FLT file's data; by default it is the header's.\n",
    std::move(options),
    // Some writers end the process inside their libraries on a failure.
    "the image writer crashed on"};
}

} // namespace tools
