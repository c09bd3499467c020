// A move's solve on several threads (gridflow/parallel_solve.h) through the
// object and the modules: the labels of every grid kind equal one thread's
// for any count, the same count repeats itself bit for bit even with
// fractional costs, an interrupt or a refused allocation at any point of a
// parallel pass ends the call cleanly with the object usable, and the
// 'Threads' option and the threads mode read and refuse their values.
// Every object here splits its solves however small the grid
// (setParallelMinPixels(0)), so that small problems reach every path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "optimizer/handle_table.h"
#include "optimizer/lumora.h"
#include "support/labrix_testing.h"
#include "support/move_reference.h"

namespace {

using labrixtest::create;
using labrixtest::gate;
using testhost::Array;
using testhost::CallResult;

// One grid for the solver to run on: W by H by Z pixels, the neighbourhood connectivity and the
// smoothness form. In kKinds, Z is 1 for the 4- and 8-connected kinds and above 1 for the 6-, 18-
// and 26-connected volumes.
struct Kind {
    const char* name;
    int32_t W, H, Z, connectivity;
    SmoothForm smooth;
};

// Every grid kind the grid solver takes, weighted and not; thin grids whose
// slabs are few, and one with more slabs than threads.
const Kind kKinds[] = {
    {"4-connected", 61, 47, 1, 4, SmoothForm::Table},
    {"4-connected weighted", 40, 90, 1, 4, SmoothForm::WeightedTable},
    {"8-connected weighted", 53, 38, 1, 8, SmoothForm::WeightedTable},
    {"one row", 300, 1, 1, 4, SmoothForm::Table},
    {"6-connected", 14, 12, 11, 6, SmoothForm::Table},
    {"18-connected weighted", 11, 9, 13, 18, SmoothForm::WeightedTable},
    {"26-connected weighted", 10, 10, 9, 26, SmoothForm::WeightedTable},
};

// What a run leaves behind. The tests compare both energies with EXPECT_EQ on doubles, so they
// fail on any difference in rounding as well as on different labels.
struct Outcome {
    std::vector<int32_t> labels;
    double data = 0, smooth = 0;
};

// Expansion to convergence, then single moves on every label (the first
// moves of a run are fresh, the later ones resumed when reuse is on).
Outcome expandWith(const MoveProblem& m, int32_t threads, bool reuse) {
    Outcome run;
    Lumora* o = nullptr;
    // The object is made and driven inside testhost::capture, so a host error at any step comes
    // back in r and does not end the test. If makeObject fails, o stays null and run.labels stays
    // empty.
    CallResult r = testhost::capture([&] {
        o = makeObject(m);
        o->setReuse(reuse, 1e12);
        o->setThreads(threads);
        o->setParallelMinPixels(0);
        o->expansion(2);
        for (int32_t a = m.L - 1; a >= 0; --a) o->expandOnLabel(a);
        o->expansion();
        run.data = o->dataEnergy();
        run.smooth = o->smoothnessEnergy();
    });
    EXPECT_TRUE(r.ok) << r.id << ": " << r.message;
    if (o) run.labels = labelsOf(*o);
    // The object belongs to this function and is deleted only after its labels have been read.
    // Deleting a null pointer does nothing.
    delete o;
    return run;
}

class ThreadsTest : public labrixtest::LeakChecked {};

// For each kind and each reuse setting, one thread's run is the reference. Runs on 2, 3, 4, 7 and
// 64 threads must match its labels and both energies exactly.
TEST_F(ThreadsTest, EveryThreadCountGivesTheSerialLabelsOnEveryGridKind) {
    // A fixed seed, with one generator shared by every kind: each kind gets its own problem, and
    // that problem is the same on every run of the test.
    std::mt19937 rng(2412);
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        const MoveProblem m =
            integerProblem(rng, true, DataForm::Table, kind.smooth, kind.W, kind.H, 6, kind.Z, kind.connectivity);
        for (bool reuse : {false, true}) {
            SCOPED_TRACE(reuse ? "reuse" : "plain");
            const Outcome serial = expandWith(m, 1, reuse);
            // 64 equals the upper bound that the 'Threads' option accepts (see the message checked
            // below).
            for (int32_t threads : {2, 3, 4, 7, 64}) {
                SCOPED_TRACE("threads " + std::to_string(threads));
                const Outcome parallel = expandWith(m, threads, reuse);
                EXPECT_EQ(parallel.labels, serial.labels);
                EXPECT_EQ(parallel.data, serial.data);
                EXPECT_EQ(parallel.smooth, serial.smooth);
            }
        }
    }
}

TEST_F(ThreadsTest, TheSameThreadCountRepeatsItselfWithFractionalCosts) {
    // Fractional costs and the default diagonal weights: a near tie may go
    // another way for another count, but never for the same one.
    std::mt19937 rng(99);
    MoveProblem m = integerProblem(rng, true, DataForm::Table, SmoothForm::Table, 70, 60, 5, 1, 8);
    // Dividing by 7 and 3 and adding 0.1 makes the costs fractional floats, so sums taken in
    // another order can round differently. That is why each count is compared only with its own
    // earlier run.
    for (float& d : m.data) d = d / 7.0f + 0.1f;
    for (float& s : m.table) s = s / 3.0f;
    for (int32_t threads : {2, 3}) {
        // The first run for each count is the reference, and three more runs must repeat it bit
        // for bit.
        const Outcome first = expandWith(m, threads, true);
        for (int k = 0; k < 3; ++k) {
            const Outcome again = expandWith(m, threads, true);
            EXPECT_EQ(again.labels, first.labels);
            EXPECT_EQ(again.data, first.data);
            EXPECT_EQ(again.smooth, first.smooth);
        }
    }
}

// ---- through the modules ----

const int32_t kW = 120;
// A 120-by-90 grid: 10800 pixels, so the data costs hold 4 * 10800 = 43200 values.
const int32_t kH = 90;
const int32_t kL = 4;

struct Problem {
    std::vector<double> data, smooth, start;
};

// The fixed seed 5 makes every call return the same problem. The data costs are drawn first, then
// the start labels, so this drawing order fixes both.
Problem makeProblem() {
    std::mt19937 rng(5);
    Problem p;
    for (int32_t k = 0; k < kL * kW * kH; ++k) p.data.push_back(static_cast<double>(rng() % 20));
    for (int32_t a = 0; a < kL; ++a)
        for (int32_t b = 0; b < kL; ++b) p.smooth.push_back(4.0 * std::min(std::abs(a - b), 2));
    for (int32_t k = 0; k < kW * kH; ++k) p.start.push_back(static_cast<double>(rng() % kL));
    return p;
}

// An object with the labels given, labels visited in order, its solves
// split on `threads` threads however small.
Array makeHandle(const Problem& p, const std::vector<double>& labels, int32_t threads, bool reuse = true) {
    // The data is laid out label-fastest, matching these dimensions L, W, H and the push order in
    // makeProblem.
    Array d = testhost::makeDouble(p.data, {static_cast<size_t>(kL), static_cast<size_t>(kW), static_cast<size_t>(kH)});
    Array s = testhost::makeDouble(p.smooth, {static_cast<size_t>(kL), static_cast<size_t>(kL)});
    Array lo = testhost::makeChar("Labels");
    Array l = testhost::makeDouble(labels);
    Array ro = testhost::makeChar("RandomOrder");
    Array f = testhost::makeLogical({false});
    Array to = testhost::makeChar("Threads");
    Array t = testhost::makeScalar(threads);
    Array re = testhost::makeChar("Reuse");
    Array rf = testhost::makeLogical({reuse});
    // D and S come first, then name/value pairs. RandomOrder false makes the labels visited in
    // order 0..L-1, which passPrefixes depends on.
    CallResult r = create({d.get(), s.get(), lo.get(), l.get(), ro.get(), f.get(), to.get(), t.get(), re.get(), rf.get()});
    EXPECT_TRUE(r.ok) << r.message;
    // The handle is a uint32 scalar. Looking it up in HandleTable gives the object itself, so the
    // minimum split size can be set directly rather than through a module option.
    Lumora* o = HandleTable::find(*static_cast<const uint32_t*>(mxGetData(r.outputs[0].get())));
    EXPECT_NE(o, nullptr);
    if (o) o->setParallelMinPixels(0);
    // The handle array is moved out of r, so it outlives the CallResult.
    return std::move(r.outputs[0]);
}

std::vector<double> handleLabels(const mxArray* h) {
    Array g = testhost::makeChar("g");
    // Mode 'g' with two outputs: outputs[1] holds the object's labels.
    CallResult r = gate(2, {h, g.get()});
    EXPECT_TRUE(r.ok) << r.message;
    return testhost::valuesOf(r.outputs[1].get());
}

// The tests pass 1 here for a single pass and 1e9 to run until the labels converge.
CallResult expand(const mxArray* h, double passes) {
    Array e = testhost::makeChar("e");
    Array n = testhost::makeScalar(passes);
    return gate(1, {h, e.get(), n.get()});
}

void expectScratchClean(const mxArray* h) {
    const Lumora* o = HandleTable::find(*static_cast<const uint32_t*>(mxGetData(h)));
    ASSERT_NE(o, nullptr);
    // After any call, including one that failed, every pixel's scratch entry must be back at -1.
    // ASSERT stops at the first pixel that is not.
    for (int32_t p = 0; p < o->numPixels(); ++p) ASSERT_EQ(o->pixelVar()[p], -1) << "pixel " << p;
}

// The labels after each move of the first pass (label order 0..L-1).
std::vector<std::vector<double>> passPrefixes(const Problem& p) {
    // after[0] is the start labels, and after[a+1] is the labelling after the single move on label
    // a. Each move runs on one thread, called with 'e', an empty pass count and the label. This
    // gives kL + 1 entries.
    std::vector<std::vector<double>> after = {p.start};
    Array h = makeHandle(p, p.start, 1);
    for (int32_t a = 0; a < kL; ++a) {
        Array e = testhost::makeChar("e");
        Array none = testhost::makeEmpty(mxDOUBLE_CLASS);
        Array label = testhost::makeScalar(a);
        EXPECT_TRUE(gate(1, {h.get(), e.get(), none.get(), label.get()}).ok);
        after.push_back(handleLabels(h.get()));
    }
    return after;
}

TEST_F(ThreadsTest, AnInterruptAnywhereInAParallelPassKeepsTheCompletedMoves) {
    const Problem p = makeProblem();
    const std::vector<std::vector<double>> after = passPrefixes(p);
    std::vector<double> converged;
    {
        Array h = makeHandle(p, p.start, 1);
        ASSERT_TRUE(expand(h.get(), 1e9).ok);
        converged = handleLabels(h.get());
    }
    // The host's thread polls as it solves its region and every 2 ms while
    // it waits: how many polls a pass makes depends on timing, so each
    // interrupt lands somewhere in the pass, or after it.
    int interrupted = 0;
    // t runs through 1 to 12, then 19, 26, 33, 40, 47 and 54. Those 18 poll numbers, times 2
    // thread counts, make 36 runs.
    for (long t = 1; t <= 60; t += (t < 12 ? 1 : 7)) {
        for (int32_t threads : {2, 5}) {
            SCOPED_TRACE("poll " + std::to_string(t) + ", threads " + std::to_string(threads));
            Array h = makeHandle(p, p.start, threads);
            testhost::interruptAtPoll(t);
            CallResult r = expand(h.get(), 1);
            // The interrupt is disarmed before any other call, so the checks and the convergence
            // runs below are never interrupted.
            testhost::interruptAtPoll(0);
            // A call that finishes before its t-th poll succeeds. Only the failed calls are
            // counted and have their identifier checked.
            if (!r.ok) {
                ++interrupted;
                EXPECT_EQ(r.id, "Labrix:interrupted") << r.message;
            }
            expectAccounted();
            EXPECT_EQ(testhost::liveCallBlocks(), 0u);
            expectScratchClean(h.get());
            const std::vector<double> kept = handleLabels(h.get());
            // The labels kept must be one of the prefixes: an interrupt may keep whole moves only,
            // never part of one.
            EXPECT_NE(std::find(after.begin(), after.end(), kept), after.end())
                << "the labels are not those of a completed prefix of the pass";
            // Usable, its kept flows valid or dropped: converging from here
            // gives what converging from scratch gives.
            ASSERT_TRUE(expand(h.get(), 1e9).ok);
            // A fresh object started from the kept labels, on one thread and without reuse. Both
            // objects converging to the same labels shows that whatever h kept does not change the
            // result.
            Array fresh = makeHandle(p, kept, 1, false);
            ASSERT_TRUE(expand(fresh.get(), 1e9).ok);
            EXPECT_EQ(handleLabels(h.get()), handleLabels(fresh.get()));
        }
    }
    // More than 10 of the 36 runs must actually be interrupted, so the interrupted paths are
    // really exercised.
    EXPECT_GT(interrupted, 10);
    (void)converged;
}

TEST_F(ThreadsTest, ARefusedAllocationInAParallelPassLeavesTheObjectUsable) {
    const Problem p = makeProblem();
    const std::vector<std::vector<double>> after = passPrefixes(p);
    for (testhost::FailureMode mode : {testhost::FailureMode::ReturnNull, testhost::FailureMode::Throw}) {
        for (bool system : {false, true}) {
            SCOPED_TRACE(std::string(mode == testhost::FailureMode::Throw ? "throw" : "null") +
                         (system ? ", system heap" : ", host heap"));
            // failAllocationsAfter(k) lets k allocations succeed and refuses the rest, as the test
            // host's own test shows with k = 1. k starts at 0, so the very first allocation is
            // refused too.
            for (long k = 0;; ++k) {
                Array h = makeHandle(p, p.start, 3);
                if (system) {
                    testhost::failSystemAllocationsAfter(k);
                } else {
                    testhost::failAllocationsAfter(k, mode);
                }
                const long madeBefore = system ? testhost::systemAllocationCount() : testhost::allocationCount();
                CallResult r = expand(h.get(), 1);
                const long made =
                    (system ? testhost::systemAllocationCount() : testhost::allocationCount()) - madeBefore;
                // Both limits are cleared before the checks, so reading labels and converging can
                // allocate freely.
                testhost::failAllocationsAfter(-1);
                testhost::failSystemAllocationsAfter(-1);
                SCOPED_TRACE("allocation " + std::to_string(k));
                // rfind(prefix, 0) == 0 tests for a prefix. A failed call must carry a Labrix
                // identifier or the host's out-of-memory identifier.
                if (!r.ok) EXPECT_TRUE(r.id.rfind("Labrix", 0) == 0 || r.id == testhost::kOutOfMemoryId) << r.id;
                // A refused system block (kept flows) drops reuse and never
                // ends the call.
                if (system) EXPECT_TRUE(r.ok) << r.id << ": " << r.message;
                expectAccounted();
                EXPECT_EQ(testhost::liveCallBlocks(), 0u);
                expectScratchClean(h.get());
                const std::vector<double> kept = handleLabels(h.get());
                EXPECT_NE(std::find(after.begin(), after.end(), kept), after.end());
                ASSERT_TRUE(expand(h.get(), 1e9).ok);
                Array fresh = makeHandle(p, kept, 1, false);
                ASSERT_TRUE(expand(fresh.get(), 1e9).ok);
                EXPECT_EQ(handleLabels(h.get()), handleLabels(fresh.get()));
                // The loop ends once k reaches the number of allocations the call counted, so each
                // allocation point in the pass gets its turn to be refused.
                if (k >= made) break;
            }
        }
    }
}

// ---- the option and the mode ----

TEST_F(ThreadsTest, TheThreadsModeReadsAndChangesTheCount) {
    const Problem p = makeProblem();
    Array h = makeHandle(p, p.start, 3);
    Array t = testhost::makeChar("t");
    // The handle was made with 3 threads, and 't' with two outputs reads that count back.
    CallResult r = gate(2, {h.get(), t.get()});
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(testhost::valuesOf(r.outputs[1].get()), std::vector<double>{3});

    struct Set {
        Array value;
        double expected;
    };
    std::vector<Set> sets;
    // The set values are a double, an int32, a logical true (read as 1) and a single. 0 selects
    // defaultThreads(). Each set returns the new count, and a separate get must confirm it.
    sets.push_back({testhost::makeScalar(5), 5});
    sets.push_back({testhost::makeInt32({64}), 64});
    sets.push_back({testhost::makeLogical({true}), 1});
    sets.push_back({testhost::makeSingle({2}), 2});
    sets.push_back({testhost::makeScalar(0), static_cast<double>(Lumora::defaultThreads())});
    for (const Set& s : sets) {
        CallResult set = gate(2, {h.get(), t.get(), s.value.get()});
        ASSERT_TRUE(set.ok) << set.message;
        EXPECT_EQ(testhost::valuesOf(set.outputs[1].get()), std::vector<double>{s.expected});
        CallResult get = gate(2, {h.get(), t.get()});
        EXPECT_EQ(testhost::valuesOf(get.outputs[1].get()), std::vector<double>{s.expected});
    }
    // Whatever the machine, the default lies between 1 and kMostThreads.
    EXPECT_GE(Lumora::defaultThreads(), 1);
    EXPECT_LE(Lumora::defaultThreads(), Lumora::kMostThreads);
}

// Values that are not a real numeric scalar get the `real` message. Scalars that are not whole
// numbers from 0 to 64, such as 1.5, -1, 65, NaN and Inf, get the `whole` message.
TEST_F(ThreadsTest, BadCountsAreRefusedAndChangeNothing) {
    const Problem p = makeProblem();
    Array h = makeHandle(p, p.start, 3);
    Array t = testhost::makeChar("t");
    const std::string real = "n must be a real numeric scalar";
    const std::string whole = "n must be a whole number from 0 (the processors this process may use) to 64";
    struct Case {
        const char* what;
        Array value;
        std::string message;
    };
    std::vector<Case> cases;
    cases.push_back({"1.5", testhost::makeScalar(1.5), whole});
    cases.push_back({"-1", testhost::makeScalar(-1), whole});
    cases.push_back({"65", testhost::makeScalar(65), whole});
    cases.push_back({"NaN", testhost::makeScalar(std::nan("")), whole});
    cases.push_back({"Inf", testhost::makeScalar(INFINITY), whole});
    cases.push_back({"char", testhost::makeChar("4"), real});
    cases.push_back({"two", testhost::makeDouble({1, 2}), real});
    cases.push_back({"empty", testhost::makeEmpty(mxDOUBLE_CLASS), real});
    cases.push_back({"complex", testhost::makeComplex({{2, 1}}), real});
    cases.push_back({"cell", testhost::makeCell({}), real});
    cases.push_back({"function handle", testhost::makeFunctionHandle(), real});
    cases.push_back({"object", testhost::makeObject(), real});
    cases.push_back({"sparse", testhost::makeSparse(1, 1, {{0, 0, 2}}), real});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        labrixtest::expectError(gate(1, {h.get(), t.get(), c.value.get()}), "Labrix:threads", c.message);
    }
    Array two = testhost::makeScalar(2);
    labrixtest::expectError(gate(1, {h.get(), t.get(), two.get(), two.get()}), "Labrix:threads",
                            "Too many input arguments");
    labrixtest::expectError(gate(3, {h.get(), t.get(), two.get()}), "Labrix:threads", "too many output arguments");
    labrixtest::expectError(gate(1, {h.get(), t.get()}), "Labrix:threads",
                            "expected h = labrixgate(h, 't', n) or [h, n] = labrixgate(h, 't')");
    // After every refusal above, the count is still the 3 the handle was made with.
    CallResult r = gate(2, {h.get(), t.get()});
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(testhost::valuesOf(r.outputs[1].get()), std::vector<double>{3});

    // The same rule at creation, with labrixnew's identifier and names.
    Array d = testhost::makeDouble(std::vector<double>(2 * 3 * 3, 1.0), {2, 3, 3});
    Array s = testhost::makeDouble({0, 1, 1, 0}, {2, 2});
    Array name = testhost::makeChar("threads");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("labrixnew ") + c.what);
        CallResult made = create({d.get(), s.get(), name.get(), c.value.get()});
        EXPECT_FALSE(made.ok);
        EXPECT_EQ(made.id, "Labrix:new");
        // labrixnew's message must name the option as 'Threads', even though the call spelled it
        // in lowercase.
        EXPECT_NE(made.message.find("Threads"), std::string::npos) << made.message;
    }
    Array ok = testhost::makeScalar(7);
    CallResult made = create({d.get(), s.get(), name.get(), ok.get()});
    ASSERT_TRUE(made.ok) << made.message;
    CallResult get = gate(2, {made.outputs[0].get(), t.get()});
    EXPECT_EQ(testhost::valuesOf(get.outputs[1].get()), std::vector<double>{7});
}

}  // namespace
