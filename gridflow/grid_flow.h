// GridFlow: the grid solver. A max-flow problem whose graph is a grid
// (grid_neighbourhood.h) with one node per pixel and one arc pair per
// neighbour pair, solved in place: no arc is built. A node's neighbours
// follow from its index (grid_blocks.h), and an arc's capacities from the
// labels of its two ends through the Policy, as the move that poses the
// problem defines them. The method is the two-search-tree augmenting-path
// method of cutengine/two_tree_solver.h, shared with the kept flows of
// general graphs, with the engine's heuristics: the direct paths source ->
// i -> j -> sink pushed before the search, growth from active nodes first in
// first out, depths and stamps steering growth and adoption toward shallow
// trees. The queue is kept by blocks: a block joins it when one of its
// nodes is queued, taking a block takes the nodes queued in it then, and
// the next block's records are fetched from memory while this one grows.
// The cut is the source tree of a finished solve, the smallest source side
// of a minimum cut, whatever the order of growth.
//
// Storage. Per node, in the order of the grid's blocks:
// - a GridNode (8 + 4K bytes with K forward steps: 16 on a four-connected
//   grid): the net terminal residual, a tag (the node's label << 8, a mark
//   bit, the tree link) and the flow of each pair the node is first of,
//   from its second pixel toward it. This is all the flow state: the
//   capacities follow from the tags' labels, so a solve leaves in it a
//   maximum flow that the next move on the same label can continue from
//   (the kept state of reuse is exactly these records);
// - a GridSearch (8 bytes): the stamp and depth of the heuristics,
//   meaningful within one run only;
// and per block of at most 64 nodes a mask of its queued nodes, a queued
// flag and a slot in the ring of queued blocks. Orphans wait in lists
// threaded through the search records. Nothing is allocated during a solve.
//
// The tree link is the low 7 bits of the tag: LINK_NONE, LINK_TERMINAL or
// LINK_ORPHAN with the tree bit, or (code + 4) << 1 | tree for an arc,
// code k < K the pair to node + step k (the node is its first pixel) and
// code K + k the pair to node - step k (the node is its second pixel).
//
// Ranges. A flow can be made to see a range of whole blocks alone
// (restrictTo): the arcs to other blocks are not there. Flows of disjoint
// ranges touch disjoint records, so they can be planted and solved on
// different threads at once; a flow of two solved ranges joined goes on from
// their flows and trees, with the nodes that have an arc across the seam
// queued (queueSeam), and ends at the maximum flow and cut of the joined
// range (gridflow/parallel_solve.h). A flow of the whole grid is the plain
// method.
//
// Invariants between runs (two_tree_solver.h): a node is terminal-linked
// exactly when its terminal residual is nonzero; tree arcs have residual
// toward the child (source tree) or the parent (sink tree); every flow lies
// within its pair's capacities for the tags' labels; no node is queued and
// every mark bit is clear. Padding nodes (and every node the Policy gives no
// capacities, like the pixels at alpha in an expansion move) have no
// terminal residual and no capacity toward them, so the search never
// enters them: pixels outside the move cost no solve work.
//
// Range: the Policy hands capacities whose sums stay far from FLT_MAX (the
// moves use the grid solver only for cost tables within the range kept
// flows accept); a bottleneck that is not finite still fails through the
// Policy. Interrupts: the solve polls through the Policy every kPollPeriod
// growth steps; planting polls every 64 rows, bringing a flow up to date
// every 65536 changed pixels.
//
// A data-cost change shifts the terminal residuals of a kept flow where
// they lie (cost_updates.cpp); repairTerminal then restores the trees at
// those nodes before the next solve.
//
// Policy interface:
//   labels(), alpha()         the labelling the capacities follow (row-major
//                             pixel indices) and the label of padding nodes
//   dataTerm(p, l)            pixel p's net terminal capacity at label l
//   capsAt(k, lf, ls, fn)     GridPairCaps of pair k whose first pixel (node
//                             fn) has label lf and second ls
//   pairTerm<k>(lf, ls, pf, &t)  the same, for the first pixel's index pf,
//                             with what the pair adds to the net terminal
//                             capacities of its ends; false when the term is
//                             not regular
//   poll(), fail(message)     (see two_tree_solver.h)
#ifndef LABRIX_GRIDFLOW_GRID_FLOW_H
#define LABRIX_GRIDFLOW_GRID_FLOW_H

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "cutengine/two_tree_solver.h"
#include "gridflow/grid_blocks.h"
#include "gridflow/grid_neighbourhood.h"

template <int K>
struct GridNode {
    EnergyValue terminal;  // net terminal residual: > 0 from the source
    uint32_t tag;          // label << 8 | mark << 7 | tree link
    EnergyValue flow[K];   // pair k's flow from its second pixel to this one
};

struct GridSearch {
    int32_t stamp;
    int32_t depth;
};

// A pair's arc capacities: forward from its second pixel to its first,
// backward the other way.
struct GridPairCaps {
    EnergyValue forward;
    EnergyValue backward;
};

// A pair's term: its arc capacities and what it adds to the net terminal
// capacities of its first and second pixel.
struct GridPairTerm {
    EnergyValue forward;
    EnergyValue backward;
    EnergyValue to_first;
    EnergyValue to_second;
};

// Bytes per node of the records.
inline size_t gridNodeBytes(int32_t steps) { return 8 + 4 * static_cast<size_t>(steps); }

// The solve's memory besides the nodes. active, queued and search must be
// zero when first used; a run that completes leaves active and queued zero
// again (and next_step past every stamp it wrote), so a workspace can hand
// them to the next run without clearing.
struct GridFlowScratch {
    GridSearch* search;  // per node
    uint64_t* active;    // per block: its queued nodes
    uint32_t* queued;    // per block: in the ring (not a byte: a byte store could alias every field)
    uint32_t* ring;      // the queued blocks, first in first out (room for every block)
    int32_t next_step;
};

const uint32_t kGridLinkBits = 0x7f;
const uint32_t kGridMark = 0x80;

// Calls f(std::integral_constant<int, k>) for the step k = code, which must
// be below Nbh::K (the last step takes every larger code).
template <class Nbh, int k = 0, class F>
LABRIX_ALWAYS_INLINE void withStep(uint32_t code, F& f) {
    if constexpr (k + 1 == Nbh::K) {
        f(std::integral_constant<int, k>{});
    } else {
        if (code == static_cast<uint32_t>(k)) f(std::integral_constant<int, k>{});
        else withStep<Nbh, k + 1>(code, f);
    }
}

template <class Nbh, class Policy>
class GridFlow {
public:
    static constexpr int K = Nbh::K;
    typedef GridNode<K> Node;
    // An arc pair seen from one end: its code (as in a tree link), the flow
    // of its pair, and the labels and pixel its capacities follow from,
    // worked out only where a solve step asks for them (an orphan looks at
    // the tree of a neighbour before its arc).
    struct Arc {
        uint32_t code;
        EnergyValue* flow;
        int32_t lf;  // the first pixel's label
        int32_t ls;  // the second pixel's label
        uint32_t fn;  // the first pixel's node, where the Policy reads it
    };

    GridFlow(const GridBlocks& blocks, Node* nodes, GridFlowScratch& scratch, const Policy& policy)
        : m_g(blocks),
          m_shape(GridShape::of<Nbh>(blocks.X, blocks.Y, blocks.Z)),
          m_nodes(nodes),
          m_s(scratch),
          m_policy(policy),
          m_ring(scratch.ring),
          m_ring_room(blocks.blocks),
          m_ring_head(0),
          m_ring_count(0),
          m_variables(0),
          m_lo(0),
          m_hi(blocks.blocks),
          m_restricted(false),
          m_taken(0),
          m_taken_base(0),
          m_joined(nullptr),
          m_joined_count(0),
          m_joined_room(0) {}

    Node& node(uint32_t i) const { return m_nodes[i]; }
    const GridBlocks& blocks() const { return m_g; }

    // ---- the solver's interface ----
    LABRIX_ALWAYS_INLINE uint32_t link(uint32_t i) const { return m_nodes[i].tag & kGridLinkBits; }
    LABRIX_ALWAYS_INLINE void setLink(uint32_t i, uint32_t l) {
        uint32_t& tag = m_nodes[i].tag;
        tag = (tag & ~kGridLinkBits) | l;
        if (m_joined && !(l & LINK_SINK_TREE) && l != LINK_NONE && !twotree::isOrphanLink(l)) {
            if (m_joined_count < m_joined_room) m_joined[m_joined_count] = i;
            ++m_joined_count;
        }
    }
    LABRIX_ALWAYS_INLINE EnergyValue terminal(uint32_t i) const { return m_nodes[i].terminal; }
    LABRIX_ALWAYS_INLINE void setTerminal(uint32_t i, EnergyValue r) { m_nodes[i].terminal = r; }
    LABRIX_ALWAYS_INLINE int32_t stamp(uint32_t i) const { return m_s.search[i].stamp; }
    LABRIX_ALWAYS_INLINE int32_t depth(uint32_t i) const { return m_s.search[i].depth; }
    LABRIX_ALWAYS_INLINE void setDepth(uint32_t i, int32_t stamp, int32_t depth) {
        m_s.search[i].stamp = stamp;
        m_s.search[i].depth = depth;
    }

    // The queue of blocks: a block joins its tail when it gets a queued node
    // and is not in it; taking a block off the head takes the nodes queued
    // in it then, and a node queued in it later queues it again at the
    // tail. So nodes grow first in first out at the grain of blocks.
    LABRIX_ALWAYS_INLINE void markActive(uint32_t i) {
        const uint32_t b = i >> m_g.sb;
        m_s.active[b] |= uint64_t(1) << (i & ((1u << m_g.sb) - 1));
        if (m_s.queued[b]) return;
        m_s.queued[b] = 1;
        uint32_t slot = m_ring_head + m_ring_count;
        if (slot >= m_ring_room) slot -= m_ring_room;
        m_ring[slot] = b;
        ++m_ring_count;
    }
    LABRIX_ALWAYS_INLINE uint32_t popActive() {
        for (;;) {
            while (m_taken) {
                const uint32_t bit = lowestBit(m_taken);
                m_taken &= m_taken - 1;
                const uint32_t i = m_taken_base | bit;
                if (link(i) != LINK_NONE) return i;
            }
            if (!m_ring_count) return twotree::kNoNode;
            const uint32_t b = m_ring[m_ring_head];
            if (++m_ring_head == m_ring_room) m_ring_head = 0;
            --m_ring_count;
            m_s.queued[b] = 0;
            m_taken = m_s.active[b];
            m_s.active[b] = 0;
            m_taken_base = b << m_g.sb;
            // The next block's records are fetched while this one grows.
            if (m_ring_count) prefetchBlock(m_ring[m_ring_head]);
        }
    }
    // Asks the memory system for a block's node and search records.
    LABRIX_ALWAYS_INLINE void prefetchBlock(uint32_t b) const {
        const char* nodes = reinterpret_cast<const char*>(m_nodes + (static_cast<size_t>(b) << m_g.sb));
        const size_t node_bytes = sizeof(Node) << m_g.sb;
        for (size_t o = 0; o < node_bytes; o += 64) LABRIX_PREFETCH(nodes + o);
        const char* search = reinterpret_cast<const char*>(m_s.search + (static_cast<size_t>(b) << m_g.sb));
        const size_t search_bytes = sizeof(GridSearch) << m_g.sb;
        for (size_t o = 0; o < search_bytes; o += 64) LABRIX_PREFETCH(search + o);
    }
    // A node queued again while it grows is grown once more later, which
    // finds nothing new: cheaper than keeping it off the queue.
    void holdActive(uint32_t) {}
    void releaseActive(uint32_t) {}

    template <class F>
    LABRIX_ALWAYS_INLINE bool forEachArc(uint32_t i, F f) {
        const GridPlace w = GridPlace::of<Nbh::kVolume>(m_g, i);
        Node& ni = m_nodes[i];
        const int32_t li = static_cast<int32_t>(ni.tag >> 8);
        bool stop = false;
        forEachStep<Nbh>([&](auto kc) LABRIX_INLINE_LAMBDA {
            constexpr int k = decltype(kc)::value;
            constexpr GridStep s = Nbh::steps[k];
            if (stop || !w.template exists<s.dx, s.dy, s.dz>()) return;
            const uint32_t j = i + w.template delta<s.dx, s.dy, s.dz>();
            if (outsideRegion(i, j)) return;
            const int32_t lj = static_cast<int32_t>(m_nodes[j].tag >> 8);
            stop = f(j, Arc{static_cast<uint32_t>(k), &ni.flow[k], li, lj, i});
        });
        forEachStep<Nbh>([&](auto kc) LABRIX_INLINE_LAMBDA {
            constexpr int k = decltype(kc)::value;
            constexpr GridStep s = Nbh::steps[k];
            if (stop || !w.template exists<-s.dx, -s.dy, -s.dz>()) return;
            const uint32_t j = i + w.template delta<-s.dx, -s.dy, -s.dz>();
            if (outsideRegion(i, j)) return;
            Node& nj = m_nodes[j];
            const int32_t lj = static_cast<int32_t>(nj.tag >> 8);
            stop = f(j, Arc{static_cast<uint32_t>(K + k), &nj.flow[k], lj, li, j});
        });
        return stop;
    }

    // While a region is solved alone, its arcs to other regions are not there.
    LABRIX_ALWAYS_INLINE bool outsideRegion(uint32_t i, uint32_t j) const {
        if (!m_restricted || (i >> m_g.sb) == (j >> m_g.sb)) return false;
        return (j >> m_g.sb) - m_lo >= m_hi - m_lo;
    }

    LABRIX_ALWAYS_INLINE GridPairCaps caps(const Arc& a) const {
        return m_policy.capsAt(a.code < K ? a.code : a.code - K, a.lf, a.ls, a.fn);
    }
    // i -> j: from the first pixel toward the second is the backward
    // direction (backward capacity plus the flow), the other way forward.
    LABRIX_ALWAYS_INLINE EnergyValue residualOut(uint32_t, const Arc& a) const {
        const GridPairCaps c = caps(a);
        return a.code < K ? c.backward + *a.flow : c.forward - *a.flow;
    }
    LABRIX_ALWAYS_INLINE EnergyValue residualIn(uint32_t, const Arc& a) const {
        const GridPairCaps c = caps(a);
        return a.code < K ? c.forward - *a.flow : c.backward + *a.flow;
    }
    LABRIX_ALWAYS_INLINE EnergyValue push(uint32_t, const Arc& a, EnergyValue x) const {
        return a.code < K ? towardSecond(a, caps(a), x) : towardFirst(a, caps(a), x);
    }
    LABRIX_ALWAYS_INLINE EnergyValue pushIn(uint32_t, const Arc& a, EnergyValue x) const {
        return a.code < K ? towardFirst(a, caps(a), x) : towardSecond(a, caps(a), x);
    }
    LABRIX_ALWAYS_INLINE static uint32_t arcLink(const Arc& a) { return (a.code + 4) << 1; }
    LABRIX_ALWAYS_INLINE static uint32_t reverseLink(const Arc& a) {
        return ((a.code < K ? a.code + K : a.code - K) + 4) << 1;
    }
    LABRIX_ALWAYS_INLINE uint32_t parentIndex(uint32_t i, uint32_t link) const {
        const uint32_t code = (link >> 1) - 4;
        uint32_t j = 0;
        auto at = [&](auto kc) LABRIX_INLINE_LAMBDA {
            constexpr GridStep s = Nbh::steps[decltype(kc)::value];
            j = code < K ? m_g.template stepFrom<s.dx, s.dy, s.dz>(i) : m_g.template stepFrom<-s.dx, -s.dy, -s.dz>(i);
        };
        withStep<Nbh>(code < K ? code : code - K, at);
        return j;
    }
    LABRIX_ALWAYS_INLINE uint32_t parentOf(uint32_t i, uint32_t link, Arc* a) {
        const uint32_t code = (link >> 1) - 4;
        Node& ni = m_nodes[i];
        const int32_t li = static_cast<int32_t>(ni.tag >> 8);
        uint32_t j = 0;
        auto at = [&](auto kc) LABRIX_INLINE_LAMBDA {
            constexpr int k = decltype(kc)::value;
            constexpr GridStep s = Nbh::steps[k];
            if (code < K) {
                j = m_g.template stepFrom<s.dx, s.dy, s.dz>(i);
                const int32_t lj = static_cast<int32_t>(m_nodes[j].tag >> 8);
                *a = Arc{code, &ni.flow[k], li, lj, i};
            } else {
                j = m_g.template stepFrom<-s.dx, -s.dy, -s.dz>(i);
                Node& nj = m_nodes[j];
                const int32_t lj = static_cast<int32_t>(nj.tag >> 8);
                *a = Arc{code, &nj.flow[k], lj, li, j};
            }
        };
        withStep<Nbh>(code < K ? code : code - K, at);
        return j;
    }
    // A waiting orphan's list link, in its stamp field.
    LABRIX_ALWAYS_INLINE uint32_t orphanNext(uint32_t i) const { return static_cast<uint32_t>(m_s.search[i].stamp); }
    LABRIX_ALWAYS_INLINE void setOrphanNext(uint32_t i, uint32_t v) { m_s.search[i].stamp = static_cast<int32_t>(v); }
    bool poll() { return m_policy.poll(); }
    void fail(const char* message) { m_policy.fail(message); }

    // ---- regions ----

    // Makes this flow see the blocks lo .. hi - 1 alone: arcs to other
    // blocks are not there, and its queue lives in their slots of the ring.
    // Flows of disjoint ranges touch disjoint records, so they may run on
    // different threads at once. A region is whole block rows of a 2-D grid
    // (whole block slices of a volume), so its pixels are whole rows
    // rowBegin .. rowEnd - 1, a row being y + Y * z.
    void restrictTo(uint32_t lo, uint32_t hi) {
        m_lo = lo;
        m_hi = hi;
        m_restricted = lo != 0 || hi != m_g.blocks;
        m_ring = m_s.ring + lo;
        m_ring_room = hi - lo;
    }
    uint32_t rangeBegin() const { return m_lo; }
    uint32_t rangeEnd() const { return m_hi; }
    Policy& policy() { return m_policy; }

    // ---- planting a fresh flow ----

    // The padding nodes' records, at the policy's alpha (before any plant).
    void plantPadding() {
        const uint32_t pad = static_cast<uint32_t>(m_policy.alpha()) << 8;
        m_g.forEachPadding([&](uint32_t n) {
            Node& o = m_nodes[n];
            o.terminal = 0;
            o.tag = pad;
            for (int k = 0; k < K; ++k) o.flow[k] = 0;
        });
    }

    enum PlantResult : int32_t { kPlanted = 0, kIrregular = 1, kStopped = 2 };

    // The records of this flow's rows for the labels now: every pixel's net
    // terminal capacity (its data term and its share of its pair terms),
    // flows 0; the flow of every path source -> i -> j -> sink over one arc
    // inside the range pushed (most of a vision move's flow runs along such
    // paths, and pushing them here costs a few operations a pair, where the
    // search would grow a tree step to find each); then the nodes with a
    // terminal residual left hang from their terminal. kIrregular, with the
    // records half written, at a pair term that is not regular; kStopped
    // when a poll says so.
    PlantResult plant() {
        const int32_t alpha = m_policy.alpha();
        int32_t variables = 0;
        const int32_t* lab = m_policy.labels();
        const int64_t row_lo = rowBegin(), row_hi = rowEnd();
        const int64_t X = m_g.X, Y = m_g.Y;
        bool ok = true;
        for (int64_t r = row_lo; r < row_hi; ++r) {
            const int32_t y = static_cast<int32_t>(r % Y), z = static_cast<int32_t>(r / Y);
            const GridRow<Nbh> row(m_shape, y, z);
            const uint32_t row_node = m_g.rowNode(static_cast<uint32_t>(y), static_cast<uint32_t>(z));
            int32_t p = static_cast<int32_t>(r * X);
            for (int32_t x = 0; x < m_g.X; ++x, ++p) {
                const uint32_t n = row_node + m_g.columnPart(static_cast<uint32_t>(x));
                const int32_t lp = lab[p];
                variables += lp != alpha;
                Node& o = m_nodes[n];
                EnergyValue r_p = m_policy.dataTerm(p, lp);
                GridPairTerm back[K];
                forEachStep<Nbh>([&](auto kc) LABRIX_INLINE_LAMBDA {
                    constexpr int k = decltype(kc)::value;
                    o.flow[k] = 0;
                    if (!ok || !row.template ahead<k>(x)) return;
                    const int32_t q = p + m_shape.template step<Nbh, k>();
                    GridPairTerm t{0, 0, 0, 0};
                    ok = m_policy.template pairTerm<k>(lp, lab[q], p, t);
                    r_p += t.to_first;
                });
                forEachStep<Nbh>([&](auto kc) LABRIX_INLINE_LAMBDA {
                    constexpr int k = decltype(kc)::value;
                    back[k] = GridPairTerm{0, 0, 0, 0};
                    if (!ok || !row.template behind<k>(x)) return;
                    const int32_t e = p - m_shape.template step<Nbh, k>();
                    ok = m_policy.template pairTerm<k>(lab[e], lp, e, back[k]);
                    r_p += back[k].to_second;
                });
                if (!ok) return kIrregular;
                o.terminal = r_p;
                o.tag = static_cast<uint32_t>(lp) << 8;
                // Both ends of every pair with an earlier pixel of the range
                // are complete now: push its direct path.
                const GridPlace w = GridPlace::of<Nbh::kVolume>(m_g, n);
                forEachStep<Nbh>([&](auto kc) LABRIX_INLINE_LAMBDA {
                    constexpr int k = decltype(kc)::value;
                    constexpr GridStep s = Nbh::steps[k];
                    if (!row.template behind<k>(x) || r - (s.dy + Y * s.dz) < row_lo) return;
                    const uint32_t e = n + w.template delta<-s.dx, -s.dy, -s.dz>();
                    pushDirect(m_nodes[e], o, m_nodes[e].flow[k], back[k].forward, back[k].backward);
                });
            }
            if (((r - row_lo) & 63) == 63 && !m_policy.poll()) return kStopped;
        }
        linkTerminalNodes();
        m_variables = variables;
        return kPlanted;
    }
    // The pixels the last plant found in the move (not at the padding label).
    int32_t plantedVariables() const { return m_variables; }

    // Queues the terminal-linked nodes of the range, blocks last first:
    // measured on stereo pairs and segmentations, the search then does
    // about a twentieth less growth and adoption than in index order.
    void queueTerminalNodes() {
        for (uint32_t b = m_hi; b-- > m_lo;) queueTerminalBlock(b);
    }

    // For a range that joins two solved ranges at block mid (lo .. mid - 1
    // and mid .. hi - 1): queues every tree node with an arc across mid,
    // the only arcs that no growth has looked at. The two ranges' flows and
    // trees are those of the joined range too (a tree arc stays a residual
    // arc), so the solve goes on from them.
    void queueSeam(uint32_t mid) {
        const uint32_t slab = m_g.slabBlocks();
        const uint32_t from = mid - m_lo > slab ? mid - slab : m_lo;
        const uint32_t to = m_hi - mid > slab ? mid + slab : m_hi;
        const uint32_t size = 1u << m_g.sb;
        for (uint32_t b = from; b < to; ++b)
            for (uint32_t l = 0; l < size; ++l) {
                const uint32_t i = (b << m_g.sb) | l;
                if (link(i) == LINK_NONE) continue;
                const bool below = b < mid;
                bool across = false;
                forEachNeighbour(i, [&](uint32_t j) { across |= ((j >> m_g.sb) < mid) != below; });
                if (across) markActive(i);
            }
    }

    // ---- bringing a kept flow up to date ----

    // Replaces the terms of every changed pixel (ascending indices whose
    // label differs from their tag's) and of every pair it takes part in
    // (once for a pair of two changed pixels), takes the labels into the
    // tags, and repairs the trees around every node whose residual or arcs
    // changed (two_tree_solver.h's invariants). A flow beyond its pair's new
    // capacities is cut back to them: the difference leaves the pair's
    // second pixel to the sink, or reaches it from the source, and the
    // reverse at its first pixel (both terminal capacities of each node rise
    // by the same amount, which adds a constant to every cut), so every
    // residual stays its net capacity less its net outflow. False at a term
    // that is not regular, with the flow half brought up to date.
    template <class Solver>
    bool update(const int32_t* changed, int32_t count, Solver& solver) {
        const int32_t* lab = m_policy.labels();
        GridCursor at(m_g.X, m_g.Y);
        GridRow<Nbh> row(m_shape, 0, 0);
        uint32_t row_node = m_g.rowNode(0, 0);
        for (int32_t c = 0; c < count; ++c) {
            const int32_t p = changed[c];
            if (at.moveTo(p)) {
                row = GridRow<Nbh>(m_shape, at.y, at.z);
                row_node = m_g.rowNode(static_cast<uint32_t>(at.y), static_cast<uint32_t>(at.z));
            }
            const int32_t x = at.x(p);
            const uint32_t n = row_node + m_g.columnPart(static_cast<uint32_t>(x));
            const GridPlace w = GridPlace::of<Nbh::kVolume>(m_g, n);
            Node& o = m_nodes[n];
            const int32_t before = static_cast<int32_t>(o.tag >> 8);
            const int32_t now = lab[p];
            o.terminal += m_policy.dataTerm(p, now) - m_policy.dataTerm(p, before);
            bool ok = true;
            forEachStep<Nbh>([&](auto kc) LABRIX_INLINE_LAMBDA {
                constexpr int k = decltype(kc)::value;
                constexpr GridStep s = Nbh::steps[k];
                if (!ok || !row.template ahead<k>(x)) return;
                const int32_t q = p + m_shape.template step<Nbh, k>();
                Node& oq = m_nodes[n + w.template delta<s.dx, s.dy, s.dz>()];
                ok = replacePair<k>(o, oq, p, before, static_cast<int32_t>(oq.tag >> 8), now, lab[q]);
            });
            forEachStep<Nbh>([&](auto kc) LABRIX_INLINE_LAMBDA {
                constexpr int k = decltype(kc)::value;
                constexpr GridStep s = Nbh::steps[k];
                if (!ok || !row.template behind<k>(x)) return;
                const int32_t e = p - m_shape.template step<Nbh, k>();
                Node& oe = m_nodes[n + w.template delta<-s.dx, -s.dy, -s.dz>()];
                const int32_t le = static_cast<int32_t>(oe.tag >> 8);
                // A changed first pixel replaced the pair on its own visit.
                if (le != lab[e]) return;
                ok = replacePair<k>(oe, o, e, le, before, le, now);
            });
            if (!ok) return false;
            if ((c & 0xffff) == 0xffff) m_policy.poll();
        }
        // The tags take the labels now, then every node whose terms changed
        // is repaired once (the mark bit says it was).
        forEachChanged(changed, count, [&](uint32_t n, int32_t p) {
            m_nodes[n].tag = (static_cast<uint32_t>(lab[p]) << 8) | (m_nodes[n].tag & 0xff);
        });
        auto once = [&](uint32_t u) {
            if (m_nodes[u].tag & kGridMark) return;
            m_nodes[u].tag |= kGridMark;
            repair(u, solver);
        };
        forEachChanged(changed, count, [&](uint32_t n, int32_t) {
            once(n);
            forEachNeighbour(n, [&](uint32_t j) { once(j); });
        });
        forEachChanged(changed, count, [&](uint32_t n, int32_t) {
            m_nodes[n].tag &= ~kGridMark;
            forEachNeighbour(n, [&](uint32_t j) { m_nodes[j].tag &= ~kGridMark; });
        });
        return true;
    }

    // Restores the trees at node n after its terminal residual alone
    // changed (a data cost did; no arc did), or leaves it for later (true):
    // twotree::restoreTerminal.
    template <class Solver>
    bool repairTerminal(uint32_t n, Solver& solver, bool defer) {
        return twotree::restoreTerminal(*this, solver, n, defer, [&] { repair(n, solver); });
    }
    // A node of a tree hangs from its terminal now, in the same tree: it
    // joins nothing.
    LABRIX_ALWAYS_INLINE void hangFromTerminal(uint32_t i, uint32_t l) {
        m_nodes[i].tag = (m_nodes[i].tag & ~kGridLinkBits) | l;
    }

    // Records, in joined (room for room nodes), every node hung in the
    // source tree from now on; past room, joinedOverflow() says so.
    void trackJoins(uint32_t* joined, uint32_t room) {
        m_joined = joined;
        m_joined_count = 0;
        m_joined_room = room;
    }
    uint32_t joinedCount() const { return m_joined_count; }
    bool joinedOverflow() const { return m_joined_count > m_joined_room; }
    const uint32_t* joined() const { return m_joined; }

    // Whether node n ended on the source side of the cut.
    LABRIX_ALWAYS_INLINE bool inSourceTree(uint32_t n) const {
        const uint32_t l = link(n);
        return l != LINK_NONE && !(l & LINK_SINK_TREE);
    }

    // Calls f(p, n) for every node n of the range on the source side of the
    // cut whose label (in its tag) is not label, with its pixel p; in node
    // order, so the records stream.
    template <class F>
    void forEachSourceNode(int32_t label, F&& f) const {
        const uint32_t size = 1u << m_g.sb;
        const uint32_t skip = static_cast<uint32_t>(label);
        for (uint32_t b = m_lo; b < m_hi; ++b) {
            const Node* o = m_nodes + (static_cast<size_t>(b) << m_g.sb);
            for (uint32_t l = 0; l < size; ++l) {
                const uint32_t tag = o[l].tag;
                const uint32_t link = tag & kGridLinkBits;
                if ((tag >> 8) == skip || link == LINK_NONE || (link & LINK_SINK_TREE)) continue;
                const uint32_t n = (b << m_g.sb) | l;
                f(m_g.pixelOf(n), n);
            }
        }
    }


private:
    LABRIX_ALWAYS_INLINE static EnergyValue towardFirst(const Arc& a, GridPairCaps c, EnergyValue x) {
        EnergyValue& f = *a.flow;
        if (x >= c.forward - f) {
            f = c.forward;
            return 0;
        }
        f += x;
        return c.forward - f;
    }
    LABRIX_ALWAYS_INLINE static EnergyValue towardSecond(const Arc& a, GridPairCaps c, EnergyValue x) {
        EnergyValue& f = *a.flow;
        if (x >= c.backward + f) {
            f = -c.backward;
            return 0;
        }
        f -= x;
        return c.backward + f;
    }

    // The direct path over the pair of first node y and second node x with
    // flow f (second -> first) and the given capacities.
    LABRIX_ALWAYS_INLINE static void pushDirect(Node& y, Node& x, EnergyValue& f, EnergyValue forward,
                                                EnergyValue backward) {
        EnergyValue& ry = y.terminal;
        EnergyValue& rx = x.terminal;
        if (rx > 0 && ry < 0) {
            // source -> x -> y -> sink over the forward residual.
            EnergyValue v = forward - f;
            if (rx < v) v = rx;
            if (-ry < v) v = -ry;
            if (!(v > 0)) return;
            f = (v >= forward - f) ? forward : f + v;
            rx -= v;
            ry += v;
        } else if (rx < 0 && ry > 0) {
            EnergyValue v = backward + f;
            if (ry < v) v = ry;
            if (-rx < v) v = -rx;
            if (!(v > 0)) return;
            f = (v >= backward + f) ? -backward : f - v;
            ry -= v;
            rx += v;
        }
    }

    // Every node of the range with a terminal residual hangs from its
    // terminal.
    void linkTerminalNodes() {
        const size_t end = static_cast<size_t>(m_hi) << m_g.sb;
        for (size_t n = static_cast<size_t>(m_lo) << m_g.sb; n < end; ++n) {
            const EnergyValue r = m_nodes[n].terminal;
            if (r == 0) continue;
            m_nodes[n].tag = (m_nodes[n].tag & ~kGridLinkBits) | LINK_TERMINAL | (r < 0 ? LINK_SINK_TREE : 0);
        }
    }

    void queueTerminalBlock(uint32_t b) {
        const uint32_t size = 1u << m_g.sb;
        uint64_t mask = 0;
        const Node* o = m_nodes + (static_cast<size_t>(b) << m_g.sb);
        for (uint32_t l = 0; l < size; ++l)
            if (twotree::isTerminalLink(o[l].tag & kGridLinkBits)) mask |= uint64_t(1) << l;
        if (!mask) return;
        m_s.active[b] |= mask;
        if (m_s.queued[b]) return;
        m_s.queued[b] = 1;
        uint32_t slot = m_ring_head + m_ring_count;
        if (slot >= m_ring_room) slot -= m_ring_room;
        m_ring[slot] = b;
        ++m_ring_count;
    }

    // The pixel rows of the range (block rows of a 2-D grid, block slices of
    // a volume).
    int64_t rowBegin() const { return rowOfBlock(m_lo); }
    int64_t rowEnd() const {
        const int64_t end = rowOfBlock(m_hi);
        const int64_t rows = static_cast<int64_t>(m_g.Y) * m_g.Z;
        return end < rows ? end : rows;
    }
    int64_t rowOfBlock(uint32_t b) const { return m_g.slabRow(b / m_g.slabBlocks()); }

    // Replaces the term of the pair of first node oy (pixel e) and second
    // node ox, from labels (e_before, x_before) to (e_now, x_now).
    template <int k>
    bool replacePair(Node& oy, Node& ox, int32_t e, int32_t e_before, int32_t x_before, int32_t e_now, int32_t x_now) {
        GridPairTerm before{0, 0, 0, 0}, now{0, 0, 0, 0};
        m_policy.template pairTerm<k>(e_before, x_before, e, before);
        if (!m_policy.template pairTerm<k>(e_now, x_now, e, now)) return false;
        EnergyValue& ry = oy.terminal;
        EnergyValue& rx = ox.terminal;
        ry += now.to_first - before.to_first;
        rx += now.to_second - before.to_second;
        EnergyValue& f = oy.flow[k];
        if (f > now.forward) {
            const EnergyValue excess = f - now.forward;
            f = now.forward;
            rx += excess;
            ry -= excess;
        } else if (f < -now.backward) {
            const EnergyValue excess = -now.backward - f;
            f = -now.backward;
            rx -= excess;
            ry += excess;
        }
        return true;
    }

    // Calls f(n, p) for the changed pixels' nodes.
    template <class F>
    void forEachChanged(const int32_t* changed, int32_t count, F&& f) const {
        GridCursor at(m_g.X, m_g.Y);
        uint32_t row_node = m_g.rowNode(0, 0);
        for (int32_t c = 0; c < count; ++c) {
            const int32_t p = changed[c];
            if (at.moveTo(p)) row_node = m_g.rowNode(static_cast<uint32_t>(at.y), static_cast<uint32_t>(at.z));
            f(row_node + m_g.columnPart(static_cast<uint32_t>(at.x(p))), p);
        }
    }

    template <class F>
    void forEachNeighbour(uint32_t i, F&& f) const {
        const GridPlace w = GridPlace::of<Nbh::kVolume>(m_g, i);
        forEachStep<Nbh>([&](auto kc) {
            constexpr GridStep s = Nbh::steps[decltype(kc)::value];
            if (w.template exists<s.dx, s.dy, s.dz>()) f(i + w.template delta<s.dx, s.dy, s.dz>());
            if (w.template exists<-s.dx, -s.dy, -s.dz>()) f(i + w.template delta<-s.dx, -s.dy, -s.dz>());
        });
    }

    // Restores the trees' invariants at node u, whose residual or arcs may
    // have changed: hung from its terminal exactly when its residual is
    // nonzero, otherwise a tree arc with residual toward it from its parent
    // (source tree) or toward its parent (sink tree), or an orphan. It ends
    // active whatever tree it is in or adopted by, since its arcs may now
    // lead out of its tree. A node that changes tree takes its neighbours
    // with it into the active queue (a passive neighbour of its old tree may
    // now have a residual arc out of that tree, which only its own growth is
    // sure to find), and its children in its old tree lose their parent.
    template <class Solver>
    void repair(uint32_t u, Solver& solver) {
        const EnergyValue r = m_nodes[u].terminal;
        const uint32_t l = link(u);
        if (r != 0) {
            const uint32_t want = LINK_TERMINAL | (r < 0 ? LINK_SINK_TREE : 0);
            if (l != want) {
                if (l != LINK_NONE && twotree::treeOf(l) != twotree::treeOf(want)) {
                    const uint32_t old_tree = twotree::treeOf(l);
                    forEachArc(u, [&](uint32_t j, const Arc& a) {
                        const uint32_t jl = link(j);
                        if (jl == LINK_NONE) return false;
                        if (twotree::isArcLink(jl) && twotree::treeOf(jl) == old_tree &&
                            (jl & ~LINK_SINK_TREE) == reverseLink(a))
                            solver.makeOrphan(j);
                        markActive(j);
                        return false;
                    });
                }
                setLink(u, want);
            }
        } else if (twotree::isTerminalLink(l)) {
            solver.makeOrphan(u);
        } else if (twotree::isArcLink(l)) {
            const uint32_t tree = twotree::treeOf(l);
            Arc a;
            const uint32_t parent = parentOf(u, l, &a);
            const uint32_t parent_link = link(parent);
            const EnergyValue toward = tree ? residualOut(u, a) : residualIn(u, a);
            if (parent_link == LINK_NONE || twotree::treeOf(parent_link) != tree || !(toward > 0))
                solver.makeOrphan(u);
        }
        if (link(u) != LINK_NONE) markActive(u);
    }

    const GridBlocks& m_g;
    GridShape m_shape;
    Node* m_nodes;
    GridFlowScratch& m_s;
    Policy m_policy;
    uint32_t* m_ring;        // the range's slots of the scratch's ring
    uint32_t m_ring_room;
    uint32_t m_ring_head;
    uint32_t m_ring_count;
    int32_t m_variables;
    uint32_t m_lo;  // the blocks this flow sees: m_lo .. m_hi - 1
    uint32_t m_hi;
    bool m_restricted;  // arcs to blocks outside the range are left out
    uint64_t m_taken;  // the nodes of the block taken off the queue, not grown yet
    uint32_t m_taken_base;
    uint32_t* m_joined;
    uint32_t m_joined_count;
    uint32_t m_joined_room;
};

#endif
