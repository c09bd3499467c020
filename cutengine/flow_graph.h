// FlowGraph: a directed graph with an implicit source and sink, built once,
// solved once by maxflow() and then asked for each node's side of the cut.
//
// Storage. One block per kind: node records (32 bytes), arcs (12 bytes: the
// head as an index distance and the two residuals of the pair) and in-arc
// entries (4 bytes, an arc index), so an arc pair costs 16 bytes with its
// in-arc entry. A node handle is the node's 32-bit index. reserve() sizes
// the blocks once for a caller that knows what is coming; otherwise a full
// block is replaced by one twice its size (one allocation per doubling,
// none per element). While building, a node only counts its out- and
// in-arcs, an arc holds its head as a distance from its tail, and the
// in-arc entry in the same slot holds its tail's index. maxflow() first lays the arcs out in place
// into one contiguous run per node, in node order (prepare_arcs.cpp), so a
// node's run ends where the next node's begins (a sentinel record follows
// the last node), and then runs the two-search-tree augmenting-path method
// (maxflow.cpp). Any number of arcs may meet at one node.
//
// Terminal capacities are kept as one net value per node: the part that is
// paid on either side of the cut, min(source, sink), is folded into m_flow at
// once, so m_flow always equals the folded constant plus the flow pushed.
//
// Invariants: blocks sit at addresses aligned to 64 bytes, whatever the
// allocator returns, so a node record never straddles a cache line; every
// block keeps the allocator's address for release. Node indices stay below
// kMaxNodes and arc indices below kMaxArcs, so every index and every tree
// link fits its 32-bit field (building refuses more, through the error
// callback). All memory is call-scoped PersistentHeap memory: a graph lives
// inside one host call, and the host frees what a failed call leaves behind.
// Every failure goes through the error callback, then exit(1) if it returns;
// nothing here throws or returns an error code.
//
// Range: m_capacity_bound is the sum, in double, of the magnitudes of every
// capacity handed to addEdge and set/addTerminalWeights (Inf or NaN when a
// capacity was not finite or a term overflowed). Every residual, terminal
// residual and flow the solver forms is bounded by it, so maxflow() refuses
// a graph whose bound is past kCapacityLimit before it starts, and the
// solver never meets a value that is not finite.
//
// Interrupts: an optional poll hook, set by the caller, is called once
// before the first growth step and then every kPollPeriod steps; it may end
// the call (through the host) and must return otherwise. The engine knows
// nothing of the host; the hook is how a long solve stays interruptible.
//
// clear() empties a graph, solved or not, for a new build that reuses its
// blocks: a caller that solves many graphs one after the other (the moves
// of a pass) allocates once.
//
// Not supported: edges from a node to itself, negative arc capacities at
// solve time, any building operation or second maxflow() after maxflow()
// without a clear() between them.
// Complexity of the solver: no strongly polynomial bound (O(V^2 E |C|) in
// the worst case), close to linear on the grid graphs of vision problems.
#ifndef LABRIX_CUTENGINE_FLOW_GRAPH_H
#define LABRIX_CUTENGINE_FLOW_GRAPH_H

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "allocation/persistent_heap.h"

#if defined(_MSC_VER)
#include <intrin.h>
#include <xmmintrin.h>
#define LABRIX_ALWAYS_INLINE __forceinline
#define LABRIX_INLINE_LAMBDA
#define LABRIX_NOINLINE __declspec(noinline)
#define LABRIX_LIKELY(x) (x)
#define LABRIX_PREFETCH(p) _mm_prefetch(reinterpret_cast<const char*>(p), _MM_HINT_T0)
#define LABRIX_PREFETCH_FOR_WRITE(p) _mm_prefetch(reinterpret_cast<const char*>(p), _MM_HINT_T0)
// The index of the lowest set bit of a nonzero word.
inline uint32_t lowestBit(uint64_t x) {
    unsigned long i;
    _BitScanForward64(&i, x);
    return static_cast<uint32_t>(i);
}
#else
#define LABRIX_ALWAYS_INLINE __attribute__((always_inline)) inline
// After a lambda's parameter list: the lambda is inlined where it is called.
#define LABRIX_INLINE_LAMBDA __attribute__((always_inline))
#define LABRIX_NOINLINE __attribute__((noinline))
#define LABRIX_LIKELY(x) __builtin_expect(!!(x), 1)
#define LABRIX_PREFETCH(p) __builtin_prefetch((p), 0)
#define LABRIX_PREFETCH_FOR_WRITE(p) __builtin_prefetch((p), 1)
// The index of the lowest set bit of a nonzero word.
inline uint32_t lowestBit(uint64_t x) { return static_cast<uint32_t>(__builtin_ctzll(x)); }
#endif

typedef float EnergyValue;

typedef void (*FlowErrorFn)(const char* message);
typedef void (*FlowPollFn)();

// Largest capacity bound maxflow() accepts: FLT_MAX / 256. Each solver value
// is, in exact arithmetic, at most the bound; float rounding adds at most a
// factor (1 + 2^-24) per operation along a chain of updates of one value,
// and a factor of 256 (about e^5.5) would take some 9e7 consecutive worst-case
// roundings of one value to use up. The bottleneck guard in augmentPath
// stops the solve should that ever happen anyway.
const double kCapacityLimit = 3.4028234663852886e38 / 256;
// Growth steps between two calls of the poll hook: a few milliseconds of
// solving on a large grid, negligible next to the step itself.
const int32_t kPollPeriod = 4096;

enum CutSide : int32_t { SIDE_SOURCE = 0, SIDE_SINK = 1 };

// FlowNode::tree_link: bit 0 is the node's tree (1 the sink tree) and the
// rest says how it hangs in it. 0 is a free node, whatever its tree was;
// LINK_TERMINAL and LINK_ORPHAN carry the tree bit too; an arc link is
// 4 * (arc + 2) + 2 * at_head + tree, at_head set when the node is the
// arc's head (its parent the arc's tail), so it is never below 8.
const uint32_t LINK_NONE = 0;
const uint32_t LINK_TERMINAL = 2;
const uint32_t LINK_ORPHAN = 4;
const uint32_t LINK_SINK_TREE = 1;
const uint32_t LINK_AT_HEAD = 2;

// Index limits: a node index and the sentinel after it fit an int32 head
// distance; an arc index fits a tree link.
const uint32_t kMaxNodes = 0x7ffffffe;
const uint32_t kMaxArcs = 0x3ffffffd;

inline uint32_t arcLinkOf(uint32_t arc, uint32_t at_head, uint32_t tree) { return 4 * (arc + 2) + at_head + tree; }

// Field order follows the solver: the growth loop reads tree_link, stamp
// and depth of each neighbour, may set its parent and queue it, all within
// the one 32-byte record (blocks are aligned, so it never spans two lines).
// The parent's index is kept beside the arc link so that walks up a tree
// read nodes only.
struct FlowNode {
    uint32_t out_begin;  // building: out-arc count; solving: first arc of the run
    uint32_t in_begin;   // building: in-arc count; solving: first in-arc entry of the run
    uint32_t tree_link;  // see LINK_*
    uint32_t parent;     // the parent's index, when tree_link is an arc link
    int32_t stamp;       // growth step at which depth was exact
    int32_t depth;       // arcs up to the terminal along the tree
    uint32_t queue_next;  // 0 when not queued, else 1 + next in its active queue (itself when last)
    EnergyValue terminal_residual;  // > 0 from the source, < 0 (negated) to the sink
};

struct FlowArc {
    int32_t head_delta;        // head - tail (as unsigned arithmetic wraps)
    EnergyValue cap_forward;   // residual tail -> head
    EnergyValue cap_backward;  // residual head -> tail
};

// Building: the tail index of the arc in the same slot of the arc block.
// Solving: the index of an arc that enters the node owning the run.
typedef uint32_t InArcRef;

class FlowGraph {
public:
    typedef uint32_t NodeId;
    // Writes the records of an ascending build directly (run_builder.h).
    friend class RunBuilder;

    explicit FlowGraph(FlowErrorFn error_fn);
    // A graph in call-scoped memory, released with delete. A refused
    // allocation goes to error_fn ("Not enough memory!"), then exit(1) if it
    // returns, like every failure of the engine; a host that ends the call
    // inside the allocation frees nothing of ours, as nothing exists yet.
    static FlowGraph* create(FlowErrorFn error_fn) {
        return new (allocateObject(sizeof(FlowGraph), error_fn)) FlowGraph(error_fn);
    }
    ~FlowGraph();
    // The graph owns its blocks; a copy would release them twice.
    FlowGraph(const FlowGraph&) = delete;
    FlowGraph& operator=(const FlowGraph&) = delete;

    // Objects are made by create() only: the allocator may hand out
    // addresses of any alignment (the test host hands out odd ones), so the
    // object is placed at an aligned address, and a plain new could neither
    // report a refusal nor let a host error pass (it would be noexcept).
    static void* operator new(size_t) = delete;
    static void* operator new(size_t, void* where) noexcept { return where; }
    static void operator delete(void*, void*) noexcept {}
    static void operator delete(void* p) noexcept;

    // Building. reserve() is a hint of how many more nodes and edges (arc
    // pairs) are coming, for a caller that knows: the blocks then get
    // exactly that room, once. Building works without it, and beyond it.
    void reserve(int64_t nodes, int64_t edges);
    // Back to an empty graph with no flow; the blocks and the poll hook stay.
    void clear();
    NodeId addNode() {
        if (m_node_count + 1 >= m_node_capacity) growNodes(m_node_count + 2);
        FlowNode* n = m_nodes + m_node_count;
        n->out_begin = 0;
        n->in_begin = 0;
        n->terminal_residual = 0;
        return m_node_count++;
    }
    // Always inline: the compiler would otherwise call it from the moves'
    // term builders, and the call cost a tenth of their building time.
    LABRIX_ALWAYS_INLINE void addEdge(NodeId from, NodeId to, EnergyValue forward, EnergyValue backward) {
        if (m_arc_count == m_arc_capacity) growArcs(static_cast<int64_t>(m_arc_count) + 1);
        FlowArc* a = m_arcs + m_arc_count;
        a->head_delta = static_cast<int32_t>(to - from);
        a->cap_forward = forward;
        a->cap_backward = backward;
        m_in[m_arc_count] = from;
        m_tails_sorted &= from >= m_last_tail;
        m_tails_reversed &= (from <= m_last_tail) | (m_arc_count == 0);
        m_last_tail = from;
        m_arc_count += 1;
        m_capacity_bound += std::fabs(static_cast<double>(forward)) + std::fabs(static_cast<double>(backward));
        m_nodes[from].out_begin += 1;
        m_nodes[to].in_begin += 1;
    }
    void setTerminalWeights(NodeId node, EnergyValue source, EnergyValue sink);
    // Inline with addNode and addEdge: a move calls it several times per
    // variable, and a call per term was a tenth of a move's building time.
    void addTerminalWeights(NodeId node, EnergyValue source, EnergyValue sink) {
        m_capacity_bound += std::fabs(static_cast<double>(source)) + std::fabs(static_cast<double>(sink));
        EnergyValue d = m_nodes[node].terminal_residual;
        // A residual of exactly 0 goes to the sink side, where it changes nothing.
        if (d > 0) source += d;
        else sink -= d;
        m_flow += source < sink ? source : sink;
        m_nodes[node].terminal_residual = source - sink;
    }

    // Called by maxflow() now and then (see Interrupts above); null for none.
    void setPollHook(FlowPollFn fn) { m_poll_fn = fn; }

    // Solving and query. maxflow() refuses, through the error callback, a
    // graph whose capacity bound is past kCapacityLimit or not finite.
    EnergyValue maxflow();
    CutSide segmentOf(NodeId node) const {
        const uint32_t link = m_nodes[node].tree_link;
        return (link != LINK_NONE && !(link & LINK_SINK_TREE)) ? SIDE_SOURCE : SIDE_SINK;
    }

    // Read access for tests, diagnostics and the benchmark.
    EnergyValue flowValue() const { return m_flow; }
    double capacityBound() const { return m_capacity_bound; }
    EnergyValue terminalResidual(NodeId node) const { return m_nodes[node].terminal_residual; }
    uint32_t nodeCount() const { return m_node_count; }
    uint32_t arcCount() const { return m_arc_count; }
    uint32_t nodeCapacity() const { return m_node_capacity; }
    uint32_t arcCapacity() const { return m_arc_capacity; }
    // Bytes of the node, arc and in-arc blocks as allocated.
    size_t nodeBytes() const { return sizeof(FlowNode) * static_cast<size_t>(m_node_capacity); }
    size_t arcBytes() const { return (sizeof(FlowArc) + sizeof(InArcRef)) * static_cast<size_t>(m_arc_capacity); }
    // Runs of a solved graph (valid only after maxflow).
    FlowArc* outBegin(NodeId n) const { return m_arcs + m_nodes[n].out_begin; }
    FlowArc* outEnd(NodeId n) const { return m_arcs + m_nodes[n + 1].out_begin; }
    const InArcRef* inBegin(NodeId n) const { return m_in + m_nodes[n].in_begin; }
    const InArcRef* inEnd(NodeId n) const { return m_in + m_nodes[n + 1].in_begin; }
    FlowArc* arcAt(InArcRef r) const { return m_arcs + r; }
    uint32_t arcIndex(const FlowArc* a) const { return static_cast<uint32_t>(a - m_arcs); }
    const FlowNode* nodeRecord(NodeId n) const { return m_nodes + n; }
    static NodeId headOf(NodeId tail, const FlowArc* a) { return tail + static_cast<uint32_t>(a->head_delta); }
    static NodeId tailOf(NodeId head, const FlowArc* a) { return head - static_cast<uint32_t>(a->head_delta); }

    // Reports message through the callback, then ends the process if the
    // callback returns.
    [[noreturn]] void fail(const char* message) const;
    // Call-scoped memory at an address aligned to 64 bytes; *raw receives
    // the allocator's address, the one to give back. Fails with "Not enough
    // memory!".
    void* allocateAligned(size_t bytes, void** raw) const;

protected:
    // Aligned call-scoped memory for an object of bytes, with the
    // allocator's address in the word before it (operator delete reads it).
    static void* allocateObject(size_t bytes, FlowErrorFn error_fn);
    // For a term whose own arithmetic overflowed: the graph is then refused
    // by maxflow() as out of range, like one given a capacity too large.
    void markOutOfRange() { m_capacity_bound = HUGE_VAL; }

private:
    // Grow the blocks to hold at least `needed` records (nodes: the
    // sentinel included); the contents move, the indices stay.
    void growNodes(int64_t needed);
    void growArcs(int64_t needed);
    void setNodeCapacity(int64_t capacity);
    void setArcCapacity(int64_t capacity);

    // maxflow steps (maxflow.cpp, prepare_arcs.cpp).
    void prepareArcs();
    void moveArcs();
    void pushDirectPaths();
    void initTreeNode(FlowNode* n);
    void markActive(FlowNode* n);
    FlowNode* popActive();
    template <uint32_t kTree>
    bool growTree(FlowNode* i, FlowNode** s_end, FlowNode** t_end, FlowArc** middle, bool* middle_forward);
    void checkCapacityBound() const;
    void augmentPath(FlowNode* s_end, FlowNode* t_end, FlowArc* middle, bool middle_forward);
    void pushOrphan(FlowNode* n);
    void queueOrphan(FlowNode* n);
    void processOrphans();
    template <bool kSinkTree>
    void adoptOrphan(FlowNode* i);

    FlowNode* m_nodes;
    FlowArc* m_arcs;
    InArcRef* m_in;
    void* m_nodes_raw;
    void* m_arcs_raw;
    void* m_in_raw;
    uint32_t m_node_count;
    uint32_t m_node_capacity;
    uint32_t m_arc_count;
    uint32_t m_arc_capacity;
    // Whether every arc so far was added after those of lower tails (the
    // arcs then already lie in their runs), or after those of higher tails
    // (they lie in their runs in reverse), see prepare_arcs.cpp.
    uint32_t m_last_tail;
    bool m_tails_sorted;
    bool m_tails_reversed;
    FlowErrorFn m_error_fn;
    FlowPollFn m_poll_fn;
    double m_capacity_bound;
    EnergyValue m_flow;
    FlowNode* m_drain_head;
    FlowNode* m_fill_head;
    FlowNode* m_drain_tail;
    FlowNode* m_fill_tail;
    // Orphans (maxflow.cpp): those an augmentation makes wait on a stack
    // (newest first); the one being settled and those its adoption frees
    // go through a FIFO. Each is 1 + a node index, 0 for an empty list.
    uint32_t m_orphan_top;
    uint32_t m_orphan_head;
    uint32_t m_orphan_tail;
    int32_t m_step;
};

#endif
