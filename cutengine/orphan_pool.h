// OrphanPool: a growable list of node indices in call-scoped memory, the
// storage of the solver's orphans during one maxflow().
//
// The list starts empty and without memory; push() doubles the block when
// it is full (one allocation per doubling, none per orphan), so it grows
// only to the largest number of orphans waiting at once, which is at most
// the number of nodes. A refused allocation leaves the list as it was and
// returns false, for the caller to report; release() gives the block back
// and may be called on a list that never allocated, or twice.
#ifndef LABRIX_CUTENGINE_ORPHAN_POOL_H
#define LABRIX_CUTENGINE_ORPHAN_POOL_H

#include <cstdint>
#include <cstring>

#include "allocation/persistent_heap.h"

struct OrphanPool {
    uint32_t* m_items;
    void* m_raw;  // the allocator's address of m_items' block
    uint32_t m_count;
    uint32_t m_capacity;

    void init() {
        m_items = nullptr;
        m_raw = nullptr;
        m_count = 0;
        m_capacity = 0;
    }

    bool push(uint32_t node) {
        if (m_count == m_capacity && !grow()) return false;
        m_items[m_count++] = node;
        return true;
    }

    void release() {
        if (m_raw) PersistentHeap::releaseCallScoped(m_raw);
        init();
    }

private:
    bool grow() {
        uint64_t capacity = m_capacity ? 2 * static_cast<uint64_t>(m_capacity) : 1024;
        if (capacity > UINT32_MAX) capacity = UINT32_MAX;
        // The allocator may return any address; the items are aligned.
        void* raw = PersistentHeap::allocateCallScoped(sizeof(uint32_t) * static_cast<size_t>(capacity) + 3);
        if (!raw) return false;
        uint32_t* items = reinterpret_cast<uint32_t*>((reinterpret_cast<uintptr_t>(raw) + 3) & ~uintptr_t(3));
        if (m_count) std::memcpy(items, m_items, sizeof(uint32_t) * m_count);
        if (m_raw) PersistentHeap::releaseCallScoped(m_raw);
        m_items = items;
        m_raw = raw;
        m_capacity = static_cast<uint32_t>(capacity);
        return true;
    }
};

#endif
