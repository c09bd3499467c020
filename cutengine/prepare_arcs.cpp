// Arc storage preparation: turns the append-order arc block of a built
// graph into one contiguous out-run per node, in node order, in place, and
// fills the in-arc block with one contiguous in-run per node. Once the
// out-runs are laid out it saturates the direct paths (maxflow.cpp), and
// its last pass over the nodes plants the search trees, which saves the
// solver a pass of its own.
//
// While building, a node's out_begin and in_begin count its arcs; their
// running sums give each run's end. The arcs are then moved by following
// the cycles of the permutation from append position to run position: each
// arc is read and written once, each run is filled from its end (out_begin
// steps down one slot per arc, so afterwards it is the run's start). The
// in-arc slot paired with an arc slot names the tail of the arc that still
// sits there, so it tells whose run a displaced arc belongs to, and it is
// set to kMoved once that arc has left: no extra array is needed. A walk
// that meets a kMoved slot has come back to the slot it started from (every
// other slot it could meet is the destination of exactly one arc, already
// placed). Builders that add each node's arcs together, in node order (the
// grids of vision problems), give a permutation that only reorders arcs
// inside a node's run, so the walks are short and the sweep sequential.
// The in-runs are then filled from their ends while the out-runs are read
// backwards, so each in-run lists its arcs in order of their tails, in the
// order the tails' own runs hold them.
// When the arcs were added in order of their tails (FlowGraph tracks it),
// they already lie in their runs, in append order: the permutation is the
// identity and is skipped, and the arcs are only read while the in-runs
// are filled (an arc holds its head as a distance from its tail from the
// start, so moving it never changes it), so arc preparation is one pass
// over the nodes and one over the arcs. Arcs added in descending order of
// their tails (a builder that walks its pixels from the last) lie in
// their runs in reverse: one sequential reversal of the block puts them in
// order, each run's arcs in reverse append order, which the solver does not
// mind (the cut does not depend on the order of a node's arcs).
#include "cutengine/flow_graph.h"

namespace {

const uint32_t kMoved = UINT32_MAX;  // never a node index (kMaxNodes)
const int kWalks = 256;

// One cycle walk in progress: the arc it carries, its tail, and the slot
// it goes to once the tail's cursor has been read.
struct ArcWalk {
    FlowArc carried;
    uint32_t tail;
    uint32_t dest;
    bool waits_for_tail;
};

}  // namespace

// Plants node n in its terminal's tree, or leaves it free. Arc preparation
// calls it for every node in its last pass, from the last node to the
// first, so each node is put in front of the active queue: the queue then
// holds the terminal-linked nodes in ascending order.
inline void FlowGraph::initTreeNode(FlowNode* n) {
    n->stamp = 0;
    if (n->terminal_residual == 0) {
        n->tree_link = LINK_NONE;
        n->queue_next = 0;
        return;
    }
    n->tree_link = LINK_TERMINAL | (n->terminal_residual < 0 ? LINK_SINK_TREE : 0);
    n->depth = 1;
    if (m_fill_head) {
        n->queue_next = static_cast<uint32_t>(m_fill_head - m_nodes) + 1;
    } else {
        n->queue_next = static_cast<uint32_t>(n - m_nodes) + 1;
        m_fill_tail = n;
    }
    m_fill_head = n;
}

// Moves every arc into its tail's run by following the permutation cycles.
// One walk at a time would take a cache miss per step, each behind the one
// before (an arc's destination depends on its tail's cursor, which depends
// on the arc just read). Up to kWalks walks therefore run interleaved, each
// in two phases: the first waits for the tail's record, the second for the
// destination slot, both prefetched one round earlier, so that many misses
// are in flight at once. The walks cannot disturb each other: a walk picks
// up a slot's arc in the same step in which it finds the slot unmoved, each
// slot is the destination of exactly one arc, and a kMoved slot that a walk
// reaches is the hole another walk (or itself) started from, which it fills
// and ends in; the walk that started there ends at the next hole along the
// cycle. The walk states take one call-scoped block.
void FlowGraph::moveArcs() {
    FlowNode* const nodes = m_nodes;
    FlowArc* const arcs = m_arcs;
    InArcRef* const in = m_in;
    const uint32_t arc_count = m_arc_count;
    void* raw;
    ArcWalk* walks = static_cast<ArcWalk*>(allocateAligned(sizeof(ArcWalk) * kWalks, &raw));
    uint32_t scan = 0;
    // Picks up the arc of the next unmoved slot into w.
    auto start = [&](ArcWalk& w) -> bool {
        for (; scan < arc_count; ++scan) {
            const uint32_t tail = in[scan];
            if (tail == kMoved) continue;
            in[scan] = kMoved;
            w.carried = arcs[scan];
            w.tail = tail;
            w.waits_for_tail = true;
            LABRIX_PREFETCH_FOR_WRITE(nodes + tail);
            ++scan;
            return true;
        }
        return false;
    };
    int active = 0;
    while (active < kWalks && start(walks[active])) ++active;
    while (active > 0) {
        for (int k = 0; k < active; ++k) {
            ArcWalk& w = walks[k];
            if (w.waits_for_tail) {
                w.dest = --nodes[w.tail].out_begin;
                LABRIX_PREFETCH_FOR_WRITE(arcs + w.dest);
                LABRIX_PREFETCH_FOR_WRITE(in + w.dest);
                w.waits_for_tail = false;
                continue;
            }
            const uint32_t next_tail = in[w.dest];
            if (next_tail == kMoved) {
                arcs[w.dest] = w.carried;
                if (!start(w)) {
                    w = walks[--active];
                    --k;
                }
                continue;
            }
            in[w.dest] = kMoved;
            FlowArc saved = arcs[w.dest];
            arcs[w.dest] = w.carried;
            w.carried = saved;
            w.tail = next_tail;
            w.waits_for_tail = true;
            LABRIX_PREFETCH_FOR_WRITE(nodes + next_tail);
        }
    }
    PersistentHeap::releaseCallScoped(raw);
}

void FlowGraph::prepareArcs() {
    if (m_node_count + 1 > m_node_capacity) growNodes(static_cast<int64_t>(m_node_count) + 1);
    m_drain_head = m_drain_tail = nullptr;
    m_fill_head = m_fill_tail = nullptr;
    m_step = 0;
    FlowNode* const nodes = m_nodes;
    FlowArc* const arcs = m_arcs;
    InArcRef* const in = m_in;
    const uint32_t node_count = m_node_count;
    const uint32_t arc_count = m_arc_count;

    if (m_tails_reversed && !m_tails_sorted) {
        for (uint32_t lo = 0, hi = arc_count; lo + 1 < hi; ++lo, --hi) {
            const FlowArc t = arcs[lo];
            arcs[lo] = arcs[hi - 1];
            arcs[hi - 1] = t;
        }
    }
    const bool in_place = m_tails_sorted || m_tails_reversed;
    // Out-runs: from the counts, each run's start when the arcs already lie
    // in their runs, else each run's end, which moveArcs steps down to the
    // start. In-runs: each run's end.
    uint32_t out_sum = 0;
    uint32_t in_end = 0;
    for (uint32_t i = 0; i < node_count; ++i) {
        const uint32_t count = nodes[i].out_begin;
        nodes[i].out_begin = in_place ? out_sum : out_sum + count;
        out_sum += count;
        in_end += nodes[i].in_begin;
        nodes[i].in_begin = in_end;
    }
    // The sentinel bounds the last node's runs.
    nodes[node_count].out_begin = arc_count;
    nodes[node_count].in_begin = arc_count;

    if (!in_place) moveArcs();
    pushDirectPaths();

    for (uint32_t i = node_count; i-- > 0;) {
        const uint32_t begin = nodes[i].out_begin;
        for (uint32_t a = nodes[i + 1].out_begin; a-- > begin;) {
            const uint32_t head = i + static_cast<uint32_t>(arcs[a].head_delta);
            in[--nodes[head].in_begin] = a;
        }
        initTreeNode(nodes + i);
    }
}
