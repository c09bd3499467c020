/*
 * Builds the brute-force reference for the move tests: random and integer problems, a Lumora
 * object carrying the same costs, and the energy of a labelling summed pair by pair in the
 * orientation the header describes. makeObject stores the problem in a file-level pointer that the
 * plain cost callbacks read, so that problem must outlive the object, and the latest call wins.
 * bestExpansion, bestSwap, bestSubset and smallestBest try all 2^n labellings of a move's n
 * variable pixels and score each with problemEnergy. The allowedBy functions then check that a
 * result stays within what the move permits.
 */
#include "move_reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>

#include "host_call.h"
#include "optimizer/move_profile.h"

namespace {

// Read by every cost callback below and set only by makeObject; a callback run before the first
// makeObject would dereference null.
const MoveProblem* g_problem = nullptr;

// Scales that make the function forms depend on the pixel order and on the
// pair's position, so a swapped argument shows.
float pixelScale(int32_t p1, int32_t p2) { return 1.0f + 0.25f * static_cast<float>((p1 * 3 + p2 * 5) % 4); }
// Example: horzScale(1, 0) is 1 + 0.5 * (1 % 3) = 1.5, while horzScale(0, 1) is 1 + 0.5 * 2 = 2.0.
float horzScale(int32_t x, int32_t y) { return 1.0f + 0.5f * static_cast<float>((x + 2 * y) % 3); }
float vertScale(int32_t x, int32_t y) { return 1.0f + 0.75f * static_cast<float>((2 * x + y) % 2); }

// Reads element b * L + a, so the callbacks below see the table with the second label selecting
// the row.
float tableAt(const MoveProblem& m, int32_t a, int32_t b) { return m.table[a + b * m.L]; }

// Same p * L + l layout as m.data, so every data form yields the energy problemEnergy sums from
// the table.
EnergyValue dataFn(int32_t p, int32_t l) { return g_problem->data[p * g_problem->L + l]; }
EnergyValue dataFnXY(int32_t x, int32_t y, int32_t l) {
    // Maps (x, y) to pixel x + y * W.
    return g_problem->data[(x + y * g_problem->W) * g_problem->L + l];
}
// With smoothFn(v, u, f[v], f[u]) as gridSmoothness calls it, tableAt reads f[u] * L + f[v], the
// same element entryOf(f[u], f[v]) gives.
EnergyValue smoothFn(int32_t p1, int32_t p2, int32_t l1, int32_t l2) {
    return tableAt(*g_problem, l1, l2) * pixelScale(p1, p2);
}
EnergyValue horzFn(int32_t x, int32_t y, int32_t l1, int32_t l2) {
    return tableAt(*g_problem, l1, l2) * horzScale(x, y);
}
EnergyValue vertFn(int32_t x, int32_t y, int32_t l1, int32_t l2) {
    return tableAt(*g_problem, l1, l2) * vertScale(x, y);
}

// Table element of the first pixel's label row and the second's column, as
// the object stores it (row-major, row = first pixel's label).
float entryOf(const MoveProblem& m, int32_t first, int32_t second) { return m.table[first * m.L + second]; }

// Example with W = 3, H = 2: u = 4 gives x = 1, y = 1; the modulo by H keeps y within the slice
// for volume pixels.
double gridSmoothness(const MoveProblem& m, const std::vector<int32_t>& f) {
    double e = 0;
    for (const GridPairRef& pr : referencePairs(m)) {
        const int32_t u = pr.first, v = pr.second;
        const int32_t x = u % m.W, y = (u / m.W) % m.H;
        switch (m.smooth_form) {
            case SmoothForm::Table:
            case SmoothForm::WeightedTable:
                e += static_cast<double>(entryOf(m, f[u], f[v])) * pr.weight;
                break;
            case SmoothForm::PixelFn: e += smoothFn(v, u, f[v], f[u]); break;
            // k == 0 is the step (1, 0, 0) and k == 1 the step (0, 1, 0), so the choice assumes a
            // four-connected 2-D grid. The pixel and coordinate forms use no pair weight.
            case SmoothForm::CoordFns: e += (pr.k == 0 ? horzFn : vertFn)(x, y, f[v], f[u]); break;
        }
    }
    return e;
}

// Self pairs add nothing, and a pair listed twice adds twice. Every form except PixelFn takes the
// weighted table branch.
double graphSmoothness(const MoveProblem& m, const std::vector<int32_t>& f) {
    double e = 0;
    for (const GraphPair& g : m.pairs) {
        if (g.p == g.q) continue;
        const int32_t hi = std::max(g.p, g.q), lo = std::min(g.p, g.q);
        if (m.smooth_form == SmoothForm::PixelFn) e += smoothFn(lo, hi, f[lo], f[hi]);
        else e += static_cast<double>(entryOf(m, f[hi], f[lo])) * g.w;
    }
    return e;
}

// Only listed pixels whose label is not already alpha become variables; a pixel listed twice is
// still one variable.
std::vector<bool> subsetActive(const MoveProblem& m, int32_t alpha, const std::vector<int32_t>& list) {
    std::vector<bool> active(m.N, false);
    for (int32_t p : list)
        if (m.labels[p] != alpha) active[p] = true;
    return active;
}

// Enumerates every labelling in which each variable pixel takes one of its
// two choices; returns the least energy.
template <class Choices>
double enumerate(const MoveProblem& m, const std::vector<int32_t>& vars, Choices choice) {
    // Starts at infinity so the first labelling always wins; with no variables the single pass
    // scores m.labels unchanged. n must stay below 32 for the shift.
    double best = INFINITY;
    std::vector<int32_t> f = m.labels;
    const size_t n = vars.size();
    for (uint32_t bits = 0; bits < (1u << n); ++bits) {
        // Bit i of bits picks the choice of vars[i]; with vars {2, 5} and bits = 2, pixel 2 takes
        // choice 0 and pixel 5 takes choice 1.
        for (size_t i = 0; i < n; ++i) f[vars[i]] = choice(vars[i], (bits >> i) & 1u);
        best = std::min(best, problemEnergy(m, f));
    }
    return best;
}

// The labelling whose variables take their first choice (bit 0) exactly
// where every labelling of least energy has them take it.
template <class Choices>
std::vector<int32_t> smallestOfLeast(const MoveProblem& m, const std::vector<int32_t>& vars, Choices choice) {
    const size_t n = vars.size();
    std::vector<int32_t> f = m.labels;
    double best = INFINITY;
    // A strictly lower energy resets ones to that labelling, and a tie ORs it in. With 0b01 and
    // then 0b10 both at the least energy, ones ends as 0b11. Ties use exact equality, hence the
    // header's integer-cost condition.
    uint32_t ones = 0;  // the bits 1 in some labelling of least energy
    for (uint32_t bits = 0; bits < (1u << n); ++bits) {
        for (size_t i = 0; i < n; ++i) f[vars[i]] = choice(vars[i], (bits >> i) & 1u);
        const double e = problemEnergy(m, f);
        if (e < best) {
            best = e;
            ones = bits;
        } else if (e == best) {
            ones |= bits;
        }
    }
    for (size_t i = 0; i < n; ++i) f[vars[i]] = choice(vars[i], (ones >> i) & 1u);
    return f;
}

// Bit 0 sends the pixel to alpha and bit 1 keeps its current label; pixels already at alpha are
// fixed.
std::vector<int32_t> expansionVars(const MoveProblem& m, int32_t alpha) {
    std::vector<int32_t> vars;
    for (int32_t p = 0; p < m.N; ++p)
        if (m.labels[p] != alpha) vars.push_back(p);
    return vars;
}

// Each pixel currently at alpha or beta becomes a variable taking alpha (bit 0) or beta (bit 1);
// all other pixels stay fixed.
std::vector<int32_t> swapVars(const MoveProblem& m, int32_t alpha, int32_t beta) {
    std::vector<int32_t> vars;
    for (int32_t p = 0; p < m.N; ++p)
        if (m.labels[p] == alpha || m.labels[p] == beta) vars.push_back(p);
    return vars;
}

}  // namespace

// A quasi-metric of integers (zero diagonal, triangle inequality, different
// slopes up and down, truncated), so every move is regular and the table is
// asymmetric.
std::vector<float> truncatedTable(std::mt19937& rng, int32_t L) {
    // up and down fall in 1..4 and cap in 2..4. Example: up = 2, down = 1, cap = 3 gives t[0 * L +
    // 4] = 2 * 3 = 6 but t[4 * L + 0] = 1 * 3 = 3.
    const int up = 1 + static_cast<int>(rng() % 4);
    const int down = 1 + static_cast<int>(rng() % 4);
    const int cap = 2 + static_cast<int>(rng() % 3);
    std::vector<float> t(static_cast<size_t>(L * L));
    for (int32_t a = 0; a < L; ++a)
        for (int32_t b = 0; b < L; ++b) {
            const int d = b - a;
            t[static_cast<size_t>(a * L + b)] = static_cast<float>(d > 0 ? up * std::min(d, cap) : down * std::min(-d, cap));
        }
    return t;
}

long variablesOf(const std::function<void()>& body) {
    MoveProfile profile;
    // The profile is active only while body runs; clearing it afterwards stops later moves from
    // writing to this local once it is gone.
    MoveProfile::active() = &profile;
    EXPECT_TRUE(testhost::capture(body).ok);
    MoveProfile::active() = nullptr;
    return profile.variables;
}

// 4 and 8 give two and four 2-D steps; any other value is read as a volume with 3, 9 or 13 steps.
// Each step points forward, so every neighbour pair arises from one pixel only.
std::vector<GridStepRef> referenceSteps(int32_t connectivity) {
    std::vector<GridStepRef> steps;
    if (connectivity == 4 || connectivity == 8) {
        steps = {{1, 0, 0}, {0, 1, 0}};
        if (connectivity == 8) steps.insert(steps.end(), {{1, 1, 0}, {-1, 1, 0}});
        return steps;
    }
    steps = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    if (connectivity >= 18)
        steps.insert(steps.end(), {{1, 1, 0}, {-1, 1, 0}, {1, 0, 1}, {-1, 0, 1}, {0, 1, 1}, {0, -1, 1}});
    if (connectivity == 26) steps.insert(steps.end(), {{1, 1, 1}, {-1, 1, 1}, {1, -1, 1}, {-1, -1, 1}});
    return steps;
}

// The weight pair k of pixel u gets: given, or by default.
static float referenceWeight(const MoveProblem& m, int32_t u, int32_t k, const std::vector<GridStepRef>& steps) {
    // Given weights come from pair_weights at k * N + u when that array is filled, otherwise from
    // hw (k == 0) or vw.
    if (m.smooth_form == SmoothForm::WeightedTable) {
        if (!m.pair_weights.empty()) return m.pair_weights[static_cast<size_t>(k) * m.N + u];
        return k == 0 ? m.hw[u] : m.vw[u];
    }
    const GridStepRef s = steps[static_cast<size_t>(k)];
    // The default depends on how many axes the step moves along: 2 gives 1/sqrt(2), rounded to
    // float.
    const int nonzero = (s.dx != 0) + (s.dy != 0) + (s.dz != 0);
    return nonzero == 1 ? 1.0f : static_cast<float>(1 / std::sqrt(static_cast<double>(nonzero)));
}

std::vector<GridPairRef> referencePairs(const MoveProblem& m) {
    std::vector<GridPairRef> pairs;
    const std::vector<GridStepRef> steps = referenceSteps(m.connectivity);
    for (int32_t u = 0; u < m.N; ++u) {
        // Example: W = 3, H = 2, u = 7 gives x = 1, y = (7 / 3) % 2 = 0, z = 7 / 6 = 1.
        const int32_t x = u % m.W, y = (u / m.W) % m.H, z = u / (m.W * m.H);
        for (size_t k = 0; k < steps.size(); ++k) {
            const int32_t x2 = x + steps[k].dx, y2 = y + steps[k].dy, z2 = z + steps[k].dz;
            // A step that leaves the grid is skipped, yet k keeps its step number, so border
            // pixels have fewer pairs with the same k values.
            if (x2 < 0 || x2 >= m.W || y2 < 0 || y2 >= m.H || z2 < 0 || z2 >= m.Z) continue;
            pairs.push_back({u, x2 + m.W * (y2 + m.H * z2), static_cast<int32_t>(k),
                             referenceWeight(m, u, static_cast<int32_t>(k), steps)});
        }
    }
    return pairs;
}


MoveProblem integerProblem(std::mt19937& rng, bool grid, DataForm data, SmoothForm smooth, int32_t W, int32_t H,
                           int32_t L, int32_t Z, int32_t connectivity) {
    MoveProblem m;
    m.grid = grid;
    m.W = W;
    m.H = H;
    m.Z = Z;
    m.connectivity = connectivity;
    m.N = W * H * Z;
    m.L = L;
    m.data_form = data;
    m.smooth_form = smooth;
    m.data.resize(static_cast<size_t>(m.N * L));
    for (float& d : m.data) d = static_cast<float>(rng() % 24);
    m.table = truncatedTable(rng, L);
    if (smooth == SmoothForm::WeightedTable) {
        if (connectivity == 4 && Z == 1) {
            m.hw.resize(static_cast<size_t>(m.N));
            m.vw.resize(static_cast<size_t>(m.N));
            for (float& w : m.hw) w = static_cast<float>(rng() % 4);
            for (float& w : m.vw) w = static_cast<float>(rng() % 4);
        } else {
            // Sized for every step of every pixel, including steps that leave the grid, so the k *
            // N + u index in referenceWeight stays in range.
            m.pair_weights.resize(referenceSteps(connectivity).size() * static_cast<size_t>(m.N));
            for (float& w : m.pair_weights) w = static_cast<float>(rng() % 4);
        }
    }
    if (!grid) {
        // A k-nearest-neighbour-like graph: each pixel to a few others
        // nearby in index, in both orders, some pairs listed twice.
        for (int32_t p = 0; p < m.N; ++p)
            for (int k = 0; k < 3; ++k) {
                // q lies between p + 1 and p + 9 modulo N. It equals p only when N divides the
                // offset, and that case is skipped.
                const int32_t q = static_cast<int32_t>((p + 1 + rng() % 9) % m.N);
                if (q == p) continue;
                const float w = static_cast<float>(1 + rng() % 3);
                if (rng() % 2) m.pairs.push_back({p, q, w});
                else m.pairs.push_back({q, p, w});
            }
    }
    m.labels.resize(static_cast<size_t>(m.N));
    for (int32_t& l : m.labels) l = static_cast<int32_t>(rng() % static_cast<unsigned>(L));
    return m;
}

std::string MoveProblem::describe() const {
    std::ostringstream s;
    s << (grid ? "grid " : "graph ") << W << "x" << H << "x" << Z << " connectivity " << connectivity << " N=" << N << " L=" << L << " data="
      << static_cast<int>(data_form) << " smooth=" << static_cast<int>(smooth_form) << " labels=";
    // Labels are written with no separator between them.
    for (int32_t l : labels) s << l;
    return s.str();
}

MoveProblem randomProblem(std::mt19937& rng, bool grid, DataForm data, SmoothForm smooth, int32_t connectivity) {
    std::uniform_int_distribution<int> pick(0, 1 << 20);
    // pick includes 2^20, so uniform spans [lo, hi] inclusive.
    auto uniform = [&](float lo, float hi) { return lo + (hi - lo) * static_cast<float>(pick(rng)) / (1 << 20); };
    MoveProblem m;
    m.grid = grid;
    m.data_form = data;
    m.smooth_form = smooth;
    m.L = 2 + pick(rng) % 3;
    m.connectivity = connectivity;
    if (grid && (connectivity == 4 || connectivity == 8)) {
        // The 2-D shapes hold at most 12 pixels and leave Z at its default of 1.
        static const int32_t shapes[][2] = {{3, 3}, {4, 3}, {2, 5}, {1, 6}, {6, 1}, {3, 4}, {2, 2}};
        const auto& s = shapes[pick(rng) % 7];
        m.W = s[0];
        m.H = s[1];
        m.N = m.W * m.H;
    } else if (grid) {
        static const int32_t shapes[][3] = {{2, 2, 2}, {3, 2, 2}, {2, 3, 2}, {2, 2, 3}, {1, 3, 3},
                                            {3, 1, 3}, {3, 3, 1}, {1, 1, 6}, {2, 1, 5}, {3, 2, 1}};
        const auto& s = shapes[pick(rng) % 10];
        m.W = s[0];
        m.H = s[1];
        m.Z = s[2];
        m.N = m.W * m.H * m.Z;
    } else {
        m.N = 3 + pick(rng) % 8;
        // Between N and 2N + 1 random pairs; a pair may join a pixel to itself, which
        // graphSmoothness ignores.
        const int32_t count = m.N + pick(rng) % (m.N + 2);
        for (int32_t k = 0; k < count; ++k)
            m.pairs.push_back({pick(rng) % m.N, pick(rng) % m.N, uniform(0.5f, 2.0f)});
        if (!m.pairs.empty() && pick(rng) % 2) m.pairs.push_back(m.pairs.front());  // a pair stored twice
    }
    m.data.resize(static_cast<size_t>(m.N * m.L));
    for (float& d : m.data) d = std::round(uniform(0, 6) * 4) / 4;  // quarter steps, so ties happen
    // Quasi-metric by shortest paths over random asymmetric arc lengths.
    std::vector<double> d(static_cast<size_t>(m.L * m.L));
    // Off-diagonal arc lengths lie in [0.5, 4] and the diagonal is 0.
    for (int32_t a = 0; a < m.L; ++a)
        for (int32_t b = 0; b < m.L; ++b) d[a + b * m.L] = a == b ? 0 : uniform(0.5f, 4.0f);
    // Floyd–Warshall closure through each intermediate label k, which enforces the triangle
    // inequality while keeping the diagonal at zero.
    for (int32_t k = 0; k < m.L; ++k)
        for (int32_t a = 0; a < m.L; ++a)
            for (int32_t b = 0; b < m.L; ++b)
                d[a + b * m.L] = std::min(d[a + b * m.L], d[a + k * m.L] + d[k + b * m.L]);
    // Half the time cap is infinite and the table stays untruncated.
    const double cap = pick(rng) % 2 ? uniform(1.0f, 3.0f) : INFINITY;
    m.table.resize(d.size());
    for (size_t i = 0; i < d.size(); ++i) m.table[i] = static_cast<float>(std::min(d[i], cap));
    // The test does not check grid, so a general graph with WeightedTable and the default
    // connectivity also gets hw and vw.
    if (smooth == SmoothForm::WeightedTable && connectivity == 4) {
        m.hw.resize(m.N);
        m.vw.resize(m.N);
        for (float& w : m.hw) w = uniform(0.25f, 3.0f);
        for (float& w : m.vw) w = uniform(0.25f, 3.0f);
    } else if (smooth == SmoothForm::WeightedTable) {
        m.pair_weights.resize(referenceSteps(connectivity).size() * static_cast<size_t>(m.N));
        for (float& w : m.pair_weights) w = uniform(0.25f, 3.0f);
    }
    m.labels.resize(m.N);
    for (int32_t& l : m.labels) l = pick(rng) % m.L;
    return m;
}

Lumora* makeObject(const MoveProblem& m) {
    // Must come before any cost callback can run, since all of them read g_problem.
    g_problem = &m;
    Lumora* o = m.grid ? new Lumora(m.W, m.H, m.Z, m.connectivity, m.L, 1, 1) : new Lumora(m.N, m.L, 1, 1);
    for (const GraphPair& g : m.pairs) o->setNeighbors(g.p, g.q, g.w);
    o->setAllLabels(m.labels.data());
    switch (m.data_form) {
        case DataForm::Table: o->setData(m.data.data()); break;
        // The casts select the callback overloads of setData and setSmoothness.
        case DataForm::PixelFn: o->setData(static_cast<DataCostFn>(dataFn)); break;
        case DataForm::CoordFn: o->setData(static_cast<DataCostFnXY>(dataFnXY)); break;
    }
    switch (m.smooth_form) {
        case SmoothForm::Table: o->setSmoothness(m.table.data()); break;
        case SmoothForm::WeightedTable:
            if (m.pair_weights.empty()) o->setSmoothness(m.table.data(), m.hw.data(), m.vw.data());
            else o->setSmoothness(m.table.data(), m.pair_weights.data());
            break;
        case SmoothForm::PixelFn: o->setSmoothness(static_cast<SmoothCostFn>(smoothFn)); break;
        case SmoothForm::CoordFns: o->setSmoothness(horzFn, vertFn); break;
    }
    if (!m.label_costs.empty()) o->setLabelCosts(m.label_costs.data());
    // Keeps the object's label order deterministic.
    o->setRandomLabelOrder(false);
    return o;
}

// Each used label is charged once, however many pixels use it: f = {0, 0, 2} with costs {1, 5, 3}
// gives 4.
double labelCostOf(const MoveProblem& m, const std::vector<int32_t>& f) {
    if (m.label_costs.empty()) return 0;
    std::vector<bool> used(static_cast<size_t>(m.L), false);
    for (int32_t l : f) used[static_cast<size_t>(l)] = true;
    double e = 0;
    for (int32_t l = 0; l < m.L; ++l)
        if (used[static_cast<size_t>(l)]) e += m.label_costs[static_cast<size_t>(l)];
    return e;
}

double problemEnergy(const MoveProblem& m, const std::vector<int32_t>& f) {
    double e = 0;
    // Data costs always come from m.data, because the data callbacks read that same array.
    for (int32_t p = 0; p < m.N; ++p) e += m.data[p * m.L + f[p]];
    return e + (m.grid ? gridSmoothness(m, f) : graphSmoothness(m, f)) + labelCostOf(m, f);
}

void addLabelCosts(std::mt19937& rng, MoveProblem& m, int max) {
    m.label_costs.resize(static_cast<size_t>(m.L));
    // A label is zero when the first draw is divisible by 3, and can also be zero from the second
    // draw.
    for (float& h : m.label_costs) h = rng() % 3 == 0 ? 0.0f : static_cast<float>(rng() % static_cast<unsigned>(max + 1));
}

double bestExpansion(const MoveProblem& m, int32_t alpha) {
    return enumerate(
        m, expansionVars(m, alpha), [&](int32_t p, uint32_t bit) { return bit ? m.labels[p] : alpha; });
}

double bestSwap(const MoveProblem& m, int32_t alpha, int32_t beta) {
    return enumerate(
        m, swapVars(m, alpha, beta), [&](int32_t, uint32_t bit) { return bit ? beta : alpha; });
}

// Variables are in pixel index order, whatever the order of list.
static std::vector<int32_t> subsetVars(const MoveProblem& m, int32_t alpha, const std::vector<int32_t>& list) {
    std::vector<int32_t> vars;
    const std::vector<bool> active = subsetActive(m, alpha, list);
    for (int32_t p = 0; p < m.N; ++p)
        if (active[p]) vars.push_back(p);
    return vars;
}

double bestSubset(const MoveProblem& m, int32_t alpha, const std::vector<int32_t>& list) {
    return enumerate(
        m, subsetVars(m, alpha, list), [&](int32_t p, uint32_t bit) { return bit ? m.labels[p] : alpha; });
}

// beta is read only by the swap and list only by the subset move.
void runMove(Lumora& object, Move move, int32_t alpha, int32_t beta, const std::vector<int32_t>& list) {
    switch (move) {
        case Move::Expansion: object.expansionMove(alpha); break;
        case Move::Swap: object.swapMove(alpha, beta); break;
        case Move::Subset: object.expandOnLabelAt(alpha, list.data(), static_cast<int32_t>(list.size())); break;
    }
}

std::vector<int32_t> smallestBest(const MoveProblem& m, Move move, int32_t alpha, int32_t beta,
                                  const std::vector<int32_t>& list) {
    switch (move) {
        case Move::Expansion:
            return smallestOfLeast(m, expansionVars(m, alpha),
                                   [&](int32_t p, uint32_t bit) { return bit ? m.labels[p] : alpha; });
        case Move::Swap:
            return smallestOfLeast(m, swapVars(m, alpha, beta), [&](int32_t, uint32_t bit) { return bit ? beta : alpha; });
        // Handles Move::Subset.
        default:
            return smallestOfLeast(m, subsetVars(m, alpha, list),
                                   [&](int32_t p, uint32_t bit) { return bit ? m.labels[p] : alpha; });
    }
}

bool allowedByExpansion(const MoveProblem& m, const std::vector<int32_t>& f, int32_t alpha) {
    for (int32_t p = 0; p < m.N; ++p)
        if (f[p] != m.labels[p] && f[p] != alpha) return false;
    return true;
}

bool allowedBySwap(const MoveProblem& m, const std::vector<int32_t>& f, int32_t alpha, int32_t beta) {
    for (int32_t p = 0; p < m.N; ++p) {
        const bool var = m.labels[p] == alpha || m.labels[p] == beta;
        // Fixed pixels must keep their label; variable pixels may take either alpha or beta,
        // whichever they started with.
        if (var ? (f[p] != alpha && f[p] != beta) : f[p] != m.labels[p]) return false;
    }
    return true;
}

bool allowedBySubset(const MoveProblem& m, const std::vector<int32_t>& f, int32_t alpha,
                     const std::vector<int32_t>& list) {
    const std::vector<bool> active = subsetActive(m, alpha, list);
    for (int32_t p = 0; p < m.N; ++p)
        if (f[p] != m.labels[p] && !(active[p] && f[p] == alpha)) return false;
    return true;
}

std::vector<int32_t> labelsOf(const Lumora& object) {
    // Copies numPixels labels from the object's label array.
    return std::vector<int32_t>(object.labels(), object.labels() + object.numPixels());
}
