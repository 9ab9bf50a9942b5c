# Installs the engine's shared library with the tracing client (libp7), on Linux the stand-in it
# runs on (libwinshim), and the noise-suppression library, its C header tarnwell/tarnwell.h, the
# CMake package Tarnwell (imported target Tarnwell::tarnwell) and the pkg-config module tarnwell.
# The library finds its neighbours beside itself; both package files locate the prefix relative
# to themselves.
include(CMakePackageConfigHelpers)

set(TARNWELL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Tarnwell)

install(TARGETS tarnwell EXPORT TarnwellTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(NOT WIN32)
  install(TARGETS winshim
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(TARGETS p7
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/tarnwell/tarnwell.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tarnwell)
install(EXPORT TarnwellTargets NAMESPACE Tarnwell:: DESTINATION ${TARNWELL_CMAKE_DIR})

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/TarnwellConfig.cmake.in
  ${PROJECT_BINARY_DIR}/TarnwellConfig.cmake INSTALL_DESTINATION ${TARNWELL_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/TarnwellConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/TarnwellConfig.cmake
  ${PROJECT_BINARY_DIR}/TarnwellConfigVersion.cmake DESTINATION ${TARNWELL_CMAKE_DIR})

file(RELATIVE_PATH TARNWELL_PC_TO_PREFIX "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
string(REGEX REPLACE "/$" "" TARNWELL_PC_TO_PREFIX "${TARNWELL_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/tarnwell.pc.in ${PROJECT_BINARY_DIR}/tarnwell.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/tarnwell.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
