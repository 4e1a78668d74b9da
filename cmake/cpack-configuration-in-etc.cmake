# A CPack pre-build script (CPACK_PRE_BUILD_SCRIPTS, set in packaging.cmake):
# the configuration that the install step put under the prefix
# (usr/etc/profile.d/...) goes to /etc, where Debian keeps the
# configuration of /usr, as GNUInstallDirs places it for that prefix.
set(prefixConfiguration "${CPACK_TEMPORARY_DIRECTORY}/usr/etc")
if(EXISTS "${prefixConfiguration}")
  file(RENAME "${prefixConfiguration}" "${CPACK_TEMPORARY_DIRECTORY}/etc")
endif()
