/*
 * Implements the heap over the host's mxMalloc and mxFree for long-lived and call-scoped blocks,
 * and over the system heap for optional ones. A single file-scope flag records an open Staging
 * scope, which keep() consults.
 */
#include "allocation/persistent_heap.h"

#include "allocation/system_heap.h"
#include "mex.h"

namespace {

// Whether a Staging scope is open. Everything runs on the host's one calling
// thread.
bool g_staging = false;

}  // namespace

void* PersistentHeap::allocate(size_t bytes) { return mxMalloc(bytes ? bytes : 1); }

void PersistentHeap::keep(void* p) {
    if (p && !g_staging) mexMakeMemoryPersistent(p);
}

void PersistentHeap::makePersistent(void* p) {
    if (p) mexMakeMemoryPersistent(p);
}

void PersistentHeap::release(void* p) {
    if (p) mxFree(p);
}

// Same host allocation as allocate(); only the caller's release path differs.
void* PersistentHeap::allocateCallScoped(size_t bytes) { return mxMalloc(bytes ? bytes : 1); }

void PersistentHeap::releaseCallScoped(void* p) {
    if (p) mxFree(p);
}

void* PersistentHeap::allocateOptional(size_t bytes) { return systemHeapAllocate(bytes); }

void PersistentHeap::releaseOptional(void* p) {
    if (p) systemHeapRelease(p);
}

PersistentHeap::Staging::Staging() { g_staging = true; }
// Clears rather than restores, so an inner scope's end also ends an outer one.
PersistentHeap::Staging::~Staging() { g_staging = false; }
bool PersistentHeap::staging() { return g_staging; }
