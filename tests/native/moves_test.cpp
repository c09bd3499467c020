// The moves against brute force: on random small problems with asymmetric
// costs, of every data form, smoothness form and graph kind, the labelling
// after expansionMove, swapMove and expandOnLabelAt is allowed by the move,
// has the least energy among the labellings the move allows (the energy the
// object reports, see support/move_reference.h), and the object's own
// energy never rises. Then named cases: ties, the asymmetric orientation
// examples, the subset's fixed neighbours in all four directions,
// regularity on both sides of the rounding line, refusals, and that failed
// moves leak nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>

#include "host_call.h"
#include "optimizer/lumora.h"
#include "support/move_reference.h"

namespace {

struct Config {
    bool grid;
    DataForm data;
    SmoothForm smooth;
    int32_t connectivity = 4;
};

const Config kConfigs[] = {
    {true, DataForm::Table, SmoothForm::Table},          {true, DataForm::Table, SmoothForm::WeightedTable},
    {true, DataForm::Table, SmoothForm::PixelFn},        {true, DataForm::Table, SmoothForm::CoordFns},
    {true, DataForm::PixelFn, SmoothForm::Table},        {true, DataForm::PixelFn, SmoothForm::WeightedTable},
    {true, DataForm::PixelFn, SmoothForm::PixelFn},      {true, DataForm::PixelFn, SmoothForm::CoordFns},
    {true, DataForm::CoordFn, SmoothForm::Table},        {true, DataForm::CoordFn, SmoothForm::WeightedTable},
    {true, DataForm::CoordFn, SmoothForm::PixelFn},      {true, DataForm::CoordFn, SmoothForm::CoordFns},
    {false, DataForm::Table, SmoothForm::Table},         {false, DataForm::Table, SmoothForm::PixelFn},
    {false, DataForm::PixelFn, SmoothForm::Table},       {false, DataForm::PixelFn, SmoothForm::PixelFn},
};

// The other grid kinds: 8-connected 2-D grids and volumes of every
// connectivity (small shapes, some of them one pixel thick along an axis),
// with the cost forms they take.
std::vector<Config> otherGridConfigs() {
    std::vector<Config> configs;
    for (int32_t connectivity : {8, 6, 18, 26})
        for (DataForm data : {DataForm::Table, DataForm::PixelFn, DataForm::CoordFn}) {
            if (data == DataForm::CoordFn && connectivity != 8) continue;
            for (SmoothForm smooth : {SmoothForm::Table, SmoothForm::WeightedTable, SmoothForm::PixelFn})
                configs.push_back({true, data, smooth, connectivity});
        }
    return configs;
}

bool allMinusOne(const Lumora& o) {
    for (int32_t p = 0; p < o.numPixels(); ++p)
        if (o.pixelVar()[p] != -1) return false;
    return true;
}

double tolerance(double e) { return 1e-4 * (1 + std::fabs(e)); }


// One random move on one random problem of cfg; every failure names the seed.
void checkOne(uint32_t seed, const Config& cfg, Move move) {
    std::mt19937 rng(seed);
    MoveProblem m = randomProblem(rng, cfg.grid, cfg.data, cfg.smooth, cfg.connectivity);
    const int32_t alpha = static_cast<int32_t>(rng() % m.L);
    const int32_t beta = static_cast<int32_t>(rng() % m.L);
    std::vector<int32_t> list;
    for (int32_t p = 0; p < m.N; ++p)
        if (rng() % 3) list.push_back(p);
    std::shuffle(list.begin(), list.end(), rng);
    SCOPED_TRACE("seed " + std::to_string(seed) + " " + m.describe() + " alpha " + std::to_string(alpha) +
                 " beta " + std::to_string(beta));

    Lumora* o = nullptr;
    std::vector<int32_t> after;
    EnergyValue before_energy = 0, after_energy = 0;
    testhost::CallResult r = testhost::capture([&] {
        o = makeObject(m);
        before_energy = o->totalEnergy();
        runMove(*o, move, alpha, beta, list);
        after = labelsOf(*o);
        after_energy = o->totalEnergy();
    });
    ASSERT_TRUE(r.ok) << r.id << ": " << r.message;
    EXPECT_TRUE(allMinusOne(*o));
    EXPECT_EQ(testhost::liveCallBlocks(), 0u);
    delete o;

    // The reference and the object agree on the energy of both labellings,
    // so the optimum below is the optimum of what the object reports.
    EXPECT_NEAR(problemEnergy(m, m.labels), before_energy, tolerance(before_energy));
    EXPECT_NEAR(problemEnergy(m, after), after_energy, tolerance(after_energy));
    EXPECT_LE(after_energy, before_energy + tolerance(before_energy));

    double best = 0;
    if (move == Move::Expansion) {
        EXPECT_TRUE(allowedByExpansion(m, after, alpha));
        best = bestExpansion(m, alpha);
    } else if (move == Move::Swap) {
        EXPECT_TRUE(allowedBySwap(m, after, alpha, beta));
        best = bestSwap(m, alpha, beta);
    } else {
        EXPECT_TRUE(allowedBySubset(m, after, alpha, list));
        best = bestSubset(m, alpha, list);
    }
    EXPECT_NEAR(problemEnergy(m, after), best, tolerance(best));
}

void crossCheck(uint32_t first_seed, int per_config) {
    std::vector<Config> configs(std::begin(kConfigs), std::end(kConfigs));
    const std::vector<Config> others = otherGridConfigs();
    configs.insert(configs.end(), others.begin(), others.end());
    for (const Config& cfg : configs) {
        for (int k = 0; k < per_config; ++k) {
            const uint32_t seed = first_seed + static_cast<uint32_t>(k) * 7919u;
            checkOne(seed, cfg, Move::Expansion);
            checkOne(seed + 1, cfg, Move::Swap);
            if (cfg.grid && (cfg.smooth == SmoothForm::Table || cfg.smooth == SmoothForm::WeightedTable))
                checkOne(seed + 2, cfg, Move::Subset);
        }
    }
}

TEST(MovesBruteForce, FixedSeeds) { crossCheck(20261211u, 60); }

TEST(MovesBruteForce, FreshSeed) {
    const uint32_t seed = std::random_device{}();
    SCOPED_TRACE("fresh seed " + std::to_string(seed));
    crossCheck(seed, 15);
}

// ---- ties: a variable no tree reaches keeps its label / takes beta ----

struct TieCase {
    const char* name;
    bool grid;  // 1x1 grid or a one-pixel graph without neighbours
    int32_t start;
    bool swap;
    int32_t alpha, beta;
    int32_t expected;
};

TEST(MovesNamedCases, TiesResolveAsTheSinkSide) {
    const TieCase cases[] = {
        {"expansion keeps its label, grid", true, 0, false, 1, 0, 0},
        {"expansion keeps its label, graph", false, 2, false, 0, 0, 2},
        {"swap takes beta", true, 0, true, 0, 1, 1},
        {"swap takes beta, alpha greater", false, 0, true, 2, 0, 0},
        {"swap takes beta from beta", false, 1, true, 0, 1, 1},
    };
    for (const TieCase& c : cases) {
        SCOPED_TRACE(c.name);
        MoveProblem m;
        m.grid = c.grid;
        m.W = m.H = 1;
        m.N = 1;
        m.L = 3;
        m.data = {2, 2, 2};
        m.table.assign(9, 0);
        m.labels = {c.start};
        Lumora* o = nullptr;
        testhost::CallResult r = testhost::capture([&] {
            o = makeObject(m);
            if (c.swap) o->swapMove(c.alpha, c.beta);
            else o->expansionMove(c.alpha);
        });
        ASSERT_TRUE(r.ok) << r.message;
        EXPECT_EQ(o->labels()[0], c.expected);
        delete o;
    }
}

// ---- orientation with asymmetric costs ----

enum class Shape { Horizontal, Vertical, Graph };

TEST(MovesNamedCases, EveryMoveReadsAPairAsTheEnergyDoes) {
    // Two neighbouring pixels, L = 3, no data cost. The variable pixel v
    // starts at 0, the other one is fixed (at 1 for the expansion on 1, at 2
    // for the swap of 0 and 1). With v first (left, upper, larger index) the
    // energy reads elements 1/4 (keep/take, expansion) or 2/5 (labels 0/1,
    // swap), with v second elements 3/4 or 6/7; their transposes point the
    // other way, so v ends at 1 exactly when it is first. The function forms
    // scale the same elements by a factor fixed per pair, which keeps the
    // outcome.
    const std::vector<float> table = {0, 5, 5, 1, 2, 1, 1, 5, 0};
    const SmoothForm forms[] = {SmoothForm::Table, SmoothForm::WeightedTable, SmoothForm::PixelFn,
                                SmoothForm::CoordFns};
    for (Shape shape : {Shape::Horizontal, Shape::Vertical, Shape::Graph}) {
        for (SmoothForm form : forms) {
            if (shape == Shape::Graph && (form == SmoothForm::WeightedTable || form == SmoothForm::CoordFns))
                continue;
            for (Move move : {Move::Expansion, Move::Swap, Move::Subset}) {
                if (move == Move::Subset && (shape == Shape::Graph || form == SmoothForm::PixelFn ||
                                             form == SmoothForm::CoordFns))
                    continue;
                for (int32_t v : {0, 1}) {
                    MoveProblem m;
                    m.grid = shape != Shape::Graph;
                    m.W = shape == Shape::Vertical ? 1 : 2;
                    m.H = shape == Shape::Vertical ? 2 : 1;
                    m.N = 2;
                    m.L = 3;
                    m.smooth_form = form;
                    m.data.assign(6, 0);
                    m.table = table;
                    if (form == SmoothForm::WeightedTable) m.hw = m.vw = {1.5f, 1.5f};
                    if (!m.grid) m.pairs = {{0, 1, 1.0f}};
                    m.labels = {0, 0};
                    m.labels[1 - v] = move == Move::Swap ? 2 : 1;
                    const bool v_first = m.grid ? v == 0 : v == 1;
                    SCOPED_TRACE(m.describe() + " move " + std::to_string(static_cast<int>(move)) +
                                 " variable pixel " + std::to_string(v));
                    Lumora* o = nullptr;
                    EnergyValue before = 0, after = 0;
                    testhost::CallResult r = testhost::capture([&] {
                        o = makeObject(m);
                        before = o->totalEnergy();
                        if (move == Move::Expansion) o->expansionMove(1);
                        if (move == Move::Swap) o->swapMove(0, 1);
                        if (move == Move::Subset) o->expandOnLabelAt(1, &v, 1);
                        after = o->totalEnergy();
                    });
                    ASSERT_TRUE(r.ok) << r.message;
                    EXPECT_EQ(o->labels()[v], v_first ? 1 : 0);
                    EXPECT_LT(after, before + 1e-6f);
                    delete o;
                }
            }
        }
    }
}

// ---- the subset's fixed neighbours, all four directions ----

TEST(MovesNamedCases, SubsetFixedNeighbourInEveryDirection) {
    // 3x3 grid, L = 4, only the centre (pixel 4, label 0) listed, move to
    // alpha = 1. One neighbour, in direction d, carries label 3; the others
    // carry label 2, whose entries are all 0. The energy reads the pair with
    // the left (upper) pixel's label as the row: keep/take are elements
    // 3 * 4 + 0 / 3 * 4 + 1 when the neighbour is left or up, 0 * 4 + 3 /
    // 1 * 4 + 3 when it is right or down. Those two hold keep 1, take 0, and
    // the transposed pair keep 0, take 10, so a reversed read flips the
    // outcome. Weighted: w is 3 at the pair's left (upper) pixel and 1
    // everywhere else, and the data make taking alpha cost 2: only the right
    // weight makes keep (3) dearer than take (2). Unweighted: take costs
    // 0.5, keep 1.
    struct Direction {
        const char* name;
        int32_t neighbour;
        int32_t weight_pixel;
        bool horizontal;
        bool neighbour_first;
    };
    const Direction directions[] = {{"left", 3, 3, true, true},
                                    {"right", 5, 4, true, false},
                                    {"up", 1, 1, false, true},
                                    {"down", 7, 4, false, false}};
    for (bool weighted : {false, true}) {
        for (const Direction& d : directions) {
            SCOPED_TRACE(std::string(d.name) + (weighted ? " weighted" : " unweighted"));
            MoveProblem m;
            m.W = m.H = 3;
            m.N = 9;
            m.L = 4;
            m.smooth_form = weighted ? SmoothForm::WeightedTable : SmoothForm::Table;
            m.data.assign(36, 0);
            m.data[4 * 4 + 1] = weighted ? 2.0f : 0.5f;
            m.table.assign(16, 0);
            const int32_t read_keep = d.neighbour_first ? 12 : 3, read_take = d.neighbour_first ? 13 : 7;
            const int32_t other_keep = d.neighbour_first ? 3 : 12, other_take = d.neighbour_first ? 7 : 13;
            m.table[read_keep] = 1;
            m.table[read_take] = 0;
            m.table[other_keep] = 0;
            m.table[other_take] = 10;
            if (weighted) {
                m.hw.assign(9, 1);
                m.vw.assign(9, 1);
                (d.horizontal ? m.hw : m.vw)[d.weight_pixel] = 3;
            }
            m.labels.assign(9, 2);
            m.labels[4] = 0;
            m.labels[d.neighbour] = 3;
            const std::vector<int32_t> list = {4};
            Lumora* o = nullptr;
            testhost::CallResult r = testhost::capture([&] {
                o = makeObject(m);
                o->expandOnLabelAt(1, list.data(), 1);
            });
            ASSERT_TRUE(r.ok) << r.message;
            EXPECT_EQ(o->labels()[4], 1);
            EXPECT_TRUE(allMinusOne(*o));
            delete o;
        }
    }
}

// ---- regularity: both sides of the rounding line ----

struct RegularityCase {
    const char* name;
    bool graph;  // two pixels of a general graph instead of a 2x1 grid
    bool swap;
    float excess;  // how far the term misses B + C = 0
    bool accepted;
};

TEST(MovesNamedCases, RegularityWithinRoundingIsAcceptedBeyondItRefused) {
    const RegularityCase cases[] = {
        {"expansion exact", false, false, 0, true},
        {"expansion within rounding", false, false, 2e-6f, true},
        {"expansion beyond rounding", false, false, 1e-4f, false},
        {"graph expansion exact", true, false, 0, true},
        {"graph expansion beyond rounding", true, false, 1e-4f, false},
        {"swap exact", false, true, 0, true},
        {"swap within rounding", false, true, 2e-6f, true},
        {"swap beyond rounding", false, true, 1e-4f, false},
        {"graph swap beyond rounding", true, true, 1e-4f, false},
    };
    for (const RegularityCase& c : cases) {
        SCOPED_TRACE(c.name);
        MoveProblem m;
        m.grid = !c.graph;
        m.W = 2;
        m.H = 1;
        m.N = 2;
        m.L = 3;
        if (c.graph) m.pairs = {{0, 1, 1.0f}};
        m.data = {0, 0.5f, 3, 3, 0.5f, 0};
        m.table.assign(9, 0);
        std::vector<int32_t> start;
        if (!c.swap) {
            // Expansion on 1, label 0 on the pair's first pixel (pixel 0 of
            // the grid, pixel 1 of the graph) and 2 on the other, V(first,
            // second) at element first * 3 + second: A = V(1,1) = 0,
            // B = V(1,2) = 1, C = V(0,1) = 1, D = V(0,2) = 2 + excess. The
            // transposed elements are 0, so a reversed read is regular.
            m.table[1 * 3 + 2] = 1;
            m.table[0 * 3 + 1] = 1;
            m.table[0 * 3 + 2] = 2 + c.excess;
            start = c.graph ? std::vector<int32_t>{2, 0} : std::vector<int32_t>{0, 2};
        } else {
            // Swap (0, 1): A = P(0,0) = 1, D = P(1,1) = 1, B = C = 1 - excess / 2.
            m.table[0] = 1;
            m.table[4] = 1;
            m.table[1] = m.table[3] = 1 - c.excess / 2;
            start = {0, 1};
        }
        m.labels = start;
        Lumora* o = nullptr;
        const size_t persistent_before = testhost::livePersistentBlocks();
        testhost::CallResult made = testhost::capture([&] { o = makeObject(m); });
        ASSERT_TRUE(made.ok);
        testhost::CallResult r = testhost::capture([&] {
            if (c.swap) o->swapMove(0, 1);
            else o->expansionMove(1);
        });
        EXPECT_EQ(r.ok, c.accepted) << r.message;
        if (c.accepted) {
            const std::vector<int32_t> after = labelsOf(*o);
            if (c.swap) EXPECT_NEAR(problemEnergy(m, after), bestSwap(m, 0, 1), 1e-4);
            else EXPECT_NEAR(problemEnergy(m, after), bestExpansion(m, 1), 1e-4);
        } else {
            EXPECT_EQ(r.id, "Labrix:internal_error");
            const std::string expected = c.swap ? "not regular for the swap move on labels 0 and 1"
                                                : "not regular for the expansion move on label 1 (labels 0 and 2";
            EXPECT_NE(r.message.find(expected), std::string::npos) << r.message;
            EXPECT_EQ(labelsOf(*o), start);
        }
        EXPECT_TRUE(allMinusOne(*o));
        EXPECT_EQ(testhost::liveCallBlocks(), 0u);
        delete o;
        EXPECT_EQ(testhost::livePersistentBlocks(), persistent_before);
    }
}

// ---- refusals change nothing and leak nothing ----

EnergyValue unitData(int32_t, int32_t) { return 1; }

struct RefusalCase {
    const char* name;
    std::function<void(Lumora&)> run;
    const char* id;
    const char* message;
};

TEST(MovesNamedCases, RefusedMovesChangeNothingAndLeakNothing) {
    const int32_t out_of_range[] = {1, 9};
    const int32_t negative[] = {-1};
    const int32_t twice[] = {2, 5, 2};
    const int32_t active[] = {0};
    const RefusalCase cases[] = {
        {"subset index past the end", [&](Lumora& o) { o.expandOnLabelAt(1, out_of_range, 2); }, "Labrix:Expand",
         "index 9 (position 1 of the list) is outside 0 to 8"},
        {"subset negative index", [&](Lumora& o) { o.expandOnLabelAt(1, negative, 1); }, "Labrix:Expand",
         "index -1 (position 0 of the list) is outside 0 to 8"},
        {"subset duplicate", [&](Lumora& o) { o.expandOnLabelAt(1, twice, 3); }, "Labrix:Expand",
         "index 2 is listed twice (positions 0 and 2 of the list)"},
        {"subset label", [&](Lumora& o) { o.expandOnLabelAt(3, active, 1); }, "Labrix:internal_error",
         "\nLumora error: Illegal Label to Expand On\n"},
        {"expand label", [&](Lumora& o) { o.expandOnLabel(-1); }, "Labrix:internal_error",
         "\nLumora error: Illegal Label to Expand On\n"},
        {"swap label", [&](Lumora& o) { o.swapLabels(0, 3); }, "Labrix:internal_error",
         "\nLumora error: Illegal Label to Expand On\n"},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        MoveProblem m;
        m.W = m.H = 3;
        m.N = 9;
        m.L = 3;
        m.data.assign(27, 0);
        for (int32_t p = 0; p < 9; ++p) m.data[p * 3] = 5;  // label 0 is dear
        m.table = {0, 1, 1, 1, 0, 1, 1, 1, 0};
        m.labels.assign(9, 0);
        Lumora* o = nullptr;
        ASSERT_TRUE(testhost::capture([&] {
                        o = makeObject(m);
                        o->expansionMove(2);  // leaves nothing behind in m_pixel_var
                        o->setAllLabels(m.labels.data());
                    }).ok);
        const size_t persistent = testhost::livePersistentBlocks();
        testhost::CallResult r = testhost::capture([&] { c.run(*o); });
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.id, c.id);
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(labelsOf(*o), m.labels);
        EXPECT_TRUE(allMinusOne(*o));
        EXPECT_EQ(testhost::liveCallBlocks(), 0u);
        EXPECT_EQ(testhost::livePersistentBlocks(), persistent);
        delete o;
    }
}

TEST(MovesNamedCases, UnsupportedSubsetConfigurationsAreRefusedWithoutTrace) {
    // A general graph, a grid with a pixel function, a grid with coordinate
    // functions: refused when a listed pixel is active, accepted when none is.
    const Config configs[] = {{false, DataForm::Table, SmoothForm::Table},
                              {true, DataForm::Table, SmoothForm::PixelFn},
                              {true, DataForm::Table, SmoothForm::CoordFns}};
    for (const Config& cfg : configs) {
        std::mt19937 rng(7);
        MoveProblem m = randomProblem(rng, cfg.grid, cfg.data, cfg.smooth);
        m.labels.assign(m.N, 0);
        const int32_t list[] = {0, 1};
        Lumora* o = nullptr;
        ASSERT_TRUE(testhost::capture([&] { o = makeObject(m); }).ok);
        const size_t persistent = testhost::livePersistentBlocks();
        testhost::CallResult refused = testhost::capture([&] { o->expandOnLabelAt(1, list, 2); });
        EXPECT_FALSE(refused.ok);
        EXPECT_EQ(refused.id, "Labrix:internal");
        EXPECT_EQ(refused.message, "NOT SUPPORTED YET,exiting!");
        EXPECT_TRUE(allMinusOne(*o));
        EXPECT_EQ(labelsOf(*o), m.labels);
        testhost::CallResult none_active = testhost::capture([&] { o->expandOnLabelAt(0, list, 2); });
        EXPECT_TRUE(none_active.ok) << none_active.message;
        EXPECT_EQ(testhost::liveCallBlocks(), 0u);
        EXPECT_EQ(testhost::livePersistentBlocks(), persistent);
        delete o;
    }
}

TEST(MovesNamedCases, UnsetCostsAreRefusedBeforeAnyCostIsRead) {
    // Deferred costs never attached: the single-label, subset and swap
    // requests refuse with the pass messages and never call a cost.
    struct Case {
        const char* name;
        bool set_data;
        std::function<void(Lumora&)> run;
        const char* message;
    };
    const int32_t list[] = {0};
    const Case cases[] = {
        {"expand, no data", false, [](Lumora& o) { o.expandOnLabel(1); },
         "\nLumora error: You have to set up the data cost before running optimization\n"},
        {"expand, no smoothness", true, [](Lumora& o) { o.expandOnLabel(1); },
         "\nLumora error: You have to set up the smoothness cost before running optimization\n"},
        {"subset, no data", false, [&](Lumora& o) { o.expandOnLabelAt(1, list, 1); },
         "\nLumora error: You have to set up the data cost before running optimization\n"},
        {"swap, no smoothness", true, [](Lumora& o) { o.swapLabels(0, 1); },
         "\nLumora error: You have to set up the smoothness cost before running optimization\n"},
        {"move itself, no data", false, [](Lumora& o) { o.expansionMove(1); },
         "\nLumora error: You have to set up the data cost before running optimization\n"},
        {"swap move itself, no smoothness", true, [](Lumora& o) { o.swapMove(0, 1); },
         "\nLumora error: You have to set up the smoothness cost before running optimization\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Lumora* o = nullptr;
        ASSERT_TRUE(testhost::capture([&] {
                        o = new Lumora(2, 2, 2, 1, 1);
                        if (c.set_data) o->setData(static_cast<DataCostFn>(unitData));
                    }).ok);
        testhost::CallResult r = testhost::capture([&] { c.run(*o); });
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.id, "Labrix:internal_error");
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(testhost::liveCallBlocks(), 0u);
        delete o;
    }
}

TEST(MovesNamedCases, SubsetAfterFullMovesReadsNoLeftovers) {
    // A full expansion and a swap run first; the subset move that follows
    // must see every unlisted neighbour as fixed.
    std::mt19937 rng(99);
    for (int k = 0; k < 40; ++k) {
        MoveProblem m = randomProblem(rng, true, DataForm::Table, SmoothForm::WeightedTable);
        std::vector<int32_t> list;
        for (int32_t p = 0; p < m.N; ++p)
            if (rng() % 2) list.push_back(p);
        const int32_t alpha = static_cast<int32_t>(rng() % m.L);
        Lumora* o = nullptr;
        ASSERT_TRUE(testhost::capture([&] {
                        o = makeObject(m);
                        o->expansionMove(static_cast<int32_t>(rng() % m.L));
                        o->swapMove(0, 1);
                        m.labels = labelsOf(*o);
                        o->expandOnLabelAt(alpha, list.data(), static_cast<int32_t>(list.size()));
                    }).ok);
        const std::vector<int32_t> after = labelsOf(*o);
        EXPECT_TRUE(allowedBySubset(m, after, alpha, list));
        EXPECT_NEAR(problemEnergy(m, after), bestSubset(m, alpha, list), 1e-3);
        delete o;
    }
}

}  // namespace

namespace {

TEST(MovesNamedCases, EngineFailureLeaksNothingAndTheNextSubsetMoveIsExact) {
    // The k-th allocation inside a move fails: the engine reports through
    // its callback, the call ends with the labelling unchanged and nothing
    // left allocated; m_pixel_var may hold the failed move's scratch, which
    // the subset move that follows must not misread.
    std::mt19937 rng(5);
    int failures = 0;
    for (long k = 0; k < 12; ++k) {
        SCOPED_TRACE("allocation " + std::to_string(k));
        MoveProblem m = randomProblem(rng, true, DataForm::Table, SmoothForm::Table);
        Lumora* o = nullptr;
        ASSERT_TRUE(testhost::capture([&] { o = makeObject(m); }).ok);
        const size_t persistent = testhost::livePersistentBlocks();
        const bool swap = k % 2;
        testhost::failAllocationsAfter(k / 2);
        testhost::CallResult r = testhost::capture([&] {
            if (swap) o->swapMove(0, 1);
            else o->expansionMove(1);
        });
        testhost::failAllocationsAfter(-1);
        if (!r.ok) {
            ++failures;
            EXPECT_EQ(labelsOf(*o), m.labels);
        }
        EXPECT_EQ(testhost::liveCallBlocks(), 0u);
        EXPECT_EQ(testhost::livePersistentBlocks(), persistent);
        m.labels = labelsOf(*o);
        std::vector<int32_t> list;
        for (int32_t p = 0; p < m.N; ++p)
            if (rng() % 2) list.push_back(p);
        ASSERT_TRUE(testhost::capture([&] {
                        o->expandOnLabelAt(0, list.data(), static_cast<int32_t>(list.size()));
                    }).ok);
        const std::vector<int32_t> after = labelsOf(*o);
        EXPECT_TRUE(allowedBySubset(m, after, 0, list));
        EXPECT_NEAR(problemEnergy(m, after), bestSubset(m, 0, list), 1e-3);
        delete o;
    }
    EXPECT_GT(failures, 0);
}

// ---- grids of any shape: the grid walks against the general-graph path ----

// One grid problem given twice: as a grid and as a general graph with the
// same pairs (from the test's own list of steps), a symmetric integer table
// (truncated linear, so both moves accept it), integer data costs and, where
// diagonal steps would weigh a pair by an irrational default, integer
// weights given for every pair (some of them 0: pairs without capacity).
// The grid's expansion moves run on the grid solver, the graph's on the
// engine; both minimize the same energy and take the smallest source side
// of a minimum cut (with integer costs every sum is exact, so the cut's
// value, the maximum flow, is the same too), so every move must leave the
// same labelling, with reuse (the grid solver's kept records against the
// engine's kept flows) and without. Widths sit on both sides of the runs
// the grid moves read and scan at once (16 and 64 pixels) and of the grid
// solver's blocks, and the labels come in runs along x, so blocks without
// either swap label are skipped and others are not; one labelling has
// every pixel at label 0, so the move on 0 has no variable and every other
// move has every pixel.
MoveProblem gridProblem(std::mt19937& rng, bool grid, int32_t W, int32_t H, int32_t Z, int32_t connectivity) {
    MoveProblem m;
    m.W = W;
    m.H = H;
    m.Z = Z;
    m.connectivity = connectivity;
    m.N = W * H * Z;
    m.L = 5;
    m.data.resize(static_cast<size_t>(m.N) * m.L);
    for (float& d : m.data) d = static_cast<float>(rng() % 20);
    m.table.resize(static_cast<size_t>(m.L) * m.L);
    for (int32_t a = 0; a < m.L; ++a)
        for (int32_t b = 0; b < m.L; ++b) m.table[a * m.L + b] = static_cast<float>(std::min(std::abs(a - b), 2) * 3);
    m.labels.resize(m.N);
    const bool uniform = rng() % 4 == 0;
    for (int32_t p = 0; p < m.N;) {
        const int32_t run = 1 + static_cast<int32_t>(rng() % 40);
        const int32_t l = uniform ? 0 : static_cast<int32_t>(rng() % m.L);
        for (int32_t k = 0; k < run && p < m.N; ++k) m.labels[p++] = l;
    }
    if (connectivity == 8 || connectivity == 18 || connectivity == 26 || rng() % 2) {
        m.smooth_form = SmoothForm::WeightedTable;
        m.pair_weights.resize(referenceSteps(connectivity).size() * static_cast<size_t>(m.N));
        for (float& w : m.pair_weights) w = static_cast<float>(rng() % 4);
        if (connectivity == 4) {
            m.hw.assign(m.pair_weights.begin(), m.pair_weights.begin() + m.N);
            m.vw.assign(m.pair_weights.begin() + m.N, m.pair_weights.end());
            m.pair_weights.clear();
        }
    }
    if (!grid) {
        for (const GridPairRef& pr : referencePairs(m)) m.pairs.push_back({pr.first, pr.second, pr.weight});
        m.grid = false;
        m.smooth_form = SmoothForm::Table;
        m.pair_weights.clear();
        m.hw.clear();
        m.vw.clear();
    }
    return m;
}

TEST(MovesGridWalk, EveryShapeMatchesTheGeneralGraphOnTheEngine) {
    struct Shape {
        int32_t W, H, Z, connectivity;
    };
    const Shape shapes[] = {{15, 3, 1, 4},  {16, 4, 1, 4},  {17, 5, 1, 4},  {63, 2, 1, 4},  {64, 3, 1, 4},
                            {65, 4, 1, 4},  {130, 2, 1, 4}, {1, 40, 1, 4},  {200, 1, 1, 4}, {9, 17, 1, 4},
                            {24, 23, 1, 4}, {15, 3, 1, 8},  {17, 5, 1, 8},  {65, 3, 1, 8},  {1, 30, 1, 8},
                            {70, 1, 1, 8},  {17, 19, 1, 8}, {5, 4, 3, 6},   {17, 3, 2, 6},  {1, 5, 6, 6},
                            {4, 1, 7, 6},   {6, 5, 1, 6},   {9, 9, 9, 6},   {5, 4, 3, 18},  {17, 2, 3, 18},
                            {1, 4, 5, 18},  {7, 9, 5, 18},  {5, 4, 3, 26},  {3, 3, 3, 26},  {17, 2, 2, 26},
                            {1, 4, 5, 26},  {4, 1, 5, 26},  {5, 4, 1, 26},  {9, 6, 7, 26}};
    for (const Shape& shape : shapes)
        for (uint32_t seed = 1; seed <= 3; ++seed)
            for (const bool reuse : {false, true}) {
            SCOPED_TRACE(std::to_string(shape.W) + "x" + std::to_string(shape.H) + "x" + std::to_string(shape.Z) +
                         " connectivity " + std::to_string(shape.connectivity) + " seed " + std::to_string(seed) +
                         (reuse ? " reuse" : " plain"));
            std::mt19937 grid_rng(seed), graph_rng(seed);
            const MoveProblem g = gridProblem(grid_rng, true, shape.W, shape.H, shape.Z, shape.connectivity);
            const MoveProblem f = gridProblem(graph_rng, false, shape.W, shape.H, shape.Z, shape.connectivity);
            Lumora* on_grid = nullptr;
            Lumora* on_graph = nullptr;
            ASSERT_TRUE(testhost::capture([&] {
                            on_grid = makeObject(g);
                            on_graph = makeObject(f);
                            on_grid->setReuse(reuse, 1e12);
                            on_graph->setReuse(reuse, 1e12);
                        }).ok);
            ASSERT_EQ(on_grid->reuseActive(), reuse);
            auto step = [&](const char* what, const std::function<void(Lumora*)>& move) {
                SCOPED_TRACE(what);
                const testhost::CallResult r = testhost::capture([&] {
                    move(on_grid);
                    move(on_graph);
                });
                ASSERT_TRUE(r.ok) << r.id << ": " << r.message;
                EXPECT_EQ(labelsOf(*on_grid), labelsOf(*on_graph));
                EXPECT_TRUE(allMinusOne(*on_grid));
                EXPECT_TRUE(allMinusOne(*on_graph));
            };
            // Two rounds of expansions, so that moves resume from kept flows.
            for (int round = 0; round < 2; ++round)
                for (int32_t a = 0; a < g.L; ++a)
                    step(("expansion " + std::to_string(a)).c_str(), [a](Lumora* o) { o->expansionMove(a); });
            for (int32_t a = 0; a < g.L; ++a)
                for (int32_t b = a + 1; b < g.L; ++b)
                    step(("swap " + std::to_string(a) + " " + std::to_string(b)).c_str(),
                         [a, b](Lumora* o) { o->swapMove(a, b); });
            for (int32_t a = g.L - 1; a >= 0; --a)
                step(("expansion " + std::to_string(a)).c_str(), [a](Lumora* o) { o->expansionMove(a); });
            delete on_grid;
            delete on_graph;
        }
}

}  // namespace
