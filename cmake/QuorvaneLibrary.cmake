# quorvane_library(<target> DEPS <targets...> [PRIVATE_DEPS <targets...>])
#
# One library per folder: every .cpp below the calling folder is a source,
# except *_test.cpp files, which link into one GoogleTest binary
# <target>_tests that ctest runs.
set(QUORVANE_WARNINGS -Wall -Wextra -Werror)

function(quorvane_library target)
  cmake_parse_arguments(QL "" "" "DEPS;PRIVATE_DEPS;TEST_DEPS" ${ARGN})
  file(GLOB_RECURSE all_sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  set(sources "")
  set(tests "")
  foreach(file IN LISTS all_sources)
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

  if(QUORVANE_BUILD_TESTS AND tests)
    add_executable(${target}_tests ${tests})
    target_compile_options(${target}_tests PRIVATE ${QUORVANE_WARNINGS})
    target_link_libraries(${target}_tests PRIVATE ${target} ${QL_TEST_DEPS} GTest::gmock GTest::gtest_main)
    gtest_discover_tests(${target}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES TIMEOUT 120)
  endif()
endfunction()
