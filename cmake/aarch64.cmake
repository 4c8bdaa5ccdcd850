# 64-bit Arm (ARMv8.0 baseline, with NEON), Linux user space.  The CPU that
# QEMU emulates comes from QEMU_CPU, which the test presets set: one with
# ARMv8.1's rounding multiply-accumulate (max) and one without (cortex-a53).
set(CROSS_PROCESSOR aarch64)
set(CROSS_TRIPLE aarch64-linux-gnu)
set(CROSS_FLAGS "")
set(CROSS_EMULATOR qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
