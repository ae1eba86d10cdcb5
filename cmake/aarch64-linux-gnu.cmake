# Cross-building for arm64 (aarch64) Debian from an amd64 one, with Debian's cross compilers and
# the arm64 libraries installed beside the amd64 ones (multiarch), as script/cross-root sets up.
# Tests and benchmarks run through qemu-user, which finds the arm64 loader and libraries in
# their multiarch places, so no separate root is needed for them.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static)

# Libraries and CMake packages for arm64 only; programs (Qt's moc, rcc, uic) from the building
# machine, which Qt finds through QT_HOST_PATH.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_FIND_ROOT_PATH /usr/lib/aarch64-linux-gnu /usr)
set(QT_HOST_PATH /usr CACHE PATH "Where Qt's programs for the building machine are")
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
