// Arrays that carry no numeric data (function handles, objects, structs,
// cells) at every argument position of the three modules. Octave aborts
// when a module reads the data of a function handle or an object; the test
// host aborts the test the same way, so each case below proves that the
// class is checked before any data is read. Every case must end in an
// identified error (colshift: its own messages), leave the object as it
// was and leak nothing.
#include <functional>
#include <string>
#include <vector>

#include "support/labrix_testing.h"

extern "C" void colshift_mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

namespace {

using labrixtest::create;
using labrixtest::gate;
using testhost::Array;
using testhost::CallResult;

// An array kind with no numeric data, named for SCOPED_TRACE; make builds a fresh one for each
// case, so each case owns its replacement.
struct Opaque {
    const char* name;
    std::function<Array()> make;
};

// Built once as a function-local static on first use and shared by all four tests, which loop over
// every kind at every argument position they test.
const std::vector<Opaque>& opaqueKinds() {
    static const std::vector<Opaque> kinds = {
        {"function handle", [] { return testhost::makeFunctionHandle(); }},
        {"1-by-1 object", [] { return testhost::makeObject(); }},
        {"2-by-3 object", [] { return testhost::makeObject(2, 3); }},
        {"1-by-1 struct", [] { return testhost::makeStruct(); }},
        {"cell of one number", [] {
             // The cell wraps a valid number, so rejecting it shows the class of the cell itself
             // is checked, not that of its contents.
             std::vector<Array> items;
             items.push_back(testhost::makeScalar(1));
             return testhost::makeCell(std::move(items));
         }},
    };
    return kinds;
}

// A call whose argument `position` is replaced by each opaque kind.
struct CallForm {
    const char* name;
    std::function<std::vector<Array>()> arguments;  // a valid call
    // Indices into the full input list, where index 0 is the object handle, so position 1 is the
    // mode character and 2 onward are that mode's arguments.
    std::vector<size_t> positions;                  // the positions to replace
};

Array chr(const char* s) { return testhost::makeChar(s); }
Array num(double v) { return testhost::makeScalar(v); }

class ArgumentClassTest : public labrixtest::LeakChecked {
protected:
    // A 4-by-3 grid, 3 labels, RandomOrder false.
    Array newGrid() {
        // The values follow (i * 7) % 5, giving 0, 2, 4, 1, 3 and repeating, so costs differ
        // between labels and pixels and a call that ran could move labels.
        std::vector<double> d(3 * 12);
        for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<double>((i * 7) % 5);
        Array D = testhost::makeDouble(d, {3, 4, 3});
        Array S = testhost::makeDouble({0, 1, 2, 1, 0, 1, 2, 1, 0}, {3, 3});
        Array name = chr("RandomOrder");
        Array off = num(0);
        CallResult r = create({D.get(), S.get(), name.get(), off.get()});
        EXPECT_TRUE(r.ok) << r.message;
        // The handle is moved out so it outlives the CallResult; if creation failed the EXPECT
        // above has already reported it.
        return std::move(r.outputs[0]);
    }

    // Reads the labelling through mode "g" with two outputs, the labels being the second; on
    // failure it returns an empty vector, which then differs from any real labelling in the
    // comparison.
    static std::vector<double> labelsOf(const mxArray* h) {
        Array g = chr("g");
        CallResult r = gate(2, {h, g.get()});
        EXPECT_TRUE(r.ok) << r.message;
        return r.ok ? testhost::valuesOf(r.outputs[1].get()) : std::vector<double>();
    }
};

// Each opaque kind goes into each listed position of each call form on the same object, so every
// error must leave that object usable for the next case.
TEST_F(ArgumentClassTest, GatewayChecksTheClassBeforeReadingAnyArgument) {
    Array h = newGrid();
    // A call that wrongly ran would change the labelling.
    const std::vector<double> before = labelsOf(h.get());
    const std::vector<CallForm> forms = {
        {"mode", [] { return std::vector<Array>{}; }, {1}},
        {"set labels", [] {
             std::vector<Array> a;
             a.push_back(chr("s"));
             a.push_back(testhost::makeInt32(std::vector<int32_t>(12, 1)));
             return a;
         }, {2}},
        {"expand pass count", [] {
             std::vector<Array> a;
             a.push_back(chr("e"));
             a.push_back(num(2));
             return a;
         }, {2}},
        {"expand one label", [] {
             std::vector<Array> a;
             a.push_back(chr("e"));
             a.push_back(testhost::makeEmpty(mxDOUBLE_CLASS));
             a.push_back(num(1));
             return a;
         }, {2, 3}},
        {"expand listed pixels", [] {
             std::vector<Array> a;
             a.push_back(chr("e"));
             a.push_back(testhost::makeEmpty(mxDOUBLE_CLASS));
             a.push_back(num(1));
             a.push_back(testhost::makeInt32({0, 5}));
             return a;
         }, {2, 3, 4}},
        {"swap pass count", [] {
             std::vector<Array> a;
             a.push_back(chr("a"));
             a.push_back(num(2));
             return a;
         }, {2}},
        {"swap pair", [] {
             std::vector<Array> a;
             a.push_back(chr("a"));
             a.push_back(num(0));
             a.push_back(num(2));
             return a;
         }, {2, 3}},
    };
    for (const CallForm& form : forms) {
        for (size_t position : form.positions) {
            for (const Opaque& kind : opaqueKinds()) {
                SCOPED_TRACE(std::string(form.name) + ", argument " + std::to_string(position + 1) + ": " +
                             kind.name);
                std::vector<Array> held = form.arguments();
                std::vector<const mxArray*> inputs = {h.get()};
                for (const Array& a : held) inputs.push_back(a.get());
                // The mode form has no arguments beyond the handle, so a null slot is appended to
                // give position 1 an entry that the opaque array then fills.
                if (position == 1 && inputs.size() < 2) inputs.push_back(nullptr);
                Array replacement = kind.make();
                inputs[position] = replacement.get();
                // Two outputs are requested for every form, matching what the get, expand and swap
                // modes return.
                CallResult r = gate(2, inputs);
                EXPECT_FALSE(r.ok);
                // rfind with start 0 matches only at the beginning, so this checks that the
                // identifier has the Labrix prefix.
                EXPECT_EQ(r.id.rfind("Labrix", 0), 0u) << r.id << ": " << r.message;
                // Unchanged labels show that no move ran partway before the class error was
                // raised.
                EXPECT_EQ(labelsOf(h.get()), before);
                EXPECT_EQ(testhost::liveCallBlocks(), 0u);
                expectAccounted();
            }
        }
    }
}

TEST_F(ArgumentClassTest, ScalarArgumentsOfAnotherClassGetTheScalarReadersMessages) {
    Array h = newGrid();
    Array handle = testhost::makeFunctionHandle();
    Array object = testhost::makeObject(2, 2);
    // A 1-by-1 function handle fails on its type, while the 2-by-2 object is reported as not
    // scalar; the message depends on the shape of the array as well as its class.
    labrixtest::expectError(gate(1, {h.get(), handle.get()}), "Labrix:GetScalar", "unsupported data type");
    labrixtest::expectError(gate(1, {h.get(), object.get()}), "Labrix:GetScalar", "input is not a scalar!");
    Array e = chr("e");
    labrixtest::expectError(gate(2, {h.get(), e.get(), handle.get()}), "Labrix:GetScalar", "unsupported data type");
    // The handle itself: one element of the wrong class.
    labrixtest::expectError(gate(1, {handle.get(), e.get()}), "Labrix:handle",
                            "LX handle argument is not of proper type");
}

TEST_F(ArgumentClassTest, CreationChecksTheClassOfEveryArgument) {
    // Builds a valid creation call: 2 labels over 3 pixels, a 2-by-2 smoothness matrix, then per
    // form two 3-by-1 weight arrays or a 3-by-3 sparse neighbour graph, then Labels with 3 values
    // and RandomOrder off.
    const auto valid = [](const char* form) {
        std::vector<Array> a;
        a.push_back(testhost::makeDouble({0, 1, 1, 0, 2, 0}, {2, 3}));
        a.push_back(testhost::makeDouble({0, 1, 1, 0}, {2, 2}));
        if (std::string(form) == "weighted") {
            a.push_back(testhost::makeDouble({1, 1, 1}, {3, 1}));
            a.push_back(testhost::makeDouble({1, 1, 1}, {3, 1}));
        } else if (std::string(form) == "graph") {
            a.push_back(testhost::makeSparse(3, 3, {{0, 1, 1.0}, {1, 2, 2.0}}));
        }
        a.push_back(chr("Labels"));
        a.push_back(testhost::makeDouble({1, 0, 1}));
        a.push_back(chr("RandomOrder"));
        a.push_back(num(0));
        return a;
    };
    for (const char* form : {"grid", "weighted", "graph"}) {
        // The count comes from a throwaway build: 6 arguments for grid, 8 for weighted and 7 for
        // graph, so every position, including option names and values, gets each kind.
        const size_t count = valid(form).size();
        for (size_t position = 0; position < count; ++position) {
            for (const Opaque& kind : opaqueKinds()) {
                SCOPED_TRACE(std::string(form) + ", argument " + std::to_string(position + 1) + ": " + kind.name);
                std::vector<Array> held = valid(form);
                Array replacement = kind.make();
                std::vector<const mxArray*> inputs;
                for (const Array& a : held) inputs.push_back(a.get());
                inputs[position] = replacement.get();
                CallResult r = create(inputs);
                EXPECT_FALSE(r.ok);
                // Every position reports the same creation identifier, whichever argument is
                // wrong.
                EXPECT_EQ(r.id, "Labrix:new") << r.message;
                // No object is registered and no persistent block survives, so a refusal partway
                // through setup releases what it had taken.
                EXPECT_EQ(HandleTable::liveObjects(), 0u);
                EXPECT_EQ(testhost::livePersistentBlocks(), 0u);
            }
        }
    }
}

TEST_F(ArgumentClassTest, ColshiftChecksTheClassOfEveryArgument) {
    // One message per position, the same for every opaque kind at that position; colshift's errors
    // are matched by message only, as the identifier is not checked.
    const std::vector<std::string> messages = {
        "The first input (x) must be a full double array (real or complex)",
        "The second input (type) must be a non-empty real numeric array",
        "The third input (step) must be a non-empty real numeric array", "EXTMOD arg must be a string"};
    for (size_t position = 0; position < 4; ++position) {
        for (const Opaque& kind : opaqueKinds()) {
            SCOPED_TRACE("argument " + std::to_string(position + 1) + ": " + kind.name);
            std::vector<Array> held;
            // A valid call: a 2-by-2 double x, type 1, step 1 and the string "per", so only the
            // replaced position is wrong.
            held.push_back(testhost::makeDouble({1, 2, 3, 4}, {2, 2}));
            held.push_back(num(1));
            held.push_back(num(1));
            held.push_back(chr("per"));
            Array replacement = kind.make();
            std::vector<const mxArray*> inputs;
            for (const Array& a : held) inputs.push_back(a.get());
            inputs[position] = replacement.get();
            // colshift is called directly through its entry point rather than through the create
            // and gate helpers used for the object module.
            CallResult r = testhost::call(colshift_mexFunction, 1, inputs);
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.message, messages[position]);
        }
    }
}

}  // namespace
