# 32-bit big-endian PowerPC 7400 with AltiVec, Linux user space.  Without
# -cpu 7400 QEMU emulates a CPU without the vector unit.
set(CROSS_PROCESSOR powerpc)
set(CROSS_TRIPLE powerpc-linux-gnu)
set(CROSS_FLAGS "-mcpu=7400 -maltivec -mabi=altivec")
set(CROSS_EMULATOR qemu-ppc -cpu 7400)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
