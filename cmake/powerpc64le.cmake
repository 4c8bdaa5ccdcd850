# 64-bit little-endian POWER8 with AltiVec, Linux user space.
set(CROSS_PROCESSOR ppc64le)
set(CROSS_TRIPLE powerpc64le-linux-gnu)
set(CROSS_FLAGS "-mcpu=power8 -maltivec")
set(CROSS_EMULATOR qemu-ppc64le -cpu power8)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
