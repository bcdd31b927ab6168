# Cross build for riscv64-linux-gnu (Debian's riscv64), tests run under qemu-riscv64.
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(ZANDREL_TRIPLET riscv64-linux-gnu)
set(ZANDREL_QEMU_ARCH riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/../CrossTarget.cmake)
