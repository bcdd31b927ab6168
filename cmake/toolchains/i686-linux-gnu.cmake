# Cross build for i686-linux-gnu, tests run under qemu-i386.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(ZANDREL_TRIPLET i686-linux-gnu)
set(ZANDREL_QEMU_ARCH i386)
include(${CMAKE_CURRENT_LIST_DIR}/../CrossTarget.cmake)
