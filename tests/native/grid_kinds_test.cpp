// Grids of every kind (8-connected 2-D grids, volumes 6-, 18- and
// 26-connected) through the object itself: energies against the test's own
// walk over the pairs, two-label volumes against brute force, the
// construction's refusals and the kept state's size (the order of the pair
// visits is in lumora_test.cpp). The moves against brute force and against the same problem
// as a general graph are in moves_test.cpp; resumed and skipped moves on
// these grids in reuse_test.cpp.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "gridflow/grid_blocks.h"
#include "host_call.h"
#include "support/labrix_testing.h"
#include "support/move_reference.h"

namespace {

using testhost::Array;
using testhost::CallResult;
using testhost::capture;

class GridKindsTest : public labrixtest::LeakChecked {};

struct Kind {
    int32_t W, H, Z, connectivity;
};

const Kind kKinds[] = {{4, 3, 1, 8}, {1, 5, 1, 8}, {5, 1, 1, 8}, {3, 3, 3, 6}, {4, 3, 2, 6},  {1, 2, 5, 6},
                       {3, 2, 1, 6}, {3, 3, 3, 18}, {2, 4, 3, 18}, {3, 3, 3, 26}, {4, 2, 3, 26}, {2, 1, 4, 26}};

// With integer costs and integer weights every sum is exact, in the
// object's single-precision sums and in the reference's double ones, so the
// two agree to the bit; with the default weights of diagonal pairs, to the
// rounding of the products.
TEST_F(GridKindsTest, EnergiesEqualTheReferenceExactlyWithIntegerCosts) {
    std::mt19937 rng(18);
    for (const Kind& kind : kKinds) {
        for (DataForm data : {DataForm::Table, DataForm::PixelFn}) {
            for (SmoothForm smooth : {SmoothForm::Table, SmoothForm::WeightedTable, SmoothForm::PixelFn}) {
                const MoveProblem m =
                    integerProblem(rng, true, data, smooth, kind.W, kind.H, 4, kind.Z, kind.connectivity);
                SCOPED_TRACE(m.describe());
                Lumora* o = nullptr;
                EnergyValue total = 0;
                ASSERT_TRUE(capture([&] {
                                o = makeObject(m);
                                total = o->totalEnergy();
                            }).ok);
                const double expected = problemEnergy(m, m.labels);
                const bool exact = smooth != SmoothForm::Table || kind.connectivity == 6;
                if (exact) EXPECT_EQ(static_cast<double>(total), expected);
                else EXPECT_NEAR(static_cast<double>(total), expected, 1e-6 * std::fabs(expected));
                delete o;
            }
        }
    }
}

// A two-label problem whose swap move is regular is solved exactly by one
// swap: the labellings of the move are all labellings. Brute force over
// every labelling of a 26-connected volume, with the default weights (to
// their rounding) and with integer weights (exactly).
TEST_F(GridKindsTest, TwoLabelVolumesReachTheBruteForceOptimumByOneSwap) {
    std::mt19937 rng(2026);
    const Kind kinds[] = {{3, 3, 2, 26}, {2, 3, 3, 26}, {4, 2, 2, 26}, {3, 2, 3, 18}};
    for (const Kind& kind : kinds) {
        for (SmoothForm smooth : {SmoothForm::Table, SmoothForm::WeightedTable}) {
            for (int round = 0; round < 3; ++round) {
                MoveProblem m = integerProblem(rng, true, DataForm::Table, smooth, kind.W, kind.H, 2, kind.Z,
                                               kind.connectivity);
                // A data term that pulls both ways, so the optimum is no
                // uniform labelling.
                for (float& d : m.data) d = static_cast<float>(static_cast<int>(rng() % 41) - 20);
                SCOPED_TRACE(m.describe());
                // With two labels a swap of 0 and 1 may reach every labelling.
                const double best = bestSwap(m, 0, 1);
                Lumora* o = nullptr;
                ASSERT_TRUE(capture([&] {
                                o = makeObject(m);
                                o->swapMove(0, 1);
                            }).ok);
                const double reached = problemEnergy(m, labelsOf(*o));
                if (smooth == SmoothForm::WeightedTable) EXPECT_EQ(reached, best);
                else EXPECT_NEAR(reached, best, 1e-5 * std::fabs(best));
                delete o;
            }
        }
    }
}

TEST_F(GridKindsTest, ConstructionRefusesUnknownKindsAndLeavesNothing) {
    struct Case {
        const char* name;
        int32_t W, H, Z, connectivity;
        const char* message;
    };
    const Case cases[] = {
        {"connectivity 5", 3, 3, 1, 5, "Unknown grid connectivity: a 2-D grid takes 4 or 8, a volume 6, 18 or 26"},
        {"2-D connectivity with depth", 3, 3, 2, 8,
         "A 2-D grid (connectivity 4 or 8) has depth 1; a volume takes connectivity 6, 18 or 26"},
        {"negative depth", 3, 3, -1, 6, "Illegal negative parameters"},
        {"too many voxels", 2048, 2048, 1024, 6, "Too many pixels: width * height * depth exceeds 2147483647"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Lumora* o = nullptr;
        const testhost::CallResult r = capture([&] { o = new Lumora(c.W, c.H, c.Z, c.connectivity, 2, 1, 1); });
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, labrixtest::lumoraMessage(c.message));
        EXPECT_EQ(o, nullptr);
    }
}

// What reads (x, y) coordinates belongs to 2-D grids, and what has a
// horizontal and a vertical direction to four-connected ones.
TEST_F(GridKindsTest, CoordinateCostsAndTwoWeightArraysAreRefusedWhereTheyDoNotFit) {
    const std::vector<EnergyValue> T = {0, 1, 1, 0}, w(8, 1.0f);
    auto dataXY = [](int32_t, int32_t, int32_t) -> EnergyValue { return 0; };
    auto smoothXY = [](int32_t, int32_t, int32_t, int32_t) -> EnergyValue { return 0; };
    struct Case {
        const char* name;
        int32_t Z, connectivity;
        std::function<void(Lumora&)> set;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"data at (x, y) on a volume", 2, 6, [&](Lumora& o) { o.setData(static_cast<DataCostFnXY>(dataXY)); },
         "Cannot use data function based on (x, y) coordinates for a volume"},
        {"smoothness at (x, y) on an 8-connected grid", 1, 8,
         [&](Lumora& o) { o.setSmoothness(smoothXY, smoothXY); },
         "Cannot use smoothness functions based on coordinates for other than a four-connected 2-D grid"},
        {"HW and VW on a volume", 2, 6, [&](Lumora& o) { o.setSmoothness(T.data(), w.data(), w.data()); },
         "Horizontal and vertical weights belong to a four-connected grid; give one weight per pixel and step "
         "instead"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Lumora* o = nullptr;
        ASSERT_TRUE(capture([&] { o = new Lumora(2, 2, c.Z, c.connectivity, 2, 1, 1); }).ok);
        const testhost::CallResult r = capture([&] { c.set(*o); });
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, labrixtest::lumoraMessage(c.message));
        EXPECT_EQ(o->dataKind(), COST_UNSET);
        EXPECT_EQ(o->smoothKind(), COST_UNSET);
        delete o;
    }
}

// Grids with a side of 0 have no pixels, however long their other sides
// (up to 2147483647 each): every mode of both modules returns at once,
// with reuse on and off. Walking the ~2^62 empty rows of such a grid
// would never end, so a fault here hangs the test. No regularity warning
// either: without pairs no move can refuse S.
TEST_F(GridKindsTest, GridsWithoutPixelsCostNothingInEveryMode) {
    using testhost::makeChar;
    using testhost::makeDouble;
    using testhost::makeInt32;
    using testhost::makeSingle;
    const size_t B = 2147483647;
    struct Case {
        const char* name;
        std::vector<size_t> D;             // L first
        int connectivity;                  // 0: the default
        std::vector<size_t> weights;       // 'Weights' dims; empty: none
        bool hwvw;                         // HW and VW, shaped like the grid
        std::vector<size_t> labels;        // the label output's shape
    };
    const Case cases[] = {
        {"4-connected, width 0", {3, 0, B}, 0, {}, false, {0, B}},
        {"4-connected, height 0", {3, B, 0}, 0, {}, false, {B, 0}},
        {"HW and VW, width 0", {3, 0, B}, 0, {}, true, {0, B}},
        {"8-connected, width 0", {3, 0, B}, 8, {}, false, {0, B}},
        {"8-connected with weights, height 0", {3, B, 0}, 8, {B, 0, 4}, false, {B, 0}},
        {"6-connected, width 0", {3, 0, B, B}, 0, {}, false, {0, B, B}},
        {"6-connected, height 0", {3, B, 0, B}, 0, {}, false, {B, 0, B}},
        {"6-connected, depth 0", {3, B, B, 0}, 0, {}, false, {B, B, 0}},
        {"18-connected, width 0", {3, 0, B, B}, 18, {}, false, {0, B, B}},
        {"26-connected, width 0", {3, 0, B, B}, 26, {}, false, {0, B, B}},
        {"26-connected with weights, depth 0", {3, B, B, 0}, 26, {B, B, 0, 13}, false, {B, B, 0}},
        {"general graph", {3, 0}, 0, {}, false, {1, 0}},
    };
    for (const Case& c : cases) {
        for (bool reuse : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (reuse ? ", reuse" : ", no reuse"));
            std::vector<Array> held;
            held.push_back(makeSingle({}, c.D));
            // Squared differences: not regular for expansion, so a check would warn.
            held.push_back(makeDouble({0, 1, 4, 1, 0, 1, 4, 1, 0}, {3, 3}));
            const bool graph = c.D.size() == 2;
            if (graph) held.push_back(testhost::makeSparse(0, 0, {}));
            if (c.hwvw) {
                held.push_back(makeDouble({}, {c.D[1], c.D[2]}));
                held.push_back(makeDouble({}, {c.D[1], c.D[2]}));
            }
            if (c.connectivity) {
                held.push_back(makeChar("Connectivity"));
                held.push_back(testhost::makeScalar(c.connectivity));
            }
            if (!c.weights.empty()) {
                held.push_back(makeChar("Weights"));
                held.push_back(makeDouble({}, c.weights));
            }
            held.push_back(makeChar("Reuse"));
            held.push_back(testhost::makeScalar(reuse ? 1 : 0));
            std::vector<const mxArray*> inputs;
            for (const Array& a : held) inputs.push_back(a.get());
            testhost::takePrinted();
            CallResult made = labrixtest::create(inputs);
            ASSERT_TRUE(made.ok) << made.message;
            EXPECT_EQ(testhost::takePrinted(), "");
            const mxArray* h = made.outputs[0].get();

            Array e = makeChar("e"), a = makeChar("a"), g = makeChar("g"), n = makeChar("n"), s = makeChar("s"),
                  v = makeChar("v"), none = makeDouble({}, {0, 0}), zero = testhost::makeScalar(0),
                  one = testhost::makeScalar(1),
                  two = testhost::makeScalar(2), three = testhost::makeScalar(3), noPixels = makeInt32({}, {0, 0});
            const std::vector<std::vector<const mxArray*>> calls = {
                {h, e.get()},
                {h, e.get(), one.get()},
                {h, e.get(), three.get()},
                {h, e.get(), none.get(), two.get()},
                {h, e.get(), none.get(), two.get(), noPixels.get()},
                {h, a.get()},
                {h, a.get(), one.get()},
                {h, a.get(), three.get()},
                {h, a.get(), one.get(), two.get()},
                {h, g.get()},
            };
            for (size_t k = 0; k < calls.size(); ++k) {
                SCOPED_TRACE("call " + std::to_string(k));
                CallResult r = labrixtest::gate(2, calls[k]);
                ASSERT_TRUE(r.ok) << r.message;
                EXPECT_EQ(testhost::dimsOf(r.outputs[1].get()), c.labels);
            }
            ASSERT_TRUE(labrixtest::gate(1, {h, s.get(), noPixels.get()}).ok);
            ASSERT_TRUE(labrixtest::gate(1, {h, v.get(), one.get(), zero.get()}).ok);
            CallResult energy = labrixtest::gate(3, {h, n.get()});
            ASSERT_TRUE(energy.ok) << energy.message;
            EXPECT_EQ(testhost::valuesOf(energy.outputs[1].get()), std::vector<double>{0});
            EXPECT_EQ(testhost::valuesOf(energy.outputs[2].get()), std::vector<double>{0});
            Array close = makeChar("c");
            EXPECT_TRUE(labrixtest::gate(1, {h, close.get()}).ok);
        }
    }
    // The core directly: cost functions, whose energies walk coordinates.
    Lumora* o = nullptr;
    ASSERT_TRUE(capture([&] {
                    o = new Lumora(0, 2147483647, 3, 1, 1);
                    o->setData([](int32_t, int32_t, int32_t) -> EnergyValue { return 1; });
                    o->setSmoothness([](int32_t, int32_t, int32_t, int32_t) -> EnergyValue { return 1; },
                                     [](int32_t, int32_t, int32_t, int32_t) -> EnergyValue { return 1; });
                    EXPECT_EQ(o->totalEnergy(), 0.0f);
                    EXPECT_EQ(o->expansion(), 0.0f);
                    EXPECT_EQ(o->swap(), 0.0f);
                }).ok);
    delete o;
}

// The object stores nothing per pair: its labelling, the moves' pixel map,
// the tables, and weights only when given; a label's kept flow is the grid
// solver's records, 8 + 4 K bytes per pixel for K steps (blocks that fit
// this grid exactly: no padding), and a cache line for their alignment.
TEST_F(GridKindsTest, AnObjectStoresNothingPerPair) {
    const int32_t W = 6, H = 5, Z = 4, N = W * H * Z, L = 3;
    const std::vector<EnergyValue> T(L * L, 1.0f), weights(static_cast<size_t>(13) * N, 1.0f);
    for (int32_t connectivity : {6, 18, 26}) {
        SCOPED_TRACE(connectivity);
        Lumora* plain = nullptr;
        Lumora* weighted = nullptr;
        ASSERT_TRUE(capture([&] {
                        plain = new Lumora(W, H, Z, connectivity, L, 0, 1);
                        plain->setSmoothness(T.data());
                        weighted = new Lumora(W, H, Z, connectivity, L, 0, 1);
                        weighted->setSmoothness(T.data(), weights.data());
                    }).ok);
        const size_t tables = sizeof(Lumora) + (static_cast<size_t>(N) * L + L * L + L) * sizeof(float) +
                              2 * static_cast<size_t>(N) * sizeof(int32_t);
        EXPECT_EQ(plain->ownedBytes(), tables);
        const int32_t K = connectivity / 2;
        EXPECT_EQ(weighted->ownedBytes(), tables + static_cast<size_t>(K) * N * sizeof(float));
        EXPECT_EQ(GridBlocks::shapeFor(W, H, Z, true).nodes, static_cast<uint32_t>(N));
        EXPECT_EQ(plain->keptFlowBytesPerLabel(), static_cast<size_t>(8 + 4 * K) * N + 64);
        delete plain;
        delete weighted;
    }
}

}  // namespace
