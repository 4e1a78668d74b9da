# A CPack pre-build script (CPACK_PRE_BUILD_SCRIPTS, set in packaging.cmake):
# every ELF file in the package's staging folder (programs and modules,
# wherever they are installed), already stripped by CPack, loses its
# .comment section (the compiler's version) as dh_strip does it.
file(GLOB_RECURSE files LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(file IN LISTS files)
  if(IS_SYMLINK "${file}")
    continue()
  endif()
  file(READ "${file}" magic LIMIT 4 HEX)
  if(magic STREQUAL "7f454c46")
    execute_process(COMMAND "${CPACK_FLT_OBJCOPY}" --remove-section=.comment "${file}"
      RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "objcopy --remove-section=.comment ${file} failed: ${result}")
    endif()
  endif()
endforeach()
