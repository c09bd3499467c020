// Every allocation of every module operation refused in turn, in both of the
// host's failure modes: mxMalloc returning null (the test host's default)
// and mxMalloc ending the call by throwing the host's error through our
// frames, as Octave and MATLAB do. After each refusal the call has failed
// with an identified error, no call memory is left, the live persistent
// memory is exactly what the live objects own, an object's labelling is
// as it was (for a single move) or in range (for a driver), and the object
// still gives the same result as before once memory is available again.
#include <functional>
#include <string>
#include <vector>

#include "optimizer/lumora.h"
#include "support/labrix_testing.h"

namespace {

using labrixtest::create;
using labrixtest::gate;
using testhost::Array;
using testhost::CallResult;
using testhost::FailureMode;

Array chr(const char* s) { return testhost::makeChar(s); }
Array num(double v) { return testhost::makeScalar(v); }

struct Mode {
    const char* name;
    FailureMode mode;
};
const Mode kModes[] = {{"null", FailureMode::ReturnNull}, {"throw", FailureMode::Throw}};

void expectIdentifiedRefusal(const CallResult& r) {
    EXPECT_FALSE(r.ok);
    const bool labrix = r.id.rfind("Labrix", 0) == 0;
    EXPECT_TRUE(labrix || r.id == testhost::kOutOfMemoryId) << r.id << ": " << r.message;
}

// Runs make() with the k-th allocation refused, k = 0, 1, ... until a run
// needs no refused allocation; check(result) runs after every refusal.
// Returns the number of allocations refused.
long refuseEachAllocation(FailureMode mode, const std::function<CallResult()>& make,
                          const std::function<void(const CallResult&)>& check) {
    for (long k = 0;; ++k) {
        testhost::failAllocationsAfter(k, mode);
        CallResult r = make();
        testhost::failAllocationsAfter(-1);
        if (r.ok) return k;
        SCOPED_TRACE("allocation " + std::to_string(k));
        expectIdentifiedRefusal(r);
        EXPECT_EQ(testhost::liveCallBlocks(), 0u);
        check(r);
        if (k > 100000) {
            ADD_FAILURE() << "no run succeeded";
            return k;
        }
    }
}

class AllocationFailureTest : public labrixtest::LeakChecked {};

TEST_F(AllocationFailureTest, CreationLeavesNothingBehind) {
    // A general graph of 1300 pixels: more than one chunk of neighbour
    // records and one list block per pixel, so refusals reach every kind.
    const size_t n = 1300;
    std::vector<testhost::Triplet> pairs;
    for (size_t i = 0; i + 1 < n; ++i) pairs.push_back({i, i + 1, 1.0});
    for (size_t i = 0; i + 7 < n; i += 3) pairs.push_back({i + 7, i, 0.5});
    struct Form {
        const char* name;
        std::function<std::vector<Array>()> arguments;
    };
    const std::vector<Form> forms = {
        {"grid", [] {
             std::vector<Array> a;
             a.push_back(testhost::makeDouble(std::vector<double>(3 * 20, 1.0), {3, 5, 4}));
             a.push_back(testhost::makeDouble({0, 1, 2, 1, 0, 1, 2, 1, 0}, {3, 3}));
             return a;
         }},
        {"weighted grid with labels", [] {
             std::vector<Array> a;
             a.push_back(testhost::makeSingle(std::vector<float>(2 * 12, 1.0f), {2, 4, 3}));
             a.push_back(testhost::makeDouble({0, 1, 1, 0}, {2, 2}));
             a.push_back(testhost::makeDouble(std::vector<double>(12, 1.0), {4, 3}));
             a.push_back(testhost::makeDouble(std::vector<double>(12, 2.0), {4, 3}));
             a.push_back(chr("Labels"));
             a.push_back(testhost::makeNumeric(mxUINT8_CLASS, std::vector<double>(12, 1.0)));
             return a;
         }},
        {"general graph", [&] {
             std::vector<Array> a;
             a.push_back(testhost::makeDouble(std::vector<double>(2 * n, 1.0), {2, n}));
             a.push_back(testhost::makeDouble({0, 1, 1, 0}, {2, 2}));
             a.push_back(testhost::makeSparse(n, n, pairs));
             return a;
         }},
    };
    for (const Mode& mode : kModes) {
        for (const Form& form : forms) {
            SCOPED_TRACE(std::string(form.name) + ", " + mode.name);
            std::vector<Array> held = form.arguments();
            std::vector<const mxArray*> inputs;
            for (const Array& a : held) inputs.push_back(a.get());
            Array made;
            const long refused = refuseEachAllocation(
                mode.mode,
                [&] {
                    CallResult r = create(inputs);
                    if (r.ok) made = std::move(r.outputs[0]);
                    return r;
                },
                [](const CallResult&) {
                    EXPECT_EQ(HandleTable::liveObjects(), 0u);
                    EXPECT_EQ(testhost::livePersistentBlocks(), 0u);
                });
            EXPECT_GT(refused, 2);
            EXPECT_EQ(HandleTable::liveObjects(), 1u);
            expectAccounted();
            Array c = chr("c");
            EXPECT_TRUE(gate(1, {made.get(), c.get()}).ok);
        }
    }
}

// With reuse on (the default) and off: with it, moves keep flows between
// calls, and a refusal inside a move that resumes from one, or that would
// keep its first, must leave it valid or dropped.
class AllocationFailureReuseTest : public AllocationFailureTest, public ::testing::WithParamInterface<bool> {};

TEST_P(AllocationFailureReuseTest, GatewayOperationsKeepTheObjectIntact) {
    // A 6-by-5 grid with 4 labels, deterministic label order, and a start
    // labelling that every move changes.
    const int32_t W = 6, H = 5, L = 4, N = W * H;
    std::vector<double> d(static_cast<size_t>(L * N));
    for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<double>((i * 37 + i / 7) % 11);
    std::vector<double> s(static_cast<size_t>(L * L));
    for (int a = 0; a < L; ++a)
        for (int b = 0; b < L; ++b) s[static_cast<size_t>(a + b * L)] = 3.0 * std::min(std::abs(a - b), 2);
    std::vector<int32_t> start(static_cast<size_t>(N));
    for (int32_t p = 0; p < N; ++p) start[static_cast<size_t>(p)] = (p * 3) % L;

    Array D = testhost::makeDouble(d, {static_cast<size_t>(L), static_cast<size_t>(W), static_cast<size_t>(H)});
    Array S = testhost::makeDouble(s, {static_cast<size_t>(L), static_cast<size_t>(L)});
    Array orderName = chr("RandomOrder");
    Array off = num(0);
    Array reuseName = chr("Reuse");
    Array reuse = num(GetParam() ? 1 : 0);
    CallResult made = create({D.get(), S.get(), orderName.get(), off.get(), reuseName.get(), reuse.get()});
    ASSERT_TRUE(made.ok) << made.message;
    const mxArray* h = made.outputs[0].get();
    Lumora* object = HandleTable::find(*static_cast<const uint32_t*>(mxGetData(h)));
    ASSERT_NE(object, nullptr);
    ASSERT_EQ(object->reuseActive(), GetParam());

    Array startLabels = testhost::makeInt32(start);
    Array setMode = chr("s");
    const auto reset = [&] { ASSERT_TRUE(gate(1, {h, setMode.get(), startLabels.get()}).ok); };
    const auto labels = [&] {
        return std::vector<int32_t>(object->labels(), object->labels() + N);
    };

    struct Operation {
        const char* name;
        std::function<std::vector<Array>()> arguments;
        bool oneMove;  // a failed call leaves the labelling exactly as it was
    };
    const auto args = [](std::vector<std::function<Array()>> makers) {
        return [makers] {
            std::vector<Array> a;
            for (const auto& m : makers) a.push_back(m());
            return a;
        };
    };
    const auto empty = [] { return testhost::makeEmpty(mxDOUBLE_CLASS); };
    const std::vector<Operation> operations = {
        {"get labels", args({[] { return chr("g"); }}), true},
        {"energy", args({[] { return chr("n"); }}), true},
        {"set labels", args({[] { return chr("s"); }, [&] { return testhost::makeInt32(start); }}), true},
        {"expansion", args({[] { return chr("e"); }}), false},
        {"one expansion pass", args({[] { return chr("e"); }, [] { return num(1); }}), false},
        {"two expansion passes", args({[] { return chr("e"); }, [] { return num(2); }}), false},
        {"expansion on one label", args({[] { return chr("e"); }, empty, [] { return num(2); }}), true},
        {"expansion on listed pixels",
         args({[] { return chr("e"); }, empty, [] { return num(1); },
               [] { return testhost::makeInt32({0, 3, 7, 8, 9, 20, 29}); }}),
         true},
        {"swap", args({[] { return chr("a"); }}), false},
        {"one swap pass", args({[] { return chr("a"); }, [] { return num(1); }}), false},
        {"swap of a pair", args({[] { return chr("a"); }, [] { return num(3); }, [] { return num(1); }}), true},
    };
    for (const Mode& mode : kModes) {
        for (const Operation& op : operations) {
            SCOPED_TRACE(std::string(op.name) + ", " + mode.name);
            std::vector<Array> held = op.arguments();
            std::vector<const mxArray*> inputs = {h};
            for (const Array& a : held) inputs.push_back(a.get());
            const int nlhs = std::string(op.name) == "energy" ? 3 : (std::string(op.name) == "set labels" ? 1 : 2);

            reset();
            CallResult clean = gate(nlhs, inputs);
            ASSERT_TRUE(clean.ok) << clean.message;
            const std::vector<int32_t> expected = labels();

            refuseEachAllocation(
                mode.mode,
                [&] {
                    reset();
                    return gate(nlhs, inputs);
                },
                [&](const CallResult&) {
                    expectAccounted();
                    const std::vector<int32_t> now = labels();
                    if (op.oneMove) {
                        EXPECT_EQ(now, start);
                    }
                    for (int32_t l : now) EXPECT_TRUE(l >= 0 && l < L);
                    for (int32_t p = 0; p < N; ++p) EXPECT_EQ(object->pixelVar()[p], -1) << "pixel " << p;
                });
            // Memory back: the same call gives the same result as before.
            reset();
            CallResult again = gate(nlhs, inputs);
            ASSERT_TRUE(again.ok) << again.message;
            EXPECT_EQ(labels(), expected);
        }
    }
    Array c = chr("c");
    EXPECT_TRUE(gate(1, {h, c.get()}).ok);
}

INSTANTIATE_TEST_SUITE_P(Reuse, AllocationFailureReuseTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "On" : "Off"; });

}  // namespace
