#include "filenames/fileNames.h"
#include "iomodules/imageIOModules.h"
#include "support.h"
#include "tool_fixture.h"

#include "itkImage.h"
#include "itkImageFileWriter.h"
#include "itkObjectFactoryBase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <link.h>
#include <set>

using support::fltFile;
using support::ramp;
using support::run;
using support::exportTool;
using support::importTool;
using support::runExport;
using support::runImport;

namespace
{
// The image IO modules that this process has loaded, by name.
std::set<std::string> loadedModules()
{
  std::set<std::string> names;
  dl_iterate_phdr(
    [](dl_phdr_info *info, std::size_t, void *data) {
      const std::filesystem::path library(info->dlpi_name);
      if (library.parent_path().filename() == "image-io-modules" && library.extension() == ".so")
        static_cast<std::set<std::string> *>(data)->insert(library.stem().string());
      return 0;
    },
    &names);
  return names;
}

// The image IOs registered with ITK, in the order in which ITK tries them.
std::vector<std::string> registeredImageIOs()
{
  std::vector<std::string> names;
  for (const auto &object : itk::ObjectFactoryBase::CreateAllInstance("itkImageIOBase"))
    names.push_back(object->GetNameOfClass());
  return names;
}

// A 2D image of bytes, the pixel type that every 2D format writes.
void writeByteImage(const std::string &path, unsigned width, unsigned height,
                    const std::vector<unsigned char> &values)
{
  using ImageType = itk::Image<unsigned char, 2>;
  auto image = ImageType::New();
  image->SetRegions(ImageType::RegionType(ImageType::SizeType{{width, height}}));
  image->Allocate();
  std::copy(values.begin(), values.end(), image->GetBufferPointer());
  iomodules::loadImageIOFor(path, itk::IOFileModeEnum::WriteMode);
  auto writer = itk::ImageFileWriter<ImageType>::New();
  writer->SetFileName(path);
  writer->SetInput(image);
  writer->Update();
}

// The image IOs in the order in which ITK tries them: the linked ones,
// then those of every module.
const std::vector<std::string> everyImageIO{
  "GiplImageIO", "MetaImageIO", "NiftiImageIO", "NrrdImageIO", "VTKImageIO",
  "BMPImageIO", "BioRadImageIO", "Bruker2dseqImageIO", "GDCMImageIO", "GE4ImageIO",
  "GE5ImageIO", "HDF5ImageIO", "JPEGImageIO", "JPEG2000ImageIO", "LSMImageIO",
  "MINCImageIO", "MRCImageIO", "PNGImageIO", "StimulateImageIO", "TIFFImageIO"};

// What ITK says when no image IO takes a file, naming every one it tried.
std::string noImageIOMessage(const std::string &tool, const std::string &mode, const std::string &file)
{
  std::string message = tool + ":  Could not create IO object for " + mode + " file " + file +
                        "\n  Tried to create one of the following:\n";
  for (const std::string &io : everyImageIO)
    message += "    " + io + "\n";
  return message + "  You probably failed to set a file suffix, or\n"
                   "    set the suffix to an unsupported type.\n\n";
}

struct SuffixChoice
{
  const char *suffix;
  const char *imageIO;
  std::set<std::string> modules; // none for a linked format
};

class ImageIOModuleChoice : public testing::TestWithParam<SuffixChoice>
{
};
} // namespace

// Loading a module costs start-up time (GDCM, HDF5 and MINC above all), so
// a file loads the modules that its suffix names, and a linked format none.
TEST_P(ImageIOModuleChoice, LoadsOnlyTheModulesThatTheSuffixNames)
{
  const SuffixChoice &c = GetParam();
  std::set<std::string> expected = loadedModules();
  expected.insert(c.modules.begin(), c.modules.end());

  const itk::ImageIOBase::Pointer io =
    iomodules::createImageIOFor(std::string("image") + c.suffix, itk::IOFileModeEnum::WriteMode);

  ASSERT_TRUE(io) << c.suffix;
  EXPECT_STREQ(io->GetNameOfClass(), c.imageIO);
  EXPECT_EQ(loadedModules(), expected) << c.suffix;
}

INSTANTIATE_TEST_SUITE_P(
  Suffixes, ImageIOModuleChoice,
  testing::Values(SuffixChoice{".nrrd", "NrrdImageIO", {}}, SuffixChoice{".nii.gz", "NiftiImageIO", {}},
                  SuffixChoice{".gipl.gz", "GiplImageIO", {}},
                  SuffixChoice{".h5", "HDF5ImageIO", {"ITKIOHDF5"}},
                  SuffixChoice{".mnc2", "MINCImageIO", {"ITKIOMINC"}},
                  SuffixChoice{".dcm", "GDCMImageIO", {"ITKIOGDCM"}},
                  SuffixChoice{".TIF", "TIFFImageIO", {"ITKIOTIFF"}},
                  SuffixChoice{".lsm", "LSMImageIO", {"ITKIOLSM", "ITKIOTIFF"}},
                  SuffixChoice{".png", "PNGImageIO", {"ITKIOPNG"}},
                  SuffixChoice{".jpeg", "JPEGImageIO", {"ITKIOJPEG"}},
                  SuffixChoice{".jp2", "JPEG2000ImageIO", {"ITKIOJPEG2000"}},
                  SuffixChoice{".bmp", "BMPImageIO", {"ITKIOBMP"}},
                  SuffixChoice{".rec", "MRCImageIO", {"ITKIOMRC"}},
                  SuffixChoice{".spr", "StimulateImageIO", {"ITKIOStimulate"}},
                  SuffixChoice{".pic", "BioRadImageIO", {"ITKIOBioRad"}}),
  [](const testing::TestParamInfo<SuffixChoice> &info) {
    std::string name = info.param.suffix + 1;
    std::replace(name.begin(), name.end(), '.', '_');
    return name;
  });

// Finding that a file is missing needs no module.
TEST(ImageIOModules, LoadNoneForAFileThatCannotBeRead)
{
  support::TempDir dir;
  const std::set<std::string> before = loadedModules();
  for (const std::string name : {"missing.h5", "missing.dcm", "missing.xyz", "missing"})
    EXPECT_FALSE(iomodules::createImageIOFor(dir.path(name), itk::IOFileModeEnum::ReadMode)) << name;
  EXPECT_EQ(loadedModules(), before);
}

// Every suffix said to be writable finds a writer, and every suffix that a
// writer of ITK (linked or in a module) accepts is among them.
TEST(ImageIOModules, WritableSuffixesAreThoseThatITKWrites)
{
  const std::vector<std::string> writable = iomodules::writableSuffixes();
  for (const std::string &suffix : writable)
    EXPECT_TRUE(iomodules::createImageIOFor("image" + suffix, itk::IOFileModeEnum::WriteMode)) << suffix;

  // A suffix that names no format loads every module.
  EXPECT_FALSE(iomodules::createImageIOFor("image.unknownsuffix", itk::IOFileModeEnum::WriteMode));
  for (const auto &object : itk::ObjectFactoryBase::CreateAllInstance("itkImageIOBase"))
  {
    const auto *io = dynamic_cast<const itk::ImageIOBase *>(object.GetPointer());
    for (const std::string &suffix : io->GetSupportedWriteExtensions())
      EXPECT_TRUE(std::binary_search(writable.begin(), writable.end(), filenames::lowerCase(suffix)) ||
                  !iomodules::whyNotWritable("image" + suffix).empty())
        << io->GetNameOfClass() << " writes " << suffix;
  }
}

// A format registered twice would be tried twice for every file and named
// twice in every message.
TEST(ImageIOModules, RegisterTheFormatsOfAModuleOnce)
{
  for (const char *name : {"a.h5", "b.hdf5", "c.H5"})
  {
    iomodules::createImageIOFor(name, itk::IOFileModeEnum::WriteMode);
    iomodules::loadImageIOFor(name, itk::IOFileModeEnum::WriteMode);
  }
  const std::vector<std::string> ios = registeredImageIOs();
  EXPECT_EQ(std::count(ios.begin(), ios.end(), "HDF5ImageIO"), 1);
}

// The modules stay out of the tools, so that they do not slow down every
// start: neither the ITK libraries of the formats in modules nor the
// libraries that those pull in.
TEST(ImageIOModules, AreNotLinkedIntoTheTools)
{
  for (const std::string &tool : {exportTool, importTool})
  {
    const auto result = run("/usr/bin/ldd", {"ldd", tool});
    ASSERT_EQ(result.status, 0) << result.err;
    ASSERT_NE(result.out.find("libITKIONRRD"), std::string::npos) << result.out;
    for (const char *library :
         {"libITKIOBMP", "libITKIOBioRad", "libITKIOBruker", "libITKIOGDCM", "libITKIOGE", "libITKIOHDF5",
          "libITKIOJPEG", "libITKIOLSM", "libITKIOMINC", "libITKIOMRC", "libITKIOPNG", "libITKIOStimulate",
          "libITKIOTIFF", "libitkgdcm", "libgdcm", "libhdf5", "libitkhdf5", "libminc", "libitkminc",
          "libtiff", "libitktiff", "libpng", "libitkpng", "libjpeg", "libitkjpeg", "libopenjp", "libitkopenjpeg"})
      EXPECT_EQ(result.out.find(library), std::string::npos) << tool << " loads " << library;
  }
}

// volume-export writes the formats that live in modules, found beside the
// tool in the build tree.
TEST(ImageIOModules, VolumeExportWritesFormatsOfModules)
{
  support::TempDir dir;
  const std::string input = dir.path("in.flt");
  support::writeFile(input, fltFile({3, 4, 5}, ramp(60, -2.5f), true));
  for (const std::string suffix : {".h5", ".mnc", ".tif", ".mrc"})
  {
    const std::string image = dir.path("out" + suffix);
    const auto result = runExport({input, image});
    ASSERT_EQ(result.status, 1) << suffix << ": " << result.err;
    EXPECT_EQ(result.err, "") << suffix;
    EXPECT_EQ(support::readImage3D(image).values, ramp(60, -2.5f)) << suffix;
  }
}

// A name whose suffix no format is written under is refused before the FLT
// file is read, with the suffixes that are written.
TEST(ImageIOModules, VolumeExportNamesTheSuffixesItWritesWhenTheNameHasNone)
{
  support::TempDir dir;
  const std::string input = dir.path("in.flt");
  support::writeFile(input, fltFile({2, 2, 2}, ramp(8), true));
  const std::string written = " .gipl .gipl.gz .h4 .h5 .hd5 .hdf .hdf4 .hdf5 .hdr .hdr.gz .he4 .he5 .img .img.gz .mha "
                              ".mhd .mnc .mnc2 .mrc .nhdr .nii .nii.gz .nrrd .rec .spr .tif .tiff .vtk\n";
  for (const std::string name : {"out.txt", "out.mif", "out", "out.unknownsuffix"})
  {
    const std::string image = dir.path(name);
    const auto result = runExport({input, image});
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.out, "");
    // MRtrix3 reads the FLT file through a header view instead.
    const std::string mrtrix = name != "out.mif" ? ""
      : "volume-export: for MRtrix3, --header-only writes a .mih header that reads the FLT file in place "
        "(volume-export --header-only --4d " + input + " " + dir.path("out.mih") +
        "), and --export-grad FILE the gradient table\n";
    EXPECT_EQ(result.err, "volume-export: no image format is written under the suffix of " + image +
                            "; the suffixes written are" + written + mrtrix);
  }
  EXPECT_EQ(support::listFolder(dir.path()), std::vector<std::string>{"in.flt"});
}

// A tool whose modules are missing says which one it could not load, and
// still writes the linked formats.
TEST(ImageIOModules, VolumeExportWithoutItsModulesSaysSo)
{
  support::TempDir dir;
  const std::string tool = dir.path("bin/volume-export");
  std::filesystem::create_directory(dir.path("bin"));
  std::filesystem::copy_file(exportTool, tool);
  std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
  const std::string input = dir.path("in.flt");
  support::writeFile(input, fltFile({2, 2, 2}, ramp(8), true));

  EXPECT_EQ(run(tool, {tool, input, dir.path("out.nrrd")}).status, 1);
  const std::string image = dir.path("out.h5");
  const auto result = run(tool, {tool, input, image});

  EXPECT_EQ(result.status, 255);
  // dlopen's own words follow, naming the file where the module would be
  // installed.
  const std::string firstLine = result.err.substr(0, result.err.find('\n') + 1);
  EXPECT_EQ(firstLine.rfind("Could not load the image IO module ITKIOHDF5: " + dir.path("bin/../"), 0), 0u)
    << firstLine;
  EXPECT_TRUE(filenames::hasSuffix(firstLine, "/ITKIOHDF5.so: cannot open shared object file: No such file or directory\n"))
    << firstLine;
  EXPECT_EQ(result.err.substr(firstLine.size()),
            "volume-export: the image format of " + image + " is not available\n");
}

TEST(ImageIOModules, VolumeImportNamesEveryFormatWhenNoneReadsAFile)
{
  support::TempDir dir;
  const std::string image = dir.path("unknown.xyz");
  support::writeFile(image, "not an image in any format");

  const auto result = runImport({image, dir.path("out.flt")});

  EXPECT_EQ(result.status, 255);
  EXPECT_EQ(result.out, "Now we retrieve size information from " + image + "\n");
  EXPECT_EQ(result.err, noImageIOMessage("volume-import", "reading", image));
  EXPECT_FALSE(support::fileExists(dir.path("out.flt")));
}

namespace
{
struct PlaneImage
{
  const char *writtenAs;
  const char *importedAs; // the same file under another name
  bool lossless;
  std::string err;
};

// What libtiff says as ITK's LSM reader looks at a file, once per read of
// its header: volume-import reads the header once, for the sizes and the
// voxels alike.
const std::string lsmProbe = "TIFFFieldWithTag: Internal error, unknown tag 0x866c.\n";

class ImageIOModulePlanes : public testing::TestWithParam<PlaneImage>
{
};
} // namespace

// volume-import reads 2D images of the formats in modules, by suffix or,
// without a suffix that names them, by their content.
TEST_P(ImageIOModulePlanes, VolumeImportReadsThemAsVolumesOfOneSlice)
{
  const PlaneImage &c = GetParam();
  support::TempDir dir;
  std::vector<unsigned char> pixels(20);
  for (std::size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = static_cast<unsigned char>(12 * i + 3);
  writeByteImage(dir.path(c.writtenAs), 5, 4, pixels);
  std::filesystem::rename(dir.path(c.writtenAs), dir.path(c.importedAs));
  const std::string output = dir.path("out.flt");

  const auto result = runImport({dir.path(c.importedAs), output});

  ASSERT_EQ(result.status, 1) << result.err;
  EXPECT_EQ(result.err, c.err);
  const std::vector<float> expected = c.lossless ? std::vector<float>(pixels.begin(), pixels.end())
                                                 : support::readImage3D(dir.path(c.importedAs)).values;
  EXPECT_EQ(support::readFile(output), fltFile({5, 4, 1}, expected, true));
}

INSTANTIATE_TEST_SUITE_P(
  Formats, ImageIOModulePlanes,
  testing::Values(PlaneImage{"plane.png", "plane.png", true, ""}, PlaneImage{"plane.bmp", "plane.bmp", true, ""},
                  PlaneImage{"plane.jpg", "plane.jpg", false, ""}, PlaneImage{"plane.dcm", "plane.dcm", true, ""},
                  PlaneImage{"plane.lsm", "plane.lsm", true, lsmProbe},
                  PlaneImage{"plane.pic", "plane.pic", true, ""},
                  PlaneImage{"plane.png", "png-without-suffix", true, ""},
                  PlaneImage{"plane.dcm", "dicom.data", true, ""}),
  [](const testing::TestParamInfo<PlaneImage> &info) {
    std::string name = info.param.importedAs;
    std::replace(name.begin(), name.end(), '.', '_');
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
  });

// Probing formats prints no library's own diagnostics: HDF5 would print
// its whole error stack for every file that it is asked about in vain.
TEST(ImageIOModules, ProbingPrintsNoLibraryDiagnostics)
{
  support::TempDir dir;
  std::filesystem::create_directory(dir.path("folder.nii"));
  support::writeFile(dir.path("signature.h5"), std::string("\x89HDF\r\n\x1a\n") + std::string(2000, '\0'));
  support::writeFile(dir.path("unknown.xyz"), "not an image in any format");
  for (const std::string name : {"folder.nii", "signature.h5", "unknown.xyz"})
  {
    const auto result = runImport({dir.path(name), dir.path("out.flt")});
    EXPECT_EQ(result.status, 255) << name;
    EXPECT_EQ(result.err.find("HDF5-DIAG"), std::string::npos) << name << ": " << result.err;
    EXPECT_EQ(result.err.rfind("volume-import: ", 0), 0u) << name << ": " << result.err;
  }
  EXPECT_FALSE(support::fileExists(dir.path("out.flt")));
}
