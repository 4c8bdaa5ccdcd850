# WebAssembly for WASI (wasi-libc, and libc++ built without exceptions or
# threads), run by Node.js through its WASI module.  WASM_SIMD chooses the
# module: with SIMD128, the wasm_simd128 backend; without, the portable one,
# for runtimes that have no SIMD (such a runtime cannot load a module that
# has any SIMD instruction).
set(CMAKE_SYSTEM_NAME Generic)
set(WASI ON)
set(CMAKE_SYSTEM_PROCESSOR wasm32)
set(CMAKE_C_COMPILER clang-19)
set(CMAKE_CXX_COMPILER clang++-19)
set(CMAKE_C_COMPILER_TARGET wasm32-wasi)
set(CMAKE_CXX_COMPILER_TARGET wasm32-wasi)
set(wasm_flags "-fno-exceptions")
if(WASM_SIMD)
  string(APPEND wasm_flags " -msimd128")
endif()
set(CMAKE_C_FLAGS_INIT "${wasm_flags}")
set(CMAKE_CXX_FLAGS_INIT "${wasm_flags}")
set(CMAKE_EXECUTABLE_SUFFIX_C .wasm)
set(CMAKE_EXECUTABLE_SUFFIX_CXX .wasm)
# The tests read their recordings from tests/data, the one folder the runner
# gives them, with the flag that older Node.js versions want for WASI and
# that Node.js 20 accepts and ignores.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/node --no-warnings --experimental-wasi-unstable-preview1
                                  ${CMAKE_CURRENT_LIST_DIR}/../scripts/wasi-run.mjs --dir
                                  ${CMAKE_CURRENT_LIST_DIR}/../tests/data)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
