# What every program that loads the plug-in library through plugin_under_test.cpp needs: the
# library's path (built first) and the example and fixture support folders.
function(kestrel_plugin_under_test target)
  kestrel_path_definitions(${target}
    KESTREL_VST_LIBRARY="$<TARGET_FILE:kestrelmoor_vst>"
    KESTREL_EXAMPLE_SUPPORT="${PROJECT_SOURCE_DIR}/examples/support"
    KESTREL_TEST_FIXTURES="${PROJECT_SOURCE_DIR}/tests/fixtures")
  add_dependencies(${target} kestrelmoor_vst)
endfunction()
