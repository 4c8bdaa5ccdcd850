# 64-bit big-endian POWER, Linux user space: code for the PowerPC 970
# (AltiVec, no VSX), run on QEMU's POWER7, which has every instruction of
# the 970.  Under QEMU's own 970 and POWER5+ models, libgcc's unwinder
# aborts on any C++ exception, in a program of four lines as well.
set(CROSS_PROCESSOR ppc64)
set(CROSS_TRIPLE powerpc64-linux-gnu)
set(CROSS_FLAGS "-mcpu=970 -maltivec")
set(CROSS_EMULATOR qemu-ppc64 -cpu power7)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
