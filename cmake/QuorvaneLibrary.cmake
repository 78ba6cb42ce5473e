# quorvane_library(<target> [QT] DEPS <targets...> [PRIVATE_DEPS <targets...>]
#                  [TEST_DEPS <targets...>])
#
# One library per folder: every .cpp below the calling folder is a source,
# except *_test.cpp files, which link into one GoogleTest binary
# <target>_tests that ctest runs. A sub-folder with a CMakeLists.txt of its own
# is another library and is left out (a model and its view/ sub-folder).
#
# QT: the library uses Qt Widgets (moc runs on its headers), and its test
# binary gets a main that creates the one offscreen QApplication of the binary.
set(QUORVANE_WARNINGS -Wall -Wextra -Werror)
set_property(GLOBAL PROPERTY QUORVANE_LIBRARIES "")

# Build time: the test binaries share one precompiled GoogleTest header. Unity
# builds (sources compiled in batches) are off by default: X11's macros and
# same-named helpers in anonymous namespaces of different files collide.
option(QUORVANE_UNITY "Compile each library's sources in batches" OFF)
option(QUORVANE_PCH "Precompile the heavy headers of the test binaries" ON)
if(QUORVANE_PCH AND QUORVANE_BUILD_TESTS)
  set(pch_source ${CMAKE_BINARY_DIR}/quorvane_test_pch.cpp)
  file(WRITE ${pch_source} "// The precompiled header of the test binaries is built here.\n")
  add_library(quorvane_test_pch OBJECT ${pch_source})
  target_compile_options(quorvane_test_pch PRIVATE ${QUORVANE_WARNINGS})
  target_link_libraries(quorvane_test_pch PRIVATE GTest::gmock Threads::Threads)
  target_precompile_headers(quorvane_test_pch PRIVATE
    <gmock/gmock.h> <gtest/gtest.h> <algorithm> <atomic> <chrono> <functional> <map>
    <memory> <mutex> <optional> <string> <thread> <variant> <vector>)
endif()

function(quorvane_unity target batch)
  if(QUORVANE_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch}
                                               UNITY_BUILD_MODE BATCH)
  endif()
endfunction()

function(quorvane_library target)
  cmake_parse_arguments(QL "QT" "" "DEPS;PRIVATE_DEPS;TEST_DEPS" ${ARGN})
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
  quorvane_unity(${target} 8)

  if(QUORVANE_BUILD_TESTS AND tests)
    add_executable(${target}_tests ${tests})
    target_compile_options(${target}_tests PRIVATE ${QUORVANE_WARNINGS})
    if(QL_QT)
      set_target_properties(${target}_tests PROPERTIES AUTOMOC ON)
      target_link_libraries(${target}_tests PRIVATE ${target} ${QL_TEST_DEPS} quorvane_ui_testmain GTest::gmock)
      target_compile_definitions(${target}_tests PRIVATE
        QUORVANE_TEST_ARTIFACTS="${PROJECT_BINARY_DIR}/test-artifacts")
    else()
      target_link_libraries(${target}_tests PRIVATE ${target} ${QL_TEST_DEPS} GTest::gmock GTest::gtest_main)
      if(TARGET quorvane_test_pch)
        target_precompile_headers(${target}_tests REUSE_FROM quorvane_test_pch)
      endif()
    endif()
    quorvane_unity(${target}_tests 8)
    gtest_discover_tests(${target}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES TIMEOUT 30)
  endif()
endfunction()
