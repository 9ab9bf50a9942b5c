# Cross-build for 64-bit Windows with Debian's mingw-w64 (package g++-mingw-w64-x86-64).
#   cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
#         -DQORIN_WINDOWS_DEPS=<prefix of tools/build-windows-deps>
# The posix thread model is the one with std::thread and std::mutex.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QORIN_MINGW_TRIPLET x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${QORIN_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QORIN_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${QORIN_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${QORIN_MINGW_TRIPLET}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${QORIN_MINGW_TRIPLET}-ranlib CACHE FILEPATH "")

# Libraries and headers come from mingw's own folder and from the prefix of Windows builds of
# the dependencies, never from the build machine's /usr.
set(QORIN_WINDOWS_DEPS "" CACHE PATH "Prefix of the Windows builds of the dependencies")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QORIN_WINDOWS_DEPS)
set(CMAKE_FIND_ROOT_PATH /usr/${QORIN_MINGW_TRIPLET})
if(QORIN_WINDOWS_DEPS)
  list(APPEND CMAKE_FIND_ROOT_PATH ${QORIN_WINDOWS_DEPS})
  set(ENV{PKG_CONFIG_LIBDIR} ${QORIN_WINDOWS_DEPS}/lib/pkgconfig)
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs and tests run through wine on the build machine.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(QORIN_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
  if(QORIN_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${QORIN_WINE})
  endif()
endif()
# Test programs run through a launcher that tells a launch wine failed (made once more) from a test
# that failed, and a crash from a pass (cmake/wine-test-launcher.sh).
if(CMAKE_CROSSCOMPILING_EMULATOR)
  set(QORIN_TEST_LAUNCHER ${CMAKE_CURRENT_LIST_DIR}/wine-test-launcher.sh
                          ${CMAKE_CROSSCOMPILING_EMULATOR})
endif()
