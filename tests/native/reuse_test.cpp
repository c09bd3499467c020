// Moves that resume from kept flows and moves that are skipped, against
// plain moves: random scripts of calls run on two objects built from the
// same integer problem, one plain and one with reuse, compared after every
// call (labels, both energies to the bit, the outcome of the call), on
// grids of every cost form, weighted grids and general graphs. Some calls of
// the reused object are cut short by an interrupt or a refused allocation;
// the plain object then takes the labels it was left with, and the scripts
// go on: a kept flow that was left wrong, rather than valid or dropped,
// shows in a later call. Others find the system refusing the memory of
// kept state, which ends no call: their outcome is still the plain one.
// After every call the live persistent memory is what the two objects own.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "host_call.h"
#include "optimizer/move_profile.h"
#include "support/move_reference.h"

namespace {

struct Outcome {
    bool ok;
    std::string id;
    std::string message;
    std::vector<int32_t> labels;
    float data;
    float smooth;
};

bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::string describeOutcome(const Outcome& o) {
    std::string s = o.ok ? "ok" : "error " + o.id + " " + o.message;
    s += " energies " + std::to_string(o.data) + " " + std::to_string(o.smooth) + " labels ";
    for (int32_t l : o.labels) s += std::to_string(l);
    return s;
}

// One call of a script, the same on both objects.
struct Step {
    std::string name;
    std::function<void(Lumora&)> run;
};

Outcome runStep(Lumora& o, const Step& step) {
    testhost::CallResult r = testhost::capture([&] { step.run(o); });
    Outcome out{r.ok, r.id, r.message, labelsOf(o), 0, 0};
    testhost::CallResult e = testhost::capture([&] {
        out.data = o.dataEnergy();
        out.smooth = o.smoothnessEnergy();
    });
    EXPECT_TRUE(e.ok) << e.message;
    return out;
}

// A random call: drivers, passes, single moves, the subset move (grids with
// a table only), SetLabels with a few pixels changed, a whole new labelling
// or a bad label part-way (which writes the labels before it); for a
// problem with label costs also new label costs (some of them the same as
// before, some all zero, some refused part-way).
Step randomStep(std::mt19937& rng, const MoveProblem& m) {
    auto pick = [&](int32_t n) { return static_cast<int32_t>(rng() % static_cast<unsigned>(n)); };
    const int32_t L = m.L;
    const int32_t kind = pick(m.label_costs.empty() ? 11 : 13);
    switch (kind) {
        case 11:
        case 12: {
            std::vector<float> h = m.label_costs;
            const int32_t how = pick(4);
            if (how == 1)
                for (float& c : h) c = static_cast<float>(pick(3) == 0 ? 0 : pick(60));
            if (how == 2) h.assign(h.size(), 0.0f);
            if (how == 3) h[static_cast<size_t>(pick(L))] = pick(2) ? -1.0f : NAN;
            return {"setLabelCosts(" + std::string(how == 0 ? "the first" : how == 1 ? "new" : how == 2 ? "zero" : "refused") +
                        ")",
                    [h](Lumora& o) { o.setLabelCosts(h.data()); }};
        }
        case 0: {
            const int32_t n = pick(3) == 0 ? 1000000000 : 1 + pick(2);
            return {"expansion(" + std::to_string(n) + ")", [n](Lumora& o) { o.expansion(n); }};
        }
        case 1: return {"expansionPass", [](Lumora& o) { o.expansionPass(); }};
        case 2:
        case 3: {
            const int32_t a = pick(L);
            return {"expandOnLabel(" + std::to_string(a) + ")", [a](Lumora& o) { o.expandOnLabel(a); }};
        }
        case 4: {
            if (!m.grid || m.smooth_form != SmoothForm::Table) return randomStep(rng, m);
            const int32_t a = pick(L);
            std::vector<int32_t> list;
            for (int32_t p = 0; p < m.N; ++p)
                if (pick(3) == 0) list.push_back(p);
            return {"expandOnLabelAt(" + std::to_string(a) + ", " + std::to_string(list.size()) + " pixels)",
                    [a, list](Lumora& o) { o.expandOnLabelAt(a, list.data(), static_cast<int32_t>(list.size())); }};
        }
        case 5: {
            const int32_t n = pick(3) == 0 ? 1000000000 : 1 + pick(2);
            return {"swap(" + std::to_string(n) + ")", [n](Lumora& o) { o.swap(n); }};
        }
        case 6: return {"swapPass", [](Lumora& o) { o.swapPass(); }};
        case 7:
        case 8: {
            const int32_t a = pick(L), b = pick(L);
            return {"swapLabels(" + std::to_string(a) + ", " + std::to_string(b) + ")",
                    [a, b](Lumora& o) { o.swapLabels(a, b); }};
        }
        case 9: {
            // A few pixels changed from whatever the labelling is then.
            const int32_t changes = 1 + pick(3);
            std::vector<std::pair<int32_t, int32_t>> edits;
            for (int32_t k = 0; k < changes; ++k) edits.push_back({pick(m.N), pick(L)});
            return {"SetLabels(" + std::to_string(changes) + " pixels)", [edits](Lumora& o) {
                        std::vector<int32_t> lab = labelsOf(o);
                        for (const auto& e : edits) lab[static_cast<size_t>(e.first)] = e.second;
                        o.setAllLabels(lab.data());
                    }};
        }
        default: {
            std::vector<int32_t> lab(static_cast<size_t>(m.N));
            for (int32_t& l : lab) l = pick(L);
            const bool bad = pick(2) == 0;
            if (bad) lab[static_cast<size_t>(pick(m.N))] = L;
            return {bad ? "SetLabels(a bad label part-way)" : "SetLabels(all new)",
                    [lab](Lumora& o) { o.setAllLabels(lab.data()); }};
        }
    }
}

enum class Failures { None, Injected };

// Deletes the objects of a script however it ends.
struct ObjectPair {
    Lumora* plain = nullptr;
    Lumora* reused = nullptr;
    ~ObjectPair() {
        testhost::capture([&] {
            delete plain;
            delete reused;
        });
    }
};

// Runs a script of count random calls on a plain and a reused object built
// from m. With Failures::Injected some calls of the reused object are cut
// short, and the label order is fixed (a shuffle the plain object did not
// make would set the two apart); otherwise both shuffle from the same seed.
void runScript(const MoveProblem& m, unsigned seed, int count, Failures failures) {
    std::mt19937 rng(seed);
    ObjectPair objects;
    Lumora*& plain = objects.plain;
    Lumora*& reused = objects.reused;
    ASSERT_TRUE(testhost::capture([&] {
                    plain = makeObject(m);
                    reused = makeObject(m);
                    reused->setReuse(true, 1e12);
                    for (Lumora* o : {plain, reused}) {
                        o->setRandomLabelOrder(failures == Failures::None);
                        o->setShuffleSeed(seed);
                    }
                }).ok);
    ASSERT_TRUE(reused->reuseActive());
    for (int i = 0; i < count; ++i) {
        const Step step = randomStep(rng, m);
        SCOPED_TRACE("call " + std::to_string(i) + ": " + step.name + " (" + m.describe() + ", seed " +
                     std::to_string(seed) + ")");
        const int cut = failures == Failures::Injected ? static_cast<int>(rng() % 4) : 0;
        if (cut == 1) testhost::interruptAtPoll(1 + static_cast<long>(rng() % 40));
        if (cut == 2) testhost::failAllocationsAfter(static_cast<long>(rng() % 12), testhost::FailureMode::Throw);
        if (cut == 3) testhost::failAllocationsAfter(static_cast<long>(rng() % 12), testhost::FailureMode::ReturnNull);
        // Late in a script, now and then, the system refuses kept state:
        // the object keeps no flow from then on.
        if (failures == Failures::Injected && i > count / 2 && rng() % 16 == 0)
            testhost::failSystemAllocationsAfter(static_cast<long>(rng() % 3));
        const Outcome r = runStep(*reused, step);
        testhost::interruptAtPoll(0);
        testhost::failAllocationsAfter(-1);
        testhost::failSystemAllocationsAfter(-1);
        const bool cut_short = !r.ok && (r.id == "Labrix:interrupted" || r.id == testhost::kOutOfMemoryId ||
                                         r.message.find("Not enough memory") != std::string::npos);
        if (cut_short) {
            // The plain object takes the labels the reused one was left with.
            ASSERT_TRUE(testhost::capture([&] { plain->setAllLabels(r.labels.data()); }).ok);
        } else {
            const Outcome p = runStep(*plain, step);
            ASSERT_EQ(describeOutcome(r), describeOutcome(p));
            ASSERT_TRUE(sameBits(r.data, p.data) && sameBits(r.smooth, p.smooth));
        }
        ASSERT_EQ(testhost::liveCallBlocks(), 0u);
        ASSERT_EQ(testhost::livePersistentBytes(), plain->ownedBytes() + reused->ownedBytes());
    }
}

struct Shape {
    bool grid;
    int32_t W, H, L;
    int32_t Z = 1;
    int32_t connectivity = 4;
};

class ReuseScripts : public ::testing::TestWithParam<Failures> {};

// Every cost form on grids of several shapes (one row or column, small and
// larger), 8-connected grids, volumes of every connectivity and general
// graphs, with fixed seeds; LABRIX_TEST_SEED runs them from another seed.
TEST_P(ReuseScripts, ResumedAndSkippedMovesGiveThePlainMovesResults) {
    const Shape shapes[] = {{true, 6, 5, 3},         {true, 1, 7, 4},         {true, 9, 1, 3},
                            {true, 13, 9, 5},        {true, 24, 17, 7},       {true, 11, 8, 4, 1, 8},
                            {true, 1, 9, 3, 1, 8},   {true, 7, 5, 4, 4, 6},   {true, 1, 6, 3, 5, 6},
                            {true, 5, 4, 3, 4, 18},  {true, 5, 4, 4, 3, 26},  {true, 9, 1, 3, 4, 26},
                            {false, 10, 1, 3},       {false, 60, 1, 5},       {false, 150, 1, 4}};
    const DataForm dataForms[] = {DataForm::Table, DataForm::PixelFn, DataForm::CoordFn};
    const SmoothForm smoothForms[] = {SmoothForm::Table, SmoothForm::WeightedTable, SmoothForm::PixelFn,
                                      SmoothForm::CoordFns};
    unsigned seed = 20261213;
    if (const char* fresh = std::getenv("LABRIX_TEST_SEED")) seed = static_cast<unsigned>(std::strtoul(fresh, nullptr, 10));
    std::mt19937 rng(seed);
    for (const Shape& shape : shapes) {
        const bool planar = shape.grid && (shape.connectivity == 4 || shape.connectivity == 8);
        for (DataForm data : dataForms) {
            if (!planar && data == DataForm::CoordFn) continue;
            for (SmoothForm smooth : smoothForms) {
                if (!shape.grid && smooth == SmoothForm::WeightedTable) continue;
                if (smooth == SmoothForm::CoordFns && !(shape.grid && shape.connectivity == 4)) continue;
                // Unweighted diagonal pairs weigh 1/sqrt(2) or 1/sqrt(3):
                // their sums are not exact, and the comparison is to the bit.
                const bool diagonal = shape.connectivity == 8 || shape.connectivity >= 18;
                if (diagonal && smooth == SmoothForm::Table) continue;
                const MoveProblem m = integerProblem(rng, shape.grid, data, smooth, shape.W, shape.H, shape.L,
                                                     shape.Z, shape.connectivity);
                runScript(m, static_cast<unsigned>(rng()), 40, GetParam());
                if (HasFatalFailure()) return;
            }
        }
    }
}

// The same with label costs: moves with label-cost terms run plain and
// keep no flow, the others resume; new label costs drop the skip records.
TEST_P(ReuseScripts, WithLabelCostsResumedAndSkippedMovesGiveThePlainMovesResults) {
    const Shape shapes[] = {{true, 6, 5, 3},        {true, 13, 9, 5},     {true, 11, 8, 4, 1, 8},
                            {true, 5, 4, 3, 4, 18}, {true, 7, 5, 4, 4, 6}, {false, 10, 1, 3},
                            {false, 60, 1, 5}};
    unsigned seed = 20261225;
    if (const char* fresh = std::getenv("LABRIX_TEST_SEED")) seed = static_cast<unsigned>(std::strtoul(fresh, nullptr, 10));
    std::mt19937 rng(seed);
    for (const Shape& shape : shapes) {
        for (SmoothForm smooth : {SmoothForm::Table, SmoothForm::WeightedTable, SmoothForm::PixelFn}) {
            if (!shape.grid && smooth == SmoothForm::WeightedTable) continue;
            const bool diagonal = shape.connectivity == 8 || shape.connectivity >= 18;
            if (diagonal && smooth == SmoothForm::Table) continue;
            MoveProblem m = integerProblem(rng, shape.grid, DataForm::Table, smooth, shape.W, shape.H, shape.L,
                                           shape.Z, shape.connectivity);
            addLabelCosts(rng, m, 60);
            runScript(m, static_cast<unsigned>(rng()), 40, GetParam());
            if (HasFatalFailure()) return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Calls, ReuseScripts, ::testing::Values(Failures::None, Failures::Injected),
                         [](const ::testing::TestParamInfo<Failures>& info) {
                             return info.param == Failures::None ? "Complete" : "SomeCutShort";
                         });

// The moves counted by a profile: skipped ones add a move of no variables.
struct Counted {
    long moves;
    long variables;
};

Counted countMoves(const std::function<void()>& body) {
    MoveProfile profile;
    MoveProfile::active() = &profile;
    EXPECT_TRUE(testhost::capture(body).ok);
    MoveProfile::active() = nullptr;
    return Counted{profile.moves, profile.variables};
}

TEST(Reuse, AMoveIsSkippedExactlyWhenItsInputsAreUnchanged) {
    std::mt19937 rng(7);
    const MoveProblem m = integerProblem(rng, true, DataForm::Table, SmoothForm::Table, 8, 6, 4);
    Lumora* o = nullptr;
    ASSERT_TRUE(testhost::capture([&] {
                    o = makeObject(m);
                    o->setReuse(true, 1e12);
                }).ok);
    // Expansion: again on the same label, skipped; after another move that
    // changed labels, not.
    EXPECT_GT(countMoves([&] { o->expandOnLabel(1); }).variables, 0);
    EXPECT_EQ(countMoves([&] { o->expandOnLabel(1); }).variables, 0);
    const std::vector<int32_t> before = labelsOf(*o);
    countMoves([&] { o->expandOnLabel(2); });
    ASSERT_NE(labelsOf(*o), before) << "the problem should change some label";
    EXPECT_GT(countMoves([&] { o->expandOnLabel(1); }).variables, 0);
    // Swap: skipped in the same orientation only (ties go to the second
    // label, so (b, a) may differ from (a, b)).
    EXPECT_GT(countMoves([&] { o->swapLabels(0, 3); }).variables, 0);
    EXPECT_EQ(countMoves([&] { o->swapLabels(0, 3); }).variables, 0);
    EXPECT_GT(countMoves([&] { o->swapLabels(3, 0); }).variables, 0);
    // A pixel that is neither 0 nor 3 but neighbours one changes: the pair
    // (0, 3) is run again; a change far from both labels leaves it skipped.
    countMoves([&] { o->swapLabels(0, 3); });
    std::vector<int32_t> lab = labelsOf(*o);
    const auto nextToZeroOrThree = [&](int32_t p) {
        const int32_t x = p % m.W;
        for (int32_t q : {x > 0 ? p - 1 : -1, x + 1 < m.W ? p + 1 : -1, p - m.W, p + m.W})
            if (q >= 0 && q < m.N && (lab[q] == 0 || lab[q] == 3)) return true;
        return false;
    };
    int32_t neighbour = -1, far = -1;
    for (int32_t p = 0; p < m.N; ++p) {
        if (lab[p] == 0 || lab[p] == 3) continue;
        const bool next_to = nextToZeroOrThree(p);
        if (next_to && neighbour < 0) neighbour = p;
        if (!next_to && far < 0) far = p;
    }
    ASSERT_GE(neighbour, 0);
    if (far >= 0) {
        // Its change touches labels 1 and 2 and its neighbours' labels,
        // none of them 0 or 3.
        lab[far] = lab[far] == 1 ? 2 : 1;
        ASSERT_TRUE(testhost::capture([&] { o->setAllLabels(lab.data()); }).ok);
        EXPECT_EQ(countMoves([&] { o->swapLabels(0, 3); }).variables, 0);
    }
    lab[neighbour] = lab[neighbour] == 1 ? 2 : 1;
    ASSERT_TRUE(testhost::capture([&] { o->setAllLabels(lab.data()); }).ok);
    EXPECT_GT(countMoves([&] { o->swapLabels(0, 3); }).variables, 0);
    ASSERT_TRUE(testhost::capture([&] { delete o; }).ok);
}

TEST(Reuse, ABudgetTooSmallKeepsNothingAndChangesNoResult) {
    std::mt19937 rng(11);
    const MoveProblem m = integerProblem(rng, true, DataForm::Table, SmoothForm::WeightedTable, 12, 10, 5);
    Lumora* small = nullptr;
    Lumora* plain = nullptr;
    size_t needed = 0;
    ASSERT_TRUE(testhost::capture([&] {
                    plain = makeObject(m);
                    small = makeObject(m);
                    needed = small->reuseBytesFor();
                    small->setReuse(true, static_cast<double>(needed) - 1);
                }).ok);
    EXPECT_FALSE(small->reuseActive());
    EXPECT_EQ(small->ownedBytes(), plain->ownedBytes());
    ASSERT_TRUE(testhost::capture([&] {
                    small->expansion();
                    plain->expansion();
                }).ok);
    EXPECT_EQ(labelsOf(*small), labelsOf(*plain));
    // With exactly the bytes it needs, it keeps them all.
    ASSERT_TRUE(testhost::capture([&] { small->setReuse(true, static_cast<double>(needed)); }).ok);
    EXPECT_TRUE(small->reuseActive());
    ASSERT_TRUE(testhost::capture([&] {
                    for (int32_t a = 0; a < m.L; ++a) small->expandOnLabel(a);
                }).ok);
    EXPECT_EQ(testhost::livePersistentBytes(), small->ownedBytes() + plain->ownedBytes());
    EXPECT_LE(small->ownedBytes() - plain->ownedBytes(), needed);
    ASSERT_TRUE(testhost::capture([&] {
                    delete small;
                    delete plain;
                }).ok);
    EXPECT_EQ(testhost::livePersistentBytes(), 0u);
}

// Kept state is optional memory (persistent_heap.h): when the system
// refuses any of it (the log at creation, a kept flow, a general graph's
// pair terms, the solve scratch), no call ends and none is refused; the
// object drops its kept flows and goes on with plain moves, which give
// the plain object's labellings and energies to the bit. The same in both
// of the host's failure models (a refused mxMalloc returning null, or
// ending the call by a throw): kept state never asks the host. Each system
// allocation of a script is refused in turn, and with it every later one.
TEST(Reuse, RefusedKeptStateIsDroppedAndTheMovesRunPlain) {
    std::mt19937 rng(26);
    const std::vector<MoveProblem> problems = {
        integerProblem(rng, true, DataForm::Table, SmoothForm::Table, 12, 10, 5),
        integerProblem(rng, true, DataForm::Table, SmoothForm::WeightedTable, 5, 4, 4, 3, 26),
        integerProblem(rng, false, DataForm::Table, SmoothForm::Table, 60, 1, 4),
    };
    std::vector<Step> script;
    script.push_back({"expansionPass", [](Lumora& o) { o.expansionPass(); }});
    for (int32_t a : {2, 0, 3, 1}) script.push_back({"expandOnLabel", [a](Lumora& o) { o.expandOnLabel(a); }});
    script.push_back({"SetLabels", [](Lumora& o) {
                          std::vector<int32_t> lab = labelsOf(o);
                          for (size_t p = 0; p < lab.size(); p += 7) lab[p] = (lab[p] + 1) % o.numLabels();
                          o.setAllLabels(lab.data());
                      }});
    script.push_back({"expansion", [](Lumora& o) { o.expansion(); }});
    script.push_back({"swapPass", [](Lumora& o) { o.swapPass(); }});
    script.push_back({"expansion(2)", [](Lumora& o) { o.expansion(2); }});
    for (const MoveProblem& m : problems) {
        for (const testhost::FailureMode mode : {testhost::FailureMode::ReturnNull, testhost::FailureMode::Throw}) {
            for (long k = 0;; ++k) {
                SCOPED_TRACE(m.describe() + (mode == testhost::FailureMode::Throw ? ", throw" : ", null") +
                             ", system allocation " + std::to_string(k) + " refused");
                ObjectPair objects;
                testhost::failAllocationsAfter(-1, mode);
                const long before = testhost::systemAllocationCount();
                testhost::failSystemAllocationsAfter(k);
                ASSERT_TRUE(testhost::capture([&] {
                                objects.plain = makeObject(m);
                                objects.reused = makeObject(m);
                                objects.reused->setReuse(true, 1e12);
                                for (Lumora* o : {objects.plain, objects.reused}) o->setRandomLabelOrder(false);
                            }).ok);
                EXPECT_EQ(objects.reused->reuseActive(), k > 0);
                for (const Step& step : script) {
                    SCOPED_TRACE(step.name);
                    const Outcome r = runStep(*objects.reused, step);
                    const Outcome p = runStep(*objects.plain, step);
                    ASSERT_TRUE(r.ok) << r.id << ": " << r.message;
                    ASSERT_EQ(describeOutcome(r), describeOutcome(p));
                    ASSERT_TRUE(sameBits(r.data, p.data) && sameBits(r.smooth, p.smooth));
                    ASSERT_EQ(testhost::liveCallBlocks(), 0u);
                    ASSERT_EQ(testhost::livePersistentBytes(),
                              objects.plain->ownedBytes() + objects.reused->ownedBytes());
                }
                testhost::failSystemAllocationsAfter(-1);
                const long made = testhost::systemAllocationCount() - before;
                // After the refusal nothing more is asked of the system.
                if (k < made) {
                    EXPECT_EQ(made, k + 1);
                }
                if (k >= made) {
                    EXPECT_GT(k, 3) << "the script should keep several flows";
                    break;
                }
            }
        }
    }
    testhost::failAllocationsAfter(-1);
}

// A tolerant run is the plain run stopped early: the passes it made, run
// with the plain rule as a pass limit, give its labelling.
TEST(Reuse, ATolerantRunIsThePlainRunStoppedAtTheSamePass) {
    std::mt19937 rng(5);
    const MoveProblem m = integerProblem(rng, true, DataForm::Table, SmoothForm::Table, 40, 30, 8);
    for (const bool swap : {false, true}) {
        long plain_passes = 0;
        for (const double tolerance : {0.0, 1e-3, 0.05, 1.0}) {
            SCOPED_TRACE(std::string(swap ? "swap" : "expansion") + " tolerance " + std::to_string(tolerance));
            Lumora* tolerant = nullptr;
            Lumora* plain = nullptr;
            ASSERT_TRUE(testhost::capture([&] {
                            tolerant = makeObject(m);
                            plain = makeObject(m);
                            tolerant->setTolerance(tolerance);
                        }).ok);
            const Counted counted = countMoves([&] { swap ? tolerant->swap() : tolerant->expansion(); });
            const long per_pass = swap ? m.L * (m.L - 1) / 2 : m.L;
            const long passes = counted.moves / per_pass;
            if (tolerance == 0) {
                plain_passes = passes;
            } else {
                EXPECT_LE(passes, plain_passes);
            }
            if (tolerance == 1.0) {
                EXPECT_EQ(passes, 1);
            }
            ASSERT_TRUE(testhost::capture([&] {
                            const int32_t n = static_cast<int32_t>(passes);
                            swap ? plain->swap(n) : plain->expansion(n);
                        }).ok);
            EXPECT_EQ(labelsOf(*tolerant), labelsOf(*plain));
            ASSERT_TRUE(testhost::capture([&] {
                            delete tolerant;
                            delete plain;
                        }).ok);
        }
        EXPECT_GT(plain_passes, 2) << "the problem should take a few passes";
    }
}

}  // namespace
