# 32-bit big-endian PowerPC 7400 with AltiVec, Linux user space, static,
# run under QEMU's user-mode emulator.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR powerpc)

set(CMAKE_C_COMPILER powerpc-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER powerpc-linux-gnu-g++)
set(CMAKE_OBJDUMP powerpc-linux-gnu-objdump)
set(CMAKE_C_FLAGS_INIT "-mcpu=7400 -maltivec -mabi=altivec")
set(CMAKE_CXX_FLAGS_INIT "-mcpu=7400 -maltivec -mabi=altivec")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Without -cpu 7400 QEMU emulates a CPU without the vector unit.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-ppc -cpu 7400)

set(CMAKE_FIND_ROOT_PATH /usr/powerpc-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
