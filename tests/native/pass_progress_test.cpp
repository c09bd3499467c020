// Progress lines of long passes (labrixgate mode 'v'): with the report on
// from 0 seconds a pass prints its first line after its first move, a
// closing line, and flushes each; results are those of a run without it;
// off, nothing is printed; bad arguments are refused and change nothing.
#include <cmath>
#include <string>

#include "optimizer/lumora.h"
#include "support/labrix_testing.h"

namespace {

using labrixtest::create;
using labrixtest::expectErrorContains;
using labrixtest::gate;
using testhost::Array;
using testhost::CallResult;
using testhost::makeChar;
using testhost::makeDouble;

// Fixture that builds identical labelling objects from one fixed problem, so that runs with and
// without the report can be compared result for result.
class PassProgressTest : public labrixtest::LeakChecked {
protected:
    // 4 labels on a 6-by-5 grid, Potts, fixed order.
    Array D = makeDouble([] {
        // 4 labels times 30 pixels gives 120 data costs, shaped {4, 6, 5} below.
        std::vector<double> d(4 * 30);
        // Costs run from 0 to 10 without randomness, e.g. i = 1 gives 7919 % 11 = 10, so every
        // object built here gets the same data.
        for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<double>((i * 7919) % 11);
        return d;
    }(), {4, 6, 5});
    // The 16 entries form a 4-by-4 table with 0 on the diagonal (indices 0, 5, 10, 15) and 1
    // elsewhere.
    Array S = makeDouble({0, 1, 1, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1, 1, 1, 0}, {4, 4});
    // The "RandomOrder" option is given a 0 value, so labels are visited in a fixed order and two
    // objects from the same inputs give equal results.
    Array order = makeChar("RandomOrder"), off = makeDouble({0}, {1, 1});
    Array v = makeChar("v");

    // Returns the handle array, the first output of create, and the test itself fails if creation
    // does not succeed.
    Array makeObject() {
        CallResult r = create({D.get(), S.get(), order.get(), off.get()});
        EXPECT_TRUE(r.ok) << r.message;
        return std::move(r.outputs[0]);
    }
    // Calls the gate with two outputs and the one-character mode, and returns the values of the
    // second output, or an empty vector if the call failed.
    std::vector<double> run(const mxArray* h, char mode) {
        Array m = makeChar(std::string(1, mode));
        CallResult r = gate(2, {h, m.get()});
        EXPECT_TRUE(r.ok) << r.message;
        return r.ok ? testhost::valuesOf(r.outputs[1].get()) : std::vector<double>{};
    }
};

TEST_F(PassProgressTest, LinesAppearFlushedAndResultsDoNotChange) {
    struct Case {
        char mode;
        const char* first;
        const char* last;
    };
    // Swap visits 4 * 3 / 2 = 6 label pairs; expansion visits each of the 4 labels.
    for (const Case& c : {Case{'e', "  expansion pass: 1 of 4 labels, ", "  expansion pass: 4 of 4 labels, done in "},
                          Case{'a', "  swap pass: 1 of 6 label pairs, ", "  swap pass: 6 of 6 label pairs, done in "}}) {
        SCOPED_TRACE(c.mode);
        Array quiet = makeObject(), loud = makeObject();
        Array on = makeDouble({1}, {1, 1}), zero = makeDouble({0}, {1, 1});
        // Flag 1 with 0 seconds turns the report on for loud only, and the delay of 0 makes even
        // this short pass print.
        ASSERT_TRUE(gate(1, {loud.get(), v.get(), on.get(), zero.get()}).ok);
        // Clears whatever was already printed, so the checks below see only the output of the runs
        // that follow.
        testhost::takePrinted();
        const std::vector<double> expected = run(quiet.get(), c.mode);
        EXPECT_EQ(testhost::takePrinted(), "");
        EXPECT_EQ(run(loud.get(), c.mode), expected);
        const std::string printed = testhost::takePrinted();
        const size_t first = printed.find(c.first), last = printed.find(c.last);
        ASSERT_NE(first, std::string::npos) << printed;
        ASSERT_NE(last, std::string::npos) << printed;
        EXPECT_LT(first, last);
        // The flush command must begin right after the newline that ends the first progress line.
        EXPECT_EQ(printed.find("[eval] if exist('OCTAVE_VERSION', 'builtin'), fflush(stdout); else, drawnow; end"),
                  printed.find('\n', first) + 1)
            << printed;
        // Switched off again, or on from a delay no short pass reaches.
        Array three = makeDouble({3}, {1, 1});
        // The switched-off run below must print nothing; this is checked together with the delayed
        // run at the takePrinted call further on.
        ASSERT_TRUE(gate(1, {loud.get(), v.get(), zero.get()}).ok);
        run(loud.get(), c.mode);
        ASSERT_TRUE(gate(1, {loud.get(), v.get(), on.get(), three.get()}).ok);
        // The handle array's first uint32 is the key into the handle table, confirming the report
        // is on even though nothing is expected to print.
        EXPECT_TRUE(HandleTable::find(*static_cast<const uint32_t*>(mxGetData(loud.get())))->progressReport());
        run(loud.get(), c.mode);
        EXPECT_EQ(testhost::takePrinted(), "");
        // Clears all objects so the next case starts from an empty table.
        HandleTable::destroyAll();
    }
}

TEST_F(PassProgressTest, BadArgumentsAreRefusedAndChangeNothing) {
    Array h = makeObject();
    Array on = makeDouble({1}, {1, 1}), nan = makeDouble({std::nan("")}, {1, 1});
    Array negative = makeDouble({-1}, {1, 1}), two = makeDouble({1, 1}, {1, 2}), text = makeChar("x");
    Array cell = testhost::makeCell({});
    struct Case {
        const char* name;
        std::vector<const mxArray*> inputs;
        int nlhs;
        const char* part;
    };
    const std::vector<Case> cases = {
        {"no flag", {h.get(), v.get()}, 1, "expected labrixgate(h, 'v', flag)"},
        {"too many", {h.get(), v.get(), on.get(), on.get(), on.get()}, 1, "Too many input arguments"},
        {"two outputs", {h.get(), v.get(), on.get()}, 2, "too many output arguments"},
        {"NaN flag", {h.get(), v.get(), nan.get()}, 1, "flag must not be NaN"},
        {"flag of two", {h.get(), v.get(), two.get()}, 1, "flag must be a logical or numeric scalar"},
        {"text flag", {h.get(), v.get(), text.get()}, 1, "flag must be a logical or numeric scalar"},
        {"cell flag", {h.get(), v.get(), cell.get()}, 1, "flag must be a logical or numeric scalar"},
        {"negative seconds", {h.get(), v.get(), on.get(), negative.get()}, 1, "seconds must be from 0 to 1e9"},
        {"NaN seconds", {h.get(), v.get(), on.get(), nan.get()}, 1, "seconds must not be NaN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectErrorContains(gate(c.nlhs, c.inputs), "Labrix:progress", c.part);
        // The object starts with the report off, so each refused call must leave it off.
        EXPECT_FALSE(HandleTable::find(*static_cast<const uint32_t*>(mxGetData(h.get())))->progressReport());
    }
    // 2^32 as int64 has all low 32 bits zero, yet it must still count as on, like logical true.
    Array flag = testhost::makeLogical({true}, {1, 1}), big = testhost::makeNumeric(mxINT64_CLASS, {4294967296.0}, {1, 1});
    for (const mxArray* value : {flag.get(), big.get()}) {
        ASSERT_TRUE(gate(1, {h.get(), v.get(), value}).ok);
        EXPECT_TRUE(HandleTable::find(*static_cast<const uint32_t*>(mxGetData(h.get())))->progressReport());
    }
}

}  // namespace
