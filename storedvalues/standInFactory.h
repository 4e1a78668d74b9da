#ifndef STANDINFACTORY_H
#define STANDINFACTORY_H

#include "itkObjectFactoryBase.h"
#include "itkVersion.h"

#include <string>

namespace storedvalues
{
// The factory of an image IO that stands in for one of ITK's: registered
// in place of ITK's own factory, it makes the IO under the override name of
// ITK's IO, so that ITK finds it where it found ITK's.
template <typename ImageIO>
class StandInFactory : public itk::ObjectFactoryBase
{
public:
  ITK_DISALLOW_COPY_AND_MOVE(StandInFactory);
  using Self = StandInFactory;
  using Superclass = itk::ObjectFactoryBase;
  using Pointer = itk::SmartPointer<Self>;
  itkTypeMacro(StandInFactory, ObjectFactoryBase);

  // Registers, once, a factory that makes ImageIO for ITK's IO of the
  // override name ("itkGDCMImageIO").
  static void registerFor(const char *overriddenIO, const char *description)
  {
    static bool registered = false;
    if (registered)
      return;
    Pointer factory = new Self(overriddenIO, description);
    factory->UnRegister();
    itk::ObjectFactoryBase::RegisterFactoryInternal(factory);
    registered = true;
  }

  const char *GetITKSourceVersion() const override { return ITK_SOURCE_VERSION; }
  const char *GetDescription() const override { return m_Description.c_str(); }

protected:
  StandInFactory(const char *overriddenIO, const char *description)
    : m_Description(description)
  {
    this->RegisterOverride("itkImageIOBase", overriddenIO, description, true,
                           itk::CreateObjectFunction<ImageIO>::New());
  }

private:
  std::string m_Description;
};
} // namespace storedvalues

#endif
