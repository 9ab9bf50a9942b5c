# Installs the shared library, its C header qorin/qorin.h, the CMake package Qorin (imported
# target Qorin::qorin) and the pkg-config module qorin. Both package files locate the install
# prefix relative to themselves, so `cmake --install <build> --prefix <dir>` works for any dir.
include(CMakePackageConfigHelpers)

set(QORIN_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Qorin)

install(TARGETS qorin EXPORT QorinTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/qorin/qorin.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/qorin)
install(EXPORT QorinTargets NAMESPACE Qorin:: DESTINATION ${QORIN_CMAKE_DIR})

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/QorinConfig.cmake.in
  ${PROJECT_BINARY_DIR}/QorinConfig.cmake INSTALL_DESTINATION ${QORIN_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/QorinConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/QorinConfig.cmake ${PROJECT_BINARY_DIR}/QorinConfigVersion.cmake
  DESTINATION ${QORIN_CMAKE_DIR})

file(RELATIVE_PATH QORIN_PC_TO_PREFIX "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
string(REGEX REPLACE "/$" "" QORIN_PC_TO_PREFIX "${QORIN_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/qorin.pc.in ${PROJECT_BINARY_DIR}/qorin.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/qorin.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
