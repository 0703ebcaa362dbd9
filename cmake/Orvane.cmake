# One helper per kind of target, so that every target gets the same warnings
# and sanitizers and every test gets a CTest entry with a time-out.

function(orvane_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
  if(ORVANE_SANITIZE)
    target_compile_options(${target} PUBLIC -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    target_link_options(${target} PUBLIC -fsanitize=address,undefined)
  endif()
endfunction()

# orvane_add_library(name SOURCES ... [DEPS ...] [NOT_CORE])
# A static library of one folder, added to orvane_core unless NOT_CORE
# (tools that the installer itself never uses).
function(orvane_add_library name)
  cmake_parse_arguments(ARG "NOT_CORE" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  orvane_target_defaults(${name})
  if(NOT ARG_NOT_CORE)
    target_link_libraries(orvane_core INTERFACE ${name})
  endif()
endfunction()

# orvane_add_executable(name SOURCES ... [LIBS ...])
function(orvane_add_executable name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  if(NOT ARG_LIBS)
    set(ARG_LIBS orvane_core)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  orvane_target_defaults(${name})
endfunction()

# orvane_add_test(name SOURCES ... [LIBS ...] [TIMEOUT s] [LABELS ...])
# A GoogleTest executable registered as one CTest entry.
function(orvane_add_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  find_package(GTest REQUIRED)
  add_executable(${name} ${ARG_SOURCES})
  # LIBS names the folder libraries under test (default: all of orvane_core),
  # so that a test builds only what it needs.
  if(NOT ARG_LIBS)
    set(ARG_LIBS orvane_core)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} orvane_test_support GTest::gtest GTest::gtest_main GTest::gmock)
  orvane_target_defaults(${name})
  add_test(NAME ${name} COMMAND ${name} --gtest_color=no WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
endfunction()
