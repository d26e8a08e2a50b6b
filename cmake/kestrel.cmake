# The folder ./setup fetches into (Lua's source, the i386 peers of the 32-bit tests).
if(NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(KESTREL_CACHE_FOLDER $ENV{XDG_CACHE_HOME}/kestrelmoor)
else()
  set(KESTREL_CACHE_FOLDER $ENV{HOME}/.cache/kestrelmoor)
endif()

# kestrel_sources(VAR): every source file of the calling folder and its sub-folders, except
# sub-folders that are libraries of their own (they have a CMakeLists.txt).
function(kestrel_sources var)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  file(GLOB_RECURSE own_lists ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  foreach(list IN LISTS own_lists)
    get_filename_component(folder ${list} DIRECTORY)
    list(FILTER sources EXCLUDE REGEX "^${folder}/")
  endforeach()
  set(${var} ${sources} PARENT_SCOPE)
endfunction()

# kestrel_path_definitions(TARGET NAME="path" ...): each NAME, on the whole of TARGET, a call of
# tests/support/tree_paths.h that answers the path (a file of the checkout or of the build tree,
# or a $<TARGET_FILE:...>). The definitions name the paths relative to their tree, as the same
# text in every clone: an absolute path would make each of TARGET's files miss the compiler cache
# in a clone in another folder.
function(kestrel_path_definitions target)
  foreach(definition IN LISTS ARGN)
    if(NOT definition MATCHES "^([A-Za-z0-9_]+)=\"?([^\"]*)\"?$")
      message(FATAL_ERROR "${definition}: not NAME=\"path\"")
    endif()
    set(name "${CMAKE_MATCH_1}")
    set(path "${CMAKE_MATCH_2}")
    if(path MATCHES "^\\$<")
      set(call "build_tree_path(\"$<PATH:RELATIVE_PATH,${path},${CMAKE_BINARY_DIR}>\")")
    else()
      cmake_path(IS_PREFIX CMAKE_BINARY_DIR "${path}" NORMALIZE in_build)
      cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${path}" NORMALIZE in_source)
      if(in_build)
        file(RELATIVE_PATH relative ${CMAKE_BINARY_DIR} ${path})
        set(call "build_tree_path(\"${relative}\")")
      elseif(in_source)
        file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${path})
        set(call "source_tree_path(\"${relative}\")")
      else()
        message(FATAL_ERROR "${definition}: no path of the checkout or the build tree")
      endif()
    endif()
    target_compile_definitions(${target} PRIVATE "${name}=${call}")
  endforeach()
  target_link_libraries(${target} PRIVATE test_tree_paths)
endfunction()

# kestrel_unity(VAR NAME): the sources in VAR replaced by unity files of KESTREL_UNITY_BATCH
# sources each (0: none), one translation unit per batch, so the headers a batch shares are parsed
# once. A unity file names its sources relative to the source folder (on every target's include
# path), so a compiler cache serves a clone in another folder too. A source that includes X11's
# headers compiles on its own: their macros (None, Bool, Status, ...) would break the sources
# after it; so does one that replaces operator new, whose object a program takes only when it has
# no replacement of its own, and one that reads the build's clock (__TIME__), which a compiler
# cache never serves.
set(KESTREL_UNITY_BATCH 8 CACHE STRING "Sources compiled as one translation unit (0: file by file)")
function(kestrel_unity var name)
  if(KESTREL_UNITY_BATCH LESS 2)
    return()
  endif()
  set(cpp_sources ${${var}})
  list(FILTER cpp_sources INCLUDE REGEX "\\.cpp$")
  set(unity_files ${${var}})
  list(FILTER unity_files EXCLUDE REGEX "\\.cpp$")
  set(content "")
  set(in_batch 0)
  foreach(source IN LISTS cpp_sources)
    file(STRINGS ${source} own
         REGEX "^(#include <X11/|void\\* operator new\\()|__TIME__" LIMIT_COUNT 1)
    if(own)
      list(APPEND unity_files ${source})
      list(REMOVE_ITEM cpp_sources ${source})
    endif()
  endforeach()
  list(LENGTH cpp_sources left)
  foreach(source IN LISTS cpp_sources)
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${source})
    string(APPEND content "#include \"${relative}\"\n")
    math(EXPR in_batch "${in_batch} + 1")
    math(EXPR left "${left} - 1")
    if(in_batch EQUAL KESTREL_UNITY_BATCH OR left EQUAL 0)
      list(LENGTH unity_files index)
      set(unity ${CMAKE_CURRENT_BINARY_DIR}/${name}_unity_${index}.cpp)
      file(CONFIGURE OUTPUT ${unity} CONTENT "${content}" @ONLY)
      list(APPEND unity_files ${unity})
      set(content "")
      set(in_batch 0)
    endif()
  endforeach()
  set(${var} ${unity_files} PARENT_SCOPE)
endfunction()

# kestrel_library(NAME DEPS ...): one static library from the calling folder's sources, so that
# adding a file never means editing a shared list.
function(kestrel_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  kestrel_sources(sources)
  if(NOT sources)
    # A folder whose first sources are still to come.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    return()
  endif()
  kestrel_unity(sources ${name})
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# kestrel_tests(NAME [NO_UNITY] LIBS ... EXCLUDE regex ... PROPERTIES name value ...): one
# GoogleTest program from every test source of the calling folder but those matching an EXCLUDE
# pattern; PROPERTIES go to each of its tests. NO_UNITY: compiled file by file, for a program
# whose sources still repeat each other's file-local names.
# Whether this machine runs the programs this build makes. A 64-bit kernel built without 32-bit
# support runs the 32-bit tree's programs only under the toolchain's emulator (KESTREL_EMULATOR,
# qemu-i386 for the 32-bit build): CTest then starts every test program through it, so `ctest`
# works the same either way. Without one, the tree is built and `make test32` says it cannot run.
if(NOT DEFINED KESTREL_TESTS_RUN)
  try_run(probe_runs probe_compiles ${CMAKE_BINARY_DIR}/run_probe ${PROJECT_SOURCE_DIR}/cmake/run_probe.c)
  if(NOT (probe_compiles AND probe_runs EQUAL 0) AND KESTREL_EMULATOR)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${KESTREL_EMULATOR})
    try_run(probe_runs probe_compiles ${CMAKE_BINARY_DIR}/run_probe ${PROJECT_SOURCE_DIR}/cmake/run_probe.c)
    if(probe_compiles AND probe_runs EQUAL 0)
      set(CMAKE_CROSSCOMPILING_EMULATOR ${KESTREL_EMULATOR} CACHE STRING
          "What runs this build's test programs (the kernel runs none of them)")
      string(JOIN " " emulator ${KESTREL_EMULATOR})
      file(WRITE ${CMAKE_BINARY_DIR}/tests-emulated
           "This machine's kernel runs no 32-bit programs: the tests run under ${emulator}.\n")
    endif()
    unset(CMAKE_CROSSCOMPILING_EMULATOR)
  endif()
  if(probe_compiles AND probe_runs EQUAL 0)
    set(KESTREL_TESTS_RUN ON CACHE BOOL "This build's test programs run on this machine")
  else()
    set(KESTREL_TESTS_RUN OFF CACHE BOOL "This build's test programs run on this machine")
    file(WRITE ${CMAKE_BINARY_DIR}/tests-not-runnable
         "This machine cannot run the programs of this build (its kernel runs no 32-bit programs and qemu-i386 is missing): built, not run.\n")
  endif()
endif()

function(kestrel_tests name)
  cmake_parse_arguments(ARG "NO_UNITY" "" "LIBS;EXCLUDE;PROPERTIES" ${ARGN})
  kestrel_sources(sources)
  foreach(pattern IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${pattern}")
  endforeach()
  if(NOT ARG_NO_UNITY)
    kestrel_unity(sources ${name})
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} test_support GTest::gtest GTest::gtest_main
                        GTest::gmock)
  if(NOT KESTREL_TESTS_RUN)
    return()
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "KESTREL_FIXTURES=${PROJECT_SOURCE_DIR}/tests/fixtures" ${ARG_PROPERTIES})
endfunction()

# kestrel_leak_check(NAME TARGET [LEAK_KINDS kinds] [ARGS ...]): the test program once more under
# valgrind (when installed), given ARGS; any invalid access, or leak of the kinds given (default:
# definite, indirect and possible), fails the run. Not where the tests run under an emulator:
# valgrind runs the program on the kernel, which then runs none of this build's programs. Nor in
# the ThreadSanitizer build, whose programs valgrind cannot run.
function(kestrel_leak_check name target)
  cmake_parse_arguments(ARG "" "LEAK_KINDS" "ARGS" ${ARGN})
  if(NOT ARG_LEAK_KINDS)
    set(ARG_LEAK_KINDS definite,indirect,possible)
  endif()
  find_program(VALGRIND valgrind)
  if(VALGRIND AND TARGET ${target} AND KESTREL_TESTS_RUN AND NOT CMAKE_CROSSCOMPILING_EMULATOR AND
     NOT KESTREL_TSAN)
    # Fair scheduling: valgrind runs one thread at a time, and without it a thread that waits for
    # another's block (the controller host's handshake) waits out the other's whole time slice,
    # minutes over a test of many such calls.
    add_test(NAME ${name}
      COMMAND ${VALGRIND} --fair-sched=yes --leak-check=full --show-leak-kinds=${ARG_LEAK_KINDS}
              --errors-for-leak-kinds=${ARG_LEAK_KINDS} --error-exitcode=1 -q
              $<TARGET_FILE:${target}> ${ARG_ARGS})
    set_tests_properties(${name} PROPERTIES
      ENVIRONMENT "KESTREL_FIXTURES=${PROJECT_SOURCE_DIR}/tests/fixtures")
  endif()
endfunction()

# kestrel_dejavu_fonts(TARGET): the folder of Debian's fonts-dejavu-core (./setup installs it),
# which the editor's tests, benchmark and fuzz harness draw with, as KESTREL_DEJAVU_FONTS.
function(kestrel_dejavu_fonts target)
  target_compile_definitions(${target} PRIVATE
    KESTREL_DEJAVU_FONTS="/usr/share/fonts/truetype/dejavu")
endfunction()
