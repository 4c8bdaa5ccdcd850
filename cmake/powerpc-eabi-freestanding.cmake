# 32-bit big-endian PowerPC 7400 with AltiVec, no operating system: the
# embedded ABI (small data through r2 and r13), no exceptions, RTTI or
# hosted library.  Debian's compiler builds position-independent code by
# default, which -msdata=eabi refuses, and needs -meabi for it.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR powerpc)
set(FREESTANDING ON)

set(CMAKE_C_COMPILER powerpc-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER powerpc-linux-gnu-g++)
set(CMAKE_ASM_COMPILER powerpc-linux-gnu-gcc)
set(CMAKE_OBJCOPY powerpc-linux-gnu-objcopy)
set(CMAKE_OBJDUMP powerpc-linux-gnu-objdump)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(flags "-mcpu=7400 -maltivec -mabi=altivec -meabi -msdata=eabi -fno-pic -fno-PIE -ffreestanding")
set(CMAKE_C_FLAGS_INIT "${flags}")
set(CMAKE_CXX_FLAGS_INIT "${flags} -fno-exceptions -fno-rtti -fno-threadsafe-statics")
set(CMAKE_ASM_FLAGS_INIT "${flags} -Wa,-mregnames")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-nostdlib -nostartfiles -no-pie -static")
