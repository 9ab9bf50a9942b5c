# Warnings, sanitizers and the common test helper, applied through qorin_warnings().

add_library(qorin_warnings INTERFACE)
target_compile_options(qorin_warnings INTERFACE -Wall -Wextra -Wpedantic)
if(QORIN_WERROR)
  target_compile_options(qorin_warnings INTERFACE -Werror)
endif()
# Source positions in library exceptions and traces are relative to the repository.
add_compile_options("-fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=")

if(QORIN_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "QORIN_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
  # Coverage for the fuzzers in every object; the fuzz targets add -fsanitize=fuzzer at link.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

if(QORIN_SANITIZE)
  add_compile_options(-fsanitize=${QORIN_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${QORIN_SANITIZE})
endif()

# Tests that start our programs from a script put this in front of them: the emulator of a
# cross build (wine for Windows), nothing on the build machine's own platform.
string(JOIN " " QORIN_RUNNER ${CMAKE_CROSSCOMPILING_EMULATOR})

# qorin_add_gtest(NAME <name> SOURCES <files...> [LIBS <targets...>] [LABELS <labels...>]
#                 [PROPERTIES <CTest property> <value> ...])
# Builds one GoogleTest executable with the tests' own main (qorin_test_main, tests/CMakeLists.txt)
# and registers its tests with CTest, each with the labels and the further properties given. A
# cross build runs them through QORIN_TEST_LAUNCHER, which the toolchain file may set
# (cmake/mingw-w64.cmake) instead of the bare emulator.
function(qorin_add_gtest)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS;PROPERTIES" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest qorin_test_main qorin_warnings)
  target_include_directories(${T_NAME} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  if(QORIN_TEST_LAUNCHER)
    set_target_properties(${T_NAME} PROPERTIES CROSSCOMPILING_EMULATOR "${QORIN_TEST_LAUNCHER}")
  endif()
  set(props ${T_PROPERTIES})
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  if(props)
    list(PREPEND props PROPERTIES)
  endif()
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 ${props})
endfunction()
