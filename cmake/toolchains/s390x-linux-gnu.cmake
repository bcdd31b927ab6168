# Cross build for s390x-linux-gnu, tests run under qemu-s390x.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(ZANDREL_TRIPLET s390x-linux-gnu)
set(ZANDREL_QEMU_ARCH s390x)
include(${CMAKE_CURRENT_LIST_DIR}/../CrossTarget.cmake)
