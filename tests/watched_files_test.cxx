// An input that changes while it is read is refused, as tar refuses a file
// that changed while it was archived: the files of an image are watched
// from before its header is read, checked before every part that ITK reads
// and after the last, and any change of one of them ends the read with
// "NAME changed while it was being read".

#include "iomodules/imageIOModules.h"
#include "bridge/imageSamples.h"
#include "imagechecks/watchedFiles.h"

#include "support.h"
#include "tool_fixture.h"

#include "itkMacro.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using support::fltFile;
using support::ramp;
using support::runImport;

namespace
{
// A little-endian NIfTI file of float voxels, x fastest.
std::string niftiOfFloats(const std::vector<std::int16_t> &dims, const std::vector<float> &values)
{
  return support::niftiFile(dims, 16, 32, support::littleEndianBytes(values));
}

// The description of what the action throws; empty when it throws nothing.
std::string refusalOf(const std::function<void()> &action)
{
  try
  {
    action();
  }
  catch (const itk::ExceptionObject &error)
  {
    return error.GetDescription();
  }
  return "";
}

struct Change
{
  const char *name;
  std::function<void(const std::string &file)> make;
};

// Each leaves a file other than the one that was watched, or none.
const std::vector<Change> changes{
  {"renamedOverByAFileOfTheSameSize",
   [](const std::string &file) {
     support::writeFile(file + ".other", support::readFile(file));
     std::rename((file + ".other").c_str(), file.c_str());
   }},
  {"grownInPlace", [](const std::string &file) { std::ofstream(file, std::ios::app) << "more"; }},
  {"removed", [](const std::string &file) { unlink(file.c_str()); }},
  {"replacedByAFifo",
   [](const std::string &file) {
     unlink(file.c_str());
     mkfifo(file.c_str(), 0600);
   }},
};

// An image of a header and a data file, in a folder of its own.
struct TwoFileImage
{
  support::TempDir dir;
  const std::string image = dir.path("a.nhdr");
  const std::string data = dir.path("a.raw");
  const std::string refusal = image + " changed while it was being read";

  TwoFileImage()
  {
    support::writeFile(image, "the header");
    support::writeFile(data, "the voxels");
  }
};
} // namespace

TEST(WatchedFilesTest, FilesThatAreOnlyReadPass)
{
  const TwoFileImage c;
  imagechecks::WatchedFiles files(c.image);
  files.watch(c.data);
  files.watch(c.dir.path("missing.raw"));
  support::readFile(c.image);
  support::readFile(c.data);

  EXPECT_EQ(refusalOf([&] { files.refuseChanges(); }), "");
}

TEST(WatchedFilesTest, EveryChangeOfTheImageOrOfADataFileIsRefusedInTheImagesName)
{
  for (const Change &change : changes)
  {
    for (const bool dataChanged : {false, true})
    {
      const TwoFileImage c;
      imagechecks::WatchedFiles files(c.image);
      files.watch(c.data);

      change.make(dataChanged ? c.data : c.image);

      EXPECT_EQ(refusalOf([&] { files.refuseChanges(); }), c.refusal)
        << change.name << (dataChanged ? " data" : " image");
    }
  }
}

TEST(WatchedFilesTest, AFileThatWasMissingAndHasComeIsRefused)
{
  const TwoFileImage c;
  imagechecks::WatchedFiles files(c.image);
  files.watch(c.dir.path("late.raw"));

  support::writeFile(c.dir.path("late.raw"), "");

  EXPECT_EQ(refusalOf([&] { files.refuseChanges(); }), c.refusal);
}

// Before ITK opens the file again for the voxels: nothing of the other
// image is read.
TEST(WatchedFilesTest, ReadSamplesRefusesAnImageRenamedOverAfterItsHeaderWasRead)
{
  support::TempDir dir;
  const std::string input = dir.path("in.nii");
  support::writeFile(input, niftiOfFloats({2, 3, 4}, ramp(24)));
  support::writeFile(dir.path("other.nii"), niftiOfFloats({2, 3, 4}, ramp(24, 100.0f)));
  itk::ImageIOBase::Pointer io = iomodules::createImageIOFor(input, itk::IOFileModeEnum::ReadMode);
  io->SetFileName(input);
  io->ReadImageInformation();
  const bridge::ImageToRead header{io, imagechecks::WatchedFiles(input)};
  std::rename(dir.path("other.nii").c_str(), input.c_str());
  std::vector<float> samples(24, -1.0f);

  EXPECT_EQ(refusalOf([&] { bridge::readSamples(header, samples.data()); }),
            input + " changed while it was being read");
  EXPECT_EQ(samples, std::vector<float>(24, -1.0f));
}

namespace
{
// Renames one image over the target, then the other, and so on until it
// goes: the target is a new file many times during each read, but not so
// often that the reader waits for the folder.
class Renamer
{
public:
  Renamer(const std::string &first, const std::string &second, const std::string &target)
    : m_thread([=] {
        const std::string next = target + ".next";
        for (unsigned i = 0; !m_stop; ++i)
        {
          unlink(next.c_str());
          if (link((i % 2 == 0 ? first : second).c_str(), next.c_str()) == 0)
            std::rename(next.c_str(), target.c_str());
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
      })
  {
  }
  ~Renamer()
  {
    m_stop = true;
    m_thread.join();
  }

private:
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

struct SwappedInput
{
  const char *name;
  std::string input;   // as volume-import is given it
  std::string swapped; // the file renamed over mid-read
  std::vector<std::string> others; // the other files of a series, which stay
};
} // namespace

// Each run reads one image whole (when no rename came during its read) or
// refuses the input; without the watch, runs gave FLT files that mixed the
// two images slab by slab.
TEST(WatchedInput, AnImageRenamedOverMidReadGivesOneImageWholeOrARefusal)
{
  support::TempDir dir;
  const std::vector<SwappedInput> cases{
    {"oneFile", dir.path("in.nii"), dir.path("in.nii"), {}},
    {"seriesMember", dir.path("dwi.nii"), dir.path("dwi001.nii"), {dir.path("dwi000.nii"), dir.path("dwi002.nii")}},
  };
  // Four slabs of 1 MiB, which ITK opens one by one.
  const std::vector<std::int16_t> dims{64, 128, 128};
  const std::size_t voxels = 64 * 128 * 128;
  const std::vector<float> first = ramp(voxels);
  const std::vector<float> second = ramp(voxels, 0.5f);
  support::writeFile(dir.path("first.nii"), niftiOfFloats(dims, first));
  support::writeFile(dir.path("second.nii"), niftiOfFloats(dims, second));
  const std::string output = dir.path("out.flt");

  for (const SwappedInput &c : cases)
  {
    for (const std::string &other : c.others)
      support::writeFile(other, niftiOfFloats(dims, first));
    support::writeFile(c.swapped, niftiOfFloats(dims, first));
    std::vector<std::string> wholeOutputs;
    for (const std::vector<float> &middle : {first, second})
    {
      std::vector<float> values = middle;
      if (!c.others.empty())
      {
        values.insert(values.begin(), first.begin(), first.end());
        values.insert(values.end(), first.begin(), first.end());
      }
      const std::uint32_t samples = c.others.empty() ? 1 : 3;
      wholeOutputs.push_back(samples == 1 ? fltFile({64, 128, 128}, values, true)
                                          : fltFile({64, 128, 128, samples}, values, true));
    }
    const Renamer renamer(dir.path("first.nii"), dir.path("second.nii"), c.swapped);
    for (int run = 0; run < 3; ++run)
    {
      unlink(output.c_str());

      const auto result = runImport({"-q", c.input, output});

      EXPECT_EQ(result.out, "") << c.name;
      if (result.status == 1)
      {
        EXPECT_EQ(result.err, "") << c.name;
        const std::string written = support::readFile(output);
        EXPECT_TRUE(written == wholeOutputs[0] || written == wholeOutputs[1]) << c.name << ": a mix";
        continue;
      }
      EXPECT_EQ(result.status, 255) << c.name;
      EXPECT_EQ(result.err, "volume-import: " + c.swapped + " changed while it was being read\n") << c.name;
      EXPECT_FALSE(support::fileExists(output)) << c.name;
    }
  }
}
