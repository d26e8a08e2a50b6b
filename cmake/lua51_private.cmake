# lua51_private: the Lua 5.1 the plug-in library carries bound within it, so that a host with a
# Lua of its own (Ardour's libardour exports Lua 5.3 under the same names) never answers our
# calls. Built from Debian's source package of the installed Lua (its patches applied), which
# ./setup unpacks into the cache folder: Debian's static liblua5.1 has no position-independent
# code to link into a shared library.
if(NOT KESTREL_LUA51_SOURCE)
  execute_process(COMMAND dpkg-query -W -f=\${source:Version}\\n liblua5.1-0-dev
                  OUTPUT_VARIABLE lua_versions ERROR_QUIET)
  string(REGEX MATCH "^[^\n]+" lua_version "${lua_versions}")
  set(KESTREL_LUA51_SOURCE ${KESTREL_CACHE_FOLDER}/lua5.1-${lua_version})
endif()
if(NOT EXISTS ${KESTREL_LUA51_SOURCE}/src/lua.h)
  message(FATAL_ERROR "No Lua 5.1 source in ${KESTREL_LUA51_SOURCE}: run ./setup, which fetches "
                      "Debian's lua5.1 source package there")
endif()
# ./setup may have had to take another version than the installed one: say which.
file(REAL_PATH ${KESTREL_LUA51_SOURCE} lua_source_used)
message(STATUS "The private Lua 5.1 builds from ${lua_source_used}")

# The library's sources, without the interpreter and compiler programs.
file(GLOB lua_sources ${KESTREL_LUA51_SOURCE}/src/*.c)
list(REMOVE_ITEM lua_sources ${KESTREL_LUA51_SOURCE}/src/lua.c ${KESTREL_LUA51_SOURCE}/src/luac.c
     ${KESTREL_LUA51_SOURCE}/src/print.c)
# Our patch counts the work the string and table libraries, the string buffers, the lexer and
# the copying of new strings do in C as instructions for the count hook, so that a script's time
# budget holds inside them (lua51_work.h says how), and gives the matcher a depth limit; the
# memory cap's patch makes a collector step pay for a large allocation at once; the collector's
# patch traverses a big table in pieces, one a step, so that a step stays short (the audio
# thread's block end); the charging patch gives a caught error back the charging of its call
# (script/runtime/script_allocations.h). The build patches copies of those sources; the cache stays as ./setup
# unpacked it.
find_program(KESTREL_PATCH patch REQUIRED)
set(lua_patched_names lstrlib.c ltablib.c lstring.c lauxlib.c llex.c lgc.c ldo.c)
set(lua_patched_folder ${CMAKE_BINARY_DIR}/lua51_patched)
set(lua_patched_sources)
set(lua_patched_originals)
foreach(name IN LISTS lua_patched_names)
  list(REMOVE_ITEM lua_sources ${KESTREL_LUA51_SOURCE}/src/${name})
  list(APPEND lua_patched_sources ${lua_patched_folder}/${name})
  list(APPEND lua_patched_originals ${KESTREL_LUA51_SOURCE}/src/${name})
endforeach()
add_custom_command(OUTPUT ${lua_patched_sources}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${lua_patched_folder}
  COMMAND ${CMAKE_COMMAND} -E copy ${lua_patched_originals} ${lua_patched_folder}
  COMMAND ${KESTREL_PATCH} --quiet -p1 -d ${lua_patched_folder}
          -i ${CMAKE_CURRENT_LIST_DIR}/lua51_work.patch
  COMMAND ${KESTREL_PATCH} --quiet -p1 -d ${lua_patched_folder}
          -i ${CMAKE_CURRENT_LIST_DIR}/lua51_memory.patch
  COMMAND ${KESTREL_PATCH} --quiet -p1 -d ${lua_patched_folder}
          -i ${CMAKE_CURRENT_LIST_DIR}/lua51_collector.patch
  COMMAND ${KESTREL_PATCH} --quiet -p1 -d ${lua_patched_folder}
          -i ${CMAKE_CURRENT_LIST_DIR}/lua51_charging.patch
  DEPENDS ${lua_patched_originals} ${CMAKE_CURRENT_LIST_DIR}/lua51_work.patch
          ${CMAKE_CURRENT_LIST_DIR}/lua51_memory.patch
          ${CMAKE_CURRENT_LIST_DIR}/lua51_collector.patch
          ${CMAKE_CURRENT_LIST_DIR}/lua51_charging.patch
  COMMENT "Patching the private Lua's string, table and buffer libraries, its lexer, collector and protected calls")
# lua51_budget.c reaches the internals a time budget needs (lua51_budget.h says which),
# lua51_memory.c those of the memory cap (lua51_natives.h).
add_library(lua51_private STATIC ${lua_sources} ${lua_patched_sources}
            ${CMAKE_CURRENT_LIST_DIR}/lua51_work.c ${CMAKE_CURRENT_LIST_DIR}/lua51_budget.c
            ${CMAKE_CURRENT_LIST_DIR}/lua51_memory.c)
target_compile_definitions(lua51_private PRIVATE LUA_USE_LINUX)
# ThreadSanitizer follows a jump out of nested calls only through longjmp, which it intercepts:
# Lua's error jumps use _longjmp, the same jump without the signal mask that _setjmp never saved.
if(KESTREL_TSAN OR CMAKE_C_FLAGS MATCHES "-fsanitize=[^ ]*thread")
  target_compile_definitions(lua51_private PRIVATE _longjmp=longjmp)
endif()
# Module search defaults of our own, without a system folder (lua51_paths.h says how).
target_include_directories(lua51_private PRIVATE ${KESTREL_LUA51_SOURCE}/src
                           ${CMAKE_CURRENT_LIST_DIR})
set_source_files_properties(${KESTREL_LUA51_SOURCE}/src/loadlib.c PROPERTIES
  COMPILE_OPTIONS "-include;${CMAKE_CURRENT_LIST_DIR}/lua51_paths.h")
# Third-party code: its own warnings are not ours to mend.
target_compile_options(lua51_private PRIVATE -w)
set_target_properties(lua51_private PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_link_libraries(lua51_private PUBLIC ${CMAKE_DL_LIBS} m)
