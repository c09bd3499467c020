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
#include <cstring>

#include "allocation/persistent_heap.h"
#include "cutengine/energy.h"

class MoveWorkspace {
public:
    // Buffers a move can ask for, each kept separately: the swap move's
    // scan blocks and pixel list, the grid expansion move's rings of pending
    // pair terms, and a resumed move's node records, orphan ring and pixel
    // list.
    enum Buffer {
        kBlocks = 0,
        kPixels = 1,
        kPendingPairs = 2,
        kResumeNodes = 3,
        kResumeOrphans = 4,
        kResumePixels = 5,
        kResumeJoined = 6,
        kResumeMarks = 7,
        kBufferCount = 8
    };

    // What the resumed moves of a pass share (kept_flow.h): the records of
    // record_bytes, zeroed when allocated; room for two orphans per pixel
    // (a stack and a ring), a list of changed pixels, one of the pixels
    // that joined the source tree and a zero byte per pixel for marks; and
    // the counters that keep each move's
    // stamps and capacities apart from the earlier moves' in the same
    // records: a move takes a new gen and steps from next_step on.
    struct ResumeScratch {
        void* nodes;
        uint32_t* orphans;
        int32_t* pixels;
        uint32_t* joined;
        uint8_t* marks;
        uint32_t gen;
        int32_t next_step;
    };

    explicit MoveWorkspace(FlowErrorFn error_fn)
        : m_error_fn(error_fn), m_energy(nullptr), m_resume{}, m_resume_dirty(false) {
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

    // The scratch for the next resumed move, its gen taken; null when the
    // heap refuses.
    ResumeScratch* resumeScratch(size_t pixels, size_t record_bytes) {
        const size_t words = (record_bytes + sizeof(int32_t) - 1) / sizeof(int32_t);
        int32_t* before = m_buffers[kResumeNodes];
        int32_t* nodes = buffer(kResumeNodes, words);
        int32_t* orphans = buffer(kResumeOrphans, 2 * pixels);
        int32_t* list = buffer(kResumePixels, pixels);
        int32_t* joined = buffer(kResumeJoined, pixels);
        int32_t* marks_before = m_buffers[kResumeMarks];
        int32_t* marks = buffer(kResumeMarks, (pixels + sizeof(int32_t) - 1) / sizeof(int32_t));
        if (!nodes || !orphans || !list || !joined || !marks) return nullptr;
        // Records hold no stamp and no capacities of an earlier move, and
        // marks are zero, when they are fresh, when the step counter would
        // soon overflow, and after a move that stopped before its solve (it
        // may leave nodes queued and marks set): those are cleared here.
        const bool clear_nodes = nodes != before || m_resume_dirty || m_resume.next_step > (1 << 30);
        if (marks != marks_before || clear_nodes) std::memset(marks, 0, pixels);
        if (clear_nodes) {
            std::memset(nodes, 0, words * sizeof(int32_t));
            m_resume.gen = 0;
            m_resume.next_step = 1;
            m_resume_dirty = false;
        }
        m_resume.nodes = nodes;
        m_resume.orphans = reinterpret_cast<uint32_t*>(orphans);
        m_resume.pixels = list;
        m_resume.joined = reinterpret_cast<uint32_t*>(joined);
        m_resume.marks = reinterpret_cast<uint8_t*>(marks);
        m_resume.gen += 1;
        return &m_resume;
    }

    // For a resumed move that stops before its solve: the records it leaves
    // are cleared before the next move takes them.
    void discardResumeScratch() { m_resume_dirty = true; }

private:
    FlowErrorFn m_error_fn;
    BinaryEnergy* m_energy;
    ResumeScratch m_resume;
    bool m_resume_dirty;  // a move stopped before its solve
    int32_t* m_buffers[kBufferCount];
    size_t m_sizes[kBufferCount];
};

#endif
