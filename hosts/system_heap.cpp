// The real hosts' system heap (allocation/system_heap.h): the C library's
// malloc, which answers a refusal (an address-space limit, memory the
// system will not give) with null.
#include "allocation/system_heap.h"

#include <cstdlib>

void* systemHeapAllocate(size_t bytes) { return std::malloc(bytes ? bytes : 1); }

void systemHeapRelease(void* p) { std::free(p); }
