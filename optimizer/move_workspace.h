// MoveWorkspace: the call-scoped memory that the moves of one pass share,
// so that a pass allocates a graph's blocks (and the host maps their pages)
// once rather than once per move: the energy, emptied before each move but
// keeping its blocks, and index buffers that keep their largest size.
//
// It lives on the stack of a driver or of a single move, and everything it
// holds goes back when it goes, also when a host error passes through. All
// of it is call-scoped memory and nothing of the object points into it, so
// a host that ends the call without unwinding frees it and leaves nothing
// dangling. Between two moves its memory holds nothing a move relies on.
#ifndef LABRIX_OPTIMIZER_MOVE_WORKSPACE_H
#define LABRIX_OPTIMIZER_MOVE_WORKSPACE_H

#include <cstddef>
#include <cstdint>

#include "allocation/persistent_heap.h"
#include "cutengine/energy.h"

class MoveWorkspace {
public:
    // Buffers a move can ask for, each kept separately: the swap move's
    // scan blocks and pixel list, the grid expansion move's row of pair
    // terms.
    enum Buffer { kBlocks = 0, kPixels = 1, kRowPairs = 2, kBufferCount = 3 };

    explicit MoveWorkspace(FlowErrorFn error_fn) : m_error_fn(error_fn), m_energy(nullptr) {
        for (int k = 0; k < kBufferCount; ++k) {
            m_buffers[k] = nullptr;
            m_sizes[k] = 0;
        }
    }
    ~MoveWorkspace() {
        delete m_energy;
        for (int k = 0; k < kBufferCount; ++k) PersistentHeap::releaseCallScoped(m_buffers[k]);
    }
    MoveWorkspace(const MoveWorkspace&) = delete;
    MoveWorkspace& operator=(const MoveWorkspace&) = delete;

    // An empty energy, ready to build; the poll hook stays set.
    BinaryEnergy& energy() {
        if (m_energy) m_energy->clear();
        else m_energy = BinaryEnergy::create(m_error_fn);
        return *m_energy;
    }

    // Room for at least count entries, contents undefined; null when the
    // heap refuses (the buffer is then as it was).
    int32_t* buffer(Buffer which, size_t count) {
        if (count > m_sizes[which] || !m_buffers[which]) {
            if (count == 0) count = 1;  // a block even for an empty move
            int32_t* grown = PersistentHeap::allocateCallScopedArray<int32_t>(count);
            if (!grown) return nullptr;
            PersistentHeap::releaseCallScoped(m_buffers[which]);
            m_buffers[which] = grown;
            m_sizes[which] = count;
        }
        return m_buffers[which];
    }

private:
    FlowErrorFn m_error_fn;
    BinaryEnergy* m_energy;
    int32_t* m_buffers[kBufferCount];
    size_t m_sizes[kBufferCount];
};

#endif
