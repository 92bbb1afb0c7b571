#include "base/memorypolicy.h"

#include <malloc.h>

namespace tarnwick {

// glibc raises its mapping threshold each time a mapped block is freed, so after the first
// transfer every stream's megabyte buffers come from its thread's own heap and stay resident
// after use: eight streams held 14 MiB more at their peak than with a fixed threshold, and no
// faster. Setting the threshold fixes it at the default value.
void giveLargeBuffersBackWhenFreed()
{
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
}

// Each connection's thread allocates its packets from a heap of its own, and glibc keeps what
// was freed there for reuse long after the connection has ended.
void giveFreedMemoryBack()
{
    malloc_trim(0);
}

} // namespace tarnwick
