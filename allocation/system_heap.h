// The system heap: the allocation path whose refusal is a null result on
// every host, for memory an object can do without.
//
// The hosts' mxMalloc never returns null: Octave throws its own error
// ("failed to allocate N bytes of memory", without an identifier) through
// our frames, MATLAB ends the call. That is right for memory a call cannot
// do without, and wrong for memory that only makes later calls cheaper
// (what reuse keeps): a refusal there must leave the call running, so that
// the move can drop what it kept and run plain. No host offers an mxMalloc
// that returns null, and catching the host's error is not ours to do, so
// that memory comes from here: the C library's malloc on the real hosts
// (hosts/system_heap.cpp), which returns null when the process is out of
// address space or memory, and on the test host a counted heap with
// refusals of its own (testhost/mex_host.cpp). Only PersistentHeap calls
// these; the host knows nothing of these blocks, so it never frees them:
// their owner does, also when a call ends in an error.
#ifndef LABRIX_ALLOCATION_SYSTEM_HEAP_H
#define LABRIX_ALLOCATION_SYSTEM_HEAP_H

#include <cstddef>

// A block of bytes (at least one), or null when the system refuses it.
void* systemHeapAllocate(size_t bytes);
void systemHeapRelease(void* p);

#endif
