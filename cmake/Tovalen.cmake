# Helpers shared by every module's CMakeLists.txt.

# add_subdirectory() for each child of DIR (recursively) that has a CMakeLists.txt.
function(tovalen_add_module_dirs dir)
  file(GLOB_RECURSE _lists RELATIVE "${PROJECT_SOURCE_DIR}" CONFIGURE_DEPENDS
       "${PROJECT_SOURCE_DIR}/${dir}/*/CMakeLists.txt")
  list(SORT _lists)
  foreach(_l IN LISTS _lists)
    get_filename_component(_d "${_l}" DIRECTORY)
    add_subdirectory("${PROJECT_SOURCE_DIR}/${_d}" "${PROJECT_BINARY_DIR}/${_d}")
  endforeach()
endfunction()

# Makes the target AGGREGATE that builds every executable defined in the module folders below DIR.
function(tovalen_aggregate_dirs dir aggregate)
  file(GLOB_RECURSE _lists RELATIVE "${PROJECT_SOURCE_DIR}" CONFIGURE_DEPENDS
       "${PROJECT_SOURCE_DIR}/${dir}/*/CMakeLists.txt")
  add_custom_target(${aggregate})
  foreach(_l IN LISTS _lists)
    get_filename_component(_d "${_l}" DIRECTORY)
    get_property(_targets DIRECTORY "${PROJECT_SOURCE_DIR}/${_d}" PROPERTY BUILDSYSTEM_TARGETS)
    foreach(_t IN LISTS _targets)
      get_target_property(_type ${_t} TYPE)
      if(_type STREQUAL "EXECUTABLE")
        add_dependencies(${aggregate} ${_t})
      endif()
    endforeach()
  endforeach()
endfunction()

# AUTOMOC with Ninja does not notice a new Q_OBJECT header in a globbed source list; when the list
# of TARGET's sources changed since the last configure, drop its autogen stamp so moc runs again.
function(tovalen_refresh_automoc target sources)
  string(SHA1 _hash "${sources}")
  set(_stamp_file "${CMAKE_CURRENT_BINARY_DIR}/${target}.sources.sha1")
  if(EXISTS "${_stamp_file}")
    file(READ "${_stamp_file}" _old)
  else()
    set(_old "")
  endif()
  if(NOT _old STREQUAL _hash)
    file(REMOVE "${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/timestamp")
    file(WRITE "${_stamp_file}" "${_hash}")
  endif()
endfunction()

# The layers of src/, lowest first; libraries on one line are side by side and never use each
# other. A library may use only libraries of lower layers: tovalen_library() refuses a dependency
# on its own or a higher layer when configuring, and every build checks that each #include "x/..."
# of a library's sources names the library itself or one it declares as a dependency.
set(TOVALEN_LAYERS
  "core"
  "platform_system"
  "platform_av platform_image platform_vision platform_ml platform_speech platform_net"
  "model"
  "editing render"
  "engine"
  "media"
  "export analysis ai storyboard"
  "ui_kit ui_editor_state"
  "ui_timeline_strips ui_story_sheet ui_image_sheet"
  "ui_editor ui_inspector ui_timeline ui_settings"
  "app")

# Sets VAR to the layer index of library NAME (without the tovalen_ prefix); fails for a library
# that has no layer.
function(tovalen_layer_of name var)
  set(_i 0)
  foreach(_layer IN LISTS TOVALEN_LAYERS)
    string(REPLACE " " ";" _names "${_layer}")
    if(name IN_LIST _names)
      set(${var} ${_i} PARENT_SCOPE)
      return()
    endif()
    math(EXPR _i "${_i} + 1")
  endforeach()
  message(FATAL_ERROR "tovalen_${name} has no layer: add it to TOVALEN_LAYERS in cmake/Tovalen.cmake")
endfunction()

# tovalen_library(NAME model SOURCES a.cpp b.cpp DEPS tovalen_core Qt6::Core [PRIVATE_DEPS ...])
# makes the static library tovalen_<NAME> with src/ on its include path.
function(tovalen_library)
  cmake_parse_arguments(L "" "NAME" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(NOT L_SOURCES)
    # A module that has no code yet still provides its target, so others can link to it.
    set(L_SOURCES "${CMAKE_CURRENT_BINARY_DIR}/empty_module.cpp")
    file(WRITE "${L_SOURCES}" "// empty module\n")
  endif()
  tovalen_layer_of(${L_NAME} _own)
  set(_modules "${L_NAME}")
  foreach(_dep IN LISTS L_DEPS L_PRIVATE_DEPS)
    if(_dep MATCHES "^tovalen_(.+)$")
      tovalen_layer_of(${CMAKE_MATCH_1} _theirs)
      if(NOT _theirs LESS _own)
        message(FATAL_ERROR "tovalen_${L_NAME} may not use ${_dep}: it is not in a lower layer (cmake/Tovalen.cmake)")
      endif()
      list(APPEND _modules ${CMAKE_MATCH_1})
    endif()
  endforeach()
  add_library(tovalen_${L_NAME} STATIC ${L_SOURCES})
  add_library(tovalen::${L_NAME} ALIAS tovalen_${L_NAME})
  tovalen_refresh_automoc(tovalen_${L_NAME} "${L_SOURCES}")
  target_include_directories(tovalen_${L_NAME} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(tovalen_${L_NAME} PUBLIC ${L_DEPS} PRIVATE ${L_PRIVATE_DEPS})
  set(_options "")
  set(_group libraries)
  if(TOVALEN_SANITIZE AND L_NAME IN_LIST TOVALEN_SANITIZED_OPTIMIZED)
    set(_options -O1)
    set(_group libraries_optimized)
  endif()
  target_compile_options(tovalen_${L_NAME} PRIVATE ${_options})
  tovalen_use_pch(tovalen_${L_NAME} ${_group} OPTIONS ${_options})

  # The include check runs whenever a source of the library changes.
  set(_stamp "${CMAKE_CURRENT_BINARY_DIR}/tovalen_${L_NAME}.includes.stamp")
  string(REPLACE ";" "," _allowed "${_modules}")
  add_custom_command(OUTPUT "${_stamp}"
    COMMAND ${CMAKE_COMMAND} -DLIBRARY=${L_NAME} -DALLOWED=${_allowed} -DSTAMP=${_stamp}
            "-DSOURCES=${L_SOURCES}" -P "${PROJECT_SOURCE_DIR}/cmake/CheckIncludes.cmake"
    DEPENDS ${L_SOURCES} "${PROJECT_SOURCE_DIR}/cmake/CheckIncludes.cmake"
    COMMENT "Checking the includes of tovalen_${L_NAME}" VERBATIM)
  add_custom_target(tovalen_${L_NAME}_includes DEPENDS "${_stamp}")
  add_dependencies(tovalen_${L_NAME} tovalen_${L_NAME}_includes)
endfunction()

# Test programs are unity builds like the libraries: most of a test file's compile time goes to the
# headers it shares with its neighbours. So a test file's own helpers, constants and aliases need
# names that no other file of its program gives to something else at namespace scope (or a
# namespace of the file's own). A batch of 0 compiles each program as one unit, which shows every
# such clash at once.
set(TOVALEN_TEST_UNITY_BATCH 8 CACHE STRING "Test files compiled together in a unity build (0: a program at once)")

# How CTest runs the test programs. "test": every GoogleTest test is a CTest test of its own, in a
# process of its own, to select and run again by name. "program": each program runs its tests in
# one process, or in SHARDS processes splitting its tests by GoogleTest's sharding (the programs
# whose tests run for minutes, so that the cores share them evenly); both sanitizer trees run so,
# where the start and the exit of a process cost about a second each (Qt, the sanitizer's
# runtime, the leak check), over a thousand tests. A test left out of a run in this mode is named
# in the GTEST_FILTER environment variable of the run. Under ThreadSanitizer a program whose tests
# hand memory between threads through Qt's own locks and queues, which the tool cannot see, keeps
# a process per test (EACH_TEST_ALONE_UNDER_TSAN): the tool keeps what a thread of one test did on
# the main thread's stack or to a file descriptor, and reports the next test that uses the same
# address or descriptor number as racing with it.
set(TOVALEN_TEST_PROCESSES "test" CACHE STRING "How CTest runs the test programs: test or program")
set_property(CACHE TOVALEN_TEST_PROCESSES PROPERTY STRINGS test program)

# tovalen_test(NAME model_tests SOURCES x_test.cpp DEPS tovalen_model [TIMEOUT s] [SHARDS n]
#              [EACH_TEST_ALONE] [EACH_TEST_ALONE_UNDER_TSAN])
# makes a GoogleTest program run by CTest, its tests labelled with NAME (ctest -L selects a program's
# tests wherever they are). The shared test main sets QT_QPA_PLATFORM=offscreen
# and points the XDG folders at a private temporary folder. TIMEOUT bounds one test (default 300 s,
# three times as long when a sanitizer tree runs a process per test);
# SHARDS is how many processes share the program's tests when programs run whole (default 1);
# EACH_TEST_ALONE keeps a process per test even then, EACH_TEST_ALONE_UNDER_TSAN in the TSan tree.
function(tovalen_test)
  cmake_parse_arguments(T "EACH_TEST_ALONE;EACH_TEST_ALONE_UNDER_TSAN" "NAME;TIMEOUT;SHARDS" "SOURCES;DEPS" ${ARGN})
  if(T_EACH_TEST_ALONE_UNDER_TSAN AND TOVALEN_SANITIZE MATCHES "thread")
    set(T_EACH_TEST_ALONE TRUE)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  set_target_properties(${T_NAME} PROPERTIES UNITY_BUILD_BATCH_SIZE ${TOVALEN_TEST_UNITY_BATCH})
  set(_options "")
  if(TOVALEN_SANITIZE)
    # Under the sanitizers the tests' own code is compiled without optimising and without debug
    # information: the assertion macros expand into long functions, much compile time (a third of
    # it for the line tables alone) and little of the run time. A report still names the test's
    # functions; the code under test keeps its lines.
    set(_options -O0 -g0)
  endif()
  target_compile_options(${T_NAME} PRIVATE ${_options})
  tovalen_use_pch(${T_NAME} tests OPTIONS ${_options} HEADERS <gtest/gtest.h> LIBS GTest::gtest)
  tovalen_refresh_automoc(${T_NAME} "${T_SOURCES}")
  target_link_libraries(${T_NAME} PRIVATE tovalen_testsupport ${T_DEPS})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  if(TOVALEN_TEST_PROCESSES STREQUAL "program" AND NOT T_EACH_TEST_ALONE)
    if(NOT T_SHARDS)
      set(T_SHARDS 1)
    endif()
    math(EXPR _last "${T_SHARDS} - 1")
    foreach(_shard RANGE ${_last})
      if(T_SHARDS EQUAL 1)
        set(_test ${T_NAME})
      else()
        math(EXPR _number "${_shard} + 1")
        set(_test "${T_NAME}.shard${_number}of${T_SHARDS}")
      endif()
      add_test(NAME ${_test} COMMAND ${T_NAME})
      # A shard's tests together get six times what one test may take: GoogleTest has no watchdog
      # of its own, so this bounds a hung test too.
      math(EXPR _timeout "${T_TIMEOUT} * 6")
      # The sharded programs are the long ones: they start first, so no long shard is left to
      # run alone at the end.
      set_tests_properties(${_test} PROPERTIES TIMEOUT ${_timeout} COST ${T_SHARDS} LABELS ${T_NAME}
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;GTEST_TOTAL_SHARDS=${T_SHARDS};GTEST_SHARD_INDEX=${_shard}")
    endforeach()
  else()
    if(TOVALEN_SANITIZE)
      # Instrumented code runs several times slower (a test that draws and exports frames takes
      # minutes under ThreadSanitizer on a busy machine), so the limit, a guard against hangs,
      # grows with it.
      math(EXPR T_TIMEOUT "${T_TIMEOUT} * 3")
    endif()
    gtest_discover_tests(${T_NAME}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS ${T_NAME} ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endif()
endfunction()

# tovalen_window_checks(TEST... [TIMEOUT s]) marks the window checks, the tests that hold a virtual
# screen: one runs at a time (xvfb-run -a can give two checks that start at once the same display),
# each within TIMEOUT (default 600 s), and they come first in a run, so that their chain runs
# beside the other tests rather than after them.
function(tovalen_window_checks)
  cmake_parse_arguments(W "" "TIMEOUT" "" ${ARGN})
  if(NOT W_TIMEOUT)
    set(W_TIMEOUT 600)
  endif()
  set_tests_properties(${W_UNPARSED_ARGUMENTS} PROPERTIES TIMEOUT ${W_TIMEOUT} RESOURCE_LOCK virtual_screen COST 1000)
endfunction()

# tovalen_benchmark(NAME bench_media_time SOURCES x.cpp DEPS ...)
function(tovalen_benchmark)
  cmake_parse_arguments(B "" "NAME" "SOURCES;DEPS" ${ARGN})
  add_executable(${B_NAME} ${B_SOURCES})
  set(_options "")
  if(TOVALEN_SANITIZE)
    # A sanitizer tree builds the benchmarks only to keep them compiling; they are measured in
    # the plain tree, so their own code goes without debug information there, as the tests' does.
    set(_options -g0)
  endif()
  target_compile_options(${B_NAME} PRIVATE ${_options})
  tovalen_use_pch(${B_NAME} benchmarks OPTIONS ${_options} HEADERS <benchmark/benchmark.h>
                  LIBS benchmark::benchmark)
  target_link_libraries(${B_NAME} PRIVATE benchmark::benchmark ${B_DEPS})
  target_include_directories(${B_NAME} PRIVATE "${PROJECT_SOURCE_DIR}/bench")
endfunction()

# The sources of a module folder: every .cpp and .h directly in it.
macro(tovalen_glob_sources var)
  file(GLOB ${var} CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
endmacro()
