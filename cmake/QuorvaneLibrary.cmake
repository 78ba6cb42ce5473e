# quorvane_library(<target> [QT] [UNITY <batch>] [TEST_UNITY <batch>]
#                  DEPS <targets...> [PRIVATE_DEPS <targets...>]
#                  [TEST_DEPS <targets...>] [PCH <headers...>] [TEST_PCH <headers...>])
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
# batch collide. Files that include X11's headers (whose macros break other
# code) are always compiled on their own.
#
# PCH / TEST_PCH <headers...>: headers that most of the library's sources (its
# tests) include, precompiled once for the library (its test binary, together
# with GoogleTest); paths are from the repository root, or <system> headers.
set(QUORVANE_WARNINGS -Wall -Wextra -Werror)
set_property(GLOBAL PROPERTY QUORVANE_LIBRARIES "")

option(QUORVANE_UNITY "Compile the libraries that ask for it (UNITY, TEST_UNITY) in batches" ON)
option(QUORVANE_PCH "Precompile the heavy headers (GoogleTest, Qt)" ON)
set(QUORVANE_STD_PCH <algorithm> <atomic> <chrono> <functional> <map> <memory> <mutex> <optional>
    <string> <thread> <variant> <vector>)
set(QUORVANE_QT_PCH <QWidget> <QPainter> <QApplication> <QPointer> <QLabel> <QVBoxLayout> <QMouseEvent>
    <QKeyEvent> <QImage> <QScreen> <QAbstractButton>)
if(QUORVANE_PCH AND QUORVANE_BUILD_TESTS)
  # The test binaries reuse one precompiled header per kind (plain, Qt); its
  # source is only rewritten when its text changes, so a new CMake run does
  # not rebuild the header and every test that reuses it.
  foreach(kind IN ITEMS test qt_test)
    set(pch_source ${CMAKE_BINARY_DIR}/quorvane_${kind}_pch.cpp)
    file(CONFIGURE OUTPUT ${pch_source}
         CONTENT "// The precompiled header of the ${kind} binaries is built here.\n")
    add_library(quorvane_${kind}_pch OBJECT ${pch_source})
    target_compile_options(quorvane_${kind}_pch PRIVATE ${QUORVANE_WARNINGS})
    target_link_libraries(quorvane_${kind}_pch PRIVATE GTest::gmock Threads::Threads)
  endforeach()
  target_precompile_headers(quorvane_test_pch PRIVATE <gmock/gmock.h> <gtest/gtest.h> ${QUORVANE_STD_PCH})
  target_link_libraries(quorvane_qt_test_pch PRIVATE Qt6::Widgets Qt6::Test)
  target_precompile_headers(quorvane_qt_test_pch PRIVATE
    <gmock/gmock.h> <gtest/gtest.h> ${QUORVANE_STD_PCH} ${QUORVANE_QT_PCH} <QTest>)
endif()

function(quorvane_unity target batch files)
  if(QUORVANE_UNITY AND batch)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch}
                                               UNITY_BUILD_MODE BATCH)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      # GCC takes a .cpp that a batch includes for a header, and then warns of
      # its own types that use its anonymous namespace; they are one file's.
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
    foreach(file IN LISTS files)
      if(file MATCHES "\\.cpp$")
        file(STRINGS ${file} x11 REGEX "#include <X11/|XvfbSession\\.h")
        if(x11)
          set_source_files_properties(${file} TARGET_DIRECTORY ${target}
                                      PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
        endif()
      endif()
    endforeach()
  endif()
endfunction()

function(quorvane_library target)
  cmake_parse_arguments(QL "QT" "UNITY;TEST_UNITY" "DEPS;PRIVATE_DEPS;TEST_DEPS;PCH;TEST_PCH" ${ARGN})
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
  quorvane_unity(${target} "${QL_UNITY}" "${sources}")
  if(QUORVANE_PCH AND QL_PCH)
    target_precompile_headers(${target} PRIVATE ${QL_PCH})
  endif()

  if(QUORVANE_BUILD_TESTS AND tests)
    add_executable(${target}_tests ${tests})
    target_compile_options(${target}_tests PRIVATE ${QUORVANE_WARNINGS})
    if(QL_QT)
      set_target_properties(${target}_tests PROPERTIES AUTOMOC ON)
      target_link_libraries(${target}_tests PRIVATE ${target} ${QL_TEST_DEPS} quorvane_ui_testmain GTest::gmock)
      target_compile_definitions(${target}_tests PRIVATE
        QUORVANE_TEST_ARTIFACTS="${PROJECT_BINARY_DIR}/test-artifacts")
      if(QUORVANE_PCH AND QL_TEST_PCH)
        target_precompile_headers(${target}_tests PRIVATE
          <gmock/gmock.h> <gtest/gtest.h> ${QUORVANE_STD_PCH} ${QUORVANE_QT_PCH} <QTest> ${QL_TEST_PCH})
      elseif(TARGET quorvane_qt_test_pch)
        target_precompile_headers(${target}_tests REUSE_FROM quorvane_qt_test_pch)
      endif()
    else()
      target_link_libraries(${target}_tests PRIVATE ${target} ${QL_TEST_DEPS} GTest::gmock GTest::gtest_main)
      if(QUORVANE_PCH AND QL_TEST_PCH)
        target_precompile_headers(${target}_tests PRIVATE
          <gmock/gmock.h> <gtest/gtest.h> ${QUORVANE_STD_PCH} ${QL_TEST_PCH})
      elseif(TARGET quorvane_test_pch)
        target_precompile_headers(${target}_tests REUSE_FROM quorvane_test_pch)
      endif()
    endif()
    quorvane_unity(${target}_tests "${QL_TEST_UNITY}" "${tests}")
    gtest_discover_tests(${target}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES TIMEOUT 30)
  endif()
endfunction()
