# Release builds get the hardening flags that Debian builds its own packages
# with: stack protector, format-string checks, _FORTIFY_SOURCE=2, and
# relocations that are read-only and bound at start-up (relro, bindnow).
# They come from dpkg-buildflags when it is installed (DEB_BUILD_MAINT_OPTIONS
# and the DEB_*FLAGS_* variables of the environment are honoured); otherwise
# the equivalent flags are set. -g and -O levels are left to the build type.
#
# bindnow binds a tool's own 154 imported functions at start-up, next to the
# ~29000 symbol relocations of the 96 ITK and system libraries that ld.so
# processes anyway: measured no slower, within the noise (below 1 ms of a
# start of about 90 ms). Fewer linked libraries only make it cheaper.
#
# The sanitizer build gets none of them: _FORTIFY_SOURCE and the stack
# protector get in AddressSanitizer's way. Included before the targets are
# defined: the flags are directory-wide, so every library, program and
# module of the project gets them.
if(FLT_SANITIZE)
  return()
endif()

find_program(FLT_DPKG_BUILDFLAGS dpkg-buildflags)
mark_as_advanced(FLT_DPKG_BUILDFLAGS)
if(FLT_DPKG_BUILDFLAGS)
  foreach(kind CPPFLAGS CFLAGS CXXFLAGS LDFLAGS)
    # Run in the source folder: -ffile-prefix-map then maps it to ".".
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env
              "DEB_BUILD_MAINT_OPTIONS=hardening=+bindnow $ENV{DEB_BUILD_MAINT_OPTIONS}"
              ${FLT_DPKG_BUILDFLAGS} --get ${kind}
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE flags
      OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed: ${result}")
    endif()
    separate_arguments(flags UNIX_COMMAND "${flags}")
    list(FILTER flags EXCLUDE REGEX "^-[gO]")
    set(FLT_HARDENING_${kind} ${flags})
  endforeach()
else()
  set(FLT_HARDENING_CPPFLAGS -D_FORTIFY_SOURCE=2)
  set(FLT_HARDENING_CFLAGS -fstack-protector-strong -Wformat -Werror=format-security)
  set(FLT_HARDENING_CXXFLAGS ${FLT_HARDENING_CFLAGS})
  set(FLT_HARDENING_LDFLAGS -Wl,-z,relro -Wl,-z,now)
endif()

foreach(lang C CXX)
  add_compile_options(
    "$<$<AND:$<CONFIG:Release>,$<COMPILE_LANGUAGE:${lang}>>:${FLT_HARDENING_CPPFLAGS};${FLT_HARDENING_${lang}FLAGS}>")
endforeach()
add_link_options("$<$<CONFIG:Release>:${FLT_HARDENING_LDFLAGS}>")
