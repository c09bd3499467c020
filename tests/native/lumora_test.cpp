// The optimizer object: construction, cost terms, neighbour lists, energies
// and label access, driven directly on the test host.
#include <cmath>
#include <string>
#include <vector>

#include "optimizer/lumora.h"
#include "support/labrix_testing.h"

namespace {

using labrixtest::lumoraMessage;
using testhost::capture;
using testhost::CallResult;

class LumoraTest : public labrixtest::LeakChecked {};

// The refusal must end the call with the internal error id, and its message must equal
// lumoraMessage applied to the bare text, so callers pass only the bare text that the library
// reports.
void expectLumoraError(const CallResult& r, const std::string& text) {
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.id, "Labrix:internal_error");
    EXPECT_EQ(r.message, lumoraMessage(text));
}

// ---- construction ----

TEST_F(LumoraTest, GridConstructionSetsSizesDefaultsAndZeroedTables) {
    Lumora* g = nullptr;
    // The grid constructor takes width, height, label count and two deferral flags for data and
    // smoothness. With both flags 0, both costs start as tables, which the zero energies below
    // show are zero-filled.
    ASSERT_TRUE(capture([&] { g = new Lumora(3, 2, 4, 0, 0); }).ok);
    EXPECT_TRUE(g->isValid());
    EXPECT_EQ(g->numPixels(), 6);
    EXPECT_EQ(g->numLabels(), 4);
    int32_t dims[3];
    // labelShape returns the number of dimensions and writes width then height. A 3-by-2 grid
    // reports {3, 2}.
    EXPECT_EQ(g->labelShape(dims), 2);
    EXPECT_EQ(dims[0], 3);
    EXPECT_EQ(dims[1], 2);
    // These are the defaults a fresh grid starts with: random order on, no weights, the identity
    // label order, every pixelVar entry at -1 and every label at 0.
    EXPECT_TRUE(g->randomOrder());
    EXPECT_FALSE(g->weightedGrid());
    EXPECT_EQ(g->dataKind(), COST_TABLE);
    EXPECT_EQ(g->smoothKind(), COST_TABLE);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(g->labelOrder()[i], i);
    for (int p = 0; p < 6; ++p) {
        EXPECT_EQ(g->pixelVar()[p], -1);
        EXPECT_EQ(g->labels()[p], 0);
    }
    // Energies run inside capture because they can end the call with an error. With zeroed tables,
    // both sums stay 0.
    EXPECT_TRUE(capture([&] {
        EXPECT_EQ(g->dataEnergy(), 0.0f);
        EXPECT_EQ(g->smoothnessEnergy(), 0.0f);
    }).ok);
    // Equal totals mean every live persistent allocation is counted by the object, so nothing is
    // allocated outside its own accounting.
    EXPECT_EQ(testhost::livePersistentBytes(), g->ownedBytes());
    delete g;
}

TEST_F(LumoraTest, GeneralGraphConstructionAndDeferredCosts) {
    Lumora* g = nullptr;
    // The general-graph constructor takes pixel count, label count and the two deferral flags.
    // With both flags at 1, neither cost exists until a setter attaches one.
    ASSERT_TRUE(capture([&] { g = new Lumora(5, 2, 1, 1); }).ok);
    int32_t dims[3];
    // A general graph reports its labels as a 1-by-N shape, here {1, 5}.
    EXPECT_EQ(g->labelShape(dims), 2);
    EXPECT_EQ(dims[0], 1);
    EXPECT_EQ(dims[1], 5);
    EXPECT_FALSE(g->isGrid());
    EXPECT_EQ(g->dataKind(), COST_UNSET);
    EXPECT_EQ(g->smoothKind(), COST_UNSET);
    EXPECT_EQ(testhost::livePersistentBytes(), g->ownedBytes());
    delete g;
}

TEST_F(LumoraTest, EmptyGridsAndZeroLabelsAreAccepted) {
    // A width or height of zero gives no pixels. The energy of an empty labelling is 0 even though
    // both cost tables are set.
    for (auto wh : std::vector<std::pair<int, int>>{{0, 3}, {3, 0}, {0, 0}}) {
        Lumora* g = nullptr;
        ASSERT_TRUE(capture([&] { g = new Lumora(wh.first, wh.second, 2, 0, 0); }).ok);
        EXPECT_EQ(g->numPixels(), 0);
        EXPECT_TRUE(capture([&] { EXPECT_EQ(g->totalEnergy(), 0.0f); }).ok);
        delete g;
    }
    Lumora* g = nullptr;
    // Zero labels are accepted here because no initial labelling is given. The same count with an
    // initial labelling of 7 pixels is refused in the next test.
    ASSERT_TRUE(capture([&] { g = new Lumora(4, 0, 0, 0); }).ok);
    EXPECT_EQ(g->numLabels(), 0);
    delete g;
}

TEST_F(LumoraTest, ConstructionRefusalsLeaveNothingAllocated) {
    struct Case {
        const char* name;
        std::function<void()> build;
        const char* message;
    };
    // The grid case reads these 7 entries as a 7-by-1 grid, and the graph case as 7 pixels. With L
    // = 2, pixel 5 is out of range. With L = 0, every entry is out of range.
    std::vector<int32_t> labels = {0, 1, 0, 1, 1, 2, 0};  // label 2 at pixel 5 with L = 2
    const std::vector<int32_t> before = labels;
    // Each case builds and deletes inside capture, so a refused constructor must end the call
    // before any object exists.
    const std::vector<Case> cases = {
        {"negative width", [] { delete new Lumora(-1, 2, 2, 0, 0); }, "Illegal negative parameters"},
        {"negative height", [] { delete new Lumora(2, -1, 2, 0, 0); }, "Illegal negative parameters"},
        {"negative grid labels", [] { delete new Lumora(2, 2, -1, 0, 0); }, "Illegal negative parameters"},
        {"negative pixels", [] { delete new Lumora(-3, 2, 0, 0); }, "Illegal negative parameters"},
        {"negative graph labels", [] { delete new Lumora(3, -2, 0, 0); }, "Illegal negative parameters"},
        {"grid label out of range", [&] { delete new Lumora(labels.data(), 7, 1, 2, 0, 0); },
         "Initial labels are out of valid range"},
        {"graph label out of range", [&] { delete new Lumora(labels.data(), 7, 2, 0, 0); },
         "Initial labels are out of valid range"},
        {"zero labels with pixels", [&] { delete new Lumora(labels.data(), 7, 0, 0, 0); },
         "Initial labels are out of valid range"},
        {"too many pixels", [] { delete new Lumora(65536, 65536, 2, 1, 1); },
         "Too many pixels: width * height exceeds 2147483647"},
    };
    // After each refusal, no persistent block may remain, so a refused constructor releases
    // whatever it allocated before checking.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectLumoraError(capture(c.build), c.message);
        EXPECT_EQ(testhost::livePersistentBlocks(), 0u);
    }
    // A refused constructor must not write into the caller's initial labels.
    EXPECT_EQ(labels, before);
}

TEST_F(LumoraTest, CallerLabellingIsUsedInPlaceAndSurvivesDestruction) {
    std::vector<int32_t> labels = {1, 0, 2, 1};
    Lumora* g = nullptr;
    // With an initial labelling, the object works on the caller's array instead of a copy:
    // setAllLabels writes straight into it.
    ASSERT_TRUE(capture([&] { g = new Lumora(labels.data(), 2, 2, 3, 0, 0); }).ok);
    const int32_t next[] = {2, 2, 0, 0};
    ASSERT_TRUE(capture([&] { g->setAllLabels(next); }).ok);
    EXPECT_EQ(labels, (std::vector<int32_t>{2, 2, 0, 0}));
    delete g;
    // Deleting the object leaves the caller's array as the object last wrote it.
    EXPECT_EQ(labels, (std::vector<int32_t>{2, 2, 0, 0}));
}

TEST_F(LumoraTest, EveryRefusedAllocationDuringConstructionIsReportedWithoutLeak) {
    // Refuse the first, second, ... allocation in turn until construction
    // needs no refused one: each attempt fails cleanly or succeeds.
    for (int grid = 0; grid < 2; ++grid) {
        // k counts how many allocations may succeed before the host refuses the next one. The loop
        // ends at the first k for which construction succeeds.
        for (long k = 0;; ++k) {
            Lumora* g = nullptr;
            testhost::failAllocationsAfter(k);
            // grid 1 builds a 4-by-3 grid with 5 labels. grid 0 builds a general graph of 12
            // pixels with 5 labels. Both use zero deferral flags, so both allocate their cost
            // tables.
            CallResult r = capture([&] { g = grid ? new Lumora(4, 3, 5, 0, 0) : new Lumora(12, 5, 0, 0); });
            // Refusal is turned off again before the checks, so the checks and delete run with
            // normal allocation.
            testhost::failAllocationsAfter(-1);
            if (r.ok && g) {
                delete g;
                break;
            }
            SCOPED_TRACE(k);
            // When the constructor is refused, the assignment to g never happens, so g must still
            // be null.
            EXPECT_EQ(g, nullptr);
            if (!r.ok) {
                EXPECT_EQ(r.id, "Labrix:internal_error");
            }
            // A refused allocation at any point in construction must leave no persistent block
            // behind.
            EXPECT_EQ(testhost::livePersistentBlocks(), 0u);
        }
    }
}

// ---- cost terms ----

EnergyValue dataFn(int32_t p, int32_t l) { return static_cast<EnergyValue>(p * 10 + l); }
EnergyValue dataFnXY(int32_t x, int32_t y, int32_t l) { return static_cast<EnergyValue>(x * 100 + y * 10 + l); }
// Potts costs: 0 for equal labels, otherwise 1. The XY variant uses 2, so results show which
// function was used.
EnergyValue smoothFn(int32_t, int32_t, int32_t a, int32_t b) { return a == b ? 0.0f : 1.0f; }
EnergyValue smoothFnXY(int32_t, int32_t, int32_t a, int32_t b) { return a == b ? 0.0f : 2.0f; }

// These texts are compared exactly, spacing included, against what the setters report.
const char* const kDataSet =
    "ERROR: you already set the data, or said you'll use member function setDataCost() to set data";
const char* const kSmoothSet =
    "ERROR: you already set smoothness, or said you'll use member function setSmoothCost() to set Smoothness "
    "Costs";
const char* const kGridCues =
    "ERROR: for a grid graph, you can't use vertical and horizontal cues.  Use setNeighbors() member function to "
    "encode spatially varying cues";

TEST_F(LumoraTest, SettersAttachACostOnceAndRefuseTheRest) {
    // Sizes fit the objects built per case: 4 pixels times 2 labels for data, a 2-by-2 label table
    // for smoothness, and 4 weights per direction.
    const std::vector<EnergyValue> table(4 * 2, 1.0f), smooth = {0, 1, 1, 0}, weights(4, 1.0f);
    struct Case {
        const char* name;
        bool grid;
        int32_t deferred;
        std::function<void(Lumora&)> first;  // may be empty
        std::function<void(Lumora&)> second;
        const char* message;  // null: the second call succeeds
    };
    // Two cases on a general graph show the order of checks: an already-set cost is reported
    // before the grid-only check, even when the second call would also fail as coordinate-based or
    // weighted.
    const std::vector<Case> cases = {
        {"data table twice", true, 1, [&](Lumora& o) { o.setData(table.data()); },
         [&](Lumora& o) { o.setData(dataFn); }, kDataSet},
        {"data fn then xy", true, 1, [&](Lumora& o) { o.setData(dataFn); }, [&](Lumora& o) { o.setData(dataFnXY); },
         kDataSet},
        {"data on zero-deferred object", true, 0, nullptr, [&](Lumora& o) { o.setData(table.data()); }, kDataSet},
        {"xy data on general graph", false, 1, nullptr, [&](Lumora& o) { o.setData(dataFnXY); },
         "Cannot use data function based on coordinates for non-grid graph"},
        {"pixel data on general graph", false, 1, nullptr, [&](Lumora& o) { o.setData(dataFn); }, nullptr},
        {"unset test before grid test", false, 1, [&](Lumora& o) { o.setData(dataFn); },
         [&](Lumora& o) { o.setData(dataFnXY); }, kDataSet},
        {"smooth table twice", true, 1, [&](Lumora& o) { o.setSmoothness(smooth.data()); },
         [&](Lumora& o) { o.setSmoothness(smoothFn); }, kSmoothSet},
        {"smooth on zero-deferred object", true, 0, nullptr, [&](Lumora& o) { o.setSmoothness(smooth.data()); },
         kSmoothSet},
        {"weighted on general graph", false, 1, nullptr,
         [&](Lumora& o) { o.setSmoothness(smooth.data(), weights.data(), weights.data()); }, kGridCues},
        {"weighted on grid", true, 1, nullptr,
         [&](Lumora& o) { o.setSmoothness(smooth.data(), weights.data(), weights.data()); }, nullptr},
        {"xy smooth on general graph", false, 1, nullptr, [&](Lumora& o) { o.setSmoothness(smoothFnXY, smoothFnXY); },
         "Cannot use smoothness function based on coordinates for non-grid graph"},
        {"weighted twice on general graph reports unset first", false, 1,
         [&](Lumora& o) { o.setSmoothness(smoothFn); },
         [&](Lumora& o) { o.setSmoothness(smooth.data(), weights.data(), weights.data()); }, kSmoothSet},
        {"pixel smooth on general graph", false, 1, nullptr, [&](Lumora& o) { o.setSmoothness(smoothFn); }, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Lumora* o = nullptr;
        // deferred 0 makes both costs tables at construction, so any setter call is refused.
        // deferred 1 leaves both unset for exactly one setter call.
        ASSERT_TRUE(capture([&] { o = c.grid ? new Lumora(2, 2, 2, c.deferred, c.deferred) : new Lumora(4, 2, c.deferred, c.deferred); }).ok);
        if (c.first) {
            ASSERT_TRUE(capture([&] { c.first(*o); }).ok);
        }
        // The kinds and owned bytes are recorded before the second call, so a refusal can be shown
        // to leave the object unchanged.
        const CostKind data = o->dataKind(), smoothKind = o->smoothKind();
        const size_t bytes = o->ownedBytes();
        CallResult r = capture([&] { c.second(*o); });
        if (c.message) {
            expectLumoraError(r, c.message);
            EXPECT_EQ(o->dataKind(), data);
            EXPECT_EQ(o->smoothKind(), smoothKind);
            EXPECT_EQ(o->ownedBytes(), bytes);
        } else {
            EXPECT_TRUE(r.ok) << r.message;
        }
        // Whether the second call succeeded or not, everything allocated must still belong to the
        // object.
        EXPECT_EQ(testhost::livePersistentBytes(), o->ownedBytes());
        delete o;
    }
}

TEST_F(LumoraTest, TablesAreCopiedAndTheWeightedSetterMarksTheGrid) {
    std::vector<EnergyValue> data = {1, 2, 3, 4}, smooth = {0, 1, 1, 0}, w = {2, 2};
    Lumora* o = nullptr;
    ASSERT_TRUE(capture([&] {
        // A 2-by-1 grid with 2 labels: data index p*L + l, smoothness index left*L + right, and
        // one horizontal pair weighted by w[0].
        o = new Lumora(2, 1, 2, 1, 1);
        o->setData(data.data());
        o->setSmoothness(smooth.data(), w.data(), w.data());
    }).ok);
    // The caller's arrays change after the setters return. The energies below still use the old
    // values, so the setters kept copies.
    data[0] = 100;
    smooth[1] = 100;
    w[0] = 100;
    const int32_t labels[] = {0, 1};
    ASSERT_TRUE(capture([&] {
        o->setAllLabels(labels);
        // Labels {0, 1} pick data[0] = 1 and data[1*2+1] = 4. The one pair reads smooth[0*2+1] = 1
        // times w[0] = 2, giving 2.
        EXPECT_EQ(o->dataEnergy(), 1.0f + 4.0f);
        EXPECT_EQ(o->smoothnessEnergy(), 2.0f);
    }).ok);
    EXPECT_TRUE(o->weightedGrid());
    delete o;
}

TEST_F(LumoraTest, PerEntryMembersWriteTheirIndexAndCheckRanges) {
    Lumora* o = nullptr;
    // A 3-by-1 grid with 2 labels and both costs as zeroed tables, so the per-entry setters can
    // write into them.
    ASSERT_TRUE(capture([&] { o = new Lumora(3, 1, 2, 0, 0); }).ok);
    const int32_t labels[] = {1, 0, 1};
    ASSERT_TRUE(capture([&] {
        o->setDataCost(2, 1, 5.0f);  // index 2 * L + 1
        o->setDataCost(0, 1, 1.5f);
        o->setSmoothCost(1, 0, 3.0f);  // index 1 * L + 0: left 1, right 0
        o->setAllLabels(labels);
        // Labels {1, 0, 1} give data 1.5 at pixel 0, 0 at pixel 1 and 5 at pixel 2, a sum of 6.5.
        // Pairs (0,1) read T[1*2+0] = 3 and (1,2) read T[0*2+1] = 0, a sum of 3.
        EXPECT_EQ(o->dataEnergy(), 6.5f);
        EXPECT_EQ(o->smoothnessEnergy(), 3.0f);
    }).ok);
    // Pixel indices must lie in 0..N-1 and labels in 0..L-1. Each bad argument is refused with its
    // own message.
    expectLumoraError(capture([&] { o->setDataCost(3, 0, 1); }), "setDataCost: pixel index out of range");
    expectLumoraError(capture([&] { o->setDataCost(-1, 0, 1); }), "setDataCost: pixel index out of range");
    expectLumoraError(capture([&] { o->setDataCost(0, 2, 1); }), "setDataCost: label out of range");
    expectLumoraError(capture([&] { o->setSmoothCost(0, -1, 1); }), "setSmoothCost: label out of range");
    EXPECT_EQ(o->dataKind(), COST_TABLE);
    delete o;
    // With deferred costs, no table exists, so per-entry writes are refused and the data cost
    // stays unset.
    ASSERT_TRUE(capture([&] { o = new Lumora(3, 1, 2, 1, 1); }).ok);
    expectLumoraError(capture([&] { o->setDataCost(0, 0, 1); }), "setDataCost: the data cost is not a table");
    expectLumoraError(capture([&] { o->setSmoothCost(0, 0, 1); }),
                      "setSmoothCost: the smoothness cost is not a table");
    EXPECT_EQ(o->dataKind(), COST_UNSET);
    delete o;
}

// ---- neighbour lists ----

TEST_F(LumoraTest, BlockListReadsNewestGroupFirstInAdditionOrder) {
    struct Case {
        int count;
        std::vector<int> order;  // entries read back, by addition number
        int blocks;
        int headFill;
    };
    // Each row gives count, read order, block count and head fill. Blocks hold 4 entries. A new
    // block goes in front when the head is full, so 9 entries read as [9], [5..8], [1..4]. An
    // empty list reports a head fill of 4, so the first addition opens a block.
    const std::vector<Case> cases = {
        {0, {}, 0, 4},
        {1, {1}, 1, 1},
        {4, {1, 2, 3, 4}, 1, 4},
        {5, {5, 1, 2, 3, 4}, 2, 1},
        {6, {5, 6, 1, 2, 3, 4}, 2, 2},
        {9, {9, 5, 6, 7, 8, 1, 2, 3, 4}, 3, 1},
    };
    int values[10];
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        LinkedBlockList* list = new LinkedBlockList;
        ASSERT_TRUE(capture([&] {
            for (int i = 1; i <= c.count; ++i) list->addFront(&values[i]);
        }).ok);
        EXPECT_EQ(list->isEmpty(), c.count == 0);
        EXPECT_EQ(list->headFill(), c.headFill);
        int blocks = 0;
        for (const ListBlock* b = list->head(); b; b = b->next) ++blocks;
        EXPECT_EQ(blocks, c.blocks);
        std::vector<int> order;
        list->setCursorFront();
        while (list->hasNext()) order.push_back(static_cast<int>(static_cast<int*>(list->next()) - values));
        EXPECT_EQ(order, c.order);
        delete list;
    }
}

TEST_F(LumoraTest, BlockListRefusedBlockEndsTheCallAndKeepsTheList) {
    LinkedBlockList* list = new LinkedBlockList;
    int v[6];
    ASSERT_TRUE(capture([&] {
        for (int i = 0; i < 4; ++i) list->addFront(&v[i]);
    }).ok);
    // With 4 entries the head block is full, so the fifth addition needs a new block. That
    // allocation is refused here.
    testhost::failAllocationsAfter(0);
    CallResult r = capture([&] { list->addFront(&v[4]); });
    testhost::failAllocationsAfter(-1);
    labrixtest::expectError(r, "Labrix:LinkedBlockList:addFront", "Out of memory");
    // The refused addition leaves the full head block and no second block.
    EXPECT_EQ(list->headFill(), 4);
    EXPECT_EQ(list->head()->next, nullptr);
    delete list;
}


TEST_F(LumoraTest, SetNeighborsAddsBothEndsAndRefusesBadPairs) {
    Lumora* o = nullptr;
    const std::vector<EnergyValue> smooth = {0, 1, 1, 0};
    ASSERT_TRUE(capture([&] {
        // A general graph of 8 pixels with 2 labels. Its data table is allocated now, and the
        // smoothness table is attached once.
        o = new Lumora(8, 2, 0, 1);
        o->setSmoothness(smooth.data());
        o->setNeighbors(2, 7);
        // Weights default to 1, so pair (2,7) carries 1 and then 0.5. Pixels 2 and 7 differ in
        // label below, so T = 1 gives 1 + 0.5 = 1.5.
        o->setNeighbors(2, 7, 0.5f);
        o->setNeighbors(3, 3);
    }).ok);
    EXPECT_EQ(testhost::livePersistentBytes(), o->ownedBytes());
    // The refusal message is the text of the range condition itself. Each listed pair breaks one
    // of its four parts.
    const char* const range = "pixel1 < m_num_pixels && pixel1 >= 0 && pixel2 < m_num_pixels && pixel2 >= 0";
    for (auto pq : std::vector<std::pair<int, int>>{{8, 0}, {0, 8}, {-1, 2}, {2, -1}}) {
        expectLumoraError(capture([&] { o->setNeighbors(pq.first, pq.second); }), range);
    }
    // Pair (2,7) twice counts twice; the self pair (3,3) never.
    const int32_t labels[] = {0, 0, 1, 1, 0, 0, 0, 0};
    ASSERT_TRUE(capture([&] {
        o->setAllLabels(labels);
        EXPECT_EQ(o->smoothnessEnergy(), 1.5f);
    }).ok);
    EXPECT_EQ(testhost::livePersistentBytes(), o->ownedBytes());
    delete o;

    Lumora* grid = nullptr;
    ASSERT_TRUE(capture([&] { grid = new Lumora(3, 3, 2, 0, 0); }).ok);
    // Grids take their neighbours from their shape, so adding a neighbour to one is refused.
    expectLumoraError(capture([&] { grid->setNeighbors(0, 1); }), "m_grid_graph == 0");
    delete grid;
}

// ---- energies ----

struct Recorded {
    int32_t a, b, la, lb;
    bool operator==(const Recorded& o) const { return a == o.a && b == o.b && la == o.la && lb == o.lb; }
};
// Shared record of smoothness-function calls. Each test that reads it clears it first.
std::vector<Recorded> g_calls;
EnergyValue recordPixelPair(int32_t p1, int32_t p2, int32_t l1, int32_t l2) {
    g_calls.push_back({p1, p2, l1, l2});
    return 1.0f;
}
EnergyValue recordCoordPair(int32_t x, int32_t y, int32_t l1, int32_t l2) {
    g_calls.push_back({x, y, l1, l2});
    return 1.0f;
}
// The vertical variant adds 100 to x, so its calls can be told apart from horizontal ones in the
// same record.
EnergyValue recordCoordPairVert(int32_t x, int32_t y, int32_t l1, int32_t l2) {
    g_calls.push_back({100 + x, y, l1, l2});
    return 1.0f;
}

TEST_F(LumoraTest, GridCoordinateFunctionsGetTheFirstPixelsCoordinates) {
    const int32_t labels[] = {0, 1, 2, 3};
    Lumora* o = nullptr;
    // Coordinate functions: the left (upper) pixel's coordinates, the right
    // (lower) pixel's label first.
    g_calls.clear();
    ASSERT_TRUE(capture([&] {
        // A 2-by-2 grid with labels equal to pixel index x + 2y. Horizontal calls get (x, y) of
        // the left pixel with the right label first. Vertical calls get the upper pixel with the
        // lower label first: {0,0} with labels 2 and 0.
        o = new Lumora(2, 2, 4, 0, 1);
        o->setSmoothness(recordCoordPair, recordCoordPairVert);
        o->setAllLabels(labels);
        EXPECT_EQ(o->smoothnessEnergy(), 4.0f);
    }).ok);
    EXPECT_EQ(g_calls, (std::vector<Recorded>{{0, 0, 1, 0}, {0, 1, 3, 2}, {100, 0, 2, 0}, {101, 0, 3, 1}}));
    delete o;
}

// The pairs come step by step in the documented order (x, y, z, then the
// diagonals), each step's by first pixel; a pixel function gets the second
// (larger) pixel first.
TEST_F(LumoraTest, GridPairsAreVisitedStepByStepWithTheSecondPixelFirst) {
    struct Case {
        const char* name;
        int32_t W, H, Z, connectivity;
        std::vector<Recorded> expected;
    };
    const std::vector<Case> cases = {
        {"2x2 grid, 4-connected", 2, 2, 1, 4, {{1, 0, 1, 0}, {3, 2, 3, 2}, {2, 0, 2, 0}, {3, 1, 3, 1}}},
        {"2x2x2 volume, 6-connected",
         2, 2, 2, 6,
         {{1, 0, 1, 0}, {3, 2, 3, 2}, {5, 4, 5, 4}, {7, 6, 7, 6}, {2, 0, 2, 0}, {3, 1, 3, 1}, {6, 4, 6, 4},
          {7, 5, 7, 5}, {4, 0, 4, 0}, {5, 1, 5, 1}, {6, 2, 6, 2}, {7, 3, 7, 3}}},
        {"2x2 grid, 8-connected",
         2, 2, 1, 8,
         {{1, 0, 1, 0}, {3, 2, 3, 2}, {2, 0, 2, 0}, {3, 1, 3, 1}, {3, 0, 3, 0}, {2, 1, 2, 1}}},
        {"2x2x2 volume, 26-connected: the corner diagonals last",
         2, 2, 2, 26,
         {{1, 0, 1, 0}, {3, 2, 3, 2}, {5, 4, 5, 4}, {7, 6, 7, 6}, {2, 0, 2, 0}, {3, 1, 3, 1}, {6, 4, 6, 4},
          {7, 5, 7, 5}, {4, 0, 4, 0}, {5, 1, 5, 1}, {6, 2, 6, 2}, {7, 3, 7, 3}, {3, 0, 3, 0}, {7, 4, 7, 4},
          {2, 1, 2, 1}, {6, 5, 6, 5}, {5, 0, 5, 0}, {7, 2, 7, 2}, {4, 1, 4, 1}, {6, 3, 6, 3}, {6, 0, 6, 0},
          {7, 1, 7, 1}, {4, 2, 4, 2}, {5, 3, 5, 3}, {7, 0, 7, 0}, {6, 1, 6, 1}, {5, 2, 5, 2}, {4, 3, 4, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each pixel gets its own index as label, and n labels are allowed, so every recorded pair
        // shows pixel indices and labels alike.
        const int32_t n = c.W * c.H * c.Z;
        std::vector<int32_t> labels(static_cast<size_t>(n));
        for (int32_t p = 0; p < n; ++p) labels[p] = p;
        g_calls.clear();
        Lumora* o = nullptr;
        ASSERT_TRUE(capture([&] {
                        // This constructor takes the grid's depth and connectivity. Only 4, 6, 8
                        // and 26 are used here. Smoothness is deferred and data is a zero table.
                        o = new Lumora(c.W, c.H, c.Z, c.connectivity, n, 0, 1);
                        o->setSmoothness(recordPixelPair);
                        o->setAllLabels(labels.data());
                        EXPECT_EQ(o->smoothnessEnergy(), static_cast<EnergyValue>(c.expected.size()));
                    }).ok);
        EXPECT_EQ(g_calls, c.expected);
        delete o;
    }
}

TEST_F(LumoraTest, GeneralGraphCountsEachPairFromItsSmallerPixel) {
    g_calls.clear();
    const int32_t labels[] = {0, 1, 2};
    Lumora* o = nullptr;
    ASSERT_TRUE(capture([&] {
        // A general graph of 3 pixels with 3 labels. setNeighbors(2, 0) is recorded as (0, 2): on
        // graphs the smaller pixel comes first, unlike the pixel-function order on grids.
        o = new Lumora(3, 3, 0, 1);
        o->setSmoothness(recordPixelPair);
        o->setNeighbors(2, 0);
        o->setNeighbors(1, 2);
        o->setAllLabels(labels);
        EXPECT_EQ(o->smoothnessEnergy(), 2.0f);
    }).ok);
    EXPECT_EQ(g_calls, (std::vector<Recorded>{{0, 2, 0, 2}, {1, 2, 1, 2}}));
    delete o;
}

TEST_F(LumoraTest, AsymmetricTableIsReadLeftToRightOnGridsAndLargerToSmallerOnGraphs) {
    // T[1] = 5 is row 0, column 1, and T[2] = 7 is row 1, column 0, so the result shows which
    // label picked the row.
    const std::vector<EnergyValue> T = {0, 5, 7, 0};
    const int32_t labels[] = {0, 1};
    Lumora *grid = nullptr, *graph = nullptr;
    ASSERT_TRUE(capture([&] {
        grid = new Lumora(2, 1, 2, 0, 1);
        grid->setSmoothness(T.data());
        grid->setAllLabels(labels);
        graph = new Lumora(2, 2, 0, 1);
        graph->setSmoothness(T.data());
        graph->setNeighbors(0, 1);
        graph->setAllLabels(labels);
        // On the grid, left label 0 picks row 0, giving T[1] = 5. On the graph, larger pixel 1
        // with label 1 picks row 1, giving T[2] = 7.
        EXPECT_EQ(grid->smoothnessEnergy(), 5.0f);
        EXPECT_EQ(graph->smoothnessEnergy(), 7.0f);
    }).ok);
    // The same pair vertically: upper label selects the row.
    Lumora* column = nullptr;
    ASSERT_TRUE(capture([&] {
        column = new Lumora(1, 2, 2, 0, 1);
        column->setSmoothness(T.data());
        column->setAllLabels(labels);
        EXPECT_EQ(column->smoothnessEnergy(), 5.0f);
    }).ok);
    delete grid;
    delete graph;
    delete column;
}

TEST_F(LumoraTest, EnergyOfEveryCostFormOnSmallProblems) {
    // A 3-by-2 grid with labels 0..2; expected values computed by hand.
    const int32_t labels[] = {0, 1, 2, 2, 1, 0};
    // The data table matches dataFn, so the table and function cases must give the same 156.
    std::vector<EnergyValue> data(6 * 3);
    for (int p = 0; p < 6; ++p)
        for (int l = 0; l < 3; ++l) data[p * 3 + l] = static_cast<EnergyValue>(p * 10 + l);
    const std::vector<EnergyValue> potts = {0, 1, 1, 1, 0, 1, 1, 1, 0};
    const std::vector<EnergyValue> twos(6, 2.0f);
    struct Case {
        const char* name;
        std::function<void(Lumora&)> set;
        float data;
        float smooth;
    };
    // Data: pixel p at label l costs 10p + l: sum of 10p is 150, labels sum to 6.
    // Pairs: horizontal (0,1),(1,2),(3,4),(4,5) all differ; vertical (0,3),(1,4),(2,5): 0-2, 1-1, 2-0.
    const std::vector<Case> cases = {
        {"tables", [&](Lumora& o) { o.setData(data.data()); o.setSmoothness(potts.data()); }, 156, 6},
        {"weighted tables", [&](Lumora& o) { o.setData(data.data()); o.setSmoothness(potts.data(), twos.data(), twos.data()); }, 156, 12},
        {"functions", [&](Lumora& o) { o.setData(dataFn); o.setSmoothness(smoothFn); }, 156, 6},
        {"coordinate functions", [&](Lumora& o) { o.setData(dataFnXY); o.setSmoothness(smoothFnXY, smoothFnXY); },
         // x*100 + y*10 + l: x sums to 0+1+2 twice = 6 -> 600, y: 3 pixels at y=1 -> 30, labels 6.
         636, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Lumora* o = nullptr;
        ASSERT_TRUE(capture([&] {
            // A 3-by-2 grid with 3 labels and both costs deferred, so each case attaches its own
            // pair of costs.
            o = new Lumora(3, 2, 3, 1, 1);
            c.set(*o);
            o->setAllLabels(labels);
            EXPECT_EQ(o->dataEnergy(), c.data);
            EXPECT_EQ(o->smoothnessEnergy(), c.smooth);
            // totalEnergy is checked to equal data plus smoothness for every cost form.
            EXPECT_EQ(o->totalEnergy(), c.data + c.smooth);
        }).ok);
        delete o;
    }
}

TEST_F(LumoraTest, SumsAreRoundedToSingleAfterEveryAddition) {
    // Summed in double, 16777216 + 1 + 1 gives 16777218; in single steps it
    // stays at 16777216.
    const std::vector<EnergyValue> data = {16777216.0f, 1.0f, 1.0f};
    const std::vector<EnergyValue> T = {0, 1, 3, 0};
    const std::vector<EnergyValue> horz = {0.1f, 0.7f, 0.0f}, vert = {0, 0, 0};
    const int32_t labels[] = {0, 1, 0};
    Lumora* o = nullptr;
    ASSERT_TRUE(capture([&] {
        // A 3-by-1 grid with one label, so every pixel stays at label 0 and picks data[p]. Each
        // float step 16777216 + 1 rounds back to 16777216.
        o = new Lumora(3, 1, 1, 1, 1);
        o->setData(data.data());
        const std::vector<EnergyValue> one = {0};
        o->setSmoothness(one.data());
        EXPECT_EQ(o->dataEnergy(), 16777216.0f);
    }).ok);
    delete o;
    // Weighted terms are formed in double and rounded once, when added:
    // 1 * 0.1f + 3 * 0.7f gives 2.20000005f, where rounding each product to
    // single first would give 2.19999981f.
    ASSERT_TRUE(capture([&] {
        o = new Lumora(3, 1, 2, 0, 1);
        // Labels {0, 1, 0} give pair (0,1) cost T[1] = 1 with weight 0.1, and pair (1,2) cost T[2]
        // = 3 with weight 0.7.
        o->setSmoothness(T.data(), horz.data(), vert.data());
        o->setAllLabels(labels);
        const EnergyValue e = o->smoothnessEnergy();
        EXPECT_EQ(e, 2.20000005f);
        // volatile keeps each product stored as a float, so the comparison sum really is formed
        // from products rounded to single.
        volatile float p1 = 1.0f * 0.1f, p2 = 3.0f * 0.7f;
        EXPECT_NE(e, p1 + p2);
    }).ok);
    delete o;
}

TEST_F(LumoraTest, SmallAndEmptyGridsHaveNoPairs) {
    const std::vector<EnergyValue> T = {0, 1, 1, 0};
    // Alternating labels make every adjacent pair differ, so energy equals the pair count: 2 for a
    // row or column of 3, and 0 for 1-by-1 and for the empty 0-by-2 grid.
    for (auto wh : std::vector<std::pair<int, int>>{{1, 1}, {1, 3}, {3, 1}, {0, 2}}) {
        Lumora* o = nullptr;
        std::vector<int32_t> alternating(static_cast<size_t>(wh.first * wh.second));
        for (size_t i = 0; i < alternating.size(); ++i) alternating[i] = static_cast<int32_t>(i % 2);
        ASSERT_TRUE(capture([&] {
            o = new Lumora(wh.first, wh.second, 2, 0, 1);
            o->setSmoothness(T.data());
            o->setAllLabels(alternating.data());
            // A column of 3 has two vertical pairs, a row of 3 two horizontal.
            const float expected = static_cast<float>(alternating.size() > 1 ? alternating.size() - 1 : 0);
            EXPECT_EQ(o->smoothnessEnergy(), expected);
        }).ok);
        delete o;
    }
}

TEST_F(LumoraTest, UnsetCostsAreRefusedByTheEnergies) {
    Lumora* o = nullptr;
    ASSERT_TRUE(capture([&] { o = new Lumora(2, 2, 2, 1, 1); }).ok);
    // Both costs are deferred and never set, so each energy is refused. totalEnergy reports the
    // data message, checking data first.
    expectLumoraError(capture([&] { o->dataEnergy(); }), "Did not initialize the data costs yet");
    expectLumoraError(capture([&] { o->smoothnessEnergy(); }),
                      "Did not initialize smoothness costs yet, can't compute smooth energy");
    expectLumoraError(capture([&] { o->totalEnergy(); }), "Did not initialize the data costs yet");
    delete o;
    // Only the smoothness cost is unset on this graph, and smoothnessEnergy refuses it.
    ASSERT_TRUE(capture([&] { o = new Lumora(4, 2, 1, 1); }).ok);
    expectLumoraError(capture([&] { o->smoothnessEnergy(); }),
                      "Did not initialize smoothness costs yet, can't compute smooth energy");
    delete o;
}

// ---- labels ----

TEST_F(LumoraTest, SetAllLabelsChecksEachLabelAndStopsAtTheFirstBadOne) {
    Lumora* o = nullptr;
    // A 2-by-2 grid with 3 labels, so valid labels are 0..2.
    ASSERT_TRUE(capture([&] { o = new Lumora(2, 2, 3, 0, 0); }).ok);
    const int32_t good[] = {0, 2, 1, 2};
    ASSERT_TRUE(capture([&] { o->setAllLabels(good); }).ok);
    int32_t out[4];
    o->exportLabels(out);
    EXPECT_EQ(std::vector<int32_t>(out, out + 4), std::vector<int32_t>(good, good + 4));
    for (int32_t bad : {-1, 3}) {
        const int32_t lastBad[] = {1, 1, 1, bad};
        // The bad label comes last, so the three before it are written before the refusal. Labels
        // become {1, 1, 1, 2} instead of staying as they were.
        expectLumoraError(capture([&] { o->setAllLabels(lastBad); }), "Wrong label value");
        o->exportLabels(out);
        EXPECT_EQ(std::vector<int32_t>(out, out + 4), (std::vector<int32_t>{1, 1, 1, 2}));
        const int32_t restore[] = {0, 2, 1, 2};
        // Valid labels are restored before the next bad value, so each round starts from {0, 2, 1,
        // 2}.
        ASSERT_TRUE(capture([&] { o->setAllLabels(restore); }).ok);
    }
    delete o;
}

TEST(ReportError, FalseDoesNothingTrueEndsTheCallFramed) {
    // reportError with a false condition returns normally. A true condition ends the call with the
    // internal error id and the text framed by newlines and the Lumora prefix.
    EXPECT_TRUE(capture([] { reportError(false, "anything"); }).ok);
    CallResult r = capture([] { reportError(true, "Not enough memory"); });
    EXPECT_EQ(r.id, "Labrix:internal_error");
    EXPECT_EQ(r.message, "\nLumora error: Not enough memory\n");
}

}  // namespace
