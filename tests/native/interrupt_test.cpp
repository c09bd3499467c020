// Ctrl-C during a long expansion or swap: the test host raises an interrupt
// at a chosen poll of the core, at every poll one pass makes in turn (the
// poll at the start of each move and those inside its solve). Each
// interrupted call must end with "Labrix:interrupted", keep exactly the
// labels of the moves completed before it (compared with the same moves run
// one by one, label order fixed), leave the object consistent (m_pixel_var
// all -1, labels in range) and usable (a later expansion gives what a fresh
// object with those labels gives), and leak nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "optimizer/handle_table.h"
#include "optimizer/lumora.h"
#include "support/labrix_testing.h"

namespace {

using labrixtest::gate;
using testhost::Array;

const int32_t kW = 100;
const int32_t kH = 80;
const int32_t kL = 4;

// A grid large enough that a solve polls several times: random data costs,
// truncated linear smoothness, random start labels, label order fixed.
struct Problem {
    std::vector<double> data;  // L-by-W-by-H
    std::vector<double> smooth;
    std::vector<double> start;
};

Problem makeProblem() {
    std::mt19937 rng(77u);
    Problem p;
    for (int32_t k = 0; k < kL * kW * kH; ++k) p.data.push_back(static_cast<double>(rng() % 20));
    for (int32_t a = 0; a < kL; ++a)
        for (int32_t b = 0; b < kL; ++b) p.smooth.push_back(3.0 * std::min(std::abs(a - b), 2));
    for (int32_t k = 0; k < kW * kH; ++k) p.start.push_back(static_cast<double>(rng() % kL));
    return p;
}

Array makeObject(const Problem& p, const std::vector<double>& labels) {
    Array d = testhost::makeDouble(p.data, {static_cast<size_t>(kL), static_cast<size_t>(kW), static_cast<size_t>(kH)});
    Array s = testhost::makeDouble(p.smooth, {static_cast<size_t>(kL), static_cast<size_t>(kL)});
    Array lo = testhost::makeChar("Labels");
    Array l = testhost::makeDouble(labels);
    Array ro = testhost::makeChar("RandomOrder");
    Array f = testhost::makeLogical({false});
    testhost::CallResult r = labrixtest::create({d.get(), s.get(), lo.get(), l.get(), ro.get(), f.get()});
    EXPECT_TRUE(r.ok) << r.message;
    return std::move(r.outputs[0]);
}

std::vector<double> labelsOf(const mxArray* h) {
    Array g = testhost::makeChar("g");
    testhost::CallResult r = gate(2, {h, g.get()});
    EXPECT_TRUE(r.ok) << r.message;
    return testhost::valuesOf(r.outputs[1].get());
}

testhost::CallResult run(const mxArray* h, std::vector<Array> args) {
    std::vector<const mxArray*> inputs = {h};
    for (const Array& a : args) inputs.push_back(a.get());
    return gate(1, inputs);
}

// The moves of one pass, in the order the pass makes them (order 0..L-1):
// each as the single-move call that makes the same move.
std::vector<std::vector<double>> passMoves(bool swap) {
    std::vector<std::vector<double>> moves;
    if (!swap) {
        for (int32_t a = 0; a < kL; ++a) moves.push_back({static_cast<double>(a)});
        return moves;
    }
    for (int32_t i = 0; i < kL; ++i)
        for (int32_t j = kL - 1; j >= 0; --j)
            if (i < j) moves.push_back({static_cast<double>(i), static_cast<double>(j)});
    return moves;
}

testhost::CallResult singleMove(const mxArray* h, bool swap, const std::vector<double>& m) {
    if (swap) return run(h, [&] {
        std::vector<Array> a;
        a.push_back(testhost::makeChar("a"));
        a.push_back(testhost::makeScalar(m[0]));
        a.push_back(testhost::makeScalar(m[1]));
        return a;
    }());
    std::vector<Array> a;
    a.push_back(testhost::makeChar("e"));
    a.push_back(testhost::makeEmpty(mxDOUBLE_CLASS));
    a.push_back(testhost::makeScalar(m[0]));
    return run(h, std::move(a));
}

testhost::CallResult onePass(const mxArray* h, bool swap) {
    std::vector<Array> a;
    a.push_back(testhost::makeChar(swap ? "a" : "e"));
    a.push_back(testhost::makeScalar(1));
    return run(h, std::move(a));
}

testhost::CallResult converge(const mxArray* h, bool swap) {
    std::vector<Array> a;
    a.push_back(testhost::makeChar(swap ? "a" : "e"));
    return run(h, std::move(a));
}

void expectScratchClean(const mxArray* h) {
    const Lumora* o = HandleTable::find(*static_cast<const uint32_t*>(mxGetData(h)));
    ASSERT_NE(o, nullptr);
    for (int32_t p = 0; p < o->numPixels(); ++p) {
        ASSERT_EQ(o->pixelVar()[p], -1) << "pixel " << p;
        ASSERT_GE(o->labels()[p], 0);
        ASSERT_LT(o->labels()[p], o->numLabels());
    }
}

class Interrupts : public labrixtest::LeakChecked {};

TEST_F(Interrupts, EveryPollOfAPassStopsItWithTheCompletedMovesKept) {
    const Problem problem = makeProblem();
    for (bool swap : {false, true}) {
        SCOPED_TRACE(swap ? "swap pass" : "expansion pass");
        // Reference: the pass's moves one by one, the polls each one makes
        // (ends[k] = polls made by the first k moves) and the labels after it.
        const std::vector<std::vector<double>> moves = passMoves(swap);
        std::vector<long> ends = {0};
        std::vector<std::vector<double>> after = {problem.start};
        {
            Array h = makeObject(problem, problem.start);
            const long first = testhost::pollCount();
            for (const std::vector<double>& m : moves) {
                ASSERT_TRUE(singleMove(h.get(), swap, m).ok);
                ends.push_back(testhost::pollCount() - first);
                after.push_back(labelsOf(h.get()));
            }
            // The whole pass makes the same polls and ends at the same labels.
            Array whole = makeObject(problem, problem.start);
            const long before = testhost::pollCount();
            ASSERT_TRUE(onePass(whole.get(), swap).ok);
            ASSERT_EQ(testhost::pollCount() - before, ends.back());
            ASSERT_EQ(labelsOf(whole.get()), after.back());
        }
        // Polls inside solves exist, several in one solve.
        long longest = 0;
        for (size_t k = 0; k + 1 < ends.size(); ++k) longest = std::max(longest, ends[k + 1] - ends[k]);
        ASSERT_GE(longest, 3) << "the grid is too small for polls inside a solve";

        size_t completed = 0;
        for (long t = 1; t <= ends.back(); ++t) {
            while (ends[completed + 1] < t) ++completed;
            const bool atBoundary = t == ends[completed] + 1;
            SCOPED_TRACE("poll " + std::to_string(t) + (atBoundary ? " (start of move " : " (inside move ") +
                         std::to_string(completed) + ")");
            Array h = makeObject(problem, problem.start);
            testhost::interruptAtPoll(t);
            testhost::CallResult r = onePass(h.get(), swap);
            testhost::interruptAtPoll(0);
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.id, "Labrix:interrupted");
            EXPECT_NE(r.message.find("keeps the moves completed"), std::string::npos) << r.message;
            // What the completed moves keep belongs to the object.
            expectAccounted();
            EXPECT_EQ(testhost::liveCallBlocks(), 0u);
            expectScratchClean(h.get());
            const std::vector<double> kept = labelsOf(h.get());
            EXPECT_EQ(kept, after[completed]);

            // Usable: converging from here gives what a fresh object with
            // these labels gives.
            Array fresh = makeObject(problem, kept);
            ASSERT_TRUE(converge(h.get(), swap).ok);
            ASSERT_TRUE(converge(fresh.get(), swap).ok);
            EXPECT_EQ(labelsOf(h.get()), labelsOf(fresh.get()));
            expectAccounted();
        }
    }
}

TEST_F(Interrupts, ConvergenceRunStopsInALaterPass) {
    // Interrupted in its second pass, a run to convergence keeps the first
    // pass and the completed moves of the second.
    const Problem problem = makeProblem();
    Array ref = makeObject(problem, problem.start);
    ASSERT_TRUE(onePass(ref.get(), false).ok);
    const long before = testhost::pollCount();
    ASSERT_TRUE(singleMove(ref.get(), false, {0}).ok);
    const long firstMove = testhost::pollCount() - before;
    const std::vector<double> expected = labelsOf(ref.get());

    Array h = makeObject(problem, problem.start);
    const long passPolls = [&] {
        Array probe = makeObject(problem, problem.start);
        const long b = testhost::pollCount();
        EXPECT_TRUE(onePass(probe.get(), false).ok);
        return testhost::pollCount() - b;
    }();
    // The poll at the start of the second pass's second move.
    testhost::interruptAtPoll(passPolls + firstMove + 1);
    testhost::CallResult r = converge(h.get(), false);
    testhost::interruptAtPoll(0);
    EXPECT_EQ(r.id, "Labrix:interrupted");
    EXPECT_EQ(labelsOf(h.get()), expected);
    expectScratchClean(h.get());
}

TEST_F(Interrupts, NoInterruptNoChange) {
    // A pending interrupt is consumed by the call that hears it: the next
    // call runs undisturbed.
    const Problem problem = makeProblem();
    Array h = makeObject(problem, problem.start);
    testhost::interruptAtPoll(1);
    EXPECT_EQ(onePass(h.get(), false).id, "Labrix:interrupted");
    EXPECT_EQ(labelsOf(h.get()), problem.start);
    Array fresh = makeObject(problem, problem.start);
    ASSERT_TRUE(converge(h.get(), false).ok);
    ASSERT_TRUE(converge(fresh.get(), false).ok);
    EXPECT_EQ(labelsOf(h.get()), labelsOf(fresh.get()));
}

}  // namespace
