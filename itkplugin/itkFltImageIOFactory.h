#ifndef itkFltImageIOFactory_h
#define itkFltImageIOFactory_h

#include "itkObjectFactoryBase.h"

namespace itk
{
/** \class FltImageIOFactory
 * \brief Makes FltImageIO objects for ITK's image readers and writers,
 * registered by itkLoad when ITK loads the plugin from a folder of
 * ITK_AUTOLOAD_PATH.
 * \ingroup IOFilters
 */
class FltImageIOFactory : public ObjectFactoryBase
{
public:
  ITK_DISALLOW_COPY_AND_ASSIGN(FltImageIOFactory);

  using Self = FltImageIOFactory;
  using Superclass = ObjectFactoryBase;
  using Pointer = SmartPointer<Self>;

  const char *GetITKSourceVersion() const override;
  const char *GetDescription() const override;

  itkFactorylessNewMacro(Self);
  itkTypeMacro(FltImageIOFactory, ObjectFactoryBase);

protected:
  FltImageIOFactory();
  ~FltImageIOFactory() override = default;
};
} // namespace itk

#endif
