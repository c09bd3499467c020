#include "allocation/persistent_heap.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "mex.h"

namespace {

// Whether a Staging scope is open. Everything runs on the host's one calling
// thread.
bool g_staging = false;

// Blocks from this size on are asked to be backed by huge pages where the
// system offers them on request (Linux's transparent huge pages in madvise
// mode): a move's graph or a label's kept flow of hundreds of megabytes
// would otherwise take a page fault every 4 KiB on first touch, which on a
// virtual machine costs several microseconds each, a large share of a move.
const size_t kHugeBlock = size_t(8) << 20;

void* preferHugePages(void* p, size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (p && bytes >= kHugeBlock) {
        const uintptr_t huge = uintptr_t(2) << 20;
        const uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + huge - 1) & ~(huge - 1);
        const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(huge - 1);
        // A hint only: the block is ours, and its contents and lifetime
        // stay as they are whether or not the system takes it.
        if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
#else
    (void)bytes;
#endif
    return p;
}

}  // namespace

void* PersistentHeap::allocate(size_t bytes) { return preferHugePages(mxMalloc(bytes ? bytes : 1), bytes); }

void PersistentHeap::keep(void* p) {
    if (p && !g_staging) mexMakeMemoryPersistent(p);
}

void PersistentHeap::makePersistent(void* p) {
    if (p) mexMakeMemoryPersistent(p);
}

void PersistentHeap::release(void* p) {
    if (p) mxFree(p);
}

void* PersistentHeap::allocateCallScoped(size_t bytes) {
    return preferHugePages(mxMalloc(bytes ? bytes : 1), bytes);
}

void PersistentHeap::releaseCallScoped(void* p) {
    if (p) mxFree(p);
}

PersistentHeap::Staging::Staging() { g_staging = true; }
PersistentHeap::Staging::~Staging() { g_staging = false; }
bool PersistentHeap::staging() { return g_staging; }
