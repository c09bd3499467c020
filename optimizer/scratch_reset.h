// ScratchReset: keeps the object's per-pixel move scratch (m_pixel_var) all
// -1 between moves, whichever way a move is left. The host can end a call
// inside a move at any allocation (refused memory), at an engine failure or
// at an interrupt, and its error passes through the move's frames; the
// guard's destructor then puts every entry back. A move that ends normally
// restores the entries it used itself and calls done(), so the guard costs
// nothing on that path.
#ifndef LABRIX_OPTIMIZER_SCRATCH_RESET_H
#define LABRIX_OPTIMIZER_SCRATCH_RESET_H

#include <cstdint>

class ScratchReset {
public:
    ScratchReset(int32_t* scratch, int32_t count) : m_scratch(scratch), m_count(count), m_done(false) {}
    ~ScratchReset() {
        if (m_done) return;
        for (int32_t p = 0; p < m_count; ++p) m_scratch[p] = -1;
    }
    ScratchReset(const ScratchReset&) = delete;
    ScratchReset& operator=(const ScratchReset&) = delete;
    void done() { m_done = true; }

private:
    int32_t* m_scratch;
    int32_t m_count;
    bool m_done;
};

#endif
