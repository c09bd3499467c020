// The regularity checks against the moves themselves: on random small
// tables (integers, and metrics nudged around the moves' float tolerance),
// a table is reported for expansion (swap) exactly when some expansion
// (swap) move on a two-pixel grid refuses its pair, and labrixnew warns
// with Labrix:new:nonRegular exactly then, naming a case the moves refuse.
#include <cstdlib>
#include <random>
#include <string>

#include "optimizer/lumora.h"
#include "optimizer/regularity_check.h"
#include "support/labrix_testing.h"

namespace {

using labrixtest::create;
using labrixtest::expectError;
using labrixtest::gate;
using testhost::Array;
using testhost::CallResult;
using testhost::makeChar;
using testhost::makeDouble;
using testhost::makeSingle;

// S(a+1, b+1) = table[a * L + b], as a column-major L-by-L single array.
Array tableArray(const std::vector<float>& table, int L) {
    std::vector<float> colMajor(table.size());
    for (int a = 0; a < L; ++a)
        for (int b = 0; b < L; ++b) colMajor[static_cast<size_t>(b * L + a)] = table[static_cast<size_t>(a * L + b)];
    return makeSingle(colMajor, {static_cast<size_t>(L), static_cast<size_t>(L)});
}

// Whether the move refuses a 1-by-2 grid labelled (a, b), a on the left
// (first) pixel: mode 'e' expands on alpha, mode 'a' swaps alpha and beta.
bool moveRefuses(const std::vector<float>& table, int L, int a, int b, char mode, int alpha, int beta) {
    Array D = makeDouble(std::vector<double>(static_cast<size_t>(2 * L), 0.0), {static_cast<size_t>(L), 2});
    Array S = tableArray(table, L);
    Array name = makeChar("Labels"), labels = makeDouble({double(a), double(b)});
    CallResult made = create({D.get(), S.get(), name.get(), labels.get()});
    testhost::takePrinted();
    EXPECT_TRUE(made.ok) << made.message;
    Array m = makeChar(std::string(1, mode)), empty = makeDouble({}, {0, 0});
    Array first = makeDouble({double(alpha)}, {1, 1}), second = makeDouble({double(beta)}, {1, 1});
    CallResult r = mode == 'e' ? gate(1, {made.outputs[0].get(), m.get(), empty.get(), first.get()})
                               : gate(1, {made.outputs[0].get(), m.get(), first.get(), second.get()});
    Array c = makeChar("c");
    gate(1, {made.outputs[0].get(), c.get()});
    if (!r.ok) { EXPECT_NE(r.message.find("not regular"), std::string::npos) << r.message; }
    return !r.ok;
}

bool someExpansionRefuses(const std::vector<float>& table, int L) {
    for (int alpha = 0; alpha < L; ++alpha)
        for (int a = 0; a < L; ++a)
            for (int b = 0; b < L; ++b)
                if (a != alpha && b != alpha && moveRefuses(table, L, a, b, 'e', alpha, 0)) return true;
    return false;
}

bool someSwapRefuses(const std::vector<float>& table, int L) {
    for (int a = 0; a < L; ++a)
        for (int b = a + 1; b < L; ++b)
            if (moveRefuses(table, L, a, b, 'a', a, b)) return true;
    return false;
}

// Tables of four kinds: small integers (often irregular), truncated linear
// metrics nudged by a few float steps (at the tolerance's edge), squared
// differences (irregular for expansion, regular for swap), and functions of
// b - a nudged per difference (Toeplitz, which the check decides by
// differences, at the tolerance's edge and beyond it).
std::vector<float> randomTable(std::mt19937& rng, int L, int kind) {
    std::vector<float> t(static_cast<size_t>(L * L));
    std::vector<float> f(static_cast<size_t>(2 * L - 1));
    for (int d = -(L - 1); d <= L - 1; ++d) {
        const int steps = static_cast<int>(rng() % 61) - 30;
        const float metric = static_cast<float>(std::min(std::abs(d), 2)) * 1000.0f + (d < 0 ? 250.0f : 0.0f);
        f[static_cast<size_t>(d + L - 1)] = d == 0 ? 0.0f : metric * (1.0f + static_cast<float>(steps) * 1e-7f);
    }
    for (int a = 0; a < L; ++a)
        for (int b = 0; b < L; ++b) {
            float v = 0;
            if (kind == 0) {
                v = static_cast<float>(rng() % 5);
            } else if (kind == 1) {
                const float metric = static_cast<float>(std::min(std::abs(a - b), 2)) * 1000.0f;
                const int steps = static_cast<int>(rng() % 41) - 20;
                v = metric * (1.0f + static_cast<float>(steps) * 1e-7f);
            } else if (kind == 2) {
                v = static_cast<float>((a - b) * (a - b));
            } else {
                v = f[static_cast<size_t>(b - a + L - 1)];
            }
            t[static_cast<size_t>(a * L + b)] = v;
        }
    return t;
}

// The expansion check by its definition: every triple in scan order (alpha,
// then a, then b), the moves' acceptance test one term at a time.
bool referenceExpansionViolation(const std::vector<float>& t, int L, int32_t& alpha, int32_t& a, int32_t& b) {
    const auto V = [&](int i, int j) { return t[static_cast<size_t>(i * L + j)]; };
    for (int x = 0; x < L; ++x)
        for (int i = 0; i < L; ++i)
            for (int j = 0; j < L; ++j) {
                if (i == x || j == x) continue;
                const float A = V(x, x), B = V(x, j), C = V(i, x), D = V(i, j);
                const float s = (B - A) + (C - D);
                if (s >= 0 || !std::isfinite(s)) continue;
                const float scale = std::fabs(A) + std::fabs(B) + std::fabs(C) + std::fabs(D);
                if (-s <= 1e-6f * scale) continue;
                alpha = x;
                a = i;
                b = j;
                return true;
            }
    return false;
}

class RegularityTest : public labrixtest::LeakChecked {};

TEST_F(RegularityTest, ChecksAgreeWithTheMovesOnRandomTables) {
    const unsigned seed = std::random_device{}();
    int tolerated = 0;
    for (unsigned s : {1u, 2u, seed}) {
        SCOPED_TRACE("seed " + std::to_string(s));
        std::mt19937 rng(s);
        for (int trial = 0; trial < 60; ++trial) {
            const int L = 2 + static_cast<int>(rng() % 3);
            const std::vector<float> t = randomTable(rng, L, trial % 4);
            int32_t alpha = -1, a = -1, b = -1;
            const bool expansionFound = findExpansionViolation(t.data(), L, alpha, a, b);
            ASSERT_EQ(expansionFound, someExpansionRefuses(t, L)) << "trial " << trial;
            if (expansionFound) { EXPECT_TRUE(moveRefuses(t, L, a, b, 'e', alpha, 0)); }
            // Tables that only the tolerance keeps regular show that the
            // cases reach the tolerance's edge.
            bool strictlyIrregular = false;
            for (int x = 0; x < L; ++x)
                for (int y = 0; y < L; ++y)
                    for (int z = 0; z < L; ++z) {
                        const auto V = [&](int i, int j) { return t[static_cast<size_t>(i * L + j)]; };
                        if (y != x && z != x && V(x, z) + V(y, x) - V(x, x) - V(y, z) < 0) strictlyIrregular = true;
                    }
            tolerated += strictlyIrregular && !expansionFound;
            const bool swapFound = findSwapViolation(t.data(), L, a, b);
            ASSERT_EQ(swapFound, someSwapRefuses(t, L)) << "trial " << trial;
            if (swapFound) { EXPECT_TRUE(expansionFound); }  // a swap violation is an expansion one
        }
    }
    EXPECT_GT(tolerated, 0);
}

// The check's shortcuts (Toeplitz tables by differences, rows of the full
// scan tested several at once) name exactly the triple that the scan by the
// definition names, on tables of up to 40 labels: every kind above, tables
// with one entry broken (Toeplitz but for it, so the full scan runs and
// stops late), zeros of either sign, and entries beyond the float range's
// sums (accepted, as the moves accept them).
TEST_F(RegularityTest, ExpansionCheckNamesTheTripleOfTheScanByDefinition) {
    const unsigned seed = std::random_device{}();
    int refused = 0, regular = 0;
    for (unsigned s : {5u, 6u, seed}) {
        SCOPED_TRACE("seed " + std::to_string(s));
        std::mt19937 rng(s);
        for (int trial = 0; trial < 400; ++trial) {
            const int L = 2 + static_cast<int>(rng() % 39);
            std::vector<float> t = randomTable(rng, L, trial % 4);
            const int variant = trial % 5;
            const size_t at = static_cast<size_t>(rng() % static_cast<unsigned>(L * L));
            if (variant == 1) t[at] += 1.0f + static_cast<float>(rng() % 3000);         // broken entry
            if (variant == 2) t[at] = -t[at];                                            // -0 on the diagonal
            if (variant == 3) t[at] = (rng() % 2 ? 1 : -1) * 3e38f;                       // sums overflow
            if (variant == 4 && L > 2) t[static_cast<size_t>(L * L - 1)] -= 0.5f;          // late, near the end
            SCOPED_TRACE("trial " + std::to_string(trial) + ", L " + std::to_string(L));
            int32_t ra = -1, ri = -1, rj = -1, ca = -1, ci = -1, cj = -1;
            const bool expected = referenceExpansionViolation(t, L, ra, ri, rj);
            ASSERT_EQ(findExpansionViolation(t.data(), L, ca, ci, cj), expected);
            if (expected) {
                EXPECT_EQ(std::vector<int32_t>({ca, ci, cj}), std::vector<int32_t>({ra, ri, rj}));
                ++refused;
            } else {
                ++regular;
            }
        }
    }
    EXPECT_GT(refused, 100);
    EXPECT_GT(regular, 100);
    // Toeplitz tables refused first at a late alpha k: f(d) is 1 for d >= k,
    // 10 for 0 < d < k, 100 for d < 0, and 2.5 at one m >= 2k, so only
    // pairs (u, m - u) with u >= k break the triangle f(u) + f(v) >= f(u + v);
    // and the same transposed (pairs with u, v < 0).
    std::mt19937 rng(seed);
    for (int trial = 0; trial < 200; ++trial) {
        const int L = 5 + static_cast<int>(rng() % 36);
        const int k = 1 + static_cast<int>(rng() % static_cast<unsigned>((L - 1) / 2));
        const int m = 2 * k + static_cast<int>(rng() % static_cast<unsigned>(L - 2 * k));
        std::vector<float> t(static_cast<size_t>(L * L));
        for (int a = 0; a < L; ++a)
            for (int b = 0; b < L; ++b) {
                const int d = trial % 2 ? a - b : b - a;
                t[static_cast<size_t>(a * L + b)] = d == 0 ? 0.0f : d < 0 ? 100.0f : d == m ? 2.5f : d < k ? 10.0f : 1.0f;
            }
        SCOPED_TRACE("late trial " + std::to_string(trial) + ", L " + std::to_string(L) + ", k " + std::to_string(k) +
                     ", m " + std::to_string(m));
        int32_t ra = -1, ri = -1, rj = -1, ca = -1, ci = -1, cj = -1;
        ASSERT_TRUE(referenceExpansionViolation(t, L, ra, ri, rj));
        EXPECT_EQ(ra, k);
        ASSERT_TRUE(findExpansionViolation(t.data(), L, ca, ci, cj));
        EXPECT_EQ(std::vector<int32_t>({ca, ci, cj}), std::vector<int32_t>({ra, ri, rj}));
    }
}

// A long check polls for interrupts: labrixnew then ends with
// Labrix:interrupted and leaves nothing behind; the next call works.
TEST_F(RegularityTest, AnInterruptEndsTheCheckOfALargeTable) {
    const int L = 300;
    std::vector<float> metric(static_cast<size_t>(L * L)), potts(static_cast<size_t>(L * L));
    std::vector<double> x(L);
    for (int k = 1; k < L; ++k) x[static_cast<size_t>(k)] = x[static_cast<size_t>(k - 1)] + 1 + k % 3;
    for (int a = 0; a < L; ++a)
        for (int b = 0; b < L; ++b) {
            metric[static_cast<size_t>(a * L + b)] = static_cast<float>(std::fabs(x[static_cast<size_t>(a)] - x[static_cast<size_t>(b)]));
            potts[static_cast<size_t>(a * L + b)] = a == b ? 0.0f : 1.0f;
        }
    Array D = makeDouble(std::vector<double>(static_cast<size_t>(2 * L), 0.0), {static_cast<size_t>(L), 2});
    for (const std::vector<float>* table : {&metric, &potts}) {
        SCOPED_TRACE(table == &metric ? "metric on a line (the full scan)" : "Potts (by differences)");
        Array S = tableArray(*table, L);
        const long before = testhost::pollCount();
        CallResult whole = create({D.get(), S.get()});
        ASSERT_TRUE(whole.ok) << whole.message;
        EXPECT_EQ(testhost::takePrinted(), "");
        const long polls = testhost::pollCount() - before;
        EXPECT_GE(polls, L);  // at least once per label of the scan
        HandleTable::destroyAll();
        for (long at : {1L, polls / 2, polls}) {
            SCOPED_TRACE("interrupt at poll " + std::to_string(at));
            testhost::interruptAtPoll(at);
            CallResult r = create({D.get(), S.get()});
            testhost::interruptAtPoll(0);
            expectError(r, "Labrix:interrupted", "Interrupted: no object was built");
            EXPECT_EQ(HandleTable::liveObjects(), 0u);
            EXPECT_EQ(testhost::livePersistentBlocks(), 0u);
        }
        ASSERT_TRUE(create({D.get(), S.get()}).ok);
        HandleTable::destroyAll();
    }
}

TEST_F(RegularityTest, CreationWarnsOnlyForTablesAMoveRefuses) {
    struct Case {
        const char* name;
        std::vector<float> table;  // row a, column b: V(a, b)
        const char* part;          // in the warning; null: no warning
    };
    const int L = 3;
    const std::vector<Case> cases = {
        {"Potts", {0, 1, 1, 1, 0, 1, 1, 1, 0}, nullptr},
        {"truncated linear", {0, 1, 2, 1, 0, 1, 2, 1, 0}, nullptr},
        {"asymmetric but regular", {0, 0.5f, 1, 2, 0.5f, 1, 4, 2.5f, 1}, nullptr},  // metric + a - b / 2
        {"within the tolerance", {0, 1000, 2000.001f, 1000, 0, 1000, 2000, 1000, 0}, nullptr},
        {"squared differences", {0, 1, 4, 1, 0, 1, 4, 1, 0},
         "S is not regular for expansion: for alpha = 1 and a neighbour pair labelled (0, 2), S(2,2) + S(1,3) = 4 "
         "is more than S(2,3) + S(1,2) = 2, so the expansion move on label 1 will refuse"},
        {"negative off the diagonal", {0, -1, 0, -1, 0, 0, 0, 0, 0},
         "S is not regular for swap (nor for expansion): for labels 0 and 1, S(1,1) + S(2,2) = 0 is more than "
         "S(1,2) + S(2,1) = -2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Array D = makeDouble(std::vector<double>(6, 0.0), {3, 2});
        Array S = tableArray(c.table, L);
        CallResult r = create({D.get(), S.get()});
        ASSERT_TRUE(r.ok) << r.message;
        const std::string printed = testhost::takePrinted();
        if (!c.part) {
            EXPECT_EQ(printed, "");
        } else {
            EXPECT_NE(printed.find("Warning (Labrix:new:nonRegular): "), std::string::npos) << printed;
            EXPECT_NE(printed.find(c.part), std::string::npos) << printed;
            EXPECT_NE(printed.find("truncated linear cost min(abs(a-b), T)"), std::string::npos) << printed;
        }
        // A problem without neighbour pairs meets no pair term: no warning.
        Array D1 = makeDouble(std::vector<double>(3, 0.0), {3, 1});
        ASSERT_TRUE(create({D1.get(), S.get()}).ok);
        EXPECT_EQ(testhost::takePrinted(), "");
        HandleTable::destroyAll();
    }
}

TEST_F(RegularityTest, WarningChangesNoResult) {
    // An object built through labrixnew (which warns) and one built from the
    // same costs through the core (which never warns) give the same swap and
    // expansion results: the warning only reports.
    const int L = 3, W = 4;
    const std::vector<float> table = {0, 1, 4, 1, 0, 1, 4, 1, 0};
    const std::vector<float> data = {0, 3, 3, 3, 0, 3, 3, 3, 0, 1, 0, 1};
    Array D = makeSingle(data, {3, 4});
    Array S = tableArray(table, L);
    Array order = makeChar("RandomOrder"), off = makeDouble({0}, {1, 1});
    for (char mode : {'a', 'e'}) {
        SCOPED_TRACE(mode);
        CallResult r = create({D.get(), S.get(), order.get(), off.get()});
        ASSERT_TRUE(r.ok);
        EXPECT_NE(testhost::takePrinted().find("Labrix:new:nonRegular"), std::string::npos);
        Array m = makeChar(std::string(1, mode)), one = makeDouble({1}, {1, 1});
        CallResult moved = gate(2, {r.outputs[0].get(), m.get(), one.get()});
        Lumora* plain = nullptr;
        CallResult direct = testhost::capture([&] {
            plain = new Lumora(W, 1, L, 1, 1);
            plain->setData(data.data());
            plain->setSmoothness(table.data());
            plain->setRandomLabelOrder(false);
            if (mode == 'a') plain->swapPass();
            else plain->expansionPass();
        });
        EXPECT_EQ(moved.ok, direct.ok);
        EXPECT_EQ(moved.id, direct.id);
        if (moved.ok) {
            std::vector<double> expected(plain->labels(), plain->labels() + W);
            EXPECT_EQ(testhost::valuesOf(moved.outputs[1].get()), expected);
        }
        delete plain;
        HandleTable::destroyAll();
    }
}

}  // namespace
