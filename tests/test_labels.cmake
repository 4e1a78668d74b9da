# Labels of the GoogleTest cases, by the lists of names that
# tests/CMakeLists.txt has gtest_discover_tests fill (it gives the cases of
# one discovery the same properties, and would split a list of labels into
# words). CTest includes this after the discovered tests are defined.
function(flt_label_tests list)
  if(${list})
    set_tests_properties(${${list}} PROPERTIES LABELS "${ARGN}")
  endif()
endfunction()
flt_label_tests(flt_unit_tests unit)
flt_label_tests(flt_tool_tests tool)
flt_label_tests(flt_slow_tool_tests tool slow)
flt_label_tests(flt_external_tool_tests external)
