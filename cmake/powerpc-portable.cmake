# The same big-endian PowerPC, with the vector unit left unused: the build
# then takes the portable backend, which shows that backend right on a
# big-endian host.
set(CROSS_PROCESSOR powerpc)
set(CROSS_TRIPLE powerpc-linux-gnu)
set(CROSS_FLAGS "-mcpu=7400 -mno-altivec")
set(CROSS_EMULATOR qemu-ppc -cpu 7400)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
