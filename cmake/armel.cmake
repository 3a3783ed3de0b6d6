# Cross build for the handheld: ARMv5TE, soft-float, EABI (Debian's armel).
#   cmake -S . -B build-armel -DCMAKE_TOOLCHAIN_FILE=cmake/armel.cmake
# The compiler is Debian's arm-linux-gnueabi-g++ with its C library in
# /usr/arm-linux-gnueabi; zlib and libpng for armel are unpacked into
# build-armel/sysroot by scripts/install-deps.sh --armel. Both are linked
# statically, so the program needs only the C and C++ libraries of the
# device (or of qemu-arm -L /usr/arm-linux-gnueabi). There is no SDL2 for
# the target: the program shows the LCD on the device or runs headless.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabi-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabi-g++)
set(CMAKE_C_FLAGS_INIT "-march=armv5te -mfloat-abi=soft")
set(CMAKE_CXX_FLAGS_INIT "-march=armv5te -mfloat-abi=soft")

get_filename_component(VIZO_ARMEL_SYSROOT "${CMAKE_CURRENT_LIST_DIR}/../build-armel/sysroot" ABSOLUTE)
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabi "${VIZO_ARMEL_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabi)

set(ZLIB_LIBRARY "${VIZO_ARMEL_SYSROOT}/usr/lib/arm-linux-gnueabi/libz.a" CACHE FILEPATH "")
set(PNG_LIBRARY "${VIZO_ARMEL_SYSROOT}/usr/lib/arm-linux-gnueabi/libpng16.a" CACHE FILEPATH "")
# The host's pkg-config must not offer the host's SDL2.
set(ENV{PKG_CONFIG_LIBDIR} "${VIZO_ARMEL_SYSROOT}/usr/lib/arm-linux-gnueabi/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${VIZO_ARMEL_SYSROOT}")
