# quorvane_library(<target> [QT] [UNITY <batch>] [TEST_UNITY <batch>]
#                  DEPS <targets...> [PRIVATE_DEPS <targets...>]
#                  [TEST_DEPS <targets...>] [PCH <headers...>] [TEST_PCH <headers...>]
#                  [UNITY_SKIP <files...>] [TEST_ISOLATED] [SANITIZED])
#
# One library per folder: every .cpp below the calling folder is a source,
# except *_test.cpp files, which link into one GoogleTest binary
# <target>_tests that ctest runs. A sub-folder with a CMakeLists.txt of its own
# is another library and is left out (a model and its view/ sub-folder).
#
# QT: the library uses Qt Widgets (moc runs on its headers), and its test
# binary gets a main that creates the one offscreen QApplication of the binary.
#
# UNITY <batch> / TEST_UNITY <batch>: compile the library's sources (its
# tests) in batches of that many files, which parses the shared headers once
# per batch instead of once per file. A library opts in once its files compile
# together: same-named helpers in the anonymous namespaces of two files of one
# batch collide; UNITY_SKIP names files (from the library's folder) that are
# compiled on their own instead. Files that include X11's headers (whose macros
# break other code) are always compiled on their own.
#
# ctest runs each test binary in shards: a sanitizer process takes a good
# part of a second to start, more than most tests take, so each shard (one per
# three test files) runs its share of the binary's tests in one process; the
# test main keeps the 30 s limit of each test (platform/testmain). TEST_ISOLATED
# runs each test in a process of its own instead.
#
# SANITIZED: the library has threads, parsers or raw buffers, so CI runs its
# tests under AddressSanitizer and UndefinedBehaviorSanitizer (ctest label and
# aggregate target `sanitized`). Every other test binary, the Qt views' among
# them, runs in CI's optimized build (label and target `optimized`).
#
# PCH / TEST_PCH <headers...>: headers that most of the library's sources (its
# tests) include, precompiled once for the library (its test binary, together
# with GoogleTest); paths are from the repository root, or <system> headers.
# Warnings stop the build only where asked (CI and tools/test.sh do): a newer
# compiler's new warnings must not break a user's or a distribution's build.
option(QUORVANE_WERROR "Treat compiler warnings as errors" OFF)
set(QUORVANE_WARNINGS -Wall -Wextra)
if(QUORVANE_WERROR)
  list(APPEND QUORVANE_WARNINGS -Werror)
endif()
# Extra flags for the files of the test and benchmark programs (the sanitizer
# build gives -O0: those files are mostly assertions and set-up, which cost far
# more to optimise than the optimisation saves when they run once).
set(QUORVANE_TEST_FLAGS "" CACHE STRING "Extra compile flags for the test and benchmark programs' own files")
separate_arguments(QUORVANE_TEST_OPTIONS UNIX_COMMAND "${QUORVANE_TEST_FLAGS}")
set_property(GLOBAL PROPERTY QUORVANE_LIBRARIES "")

option(QUORVANE_UNITY "Compile the libraries that ask for it (UNITY, TEST_UNITY) in batches" ON)
option(QUORVANE_PCH "Precompile the heavy headers (GoogleTest, JSON, the common ones of a library)" ON)
set(QUORVANE_STD_PCH <algorithm> <atomic> <chrono> <functional> <map> <memory> <mutex> <optional>
    <string> <thread> <variant> <vector>)
if(QUORVANE_PCH AND QUORVANE_BUILD_TESTS)
  # The plain test binaries reuse one precompiled header. Its source is only
  # rewritten when its text changes, so a new CMake run does not rebuild the
  # header and every test that reuses it.
  set(pch_source ${CMAKE_BINARY_DIR}/quorvane_test_pch.cpp)
  file(CONFIGURE OUTPUT ${pch_source}
       CONTENT "// The precompiled header of the test binaries is built here.\n")
  add_library(quorvane_test_pch OBJECT ${pch_source})
  target_compile_options(quorvane_test_pch PRIVATE ${QUORVANE_WARNINGS} ${QUORVANE_TEST_OPTIONS})
  target_link_libraries(quorvane_test_pch PRIVATE GTest::gmock Threads::Threads)
  target_precompile_headers(quorvane_test_pch PRIVATE <gmock/gmock.h> <gtest/gtest.h> ${QUORVANE_STD_PCH})
endif()
# The Qt libraries share one precompiled header of the Qt widget classes most
# of their files include, and their test binaries another that adds
# GoogleTest. GCC takes a shared header only where the flags and defines match
# the owner's, which is why the top-level CMakeLists.txt drops the per-folder
# defines of Qt's test module.
set(QUORVANE_QT_PCH <QApplication> <QWidget> <QPainter> <QPainterPath> <QLabel> <QBoxLayout> <QPointer>
    <QAbstractButton> <QPushButton> <QMouseEvent> <QKeyEvent> <QLineEdit> <QScrollArea> <QScrollBar> <QTimer>)
function(quorvane_pch_owner name)  # name [test]
  set(pch_source ${CMAKE_BINARY_DIR}/${name}.cpp)
  file(CONFIGURE OUTPUT ${pch_source} CONTENT "// The precompiled header ${name} is built here.\n")
  add_library(${name} OBJECT ${pch_source})
  target_link_libraries(${name} PRIVATE Qt6::Widgets Threads::Threads)
  if(ARGN)
    # The view tests link Qt's test module; the libraries do not.
    target_link_libraries(${name} PRIVATE Qt6::Test)
    target_compile_options(${name} PRIVATE ${QUORVANE_WARNINGS} ${QUORVANE_TEST_OPTIONS})
    target_link_libraries(${name} PRIVATE GTest::gmock)
    target_precompile_headers(${name} PRIVATE <gmock/gmock.h> <gtest/gtest.h> ${QUORVANE_STD_PCH}
                              ${QUORVANE_QT_PCH})
  else()
    target_compile_options(${name} PRIVATE ${QUORVANE_WARNINGS})
    target_precompile_headers(${name} PRIVATE ${QUORVANE_STD_PCH} ${QUORVANE_QT_PCH})
  endif()
endfunction()
# Only in unoptimised builds (CI's sanitizer build, Debug): with these headers
# precompiled, GCC 12 inlines differently at -O3 and raises false
# stringop-overflow and array-bounds warnings from libstdc++ in our files.
string(TOUPPER "${CMAKE_BUILD_TYPE}" build_type)
# The test binaries' files compile unoptimised when QUORVANE_TEST_FLAGS says
# -O0, as in CI's optimized build, so they keep theirs there.
if(QUORVANE_PCH AND (build_type STREQUAL "DEBUG" OR "${CMAKE_CXX_FLAGS_${build_type}}" MATCHES "-O0"))
  quorvane_pch_owner(quorvane_qt_pch)
endif()
if(QUORVANE_PCH AND QUORVANE_BUILD_TESTS AND (build_type STREQUAL "DEBUG" OR "${CMAKE_CXX_FLAGS_${build_type}}"
                                              MATCHES "-O0" OR QUORVANE_TEST_FLAGS MATCHES "-O0"))
  quorvane_pch_owner(quorvane_qt_test_pch test)
endif()

# The batches are written by hand rather than with CMake's UNITY_BUILD, whose
# batch files include the sources by absolute path: those paths then enter the
# compiler cache's hash, and a fresh clone in another folder misses the cache.
# Ours include them by path from the repository root, which is on the include path.
function(quorvane_unity target batch files skip)
  if(NOT QUORVANE_UNITY OR NOT batch)
    return()
  endif()
  list(TRANSFORM skip PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  set(batched "")
  foreach(file IN LISTS files)
    if(NOT file MATCHES "\\.cpp$" OR file IN_LIST skip)
      continue()
    endif()
    file(STRINGS ${file} x11 REGEX "#include <X11/|XvfbSession\\.h")
    if(NOT x11)
      list(APPEND batched ${file})
    endif()
  endforeach()
  list(LENGTH batched count)
  if(count LESS 2)
    return()
  endif()
  set(index 0)
  set(text "")
  set(in_batch 0)
  foreach(file IN LISTS batched)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${file})
    string(APPEND text "#include \"${rel}\"\n")
    math(EXPR in_batch "${in_batch} + 1")
    if(in_batch EQUAL batch)
      quorvane_write_batch(${target} ${index} "${text}")
      math(EXPR index "${index} + 1")
      set(text "")
      set(in_batch 0)
    endif()
  endforeach()
  if(text)
    quorvane_write_batch(${target} ${index} "${text}")
  endif()
  set_source_files_properties(${batched} PROPERTIES HEADER_FILE_ONLY ON)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC takes a .cpp that a batch includes for a header, and then warns of
    # its own types that use its anonymous namespace; they are one file's.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

function(quorvane_write_batch target index text)
  set(batch_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_batch_${index}.cpp)
  # Rewritten only when the list changes, so a new CMake run rebuilds nothing.
  file(CONFIGURE OUTPUT ${batch_file} CONTENT "// Sources of ${target} compiled together.\n${text}")
  target_sources(${target} PRIVATE ${batch_file})
endfunction()

function(quorvane_library target)
  cmake_parse_arguments(QL "QT;TEST_ISOLATED;SANITIZED" "UNITY;TEST_UNITY" "DEPS;PRIVATE_DEPS;TEST_DEPS;PCH;TEST_PCH;UNITY_SKIP" ${ARGN})
  list(TRANSFORM QL_PCH REPLACE "^([^<].*)$" "${PROJECT_SOURCE_DIR}/\\1")
  list(TRANSFORM QL_TEST_PCH REPLACE "^([^<].*)$" "${PROJECT_SOURCE_DIR}/\\1")
  # moc looks at the headers among a Qt library's sources (it skips those
  # without Q_OBJECT).
  set(patterns *.cpp *.c)
  if(QL_QT)
    list(APPEND patterns *.h)
  endif()
  list(TRANSFORM patterns PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  file(GLOB_RECURSE all_files CONFIGURE_DEPENDS ${patterns})
  file(GLOB_RECURSE sub_lists CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  set(skip_dirs "")
  foreach(list_file IN LISTS sub_lists)
    get_filename_component(dir ${list_file} DIRECTORY)
    list(APPEND skip_dirs "${dir}/")
  endforeach()
  set(sources "")
  set(tests "")
  foreach(file IN LISTS all_files)
    set(skipped FALSE)
    foreach(dir IN LISTS skip_dirs)
      string(FIND "${file}" "${dir}" at)
      if(at EQUAL 0)
        set(skipped TRUE)
      endif()
    endforeach()
    if(skipped)
      continue()
    endif()
    if(file MATCHES "_test\\.cpp$")
      list(APPEND tests ${file})
    else()
      list(APPEND sources ${file})
    endif()
  endforeach()

  if(NOT sources)
    # A folder whose first sources have not landed yet still links.
    set(stub ${CMAKE_CURRENT_BINARY_DIR}/${target}_empty.cpp)
    file(WRITE ${stub} "namespace { [[maybe_unused]] int ${target}_empty; }\n")
    list(APPEND sources ${stub})
  endif()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${target} PRIVATE ${QUORVANE_WARNINGS})
  target_link_libraries(${target} PUBLIC ${QL_DEPS} Threads::Threads PRIVATE ${QL_PRIVATE_DEPS})
  if(QL_QT)
    set_target_properties(${target} PROPERTIES AUTOMOC ON)
    target_link_libraries(${target} PUBLIC Qt6::Widgets)
  endif()
  set_property(GLOBAL APPEND PROPERTY QUORVANE_LIBRARIES ${target})
  quorvane_unity(${target} "${QL_UNITY}" "${sources}" "${QL_UNITY_SKIP}")
  if(QUORVANE_PCH AND QL_PCH)
    target_precompile_headers(${target} PRIVATE ${QL_PCH})
  elseif(QL_QT AND TARGET quorvane_qt_pch)
    target_precompile_headers(${target} REUSE_FROM quorvane_qt_pch)
  endif()

  if(QUORVANE_BUILD_TESTS AND tests)
    add_executable(${target}_tests ${tests})
    target_compile_options(${target}_tests PRIVATE ${QUORVANE_WARNINGS} ${QUORVANE_TEST_OPTIONS})
    # ctest starts a test binary many times (per shard, or per test): as a
    # position-dependent executable it skips millions of start-up relocations
    # (about 0.4 s of each start in the sanitizer build). The shipped programs
    # stay PIE.
    target_link_options(${target}_tests PRIVATE -no-pie)
    if(QL_QT)
      set_target_properties(${target}_tests PROPERTIES AUTOMOC ON)
      target_link_libraries(${target}_tests PRIVATE ${target} ${QL_TEST_DEPS} quorvane_ui_testmain GTest::gmock)
      target_compile_definitions(${target}_tests PRIVATE
        QUORVANE_TEST_ARTIFACTS="${PROJECT_BINARY_DIR}/test-artifacts")
      if(QUORVANE_PCH AND QL_TEST_PCH)
        target_precompile_headers(${target}_tests PRIVATE
          <gmock/gmock.h> <gtest/gtest.h> ${QUORVANE_STD_PCH} ${QUORVANE_QT_PCH} ${QL_TEST_PCH})
      elseif(TARGET quorvane_qt_test_pch)
        target_precompile_headers(${target}_tests REUSE_FROM quorvane_qt_test_pch)
      endif()
    else()
      target_link_libraries(${target}_tests PRIVATE ${target} ${QL_TEST_DEPS} quorvane_testmain)
      if(QUORVANE_PCH AND QL_TEST_PCH)
        target_precompile_headers(${target}_tests PRIVATE
          <gmock/gmock.h> <gtest/gtest.h> ${QUORVANE_STD_PCH} ${QL_TEST_PCH})
      elseif(TARGET quorvane_test_pch)
        target_precompile_headers(${target}_tests REUSE_FROM quorvane_test_pch)
      endif()
    endif()
    quorvane_unity(${target}_tests "${QL_TEST_UNITY}" "${tests}" "${QL_UNITY_SKIP}")
    # CI builds and runs the two kinds in different builds (tools/test.sh
    # --tests): the ctest label and the aggregate targets
    # quorvane_sanitized_tests and quorvane_optimized_tests say which is which.
    if(QL_SANITIZED)
      set(kind sanitized)
    else()
      set(kind optimized)
    endif()
    set_property(GLOBAL APPEND PROPERTY QUORVANE_${kind}_TEST_TARGETS ${target}_tests)
    if(QL_TEST_ISOLATED)
      gtest_discover_tests(${target}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                           PROPERTIES TIMEOUT 60 LABELS ${kind})
    else()
      list(LENGTH tests test_files)
      math(EXPR last_shard "(${test_files} + 2) / 3 - 1")
      math(EXPR shards "${last_shard} + 1")
      foreach(shard RANGE ${last_shard})
        add_test(NAME ${target}_tests/${shard} COMMAND ${target}_tests)
        # The test main stops a test at 30 s; this only catches a hung exit.
        set_tests_properties(${target}_tests/${shard} PROPERTIES TIMEOUT 900 LABELS ${kind}
                             ENVIRONMENT "GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${shard}")
      endforeach()
    endif()
  endif()
endfunction()
