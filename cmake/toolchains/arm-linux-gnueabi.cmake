# Cross build for arm-linux-gnueabi (Debian's armel), tests run under qemu-arm.
set(CMAKE_SYSTEM_PROCESSOR armv5tel)
set(ZANDREL_TRIPLET arm-linux-gnueabi)
set(ZANDREL_QEMU_ARCH arm)
include(${CMAKE_CURRENT_LIST_DIR}/../CrossTarget.cmake)
