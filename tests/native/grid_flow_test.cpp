// The grid solver (gridflow/): random max-flow problems on grids of every
// kind solved in place, fresh and brought up to date after pixels join and
// leave the problem, checked against the plain reference max-flow
// (support/flow_certificate.h): the cut the solve leaves costs the maximum
// flow, and its source side is the smallest one, what the source reaches in
// the reference's residual graph. The block geometry is checked against
// plain coordinates.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "gridflow/grid_flow.h"
#include "gridflow/parallel_solve.h"
#include "support/flow_certificate.h"

namespace {

int testSeed() {
    const char* s = std::getenv("LABRIX_TEST_SEED");
    return s ? std::atoi(s) : 20261213;
}

// A grid flow problem in the test's own terms: per pixel a net terminal
// capacity (> 0 from the source), per pixel and forward step the pair's
// arc capacities and what it adds to its ends' terminal capacities. A pixel
// whose label is 0 takes no part: no terminal capacity, no pair.
template <class Nbh>
struct Problem {
    int32_t X, Y, Z;
    GridShape shape;
    std::vector<float> terminal;       // per pixel
    std::vector<GridPairTerm> pairs;  // pixel * K + k, for pairs inside the grid
    std::vector<int32_t> labels;

    Problem(int32_t x, int32_t y, int32_t z) : X(x), Y(y), Z(z), shape(GridShape::of<Nbh>(x, y, z)) {}
    int32_t N() const { return X * Y * Z; }

    // Whether pair k of pixel p exists, and its second pixel.
    bool pairOf(int32_t p, int k, int32_t* q) const {
        const GridStep s = Nbh::steps[k];
        const int32_t x = p % X, y = p / X % Y, z = p / X / Y;
        const int32_t qx = x + s.dx, qy = y + s.dy, qz = z + s.dz;
        if (qx < 0 || qx >= X || qy < 0 || qy >= Y || qz < 0 || qz >= Z) return false;
        *q = qx + X * (qy + Y * qz);
        return true;
    }

    // The problem as the reference sees it, for the labels now.
    FlowProblem flowProblem() const {
        FlowProblem f;
        for (int32_t p = 0; p < N(); ++p) f.addNode();
        std::vector<double> net(static_cast<size_t>(N()), 0);
        for (int32_t p = 0; p < N(); ++p) {
            if (!labels[p]) continue;
            net[p] += terminal[p];
            for (int k = 0; k < Nbh::K; ++k) {
                int32_t q;
                if (!pairOf(p, k, &q) || !labels[q]) continue;
                const GridPairTerm& t = pairs[static_cast<size_t>(p) * Nbh::K + k];
                f.addEdge(q, p, t.forward, t.backward);
                net[p] += t.to_first;
                net[q] += t.to_second;
            }
        }
        for (int32_t p = 0; p < N(); ++p) f.addTerminal(p, net[p] > 0 ? net[p] : 0, net[p] < 0 ? -net[p] : 0);
        return f;
    }
};

template <class Nbh>
Problem<Nbh> randomProblem(std::mt19937& rng, int32_t X, int32_t Y, int32_t Z, int part_in_8, int zero_in_8) {
    Problem<Nbh> pr(X, Y, Z);
    auto value = [&](int spread) {
        return static_cast<float>((rng() % 8 < static_cast<unsigned>(zero_in_8)) ? 0 : static_cast<int>(rng() % spread));
    };
    for (int32_t p = 0; p < pr.N(); ++p) {
        pr.labels.push_back(rng() % 8 < static_cast<unsigned>(part_in_8) ? 1 : 0);
        pr.terminal.push_back(value(21) - 10);
        for (int k = 0; k < Nbh::K; ++k)
            pr.pairs.push_back(GridPairTerm{value(9), value(9), value(5) - 2, value(5) - 2});
    }
    return pr;
}

// The solver's view of a Problem.
template <class Nbh>
struct ProblemPolicy {
    const Problem<Nbh>* pr;
    const GridBlocks* g;
    const GridSolveControl* control;

    const int32_t* labels() const { return pr->labels.data(); }
    int32_t alpha() const { return 0; }
    EnergyValue dataTerm(int32_t p, int32_t l) const { return l ? pr->terminal[p] : 0; }
    GridPairCaps capsAt(uint32_t k, int32_t lf, int32_t ls, uint32_t fn) const {
        if (!lf || !ls) return GridPairCaps{0, 0};
        const GridPairTerm& t = pr->pairs[static_cast<size_t>(g->pixelOf(fn)) * Nbh::K + k];
        return GridPairCaps{t.forward, t.backward};
    }
    template <int k>
    bool pairTerm(int32_t lf, int32_t ls, int32_t pf, GridPairTerm& out) const {
        out = (lf && ls) ? pr->pairs[static_cast<size_t>(pf) * Nbh::K + k] : GridPairTerm{0, 0, 0, 0};
        return true;
    }
    void setControl(const GridSolveControl* c) { control = c; }
    bool poll() const { return !control || !control->stop->load(); }
    void fail(const char* message) const {
        if (!control) throw std::runtime_error(message);
        control->failure->store(message);
        control->stop->store(true);
    }
};

// The solver's memory for a grid, as a workspace would give it, with the
// grid's block tables (g).
struct Scratch {
    GridBlocks g;
    std::vector<GridSearch> search;
    std::vector<uint64_t> active;
    std::vector<uint32_t> queued, ring;
    std::vector<int32_t> base;
    std::vector<uint8_t> edges;
    GridFlowScratch s;

    explicit Scratch(const GridBlocks& blocks)
        : g(blocks),
          search(g.nodes, GridSearch{0, 0}),
          active(g.blocks, 0),
          queued(g.blocks, 0),
          ring(g.blocks, 0),
          base(g.blocks, 0),
          edges(g.blocks, 0) {
        g.fillBlocks(base.data(), edges.data());
        s = GridFlowScratch{search.data(), active.data(), queued.data(), ring.data(), 1};
    }
};

// The cut of the solve (source side: nodes in the source tree, by pixel)
// against the reference; true when it matches.
template <class Flow, class Nbh>
::testing::AssertionResult matchesReference(const Flow& flow, const GridBlocks& g, const Problem<Nbh>& pr) {
    const FlowProblem f = pr.flowProblem();
    const ReferenceResult ref = referenceMaxflow(f);
    std::vector<bool> side(static_cast<size_t>(pr.N()), false);
    for (int32_t z = 0, p = 0; z < pr.Z; ++z)
        for (int32_t y = 0; y < pr.Y; ++y)
            for (int32_t x = 0; x < pr.X; ++x, ++p) {
                const uint32_t n = g.nodeAt(static_cast<uint32_t>(x), static_cast<uint32_t>(y), static_cast<uint32_t>(z));
                side[p] = flow.inSourceTree(n);
            }
    const double cost = f.cutCost(side);
    if (cost != ref.value)
        return ::testing::AssertionFailure() << "cut costs " << cost << ", the maximum flow is " << ref.value;
    for (int32_t p = 0; p < pr.N(); ++p)
        if (side[p] != ref.source_side[p])
            return ::testing::AssertionFailure() << "pixel " << p << " is on the " << (side[p] ? "source" : "sink")
                                                 << " side; the smallest source side has it on the other";
    return ::testing::AssertionSuccess();
}

struct Shape {
    int32_t X, Y, Z;
};

// Plants and solves random problems on each shape, on one thread and on
// several (the grid cut into regions solved at once, then joined), then
// lets pixels join and leave and brings the flow up to date; every cut is
// checked against the reference, and every thread count must leave the
// same records bit for bit as the same count again.
template <class Nbh>
void solveRandomProblems(const std::vector<Shape>& shapes, int rounds) {
    std::mt19937 rng(static_cast<unsigned>(testSeed()) + Nbh::K);
    for (const Shape& sh : shapes)
        for (int round = 0; round < rounds; ++round) {
            const int part = 1 + static_cast<int>(rng() % 8);  // pixels in the problem, in 8
            const int zeros = static_cast<int>(rng() % 6);      // zero capacities, in 8
            Problem<Nbh> pr = randomProblem<Nbh>(rng, sh.X, sh.Y, sh.Z, part, zeros);
            ASSERT_TRUE(GridBlocks::shapeFor(sh.X, sh.Y, sh.Z, Nbh::kVolume).fits());
            const uint32_t thread_counts[] = {1, 2, 3, 4, 7};
            const uint32_t threads = thread_counts[round % 5];
            Scratch mem(GridBlocks::shapeFor(sh.X, sh.Y, sh.Z, Nbh::kVolume));
            const GridBlocks& g = mem.g;
            std::vector<GridNode<Nbh::K>> nodes(g.nodes);
            ProblemPolicy<Nbh> policy{&pr, &g, nullptr};
            typedef GridFlow<Nbh, ProblemPolicy<Nbh>> Flow;
            const std::string what = "shape " + std::to_string(sh.X) + "x" + std::to_string(sh.Y) + "x" +
                                     std::to_string(sh.Z) + ", round " + std::to_string(round) + ", seed " +
                                     std::to_string(testSeed());
            {
                int32_t variables = 0;
                bool interrupted = false;
                const char* failure = nullptr;
                ASSERT_EQ(solveFreshGrid<Nbh>(g, nodes.data(), mem.s, policy, threads, [] { return false; },
                                              &variables, &interrupted, &failure),
                          kGridSolved);
                Flow flow(g, nodes.data(), mem.s, policy);
                ASSERT_TRUE(matchesReference(flow, g, pr)) << what << ", fresh on " << threads << " threads";
                int32_t in_problem = 0;
                for (int32_t l : pr.labels) in_problem += l != 0;
                EXPECT_EQ(variables, in_problem);
                // The same count again: the same records to the bit.
                if (threads > 1) {
                    std::vector<GridNode<Nbh::K>> again(g.nodes);
                    Scratch mem2(g);
                    ASSERT_EQ(solveFreshGrid<Nbh>(mem2.g, again.data(), mem2.s, policy, threads, [] { return false; },
                                                  &variables, &interrupted, &failure),
                              kGridSolved);
                    ASSERT_EQ(0, std::memcmp(nodes.data(), again.data(), nodes.size() * sizeof(nodes[0])));
                }
            }
            // Pixels join and leave; the kept flow is brought up to date and
            // solved again, twice.
            for (int again = 0; again < 2; ++again) {
                std::vector<int32_t> changed;
                const int share = 1 + static_cast<int>(rng() % 4);
                for (int32_t p = 0; p < pr.N(); ++p)
                    if (static_cast<int>(rng() % 16) < share) {
                        pr.labels[p] ^= 1;
                        changed.push_back(p);
                    }
                Flow flow(g, nodes.data(), mem.s, policy);
                TwoTreeSolver<Flow> solver(flow, mem.s.next_step);
                ASSERT_TRUE(flow.update(changed.data(), static_cast<int32_t>(changed.size()), solver));
                ASSERT_TRUE(solver.run());
                mem.s.next_step = solver.step() + 1;
                ASSERT_TRUE(matchesReference(flow, g, pr)) << what << ", brought up to date " << again + 1;
            }
            // A run that completes leaves the queue empty for the next one.
            for (uint32_t b = 0; b < g.blocks; ++b) {
                ASSERT_EQ(mem.active[b], 0u);
                ASSERT_EQ(mem.queued[b], 0u);
            }
        }
}

const std::vector<Shape> kFlatShapes = {{1, 1, 1}, {1, 9, 1},  {9, 1, 1},  {2, 2, 1},  {7, 5, 1},
                                        {8, 8, 1}, {9, 9, 1},  {16, 3, 1}, {17, 11, 1}, {3, 40, 1}};
const std::vector<Shape> kVolumeShapes = {{1, 1, 1}, {1, 1, 9}, {2, 3, 1}, {4, 4, 4},
                                          {5, 3, 6}, {9, 2, 5}, {3, 9, 4}, {6, 6, 6}};

TEST(GridFlow, FourConnectedCutsAreTheSmallestMinimumCuts) { solveRandomProblems<Connectivity4>(kFlatShapes, 12); }
TEST(GridFlow, EightConnectedCutsAreTheSmallestMinimumCuts) { solveRandomProblems<Connectivity8>(kFlatShapes, 12); }
TEST(GridFlow, SixConnectedCutsAreTheSmallestMinimumCuts) { solveRandomProblems<Connectivity6>(kVolumeShapes, 10); }
TEST(GridFlow, EighteenConnectedCutsAreTheSmallestMinimumCuts) {
    solveRandomProblems<Connectivity18>(kVolumeShapes, 8);
}
TEST(GridFlow, TwentySixConnectedCutsAreTheSmallestMinimumCuts) {
    solveRandomProblems<Connectivity26>(kVolumeShapes, 8);
}

// Every pixel's node, its pixel index and its neighbours by the blocks'
// arithmetic, against plain coordinates, for shapes whose sides fall on
// and between the blocks' faces.
template <class Nbh>
void checkGeometry(int32_t X, int32_t Y, int32_t Z) {
    GridBlocks g = GridBlocks::shapeFor(X, Y, Z, Nbh::kVolume);
    ASSERT_TRUE(g.fits());
    std::vector<int32_t> base(g.blocks);
    std::vector<uint8_t> edges(g.blocks);
    g.fillBlocks(base.data(), edges.data());
    std::vector<int32_t> seen(g.nodes, -1);
    for (int32_t z = 0, p = 0; z < Z; ++z)
        for (int32_t y = 0; y < Y; ++y)
            for (int32_t x = 0; x < X; ++x, ++p) {
                const uint32_t n = g.nodeAt(x, y, z);
                ASSERT_LT(n, g.nodes);
                ASSERT_EQ(seen[n], -1) << "two pixels share node " << n;
                seen[n] = p;
                ASSERT_EQ(g.pixelOf(n), p);
                ASSERT_TRUE(g.inside(n));
            }
    for (uint32_t n = 0; n < g.nodes; ++n) {
        if (seen[n] < 0) {
            ASSERT_FALSE(g.inside(n));
            continue;
        }
        const int32_t p = seen[n];
        const int32_t x = p % X, y = p / X % Y, z = p / X / Y;
        const GridPlace w = GridPlace::of<Nbh::kVolume>(g, n);
        forEachStep<Nbh>([&](auto kc) {
            constexpr GridStep s = Nbh::steps[decltype(kc)::value];
            for (int sign : {1, -1}) {
                const int32_t qx = x + sign * s.dx, qy = y + sign * s.dy, qz = z + sign * s.dz;
                const bool in = qx >= 0 && qx < X && qy >= 0 && qy < Y && qz >= 0 && qz < Z;
                const bool exists = sign > 0 ? w.template exists<s.dx, s.dy, s.dz>()
                                             : w.template exists<-s.dx, -s.dy, -s.dz>();
                const uint32_t m = n + (sign > 0 ? w.template delta<s.dx, s.dy, s.dz>()
                                                 : w.template delta<-s.dx, -s.dy, -s.dz>());
                // A step off the grid is either refused or lands on padding.
                if (!in) {
                    EXPECT_TRUE(!exists || (m < g.nodes && seen[m] < 0)) << "node " << n << " step " << s.dx << s.dy << s.dz;
                    continue;
                }
                ASSERT_TRUE(exists);
                ASSERT_EQ(seen[m], qx + X * (qy + Y * qz));
                const uint32_t again = sign > 0 ? g.template stepFrom<s.dx, s.dy, s.dz>(n)
                                                : g.template stepFrom<-s.dx, -s.dy, -s.dz>(n);
                ASSERT_EQ(again, m);
            }
        });
    }
    uint32_t padding = 0;
    g.forEachPadding([&](uint32_t n) {
        EXPECT_LT(seen[n], 0);
        ++padding;
    });
    EXPECT_EQ(padding, g.nodes - static_cast<uint32_t>(X * Y * Z));
}

TEST(GridBlocks, NodesPixelsAndStepsAgreeWithCoordinates) {
    for (const Shape& s : kFlatShapes) {
        checkGeometry<Connectivity4>(s.X, s.Y, 1);
        checkGeometry<Connectivity8>(s.X, s.Y, 1);
    }
    for (const Shape& s : std::vector<Shape>{{8, 16, 1}, {64, 1, 1}, {1, 70, 1}, {33, 17, 1}})
        checkGeometry<Connectivity8>(s.X, s.Y, 1);
    for (const Shape& s : kVolumeShapes) {
        checkGeometry<Connectivity6>(s.X, s.Y, s.Z);
        checkGeometry<Connectivity26>(s.X, s.Y, s.Z);
    }
    for (const Shape& s : std::vector<Shape>{{8, 8, 8}, {4, 4, 17}, {13, 1, 5}, {1, 1, 70}})
        checkGeometry<Connectivity26>(s.X, s.Y, s.Z);
}

// The blocks chosen for a grid: 8 by 8 (2-D) and 4 by 4 by 4 (volume) where
// they pad little, other shapes where the sides are short or odd, and never
// more nodes than a sixteenth over the pixels unless no block can do that
// (then the fewest nodes: one-pixel blocks pad nothing, so every grid of up
// to 2^31 - 1 pixels fits 32-bit node indices).
TEST(GridBlocks, ShapesPadLittle) {
    struct Case {
        int32_t X, Y, Z;
        bool volume;
        uint32_t sx, sy, sz;
    };
    const Case cases[] = {
        {640, 480, 1, false, 3, 3, 0},  {4000, 3000, 1, false, 3, 3, 0}, {450, 375, 1, false, 3, 3, 0},
        {641, 555, 1, false, 3, 3, 0},  {100000, 1, 1, false, 6, 0, 0},  {1, 100000, 1, false, 0, 6, 0},
        {128, 128, 128, true, 2, 2, 2}, {256, 256, 256, true, 2, 2, 2},  {6, 5, 4, true, 1, 0, 2},
        {60, 60, 50, true, 2, 2, 2},    {3, 3, 3, true, 0, 0, 0},        {512, 512, 1, true, 3, 3, 0},
    };
    for (const Case& c : cases) {
        const GridBlocks g = GridBlocks::shapeFor(c.X, c.Y, c.Z, c.volume);
        SCOPED_TRACE(std::to_string(c.X) + "x" + std::to_string(c.Y) + "x" + std::to_string(c.Z));
        EXPECT_EQ(g.sx, c.sx);
        EXPECT_EQ(g.sy, c.sy);
        EXPECT_EQ(g.sz, c.sz);
        const int64_t pixels = static_cast<int64_t>(c.X) * c.Y * c.Z;
        EXPECT_LE(static_cast<int64_t>(g.nodes), pixels + pixels / 16);
    }
    EXPECT_TRUE(GridBlocks::shapeFor(INT32_MAX, 1, 1, false).fits());
    EXPECT_TRUE(GridBlocks::shapeFor(5, 5, 85000000, true).fits());
    EXPECT_TRUE(GridBlocks::shapeFor(46341, 46339, 1, false).fits());
    EXPECT_FALSE(GridBlocks::shapeFor(0, 5, 5, true).fits());
}

}  // namespace
