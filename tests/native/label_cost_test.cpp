// Label costs: a cost h(l) >= 0 paid once by a labelling that uses label l.
//
// - Every move (expansion, swap, subset) against brute force on tiny
//   problems with integer costs, grids of every kind and general graphs:
//   the labelling is exactly the smallest of least energy among those the
//   move allows (the cut's tie rule), the energy with label costs included;
//   labellings that leave labels unused make alpha's cost and the saved
//   costs of labels that vanish show.
// - The energy with label costs equals an independent sum, in the core and
//   through the Energy mode's further output.
// - Refused label costs (not finite, negative, refused memory) change
//   nothing; clearing them gives the plain problem back.
// - A changed label cost drops the moves' skip records; the same costs
//   keep them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "host_call.h"
#include "optimizer/move_profile.h"
#include "support/labrix_testing.h"
#include "support/move_reference.h"

namespace {

using labrixtest::create;
using labrixtest::gate;
using testhost::Array;
using testhost::CallResult;

struct Config {
    bool grid;
    DataForm data;
    SmoothForm smooth;
    int32_t W, H, Z;
    int32_t connectivity;
};

// Small enough to enumerate every labelling a move allows (at most 12
// variables); unweighted diagonal pairs are left out, their weights are not
// integers.
const Config kConfigs[] = {
    {true, DataForm::Table, SmoothForm::Table, 4, 3, 1, 4},
    {true, DataForm::Table, SmoothForm::WeightedTable, 3, 3, 1, 4},
    {true, DataForm::Table, SmoothForm::Table, 1, 6, 1, 4},
    {true, DataForm::PixelFn, SmoothForm::PixelFn, 3, 3, 1, 4},
    {true, DataForm::CoordFn, SmoothForm::CoordFns, 4, 2, 1, 4},
    {true, DataForm::Table, SmoothForm::WeightedTable, 3, 3, 1, 8},
    {true, DataForm::Table, SmoothForm::Table, 2, 2, 3, 6},
    {true, DataForm::Table, SmoothForm::WeightedTable, 2, 3, 2, 18},
    {true, DataForm::Table, SmoothForm::WeightedTable, 2, 2, 2, 26},
    {false, DataForm::Table, SmoothForm::Table, 10, 1, 1, 4},
    {false, DataForm::PixelFn, SmoothForm::PixelFn, 9, 1, 1, 4},
};

std::string text(const std::vector<int32_t>& labels) {
    std::string s;
    for (int32_t l : labels) s += std::to_string(l) + " ";
    return s;
}

// A random integer problem of cfg with label costs, its labelling drawn from
// a few labels so that others are unused.
MoveProblem labelCostProblem(std::mt19937& rng, const Config& cfg) {
    const int32_t L = 3 + static_cast<int32_t>(rng() % 3);
    MoveProblem m = integerProblem(rng, cfg.grid, cfg.data, cfg.smooth, cfg.W, cfg.H, L, cfg.Z, cfg.connectivity);
    addLabelCosts(rng, m, 40);
    const int32_t used = 1 + static_cast<int32_t>(rng() % static_cast<unsigned>(L));
    for (int32_t& l : m.labels) l = static_cast<int32_t>(rng() % static_cast<unsigned>(used));
    return m;
}

void checkMove(uint32_t seed, const Config& cfg, Move move) {
    std::mt19937 rng(seed);
    const MoveProblem m = labelCostProblem(rng, cfg);
    const int32_t alpha = static_cast<int32_t>(rng() % static_cast<unsigned>(m.L));
    const int32_t beta = static_cast<int32_t>(rng() % static_cast<unsigned>(m.L));
    std::vector<int32_t> list;
    for (int32_t p = 0; p < m.N; ++p)
        if (rng() % 4) list.push_back(p);
    std::shuffle(list.begin(), list.end(), rng);
    std::string costs;
    for (float h : m.label_costs) costs += std::to_string(static_cast<int>(h)) + " ";
    SCOPED_TRACE("seed " + std::to_string(seed) + " " + m.describe() + " label costs " + costs + "alpha " +
                 std::to_string(alpha) + " beta " + std::to_string(beta));

    Lumora* o = nullptr;
    EnergyValue before = 0, after = 0, label_after = 0;
    std::vector<int32_t> result;
    CallResult r = testhost::capture([&] {
        o = makeObject(m);
        before = o->totalEnergy();
        runMove(*o, move, alpha, beta, list);
        result = labelsOf(*o);
        after = o->totalEnergy();
        label_after = o->labelCostEnergy();
    });
    ASSERT_TRUE(r.ok) << r.id << ": " << r.message;
    EXPECT_EQ(testhost::liveCallBlocks(), 0u);
    delete o;

    // Integer costs: every sum is exact, so the energies agree to the bit.
    EXPECT_EQ(static_cast<double>(before), problemEnergy(m, m.labels));
    EXPECT_EQ(static_cast<double>(after), problemEnergy(m, result));
    EXPECT_EQ(static_cast<double>(label_after), labelCostOf(m, result));
    const std::vector<int32_t> expected = smallestBest(m, move, alpha, beta, list);
    EXPECT_EQ(text(result), text(expected)) << "energy " << problemEnergy(m, result) << ", expected "
                                            << problemEnergy(m, expected);
}

void crossCheck(uint32_t first_seed, int per_config) {
    for (const Config& cfg : kConfigs)
        for (int k = 0; k < per_config; ++k) {
            const uint32_t seed = first_seed + static_cast<uint32_t>(k) * 7919u;
            checkMove(seed, cfg, Move::Expansion);
            checkMove(seed + 1, cfg, Move::Swap);
            if (cfg.grid && (cfg.smooth == SmoothForm::Table || cfg.smooth == SmoothForm::WeightedTable))
                checkMove(seed + 2, cfg, Move::Subset);
            if (::testing::Test::HasFailure()) return;
        }
}

TEST(LabelCostMoves, EachMoveIsTheSmallestExactMinimumFixedSeeds) { crossCheck(20261225u, 60); }

TEST(LabelCostMoves, EachMoveIsTheSmallestExactMinimumFreshSeed) {
    uint32_t seed = std::random_device{}();
    if (const char* fixed = std::getenv("LABRIX_TEST_SEED")) seed = static_cast<uint32_t>(std::strtoul(fixed, nullptr, 10));
    SCOPED_TRACE("fresh seed " + std::to_string(seed));
    crossCheck(seed, 15);
}

// Named cases on a row of three pixels with no smoothness and no data
// preference beyond what is said: each label-cost term on its own.
struct NamedCase {
    const char* name;
    std::vector<int32_t> start;
    std::vector<float> data;  // pixel-major, L = 3
    std::vector<float> costs;
    Move move;
    int32_t alpha, beta;
    std::vector<int32_t> expected;
};

TEST(LabelCostMoves, EachTermOnItsOwn) {
    const std::vector<float> flat(9, 0.0f);
    // Label 2 is 1 cheaper than label 0 at every pixel.
    const std::vector<float> cheaper2 = {1, 5, 0, 1, 5, 0, 1, 5, 0};
    const NamedCase cases[] = {
        // alpha unused, its cost 4 against a gain of 3: not worth it; 2 against 3: taken by all.
        {"unused alpha too dear", {0, 0, 0}, cheaper2, {0, 0, 4}, Move::Expansion, 2, 0, {0, 0, 0}},
        {"unused alpha worth it", {0, 0, 0}, cheaper2, {0, 0, 2}, Move::Expansion, 2, 0, {2, 2, 2}},
        // alpha in use already: its cost is a constant, each pixel gains 1.
        {"alpha in use", {2, 0, 0}, cheaper2, {0, 0, 40}, Move::Expansion, 2, 0, {2, 2, 2}},
        // Label 1 (cost 5) can be saved only if both its pixels leave it,
        // each at a loss of 2: worth it together, not one by one.
        {"a label saved", {1, 1, 2}, {0, 0, 2, 0, 0, 2, 0, 0, 0}, {0, 5, 0}, Move::Expansion, 2, 0, {2, 2, 2}},
        {"not worth saving", {1, 1, 2}, {0, 0, 3, 0, 0, 3, 0, 0, 0}, {0, 5, 0}, Move::Expansion, 2, 0, {1, 1, 2}},
        // A tie: saving 4 at a loss of 2 + 2 keeps the labels (the sink side).
        {"a tie keeps", {1, 1, 2}, {0, 0, 2, 0, 0, 2, 0, 0, 0}, {0, 4, 0}, Move::Expansion, 2, 0, {1, 1, 2}},
        // Swap: pixels of 0 and 1 choose; dropping label 0 (cost 3) beats a loss of 1.
        {"swap drops alpha", {0, 1, 1}, {0, 1, 0, 0, 0, 0, 0, 0, 0}, {3, 0, 0}, Move::Swap, 0, 1, {1, 1, 1}},
        {"swap drops beta", {0, 1, 1}, {0, 1, 0, 1, 0, 0, 1, 0, 0}, {0, 3, 0}, Move::Swap, 0, 1, {0, 0, 0}},
        {"swap keeps both", {0, 1, 1}, {0, 2, 0, 4, 0, 0, 1, 0, 0}, {1, 1, 0}, Move::Swap, 0, 1, {0, 1, 1}},
        // The subset: label 1 has a pixel outside the list, so its cost stays.
        {"subset cannot save", {1, 1, 1}, {0, 0, 2, 0, 0, 2, 0, 0, 2}, {0, 5, 0}, Move::Subset, 2, 0, {1, 1, 1}},
    };
    for (const NamedCase& c : cases) {
        SCOPED_TRACE(c.name);
        MoveProblem m;
        m.grid = true;
        m.W = 3;
        m.H = 1;
        m.N = 3;
        m.L = 3;
        m.data = c.data;
        m.table.assign(9, 0);
        m.labels = c.start;
        m.label_costs = c.costs;
        Lumora* o = nullptr;
        const std::vector<int32_t> list = {0, 1};
        CallResult r = testhost::capture([&] {
            o = makeObject(m);
            runMove(*o, c.move, c.alpha, c.beta, list);
        });
        ASSERT_TRUE(r.ok) << r.message;
        EXPECT_EQ(text(labelsOf(*o)), text(c.expected));
        EXPECT_EQ(text(labelsOf(*o)), text(smallestBest(m, c.move, c.alpha, c.beta, list)));
        delete o;
    }
}

// The drivers stop on the total with label costs, which a pass lowers.
TEST(LabelCostMoves, DriversLowerTheTotalWithLabelCosts) {
    std::mt19937 rng(41);
    for (bool grid : {true, false}) {
        MoveProblem m = integerProblem(rng, grid, DataForm::Table, SmoothForm::Table, 30, 20, 12);
        m.label_costs.assign(12, 60.0f);
        for (bool swap : {false, true}) {
            Lumora* o = nullptr;
            EnergyValue before = 0, after = 0;
            CallResult r = testhost::capture([&] {
                o = makeObject(m);
                before = o->totalEnergy();
                after = swap ? o->swap() : o->expansion();
            });
            ASSERT_TRUE(r.ok) << r.message;
            EXPECT_EQ(static_cast<double>(after), problemEnergy(m, labelsOf(*o)));
            EXPECT_LT(after, before);
            // Converged: another pass changes nothing.
            const std::vector<int32_t> done = labelsOf(*o);
            ASSERT_TRUE(testhost::capture([&] { swap ? o->swapPass() : o->expansionPass(); }).ok);
            EXPECT_EQ(labelsOf(*o), done);
            delete o;
        }
    }
}

// ---- the energy ----

class LabelCostEnergy : public labrixtest::LeakChecked {};

TEST_F(LabelCostEnergy, EqualsAnIndependentSumInTheCoreAndTheEnergyMode) {
    std::mt19937 rng(3);
    for (int k = 0; k < 20; ++k) {
        const Config& cfg = kConfigs[k % (sizeof kConfigs / sizeof *kConfigs)];
        if (cfg.data != DataForm::Table) continue;
        const MoveProblem m = labelCostProblem(rng, cfg);
        Lumora* o = nullptr;
        ASSERT_TRUE(testhost::capture([&] { o = makeObject(m); }).ok);
        for (int round = 0; round < 5; ++round) {
            std::vector<int32_t> f(static_cast<size_t>(m.N));
            const int32_t used = 1 + static_cast<int32_t>(rng() % static_cast<unsigned>(m.L));
            for (int32_t& l : f) l = static_cast<int32_t>(rng() % static_cast<unsigned>(used));
            EnergyValue total = 0, label = 0;
            ASSERT_TRUE(testhost::capture([&] {
                            o->setAllLabels(f.data());
                            total = o->totalEnergy();
                            label = o->labelCostEnergy();
                        }).ok);
            EXPECT_EQ(static_cast<double>(label), labelCostOf(m, f));
            EXPECT_EQ(static_cast<double>(total), problemEnergy(m, f));
        }
        ASSERT_TRUE(testhost::capture([&] { delete o; }).ok);
    }
}

// labrixnew(D, S, 'LabelCost', h) and [h, s, d, c] = labrixgate(h, 'n').
TEST_F(LabelCostEnergy, TheEnergyModeGivesTheLabelCostsAsAFurtherOutput) {
    // A 3-by-1 grid of 4 labels, no data or smoothness cost.
    Array D = testhost::makeDouble(std::vector<double>(12, 0.0), {4, 3});
    Array S = testhost::makeDouble(std::vector<double>(16, 0.0), {4, 4});
    Array name = testhost::makeChar("LabelCost");
    Array h = testhost::makeDouble({1, 2, 4, 8}, {1, 4});
    CallResult made = create({D.get(), S.get(), name.get(), h.get()});
    ASSERT_TRUE(made.ok) << made.message;
    const mxArray* handle = made.outputs[0].get();
    Array s = testhost::makeChar("s"), n = testhost::makeChar("n");
    Array labels = testhost::makeInt32({3, 1, 3});
    ASSERT_TRUE(gate(1, {handle, s.get(), labels.get()}).ok);
    CallResult e = gate(4, {handle, n.get()});
    ASSERT_TRUE(e.ok) << e.message;
    EXPECT_EQ(testhost::valuesOf(e.outputs[3].get())[0], 10.0);
    EXPECT_EQ(testhost::valuesOf(e.outputs[1].get())[0], 0.0);
    // Three outputs as before; two or five are refused.
    EXPECT_TRUE(gate(3, {handle, n.get()}).ok);
    labrixtest::expectError(gate(2, {handle, n.get()}), "Labrix:Energy", "wrong number of output arguments");
    labrixtest::expectError(gate(5, {handle, n.get()}), "Labrix:Energy", "wrong number of output arguments");
    // Without label costs the further output is 0.
    CallResult plain = create({D.get(), S.get()});
    ASSERT_TRUE(plain.ok);
    CallResult e0 = gate(4, {plain.outputs[0].get(), n.get()});
    ASSERT_TRUE(e0.ok) << e0.message;
    EXPECT_EQ(testhost::valuesOf(e0.outputs[3].get())[0], 0.0);
    // Expansion to convergence ends with the fewest labels that pay: one.
    Array e_mode = testhost::makeChar("e");
    CallResult moved = gate(2, {handle, e_mode.get()});
    ASSERT_TRUE(moved.ok) << moved.message;
    CallResult after = gate(4, {handle, n.get()});
    ASSERT_TRUE(after.ok);
    EXPECT_EQ(testhost::valuesOf(after.outputs[3].get())[0], 1.0);
    expectAccounted();
}

// ---- the setter ----

class LabelCostSetter : public labrixtest::LeakChecked {};

TEST_F(LabelCostSetter, RefusedCostsChangeNothing) {
    std::mt19937 rng(9);
    MoveProblem m = integerProblem(rng, true, DataForm::Table, SmoothForm::Table, 6, 5, 4);
    m.label_costs = {3, 0, 7, 1};
    const float bad[][4] = {{1, NAN, 2, 3}, {1, 2, INFINITY, 3}, {1, 2, 3, -1}, {-INFINITY, 0, 0, 0}};
    const char* const messages[] = {"The cost of label 1 is nan", "The cost of label 2 is inf",
                                    "The cost of label 3 is -1", "The cost of label 0 is -inf"};
    Lumora* o = nullptr;
    Lumora* reference = nullptr;
    ASSERT_TRUE(testhost::capture([&] {
                    o = makeObject(m);
                    reference = makeObject(m);
                }).ok);
    const size_t owned = o->ownedBytes();
    for (size_t k = 0; k < 4; ++k) {
        CallResult r = testhost::capture([&] { o->setLabelCosts(bad[k]); });
        labrixtest::expectErrorContains(r, "Labrix:internal_error", messages[k]);
        EXPECT_EQ(std::vector<float>(o->labelCosts(), o->labelCosts() + 4), m.label_costs);
        EXPECT_EQ(o->ownedBytes(), owned);
    }
    // Memory refused for a first block of label costs: nothing changes.
    Lumora* none = nullptr;
    MoveProblem plain = m;
    plain.label_costs.clear();
    ASSERT_TRUE(testhost::capture([&] { none = makeObject(plain); }).ok);
    for (const testhost::FailureMode mode : {testhost::FailureMode::ReturnNull, testhost::FailureMode::Throw}) {
        testhost::failAllocationsAfter(0, mode);
        CallResult r = testhost::capture([&] { none->setLabelCosts(m.label_costs.data()); });
        testhost::failAllocationsAfter(-1);
        EXPECT_FALSE(r.ok);
        EXPECT_FALSE(none->hasLabelCosts());
        EXPECT_EQ(testhost::liveCallBlocks(), 0u);
    }
    // The object whose costs were refused moves as the one never touched.
    ASSERT_TRUE(testhost::capture([&] {
                    o->expansion();
                    reference->expansion();
                }).ok);
    EXPECT_EQ(labelsOf(*o), labelsOf(*reference));
    // All zero, or null, is no label costs: the plain problem's moves.
    const float zeros[4] = {0, 0, 0, 0};
    ASSERT_TRUE(testhost::capture([&] {
                    o->setLabelCosts(zeros);
                    reference->setLabelCosts(nullptr);
                }).ok);
    EXPECT_FALSE(o->hasLabelCosts());
    EXPECT_FALSE(reference->hasLabelCosts());
    ASSERT_TRUE(testhost::capture([&] {
                    o->setAllLabels(plain.labels.data());
                    none->setAllLabels(plain.labels.data());
                    o->expansion();
                    none->expansion();
                }).ok);
    EXPECT_EQ(labelsOf(*o), labelsOf(*none));
    EXPECT_EQ(o->ownedBytes(), none->ownedBytes());
    ASSERT_TRUE(testhost::capture([&] {
                    delete o;
                    delete reference;
                    delete none;
                }).ok);
}

TEST_F(LabelCostSetter, NewCostsDropTheSkipRecordsAndTheSameCostsKeepThem) {
    std::mt19937 rng(13);
    MoveProblem m = integerProblem(rng, true, DataForm::Table, SmoothForm::Table, 8, 6, 4);
    m.label_costs = {5, 5, 5, 5};
    Lumora* o = nullptr;
    ASSERT_TRUE(testhost::capture([&] {
                    o = makeObject(m);
                    o->setReuse(true, 1e12);
                }).ok);
    const float same[4] = {5, 5, 5, 5};
    const float dearer[4] = {5, 500, 5, 5};
    for (const bool swap : {false, true}) {
        SCOPED_TRACE(swap ? "swap" : "expansion");
        auto move = [&] { swap ? o->swapLabels(1, 2) : o->expandOnLabel(1); };
        EXPECT_GT(variablesOf(move), 0);
        ASSERT_NE(std::count(o->labels(), o->labels() + o->numPixels(), 1), o->numPixels())
            << "the problem should leave some pixel off label 1";
        EXPECT_EQ(variablesOf(move), 0);
        ASSERT_TRUE(testhost::capture([&] { o->setLabelCosts(same); }).ok);
        EXPECT_EQ(variablesOf(move), 0);
        ASSERT_TRUE(testhost::capture([&] { o->setLabelCosts(dearer); }).ok);
        EXPECT_GT(variablesOf(move), 0);
        ASSERT_TRUE(testhost::capture([&] { o->setLabelCosts(same); }).ok);
    }
    ASSERT_TRUE(testhost::capture([&] { delete o; }).ok);
}

}  // namespace
