# Cross build for aarch64-linux-gnu, tests run under qemu-aarch64.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(ZANDREL_TRIPLET aarch64-linux-gnu)
set(ZANDREL_QEMU_ARCH aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/../CrossTarget.cmake)
