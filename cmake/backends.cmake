# The backends of this build, read from Source/backends.txt: YCBCR_BACKENDS,
# as NAME or NAME:FLAGS (flags separated by commas), for a build with several
# paths, and the header backend_list.h in the build folder's include/, which
# the dispatch, the tests and the benchmark read.  A build with one path has
# no YCBCR_BACKENDS; its header names the single backend by the compiler's
# macros.
set(YCBCR_BACKEND_TABLE ${PROJECT_SOURCE_DIR}/Source/backends.txt)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${YCBCR_BACKEND_TABLE})
set(YCBCR_GENERATED_INCLUDE ${PROJECT_BINARY_DIR}/include)

# How this build's processor is asked for FEATURE (the kernel's name), as
# C++, and the headers that the question needs.
function(feature_test feature out_var headers_var)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$")
    # The compiler's names: avx512_vbmi2 is avx512vbmi2, sse4_1 is sse4.1.
    string(REGEX REPLACE "^avx512_" "avx512" name ${feature})
    string(REGEX REPLACE "^sse4_" "sse4." name ${name})
    set(${out_var} "__builtin_cpu_supports(\"${name}\")" PARENT_SCOPE)
    set(${headers_var} "" PARENT_SCOPE)
  elseif(CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
    string(TOUPPER ${feature} name)
    set(${out_var} "(getauxval(AT_HWCAP) & HWCAP_${name})" PARENT_SCOPE)
    set(${headers_var} "asm/hwcap.h;sys/auxv.h" PARENT_SCOPE)
  elseif(CMAKE_SYSTEM_PROCESSOR STREQUAL "riscv64" AND feature MATCHES "^zvl([0-9]+)b$")
    # Vector registers of at least N bits: asked of the register itself,
    # after the vector extension (listed before it).
    math(EXPR bytes "${CMAKE_MATCH_1} / 8")
    set(${out_var} "(vector_register_bytes() >= ${bytes})" PARENT_SCOPE)
    set(${headers_var} "dispatch/vector_register_length.h" PARENT_SCOPE)
  elseif(CMAKE_SYSTEM_PROCESSOR STREQUAL "riscv64")
    # A single-letter extension is its bit of the hardware capabilities.
    string(TOUPPER ${feature} name)
    set(${out_var} "(getauxval(AT_HWCAP) & (1ul << ('${name}' - 'A')))" PARENT_SCOPE)
    set(${headers_var} "sys/auxv.h" PARENT_SCOPE)
  else()
    message(FATAL_ERROR "backends.txt: no way to ask a ${CMAKE_SYSTEM_PROCESSOR} processor for ${feature}; "
                        "add one to cmake/backends.cmake")
  endif()
endfunction()

set(YCBCR_BACKENDS)
set(backend_entries)
set(feature_headers)
set(single_choice)
# The loops' goals (rows `loops`) are tests/check-loop-goals' own.
file(STRINGS ${YCBCR_BACKEND_TABLE} table_lines REGEX "^[^#]")
list(FILTER table_lines EXCLUDE REGEX "^loops[ \t]")
foreach(line ${table_lines})
  string(REGEX REPLACE "[ \t]+" ";" columns "${line}")
  list(LENGTH columns count)
  if(NOT count EQUAL 4)
    message(FATAL_ERROR "backends.txt: four columns expected: ${line}")
  endif()
  list(GET columns 0 build)
  list(GET columns 1 name)
  list(GET columns 2 flags)
  list(GET columns 3 needs)
  if(NOT EXISTS ${PROJECT_SOURCE_DIR}/Source/backends/vector_ops_${name}.h)
    message(FATAL_ERROR "backends.txt: backend ${name} has no header Source/backends/vector_ops_${name}.h")
  endif()
  if(build STREQUAL "one")
    if(needs STREQUAL "-")
      string(APPEND single_choice "#else\n#define VECTOR_OPS_ONLY ${name}\n")
    else()
      string(APPEND single_choice "#elif defined(${needs})\n#define VECTOR_OPS_ONLY ${name}\n")
    endif()
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(${build})$")
    if(flags STREQUAL "-")
      list(APPEND YCBCR_BACKENDS ${name})
    else()
      list(APPEND YCBCR_BACKENDS ${name}:${flags})
    endif()
    set(test "true")
    set(features "")
    if(NOT needs STREQUAL "-")
      string(REPLACE "," ";" needs ${needs})
      set(tests)
      foreach(feature ${needs})
        feature_test(${feature} one_test headers)
        list(APPEND tests "${one_test}")
        list(APPEND feature_headers ${headers})
      endforeach()
      list(JOIN tests " && " test)
      list(JOIN needs " " features)
    endif()
    string(APPEND backend_entries "    X(${name}, ${test}, \"${features}\") \\\n")
  endif()
endforeach()

set(backend_list "// Made by cmake/backends.cmake from Source/backends.txt.\n#pragma once\n\n")
if(YCBCR_BACKENDS)
  string(APPEND backend_list "// X(NAME, whether this processor runs it, the features it needs), widest first.\n")
  list(REMOVE_DUPLICATES feature_headers)
  foreach(header ${feature_headers})
    string(APPEND backend_list "#include <${header}>\n")
  endforeach()
  string(APPEND backend_list "#define FOR_EACH_BACKEND(X) \\\n${backend_entries}\n")
endif()
string(REGEX REPLACE "^#elif" "#if" single_choice "${single_choice}")
string(REGEX REPLACE "^#else\n" "#if 1\n" single_choice "${single_choice}")
string(APPEND backend_list "// The backend of code built for the baseline, and of a build with one path.\n"
                           "${single_choice}#endif\n")
file(CONFIGURE OUTPUT ${YCBCR_GENERATED_INCLUDE}/backend_list.h CONTENT "${backend_list}")

# Splits a backend entry into its name and its list of flags, those after
# `?` kept only where the compiler takes them.
include(CheckCXXCompilerFlag)
function(backend_parts entry name_var flags_var)
  string(REPLACE ":" ";" parts ${entry})
  list(POP_FRONT parts name)
  string(REPLACE "," ";" listed "${parts}")
  set(flags)
  foreach(flag ${listed})
    if(flag MATCHES "^[?](.*)")
      set(flag ${CMAKE_MATCH_1})
      string(MAKE_C_IDENTIFIER "YCBCR_TAKES${flag}" taken)
      check_cxx_compiler_flag(${flag} ${taken})
      if(NOT ${taken})
        continue()
      endif()
    endif()
    list(APPEND flags ${flag})
  endforeach()
  set(${name_var} ${name} PARENT_SCOPE)
  set(${flags_var} "${flags}" PARENT_SCOPE)
endfunction()

# Adds SOURCE to TARGET once for each backend entry given, each copy an
# object library TARGET_NAME, compiled into the backend's namespace with
# the backend's flags.
function(add_per_path_objects target source)
  foreach(entry ${ARGN})
    backend_parts(${entry} name flags)
    add_library(${target}_${name} OBJECT ${source})
    target_include_directories(${target}_${name} PRIVATE ${PROJECT_SOURCE_DIR}/Source ${YCBCR_GENERATED_INCLUDE})
    target_compile_definitions(${target}_${name} PRIVATE VECTOR_OPS_TARGET=${name})
    target_compile_options(${target}_${name} PRIVATE ${flags})
    # AddressSanitizer's scope checks on every temporary of the flattened
    # forms take most of a sanitized build's time (three times the rest on
    # these files); the code keeps no pointer to a temporary, and its reads
    # and writes of the areas stay checked.
    if(RGB2YCBCR_SANITIZE MATCHES "address")
      target_compile_options(${target}_${name} PRIVATE -fno-sanitize-address-use-after-scope)
    endif()
    # The wide x86 paths' scalar code is the routine's one source, which the
    # portable and ssse3 objects build with the UB checks; on these three the
    # checks took six times AddressSanitizer's build time.
    if(RGB2YCBCR_SANITIZE MATCHES "undefined" AND name MATCHES "^(avx2|avx512|avx512vbmi)$")
      target_compile_options(${target}_${name} PRIVATE -fno-sanitize=undefined)
    endif()
    target_sources(${target} PRIVATE $<TARGET_OBJECTS:${target}_${name}>)
  endforeach()
endfunction()
