# 64-bit RISC-V, Linux user space, with clang-19 (GCC 12 has no vector
# intrinsics): RV64GC for the baseline, the vector extension only in the
# rvv backends' objects, which run where the processor reports V.  Debian's
# riscv64 cross GCC gives the C and C++ libraries and start-up files.  The
# CPU that QEMU emulates comes from QEMU_CPU, which the test presets set.
set(CROSS_PROCESSOR riscv64)
set(CROSS_TRIPLE riscv64-linux-gnu)
# -mno-relax: the objects' branches resolved, where loop-instructions reads them.
set(CROSS_FLAGS "-march=rv64gc -mno-relax")
set(CROSS_EMULATOR qemu-riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)

set(CMAKE_C_COMPILER clang-19)
set(CMAKE_CXX_COMPILER clang++-19)
set(CMAKE_C_COMPILER_TARGET ${CROSS_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${CROSS_TRIPLE})
set(CMAKE_OBJDUMP llvm-objdump-19)
set(CMAKE_NM llvm-nm-19)
# GNU ld 2.40 fails on clang's RISC-V objects with debug information.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static --ld-path=/usr/lib/llvm-19/bin/ld.lld")
