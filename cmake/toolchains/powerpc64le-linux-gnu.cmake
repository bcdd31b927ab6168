# Cross build for powerpc64le-linux-gnu (Debian's ppc64el), tests run under qemu-ppc64le.
set(CMAKE_SYSTEM_PROCESSOR ppc64le)
set(ZANDREL_TRIPLET powerpc64le-linux-gnu)
set(ZANDREL_QEMU_ARCH ppc64le)
include(${CMAKE_CURRENT_LIST_DIR}/../CrossTarget.cmake)
