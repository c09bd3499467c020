// MoveWorkspace: the call-scoped memory that the moves of one pass share,
// so that a pass allocates a graph's blocks (and the host maps their pages)
// once rather than once per move: the energy, emptied before each move but
// keeping its blocks, and index buffers that keep their largest size.
//
// It lives on the stack of a driver or of a single move, and everything it
// holds goes back when it goes, also when a host error passes through. Its
// own memory is call-scoped and nothing of the object points into it, so
// a host that ends the call without unwinding frees it and leaves nothing
// dangling. The resumed moves' scratch is optional memory, which no host
// frees: the object holds it (MoveReuse::scratch), so it is never lost,
// and the workspace releases it when it goes. Between two moves its memory
// holds nothing a move relies on.
#ifndef LABRIX_OPTIMIZER_MOVE_WORKSPACE_H
#define LABRIX_OPTIMIZER_MOVE_WORKSPACE_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "allocation/persistent_heap.h"
#include "cutengine/energy.h"
#include "gridflow/grid_flow.h"

class MoveWorkspace {
public:
    // Buffers a move can ask for, each kept separately: the swap move's
    // scan blocks and pixel list, the engine's grid expansion move's rings
    // of pending pair terms, and the grid solver's node records, search
    // records, block tables, term tables, a weighted grid's weights in the
    // order of its nodes, a resumed move's lists of changed pixels and of
    // nodes that joined the source tree, and the label-cost terms' scratch
    // (label_costs.h).
    enum Buffer {
        kBlocks = 0,
        kPixels = 1,
        kPendingPairs = 2,
        kGridNodes = 3,
        kGridSearch = 4,
        kGridBlocks = 5,
        kGridTables = 6,
        kGridChanged = 7,
        kGridJoined = 8,
        kGridWeights = 9,
        kLabelCosts = 10,
        kBufferCount = 11
    };

    // What the resumed moves of a pass share (kept_flow.h), in one optional
    // block: the records of record_bytes, zeroed when allocated; a list of
    // changed pixels, one of the pixels that joined the source tree and a
    // zero byte per pixel for marks; and the counters that keep each move's stamps and
    // capacities apart from the earlier moves' in the same records: a move
    // takes a new gen and steps from next_step on.
    struct ResumeScratch {
        void* nodes;
        int32_t* pixels;
        uint32_t* joined;
        uint8_t* marks;
        uint32_t gen;
        int32_t next_step;
    };

    explicit MoveWorkspace(FlowErrorFn error_fn)
        : m_error_fn(error_fn),
          m_energy(nullptr),
          m_resume{},
          m_resume_dirty(false),
          m_resume_block(nullptr),
          m_resume_pixels(0),
          m_resume_record_bytes(0),
          m_grid{},
          m_grid_blocks{},
          m_grid_weights_for(nullptr) {
        for (int k = 0; k < kBufferCount; ++k) {
            m_buffers[k] = nullptr;
            m_raw[k] = nullptr;
            m_sizes[k] = 0;
        }
    }
    ~MoveWorkspace() {
        delete m_energy;
        for (int k = 0; k < kBufferCount; ++k) PersistentHeap::releaseCallScoped(m_raw[k]);
        if (m_resume_block) {
            PersistentHeap::releaseOptional(m_resume_block->data);
            *m_resume_block = OptionalBlock{nullptr, 0};
        }
    }
    MoveWorkspace(const MoveWorkspace&) = delete;
    MoveWorkspace& operator=(const MoveWorkspace&) = delete;

    // An empty energy, ready to build; the poll hook stays set.
    BinaryEnergy& energy() {
        if (m_energy) m_energy->clear();
        else m_energy = BinaryEnergy::create(m_error_fn);
        return *m_energy;
    }

    // Room for at least count entries at an address aligned to 64 bytes (a
    // cache line), contents undefined; null when the heap refuses (the
    // buffer is then as it was).
    int32_t* buffer(Buffer which, size_t count) {
        if (count > m_sizes[which] || !m_buffers[which]) {
            if (count == 0) count = 1;  // a block even for an empty move
            if (!replace(which, count, 0)) return nullptr;
        }
        return m_buffers[which];
    }

    // The grid solver's scratch for the grid of blocks (whose block tables
    // it fills, the first time, into the scratch), its search records and
    // block queue zero when fresh and left zero by every run that
    // completes; null when the heap refuses.
    GridFlowScratch* gridScratch(GridBlocks& blocks) {
        const size_t nodes = blocks.nodes;
        const size_t count = blocks.blocks;
        int32_t* search_before = m_buffers[kGridSearch];
        int32_t* search = buffer(kGridSearch, nodes * (sizeof(GridSearch) / sizeof(int32_t)));
        // Per block: its queue mask (two words), ring slot, pixel base,
        // queued flag, and a quarter word for the edges.
        int32_t* block_words_before = m_buffers[kGridBlocks];
        int32_t* block_words = buffer(kGridBlocks, count * 6);
        if (!search || !block_words) return nullptr;
        if (search != search_before || m_grid.next_step > (1 << 30)) {
            std::memset(search, 0, nodes * sizeof(GridSearch));
            m_grid.next_step = 1;
        }
        if (block_words != block_words_before) {
            uint64_t* active = reinterpret_cast<uint64_t*>(block_words);
            uint32_t* queued = reinterpret_cast<uint32_t*>(block_words + 4 * count);
            std::memset(active, 0, count * sizeof(uint64_t));
            std::memset(queued, 0, count * sizeof(uint32_t));
            blocks.fillBlocks(block_words + 3 * count, reinterpret_cast<uint8_t*>(block_words + 5 * count));
            m_grid_blocks = blocks;
            m_grid.active = active;
            m_grid.queued = queued;
            m_grid.ring = reinterpret_cast<uint32_t*>(block_words + 2 * count);
        }
        blocks = m_grid_blocks;
        m_grid.search = reinterpret_cast<GridSearch*>(search);
        return &m_grid;
    }

    // The scratch for the next resumed move, its gen taken, in block (the
    // object's MoveReuse::scratch, which must outlive this workspace's use
    // of it); null when the system refuses the memory (block is then
    // empty). A block from an earlier call that was never released (a host
    // that ends calls without unwinding) is taken as it is.
    ResumeScratch* resumeScratch(OptionalBlock& block, size_t pixels, size_t record_bytes) {
        const size_t nodes_bytes = (record_bytes + 7) / 8 * 8;
        const size_t bytes = nodes_bytes + pixels * (2 * sizeof(uint32_t) + 1);
        const bool fresh = !block.data || block.bytes < bytes || m_resume_block != &block ||
                           pixels != m_resume_pixels || record_bytes != m_resume_record_bytes;
        if (!block.data || block.bytes < bytes) {
            PersistentHeap::releaseOptional(block.data);
            block = OptionalBlock{PersistentHeap::allocateOptional(bytes), bytes};
            if (!block.data) {
                block.bytes = 0;
                return nullptr;
            }
        }
        m_resume_block = &block;
        m_resume_pixels = pixels;
        m_resume_record_bytes = record_bytes;
        char* at = static_cast<char*>(block.data);
        m_resume.nodes = at;
        m_resume.pixels = reinterpret_cast<int32_t*>(at + nodes_bytes);
        m_resume.joined = reinterpret_cast<uint32_t*>(m_resume.pixels + pixels);
        m_resume.marks = reinterpret_cast<uint8_t*>(m_resume.joined + pixels);
        // Records hold no stamp and no capacities of an earlier move, and
        // marks are zero, when they are fresh, when the step counter would
        // soon overflow, and after a move that stopped before its solve (it
        // may leave nodes queued and marks set): those are cleared here.
        if (fresh || m_resume_dirty || m_resume.next_step > (1 << 30)) {
            std::memset(m_resume.nodes, 0, record_bytes);
            std::memset(m_resume.marks, 0, pixels);
            m_resume.gen = 0;
            m_resume.next_step = 1;
            m_resume_dirty = false;
        }
        m_resume.gen += 1;
        return &m_resume;
    }

    // For a resumed move that stops before its solve: the records it leaves
    // are cleared before the next move takes them.
    void discardResumeScratch() { m_resume_dirty = true; }

    // A weighted grid's weights by node (pair k of node n at n * K + k,
    // padding 0), filled once per workspace: the solve reads a node's
    // weights beside its records instead of from K pixel-major rows. Null
    // when the heap refuses.
    const EnergyValue* gridNodeWeights(const GridBlocks& blocks, int32_t steps, const EnergyValue* weights) {
        const size_t count = static_cast<size_t>(blocks.nodes) * static_cast<size_t>(steps);
        if (m_grid_weights_for == weights && m_buffers[kGridWeights]) return reinterpret_cast<EnergyValue*>(m_buffers[kGridWeights]);
        int32_t* words = buffer(kGridWeights, count);
        if (!words) return nullptr;
        EnergyValue* w = reinterpret_cast<EnergyValue*>(words);
        std::memset(w, 0, count * sizeof(EnergyValue));
        const size_t N = static_cast<size_t>(blocks.X) * static_cast<size_t>(blocks.Y) * static_cast<size_t>(blocks.Z);
        size_t p = 0;
        for (int32_t z = 0; z < blocks.Z; ++z)
            for (int32_t y = 0; y < blocks.Y; ++y) {
                const uint32_t row = blocks.rowNode(static_cast<uint32_t>(y), static_cast<uint32_t>(z));
                for (int32_t x = 0; x < blocks.X; ++x, ++p) {
                    EnergyValue* at = w + static_cast<size_t>(row + blocks.columnPart(static_cast<uint32_t>(x))) * steps;
                    for (int32_t k = 0; k < steps; ++k) at[k] = weights[static_cast<size_t>(k) * N + p];
                }
            }
        m_grid_weights_for = weights;
        return w;
    }

private:
    // A new block of count entries for buffer which, its first keep entries
    // those of the old one; false (the buffer as it was) when the heap refuses.
    bool replace(Buffer which, size_t count, size_t keep) {
        if (count > (SIZE_MAX - 64) / sizeof(int32_t)) return false;
        void* raw = PersistentHeap::allocateCallScoped(count * sizeof(int32_t) + 64);
        if (!raw) return false;
        int32_t* aligned = reinterpret_cast<int32_t*>((reinterpret_cast<uintptr_t>(raw) + 63) & ~uintptr_t(63));
        if (keep) std::memcpy(aligned, m_buffers[which], keep * sizeof(int32_t));
        PersistentHeap::releaseCallScoped(m_raw[which]);
        m_raw[which] = raw;
        m_buffers[which] = aligned;
        m_sizes[which] = count;
        return true;
    }

    FlowErrorFn m_error_fn;
    BinaryEnergy* m_energy;
    ResumeScratch m_resume;
    bool m_resume_dirty;            // a move stopped before its solve
    OptionalBlock* m_resume_block;  // the object's block that m_resume points into; null: none taken
    size_t m_resume_pixels;         // the layout m_resume was cut for
    size_t m_resume_record_bytes;
    int32_t* m_buffers[kBufferCount];  // aligned within m_raw's blocks
    void* m_raw[kBufferCount];
    GridFlowScratch m_grid;
    GridBlocks m_grid_blocks;  // the shape the block tables were filled for
    const EnergyValue* m_grid_weights_for;  // the weights gridNodeWeights copied
    size_t m_sizes[kBufferCount];
};

#endif
