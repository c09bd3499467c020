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

// Tables of three kinds: small integers (often irregular), truncated linear
// metrics nudged by a few float steps (at the tolerance's edge), and
// squared differences (irregular for expansion, regular for swap).
std::vector<float> randomTable(std::mt19937& rng, int L, int kind) {
    std::vector<float> t(static_cast<size_t>(L * L));
    for (int a = 0; a < L; ++a)
        for (int b = 0; b < L; ++b) {
            float v = 0;
            if (kind == 0) {
                v = static_cast<float>(rng() % 5);
            } else if (kind == 1) {
                const float metric = static_cast<float>(std::min(std::abs(a - b), 2)) * 1000.0f;
                const int steps = static_cast<int>(rng() % 41) - 20;
                v = metric * (1.0f + static_cast<float>(steps) * 1e-7f);
            } else {
                v = static_cast<float>((a - b) * (a - b));
            }
            t[static_cast<size_t>(a * L + b)] = v;
        }
    return t;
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
            const std::vector<float> t = randomTable(rng, L, trial % 3);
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
