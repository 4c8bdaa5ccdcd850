// The op adapters of each backend that the build's conversion paths use.
#include "op_adapters.h"
#include "rbg2ycbcr_paths.h"

#include <cstring>
#include <vector>

#if defined(X86_PATHS)
namespace vector_ops {
namespace portable { extern const op_adapters adapters; }
namespace ssse3 { extern const op_adapters adapters; }
namespace avx2 { extern const op_adapters adapters; }
namespace avx512 { extern const op_adapters adapters; }
} // namespace vector_ops
static const op_adapters* const all_backends[] = {&vector_ops::avx512::adapters, &vector_ops::avx2::adapters,
                                                  &vector_ops::ssse3::adapters, &vector_ops::portable::adapters};
#else
extern const op_adapters adapters;
static const op_adapters* const all_backends[] = {&adapters};
#endif

std::span<const op_adapters> op_backends()
{
    static const std::vector<op_adapters> runnable = [] {
        std::vector<op_adapters> backends;
        for (const conversion_path& path : conversion_paths())
            for (const op_adapters* ops : all_backends)
                if (std::strcmp(ops->name, path.name) == 0)
                    backends.push_back(*ops);
        return backends;
    }();
    return runnable;
}
