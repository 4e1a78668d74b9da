// The fixture of the tests of FltImageIO: the plugin loaded from the build
// tree and its factory registered, as ITK does for the folders of
// ITK_AUTOLOAD_PATH, and images read and written by name through ITK's
// own readers and writers.
#ifndef ITK_PLUGIN_FIXTURE_H
#define ITK_PLUGIN_FIXTURE_H

#include "support.h"

#include "itkImageFileReader.h"
#include "itkImageFileWriter.h"
#include "itkObjectFactoryBase.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <functional>

inline void loadPlugin()
{
  static const bool loaded = [] {
    void *plugin = dlopen(FLT_ITK_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    auto *load = plugin ? reinterpret_cast<itk::ObjectFactoryBase *(*)()>(dlsym(plugin, "itkLoad")) : nullptr;
    if (load)
      itk::ObjectFactoryBase::RegisterFactory(load());
    return load != nullptr;
  }();
  ASSERT_TRUE(loaded) << dlerror();
}

class ItkPlugin : public testing::Test
{
protected:
  void SetUp() override { loadPlugin(); }

  template <typename TImage>
  typename TImage::Pointer read(const std::string &path)
  {
    auto reader = itk::ImageFileReader<TImage>::New();
    reader->SetFileName(path);
    reader->Update();
    return reader->GetOutput();
  }

  template <typename TImage>
  void write(const TImage *image, const std::string &path, bool littleEndian = false)
  {
    auto writer = itk::ImageFileWriter<TImage>::New();
    writer->SetInput(image);
    writer->SetFileName(path);
    if (littleEndian)
    {
      writer->SetImageIO(itk::ImageIOFactory::CreateImageIO(path.c_str(), itk::IOFileModeEnum::WriteMode));
      writer->GetModifiableImageIO()->SetByteOrderToLittleEndian();
    }
    writer->Update();
  }

  // The description of the exception that the action throws, without the
  // "ITK ERROR: FltImageIO(0x...): " that itkExceptionMacro puts first.
  static std::string failureOf(const std::function<void()> &action)
  {
    try
    {
      action();
    }
    catch (const itk::ExceptionObject &error)
    {
      const std::string description = error.GetDescription();
      const std::string prefix = "ITK ERROR: ";
      const std::size_t end = description.find("): ");
      if (description.compare(0, prefix.size(), prefix) == 0 && end != std::string::npos)
        return description.substr(end + 3);
      return description;
    }
    return "";
  }

  template <typename TImage>
  static typename TImage::Pointer imageOf(const std::vector<std::uint64_t> &sizes)
  {
    auto image = TImage::New();
    typename TImage::SizeType size;
    for (unsigned k = 0; k < TImage::ImageDimension; ++k)
      size[k] = sizes[k];
    image->SetRegions(size);
    image->Allocate();
    return image;
  }

  support::TempDir dir;
};

#endif
