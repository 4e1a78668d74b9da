#include "itkplugin/itkFltImageIOFactory.h"

#include "itkplugin/itkFltImageIO.h"
#include "itkVersion.h"

namespace itk
{
FltImageIOFactory::FltImageIOFactory()
{
  this->RegisterOverride("itkImageIOBase", "itkFltImageIO", "FLT Image IO", true,
                         CreateObjectFunction<FltImageIO>::New());
}

// ITK refuses a factory built against another release of its sources.
const char *FltImageIOFactory::GetITKSourceVersion() const
{
  return ITK_SOURCE_VERSION;
}

const char *FltImageIOFactory::GetDescription() const
{
  return "FLT ImageIO Factory, allows the loading of FLT images into ITK";
}
} // namespace itk

// The one symbol that the plugin exports: ITK looks it up in every shared
// library of the folders of ITK_AUTOLOAD_PATH and registers the factory
// that it returns.
extern "C" __attribute__((visibility("default"))) itk::ObjectFactoryBase *itkLoad()
{
  static itk::FltImageIOFactory::Pointer factory = itk::FltImageIOFactory::New();
  return factory;
}
