// New costs on a live object, against a new object built with them: random
// scripts of moves and cost updates (data costs of listed pixels or of all,
// small noise on every pixel, the smoothness table, a grid's weights, a
// general graph's weights) run on an object updated in place, with reuse on
// or off, and after every update a plain object is built afresh from the
// same costs and the updated object's labels. Every cost and weight is an
// integer, so both must agree to the bit after every call: labels, both
// energies, the outcome. Grids of every kind and general graphs; some calls
// of the updated object are cut short by an interrupt or a refused
// allocation (both of the test host's failure models), the new object then
// takes the labels it was left with, and a kept flow left wrong shows in a
// later call. After every call the live persistent memory is what the two
// objects own.
//
// Then the skip records: a change of D(p, l) makes exactly the moves that
// read it run again (every expansion but on p's label c, and every swap
// with c, when l is c; the expansion on l and the swap on (c, l)
// otherwise); the rest are still skipped.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "host_call.h"
#include "optimizer/move_profile.h"
#include "support/move_reference.h"

namespace {

bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

struct Outcome {
    bool ok;
    std::string id;
    std::vector<int32_t> labels;
    float data;
    float smooth;

    std::string describe() const {
        std::string s = ok ? "ok" : "error " + id;
        s += " energies " + std::to_string(data) + " " + std::to_string(smooth) + " labels ";
        for (int32_t l : labels) s += std::to_string(l);
        return s;
    }
};

Outcome outcomeOf(Lumora& o, const testhost::CallResult& r) {
    Outcome out{r.ok, r.id, labelsOf(o), 0, 0};
    EXPECT_TRUE(testhost::capture([&] {
                    out.data = o.dataEnergy();
                    out.smooth = o.smoothnessEnergy();
                }).ok);
    return out;
}

// One call of a script. An update also changes the problem the new object
// is built from (apply), once the call has succeeded.
struct Step {
    std::string name;
    std::function<void(Lumora&)> run;
    std::function<void(MoveProblem&)> apply;  // null for a move
};

int32_t pick(std::mt19937& rng, int32_t n) { return static_cast<int32_t>(rng() % static_cast<unsigned>(n)); }

Step randomMove(std::mt19937& rng, const MoveProblem& m) {
    const int32_t L = m.L;
    switch (pick(rng, 8)) {
        case 0: {
            const int32_t n = pick(rng, 3) == 0 ? 1000000000 : 1 + pick(rng, 2);
            return {"expansion(" + std::to_string(n) + ")", [n](Lumora& o) { o.expansion(n); }, nullptr};
        }
        case 1:
        case 2: {
            const int32_t a = pick(rng, L);
            return {"expandOnLabel(" + std::to_string(a) + ")", [a](Lumora& o) { o.expandOnLabel(a); }, nullptr};
        }
        case 3: {
            if (!m.grid || m.smooth_form == SmoothForm::PixelFn) return randomMove(rng, m);
            const int32_t a = pick(rng, L);
            std::vector<int32_t> list;
            for (int32_t p = 0; p < m.N; ++p)
                if (pick(rng, 3) == 0) list.push_back(p);
            return {"expandOnLabelAt(" + std::to_string(a) + ")",
                    [a, list](Lumora& o) { o.expandOnLabelAt(a, list.data(), static_cast<int32_t>(list.size())); },
                    nullptr};
        }
        case 4: {
            const int32_t n = pick(rng, 3) == 0 ? 1000000000 : 1;
            return {"swap(" + std::to_string(n) + ")", [n](Lumora& o) { o.swap(n); }, nullptr};
        }
        case 5: {
            const int32_t a = pick(rng, L), b = pick(rng, L);
            return {"swapLabels(" + std::to_string(a) + ", " + std::to_string(b) + ")",
                    [a, b](Lumora& o) { o.swapLabels(a, b); }, nullptr};
        }
        case 6: return {"expansionPass", [](Lumora& o) { o.expansionPass(); }, nullptr};
        default: {
            const int32_t p = pick(rng, m.N), l = pick(rng, L);
            return {"SetLabels(one pixel)", [p, l](Lumora& o) {
                        std::vector<int32_t> lab = labelsOf(o);
                        lab[static_cast<size_t>(p)] = l;
                        o.setAllLabels(lab.data());
                    },
                    nullptr};
        }
    }
}

// New data rows for the listed pixels (pixels[k]'s row at k * L): fresh
// costs, small noise on the old ones, or the old ones themselves.
std::vector<float> newRows(std::mt19937& rng, const MoveProblem& m, const std::vector<int32_t>& pixels) {
    std::vector<float> rows(pixels.size() * static_cast<size_t>(m.L));
    const int how = pick(rng, 4);
    for (size_t k = 0; k < pixels.size(); ++k)
        for (int32_t l = 0; l < m.L; ++l) {
            const float old = m.data[static_cast<size_t>(pixels[k]) * m.L + l];
            float& v = rows[k * m.L + l];
            if (how == 0) v = old;
            else if (how == 1) v = static_cast<float>(std::max(0, static_cast<int>(old) + pick(rng, 5) - 2));
            else v = static_cast<float>(pick(rng, 24));
        }
    return rows;
}

void applyRows(MoveProblem& m, const std::vector<int32_t>& pixels, const std::vector<float>& rows) {
    for (size_t k = 0; k < pixels.size(); ++k)
        for (int32_t l = 0; l < m.L; ++l) m.data[static_cast<size_t>(pixels[k]) * m.L + l] = rows[k * m.L + l];
}

// A grid's weights in the layout updatePairWeights takes: pair k of pixel
// p at k * N + p (HW and VW as steps 0 and 1).
std::vector<float> gridWeightsOf(const MoveProblem& m) {
    if (!m.pair_weights.empty()) return m.pair_weights;
    std::vector<float> w(m.hw);
    w.insert(w.end(), m.vw.begin(), m.vw.end());
    return w;
}

void setGridWeights(MoveProblem& m, const std::vector<float>& w) {
    m.smooth_form = SmoothForm::WeightedTable;
    if (m.connectivity == 4 && m.Z == 1) {
        const size_t N = static_cast<size_t>(m.N);
        m.hw.assign(w.begin(), w.begin() + static_cast<std::ptrdiff_t>(N));
        m.vw.assign(w.begin() + static_cast<std::ptrdiff_t>(N), w.end());
        m.pair_weights.clear();
    } else {
        m.pair_weights = w;
    }
}

Step randomUpdate(std::mt19937& rng, const MoveProblem& m) {
    const bool tables = m.smooth_form == SmoothForm::Table || m.smooth_form == SmoothForm::WeightedTable;
    const int kind = pick(rng, tables ? 8 : 5);
    if (kind <= 2) {
        // A stroke: a few pixels, now and then one listed twice (its last
        // row counts).
        const int32_t count = 1 + pick(rng, std::max(1, m.N / 4));
        std::vector<int32_t> pixels;
        for (int32_t k = 0; k < count; ++k) pixels.push_back(pick(rng, m.N));
        if (pick(rng, 4) == 0) pixels.push_back(pixels.front());
        const std::vector<float> rows = newRows(rng, m, pixels);
        return {"updateDataCosts(" + std::to_string(pixels.size()) + " pixels)",
                [pixels, rows](Lumora& o) {
                    o.updateDataCosts(pixels.data(), static_cast<int32_t>(pixels.size()), rows.data());
                },
                [pixels, rows](MoveProblem& p) { applyRows(p, pixels, rows); }};
    }
    if (kind <= 4) {
        // Every pixel: the next frame.
        std::vector<int32_t> pixels(static_cast<size_t>(m.N));
        for (int32_t p = 0; p < m.N; ++p) pixels[static_cast<size_t>(p)] = p;
        const std::vector<float> rows = newRows(rng, m, pixels);
        // The range form, from the first pixel or from one further on.
        const int32_t first = pick(rng, 2) == 0 ? 0 : pick(rng, m.N);
        const int32_t count = m.N - first;
        const size_t skip = static_cast<size_t>(first) * static_cast<size_t>(m.L);
        const std::vector<int32_t> changed(pixels.begin() + first, pixels.end());
        const std::vector<float> changed_rows(rows.begin() + static_cast<std::ptrdiff_t>(skip), rows.end());
        return {"updateDataRange(" + std::to_string(first) + ", " + std::to_string(count) + ")",
                [first, count, changed_rows](Lumora& o) { o.updateDataRange(first, count, changed_rows.data()); },
                [changed, changed_rows](MoveProblem& p) { applyRows(p, changed, changed_rows); }};
    }
    if (kind == 5) {
        const std::vector<float> table = pick(rng, 4) == 0 ? m.table : truncatedTable(rng, m.L);
        return {"updateSmoothness", [table](Lumora& o) { o.updateSmoothness(table.data()); },
                [table](MoveProblem& p) { p.table = table; }};
    }
    if (!m.grid) {
        std::vector<float> weights(m.pairs.size());
        for (size_t k = 0; k < weights.size(); ++k) weights[k] = pick(rng, 3) == 0 ? m.pairs[k].w : 1 + pick(rng, 3);
        return {"updateNeighbourWeights", [weights](Lumora& o) { o.updateNeighbourWeights(weights.data()); },
                [weights](MoveProblem& p) {
                    for (size_t k = 0; k < weights.size(); ++k) p.pairs[k].w = weights[k];
                }};
    }
    // A grid's weights: a few changed, or all new (an unweighted grid
    // becomes weighted).
    const size_t count = referenceSteps(m.connectivity).size() * static_cast<size_t>(m.N);
    std::vector<float> weights = m.smooth_form == SmoothForm::WeightedTable ? gridWeightsOf(m) : std::vector<float>();
    if (weights.empty() || pick(rng, 2) == 0) {
        weights.assign(count, 0);
        for (float& w : weights) w = static_cast<float>(pick(rng, 4));
    } else {
        for (int k = 0; k < 3; ++k) weights[static_cast<size_t>(pick(rng, static_cast<int32_t>(count)))] = 1 + pick(rng, 3);
    }
    return {"updatePairWeights", [weights](Lumora& o) { o.updatePairWeights(weights.data()); },
            [weights](MoveProblem& p) { setGridWeights(p, weights); }};
}

// Deletes the objects of a script however it ends.
struct Objects {
    Lumora* updated = nullptr;
    Lumora* fresh = nullptr;
    ~Objects() {
        testhost::capture([&] {
            delete updated;
            delete fresh;
        });
    }
};

enum class Failures { None, Injected };

struct ScriptParam {
    bool reuse;
    Failures failures;
};

// GoogleTest prints a parameter when it registers the tests; without this it
// would print the struct's bytes, padding included, which valgrind reports
// as uninitialised.
void PrintTo(const ScriptParam& p, std::ostream* os) {
    *os << (p.reuse ? "reuse" : "plain") << (p.failures == Failures::None ? ", complete" : ", some calls cut short");
}

// A fresh plain object from the problem, with the labels given.
void rebuild(Objects& objects, MoveProblem& m, const std::vector<int32_t>& labels) {
    m.labels = labels;
    ASSERT_TRUE(testhost::capture([&] {
                    delete objects.fresh;
                    objects.fresh = nullptr;
                    objects.fresh = makeObject(m);
                }).ok);
}

void runScript(MoveProblem m, unsigned seed, int count, ScriptParam param) {
    std::mt19937 rng(seed);
    Objects objects;
    ASSERT_TRUE(testhost::capture([&] {
                    objects.updated = makeObject(m);
                    objects.updated->setReuse(param.reuse, 1e12);
                }).ok);
    ASSERT_EQ(objects.updated->reuseActive(), param.reuse);
    rebuild(objects, m, m.labels);
    for (int i = 0; i < count; ++i) {
        const bool update = pick(rng, 3) == 0;
        const Step step = update ? randomUpdate(rng, m) : randomMove(rng, m);
        SCOPED_TRACE("call " + std::to_string(i) + ": " + step.name + " (" + m.describe() + ", seed " +
                     std::to_string(seed) + ", reuse " + std::to_string(param.reuse) + ")");
        const int cut = param.failures == Failures::Injected ? pick(rng, 4) : 0;
        if (cut == 1) testhost::interruptAtPoll(1 + pick(rng, 40));
        if (cut == 2) testhost::failAllocationsAfter(pick(rng, 12), testhost::FailureMode::Throw);
        if (cut == 3) testhost::failAllocationsAfter(pick(rng, 12), testhost::FailureMode::ReturnNull);
        const Outcome before = outcomeOf(*objects.updated, testhost::CallResult{true, "", "", {}});
        const testhost::CallResult r = testhost::capture([&] { step.run(*objects.updated); });
        testhost::interruptAtPoll(0);
        testhost::failAllocationsAfter(-1);
        const Outcome u = outcomeOf(*objects.updated, r);
        const bool cut_short = !r.ok && (r.id == "Labrix:interrupted" || r.id == testhost::kOutOfMemoryId ||
                                         r.message.find("Not enough memory") != std::string::npos);
        ASSERT_TRUE(r.ok || cut_short) << r.id << ": " << r.message;
        if (step.apply) {
            if (r.ok) {
                step.apply(m);
                rebuild(objects, m, u.labels);
                if (::testing::Test::HasFatalFailure()) return;
            } else {
                // A refused update changes nothing.
                ASSERT_EQ(u.labels, before.labels);
                ASSERT_TRUE(sameBits(u.data, before.data) && sameBits(u.smooth, before.smooth));
            }
            // The energies read the new costs at once.
            const Outcome f = outcomeOf(*objects.fresh, testhost::CallResult{true, "", "", {}});
            ASSERT_TRUE(sameBits(u.data, f.data) && sameBits(u.smooth, f.smooth)) << u.describe() << " / " << f.describe();
        } else if (cut_short) {
            ASSERT_TRUE(testhost::capture([&] { objects.fresh->setAllLabels(u.labels.data()); }).ok);
        } else {
            const Outcome f = outcomeOf(*objects.fresh, testhost::capture([&] { step.run(*objects.fresh); }));
            ASSERT_EQ(u.describe(), f.describe());
            ASSERT_TRUE(sameBits(u.data, f.data) && sameBits(u.smooth, f.smooth));
        }
        ASSERT_EQ(testhost::liveCallBlocks(), 0u);
        ASSERT_EQ(testhost::livePersistentBytes(), objects.updated->ownedBytes() + objects.fresh->ownedBytes());
    }
}

struct Shape {
    bool grid;
    int32_t W, H, L;
    int32_t Z = 1;
    int32_t connectivity = 4;
};

class CostUpdateScripts : public ::testing::TestWithParam<ScriptParam> {};

TEST_P(CostUpdateScripts, UpdatedObjectsMoveAsNewObjectsWithTheNewCosts) {
    const Shape shapes[] = {{true, 6, 5, 3},        {true, 1, 7, 4},        {true, 9, 1, 3},       {true, 13, 9, 5},
                            {true, 24, 17, 6},      {true, 11, 8, 4, 1, 8}, {true, 7, 5, 4, 4, 6}, {true, 5, 4, 3, 4, 18},
                            {true, 5, 4, 4, 3, 26}, {false, 10, 1, 3},      {false, 60, 1, 5},     {false, 150, 1, 4}};
    const SmoothForm forms[] = {SmoothForm::Table, SmoothForm::WeightedTable, SmoothForm::PixelFn};
    unsigned seed = 20261225;
    if (const char* fresh = std::getenv("LABRIX_TEST_SEED")) seed = static_cast<unsigned>(std::strtoul(fresh, nullptr, 10));
    std::mt19937 rng(seed);
    for (const Shape& shape : shapes)
        for (SmoothForm smooth : forms) {
            if (!shape.grid && smooth == SmoothForm::WeightedTable) continue;
            // Unweighted diagonal pairs weigh 1/sqrt(2) or 1/sqrt(3): with
            // reuse their sums are not formed in the plain moves' order.
            const bool diagonal = shape.connectivity == 8 || shape.connectivity >= 18;
            if (diagonal && smooth == SmoothForm::Table && GetParam().reuse) continue;
            const MoveProblem m = integerProblem(rng, shape.grid, DataForm::Table, smooth, shape.W, shape.H, shape.L,
                                                 shape.Z, shape.connectivity);
            runScript(m, static_cast<unsigned>(rng()), 40, GetParam());
            if (HasFatalFailure()) return;
        }
}

INSTANTIATE_TEST_SUITE_P(Calls, CostUpdateScripts,
                         ::testing::Values(ScriptParam{true, Failures::None}, ScriptParam{false, Failures::None},
                                           ScriptParam{true, Failures::Injected},
                                           ScriptParam{false, Failures::Injected}),
                         [](const ::testing::TestParamInfo<ScriptParam>& info) {
                             return std::string(info.param.reuse ? "Reuse" : "Plain") +
                                    (info.param.failures == Failures::None ? "Complete" : "SomeCutShort");
                         });

// After a run to convergence every move is skipped; a change of one data
// cost D(p, l) makes exactly the moves that read it run again. Each move is
// tried before any move that could change a label (which would make every
// move run again), on a fresh converged copy of the object.
TEST(CostUpdates, ADataCostChangeDropsExactlyTheSkipRecordsOfTheMovesThatReadIt) {
    std::mt19937 rng(3);
    MoveProblem m = integerProblem(rng, true, DataForm::Table, SmoothForm::Table, 9, 7, 4);
    // Data costs spread wide, so that no two labellings a move reaches tie
    // (a swap settles a tie by its orientation) and a converged labelling
    // is one that no single move changes.
    for (float& d : m.data) d = static_cast<float>(rng() % 1000000);
    const int32_t L = m.L;
    Lumora* o = nullptr;
    // Labels that no expansion and no swap move changes.
    ASSERT_TRUE(testhost::capture([&] {
                    o = makeObject(m);
                    for (int round = 0; round < 20; ++round) {
                        const std::vector<int32_t> before = labelsOf(*o);
                        o->expansion();
                        o->swap();
                        if (labelsOf(*o) == before) break;
                    }
                }).ok);
    const std::vector<int32_t> converged = labelsOf(*o);
    ASSERT_TRUE(testhost::capture([&] { delete o; }).ok);
    m.labels = converged;
    const int32_t p = 31;
    const int32_t c = converged[p];
    for (int32_t l = 0; l < L; ++l) {
        // Which moves must run after D(p, l) changes.
        auto expansionRuns = [&](int32_t alpha) { return l == c ? alpha != c : alpha == l; };
        auto swapRuns = [&](int32_t a, int32_t b) {
            if (a == b) return false;
            return l == c ? (a == c || b == c) : ((a == c && b == l) || (a == l && b == c));
        };
        for (int32_t alpha = 0; alpha < L; ++alpha)
            for (int32_t beta = -1; beta < L; ++beta) {
                SCOPED_TRACE("D(" + std::to_string(p) + ", " + std::to_string(l) + ") changed, label " +
                             std::to_string(c) + "; move " + std::to_string(alpha) + " " + std::to_string(beta));
                // Every move once, the one under test last (a swap's record
                // keeps its orientation).
                ASSERT_TRUE(testhost::capture([&] {
                                o = makeObject(m);
                                o->setReuse(true, 1e12);
                                for (int32_t a = 0; a < L; ++a) o->expandOnLabel(a);
                                for (int32_t a = 0; a < L; ++a)
                                    for (int32_t b = 0; b < L; ++b) o->swapLabels(a, b);
                                if (beta >= 0) o->swapLabels(alpha, beta);
                            }).ok);
                ASSERT_EQ(labelsOf(*o), converged) << "the problem should be converged for every move";
                std::vector<float> row(m.data.begin() + p * L, m.data.begin() + (p + 1) * L);
                row[static_cast<size_t>(l)] += 1000;
                ASSERT_TRUE(testhost::capture([&] { o->updateDataCosts(&p, 1, row.data()); }).ok);
                const bool swap = beta >= 0;
                const long held = variablesOf([&] { swap ? o->swapLabels(alpha, beta) : o->expandOnLabel(alpha); });
                const bool runs = swap ? swapRuns(alpha, beta) : expansionRuns(alpha);
                EXPECT_EQ(held > 0, runs);
                // A cost written again with its own value changes nothing.
                if (!runs) {
                    ASSERT_TRUE(testhost::capture([&] { o->updateDataCosts(&p, 1, row.data()); }).ok);
                    EXPECT_EQ(variablesOf([&] { swap ? o->swapLabels(alpha, beta) : o->expandOnLabel(alpha); }), 0);
                }
                ASSERT_TRUE(testhost::capture([&] { delete o; }).ok);
            }
    }
}

// A grid's first weights are the one allocation of an update: refused in
// either failure model, the update changes nothing: the object goes on as
// its twin that never saw it (the same moves skipped, the same labels);
// no other update allocates or polls, so neither failures nor interrupts
// reach one.
TEST(CostUpdates, ARefusedUpdateChangesNothing) {
    std::mt19937 rng(12);
    MoveProblem m = integerProblem(rng, true, DataForm::Table, SmoothForm::Table, 12, 9, 4);
    const std::vector<float> weights(2 * static_cast<size_t>(m.N), 2.0f);
    for (const testhost::FailureMode mode : {testhost::FailureMode::ReturnNull, testhost::FailureMode::Throw}) {
        Objects objects;
        ASSERT_TRUE(testhost::capture([&] {
                        for (Lumora** o : {&objects.updated, &objects.fresh}) {
                            *o = makeObject(m);
                            (*o)->setReuse(true, 1e12);
                            (*o)->expansion();
                        }
                    }).ok);
        testhost::failAllocationsAfter(0, mode);
        const testhost::CallResult r = testhost::capture([&] { objects.updated->updatePairWeights(weights.data()); });
        testhost::failAllocationsAfter(-1);
        ASSERT_FALSE(r.ok);
        EXPECT_FALSE(objects.updated->weightedGrid());
        // Data updates neither allocate nor poll.
        const int32_t pixels[2] = {3, 40};
        const std::vector<float> rows(2 * static_cast<size_t>(m.L), 7.0f);
        for (int cut = 0; cut < 3; ++cut) {
            if (cut == 0) testhost::interruptAtPoll(1);
            else testhost::failAllocationsAfter(0, cut == 1 ? testhost::FailureMode::Throw : testhost::FailureMode::ReturnNull);
            EXPECT_TRUE(testhost::capture([&] { objects.updated->updateDataCosts(pixels, 2, rows.data()); }).ok);
            testhost::interruptAtPoll(0);
            testhost::failAllocationsAfter(-1);
        }
        ASSERT_TRUE(testhost::capture([&] { objects.fresh->updateDataCosts(pixels, 2, rows.data()); }).ok);
        for (int pass = 0; pass < 3; ++pass) {
            long held[2];
            Lumora* both[2] = {objects.updated, objects.fresh};
            for (int k = 0; k < 2; ++k) held[k] = variablesOf([&] { both[k]->expansionPass(); });
            EXPECT_EQ(held[0], held[1]);
            EXPECT_EQ(labelsOf(*objects.updated), labelsOf(*objects.fresh));
            EXPECT_EQ(objects.updated->ownedBytes(), objects.fresh->ownedBytes());
        }
    }
}

}  // namespace

namespace {

// The next frame of a video on grids large enough for deep search trees:
// a converged labelling, then every pixel's costs moved by a little noise;
// the updated object's expansion to convergence gives the labels of a new
// object started from the same labelling. Costs of a noisy image of a few
// regions, so that the data costs and the smoothness compete.
TEST(CostUpdates, TheNextFrameGivesTheLabelsOfANewObject) {
    for (unsigned seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        const int32_t W = 90 + pick(rng, 40), H = 70 + pick(rng, 40), L = 3 + pick(rng, 4);
        std::normal_distribution<float> noise(0, 25);
        std::vector<float> image(static_cast<size_t>(W * H));
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x) {
                const int32_t region = ((x / 23) + 2 * (y / 17)) % L;
                image[static_cast<size_t>(x + y * W)] = 20.0f * region + noise(rng);
            }
        auto costs = [&](const std::vector<float>& img) {
            std::vector<float> d(img.size() * static_cast<size_t>(L));
            for (size_t p = 0; p < img.size(); ++p)
                for (int32_t l = 0; l < L; ++l) {
                    const float diff = img[p] - 20.0f * l;
                    d[p * L + l] = std::round(diff * diff / 40);
                }
            return d;
        };
        MoveProblem m = integerProblem(rng, true, DataForm::Table, SmoothForm::Table, W, H, L);
        m.data = costs(image);
        for (int32_t a = 0; a < L; ++a)
            for (int32_t b = 0; b < L; ++b) m.table[static_cast<size_t>(a * L + b)] = a == b ? 0.0f : 12.0f;
        Objects objects;
        ASSERT_TRUE(testhost::capture([&] {
                        objects.updated = makeObject(m);
                        objects.updated->setReuse(true, 1e12);
                        objects.updated->expansion();
                    }).ok);
        for (int frame = 0; frame < 3; ++frame) {
            SCOPED_TRACE("frame " + std::to_string(frame));
            std::normal_distribution<float> jitter(0, 2);
            for (float& v : image) v = std::round(v + jitter(rng));
            m.data = costs(image);
            m.labels = labelsOf(*objects.updated);
            ASSERT_TRUE(testhost::capture([&] {
                            objects.updated->updateDataRange(0, m.N, m.data.data());
                            objects.updated->expansion();
                            delete objects.fresh;
                            objects.fresh = nullptr;
                            objects.fresh = makeObject(m);
                            objects.fresh->expansion();
                        }).ok);
            ASSERT_EQ(labelsOf(*objects.updated), labelsOf(*objects.fresh));
        }
    }
}

}  // namespace
