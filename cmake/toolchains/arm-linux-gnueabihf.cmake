# Cross build for arm-linux-gnueabihf, tests run under qemu-arm.
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(ZANDREL_TRIPLET arm-linux-gnueabihf)
set(ZANDREL_QEMU_ARCH arm)
include(${CMAKE_CURRENT_LIST_DIR}/../CrossTarget.cmake)
