# ITK's headers take most of the time that it takes to compile a unit that
# includes them: a unit of the bridge or of the tools parses some 200000
# lines of them before a line of its own. The targets whose units nearly all
# include them compile them once, into a precompiled header that each unit
# starts from (the units still include what they use, which a build without
# the header checks).
set(FLT_PRECOMPILED_ITK_HEADERS <itkImage.h> <itkImageFileReader.h> <itkImageIOBase.h>)

# flt_precompile_itk_headers(TARGET [HEADER...]): TARGET's units start from
# ITK's headers and the further HEADERs given.
function(flt_precompile_itk_headers target)
  target_precompile_headers(${target} PRIVATE ${FLT_PRECOMPILED_ITK_HEADERS} ${ARGN})
endfunction()
