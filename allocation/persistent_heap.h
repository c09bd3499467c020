// PersistentHeap: the one allocation path of the Labrix modules.
//
// Long-lived memory (an optimizer object and everything it owns) comes from
// the host's mxMalloc as call-scoped memory and is made persistent by keep()
// only once the operation that owns it has completed. Until then the host
// frees it if the call ends early, so no path can leave a persistent block
// that nothing owns. This matters because the real hosts never return null
// from mxMalloc: they end the call by throwing their own error through our
// frames, at any allocation. While a Staging scope is open, keep() does
// nothing: the builder that opened it (labrixnew) makes the whole object
// persistent in one walk (Lumora::makePersistent) after it has finished, so
// a creation cut short at any point leaves only call-scoped memory behind.
//
// Memory that lives inside one call (a move's graph, its variables, the
// creation module's scratch) comes from allocateCallScoped() and is freed
// before the call returns, or by the host if the call ends in an error.
//
// Optional memory, which an object can do without (what reuse keeps), comes
// from allocateOptional() instead: the real hosts never return null from
// mxMalloc (they end the call, Octave with an error that has no
// identifier), so memory whose refusal must leave the call running comes
// from the system heap (system_heap.h), which answers a refusal with null
// on every host. The host does not know those blocks and never frees them:
// an optional block is attached to its owner as soon as it is allocated,
// before anything can end the call, and released by it.
//
// No operation throws and none tests for the caller: a null result means the
// host refused the memory (the test host can do that), and the caller
// reports its own message. A request for zero bytes is served as one byte,
// so that null always means failure. The global operator new/delete are left
// alone: inside a host process replacing them would reach into the host's
// own allocations; the few classes that live in host memory allocate through
// this heap explicitly or in a class-scoped operator new. No allocation
// happens on a noexcept path, where a host error thrown through it would end
// the process.
#ifndef LABRIX_ALLOCATION_PERSISTENT_HEAP_H
#define LABRIX_ALLOCATION_PERSISTENT_HEAP_H

#include <cstddef>
#include <cstdint>

struct PersistentHeap {
    // A long-lived block, call-scoped until keep() (or the builder's walk).
    static void* allocate(size_t bytes);
    // Makes a block from allocate() persistent, unless a Staging scope is
    // open; harmless on a block that is persistent already.
    static void keep(void* p);
    // Makes a block persistent whatever scope is open (the builder's walk).
    static void makePersistent(void* p);
    static void release(void* p);
    static void* allocateCallScoped(size_t bytes);
    static void releaseCallScoped(void* p);
    // Optional memory: null when the system refuses it, on every host.
    static void* allocateOptional(size_t bytes);
    static void releaseOptional(void* p);

    // count elements of T, or null when the byte size would overflow.
    template <typename T>
    static T* allocateArray(size_t count) {
        if (count > SIZE_MAX / sizeof(T)) return nullptr;
        return static_cast<T*>(allocate(count * sizeof(T)));
    }
    template <typename T>
    static T* allocateCallScopedArray(size_t count) {
        if (count > SIZE_MAX / sizeof(T)) return nullptr;
        return static_cast<T*>(allocateCallScoped(count * sizeof(T)));
    }

    // While one lives, keep() leaves blocks call-scoped. Only the creation
    // module opens one, around one object's building; it is a flag, not a
    // count, so a scope that a host ended without unwinding (a longjmp) is
    // forgotten by the next one instead of disabling keep() for good.
    struct Staging {
        Staging();
        ~Staging();
        Staging(const Staging&) = delete;
        Staging& operator=(const Staging&) = delete;
    };
    static bool staging();
};

// An optional block and its size, owned by whoever holds the struct.
struct OptionalBlock {
    void* data;
    size_t bytes;
};

#endif
