/*
 * Records a max-flow problem as per-node terminal weights and a list of edges, loads it into a
 * FlowGraph, and checks what the engine computed against that record. buildGraph replays the
 * record into the engine and returns the engine's node ids in the problem's own node order.
 * checkCertificate reads back the engine's segmentation, residual arcs and terminal residuals, and
 * tests that they form a feasible flow whose value equals the cost of the reported cut. It also
 * tests that the cut's source side is exactly what residual capacity reaches. referenceMaxflow
 * solves the same record independently with breadth-first augmenting paths on a dense matrix.
 */
#include "flow_certificate.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>
#include <sstream>
#include <unordered_map>
#include <utility>

// A new node starts with zero terminal weights; the index is returned before the increment, so the
// first node is 0.
int FlowProblem::addNode() {
    source.push_back(0);
    sink.push_back(0);
    return num_nodes++;
}

void FlowProblem::addEdge(int from, int to, double forward, double backward) {
    edges.push_back(RecordedEdge{from, to, forward, backward});
}

// Weights add rather than replace: (3, 1) followed by (0, 2) on one node leaves source 3 and sink
// 3.
void FlowProblem::addTerminal(int node, double s, double t) {
    source[node] += s;
    sink[node] += t;
}

// A source-side node pays its sink weight and a sink-side node its source weight; an edge pays
// forward only from the source side to the sink side, and backward the other way. Example: node 0
// on the source side with sink 2, node 1 on the sink side with source 5, edge 0->1 forward 3: cost
// 2+5+3 = 10. source_side needs num_nodes entries.
double FlowProblem::cutCost(const std::vector<bool>& source_side) const {
    double cost = 0;
    for (int n = 0; n < num_nodes; ++n) cost += source_side[n] ? sink[n] : source[n];
    for (const RecordedEdge& e : edges) {
        if (source_side[e.from] && !source_side[e.to]) cost += e.forward;
        if (!source_side[e.from] && source_side[e.to]) cost += e.backward;
    }
    return cost;
}

// Only nodes with a nonzero weight get addTerminalWeights. Values are cast to EnergyValue, so the
// engine may hold them less exactly, which is why checkCertificate takes a tolerance.
std::vector<FlowGraph::NodeId> buildGraph(FlowGraph& g, const FlowProblem& p) {
    std::vector<FlowGraph::NodeId> nodes;
    for (int n = 0; n < p.num_nodes; ++n) nodes.push_back(g.addNode());
    for (int n = 0; n < p.num_nodes; ++n)
        if (p.source[n] != 0 || p.sink[n] != 0)
            g.addTerminalWeights(nodes[n], static_cast<EnergyValue>(p.source[n]), static_cast<EnergyValue>(p.sink[n]));
    for (const RecordedEdge& e : p.edges)
        g.addEdge(nodes[e.from], nodes[e.to], static_cast<EnergyValue>(e.forward), static_cast<EnergyValue>(e.backward));
    return nodes;
}

std::vector<FlowArc*> outArcs(const FlowGraph& g, FlowGraph::NodeId n) {
    std::vector<FlowArc*> arcs;
    for (FlowArc* a = g.outBegin(n); a < g.outEnd(n); ++a) arcs.push_back(a);
    return arcs;
}

std::vector<FlowArc*> inArcs(const FlowGraph& g, FlowGraph::NodeId n) {
    std::vector<FlowArc*> arcs;
    // Incoming arcs are held as references and resolved through arcAt; the returned pointers point
    // into g.
    for (const InArcRef* r = g.inBegin(n); r < g.inEnd(n); ++r) arcs.push_back(g.arcAt(*r));
    return arcs;
}

namespace {

// The bound scales with 1+|a|+|b|, so it is absolute near zero and relative for large values: with
// tolerance 1e-6, 1000 and 1000.0005 differ by less than about 0.002 and pass.
bool close(double a, double b, double tolerance) { return std::fabs(a - b) <= tolerance * (1 + std::fabs(a) + std::fabs(b)); }

}  // namespace

::testing::AssertionResult checkCertificate(const FlowGraph& g, const std::vector<FlowGraph::NodeId>& nodes,
                                            const FlowProblem& p, double flow, double tolerance) {
    // Maps engine ids back to problem indices so that arc heads can be named.
    std::unordered_map<FlowGraph::NodeId, int> index;
    for (int n = 0; n < p.num_nodes; ++n) index[nodes[n]] = n;
    std::vector<bool> source_side(p.num_nodes);
    for (int n = 0; n < p.num_nodes; ++n) source_side[n] = g.segmentOf(nodes[n]) == SIDE_SOURCE;

    // The cut's cost from the recorded capacities.
    double cut = p.cutCost(source_side);
    // A feasible flow equal in value to the cost of some cut proves both optimal; the checks below
    // establish feasibility.
    if (!close(cut, flow, tolerance))
        return ::testing::AssertionFailure() << "flow " << flow << " but the reported cut costs " << cut;

    // Residual arcs as the engine holds them, grouped by ordered node pair.
    struct Residual {
        int tail;
        int head;
        double forward;
        double backward;
    };
    std::vector<Residual> residuals;
    for (int n = 0; n < p.num_nodes; ++n) {
        FlowGraph::NodeId tail = nodes[n];
        for (FlowArc* a = g.outBegin(tail); a < g.outEnd(tail); ++a) {
            auto it = index.find(FlowGraph::headOf(tail, a));
            if (it == index.end()) return ::testing::AssertionFailure() << "an arc of node " << n << " leaves the graph";
            residuals.push_back(Residual{n, it->second, a->cap_forward, a->cap_backward});
        }
    }
    // Each arc is stored once at its tail with capacity in both directions, so each addEdge must
    // give exactly one arc.
    if (residuals.size() != p.edges.size())
        return ::testing::AssertionFailure() << residuals.size() << " arcs in the runs, " << p.edges.size() << " added";

    // Feasibility: every pair keeps its total capacity, residuals are
    // nonnegative, and every node conserves flow (terminal inflow = arc outflow).
    std::map<std::pair<int, int>, std::pair<double, double>> original, residual;
    // Totals are compared per ordered pair, which gives the same answer whether repeated edges
    // between two nodes are stored apart or not.
    for (const RecordedEdge& e : p.edges) {
        auto& o = original[{e.from, e.to}];
        o.first += e.forward;
        o.second += e.backward;
    }
    for (const Residual& r : residuals) {
        if (r.forward < 0 || r.backward < 0)
            return ::testing::AssertionFailure() << "negative residual on " << r.tail << "->" << r.head;
        auto& s = residual[{r.tail, r.head}];
        s.first += r.forward;
        s.second += r.backward;
    }
    std::vector<double> net_out(p.num_nodes, 0);
    for (const auto& o : original) {
        auto it = residual.find(o.first);
        if (it == residual.end())
            return ::testing::AssertionFailure() << "pair " << o.first.first << "->" << o.first.second << " lost";
        // Pushing flow only moves capacity from one direction to the other, so the sum is
        // conserved.
        double before = o.second.first + o.second.second;
        double after = it->second.first + it->second.second;
        if (!close(before, after, tolerance))
            return ::testing::AssertionFailure() << "pair " << o.first.first << "->" << o.first.second
                                                 << " holds " << after << " instead of " << before;
        // Flow sent tail to head: forward 5 reduced to a residual 1 means 4 was pushed, and that 4
        // is counted at both ends.
        double pushed = o.second.first - it->second.first;
        net_out[o.first.first] += pushed;
        net_out[o.first.second] -= pushed;
    }
    std::vector<double> residual_terminal(p.num_nodes);
    for (int n = 0; n < p.num_nodes; ++n) {
        residual_terminal[n] = g.terminalResidual(nodes[n]);
        // Flow the node took from the terminals is the recorded net weight minus what is still
        // unused.
        double inflow = (p.source[n] - p.sink[n]) - residual_terminal[n];
        // The engine folds the common part: what is left must keep its sign
        // toward one terminal, so the terminal flow is bounded by it.
        double net = p.source[n] - p.sink[n];
        // The residual must lie between 0 and net and share net's sign: with net 4 and residual 1,
        // 3 units came in from the source.
        if ((net > 0 && (residual_terminal[n] < 0 || residual_terminal[n] > net)) ||
            (net < 0 && (residual_terminal[n] > 0 || residual_terminal[n] < net)) ||
            (net == 0 && residual_terminal[n] != 0))
            return ::testing::AssertionFailure() << "node " << n << " terminal residual " << residual_terminal[n]
                                                 << " outside [0, " << net << "]";
        if (!close(inflow, net_out[n], tolerance))
            return ::testing::AssertionFailure() << "node " << n << " takes " << inflow << " from the terminals but sends "
                                                 << net_out[n];
    }

    // The source side is exactly what the source reaches over residual capacity.
    std::vector<std::vector<int>> adjacency(p.num_nodes);
    // Forward capacity lets the tail reach the head; backward capacity lets the head reach the
    // tail.
    for (const Residual& r : residuals) {
        if (r.forward > 0) adjacency[r.tail].push_back(r.head);
        if (r.backward > 0) adjacency[r.head].push_back(r.tail);
    }
    std::vector<bool> reached(p.num_nodes, false);
    std::deque<int> queue;
    // The search starts at nodes the source still feeds directly, those with a positive terminal
    // residual.
    for (int n = 0; n < p.num_nodes; ++n)
        if (residual_terminal[n] > 0) {
            reached[n] = true;
            queue.push_back(n);
        }
    while (!queue.empty()) {
        int u = queue.front();
        queue.pop_front();
        for (int v : adjacency[u])
            if (!reached[v]) {
                reached[v] = true;
                queue.push_back(v);
            }
    }
    for (int n = 0; n < p.num_nodes; ++n) {
        if (reached[n] != source_side[n])
            return ::testing::AssertionFailure() << "node " << n << (source_side[n] ? " is" : " is not")
                                                 << " on the source side but "
                                                 << (reached[n] ? "is" : "is not") << " reached from the source";
        // A reached node that still has capacity to the sink would complete an augmenting path, so
        // the flow would not be maximal.
        if (reached[n] && residual_terminal[n] < 0)
            return ::testing::AssertionFailure() << "source-side node " << n << " still reaches the sink";
    }
    return ::testing::AssertionSuccess();
}

// Each node's common part min(source, sink) is cut on either side, so it goes into a constant and
// only the excess enters the matrix: source 5 and sink 3 give constant 3 and s->v 2.
ReferenceResult referenceMaxflow(const FlowProblem& p) {
    // Nodes 0..n-1, source n, sink n+1; capacities summed into a matrix.
    const int n = p.num_nodes;
    const int s = n, t = n + 1, size = n + 2;
    std::vector<double> cap(static_cast<size_t>(size) * size, 0);
    auto at = [&](int u, int v) -> double& { return cap[static_cast<size_t>(u) * size + v]; };
    double constant = 0;
    for (int v = 0; v < n; ++v) {
        double m = std::min(p.source[v], p.sink[v]);
        constant += m;
        at(s, v) += p.source[v] - m;
        at(v, t) += p.sink[v] - m;
    }
    for (const RecordedEdge& e : p.edges) {
        at(e.from, e.to) += e.forward;
        at(e.to, e.from) += e.backward;
    }
    double flow = 0;
    std::vector<int> parent(size);
    for (;;) {
        std::fill(parent.begin(), parent.end(), -1);
        parent[s] = s;
        std::deque<int> queue{s};
        // The search stops once t is labelled. After the final search fails, parent marks exactly
        // the nodes the source reaches, and they form the source side returned below.
        while (!queue.empty() && parent[t] < 0) {
            int u = queue.front();
            queue.pop_front();
            for (int v = 0; v < size; ++v)
                if (parent[v] < 0 && at(u, v) > 0) {
                    parent[v] = u;
                    queue.push_back(v);
                }
        }
        if (parent[t] < 0) break;
        double b = INFINITY;
        // b is the smallest residual capacity on the path; it is pushed along the path and added
        // back as reverse capacity, so later paths can undo it.
        for (int v = t; v != s; v = parent[v]) b = std::min(b, at(parent[v], v));
        for (int v = t; v != s; v = parent[v]) {
            at(parent[v], v) -= b;
            at(v, parent[v]) += b;
        }
        flow += b;
    }
    ReferenceResult r;
    r.value = constant + flow;
    r.source_side.assign(n, false);
    for (int v = 0; v < n; ++v) r.source_side[v] = parent[v] >= 0;
    return r;
}
