// The flow graph's storage: terminal folding, block sizing (reserve and
// doubling), the run layout that maxflow() prepares (arcs added in tail
// order or not, the order of in-arc entries, any number of arcs per node),
// odd allocator addresses, the error paths and the release of every block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "cutengine/flow_graph.h"
#include "cutengine/run_builder.h"
#include "host_call.h"
#include "support/flow_certificate.h"

namespace {

void expectOk(const testhost::CallResult& r) { EXPECT_TRUE(r.ok) << r.message; }

TEST(FlowGraph, TerminalWeightFolding) {
    struct Step {
        bool add;  // addTerminalWeights, else setTerminalWeights
        EnergyValue s, t;
        EnergyValue flow_after, residual_after;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases = {
        {"add folds the common part", {{true, 5, 2, 2, 3}, {true, 0, 4, 5, -1}}},
        {"negative sink weight on a zero residual", {{true, 0, -5, -5, 5}}},
        {"add on a negative residual", {{true, 0, 1, 0, -1}, {true, 2, 0, 1, 1}}},
        {"set with equal capacities", {{false, 3, 3, 3, 0}}},
        {"set with a larger sink", {{false, 2, 7, 2, -5}}},
        {"set replaces the residual, keeps the folded part", {{true, 5, 2, 2, 3}, {false, 1, 0, 2, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectOk(testhost::capture([&] {
            FlowGraph g(mexErrMsgTxt);
            FlowGraph::NodeId n = g.addNode();
            EXPECT_EQ(g.terminalResidual(n), 0);
            for (const Step& s : c.steps) {
                if (s.add) g.addTerminalWeights(n, s.s, s.t);
                else g.setTerminalWeights(n, s.s, s.t);
                EXPECT_EQ(g.flowValue(), s.flow_after);
                EXPECT_EQ(g.terminalResidual(n), s.residual_after);
            }
        }));
    }
}

// Block sizes as building goes on: without a hint the first block holds
// 1024 records and a full one is replaced by one twice its size (node
// blocks keep one record free for the sentinel); reserve() gives exactly
// the room announced, and building past it grows from there. Handles are
// the indices in order of addition, and every graph solves to the
// reference's value with its certificate whatever its blocks went through.
TEST(FlowGraph, BlockSizing) {
    struct Case {
        const char* name;
        int64_t reserve_nodes, reserve_edges;  // < 0: no reserve call
        int nodes, edges;
        uint32_t node_capacity, arc_capacity;
    };
    const Case cases[] = {
        {"no hint, one block", -1, -1, 1023, 1024, 1024, 1024},
        {"no hint, nodes and arcs doubled", -1, -1, 1024, 1025, 2048, 2048},
        {"no hint, doubled twice", -1, -1, 3000, 4097, 4096, 8192},
        {"exact hint", 3000, 4097, 3000, 4097, 3001, 4097},
        {"hint of nodes only", 5000, 0, 5000, 1500, 5001, 2048},
        {"hint too small, then doubled from 1024", 100, 100, 3000, 4097, 4096, 8192},
        {"hint larger than needed", 10000, 20000, 3000, 4097, 10001, 20000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectOk(testhost::capture([&] {
            FlowGraph g(mexErrMsgTxt);
            if (c.reserve_nodes >= 0) g.reserve(c.reserve_nodes, c.reserve_edges);
            FlowProblem p;
            for (int i = 0; i < c.nodes; ++i) p.addNode();
            for (int i = 0; i < c.nodes; ++i) p.addTerminal(i, i % 5 == 0 ? 3 : 0, i % 7 == 0 ? 4 : 0);
            for (int e = 0; e < c.edges; ++e) {
                int from = e % c.nodes, to = (e * 13 + 1) % c.nodes;
                if (to == from) to = (from + 1) % c.nodes;
                p.addEdge(from, to, 1 + e % 3, e % 2);
            }
            std::vector<FlowGraph::NodeId> nodes = buildGraph(g, p);
            for (int i = 0; i < c.nodes; ++i) ASSERT_EQ(nodes[i], static_cast<FlowGraph::NodeId>(i));
            EXPECT_EQ(g.nodeCount(), static_cast<uint32_t>(c.nodes));
            EXPECT_EQ(g.arcCount(), static_cast<uint32_t>(c.edges));
            EXPECT_EQ(g.nodeCapacity(), c.node_capacity);
            EXPECT_EQ(g.arcCapacity(), c.arc_capacity);
            EnergyValue flow = g.maxflow();
            EXPECT_TRUE(checkCertificate(g, nodes, p, flow));
            EXPECT_EQ(flow, referenceMaxflow(p).value);
        }));
    }
}

// A star: node 0 has `count` out-arcs (or in-arcs) to distinct leaves.
int buildStar(FlowGraph& g, FlowProblem& p, std::vector<FlowGraph::NodeId>& nodes, int count, bool outward) {
    for (int i = 0; i <= count; ++i) p.addNode();
    int flow = 0;
    p.addTerminal(0, outward ? 2 * count : 0, outward ? 0 : 2 * count);
    for (int i = 1; i <= count; ++i) {
        p.addTerminal(i, outward ? 0 : i % 3, outward ? i % 3 : 0);
        flow += i % 3 != 0;
        if (outward) p.addEdge(0, i, 1, 0);
        else p.addEdge(i, 0, 1, 0);
    }
    nodes = buildGraph(g, p);
    return flow;
}

// Any number of arcs may meet at one node: 1025 was past the former limit,
// 30000 spans many doublings of the arc blocks and the orphan lists.
TEST(FlowGraph, ManyArcsAtOneNode) {
    struct Case {
        int count;
        bool outward;
    };
    for (const Case& c : std::vector<Case>{{1025, true}, {1025, false}, {30000, true}, {30000, false}}) {
        SCOPED_TRACE(std::to_string(c.count) + (c.outward ? " out-arcs" : " in-arcs"));
        size_t before = testhost::liveCallBlocks();
        expectOk(testhost::capture([&] {
            FlowGraph g(mexErrMsgTxt);
            FlowProblem p;
            std::vector<FlowGraph::NodeId> nodes;
            int expected = buildStar(g, p, nodes, c.count, c.outward);
            EnergyValue flow = g.maxflow();
            EXPECT_TRUE(checkCertificate(g, nodes, p, flow));
            EXPECT_EQ(flow, expected);
            EXPECT_EQ((c.outward ? outArcs(g, 0) : inArcs(g, 0)).size(), static_cast<size_t>(c.count));
        }));
        EXPECT_EQ(testhost::liveCallBlocks(), before);
    }
}

// The runs follow node order, each ending where the next begins, whether
// the arcs came in order of their tails (no arc moves), in reverse order
// (the block is reversed) or shuffled (arcs move along permutation cycles);
// a node's in-run lists its arcs by ascending tail, as the in-runs are
// filled from their ends while the tails are visited backwards.
TEST(FlowGraph, RunLayoutInNodeOrder) {
    enum Order { kAscending, kDescending, kShuffled };
    for (Order order : {kAscending, kDescending, kShuffled}) {
        SCOPED_TRACE(order == kAscending ? "in tail order" : order == kDescending ? "in reverse tail order" : "shuffled");
        expectOk(testhost::capture([&] {
            FlowGraph g(mexErrMsgTxt);
            FlowProblem p;
            const int n = 300;
            for (int i = 0; i < n; ++i) p.addNode();
            p.addTerminal(0, 100, 0);
            p.addTerminal(n - 1, 0, 100);
            std::vector<RecordedEdge> edges;
            for (int t = 0; t < n; ++t)
                for (int k = 1; k <= t % 4; ++k) edges.push_back(RecordedEdge{t, (t + k * 37) % n, 1.0 * k, 1.0});
            if (order == kDescending) std::reverse(edges.begin(), edges.end());
            if (order == kShuffled) std::shuffle(edges.begin(), edges.end(), std::mt19937(5));
            for (const RecordedEdge& e : edges) p.addEdge(e.from, e.to, e.forward, e.backward);
            std::vector<FlowGraph::NodeId> nodes = buildGraph(g, p);
            EnergyValue flow = g.maxflow();
            EXPECT_TRUE(checkCertificate(g, nodes, p, flow));
            EXPECT_EQ(flow, referenceMaxflow(p).value);
            EXPECT_EQ(g.outBegin(0), g.arcAt(0));
            for (int i = 0; i < n; ++i) {
                ASSERT_EQ(outArcs(g, i).size(), static_cast<size_t>(i % 4));
                if (i + 1 < n) {
                    EXPECT_EQ(g.outEnd(i), g.outBegin(i + 1));
                    EXPECT_EQ(g.inEnd(i), g.inBegin(i + 1));
                }
                std::vector<FlowGraph::NodeId> tails;
                for (FlowArc* a : inArcs(g, i)) tails.push_back(FlowGraph::tailOf(i, a));
                EXPECT_TRUE(std::is_sorted(tails.begin(), tails.end()));
                for (FlowArc* a : outArcs(g, i)) EXPECT_NE(FlowGraph::headOf(i, a), static_cast<FlowGraph::NodeId>(i));
            }
            EXPECT_EQ(g.outEnd(n - 1), g.arcAt(g.arcCount()));
        }));
    }
}

// Random graphs with a few nodes of high degree, arcs added in tail order,
// in reverse tail order or shuffled, some with parallel and opposite arcs;
// the certificate proves each result optimal.
TEST(FlowGraph, RandomRunLayoutsKeepEveryArc) {
    uint32_t seed = std::random_device{}();
    for (uint32_t base : {99u, seed}) {
        std::mt19937 rng(base);
        for (int round = 0; round < 6; ++round) {
            SCOPED_TRACE("seed " + std::to_string(base) + ", round " + std::to_string(round));
            expectOk(testhost::capture([&] {
                FlowGraph g(mexErrMsgTxt);
                FlowProblem p;
                const int n = 1500;
                for (int i = 0; i < n; ++i) p.addNode();
                std::uniform_int_distribution<int> cap(0, 30);
                std::uniform_int_distribution<int> node(0, n - 1);
                std::uniform_int_distribution<int> big(300, 3000);
                for (int i = 0; i < n; ++i) p.addTerminal(i, cap(rng), cap(rng));
                std::vector<RecordedEdge> edges;
                for (int i = 0; i < n; ++i) {
                    int degree = (i % 97 == 0) ? big(rng) : cap(rng) % 4;
                    for (int e = 0; e < degree; ++e) {
                        int h = node(rng);
                        if (h == i) continue;
                        edges.push_back(RecordedEdge{i, h, 1.0 * (cap(rng) % 5), 1.0 * (cap(rng) % 3)});
                    }
                }
                if (round % 3 == 1) std::shuffle(edges.begin(), edges.end(), rng);
                if (round % 3 == 2) std::reverse(edges.begin(), edges.end());
                for (const RecordedEdge& e : edges) p.addEdge(e.from, e.to, e.forward, e.backward);
                std::vector<FlowGraph::NodeId> nodes = buildGraph(g, p);
                EnergyValue flow = g.maxflow();
                EXPECT_TRUE(checkCertificate(g, nodes, p, flow));
            }));
        }
    }
}

// The direct builder against the building operations: random graphs whose
// every arc leaves the newest node for an earlier one (many arcs at some
// nodes, parallel arcs, negative terminal capacities), built both ways, with
// and without room reserved (so the direct builder also grows the blocks).
// Both must hold the same residuals and solve to the same flow and cut, the
// reference's, with a valid certificate. A builder whose announced in-arcs
// differ from the arcs it adds is refused.
TEST(FlowGraph, RunBuilderBuildsWhatTheBuildingOperationsBuild) {
    uint32_t seed = std::random_device{}();
    for (uint32_t base : {5u, seed}) {
        std::mt19937 rng(base);
        for (int round = 0; round < 8; ++round) {
            SCOPED_TRACE("seed " + std::to_string(base) + ", round " + std::to_string(round));
            expectOk(testhost::capture([&] {
                FlowProblem p;
                const int n = 100 + static_cast<int>(rng() % 600);
                std::vector<std::vector<RecordedEdge>> out(n);
                std::vector<uint32_t> in_count(n, 0);
                for (int i = 0; i < n; ++i) {
                    p.addNode();
                    p.addTerminal(i, static_cast<int>(rng() % 21) - 5, static_cast<int>(rng() % 21) - 5);
                    const int degree = i == 0 ? 0 : (i % 89 == 0 ? 150 : static_cast<int>(rng() % 4));
                    for (int e = 0; e < degree; ++e) {
                        const int h = static_cast<int>(rng() % static_cast<uint32_t>(i));
                        out[i].push_back(RecordedEdge{i, h, 1.0 * (rng() % 6), 1.0 * (rng() % 4)});
                        p.addEdge(i, h, out[i].back().forward, out[i].back().backward);
                        ++in_count[h];
                    }
                }
                FlowGraph direct(mexErrMsgTxt);
                if (round % 2 == 0) direct.reserve(n, static_cast<int64_t>(p.edges.size()));
                RunBuilder b(direct);
                for (int i = 0; i < n; ++i) {
                    EXPECT_EQ(b.addNode(static_cast<EnergyValue>(p.source[i]), static_cast<EnergyValue>(p.sink[i]),
                                        static_cast<uint32_t>(out[i].size()), in_count[i]),
                              static_cast<FlowGraph::NodeId>(i));
                    for (const RecordedEdge& e : out[i])
                        b.addArc(static_cast<FlowGraph::NodeId>(e.to), static_cast<EnergyValue>(e.forward),
                                 static_cast<EnergyValue>(e.backward));
                }
                b.finish();
                FlowGraph plain(mexErrMsgTxt);
                std::vector<FlowGraph::NodeId> nodes = buildGraph(plain, p);
                ASSERT_EQ(direct.nodeCount(), plain.nodeCount());
                ASSERT_EQ(direct.arcCount(), plain.arcCount());
                for (int i = 0; i < n; ++i) EXPECT_EQ(direct.terminalResidual(i), plain.terminalResidual(i)) << i;
                const EnergyValue flow = direct.maxflow();
                EXPECT_EQ(flow, plain.maxflow());
                EXPECT_EQ(flow, referenceMaxflow(p).value);
                EXPECT_TRUE(checkCertificate(direct, nodes, p, flow));
                for (int i = 0; i < n; ++i) EXPECT_EQ(direct.segmentOf(i), plain.segmentOf(i)) << i;
            }));
        }
    }
    testhost::CallResult r = testhost::capture([&] {
        FlowGraph g(mexErrMsgTxt);
        RunBuilder b(g);
        b.addNode(1, 0, 0, 2);
        b.addNode(0, 1, 1, 0);
        b.addArc(0, 1, 1);
        b.finish();
    });
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.message.find("announced"), std::string::npos) << r.message;
}

TEST(FlowGraph, OddAllocatorAddresses) {
    size_t before = testhost::liveCallBlocks();
    size_t bad_before = testhost::badFrees();
    testhost::setOddAddresses(true);
    FlowGraph* g = FlowGraph::create(mexErrMsgTxt);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(g) % alignof(FlowGraph), 0u);
    FlowProblem p;
    for (int i = 0; i < 1200; ++i) p.addNode();
    for (int i = 0; i < 1200; ++i) p.addTerminal(i, i % 7, (i * 3) % 5);
    for (int i = 0; i + 1 < 1200; ++i) p.addEdge(i, i + 1, 2, 1);
    for (int i = 0; i + 40 < 1200; ++i) p.addEdge(i, i + 40, 1, 1);
    std::vector<FlowGraph::NodeId> nodes = buildGraph(*g, p);
    EnergyValue flow = g->maxflow();
    EXPECT_TRUE(checkCertificate(*g, nodes, p, flow));
    EXPECT_EQ(flow, referenceMaxflow(p).value);
    // Blocks are aligned to cache lines whatever the allocator returned.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(g->nodeRecord(0)) % 64, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(g->arcAt(0)) % 64, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(g->inBegin(0)) % 4, 0u);
    delete g;
    testhost::setOddAddresses(false);
    EXPECT_EQ(testhost::liveCallBlocks(), before);
    EXPECT_EQ(testhost::badFrees(), bad_before);
}

// One graph object solving a run of graphs, as the moves of a pass do:
// after clear() it is empty, a graph that fits reuses the blocks without an
// allocation, a larger one replaces them without ever holding old and new
// at once, and every graph solves to the reference's value.
TEST(FlowGraph, ClearedGraphSolvesTheNextOne) {
    expectOk(testhost::capture([&] {
        FlowGraph* g = FlowGraph::create(mexErrMsgTxt);
        std::mt19937 rng(11);
        for (int n : {800, 200, 800, 1200, 100}) {
            SCOPED_TRACE(n);
            FlowProblem p;
            for (int i = 0; i < n; ++i) p.addNode();
            for (int i = 0; i < n; ++i) p.addTerminal(i, rng() % 9, rng() % 9);
            for (int i = 0; i + 1 < n; ++i) p.addEdge(i, i + 1, rng() % 5, rng() % 5);
            for (int i = 0; i + 40 < n; ++i) p.addEdge(i + 40, i, rng() % 5, rng() % 5);
            g->clear();
            EXPECT_EQ(g->nodeCount(), 0u);
            EXPECT_EQ(g->arcCount(), 0u);
            EXPECT_EQ(g->flowValue(), 0);
            EXPECT_EQ(g->capacityBound(), 0);
            const uint32_t node_capacity = g->nodeCapacity();
            const uint32_t arc_capacity = g->arcCapacity();
            const long allocations = testhost::allocationCount();
            testhost::resetPeakBytes();
            const size_t live = testhost::peakBytes();
            const size_t old_blocks = g->nodeBytes() + g->arcBytes();
            g->reserve(n, static_cast<int64_t>(p.edges.size()));
            const bool fits = static_cast<uint32_t>(n) + 1 <= node_capacity && p.edges.size() <= arc_capacity;
            if (fits) {
                EXPECT_EQ(testhost::allocationCount(), allocations);
            }
            std::vector<FlowGraph::NodeId> nodes = buildGraph(*g, p);
            // At most the blocks the graph holds now beside what else was
            // live: the old blocks went before the new ones came.
            if (!fits) {
                EXPECT_LE(testhost::peakBytes() - (live - old_blocks), g->nodeBytes() + g->arcBytes() + 3 * 64 + 6);
            }
            EnergyValue flow = g->maxflow();
            EXPECT_TRUE(checkCertificate(*g, nodes, p, flow));
            EXPECT_EQ(flow, referenceMaxflow(p).value);
        }
        delete g;
    }));
}

TEST(FlowGraph, DestructionReleasesEveryBlock) {
    // Built only, and built and solved (with grown blocks and orphan lists).
    for (bool solve : {false, true}) {
        SCOPED_TRACE(solve ? "solved" : "never solved");
        size_t before = testhost::liveCallBlocks();
        FlowGraph* g = FlowGraph::create(mexErrMsgTxt);
        std::vector<FlowGraph::NodeId> nodes;
        for (int i = 0; i < 2000; ++i) nodes.push_back(g->addNode());
        for (int i = 0; i < 2000; ++i) g->addTerminalWeights(nodes[i], (i % 2) * 9, 9 - (i % 2) * 9);
        for (int i = 0; i + 1 < 2000; ++i) g->addEdge(nodes[i], nodes[i + 1], 3, 3);
        for (int e = 0; e < 700; ++e) g->addEdge(nodes[1999], nodes[e], 1, 1);
        EXPECT_GT(testhost::liveCallBlocks(), before);
        if (solve) g->maxflow();
        delete g;
        EXPECT_EQ(testhost::liveCallBlocks(), before);
    }
}

// Every allocation of building and solving refused in turn, in both of the
// host's failure modes: a null from the allocator is reported as "Not enough
// memory!"; a host that throws ends the call inside the allocation. Either
// way the host frees what the graph had taken. The refusals reach the
// doublings of the blocks, the sentinel's room and the orphan lists too.
TEST(FlowGraph, RefusedAllocationsEndTheCallWithoutLeaks) {
    for (testhost::FailureMode mode : {testhost::FailureMode::ReturnNull, testhost::FailureMode::Throw}) {
        SCOPED_TRACE(mode == testhost::FailureMode::Throw ? "throw" : "null");
        size_t before = testhost::liveCallBlocks();
        bool reached_solve = false;
        bool succeeded = false;
        for (long n = 0; n < 100 && !succeeded; ++n) {
            SCOPED_TRACE(n);
            bool solving = false;
            testhost::CallResult r = testhost::capture([&] {
                testhost::failAllocationsAfter(n, mode);
                FlowGraph* g = FlowGraph::create(mexErrMsgTxt);
                if (!g) mexErrMsgTxt("Not enough memory!");
                std::vector<FlowGraph::NodeId> nodes;
                for (int i = 0; i < 1100; ++i) nodes.push_back(g->addNode());
                for (int i = 0; i < 1100; ++i) g->addTerminalWeights(nodes[i], i % 3 == 0 ? 50 : 0, i % 3 == 1 ? 50 : 0);
                // The chain first: the arcs are not in order of their tails,
                // so preparation moves them (and takes its walk states).
                for (int i = 3; i + 1 < 1100; ++i) g->addEdge(nodes[i], nodes[i + 1], 2, 2);
                for (int t = 0; t < 3; ++t)
                    for (int e = 0; e < 600; ++e) g->addEdge(nodes[t], nodes[3 + e], 1, 1);
                solving = true;
                g->maxflow();
                delete g;
            });
            testhost::failAllocationsAfter(-1);
            if (r.ok) {
                succeeded = true;
            } else {
                if (mode == testhost::FailureMode::Throw) {
                    EXPECT_EQ(r.id, testhost::kOutOfMemoryId);
                } else {
                    EXPECT_EQ(r.message, "Not enough memory!");
                }
                reached_solve = reached_solve || solving;
            }
            EXPECT_EQ(testhost::liveCallBlocks(), before);
        }
        EXPECT_TRUE(succeeded);
        EXPECT_TRUE(reached_solve);
    }
}

// Sizes past what 32-bit indices and tree links can hold are refused
// through the error callback when announced, before anything is allocated,
// and the graph's memory goes back with the call.
TEST(FlowGraph, SizesPastTheIndexLimitsAreRefused) {
    struct Case {
        const char* name;
        int64_t nodes, edges;
        const char* message;
    };
    const Case cases[] = {
        {"nodes", int64_t(1) << 31, 0, "Too many nodes for one graph (more than 2^31 - 2)"},
        {"edges", 0, int64_t(1) << 30, "Too many edges for one graph (more than 2^30 - 3)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        size_t before = testhost::liveCallBlocks();
        testhost::CallResult r = testhost::capture([&] {
            FlowGraph* g = FlowGraph::create(mexErrMsgTxt);
            g->addNode();
            g->reserve(c.nodes, c.edges);
            delete g;
        });
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(testhost::liveCallBlocks(), before);
    }
}

void returningCallback(const char* message) { std::fprintf(stderr, "callback: %s\n", message); }

TEST(FlowGraphDeathTest, FailureEndsTheProcessWhenTheCallbackReturns) {
    EXPECT_EXIT(
        {
            FlowGraph g(returningCallback);
            testhost::failAllocationsAfter(0);
            g.addNode();
        },
        ::testing::ExitedWithCode(1), "callback: Not enough memory!");
    EXPECT_EXIT(
        {
            FlowGraph g(nullptr);
            testhost::failAllocationsAfter(0);
            g.addNode();
        },
        ::testing::ExitedWithCode(1), "");
}

}  // namespace
