# The Windows build (cmake/mingw-w64.cmake). Every program and the DLL link the mingw runtime
# (libgcc, libstdc++, winpthreads) statically, so that libqorin.dll ships alone; programs and DLLs
# go to one folder, where Windows looks for a program's DLLs.
add_link_options(-static)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
# Name libqorin.dll as on Linux (libqorin.so), with its import library libqorin.dll.a.
set(CMAKE_SHARED_LIBRARY_PREFIX lib)
