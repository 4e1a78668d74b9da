# The FLT file units, listed once for the library and for the fuzz target,
# which compiles them itself with its own instrumentation.
set(FLT_FILE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/FltFile.cxx
  ${CMAKE_CURRENT_LIST_DIR}/FltFileSamples.cxx
  ${CMAKE_CURRENT_LIST_DIR}/descriptorStream.cxx
  ${CMAKE_CURRENT_LIST_DIR}/fileDescriptor.cxx
  ${CMAKE_CURRENT_LIST_DIR}/fileReplacement.cxx
  ${CMAKE_CURRENT_LIST_DIR}/hugePageHeap.cxx
  ${CMAKE_CURRENT_LIST_DIR}/myendian.cxx
  ${CMAKE_CURRENT_LIST_DIR}/namedTemporaryFile.cxx
  ${CMAKE_CURRENT_LIST_DIR}/outputFile.cxx
  ${CMAKE_CURRENT_LIST_DIR}/removalOnSignals.cxx
  ${CMAKE_CURRENT_LIST_DIR}/replacementSet.cxx
  ${CMAKE_CURRENT_LIST_DIR}/replacementTarget.cxx)
