# The toolchain of the cross presets: a Debian cross compiler for
# ZANDREL_TRIPLET, building for ZANDREL_PROCESSOR, and qemu-user
# (qemu-ZANDREL_QEMU_ARCH) as the emulator that runs the target's tests
# (ctest, test discovery and the whole-program tests all go through it).
# The preset gives the three; the compiler's checks, which read this file
# again in projects of their own, are given them too.
#
# qemu is given a library prefix of its own: the target's loader and
# libraries from /usr/TRIPLET/lib, and an empty etc/ld.so.cache, so that
# the target's loader never reads the build machine's cache (the i686 one
# then loops in forked children).
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZANDREL_TRIPLET ZANDREL_PROCESSOR
     ZANDREL_QEMU_ARCH)
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${ZANDREL_PROCESSOR})
set(CMAKE_C_COMPILER ${ZANDREL_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${ZANDREL_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${ZANDREL_TRIPLET})
set(CMAKE_FIND_ROOT_PATH /usr/${ZANDREL_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(ZANDREL_QEMU qemu-${ZANDREL_QEMU_ARCH} REQUIRED)
set(prefix ${CMAKE_BINARY_DIR}/qemu-prefix)
file(MAKE_DIRECTORY ${prefix}/etc)
file(TOUCH ${prefix}/etc/ld.so.cache)
foreach(dir lib lib64)
  if(NOT EXISTS ${prefix}/${dir})
    file(CREATE_LINK /usr/${ZANDREL_TRIPLET}/lib ${prefix}/${dir} SYMBOLIC)
  endif()
endforeach()
set(CMAKE_CROSSCOMPILING_EMULATOR ${ZANDREL_QEMU} -L ${prefix})
