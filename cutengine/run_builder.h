// RunBuilder: writes the records of a FlowGraph directly, for a builder that
// knows, when it adds a node, all of that node's terminal capacities and how
// many arcs will leave and enter it, and adds each node's out-arcs right
// after the node, every arc's head an earlier node: the grid moves, which
// visit their pixels once in ascending order, join each new variable to its
// left and upper neighbours and work out its pairs with its right and lower
// neighbours in the same visit.
//
// Each node record and each arc is then written once, in order, and no
// record is read back while building: addEdge and addTerminalWeights would
// update an earlier node (its arc count, its folded terminal capacities) for
// every arc, a dependent read and write on a record long written. The
// builder keeps the graph's counters and block addresses in locals for the
// length of the build, so the compiler holds them in registers instead of
// reloading them around every store through a record.
//
// The graph it leaves is the one addNode, addTerminalWeights and addEdge
// would build from the same capacities: the same arcs in the same places,
// each node's residual the difference of its summed capacities and the
// flow the sum of their minima (equal, in exact arithmetic, to what folding
// them one at a time gives).
//
// Invariants: every arc's tail is the newest node, so the graph's arcs stay
// in their runs (prepare_arcs.cpp skips the permutation); the in-arc slot
// of each arc names its tail, as addEdge leaves it. The arcs announced as
// entering the nodes add up to the arcs added (finish() checks it, as
// arc preparation relies on it). Nothing is written back to the graph
// before finish(); should the builder stop early (a refused term ends the
// host call), the graph's counts are those of before, and the records
// written past them are unused. Room is reserved up front by the caller
// (reserve), and a builder that goes past it grows the blocks through the
// graph, one check per record.
#ifndef LABRIX_CUTENGINE_RUN_BUILDER_H
#define LABRIX_CUTENGINE_RUN_BUILDER_H

#include <cmath>

#include "cutengine/flow_graph.h"

class RunBuilder {
public:
    typedef FlowGraph::NodeId NodeId;

    explicit RunBuilder(FlowGraph& g) : m_g(g), m_announced_in(0) { load(); }
    RunBuilder(const RunBuilder&) = delete;
    RunBuilder& operator=(const RunBuilder&) = delete;

    // A new node with its terminal capacities source (paid at the sink
    // side) and sink (paid at the source side), out_arcs arcs to follow
    // right after it, and in_arcs arcs to come from later nodes.
    LABRIX_ALWAYS_INLINE NodeId addNode(EnergyValue source, EnergyValue sink, uint32_t out_arcs, uint32_t in_arcs) {
        if (m_node_count + 1 >= m_node_capacity) growNodes();
        FlowNode* n = m_nodes + m_node_count;
        n->out_begin = out_arcs;
        n->in_begin = in_arcs;
        m_announced_in += in_arcs;
        m_flow += source < sink ? source : sink;
        n->terminal_residual = source - sink;
        m_bound += static_cast<double>(std::fabs(source) + std::fabs(sink));
        return m_node_count++;
    }

    // An arc pair from the newest node to the earlier node head, as
    // addEdge(newest, head, forward, backward).
    LABRIX_ALWAYS_INLINE void addArc(NodeId head, EnergyValue forward, EnergyValue backward) {
        if (m_arc_count == m_arc_capacity) growArcs();
        const NodeId tail = m_node_count - 1;
        FlowArc* a = m_arcs + m_arc_count;
        a->head_delta = static_cast<int32_t>(head - tail);
        a->cap_forward = forward;
        a->cap_backward = backward;
        m_in[m_arc_count] = tail;
        m_arc_count += 1;
        m_bound += static_cast<double>(std::fabs(forward) + std::fabs(backward));
    }

    // For a term whose own arithmetic overflowed: maxflow() then refuses
    // the graph as out of range.
    void markOutOfRange() { m_bound = HUGE_VAL; }

    // Hands the counts, the flow and the bound back to the graph.
    void finish() {
        if (m_announced_in != m_arc_count - m_first_arc) m_g.fail("RunBuilder: the arcs announced and added differ");
        handBack();
    }

private:
    void load() {
        m_nodes = m_g.m_nodes;
        m_arcs = m_g.m_arcs;
        m_in = m_g.m_in;
        m_node_count = m_g.m_node_count;
        m_node_capacity = m_g.m_node_capacity;
        m_arc_count = m_g.m_arc_count;
        m_arc_capacity = m_g.m_arc_capacity;
        m_first_arc = m_arc_count;
        m_flow = m_g.m_flow;
        m_bound = m_g.m_capacity_bound;
    }
    void handBack() {
        m_g.m_node_count = m_node_count;
        m_g.m_arc_count = m_arc_count;
        m_g.m_flow = m_flow;
        m_g.m_capacity_bound = m_bound;
        // The arcs ascend by tail from the graph's last tail on, so the
        // graph stays sorted if it was; whether it is still reversed only
        // matters to an unsorted graph, which then takes the general layout.
        if (m_arc_count > m_first_arc) {
            m_g.m_tails_reversed = false;
            m_g.m_last_tail = m_node_count - 1;
        }
        m_announced_in -= m_arc_count - m_first_arc;
        m_first_arc = m_arc_count;
    }
    // Past the reserved room: the graph grows its block with what is built
    // so far handed back to it, and the builder takes the new addresses.
    void growNodes() {
        handBack();
        m_g.growNodes(static_cast<int64_t>(m_node_count) + 2);
        load();
    }
    void growArcs() {
        handBack();
        m_g.growArcs(static_cast<int64_t>(m_arc_count) + 1);
        load();
    }

    FlowGraph& m_g;
    FlowNode* m_nodes;
    FlowArc* m_arcs;
    InArcRef* m_in;
    uint32_t m_node_count;
    uint32_t m_node_capacity;
    uint32_t m_arc_count;
    uint32_t m_arc_capacity;
    uint32_t m_first_arc;  // arcs the graph had when last handed back
    // In-arcs announced and not yet added, counted from m_first_arc on.
    int64_t m_announced_in;
    EnergyValue m_flow;
    double m_bound;
};

#endif
