# The installed files in Debian's layout, and the Debian package built from
# them (cpack -G DEB). Its dependencies, Debian's ITK runtime library
# package among them, are found by dpkg-shlibdeps from the libraries that
# the programs were linked with. The Debian files (changelog, lintian
# overrides) are in packaging/debian/.
#
# Included from the top-level CMakeLists.txt; expects FLT_MANUAL_PAGES, the
# roff manual pages made by the build.

set(FLT_DEBIAN_DIR ${PROJECT_SOURCE_DIR}/packaging/debian)
set(FLT_PACKAGING_BINARY_DIR ${PROJECT_BINARY_DIR}/packaging)

set(FLT_PACKAGE_MAINTAINER "FLT volume tools developers <flt-volume-tools@example.org>"
  CACHE STRING "Maintainer field of the Debian package: a name and an e-mail address in <>")
if(NOT FLT_PACKAGE_MAINTAINER MATCHES "^[^<>@]*[^<>@ ] <[^<>@ ]+@[^<>@ ]+>$")
  message(FATAL_ERROR "FLT_PACKAGE_MAINTAINER must be a name and an address, "
    "like \"Jane Doe <jane@example.org>\"; it is \"${FLT_PACKAGE_MAINTAINER}\"")
endif()

# The Debian revision comes from the latest entry of the Debian changelog,
# whose upstream part is the project's version.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${FLT_DEBIAN_DIR}/changelog)
file(STRINGS ${FLT_DEBIAN_DIR}/changelog FLT_CHANGELOG_HEAD LIMIT_COUNT 1)
if(NOT FLT_CHANGELOG_HEAD MATCHES "^${PROJECT_NAME} \\(([^ )]+)-([^- )]+)\\) ")
  message(FATAL_ERROR "packaging/debian/changelog: the first line is not the head of an "
    "entry for ${PROJECT_NAME} with a Debian revision: ${FLT_CHANGELOG_HEAD}")
endif()
set(FLT_DEBIAN_UPSTREAM_VERSION ${CMAKE_MATCH_1})
set(FLT_DEBIAN_REVISION ${CMAKE_MATCH_2})
if(NOT FLT_DEBIAN_UPSTREAM_VERSION STREQUAL PROJECT_VERSION)
  message(WARNING "packaging/debian/changelog: the latest entry is for version "
    "${FLT_DEBIAN_UPSTREAM_VERSION}, the project is version ${PROJECT_VERSION}: add an entry "
    "for ${PROJECT_VERSION}-1 at its top before building a package")
endif()

# Manual pages and the Debian changelog are installed compressed with
# gzip -9n (no name, no time stamp: the same bytes on every build).
find_program(FLT_GZIP gzip)
mark_as_advanced(FLT_GZIP)
if(NOT FLT_GZIP)
  message(FATAL_ERROR "gzip is needed to compress the manual pages and the changelog")
endif()
function(flt_gzip source name)
  set(copy ${FLT_PACKAGING_BINARY_DIR}/${name})
  add_custom_command(OUTPUT ${copy}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${copy}
    COMMAND ${FLT_GZIP} -9nf ${copy}
    DEPENDS ${source}
    COMMENT "Compressing ${name}"
    VERBATIM)
endfunction()

set(FLT_COMPRESSED_FILES)
foreach(page IN LISTS FLT_MANUAL_PAGES)
  get_filename_component(name ${page} NAME)
  string(REGEX REPLACE "^.*\\.([0-9])$" "\\1" section ${name})
  flt_gzip(${page} ${name})
  list(APPEND FLT_COMPRESSED_FILES ${FLT_PACKAGING_BINARY_DIR}/${name}.gz)
  install(FILES ${FLT_PACKAGING_BINARY_DIR}/${name}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endforeach()
flt_gzip(${FLT_DEBIAN_DIR}/changelog changelog.Debian)
list(APPEND FLT_COMPRESSED_FILES ${FLT_PACKAGING_BINARY_DIR}/changelog.Debian.gz)
add_custom_target(flt-compressed-files ALL DEPENDS ${FLT_COMPRESSED_FILES})

install(FILES ${FLT_PACKAGING_BINARY_DIR}/changelog.Debian.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The example workflow and the FLT file that it can start from, which the
# user guide (doc/user-guide.md) runs from there, and the workflow's SLURM
# profile beside it (its status command executable, as Snakemake runs it).
install(FILES ${PROJECT_SOURCE_DIR}/examples/Snakefile ${PROJECT_SOURCE_DIR}/examples/dwi-example.flt
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(FILES ${PROJECT_SOURCE_DIR}/examples/slurm/config.yaml DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/slurm)
install(PROGRAMS ${PROJECT_SOURCE_DIR}/examples/slurm/slurm-status DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/slurm)
if(TARGET flt-python-extension)
  install(FILES ${PROJECT_SOURCE_DIR}/examples/nipype-workflow.py DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
endif()

# The login shells' setting of ITK_AUTOLOAD_PATH for the ITK plugin, under
# the prefix's etc/profile.d; the package moves it to /etc/profile.d, where
# a /usr prefix keeps its configuration (cpack-configuration-in-etc.cmake).
configure_file(${FLT_DEBIAN_DIR}/profile.sh.in ${FLT_PACKAGING_BINARY_DIR}/flt-volume-tools.sh @ONLY)
install(FILES ${FLT_PACKAGING_BINARY_DIR}/flt-volume-tools.sh DESTINATION ${CMAKE_INSTALL_SYSCONFDIR}/profile.d)
# A file of /etc is the administrator's once installed: dpkg keeps the
# changes made to it.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${FLT_DEBIAN_DIR}/conffiles)
install(FILES ${FLT_DEBIAN_DIR}/lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME ${PROJECT_NAME})

# The package's ELF files lose their .comment section, as dh_strip does it
# (CPack only strips; pre-build scripts need CMake 3.19 or later), and its
# configuration goes to /etc.
if(NOT CMAKE_OBJCOPY)
  message(FATAL_ERROR "objcopy (binutils) is needed to build the package")
endif()
set(CPACK_FLT_OBJCOPY ${CMAKE_OBJCOPY})
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/cpack-remove-comment.cmake
  ${PROJECT_SOURCE_DIR}/cmake/cpack-configuration-in-etc.cmake)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The FLT volume tools developers")
set(CPACK_PACKAGE_CONTACT ${FLT_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "converters between FLT volume files and ITK image formats")
# Lines of at most 80 characters; an empty line separates paragraphs.
set(CPACK_PACKAGE_DESCRIPTION [[
Two command-line converters between FLT volume files and every image
format that ITK (the Insight Toolkit) reads and writes, for 3D volumes and
4D series of volumes (diffusion-weighted MRI, for instance) kept as FLT
files: header words, then 32-bit floats in either byte order.

volume-export reads an FLT file and writes every sample as a 3D image file
in the format that the output name's suffix chooses: NRRD, NIfTI, Analyze,
MetaImage, VTK, GIPL, HDF5, MINC, MRC, TIFF and others.

volume-import reads an image file in any format that ITK reads and writes
it as an FLT file of one sample, big-endian unless told little-endian.

An ITK image IO plugin lets every program built on ITK (elastix,
transformix, plastimatch, ITK's examples) read and write FLT files in
place; login shells find it through ITK_AUTOLOAD_PATH. volume-export
--header-only writes NRRD, MetaImage and MRtrix headers that point into
an FLT file's data.

Voxel values are carried bit for bit; spacing, origin and other metadata
are not.]])
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${FLT_DEBIAN_REVISION})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${FLT_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The Python module flt (python/), in the same package: it needs Debian's
# python3 of the version it was built for and numpy; nibabel, dipy and
# nipype only for like(), gradient_table() and the nipype interfaces.
if(TARGET flt-python-extension)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "python3 (>= ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}), python3 (<< ${Python3_VERSION_MAJOR}.${FLT_PYTHON_NEXT_MINOR}), python3-numpy")
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3-nibabel, python3-dipy, python3-nipype")
endif()
include(CPack)
