// The Expand and swap modes of labrixgate on the test host: each call form
// reaches the right operation, every refusal carries its identifier and
// message, a failed call leaves the labelling as the refusal says and leaks
// nothing (every persistent byte belongs to a live object, no call-scoped
// block left).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "host_call.h"
#include "optimizer/handle_table.h"

extern "C" void labrixgate_mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);
extern "C" void labrixnew_mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

namespace {

using testhost::Array;

// 4-by-3 grid, L = 3, Potts smoothness 0.5; label 0 costs 5, label 1 costs 1
// and label 2 costs 0 except on pixel 5 (5): the optimum is label 2
// everywhere but pixel 5, which takes 1.
Array makeHandle() {
    std::vector<float> D(36);
    for (int p = 0; p < 12; ++p) {
        D[p * 3 + 0] = 5;
        D[p * 3 + 1] = 1;
        D[p * 3 + 2] = p == 5 ? 5 : 0;
    }
    std::vector<float> S = {0, 0.5f, 0.5f, 0.5f, 0, 0.5f, 0.5f, 0.5f, 0};
    Array d = testhost::makeSingle(D, {3, 4, 3});
    Array s = testhost::makeSingle(S, {3, 3});
    testhost::CallResult r = testhost::call(labrixnew_mexFunction, 1, {d.get(), s.get()});
    EXPECT_TRUE(r.ok) << r.message;
    return std::move(r.outputs[0]);
}

std::vector<double> labelsOf(const mxArray* h) {
    Array g = testhost::makeChar("g");
    testhost::CallResult r = testhost::call(labrixgate_mexFunction, 2, {h, g.get()});
    EXPECT_TRUE(r.ok) << r.message;
    return testhost::valuesOf(r.outputs[1].get());
}

std::vector<double> repeated(double v, double at5 = -1) {
    std::vector<double> out(12, v);
    if (at5 >= 0) out[5] = at5;
    return out;
}

struct Case {
    const char* name;
    std::vector<std::function<Array()>> args;  // after the handle
    int nlhs;
    const char* id;       // null: succeeds
    const char* message;
    std::vector<double> labels_after;  // empty: all zero
};

Array chr(const char* s) { return testhost::makeChar(s); }
Array num(double v) { return testhost::makeScalar(v); }
Array ints(std::vector<int32_t> v) { return testhost::makeInt32(v, {1, v.size()}); }
Array none() { return testhost::makeEmpty(mxDOUBLE_CLASS); }

TEST(MoveCommands, FormsMessagesAndNoLeaks) {
    const std::vector<double> converged = repeated(2, 1);
    const Case cases[] = {
        {"expand to convergence", {[] { return chr("e"); }}, 2, nullptr, "", converged},
        {"expand one pass", {[] { return chr("e"); }, [] { return num(1); }}, 2, nullptr, "", converged},
        {"expand no pass", {[] { return chr("e"); }, [] { return num(0); }}, 2, nullptr, "", {}},
        {"expand negative limit", {[] { return chr("e"); }, [] { return num(-3); }}, 1, nullptr, "", {}},
        {"expand one label", {[] { return chr("e"); }, none, [] { return num(1); }}, 0, nullptr, "", repeated(1)},
        {"expand listed pixels", {[] { return chr("e"); }, none, [] { return num(2); }, [] { return ints({0, 5, 11}); }},
         2, nullptr, "", {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}},
        {"empty index array without data expands everywhere",
         {[] { return chr("e"); }, none, [] { return num(1); }, [] { return testhost::makeEmpty(mxINT32_CLASS); }},
         2, nullptr, "", repeated(1)},
        {"indices not int32", {[] { return chr("e"); }, none, [] { return num(1); }, [] { return num(3); }}, 1,
         "Labrix:Expand", "indices must be int32", {}},
        {"too many indices",
         {[] { return chr("e"); }, none, [] { return num(1); }, [] { return ints(std::vector<int32_t>(13, 0)); }},
         1, "Labrix:Expand", "too many indices", {}},
        {"third argument not empty", {[] { return chr("e"); }, [] { return num(5); }, [] { return num(1); }}, 1,
         "Labrix:Expand", "third argument must empty", {}},
        {"index out of range",
         {[] { return chr("e"); }, none, [] { return num(1); }, [] { return ints({3, 12}); }}, 1, "Labrix:Expand",
         "index 12 (position 1 of the list) is outside 0 to 11", {}},
        {"index listed twice",
         {[] { return chr("e"); }, none, [] { return num(1); }, [] { return ints({3, 4, 3}); }}, 1, "Labrix:Expand",
         "index 3 is listed twice (positions 0 and 2 of the list)", {}},
        {"expand too many inputs",
         {[] { return chr("e"); }, none, [] { return num(1); }, [] { return ints({1}); }, [] { return num(1); }}, 1,
         "Labrix:Expand", "Too many input arguments", {}},
        {"expand illegal label", {[] { return chr("e"); }, none, [] { return num(3); }}, 1, "Labrix:internal_error",
         "\nLumora error: Illegal Label to Expand On\n", {}},
        {"expand too many outputs, after the move", {[] { return chr("e"); }}, 3, "Labrix:Expand",
         "too many output arguments", converged},
        {"swap to convergence", {[] { return chr("a"); }}, 2, nullptr, "", converged},
        {"swap one pass", {[] { return chr("a"); }, [] { return num(1); }}, 2, nullptr, "", {}},
        {"swap a pair", {[] { return chr("a"); }, [] { return num(0); }, [] { return num(2); }}, 1, nullptr, "",
         repeated(2)},
        {"swap pair, first label is alpha", {[] { return chr("a"); }, [] { return num(1); }, [] { return num(0); }}, 1,
         nullptr, "", repeated(1)},
        {"swap label too large", {[] { return chr("a"); }, [] { return num(0); }, [] { return num(3); }}, 1,
         "Labrix:swap", "invalid label value", {}},
        {"swap negative label", {[] { return chr("a"); }, [] { return num(-1); }, [] { return chr("x"); }}, 1,
         "Labrix:swap", "invalid label value", {}},
        {"swap too many inputs",
         {[] { return chr("a"); }, [] { return num(0); }, [] { return num(1); }, [] { return num(1); }}, 1,
         "Labrix:swap", "Too many input arguments", {}},
        {"swap count not scalar", {[] { return chr("a"); }, [] { return testhost::makeDouble({1, 2}); }}, 1,
         "Labrix:GetScalar", "input is not a scalar!", {}},
        {"swap too many outputs, after the move", {[] { return chr("a"); }}, 3, "Labrix:swap",
         "too many output arguments", converged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Array h = makeHandle();
        std::vector<Array> held;
        std::vector<const mxArray*> inputs = {h.get()};
        for (const auto& make : c.args) {
            held.push_back(make());
            inputs.push_back(held.back().get());
        }
        testhost::CallResult r = testhost::call(labrixgate_mexFunction, c.nlhs, inputs);
        if (c.id) {
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.id, c.id);
            EXPECT_EQ(r.message, c.message);
        } else {
            ASSERT_TRUE(r.ok) << r.id << ": " << r.message;
            if (c.nlhs == 2) {
                EXPECT_EQ(testhost::valuesOf(r.outputs[1].get()), labelsOf(h.get()));
            }
        }
        // Nothing leaks: the persistent memory is what the object owns (with
        // what its moves keep for the next ones).
        EXPECT_EQ(testhost::liveCallBlocks(), 0u);
        EXPECT_EQ(testhost::livePersistentBytes(), HandleTable::liveObjectBytes());
        const std::vector<double> expected = c.labels_after.empty() ? repeated(0) : c.labels_after;
        if (std::string(c.name) != "swap one pass") {
            EXPECT_EQ(labelsOf(h.get()), expected);
        }
        Array close = chr("c");
        EXPECT_TRUE(testhost::call(labrixgate_mexFunction, 1, {h.get(), close.get()}).ok);
    }
}

}  // namespace

namespace {

// A star graph whose centre, pixel 0, is the smaller end of 1030 pairs: an
// expansion move gives its variable 1030 pair terms as the first variable
// (once past the engine's former limit of 1024 arcs per node). The move is
// solved: label 1 is cheaper everywhere and the star's pairs cost the same
// whichever label all pixels share, so every pixel takes label 1, and
// nothing leaks.
TEST(MoveCommands, StarCentreWithManyPairsIsSolved) {
    const size_t n = 1031;
    std::vector<double> D(2 * n, 0.0);
    for (size_t p = 0; p < n; ++p) D[2 * p] = 1;  // label 1 is cheaper everywhere
    Array d = testhost::makeDouble(D, {2, n});
    Array s = testhost::makeDouble({0, 1, 1, 0}, {2, 2});
    std::vector<testhost::Triplet> star;
    for (size_t q = 1; q < n; ++q) star.push_back({0, q, 1.0});
    Array g = testhost::makeSparse(n, n, star);
    testhost::CallResult made = testhost::call(labrixnew_mexFunction, 1, {d.get(), s.get(), g.get()});
    ASSERT_TRUE(made.ok) << made.message;
    Array e = chr("e"), none = testhost::makeEmpty(mxDOUBLE_CLASS), one = testhost::makeScalar(1);
    testhost::CallResult r = testhost::call(labrixgate_mexFunction, 1, {made.outputs[0].get(), e.get(), none.get(), one.get()});
    EXPECT_TRUE(r.ok) << r.message;
    EXPECT_EQ(labelsOf(made.outputs[0].get()), std::vector<double>(n, 1.0));
    EXPECT_EQ(testhost::livePersistentBytes(), HandleTable::liveObjectBytes());
    EXPECT_EQ(testhost::liveCallBlocks(), 0u);
    Array c = chr("c");
    testhost::call(labrixgate_mexFunction, 1, {made.outputs[0].get(), c.get()});
}

// Asymmetric smoothness tables through the modules: a move must not raise
// the energy the Energy mode reports. The first case is the two-pixel grid
// on which an expansion that read its pairs the other way round took the
// labels from [0 0] to [0 1] and the energy from 5 to 10; the graph cases
// use the transposed table, since a graph pair's first pixel is the larger
// index.
TEST(MoveCommands, AsymmetricTablesNeverRaiseTheReportedEnergy) {
    struct Case {
        const char* name;
        bool graph;
        std::vector<double> S;  // 2-by-2, column-major
        bool swap;
    };
    const Case cases[] = {
        {"grid expansion on 1", false, {0, 0, 10, 0}, false},
        {"grid swap of 0 and 1", false, {0, 0, 10, 0}, true},
        {"graph expansion on 1", true, {0, 10, 0, 0}, false},
        {"graph swap of 0 and 1", true, {0, 10, 0, 0}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Array d = testhost::makeDouble({0, 100, 5, 0}, {2, 2});
        Array s = testhost::makeDouble(c.S, {2, 2});
        Array g = testhost::makeDouble({0, 1, 1, 0}, {2, 2});
        std::vector<const mxArray*> in = {d.get(), s.get()};
        if (c.graph) in.push_back(g.get());
        testhost::CallResult made = testhost::call(labrixnew_mexFunction, 1, in);
        ASSERT_TRUE(made.ok) << made.message;
        const mxArray* h = made.outputs[0].get();
        auto total = [&] {
            Array n = chr("n");
            testhost::CallResult r = testhost::call(labrixgate_mexFunction, 3, {h, n.get()});
            EXPECT_TRUE(r.ok) << r.message;
            return testhost::valuesOf(r.outputs[1].get())[0] + testhost::valuesOf(r.outputs[2].get())[0];
        };
        EXPECT_EQ(total(), 5.0);
        Array none = testhost::makeEmpty(mxDOUBLE_CLASS), zero = num(0), one = num(1);
        Array mode = chr(c.swap ? "a" : "e");
        std::vector<const mxArray*> args = {h, mode.get()};
        if (c.swap) args.insert(args.end(), {zero.get(), one.get()});
        else args.insert(args.end(), {none.get(), one.get()});
        testhost::CallResult r = testhost::call(labrixgate_mexFunction, 1, args);
        ASSERT_TRUE(r.ok) << r.message;
        EXPECT_EQ(labelsOf(h), std::vector<double>({0, 0}));
        EXPECT_EQ(total(), 5.0);
        Array close = chr("c");
        testhost::call(labrixgate_mexFunction, 1, {h, close.get()});
    }
}

}  // namespace

namespace {

// Problems without pixels: grids of width or height 0 (and both) and an
// empty graph. Every move form succeeds, changes nothing and reads nothing
// outside the object's arrays (the sanitizer build would see it: a grid of
// width 0 still has rows).
TEST(MoveCommands, ProblemsWithoutPixelsMoveNothing) {
    struct Shape {
        const char* name;
        std::vector<size_t> dims;
        bool graph;
    };
    const Shape shapes[] = {
        {"0-by-3 grid", {3, 0, 3}, false}, {"3-by-0 grid", {3, 3, 0}, false},
        {"0-by-0 grid", {3, 0, 0}, false}, {"graph of 0 pixels", {3, 0}, true}};
    const std::vector<std::vector<std::function<Array()>>> forms = {
        {[] { return testhost::makeChar("e"); }},
        {[] { return testhost::makeChar("e"); }, [] { return testhost::makeScalar(2); }},
        {[] { return testhost::makeChar("e"); }, [] { return testhost::makeEmpty(mxDOUBLE_CLASS); },
         [] { return testhost::makeScalar(1); }},
        {[] { return testhost::makeChar("a"); }},
        {[] { return testhost::makeChar("a"); }, [] { return testhost::makeScalar(1); }},
        {[] { return testhost::makeChar("a"); }, [] { return testhost::makeScalar(0); },
         [] { return testhost::makeScalar(2); }},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        Array d = testhost::makeDouble({}, shape.dims);
        Array s = testhost::makeDouble({0, 1, 2, 1, 0, 1, 2, 1, 0}, {3, 3});
        Array g = testhost::makeDouble({}, {0, 0});
        std::vector<const mxArray*> in = {d.get(), s.get()};
        if (shape.graph) in.push_back(g.get());
        testhost::CallResult made = testhost::call(labrixnew_mexFunction, 1, in);
        ASSERT_TRUE(made.ok) << made.message;
        for (const auto& form : forms) {
            std::vector<Array> held;
            std::vector<const mxArray*> inputs = {made.outputs[0].get()};
            for (const auto& make : form) {
                held.push_back(make());
                inputs.push_back(held.back().get());
            }
            testhost::CallResult r = testhost::call(labrixgate_mexFunction, 2, inputs);
            EXPECT_TRUE(r.ok) << r.id << ": " << r.message;
            if (r.ok) {
                EXPECT_EQ(testhost::valuesOf(r.outputs[1].get()).size(), 0u);
            }
        }
        Array c = testhost::makeChar("c");
        EXPECT_TRUE(testhost::call(labrixgate_mexFunction, 1, {made.outputs[0].get(), c.get()}).ok);
    }
}

}  // namespace
