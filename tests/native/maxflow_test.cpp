// The max-flow solver: worked examples, named edge cases, and a randomized
// cross-check against the reference max-flow of the test support, each
// solved graph checked with its full certificate.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>

#include "cutengine/flow_graph.h"
#include "host_call.h"
#include "support/flow_certificate.h"

namespace {

struct Solved {
    EnergyValue flow;
    std::vector<CutSide> sides;
    std::vector<EnergyValue> residuals;
};

// Builds, solves and certifies p inside one host call; returns what was read.
Solved solveChecked(const FlowProblem& p) {
    Solved out;
    testhost::CallResult r = testhost::capture([&] {
        FlowGraph g(mexErrMsgTxt);
        std::vector<FlowGraph::NodeId> nodes = buildGraph(g, p);
        out.flow = g.maxflow();
        EXPECT_TRUE(checkCertificate(g, nodes, p, out.flow));
        for (FlowGraph::NodeId n : nodes) {
            out.sides.push_back(g.segmentOf(n));
            out.residuals.push_back(g.terminalResidual(n));
        }
    });
    EXPECT_TRUE(r.ok) << r.message;
    return out;
}

TEST(Maxflow, TwoNodeExample) {
    // p: residual 5, q: residual -4, arc p -> q of capacity 3.
    testhost::CallResult r = testhost::capture([] {
        FlowGraph g(mexErrMsgTxt);
        FlowGraph::NodeId p = g.addNode();
        FlowGraph::NodeId q = g.addNode();
        g.addTerminalWeights(p, 7, 2);  // folds 2, residual 5
        g.addTerminalWeights(q, 1, 5);  // folds 1, residual -4
        g.addEdge(p, q, 3, 0);
        EXPECT_EQ(g.flowValue(), 3);
        EXPECT_EQ(g.maxflow(), 3 + 3);
        EXPECT_EQ(g.terminalResidual(p), 2);
        EXPECT_EQ(g.terminalResidual(q), -1);
        EXPECT_EQ(g.segmentOf(p), SIDE_SOURCE);
        EXPECT_EQ(g.segmentOf(q), SIDE_SINK);
        std::vector<FlowArc*> arcs = outArcs(g, p);
        ASSERT_EQ(arcs.size(), 1u);
        FlowArc* a = arcs[0];
        EXPECT_EQ(inArcs(g, q), arcs);
        EXPECT_EQ(FlowGraph::headOf(p, a), q);
        EXPECT_EQ(a->cap_forward, 0);
        EXPECT_EQ(a->cap_backward, 3);
    });
    EXPECT_TRUE(r.ok) << r.message;
}

// Small named graphs: flow value and sides.
struct NamedCase {
    const char* name;
    int num_nodes;
    std::vector<std::vector<double>> terminals;  // {node, source, sink}
    std::vector<RecordedEdge> edges;
    double flow;
    std::string sides;  // 'S' / 'T' per node
};

TEST(Maxflow, NamedCases) {
    const std::vector<NamedCase> cases = {
        {"free node without arcs ends on the sink side", 1, {}, {}, 0, "T"},
        {"only a source capacity: source side, no flow", 1, {{0, 4, 0}}, {}, 0, "S"},
        {"only a sink capacity", 1, {{0, 0, 4}}, {}, 0, "T"},
        {"equal terminal capacities fold and leave the node free", 1, {{0, 5, 5}}, {}, 5, "T"},
        {"negative terminal weights fold a negative constant", 2, {{0, -3, 0}, {1, 0, -2}}, {}, -5, "TS"},
        {"free node behind an arc with no residual toward it", 2, {{0, 3, 0}}, {{1, 0, 2, 0}}, 0, "ST"},
        {"chain saturates its narrowest arc", 4, {{0, 10, 0}, {3, 0, 10}},
         {{0, 1, 4, 0}, {1, 2, 2, 0}, {2, 3, 7, 0}}, 2, "SSTT"},
        {"backward capacity carries flow", 2, {{0, 0, 6}, {1, 6, 0}}, {{0, 1, 0, 4}}, 4, "TS"},
        {"parallel arcs add up", 2, {{0, 9, 0}, {1, 0, 9}}, {{0, 1, 2, 0}, {0, 1, 3, 0}, {1, 0, 1, 0}}, 5, "ST"},
        {"ties keep the smallest source side", 2, {{0, 3, 0}, {1, 0, 3}}, {{0, 1, 3, 0}}, 3, "TT"},
        {"zero-capacity arc separates", 2, {{0, 3, 0}, {1, 0, 3}}, {{0, 1, 0, 0}}, 0, "ST"},
        {"diamond", 4, {{0, 10, 0}, {3, 0, 10}},
         {{0, 1, 3, 0}, {0, 2, 2, 0}, {1, 2, 1, 0}, {1, 3, 2, 0}, {2, 3, 3, 0}}, 5, "STTT"},
    };
    for (const NamedCase& c : cases) {
        SCOPED_TRACE(c.name);
        FlowProblem p;
        for (int n = 0; n < c.num_nodes; ++n) p.addNode();
        for (const auto& t : c.terminals) p.addTerminal(static_cast<int>(t[0]), t[1], t[2]);
        for (const RecordedEdge& e : c.edges) p.addEdge(e.from, e.to, e.forward, e.backward);
        Solved s = solveChecked(p);
        EXPECT_EQ(s.flow, c.flow);
        std::string sides;
        for (CutSide side : s.sides) sides += side == SIDE_SOURCE ? 'S' : 'T';
        EXPECT_EQ(sides, c.sides);
    }
}

TEST(Maxflow, TinyResidualKeepsTheTreeAndExactZeroCutsIt) {
    // 1 + 2^-20 pushed through an arc of capacity 1: a residual of 2^-20
    // stays on the terminal, so the node keeps its source-side link.
    FlowProblem p;
    p.addNode();
    p.addNode();
    p.addTerminal(0, 1 + 1.0 / (1 << 20), 0);
    p.addTerminal(1, 0, 5);
    p.addEdge(0, 1, 1, 0);
    Solved s = solveChecked(p);
    EXPECT_EQ(s.flow, 1);
    EXPECT_EQ(s.sides[0], SIDE_SOURCE);
    EXPECT_EQ(s.residuals[0], static_cast<EnergyValue>(1.0 / (1 << 20)));

    FlowProblem q = p;
    q.source[0] = 1;
    Solved t = solveChecked(q);
    EXPECT_EQ(t.flow, 1);
    EXPECT_EQ(t.sides[0], SIDE_SINK);
    EXPECT_EQ(t.residuals[0], 0);
}

TEST(Maxflow, GraphWithoutEdgesSolves) {
    testhost::CallResult r = testhost::capture([] {
        FlowGraph g(mexErrMsgTxt);
        FlowGraph::NodeId a = g.addNode();
        FlowGraph::NodeId b = g.addNode();
        g.addTerminalWeights(a, 4, 1);
        g.addTerminalWeights(b, 0, 2);
        EXPECT_EQ(g.maxflow(), 1);
        EXPECT_EQ(g.segmentOf(a), SIDE_SOURCE);
        EXPECT_EQ(g.segmentOf(b), SIDE_SINK);
        // No arcs: the graph is solved as it is, with empty runs.
        EXPECT_EQ(g.nodeCount(), 2u);
        EXPECT_EQ(g.arcCount(), 0u);
        EXPECT_TRUE(outArcs(g, a).empty());
        EXPECT_TRUE(inArcs(g, b).empty());
    });
    EXPECT_TRUE(r.ok) << r.message;
}

// Random graphs with integer capacities: zeros, equal and negative terminal
// weights, nodes without arcs, parallel arcs, opposite arcs.
FlowProblem randomProblem(std::mt19937& rng) {
    std::uniform_int_distribution<int> size(1, 14);
    FlowProblem p;
    int n = size(rng);
    for (int i = 0; i < n; ++i) p.addNode();
    std::uniform_int_distribution<int> cap(0, 9);
    std::uniform_int_distribution<int> kind(0, 9);
    for (int i = 0; i < n; ++i) {
        switch (kind(rng)) {
            case 0: break;                                          // no terminal
            case 1: { int c = cap(rng); p.addTerminal(i, c, c); break; }  // equal
            case 2: p.addTerminal(i, -cap(rng), cap(rng)); break;   // negative weight
            case 3: p.addTerminal(i, cap(rng), -cap(rng)); break;
            default: p.addTerminal(i, cap(rng), cap(rng)); break;
        }
    }
    if (n > 1) {
        std::uniform_int_distribution<int> node(0, n - 1);
        std::uniform_int_distribution<int> edges(0, 3 * n);
        int m = edges(rng);
        for (int e = 0; e < m; ++e) {
            int a = node(rng), b = node(rng);
            if (a == b) continue;
            p.addEdge(a, b, cap(rng) * (kind(rng) < 7), cap(rng) * (kind(rng) < 4));
            if (kind(rng) == 0) p.addEdge(a, b, cap(rng), 0);  // parallel
        }
    }
    return p;
}

void crossCheck(uint32_t seed, int count) {
    std::mt19937 rng(seed);
    for (int i = 0; i < count; ++i) {
        FlowProblem p = randomProblem(rng);
        std::ostringstream trace;
        trace << "seed " << seed << ", graph " << i;
        SCOPED_TRACE(trace.str());
        ReferenceResult ref = referenceMaxflow(p);
        Solved s = solveChecked(p);
        ASSERT_EQ(s.flow, ref.value);
        for (int n = 0; n < p.num_nodes; ++n) ASSERT_EQ(s.sides[n] == SIDE_SOURCE, ref.source_side[n]) << "node " << n;
        if (::testing::Test::HasFailure()) return;
    }
}

TEST(Maxflow, RandomGraphsMatchReferenceFixedSeed) { crossCheck(12345u, 4000); }

TEST(Maxflow, RandomGraphsMatchReferenceFreshSeed) { crossCheck(std::random_device{}(), 2000); }

// Larger random grids with long augmenting paths and many orphans.
TEST(Maxflow, RandomGridsMatchReference) {
    uint32_t seed = std::random_device{}();
    for (uint32_t base : {7u, seed}) {
        std::mt19937 rng(base);
        for (int round = 0; round < 20; ++round) {
            SCOPED_TRACE("seed " + std::to_string(base) + ", grid " + std::to_string(round));
            const int w = 9, h = 8;
            FlowProblem p;
            for (int i = 0; i < w * h; ++i) p.addNode();
            std::uniform_int_distribution<int> cap(0, 20);
            for (int i = 0; i < w * h; ++i) p.addTerminal(i, cap(rng), cap(rng));
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    int i = x + y * w;
                    if (x + 1 < w) p.addEdge(i, i + 1, cap(rng) / 2, cap(rng) / 2);
                    if (y + 1 < h) p.addEdge(i, i + w, cap(rng) / 2, cap(rng) / 2);
                }
            ReferenceResult ref = referenceMaxflow(p);
            Solved s = solveChecked(p);
            ASSERT_EQ(s.flow, ref.value);
            for (int n = 0; n < p.num_nodes; ++n) ASSERT_EQ(s.sides[n] == SIDE_SOURCE, ref.source_side[n]);
        }
    }
}

}  // namespace

namespace {

// Grids large enough for dozens of chunks, long permutation cycles in the
// arc moves and deep trees; too large for the reference, so the certificate
// alone proves each result.
TEST(Maxflow, LargeGridsCarryCertificates) {
    struct Case {
        const char* name;
        int w, h, d;
        int max_terminal, max_arc;
    };
    const std::vector<Case> cases = {
        {"2-D 150x150, weak smoothing", 150, 150, 1, 30, 5},
        {"2-D 150x150, strong smoothing", 150, 150, 1, 10, 40},
        {"3-D 24x24x24", 24, 24, 24, 20, 8},
    };
    std::mt19937 rng(4242);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FlowProblem p;
        const int n = c.w * c.h * c.d;
        for (int i = 0; i < n; ++i) p.addNode();
        std::uniform_int_distribution<int> term(0, c.max_terminal);
        std::uniform_int_distribution<int> cap(0, c.max_arc);
        for (int i = 0; i < n; ++i) p.addTerminal(i, term(rng), term(rng));
        const int stride[3] = {1, c.w, c.w * c.h};
        for (int z = 0, i = 0; z < c.d; ++z)
            for (int y = 0; y < c.h; ++y)
                for (int x = 0; x < c.w; ++x, ++i) {
                    const bool has[3] = {x + 1 < c.w, y + 1 < c.h, z + 1 < c.d};
                    for (int k = 0; k < 3; ++k)
                        if (has[k]) p.addEdge(i, i + stride[k], cap(rng), cap(rng));
                }
        solveChecked(p);
    }
}

}  // namespace

namespace {

TEST(Maxflow, AdoptionPrefersTheFirstOfEqualDepthCandidates) {
    // Roots p, q, r (source) and t (sink). x joins under p, is moved under q
    // and then under r by their growth (each shallower), and loses r when
    // the first path saturates r -> x. Its candidates are q (through its
    // out-arc x -> q) and p (through its in-arc p -> x), both at depth 1:
    // the out-run comes first, so q becomes the parent, and the second path
    // runs through q. Had p been taken, the second path would run through p
    // and x would end under p.
    testhost::CallResult r = testhost::capture([] {
        FlowGraph g(mexErrMsgTxt);
        FlowGraph::NodeId p = g.addNode();
        FlowGraph::NodeId q = g.addNode();
        FlowGraph::NodeId rr = g.addNode();
        FlowGraph::NodeId x = g.addNode();
        FlowGraph::NodeId t = g.addNode();
        g.addTerminalWeights(p, 20, 0);
        g.addTerminalWeights(q, 20, 0);
        g.addTerminalWeights(rr, 10, 0);
        g.addTerminalWeights(t, 0, 20);
        g.addEdge(p, x, 20, 0);
        g.addEdge(x, q, 0, 20);
        g.addEdge(rr, x, 1, 0);
        g.addEdge(x, t, 10, 0);
        EXPECT_EQ(g.maxflow(), 10);
        FlowArc* to_q = nullptr;
        for (FlowArc* a : outArcs(g, x))
            if (FlowGraph::headOf(x, a) == q) to_q = a;
        ASSERT_NE(to_q, nullptr);
        EXPECT_EQ(g.nodeRecord(x)->tree_link, arcLinkOf(g.arcIndex(to_q), 0, 0));
        EXPECT_EQ(to_q->cap_backward, 20 - 9);
    });
    EXPECT_TRUE(r.ok) << r.message;
}

}  // namespace
