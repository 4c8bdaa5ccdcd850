// The op adapters of each backend that the build's conversion paths use.
#include "op_adapters.h"

#include "backend_list.h"
#include "dispatch/rbg2ycbcr_paths.h"

#if defined(FOR_EACH_BACKEND)
// Must name the same namespace and object that op_adapters.cpp defines for that backend.
#define DECLARE_ADAPTERS(name, runs_here, features)                                                                    \
    namespace vector_ops::name {                                                                                       \
    extern const op_adapters adapters;                                                                                 \
    }
FOR_EACH_BACKEND(DECLARE_ADAPTERS)
#define ADAPTERS_OF(name, runs_here, features) vector_ops::name::adapters,
#define ALL_ADAPTERS FOR_EACH_BACKEND(ADAPTERS_OF)
#else
extern const op_adapters adapters;
#define ALL_ADAPTERS adapters
#endif

std::span<const op_adapters> built_op_backends()
{
    // Static, so that the returned span stays valid after the call.
    static const op_adapters all[] = {ALL_ADAPTERS};
    return all;
}

// Taking the tail by number alone works only while backends and paths share one order, widest
// first.
std::span<const op_adapters> op_backends() { return built_op_backends().last(conversion_paths().size()); }

std::size_t op_group() { return 3 * static_cast<std::size_t>(widest_blocks()); }
// With a group of 6, 13 becomes (13 + 5) / 6 * 6 = 18; 0 and exact multiples stay as they are.
std::size_t whole_groups(std::size_t n) { return (n + op_group() - 1) / op_group() * op_group(); }
