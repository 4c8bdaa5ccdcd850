# The backends of a build with several paths, as NAME or NAME:FLAGS (flags
# separated by commas): one entry per backend, beside its header
# Source/vector_ops_NAME.h and its entry in Source/backend_list.h.  A build
# without them has one backend, chosen by Source/vector_ops.h.
set(YCBCR_BACKENDS)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$")
  list(APPEND YCBCR_BACKENDS avx512vbmi:-mavx512bw,-mavx512vbmi)
  list(APPEND YCBCR_BACKENDS avx512:-mavx512bw)
  list(APPEND YCBCR_BACKENDS avx2:-mavx2)
  list(APPEND YCBCR_BACKENDS ssse3:-mssse3)
  list(APPEND YCBCR_BACKENDS portable)
elseif(CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
  list(APPEND YCBCR_BACKENDS neon_rdm:-march=armv8.1-a)
  list(APPEND YCBCR_BACKENDS neon)
  list(APPEND YCBCR_BACKENDS portable)
endif()

# Splits a backend entry into its name and its list of flags.
function(backend_parts entry name_var flags_var)
  string(REPLACE ":" ";" parts ${entry})
  list(POP_FRONT parts name)
  string(REPLACE "," ";" flags "${parts}")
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
    target_include_directories(${target}_${name} PRIVATE ${PROJECT_SOURCE_DIR}/Source)
    target_compile_definitions(${target}_${name} PRIVATE VECTOR_OPS_TARGET=${name})
    target_compile_options(${target}_${name} PRIVATE ${flags})
    target_sources(${target} PRIVATE $<TARGET_OBJECTS:${target}_${name}>)
  endforeach()
endfunction()
