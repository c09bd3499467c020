// MoveReuse: what an object keeps between calls so that a move costs what
// changed since the same move last ran.
//
// - A log of label changes. Every operation that writes labels (the moves,
//   SetLabels) reports each pixel it changes through a ChangeRecorder, as
//   one change event with its own serial number. The log keeps the serial of
//   the last event (m_changes), for every block of 64 pixels the serial of
//   the last event that changed one of them, and for every label the serial
//   of the last event that changed a pixel of that label (from or to it) or
//   a neighbour of a pixel of that label.
// - Skip records: the serial after each label's last expansion move and
//   after each label pair's last swap move. A move whose inputs did not
//   change since then has "no change" as its exact result (see
//   expansion_move.cpp and swap_move.cpp); a change of costs, label costs
//   included, drops them.
// - Each label's kept flow (kept_flow.h): the flow and search trees its last
//   expansion move ended with, and the labelling they were built for.
// - A log of data-cost changes (cost_updates.cpp), with serials of its own:
//   the serial of the last one, and for every block of 64 pixels the serial
//   of the last one that changed a cost of one of them. A data-cost change
//   shifts the terminal residuals of every valid kept flow at once, which
//   can leave a node's tree link wrong; the next resumed move on the label
//   repairs the nodes of the blocks changed since its kept flow's cost time.
//   A data-cost change is no label change: it drops exactly the skip
//   records of the moves that read a changed cost, and leaves m_changes.
//
// Invariants: m_changes is the serial of the last change event; a block's
// serial and a label's touch serial never exceed it; the same for the cost
// log. A kept flow marked valid is a flow of the expansion move on its
// label for the labelling its snapshot holds and the costs now, with every
// residual its node's net capacity less its net outflow, whose trees are
// those of a maximum flow except at the nodes of blocks whose cost serial
// is past its cost time; one that is not valid is ignored (the next move
// starts it afresh). A move marks its label's flow invalid before it
// changes it and valid once it has completed it, so a call the host ends
// mid-move leaves either the old valid flow or one marked invalid.
//
// Memory: all of it is optional memory (PersistentHeap::allocateOptional),
// owned by the object and released with it, attached here the moment it is
// allocated (the host never frees it). A refusal of the system ends no
// call: MoveReuse::create returns null and the object does without reuse;
// a refused kept flow, pair-term block or solve scratch drops every kept
// flow (dropKeptFlows), as a budget they would not fit does, and the
// object goes on with plain expansion moves, the same results, and its
// change log and skip records.
#ifndef LABRIX_OPTIMIZER_MOVE_REUSE_H
#define LABRIX_OPTIMIZER_MOVE_REUSE_H

#include <cstddef>
#include <cstdint>

#include "gridflow/grid_neighbourhood.h"
#include "optimizer/lumora.h"

struct KeptGraphPairs;

struct KeptFlow {
    void* block;         // the label's kept flow, persistent; null until a move completed one
    uint64_t time;       // serial of the last change event its snapshot holds
    uint64_t cost_time;  // serial of the last cost change its trees were repaired for
    bool valid;
};

class MoveReuse {
public:
    static const int32_t kPixelsPerBlock = 64;
    // Labels a kept flow can hold in its snapshot (24 bits of a word).
    static const int32_t kMaxLabels = 1 << 24;

    // The bytes a whole MoveReuse takes: its tables, the kept flows of every
    // label and what they share (a general graph's pair terms).
    static size_t bytesFor(int32_t num_pixels, int32_t num_labels, size_t kept_bytes_per_label, size_t shared_bytes);
    // A fresh one (nothing changed, nothing done) that keeps flows only while
    // the whole of it fits budget_bytes; null when the system refuses the
    // memory. The caller owns it from here on.
    static MoveReuse* create(int32_t num_pixels, int32_t num_labels, size_t kept_bytes_per_label, double budget_bytes);
    void release();
    // Bytes it holds now, kept flows included.
    size_t ownedBytes() const;

    size_t keptBytesPerLabel() const { return m_kept_bytes; }
    KeptFlow& kept(int32_t label) { return m_kept[label]; }
    // Whether kept flows of kept_bytes per label, with shared_bytes they
    // share, fit the budget together with everything else.
    bool keptFits(size_t kept_bytes, size_t shared_bytes) const;
    // A general graph's pair terms, shared by its kept flows; null until a
    // move builds them. attachGraph keeps them (the block becomes
    // persistent) and sizes the kept flows for them.
    const KeptGraphPairs* graph() const { return m_graph; }
    void attachGraph(KeptGraphPairs* graph, size_t graph_bytes, size_t kept_bytes);
    // Whether expansion moves keep flows: until the system refuses memory
    // for them once.
    bool keepsFlows() const { return m_keeps_flows; }
    // Releases every kept flow, the pair terms and the solve scratch, and
    // keeps no flow from then on: the system refused memory for them, and
    // what they held is better left to the plain moves.
    void dropKeptFlows();
    // The solve scratch of the resumed moves of one call
    // (MoveWorkspace::resumeScratch), held here so that it is never lost
    // whichever way the call ends; the workspace releases it when it goes.
    OptionalBlock& scratch() { return m_scratch; }
    // Drops every kept flow and every skip record (costs changed: nothing
    // done before says anything about the moves now).
    void forgetAll();
    // Drops every skip record and keeps the kept flows: the label costs
    // changed, which no kept flow holds (moves with label-cost terms are
    // built afresh), while every skipped move stands for a move solved with
    // the label costs of then.
    void forgetSkips();
    // The same after neighbour pairs were added, which also changes the size
    // of a general graph's kept flows: their blocks and the pair terms go.
    void forgetNeighbours();

    uint64_t changes() const { return m_changes; }
    uint64_t blockSerial(int32_t block) const { return m_block_serial[block]; }
    const uint64_t* blockSerials() const { return m_block_serial; }

    // ---- the log of data-cost changes ----
    uint64_t costChanges() const { return m_cost_changes; }
    const uint64_t* costBlockSerials() const { return m_cost_block_serial; }
    // A new data-cost change event; noteCostChange(p) then marks p's block.
    void beginCostChange() { ++m_cost_changes; }
    void noteCostChange(int32_t p) { m_cost_block_serial[p / kPixelsPerBlock] = m_cost_changes; }
    // Drops the skip record of the expansion move on alpha, of the swap
    // moves on (a, b) in both orientations, and of every swap move that
    // involves label.
    void forgetExpansion(int32_t alpha) { m_expansion_done[alpha] = UINT64_MAX; }
    void forgetSwap(int32_t a, int32_t b) { m_swap_done[pairIndex(a, b)] = UINT64_MAX; }
    void forgetSwapsWith(int32_t label);

    bool expansionUnchanged(int32_t alpha) const { return m_expansion_done[alpha] == m_changes; }
    void expansionDone(int32_t alpha) { m_expansion_done[alpha] = m_changes; }
    // The record of a swap move keeps its orientation: (a, b) and (b, a)
    // settle ties toward different labels, so one does not stand for the
    // other.
    bool swapUnchanged(int32_t alpha, int32_t beta) const;
    void swapDone(int32_t alpha, int32_t beta);

private:
    friend class ChangeRecorder;
    static size_t pairIndex(int32_t a, int32_t b);

    int32_t m_num_pixels;
    int32_t m_num_labels;
    size_t m_kept_bytes;
    double m_budget;
    KeptGraphPairs* m_graph;
    size_t m_graph_bytes;
    bool m_keeps_flows;
    OptionalBlock m_scratch;
    uint64_t m_changes;
    uint64_t m_cost_changes;
    KeptFlow* m_kept;            // per label
    uint64_t* m_block_serial;    // per block of kPixelsPerBlock pixels
    uint64_t* m_cost_block_serial;  // per block: the last cost change of one of its pixels
    uint64_t* m_touched;         // per label
    uint64_t* m_expansion_done;  // per label; UINT64_MAX: never
    uint64_t* m_swap_done;       // per unordered pair (diagonal included): serial << 1 | (alpha <= beta)
};

// One change event: construct it before writing labels and note() every
// pixel whose label changes. The event counts from its first change on, so
// one that the host cuts short (SetLabels stops at a bad label with the
// earlier pixels written) is counted all the same. A label change of pixel p
// touches its old and new labels and the labels of p's neighbours (p is a
// fixed neighbour in their swap moves).
class ChangeRecorder {
public:
    // reuse may be null (nothing is kept): every call is then a test of it.
    ChangeRecorder(MoveReuse* reuse, const Lumora& object);
    void note(int32_t p, int32_t from, int32_t to) {
        if (!m_reuse) return;
        if (!m_noted) {
            m_noted = true;
            m_reuse->m_changes = m_serial;
        }
        m_reuse->m_block_serial[p / MoveReuse::kPixelsPerBlock] = m_serial;
        m_reuse->m_touched[from] = m_serial;
        m_reuse->m_touched[to] = m_serial;
        touchNeighbours(p);
    }

private:
    void touchNeighbours(int32_t p);
    template <class Nbh>
    void touchGridNeighbours(int32_t p);

    MoveReuse* m_reuse;
    const Lumora& m_object;
    GridCoordinates m_at;  // a grid pixel's coordinates (grids only)
    GridShape m_shape;     // a grid's steps (grids only)
    uint64_t m_serial;
    bool m_noted;
};

#endif
