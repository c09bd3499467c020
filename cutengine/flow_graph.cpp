#include "cutengine/flow_graph.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const uintptr_t kBlockAlign = 64;

uintptr_t alignUp(uintptr_t p, uintptr_t align) { return (p + align - 1) & ~(align - 1); }

}  // namespace

// The object keeps the allocator's address in the word just before itself.
void* FlowGraph::allocateObject(size_t bytes, FlowErrorFn error_fn) {
    void* raw = PersistentHeap::allocateCallScoped(bytes + sizeof(void*) + 7);
    if (!raw) {
        if (error_fn) error_fn("Not enough memory!");
        std::exit(1);
    }
    uintptr_t p = alignUp(reinterpret_cast<uintptr_t>(raw) + sizeof(void*), 8);
    reinterpret_cast<void**>(p)[-1] = raw;
    return reinterpret_cast<void*>(p);
}

void FlowGraph::operator delete(void* p) noexcept {
    if (p) PersistentHeap::releaseCallScoped(static_cast<void**>(p)[-1]);
}

FlowGraph::FlowGraph(FlowErrorFn error_fn)
    : m_nodes(nullptr),
      m_arcs(nullptr),
      m_in(nullptr),
      m_nodes_raw(nullptr),
      m_arcs_raw(nullptr),
      m_in_raw(nullptr),
      m_node_count(0),
      m_node_capacity(0),
      m_arc_count(0),
      m_arc_capacity(0),
      m_last_tail(0),
      m_tails_sorted(true),
      m_tails_reversed(true),
      m_error_fn(error_fn),
      m_poll_fn(nullptr),
      m_capacity_bound(0),
      m_flow(0),
      m_drain_head(nullptr),
      m_fill_head(nullptr),
      m_drain_tail(nullptr),
      m_fill_tail(nullptr),
      m_orphan_top(0),
      m_orphan_head(0),
      m_orphan_tail(0),
      m_step(0) {
}

FlowGraph::~FlowGraph() {
    if (m_nodes_raw) PersistentHeap::releaseCallScoped(m_nodes_raw);
    if (m_arcs_raw) PersistentHeap::releaseCallScoped(m_arcs_raw);
    if (m_in_raw) PersistentHeap::releaseCallScoped(m_in_raw);
}

void FlowGraph::fail(const char* message) const {
    if (m_error_fn) m_error_fn(message);
    std::exit(1);
}

void* FlowGraph::allocateAligned(size_t bytes, void** raw) const {
    void* p = PersistentHeap::allocateCallScoped(bytes + kBlockAlign - 1);
    if (!p) fail("Not enough memory!");
    *raw = p;
    return reinterpret_cast<void*>(alignUp(reinterpret_cast<uintptr_t>(p), kBlockAlign));
}

// The new block is complete before the old one goes, so a host that ends
// the call inside the allocation leaves the graph as it was. An empty graph
// (one that was cleared for the next build) has nothing to keep, so its old
// block goes first and the two never coexist: the peak of a run of graphs
// built in one object is that of its largest graph.
void FlowGraph::setNodeCapacity(int64_t capacity) {
    if (m_node_count == 0 && m_nodes_raw) {
        PersistentHeap::releaseCallScoped(m_nodes_raw);
        m_nodes = nullptr;
        m_nodes_raw = nullptr;
        m_node_capacity = 0;
    }
    void* raw;
    FlowNode* nodes = static_cast<FlowNode*>(allocateAligned(sizeof(FlowNode) * static_cast<size_t>(capacity), &raw));
    if (m_node_count) std::memcpy(nodes, m_nodes, sizeof(FlowNode) * m_node_count);
    if (m_nodes_raw) PersistentHeap::releaseCallScoped(m_nodes_raw);
    m_nodes = nodes;
    m_nodes_raw = raw;
    m_node_capacity = static_cast<uint32_t>(capacity);
}

void FlowGraph::setArcCapacity(int64_t capacity) {
    if (m_arc_count == 0 && m_arcs_raw) {
        PersistentHeap::releaseCallScoped(m_arcs_raw);
        PersistentHeap::releaseCallScoped(m_in_raw);
        m_arcs = nullptr;
        m_in = nullptr;
        m_arcs_raw = nullptr;
        m_in_raw = nullptr;
        m_arc_capacity = 0;
    }
    void* raw_arcs;
    void* raw_in;
    FlowArc* arcs = static_cast<FlowArc*>(allocateAligned(sizeof(FlowArc) * static_cast<size_t>(capacity), &raw_arcs));
    // Should the second block be refused, the first goes back before the
    // failure is reported; a host that ends the call there frees it itself.
    void* p = PersistentHeap::allocateCallScoped(sizeof(InArcRef) * static_cast<size_t>(capacity) + kBlockAlign - 1);
    if (!p) {
        PersistentHeap::releaseCallScoped(raw_arcs);
        fail("Not enough memory!");
    }
    raw_in = p;
    InArcRef* in = reinterpret_cast<InArcRef*>(alignUp(reinterpret_cast<uintptr_t>(p), kBlockAlign));
    if (m_arc_count) {
        std::memcpy(arcs, m_arcs, sizeof(FlowArc) * m_arc_count);
        std::memcpy(in, m_in, sizeof(InArcRef) * m_arc_count);
    }
    if (m_arcs_raw) PersistentHeap::releaseCallScoped(m_arcs_raw);
    if (m_in_raw) PersistentHeap::releaseCallScoped(m_in_raw);
    m_arcs = arcs;
    m_in = in;
    m_arcs_raw = raw_arcs;
    m_in_raw = raw_in;
    m_arc_capacity = static_cast<uint32_t>(capacity);
}

void FlowGraph::growNodes(int64_t needed) {
    if (needed > static_cast<int64_t>(kMaxNodes) + 1) fail("Too many nodes for one graph (more than 2^31 - 2)");
    int64_t capacity = 2 * static_cast<int64_t>(m_node_capacity);
    if (capacity < 1024) capacity = 1024;
    if (capacity < needed) capacity = needed;
    if (capacity > static_cast<int64_t>(kMaxNodes) + 1) capacity = static_cast<int64_t>(kMaxNodes) + 1;
    setNodeCapacity(capacity);
}

void FlowGraph::growArcs(int64_t needed) {
    if (needed > static_cast<int64_t>(kMaxArcs)) fail("Too many edges for one graph (more than 2^30 - 3)");
    int64_t capacity = 2 * static_cast<int64_t>(m_arc_capacity);
    if (capacity < 1024) capacity = 1024;
    if (capacity < needed) capacity = needed;
    if (capacity > static_cast<int64_t>(kMaxArcs)) capacity = static_cast<int64_t>(kMaxArcs);
    setArcCapacity(capacity);
}

// Room for exactly what is announced (nodes: plus the sentinel record), so
// that a graph built to its hint ends with one block per kind and no slack.
void FlowGraph::reserve(int64_t nodes, int64_t edges) {
    if (nodes > 0) {
        int64_t needed = static_cast<int64_t>(m_node_count) + nodes + 1;
        if (needed > static_cast<int64_t>(kMaxNodes) + 1) fail("Too many nodes for one graph (more than 2^31 - 2)");
        if (needed > static_cast<int64_t>(m_node_capacity)) setNodeCapacity(needed);
    }
    if (edges > 0) {
        int64_t needed = static_cast<int64_t>(m_arc_count) + edges;
        if (needed > static_cast<int64_t>(kMaxArcs)) fail("Too many edges for one graph (more than 2^30 - 3)");
        if (needed > static_cast<int64_t>(m_arc_capacity)) setArcCapacity(needed);
    }
}

void FlowGraph::clear() {
    m_node_count = 0;
    m_arc_count = 0;
    m_last_tail = 0;
    m_tails_sorted = true;
    m_tails_reversed = true;
    m_capacity_bound = 0;
    m_flow = 0;
    m_orphan_top = m_orphan_head = m_orphan_tail = 0;
}

void FlowGraph::setTerminalWeights(NodeId node, EnergyValue source, EnergyValue sink) {
    m_capacity_bound += std::fabs(static_cast<double>(source)) + std::fabs(static_cast<double>(sink));
    EnergyValue m = source < sink ? source : sink;
    m_flow += m;
    m_nodes[node].terminal_residual = source - sink;
}

// The bound covers what a solve can form: a terminal residual is at most the
// magnitudes given to its node, an arc pair's two residuals always add up to
// what was given to it, and the flow is at most the sum of all of them.
void FlowGraph::checkCapacityBound() const {
    if (m_capacity_bound <= kCapacityLimit) return;  // false for NaN too
    char message[160];
    std::snprintf(message, sizeof message,
                  "The move's costs are too large for single precision (capacities sum to %g); scale the costs down",
                  m_capacity_bound);
    fail(message);
}
