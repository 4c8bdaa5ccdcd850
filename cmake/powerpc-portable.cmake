# The same big-endian PowerPC, with the vector unit left unused: the build
# then takes the portable backend, which shows that backend right on a
# big-endian host.
include(${CMAKE_CURRENT_LIST_DIR}/powerpc-altivec.cmake)
set(CMAKE_C_FLAGS_INIT "-mcpu=7400 -mno-altivec")
set(CMAKE_CXX_FLAGS_INIT "-mcpu=7400 -mno-altivec")
