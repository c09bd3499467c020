// The labrixgate gateway end to end on the test host: scalar reading, the
// order of its checks, the label and energy commands, close, and handles
// that are stale, forged or outlived by a module unload.
#include <algorithm>
#include <cmath>
#include <limits>

#include "gateway/gateway.h"
#include "optimizer/lumora.h"
#include "support/labrix_testing.h"

namespace {

using labrixtest::create;
using labrixtest::expectError;
using labrixtest::gate;
using testhost::Array;
using testhost::CallResult;
using testhost::capture;
using testhost::makeChar;
using testhost::makeInt32;
using testhost::makeNumeric;
using testhost::makeScalar;

// Fixture for every test here: newGrid makes a live handle through the create entry, and
// handleValue reads a handle back as a number. The leak checks and expectAccounted come from the
// base class.
class GatewayTest : public labrixtest::LeakChecked {
protected:
    // A 3-by-2 grid with 3 labels, data cost = label, Potts smoothness.
    Array newGrid() {
        // Eighteen costs for 3 labels at 6 pixels. The label index varies fastest, so i % 3 is the
        // label and the data cost of label l is l at every pixel; for example, i = 4 is pixel 1,
        // label 1, cost 1.
        std::vector<double> d(3 * 6);
        for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<double>(i % 3);
        Array D = testhost::makeDouble(d, {3, 3, 2});
        // Potts table: zero on the diagonal and one for any two different labels.
        Array S = testhost::makeDouble({0, 1, 1, 1, 0, 1, 1, 1, 0}, {3, 3});
        CallResult r = create({D.get(), S.get()});
        // EXPECT rather than ASSERT, because gtest's fatal assertions need a void function and
        // this one returns the handle.
        EXPECT_TRUE(r.ok) << r.message;
        return std::move(r.outputs[0]);
    }
    // Assumes a uint32 handle array and reads its first element; the round-trip and close tests
    // compare these numbers.
    static uint32_t handleValue(const mxArray* h) { return *static_cast<const uint32_t*>(mxGetData(h)); }
};

// ---- GetScalar ----

struct ScalarCase {
    const char* name;
    std::function<Array()> make;
    // Codes 128 to 255 appear negative in this form, so 255 reads as -1 and 212 as -44.
    int charForm;   // expected signed 8-bit value
    // Result of the int32 overload; for char input it too keeps only the low byte, as the 0x165
    // case shows.
    int32_t intForm;
};

// Each case reads one 1-by-1 input through both GetScalar overloads. Doubles truncate toward zero
// and keep their low bits past 32 bits, while non-finite or far out-of-range values read as 0. The
// char form is the low byte of the int form: int16 -300 is 0xFED4 in 16 bits, whose low byte 0xD4
// = 212 reads as -44.
TEST_F(GatewayTest, GetScalarConvertsEveryAcceptedClass) {
    const double big = 4294967303.0;  // 2^32 + 7
    const std::vector<ScalarCase> cases = {
        {"double 2.9 truncates", [] { return makeScalar(2.9); }, 2, 2},
        {"double -2.9 truncates toward zero", [] { return makeScalar(-2.9); }, -2, -2},
        {"double 2^32 + 7 keeps the low bits", [&] { return makeScalar(big); }, 7, 7},
        {"double 1e20 does not fit", [] { return makeScalar(1e20); }, 0, 0},
        {"double NaN", [] { return makeScalar(std::nan("")); }, 0, 0},
        {"double infinity", [] { return makeScalar(-std::numeric_limits<double>::infinity()); }, 0, 0},
        {"double 101 is 'e'", [] { return makeScalar(101); }, 'e', 101},
        {"double 357 low byte", [] { return makeScalar(357); }, 'e', 357},
        {"single 115.7", [] { return makeNumeric(mxSINGLE_CLASS, {115.7}, {1, 1}); }, 's', 115},
        {"single 1e20", [] { return makeNumeric(mxSINGLE_CLASS, {1e20}, {1, 1}); }, 0, 0},
        {"int8 -1", [] { return makeNumeric(mxINT8_CLASS, {-1}, {1, 1}); }, -1, -1},
        {"uint8 255", [] { return makeNumeric(mxUINT8_CLASS, {255}, {1, 1}); }, -1, 255},
        {"int16 -300", [] { return makeNumeric(mxINT16_CLASS, {-300}, {1, 1}); }, -44, -300},
        {"uint16 65535 stays positive", [] { return makeNumeric(mxUINT16_CLASS, {65535}, {1, 1}); }, -1, 65535},
        {"uint16 357 is 'e'", [] { return makeNumeric(mxUINT16_CLASS, {357}, {1, 1}); }, 'e', 357},
        {"int32 -70000", [] { return makeNumeric(mxINT32_CLASS, {-70000}, {1, 1}); }, -112, -70000},
        {"uint32 max reads -1", [] { return makeNumeric(mxUINT32_CLASS, {4294967295.0}, {1, 1}); }, -1, -1},
        {"char A", [] { return makeChar("A"); }, 65, 65},
        {"char code 233", [] { return testhost::makeCharCodes({233}); }, -23, -23},
        {"char code 0x165 keeps its low byte", [] { return testhost::makeCharCodes({0x165}); }, 'e', 'e'},
        {"complex reads the real part", [] { return testhost::makeComplex({{97.0, 5.0}}, {1, 1}); }, 'a', 97},
        {"sparse scalar", [] { return testhost::makeSparse(1, 1, {{0, 0, 99.0}}); }, 'c', 99},
        {"sparse zero", [] { return testhost::makeSparse(1, 1, {}); }, 0, 0},
    };
    for (const ScalarCase& c : cases) {
        SCOPED_TRACE(c.name);
        Array a = c.make();
        // Both targets start at 1, so a case expecting 0 fails if GetScalar left the target
        // unwritten.
        char ch = 1;
        int32_t v = 1;
        // capture turns an error raised inside into a failed CallResult; every accepted class must
        // convert without one.
        ASSERT_TRUE(capture([&] {
            GetScalar(a.get(), ch);
            GetScalar(a.get(), v);
        }).ok);
        // The cast through signed char makes the check the same whether plain char is signed or
        // not.
        EXPECT_EQ(static_cast<int>(static_cast<signed char>(ch)), c.charForm);
        EXPECT_EQ(v, c.intForm);
    }
}

// Shape is checked before class: an empty logical reports "not a scalar", while a 1-by-1 logical,
// 64-bit integer or cell reports "unsupported data type".
TEST_F(GatewayTest, GetScalarRefusesNonScalarsAndOtherClasses) {
    struct Case {
        const char* name;
        std::function<Array()> make;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"1-by-2 double", [] { return testhost::makeDouble({1, 2}, {1, 2}); }, "input is not a scalar!"},
        {"empty double", [] { return testhost::makeEmpty(mxDOUBLE_CLASS); }, "input is not a scalar!"},
        {"empty logical counts before class", [] { return testhost::makeEmpty(mxLOGICAL_CLASS); },
         "input is not a scalar!"},
        {"mode string", [] { return makeChar("expand"); }, "input is not a scalar!"},
        {"logical", [] { return testhost::makeLogical({true}, {1, 1}); }, "unsupported data type"},
        {"int64", [] { return makeNumeric(mxINT64_CLASS, {1}, {1, 1}); }, "unsupported data type"},
        {"uint64", [] { return makeNumeric(mxUINT64_CLASS, {1}, {1, 1}); }, "unsupported data type"},
        {"cell of one", [] {
             // A cell holding one double scalar is still refused on its class.
             std::vector<Array> items;
             items.push_back(makeScalar(1));
             return testhost::makeCell(std::move(items));
         }, "unsupported data type"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Array a = c.make();
        // Both targets start at 42 and are checked after the errors, showing that a refused input
        // leaves them unwritten.
        int32_t v = 42;
        char ch = 42;
        // Both overloads raise under the same identifier and message.
        expectError(capture([&] { GetScalar(a.get(), v); }), "Labrix:GetScalar", c.message);
        expectError(capture([&] { GetScalar(a.get(), ch); }), "Labrix:GetScalar", c.message);
        EXPECT_EQ(v, 42);
        EXPECT_EQ(ch, 42);
    }
}

// ---- the entry's checks, in order ----

TEST_F(GatewayTest, EntryChecksRunInOrderAndTheFirstFailureWins) {
    Array h = newGrid();
    Array zero = testhost::makeUint32({0}, {1, 1});
    // Both elements are the live handle, so this fails on the count of handles, which comes before
    // the type and validity checks.
    Array two = testhost::makeUint32({handleValue(h.get()), handleValue(h.get())}, {1, 2});
    // An empty uint32 array also fails the count, with the same too-many message.
    Array empty = testhost::makeEmpty(mxUINT32_CLASS);
    // The live handle's number stored as a double is refused on type alone, though its value is
    // valid.
    Array asDouble = makeScalar(handleValue(h.get()));
    Array badMode = makeChar("xy");
    Array logicalMode = testhost::makeLogical({true}, {1, 1});
    Array g = makeChar("g"), E = makeChar("E"), x = makeChar("x"), b = makeChar("b");
    struct Case {
        const char* name;
        std::vector<const mxArray*> inputs;
        const char* id;
        const char* message;
    };
    // Fewer than two inputs fail first under the plain identifier, whatever the handle. Next come
    // the handle's count, type and validity, then the mode's shape and class through GetScalar,
    // and last the mode letter itself.
    const std::vector<Case> cases = {
        {"no inputs", {}, "Labrix", "Too few input arguments"},
        {"only a handle", {h.get()}, "Labrix", "Too few input arguments"},
        {"only a bad handle", {asDouble.get()}, "Labrix", "Too few input arguments"},
        {"two handles", {two.get(), g.get()}, "Labrix:handle", "Too many LX handles"},
        {"empty handle", {empty.get(), g.get()}, "Labrix:handle", "Too many LX handles"},
        {"double handle", {asDouble.get(), g.get()}, "Labrix:handle", "LX handle argument is not of proper type"},
        {"zero handle", {zero.get(), g.get()}, "Labrix:handle", "LX handle is not valid"},
        {"handle error wins over a bad mode", {zero.get(), badMode.get()}, "Labrix:handle",
         "LX handle is not valid"},
        {"mode not a scalar", {h.get(), badMode.get()}, "Labrix:GetScalar", "input is not a scalar!"},
        {"mode of a refused class", {h.get(), logicalMode.get()}, "Labrix:GetScalar", "unsupported data type"},
        {"upper-case mode", {h.get(), E.get()}, "Labrix:mode", "unrecognized mode"},
        {"unknown letter", {h.get(), x.get()}, "Labrix:mode", "unrecognized mode"},
        {"letter b", {h.get(), b.get()}, "Labrix:mode", "unrecognized mode"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case asks for two outputs, so each error seen comes from the inputs.
        expectError(gate(2, c.inputs), c.id, c.message);
    }
    // Codes of 128 and above are negative as characters and unrecognized.
    for (double code : {200.0, 128.0, 0.0, 98.0}) {
        // 200 and 128 read as -56 and -128; 0 and 98, the code of 'b', are non-negative but still
        // not modes.
        Array m = makeScalar(code);
        expectError(gate(1, {h.get(), m.get()}), "Labrix:mode", "unrecognized mode");
    }
}

TEST_F(GatewayTest, ForgedHandlesAreRefusedWithoutBeingRead) {
    Array h = newGrid();
    const uint32_t live = handleValue(h.get());
    Array g = makeChar("g");
    // Values near the live one (bit 16 flipped, plus one, low half cleared) and unrelated ones (1,
    // all ones, 0xffff, the low 32 bits of a stack address) must all fail the same validity check.
    for (uint32_t forged : {1u, 0xffffffffu, live ^ 0x10000u, live + 1, live & 0xffff0000u, 0x0000ffffu,
                            static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&live))}) {
        SCOPED_TRACE(forged);
        Array f = testhost::makeUint32({forged}, {1, 1});
        expectError(gate(2, {f.get(), g.get()}), "Labrix:handle", "LX handle is not valid");
    }
}

TEST_F(GatewayTest, NumericModesSelectByTheirLowByte) {
    Array h = newGrid();
    Array s = makeScalar(115);  // 's'
    // Sets a known labelling with a numeric 's', so the numeric 'g' below has something other than
    // the initial zeros to return.
    Array labels = makeInt32({1, 2, 0, 1, 2, 0}, {6, 1});
    ASSERT_TRUE(gate(1, {h.get(), s.get(), labels.get()}).ok);
    Array g = makeNumeric(mxUINT16_CLASS, {0x167}, {1, 1});  // low byte 'g'
    CallResult r = gate(2, {h.get(), g.get()});
    ASSERT_TRUE(r.ok) << r.message;
    // The get command returns the labels in its second output, in the order they were set.
    EXPECT_EQ(testhost::valuesOf(r.outputs[1].get()), (std::vector<double>{1, 2, 0, 1, 2, 0}));
}

// ---- label and energy commands ----

TEST_F(GatewayTest, LabelAndEnergyCommandsCheckCountsClassesAndSizes) {
    Array h = newGrid();
    Array s = makeChar("s"), g = makeChar("g"), n = makeChar("n"), one = makeScalar(1);
    // Six int32 labels in a 2-by-3 shape; only the element count has to match the grid.
    Array good = makeInt32({0, 1, 2, 0, 1, 2}, {2, 3});
    Array asDouble = testhost::makeDouble({0, 1, 2, 0, 1, 2});
    // Seven elements, one more than the six pixels.
    Array tooMany = makeInt32({0, 1, 2, 0, 1, 2, 0});
    struct Case {
        const char* name;
        int nlhs;
        std::vector<const mxArray*> inputs;
        const char* id;
        const char* message;
    };
    // Set takes exactly three inputs and one output, get takes two inputs and two outputs, and
    // energy refuses a third input or two outputs. The set output cases use valid labels, so only
    // the output count can fail.
    const std::vector<Case> cases = {
        {"set: no labels", 1, {h.get(), s.get()}, "Labrix:SetLabels", "Wrong number of input arguments"},
        {"set: extra input", 1, {h.get(), s.get(), good.get(), good.get()}, "Labrix:SetLabels",
         "Wrong number of input arguments"},
        {"set: double labels", 1, {h.get(), s.get(), asDouble.get()}, "Labrix:SetLabels", "labels array not int32"},
        {"set: N + 1 labels", 1, {h.get(), s.get(), tooMany.get()}, "Labrix:SetLabels",
         "wrong number of elements in labels array"},
        {"set: no output", 0, {h.get(), s.get(), good.get()}, "Labrix:SetLabels", "wrong number of output parameters"},
        {"set: two outputs", 2, {h.get(), s.get(), good.get()}, "Labrix:SetLabels",
         "wrong number of output parameters"},
        {"get: extra input", 2, {h.get(), g.get(), one.get()}, "Labrix:GetLabels", "Wrong number of input arguments"},
        {"get: one output", 1, {h.get(), g.get()}, "Labrix:GetLabels", "Wrong number of output arguments"},
        {"energy: extra input", 3, {h.get(), n.get(), one.get()}, "Labrix:Energy", "Too many input arguments"},
        {"energy: two outputs", 2, {h.get(), n.get()}, "Labrix:Energy", "wrong number of output arguments"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectError(gate(c.nlhs, c.inputs), c.id, c.message);
    }
    // Nothing above changed the labelling.
    CallResult r = gate(2, {h.get(), g.get()});
    // All zeros here shows that none of the failed set calls wrote a label.
    EXPECT_EQ(testhost::valuesOf(r.outputs[1].get()), std::vector<double>(6, 0.0));
}

TEST_F(GatewayTest, SetGetAndEnergyRoundTrip) {
    Array h = newGrid();
    Array s = makeChar("s"), g = makeChar("g"), n = makeChar("n");
    // A 1-by-6 array is accepted for the 3-by-2 grid.
    Array labels = makeInt32({0, 1, 2, 2, 1, 0}, {1, 6});  // any shape
    CallResult set = gate(1, {h.get(), s.get(), labels.get()});
    ASSERT_TRUE(set.ok) << set.message;
    // Set hands back the same handle value it was given.
    EXPECT_EQ(handleValue(set.outputs[0].get()), handleValue(h.get()));
    CallResult got = gate(2, {h.get(), g.get()});
    ASSERT_TRUE(got.ok);
    EXPECT_EQ(mxGetClassID(got.outputs[1].get()), mxINT32_CLASS);
    // Whatever shape was set, get returns an int32 array shaped like the grid.
    EXPECT_EQ(testhost::dimsOf(got.outputs[1].get()), (std::vector<size_t>{3, 2}));
    EXPECT_EQ(testhost::valuesOf(got.outputs[1].get()), (std::vector<double>{0, 1, 2, 2, 1, 0}));
    CallResult e = gate(3, {h.get(), n.get()});
    ASSERT_TRUE(e.ok);
    // Both energy outputs are 1-by-1 single values.
    for (int k : {1, 2}) {
        EXPECT_EQ(mxGetClassID(e.outputs[k].get()), mxSINGLE_CLASS);
        EXPECT_EQ(testhost::dimsOf(e.outputs[k].get()), (std::vector<size_t>{1, 1}));
    }
    // Horizontal pairs 0-1, 1-2, 2-1, 1-0 differ; vertical 0-2, 1-1, 2-0: 6.
    EXPECT_EQ(testhost::valuesOf(e.outputs[1].get()), std::vector<double>{6});
    // With the data cost equal to the label, the data total is 0+1+2+2+1+0 = 6 as well, so both
    // outputs are 6.
    EXPECT_EQ(testhost::valuesOf(e.outputs[2].get()), std::vector<double>{6});
    // A bad last label: the earlier ones are replaced, the error is the core's.
    Array bad = makeInt32({2, 2, 2, 2, 2, 3});
    CallResult r = gate(1, {h.get(), s.get(), bad.get()});
    expectError(r, "Labrix:internal_error", labrixtest::lumoraMessage("Wrong label value"));
    got = gate(2, {h.get(), g.get()});
    // The first five labels were written before the core refused the sixth, which keeps its
    // earlier 0.
    EXPECT_EQ(testhost::valuesOf(got.outputs[1].get()), (std::vector<double>{2, 2, 2, 2, 2, 0}));
    // Runs the base class's accounting check right after the core's error path.
    expectAccounted();
}

// Each case builds an object from zero costs and checks the shape of its labels; the first
// dimension of D is the label count, 2 here.
TEST_F(GatewayTest, LabelOutputIsShapedLikeTheGrid) {
    Array g = makeChar("g");
    struct Case {
        const char* name;
        std::vector<size_t> dDims;
        bool graph;
        std::vector<size_t> labelDims;
    };
    // A graph gives a 1-by-N row, and a two-dimensional D without a graph is a W-by-1 grid. A
    // volume drops a trailing 1 but keeps a trailing 0.
    const std::vector<Case> cases = {
        {"5-pixel graph", {2, 5}, true, {1, 5}},
        {"empty graph", {2, 0}, true, {1, 0}},
        {"width 0 grid", {2, 0, 3}, false, {0, 3}},
        {"height 0 grid", {2, 3, 0}, false, {3, 0}},
        {"row grid", {2, 4}, false, {4, 1}},
        {"volume", {2, 3, 2, 4}, false, {3, 2, 4}},
        {"volume of one slice", {2, 3, 2, 1}, false, {3, 2}},
        {"empty volume", {2, 3, 2, 0}, false, {3, 2, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The product of the dims, zero for the empty cases, sizes the cost data.
        size_t count = 1;
        for (size_t d : c.dDims) count *= d;
        Array D = testhost::makeDouble(std::vector<double>(count, 0.0), c.dDims);
        Array S = testhost::makeDouble({0, 1, 1, 0}, {2, 2});
        // The pixel count for the graph cases, where an N-by-N sparse matrix with no entries is a
        // graph without edges; the grid cases ignore it.
        size_t n = c.dDims[1];
        Array G = testhost::makeSparse(n, n, {});
        CallResult made = c.graph ? create({D.get(), S.get(), G.get()}) : create({D.get(), S.get()});
        ASSERT_TRUE(made.ok) << made.message;
        CallResult r = gate(2, {made.outputs[0].get(), g.get()});
        ASSERT_TRUE(r.ok) << r.message;
        EXPECT_EQ(testhost::dimsOf(r.outputs[1].get()), c.labelDims);
    }
}

TEST_F(GatewayTest, EnergyWithNeitherCostSetReportsTheSmoothnessFirst) {
    Lumora* o = nullptr;
    // Built directly rather than through create, so no costs are set; capture catches any error
    // raised in the constructor.
    ASSERT_TRUE(capture([&] { o = new Lumora(2, 2, 2, 1, 1); }).ok);
    // Registering the object by hand gives a handle the gateway accepts.
    const uint32_t value = HandleTable::add(o);
    Array h = testhost::makeUint32({value}, {1, 1});
    Array n = makeChar("n");
    // Neither cost is set, yet the reported error names the smoothness costs.
    expectError(gate(3, {h.get(), n.get()}), "Labrix:internal_error",
                labrixtest::lumoraMessage("Did not initialize smoothness costs yet, can't compute smooth energy"));
    expectAccounted();
}

// ---- close and lifetime ----

TEST_F(GatewayTest, CloseReturnsZeroAndTheOldHandleIsRefused) {
    Array h = newGrid();
    Array c = makeChar("c"), g = makeChar("g"), extra = makeScalar(5);
    // Close accepts extra inputs and three requested outputs.
    CallResult r = gate(3, {h.get(), c.get(), extra.get(), extra.get()});
    ASSERT_TRUE(r.ok) << r.message;
    // The first output is a zero handle and the second is left unset.
    EXPECT_EQ(handleValue(r.outputs[0].get()), 0u);
    EXPECT_EQ(r.outputs[1], nullptr);
    // Closing destroys the object and frees every persistent block.
    EXPECT_EQ(HandleTable::liveObjects(), 0u);
    EXPECT_EQ(testhost::livePersistentBlocks(), 0u);
    expectError(gate(2, {h.get(), g.get()}), "Labrix:handle", "LX handle is not valid");
    // Zero, the value close returns, is itself refused as a handle.
    expectError(gate(2, {r.outputs[0].get(), g.get()}), "Labrix:handle", "LX handle is not valid");
    // A new object does not revive the stale handle, even in the same slot.
    for (int i = 0; i < 3; ++i) {
        Array again = newGrid();
        expectError(gate(2, {h.get(), g.get()}), "Labrix:handle", "LX handle is not valid");
        gate(1, {again.get(), c.get()});
    }
}

// A closed handle's value must not name a later object for about 2^32
// creations: with one object live at a time (the value would come back after
// 65535 cycles if slot and generation cycled together) and with most slots
// held by long-lived objects, so that creations keep landing on few slots.
TEST_F(GatewayTest, ClosedHandlesAreNotRevivedByLaterObjects) {
    // One object is registered over and over; the table accepts the same pointer many times, so it
    // stands in for many live objects.
    Lumora* object = nullptr;
    ASSERT_TRUE(capture([&] { object = new Lumora(1, 1, 1, 0, 0); }).ok);
    struct Case {
        const char* name;
        uint32_t heldLive;
        uint32_t cycles;
    };
    // The first case goes through every slot more than three times. The second leaves kSlots -
    // 60000 slots free and reuses each of them about 80 times.
    const Case cases[] = {
        {"one object at a time", 0, 3 * HandleTable::kSlots + 7},
        {"60000 objects held live", 60000, 2 * (HandleTable::kSlots - 60000) * 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> held;
        for (uint32_t i = 0; i < c.heldLive; ++i) held.push_back(HandleTable::add(object));
        const uint32_t first = HandleTable::add(object);
        // The gateway refuses zero, so add must never hand it out.
        ASSERT_NE(first, 0u);
        HandleTable::remove(first);
        std::vector<uint32_t> seen = {first};
        for (uint32_t i = 0; i < c.cycles; ++i) {
            const uint32_t h = HandleTable::add(object);
            ASSERT_NE(h, 0u);
            // The first, closed value must stay dead on every cycle, not only at the end.
            ASSERT_EQ(HandleTable::find(first), nullptr) << "cycle " << i;
            seen.push_back(h);
            HandleTable::remove(h);
        }
        // After sorting, adjacent_find catches any value handed out twice across the first handle
        // and all cycles.
        std::sort(seen.begin(), seen.end());
        EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end()) << "a handle value came back";
        for (uint32_t h : held) HandleTable::remove(h);
        EXPECT_EQ(HandleTable::liveObjects(), 0u);
    }
    // Deleted only after every handle naming it has been removed.
    delete object;
}

TEST_F(GatewayTest, UnloadingTheLastModuleDestroysEveryObject) {
    Array a = newGrid();
    Array b = newGrid();
    Array g = makeChar("g");
    ASSERT_TRUE(gate(2, {a.get(), g.get()}).ok);  // both modules are loaded now
    // Unloads only the gateway module; the create module stays loaded.
    testhost::clearModule(labrixgate_mexFunction);
    EXPECT_EQ(HandleTable::liveObjects(), 2u);  // labrixnew still holds them
    // The gateway reloads on the next call and still knows the handle.
    ASSERT_TRUE(gate(2, {a.get(), g.get()}).ok);
    // Unloading every module destroys both objects and frees every persistent block.
    testhost::clearAll();
    EXPECT_EQ(HandleTable::liveObjects(), 0u);
    EXPECT_EQ(testhost::livePersistentBlocks(), 0u);
    expectError(gate(2, {b.get(), g.get()}), "Labrix:handle", "LX handle is not valid");
    // The table works again after the unload: a new object is created and read.
    Array c = newGrid();
    EXPECT_TRUE(gate(2, {c.get(), g.get()}).ok);
}

}  // namespace
