// BinaryEnergy: worked examples, brute force over every assignment of small
// random energies (minimum and smallest minimizer), the regularity check and
// the arc limit per variable.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "cutengine/energy.h"
#include "support/flow_certificate.h"
#include "host_call.h"

namespace {

// A unary term on variable x: cost e0 when x takes 0, e1 when it takes 1.
struct Term1 {
    int x;
    EnergyValue e0, e1;
};
// A pairwise term on variables x and y; the digits of each cost name the values of x and y in that
// order, so e10 is paid for x = 1, y = 0.
struct Term2 {
    int x, y;
    EnergyValue e00, e01, e10, e11;
};
// A plain reference model of the energy, evaluated directly for the brute-force comparison and
// never passed to BinaryEnergy itself.
struct Energy {
    int num_vars;
    std::vector<Term1> unary;
    std::vector<Term2> pairwise;

    // Bit v of assignment is the value of variable v. Each pairwise term is picked by k = 2 * x +
    // y, so x = 1, y = 0 gives k = 2 and adds e10.
    double value(uint32_t assignment) const {
        double e = 0;
        auto bit = [&](int v) { return (assignment >> v) & 1u; };
        for (const Term1& t : unary) e += bit(t.x) ? t.e1 : t.e0;
        for (const Term2& t : pairwise) {
            uint32_t k = bit(t.x) * 2 + bit(t.y);
            e += k == 0 ? t.e00 : k == 1 ? t.e01 : k == 2 ? t.e10 : t.e11;
        }
        return e;
    }
};

struct Minimized {
    EnergyValue value;
    uint32_t assignment;  // bit v = valueOf(variable v)
};

// Builds, minimizes and reads one BinaryEnergy inside testhost::capture, so an error raised
// through mexErrMsgTxt ends the capture and shows in r. The returned Minimized then holds whatever
// was set before the error, starting from {0, 0}.
Minimized minimizeInOneCall(const Energy& energy) {
    Minimized m{0, 0};
    testhost::CallResult r = testhost::capture([&] {
        BinaryEnergy* e = BinaryEnergy::create(mexErrMsgTxt);
        std::vector<BinaryEnergy::Var> vars;
        for (int v = 0; v < energy.num_vars; ++v) vars.push_back(e->addVariable());
        // Interleave the two kinds, as the moves do.
        size_t u = 0, p = 0;
        // Adds one unary term, then one pairwise term, alternately, until both lists run out; the
        // longer list's tail is added alone.
        while (u < energy.unary.size() || p < energy.pairwise.size()) {
            if (u < energy.unary.size()) {
                const Term1& t = energy.unary[u++];
                e->addTerm1(vars[t.x], t.e0, t.e1);
            }
            if (p < energy.pairwise.size()) {
                const Term2& t = energy.pairwise[p++];
                e->addTerm2(vars[t.x], vars[t.y], t.e00, t.e01, t.e10, t.e11);
            }
        }
        // valueOf is read only after minimize has run.
        m.value = e->minimize();
        for (int v = 0; v < energy.num_vars; ++v) {
            int value = e->valueOf(vars[v]);
            EXPECT_TRUE(value == 0 || value == 1);
            // Packs the values into the same bit layout that Energy::value reads, so m.assignment
            // can be fed back into it.
            m.assignment |= static_cast<uint32_t>(value) << v;
        }
        delete e;
    });
    EXPECT_TRUE(r.ok) << r.message;
    return m;
}

TEST(BinaryEnergy, WorkedExamples) {
    struct Case {
        const char* name;
        Energy energy;
        EnergyValue minimum;
        uint32_t assignment;
    };
    // For example, in the C < 0 case the costs are e00 = 0, e01 = 6, e10 = -2, e11 = 1. The
    // minimum -2 is at x = 1, y = 0, which is bit 0 set and bit 1 clear, 0b01. Ties and term-free
    // variables end at 1.
    const std::vector<Case> cases = {
        {"unary 3 / 5 takes value 0", {1, {{0, 3, 5}}, {}}, 3, 0b0},
        {"unary 5 / 5: a tie leaves the variable at 1", {1, {{0, 5, 5}}, {}}, 5, 0b1},
        {"pairwise (0, -1, 2, 0): x = 0, y = 1", {2, {}, {{0, 1, 0, -1, 2, 0}}}, -1, 0b10},
        {"Potts term pulled apart by unaries", {2, {{0, 0, 10}, {1, 10, 0}}, {{0, 1, 0, 3, 3, 0}}}, 3, 0b10},
        {"pairwise with C < 0", {2, {}, {{0, 1, 0, 6, -2, 1}}}, -2, 0b01},
        {"term with E01 + E10 = E00 + E11 acts through terminals", {2, {}, {{0, 1, 1, 2, 3, 4}}}, 1, 0b00},
        {"variables without terms end at 1", {3, {{1, 2, 9}}, {}}, 2, 0b101},
        {"no variables", {0, {}, {}}, 0, 0},
        {"negative unary costs", {2, {{0, -4, -1}, {1, -1, -4}}, {}}, -8, 0b10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Minimized m = minimizeInOneCall(c.energy);
        EXPECT_EQ(m.value, c.minimum);
        EXPECT_EQ(m.assignment, c.assignment);
    }
}

// 1 + 4 equals 2 + 3, so the term needs no capacity between x and y. It still adds one arc, with
// zero capacity both ways, whose tail is x and head is y. The minimum 1 is at x = y = 0.
TEST(BinaryEnergy, ModularTermStillAddsAZeroArcPair) {
    testhost::CallResult r = testhost::capture([] {
        BinaryEnergy e(mexErrMsgTxt);
        BinaryEnergy::Var x = e.addVariable();
        BinaryEnergy::Var y = e.addVariable();
        e.addTerm2(x, y, 1, 2, 3, 4);
        // An ASSERT inside the lambda returns only from the lambda, not from the test.
        ASSERT_EQ(e.arcCount(), 1u);
        EXPECT_EQ(e.minimize(), 1);
        std::vector<FlowArc*> arcs = outArcs(e, x);
        ASSERT_EQ(arcs.size(), 1u);
        EXPECT_EQ(BinaryEnergy::headOf(x, arcs[0]), y);
        EXPECT_EQ(arcs[0]->cap_forward, 0);
        EXPECT_EQ(arcs[0]->cap_backward, 0);
    });
    EXPECT_TRUE(r.ok) << r.message;
}

// Random regular energies against all 2^n assignments. The reported
// assignment attains the minimum, and its set of zeros (the source side) is
// the smallest: contained in the zeros of every minimizer.
void bruteForce(uint32_t seed, int count) {
    // At most 14 variables, so a full enumeration needs at most 2^14 calls of value, and the
    // shifts below stay inside 32 bits.
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> size(1, 14);
    std::uniform_int_distribution<int> cost(-6, 12);
    std::uniform_int_distribution<int> coin(0, 3);
    for (int round = 0; round < count; ++round) {
        SCOPED_TRACE("seed " + std::to_string(seed) + ", energy " + std::to_string(round));
        Energy energy;
        energy.num_vars = size(rng);
        const int n = energy.num_vars;
        // coin is nonzero three times in four, so about three quarters of the variables get a
        // unary term.
        for (int v = 0; v < n; ++v)
            if (coin(rng)) energy.unary.push_back({v, static_cast<EnergyValue>(cost(rng)), static_cast<EnergyValue>(cost(rng))});
        if (n > 1) {
            std::uniform_int_distribution<int> var(0, n - 1);
            int terms = std::uniform_int_distribution<int>(0, 3 * n)(rng);
            for (int t = 0; t < terms; ++t) {
                int x = var(rng), y = var(rng);
                // Self-pairs are dropped, so a round may add fewer than terms pairwise terms.
                if (x == y) continue;
                Term2 term{x, y, EnergyValue(cost(rng)), EnergyValue(cost(rng)), EnergyValue(cost(rng)), EnergyValue(cost(rng))};
                // Make it regular, sometimes exactly on the boundary.
                EnergyValue excess = term.e00 + term.e11 - term.e01 - term.e10;
                // Raising e01 by the excess lands exactly on e00 + e11 = e01 + e10. For example,
                // 5, 1, 2, 4 has excess 6, and e01 becomes 7, so 5 + 4 = 7 + 2. Sometimes a
                // further 0 to 3 is added above the boundary.
                if (excess > 0) term.e01 += excess + (coin(rng) ? EnergyValue(coin(rng)) : 0);
                // The overwrite keeps the term regular: 0 + 0 is at most twice a weight of 0 to 3.
                if (coin(rng) == 0) {  // a Potts or truncated-linear shaped term
                    term.e00 = term.e11 = 0;
                    term.e01 = term.e10 = EnergyValue(coin(rng));
                }
                energy.pairwise.push_back(term);
            }
        }
        double best = 1e300;
        for (uint32_t a = 0; a < (1u << n); ++a) best = std::min(best, energy.value(a));
        Minimized m = minimizeInOneCall(energy);
        ASSERT_EQ(m.value, best);
        ASSERT_EQ(energy.value(m.assignment), best);
        // The reported zeros, masked to n bits. For example, with n = 3 and assignment 0b101,
        // zeros is 0b010.
        uint32_t zeros = ~m.assignment & ((1u << n) - 1);
        for (uint32_t a = 0; a < (1u << n); ++a)
            if (energy.value(a) == best) {
                // Each minimizer must also be 0 wherever the reported one is 0.
                ASSERT_EQ(zeros & a, 0u) << "a minimizer sets a reported 0 to 1: " << a;
            }
    }
}

TEST(BinaryEnergy, RandomEnergiesMatchBruteForceFixedSeed) { bruteForce(2024u, 600); }

// The seed appears in every failure through the SCOPED_TRACE in bruteForce, so a failing draw can
// be rerun.
TEST(BinaryEnergy, RandomEnergiesMatchBruteForceFreshSeed) { bruteForce(std::random_device{}(), 300); }

struct Refused {
    std::string message;
};
// Throwing returns control to the test's try block instead of ending the captured call, so the
// object's state after the refusal can be inspected.
void throwingCallback(const char* message) { throw Refused{message}; }

TEST(BinaryEnergy, NonRegularTermIsRefusedBeforeAnyChange) {
    testhost::CallResult r = testhost::capture([] {
        BinaryEnergy e(throwingCallback);
        BinaryEnergy::Var x = e.addVariable();
        BinaryEnergy::Var y = e.addVariable();
        e.addTerm1(x, 2, 7);
        e.addTerm2(x, y, 0, 1, 1, 0);
        // These snapshots of the state are compared after the refused call to show that the
        // refusal changed nothing.
        EnergyValue flow = e.flowValue();
        EnergyValue rx = e.terminalResidual(x);
        EnergyValue ry = e.terminalResidual(y);
        const uint32_t arcs = e.arcCount();
        std::string message;
        try {
            e.addTerm2(x, y, 5, 1, 1, 0);  // B + C = 1 - 5 + 1 - 0 < 0
        } catch (const Refused& refused) {
            message = refused.message;
        }
        EXPECT_EQ(message, "Non-regular pairwise term: B + C >= 0 does not hold");
        EXPECT_EQ(e.flowValue(), flow);
        EXPECT_EQ(e.terminalResidual(x), rx);
        EXPECT_EQ(e.terminalResidual(y), ry);
        EXPECT_EQ(e.arcCount(), arcs);
        // x pays 2 at 0 and 7 at 1, and the regular term is 0 at x = y = 0, so the minimum is 2.
        EXPECT_EQ(e.minimize(), 2);
    });
    EXPECT_TRUE(r.ok) << r.message;

    // Through the host's callback the call ends with the message.
    size_t before = testhost::liveCallBlocks();
    r = testhost::capture([] {
        BinaryEnergy* e = BinaryEnergy::create(mexErrMsgTxt);
        BinaryEnergy::Var x = e->addVariable();
        // 1 + (-2) - 0 - 0 = -1, which is below zero.
        e->addTerm2(x, e->addVariable(), 0, 1, -2, 0);
    });
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "Non-regular pairwise term: B + C >= 0 does not hold");
    EXPECT_EQ(testhost::liveCallBlocks(), before);
}

// Any number of pairwise terms may name one variable. The first variable
// of a term is the tail of its arc, the second its head; unary terms add no
// arcs. 1025 was once past a per-node limit; 20000 spans many times the
// orphan lists' first block.
TEST(BinaryEnergy, ManyPairwiseTermsOnOneVariable) {
    struct Case {
        int terms;
        bool as_first;
    };
    for (const Case& c : std::vector<Case>{{1025, true}, {1025, false}, {20000, true}, {20000, false}}) {
        SCOPED_TRACE(std::to_string(c.terms) + (c.as_first ? " as first" : " as second"));
        testhost::CallResult r = testhost::capture([&] {
            BinaryEnergy e(mexErrMsgTxt);
            BinaryEnergy::Var hub = e.addVariable();
            // 3000 unary terms make the hub cost 3000 at 0 and 6000 at 1. Each new variable has no
            // unary term and can follow the hub for free, so the minimum is 3000 with the hub at
            // 0.
            for (int i = 0; i < 3000; ++i) e.addTerm1(hub, 1, 2);
            for (int i = 0; i < c.terms; ++i) {
                BinaryEnergy::Var v = e.addVariable();
                // as_first makes the hub the tail of every arc; otherwise it is the head of every
                // arc.
                if (c.as_first) e.addTerm2(hub, v, 0, 1, 1, 0);
                else e.addTerm2(v, hub, 0, 1, 1, 0);
            }
            EXPECT_EQ(e.minimize(), 3000);
            EXPECT_EQ(e.valueOf(hub), 0);
        });
        EXPECT_TRUE(r.ok) << r.message;
    }
}

}  // namespace
