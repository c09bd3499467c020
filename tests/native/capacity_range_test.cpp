// Capacities out of single-precision range: the engine refuses a graph whose
// capacities (or the sums the solver forms from them) would not be finite
// in single precision, before it solves, instead of augmenting a NaN path
// forever; a pair term whose differences overflow is reported as out of
// range, not as non-regular; every move on extreme costs either completes
// or ends with an identified error, and leaves the object consistent.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "cutengine/energy.h"
#include "cutengine/flow_graph.h"
#include "optimizer/lumora.h"
#include "optimizer/term_builders.h"
#include "support/labrix_testing.h"

namespace {

using labrixtest::gate;
using testhost::Array;

// Close enough to FLT_MAX (about 3.4e38) that the sum of any two of these magnitudes is not finite
// in single precision.
const float kHuge = 3e38f;
const float kInf = INFINITY;
const float kNaN = NAN;
const std::string kRangeStart = "The move's costs are too large for single precision";

// Checks both the fixed opening of the message and its advice to scale the costs down.
bool isRangeMessage(const std::string& m) {
    return m.compare(0, kRangeStart.size(), kRangeStart) == 0 && m.find("scale the costs down") != std::string::npos;
}

// ---- the engine ----

struct GraphCase {
    const char* name;
    std::function<void(FlowGraph&)> build;
    bool refused;
};

TEST(CapacityRange, FlowGraphRefusesBeforeSolving) {
    // Builds two nodes p and q with the given source and sink weights, joined by one arc from p to
    // q with forward capacity f and backward capacity b.
    auto twoNodes = [](float s0, float t0, float f, float b, float s1, float t1) {
        return [=](FlowGraph& g) {
            FlowGraph::NodeId p = g.addNode();
            FlowGraph::NodeId q = g.addNode();
            g.addTerminalWeights(p, s0, t0);
            g.addTerminalWeights(q, s1, t1);
            g.addEdge(p, q, f, b);
        };
    };
    const GraphCase cases[] = {
        {"ordinary", twoNodes(7, 2, 3, 0, 1, 5), false},
        {"near the limit but below it", twoNodes(1e35f, 0, 1e35f, 1e35f, 0, 1e35f), false},
        {"two terminal capacities near FLT_MAX", twoNodes(kHuge, 0, 1, 1, 0, kHuge), true},
        {"one arc at FLT_MAX", twoNodes(1, 0, FLT_MAX, 0, 0, 1), true},
        {"infinite terminal", twoNodes(kInf, 0, 1, 1, 0, 1), true},
        {"negative infinite terminal", twoNodes(-kInf, 0, 1, 1, 0, 1), true},
        {"NaN terminal", twoNodes(kNaN, 0, 1, 1, 0, 1), true},
        {"infinite arc", twoNodes(1, 0, kInf, 0, 0, 1), true},
        {"NaN arc", twoNodes(1, 0, 1, kNaN, 0, 1), true},
        {"terminal sum overflowing in float", [](FlowGraph& g) {
             FlowGraph::NodeId p = g.addNode();
             // Four additions to the same node: the running total passes FLT_MAX from the second
             // addition on.
             for (int k = 0; k < 4; ++k) g.addTerminalWeights(p, kHuge, 0);
         }, true},
        {"setTerminalWeights near FLT_MAX", [](FlowGraph& g) {
             FlowGraph::NodeId p = g.addNode();
             g.setTerminalWeights(p, -kHuge, kHuge);
         }, true},
        {"many moderate capacities adding up past the limit", [](FlowGraph& g) {
             FlowGraph::NodeId prev = g.addNode();
             g.addTerminalWeights(prev, 1e34f, 0);
             for (int k = 0; k < 300; ++k) {
                 FlowGraph::NodeId n = g.addNode();
                 g.addEdge(prev, n, 1e34f, 0);
                 prev = n;
             }
             g.addTerminalWeights(prev, 0, 1e34f);
         }, true},
    };
    for (const GraphCase& c : cases) {
        SCOPED_TRACE(c.name);
        bool solved = false;
        // solved is set and the graph is deleted only if maxflow returns. A refused graph ends the
        // call before either happens.
        testhost::CallResult r = testhost::capture([&] {
            FlowGraph* g = FlowGraph::create(mexErrMsgTxt);
            c.build(*g);
            g->maxflow();
            solved = true;
            delete g;
        });
        // Checked in both outcomes: a refused graph, never deleted, must leave no call blocks
        // alive.
        EXPECT_EQ(testhost::liveCallBlocks(), 0u);
        if (!c.refused) {
            EXPECT_TRUE(r.ok) << r.message;
            EXPECT_TRUE(solved);
            continue;
        }
        EXPECT_FALSE(r.ok);
        EXPECT_FALSE(solved);
        EXPECT_TRUE(isRangeMessage(r.message)) << r.message;
    }
}

// Negative weights count by their magnitude, and both addTerminalWeights and setTerminalWeights
// count: 3 + 2 + 4 + 1 + 5 + 0.5 = 15.5.
TEST(CapacityRange, BoundIsTheSumOfMagnitudes) {
    testhost::CallResult r = testhost::capture([] {
        FlowGraph g(mexErrMsgTxt);
        FlowGraph::NodeId p = g.addNode();
        FlowGraph::NodeId q = g.addNode();
        g.addTerminalWeights(p, -3, 2);
        g.setTerminalWeights(q, 4, -1);
        g.addEdge(p, q, 5, 0.5f);
        EXPECT_EQ(g.capacityBound(), 3 + 2 + 4 + 1 + 5 + 0.5);
        g.maxflow();
    });
    EXPECT_TRUE(r.ok) << r.message;
}

struct TermCase {
    const char* name;
    float e00, e01, e10, e11;
    // Compared as a string in the test body.
    const char* outcome;  // "ok", "range" or "non-regular"
};

// addTerm2 directly, and through the moves' regularity check addRegularPair.
TEST(CapacityRange, OverflowingPairTermIsARangeErrorNotNonRegular) {
    // For example, in the b + c case, 2e38 + 2e38 = 4e38 is not finite, and in the B - A upwards
    // case, 3e38 - (-3e38) = 6e38 is not finite. Such tables must be reported as out of range, not
    // judged by a sign test on an infinite or NaN sum.
    const TermCase cases[] = {
        {"regular, ordinary", 0, 1, 1, 0, "ok"},
        {"non-regular, ordinary", 0, 0, 0, 1, "non-regular"},
        {"B - A overflows upwards", -kHuge, kHuge, 0, 0, "range"},
        {"B - A overflows downwards", kHuge, -kHuge, 0, 0, "range"},
        {"C - D overflows downwards", 0, 0, -kHuge, kHuge, "range"},
        {"both differences overflow, opposite signs", -kHuge, kHuge, kHuge, -kHuge, "range"},
        {"b + c overflows", 0, 2e38f, 2e38f, 0, "range"},
        {"infinite entry", 0, kInf, 0, 0, "range"},
        {"NaN entry", kNaN, 0, 0, 0, "range"},
        {"the reproduction's table", -kHuge, kHuge, kHuge, -kHuge, "range"},
    };
    for (bool throughMoves : {false, true}) {
        for (const TermCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (throughMoves ? " (addRegularPair)" : " (addTerm2)"));
            bool regular = true;
            testhost::CallResult r = testhost::capture([&] {
                BinaryEnergy* e = BinaryEnergy::create(mexErrMsgTxt);
                MoveVar x = e->addVariable();
                MoveVar y = e->addVariable();
                // addRegularPair reports a non-regular table by returning false instead of raising
                // an error, so minimize is skipped then.
                if (throughMoves) regular = addRegularPair(*e, x, y, c.e00, c.e01, c.e10, c.e11);
                else e->addTerm2(x, y, c.e00, c.e01, c.e10, c.e11);
                if (regular) e->minimize();
                delete e;
            });
            EXPECT_EQ(testhost::liveCallBlocks(), 0u);
            const std::string outcome = c.outcome;
            if (outcome == "ok") {
                EXPECT_TRUE(r.ok) << r.message;
            } else if (outcome == "non-regular") {
                if (throughMoves) EXPECT_FALSE(regular);
                else EXPECT_EQ(r.message, "Non-regular pairwise term: B + C >= 0 does not hold");
            } else {
                // An out-of-range table is not called non-regular by addRegularPair; the error
                // comes from the same call instead.
                EXPECT_TRUE(regular);
                EXPECT_FALSE(r.ok);
                EXPECT_TRUE(isRangeMessage(r.message)) << r.message;
            }
        }
    }
}

// ---- through the gateway: the reported reproduction ----

class CapacityRangeGateway : public labrixtest::LeakChecked {};

TEST_F(CapacityRangeGateway, ReproductionIsRefusedAndTheObjectStaysUsable) {
    // Two pixels with two labels, each 2 by 2 table mixing -3e38 and 3e38.
    Array d = testhost::makeDouble({-3e38, 3e38, 3e38, -3e38}, {2, 2});
    Array s = testhost::makeDouble({-3e38, 3e38, 3e38, -3e38}, {2, 2});
    Array opt = testhost::makeChar("Labels");
    // Starting labels 1, 1, which every refused call below must leave in place.
    Array lab = testhost::makeDouble({1, 1}, {1, 2});
    testhost::CallResult made = labrixtest::create({d.get(), s.get(), opt.get(), lab.get()});
    ASSERT_TRUE(made.ok) << made.message;
    const mxArray* h = made.outputs[0].get();
    Array e = testhost::makeChar("e");
    Array a = testhost::makeChar("a");
    Array g = testhost::makeChar("g");
    Array none = testhost::makeEmpty(mxDOUBLE_CLASS);
    Array zero = testhost::makeScalar(0);
    Array one = testhost::makeScalar(1);
    Array pixels = testhost::makeInt32({0, 1}, {1, 2});
    const std::vector<std::vector<const mxArray*>> calls = {
        {h, e.get(), none.get(), zero.get()},                 // the reported call
        {h, e.get(), none.get(), zero.get(), pixels.get()},  // the same on listed pixels
        {h, e.get()},                                         // expansion to convergence
        {h, a.get(), zero.get(), one.get()},                  // one swap
        {h, a.get()},                                         // swap to convergence
    };
    // Each listed call must fail with the maxflow id and the range message. After each one, the
    // 'g' call must still succeed and its second output must still read 1, 1.
    for (const auto& inputs : calls) {
        testhost::CallResult r = gate(2, inputs);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.id, "Labrix:maxflow");
        EXPECT_TRUE(isRangeMessage(r.message)) << r.message;
        EXPECT_EQ(testhost::liveCallBlocks(), 0u);
        testhost::CallResult got = gate(2, {h, g.get()});
        ASSERT_TRUE(got.ok) << got.message;
        EXPECT_EQ(testhost::valuesOf(got.outputs[1].get()), std::vector<double>({1, 1}));
        expectAccounted();
    }
    // Still usable: the energy reads, and closing works.
    Array n = testhost::makeChar("n");
    EXPECT_TRUE(gate(3, {h, n.get()}).ok);
    Array c = testhost::makeChar("c");
    EXPECT_TRUE(gate(1, {h, c.get()}).ok);
}

// ---- every move on random extreme costs ----

struct ExtremeProblem {
    bool grid;
    int32_t width, height, labels;
};

// Magnitudes from ordinary to the single-precision limit, mixed signs.
float extremeCost(std::mt19937& rng) {
    // Kind 0 (one in eight) gives 0, kinds 1 and 2 give an integer from -9 to 9, and the other
    // five kinds give a magnitude of at least 1e30.
    const int kind = static_cast<int>(rng() % 8);
    const float sign = (rng() % 2) ? -1.0f : 1.0f;
    if (kind == 0) return 0;
    if (kind < 3) return sign * static_cast<float>(rng() % 10);
    // The largest draw is 1 + 0.999 * 2.4 = 3.3976, times 1e38, which is still below FLT_MAX, so
    // every cost is finite.
    const float mantissa = 1 + static_cast<float>(rng() % 1000) / 1000.0f * 2.4f;  // 1 .. 3.4
    const int exponent = 30 + static_cast<int>(rng() % 9);                      // 1e30 .. 3.4e38
    return sign * mantissa * std::pow(10.0f, static_cast<float>(exponent));
}

void expectConsistent(const Lumora& o) {
    for (int32_t p = 0; p < o.numPixels(); ++p) {
        ASSERT_GE(o.labels()[p], 0);
        ASSERT_LT(o.labels()[p], o.numLabels());
        // Checks that, after each move, every entry of pixelVar is -1.
        ASSERT_EQ(o.pixelVar()[p], -1);
    }
}

TEST(CapacityRange, EveryMoveOnExtremeCostsCompletesOrIsRefused) {
    const ExtremeProblem problems[] = {{true, 5, 4, 3}, {true, 1, 7, 4}, {false, 9, 1, 3}, {false, 12, 1, 5}};
    std::mt19937 rng(20260611u);
    int refused = 0, completed = 0;
    for (int round = 0; round < 40; ++round) {
        for (const ExtremeProblem& pr : problems) {
            const int32_t N = pr.width * pr.height;
            const int32_t L = pr.labels;
            // N * L data costs, one per pixel and label, and an L by L smoothness table.
            std::vector<float> data(static_cast<size_t>(N * L)), smooth(static_cast<size_t>(L * L));
            for (float& v : data) v = extremeCost(rng);
            for (float& v : smooth) v = extremeCost(rng);
            Lumora* o = nullptr;
            testhost::CallResult made = testhost::capture([&] {
                o = pr.grid ? new Lumora(pr.width, pr.height, L, 1, 1) : new Lumora(N, L, 1, 1);
                if (!pr.grid)
                    for (int32_t p = 0; p + 1 < N; ++p) {
                        // p + 2 < N keeps the longer link inside the chain.
                        const bool skip = rng() % 2 && p + 2 < N;  // a chain with a few longer links
                        o->setNeighbors(p, skip ? p + 2 : p + 1);
                    }
                o->setData(data.data());
                o->setSmoothness(smooth.data());
                // Turns the random label order off, so the draws made here are the only ones taken
                // from rng.
                o->setRandomLabelOrder(false);
            });
            ASSERT_TRUE(made.ok) << made.message;
            std::vector<int32_t> subset;
            for (int32_t p = 0; p < N; ++p)
                if (rng() % 2) subset.push_back(p);
            const std::vector<std::function<void()>> moves = {
                [&] { o->expansion(3); },
                [&] { o->swap(3); },
                [&] { o->expandOnLabel(static_cast<int32_t>(rng() % L)); },
                [&] { o->swapLabels(0, L - 1); },
                [&] { o->expandOnLabelAt(static_cast<int32_t>(rng() % L), subset.data(), static_cast<int32_t>(subset.size())); },
            };
            for (size_t m = 0; m < moves.size(); ++m) {
                SCOPED_TRACE("round " + std::to_string(round) + " move " + std::to_string(m));
                std::vector<int32_t> before(o->labels(), o->labels() + N);
                testhost::CallResult r = testhost::capture(moves[m]);
                EXPECT_EQ(testhost::liveCallBlocks(), 0u);
                expectConsistent(*o);
                if (r.ok) {
                    ++completed;
                    continue;
                }
                ++refused;
                // Range, regularity, or the subset move on a general graph.
                const bool known = r.id == "Labrix:maxflow" || r.id == "Labrix:internal_error" || r.id == "Labrix:internal";
                EXPECT_TRUE(known) << r.id << ": " << r.message;
                if (r.id == "Labrix:maxflow") {
                    EXPECT_TRUE(isRangeMessage(r.message)) << r.message;
                }
                // A refused single move changes no label.
                if (m >= 2) {
                    EXPECT_EQ(std::vector<int32_t>(o->labels(), o->labels() + N), before);
                }
            }
            delete o;
        }
    }
    // Both outcomes occur, or the draw says nothing.
    EXPECT_GT(refused, 0);
    EXPECT_GT(completed, 0);
}

}  // namespace
