// The update module: every form gives the object the costs a new object
// built by labrixnew with them has (the same energies to the bit, the same
// moves from the same labelling), every bad argument is refused under
// "Labrix:set" with labrixnew's kind of message, and a refused, interrupted
// or memory-starved call (every allocation refused in turn, in both of the
// test host's failure models) changes nothing: costs, labels, and what
// reuse keeps (the object then moves as its twin that never saw the call).
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "optimizer/lumora.h"
#include "optimizer/move_profile.h"
#include "support/labrix_testing.h"

namespace {

using labrixtest::create;
using labrixtest::expectError;
using labrixtest::expectErrorContains;
using labrixtest::gate;
using labrixtest::update;
using testhost::Array;
using testhost::CallResult;
using testhost::makeChar;
using testhost::makeDouble;
using testhost::makeInt32;
using testhost::Triplet;

// A problem in labrixnew's terms: D, S, and its weights in one of the forms.
struct Model {
    // The form decides which weight fields are filled and which arguments argumentsOf passes:
    // Plain passes none, HwVw passes hw and vw, Weights passes the 'Weights' option with wt, and
    // Graph passes the sparse matrix G.
    enum Form { Plain, HwVw, Weights, Graph } form = Plain;
    // ddims[0] is always the number of labels; the remaining entries are the image shape, or just
    // N for a general graph.
    std::vector<size_t> ddims;  // L, W, H (, Z) or L, N
    std::vector<double> D;
    std::vector<double> S;      // MATLAB's order: S(a+1, b+1) at a + b * L
    // Both have the image shape (ddims without L) and are read only in the HwVw form.
    std::vector<double> hw, vw;
    // The image shape followed by K, the number of neighbour steps; wt holds N * K values in that
    // column-major shape.
    std::vector<size_t> wdims;
    std::vector<double> wt;
    std::vector<Triplet> G;     // 0-based (i, j, w), i < j
    int connectivity = 0;       // 0: the default
    std::vector<double> label_costs;  // empty: none

    // Requires ddims to be non-empty, which gridModel and graphModel both ensure.
    size_t L() const { return ddims[0]; }
    // The pixel count from D's length, e.g. 189 costs with L = 3 give 63 pixels.
    size_t N() const { return D.size() / L(); }
};

// Integer costs and weights from a simple generator, so every sum is exact.
struct Counter {
    // Seeded by aggregate initialisation, e.g. Counter{7}, so each test draws the same sequence on
    // every run.
    unsigned state;
    // Returns a value from 0 to n - 1; n must be at least 1.
    int next(int n) {
        // One linear congruential step; unsigned arithmetic wraps modulo 2^32, which is well
        // defined.
        state = state * 1103515245u + 12345u;
        // Drops the low 16 bits of the state before reducing modulo n.
        return static_cast<int>((state >> 16) % static_cast<unsigned>(n));
    }
};

// Draws n whole numbers from `from` to `to` inclusive, e.g. 0 to 20 calls next(21); whole values
// stored as double keep every sum exact.
std::vector<double> integers(Counter& c, size_t n, int from, int to) {
    std::vector<double> v(n);
    for (double& x : v) x = from + c.next(to - from + 1);
    return v;
}

// Truncated linear with different slopes up and down: regular, asymmetric.
std::vector<double> truncatedLinear(size_t L, int up, int down) {
    // Example with L = 3, up = 2, down = 3: S(0 to 1) = 2, S(0 to 2) = 4, S(2 to 0) = 6, and the
    // diagonal is 0.
    std::vector<double> S(L * L);
    for (size_t a = 0; a < L; ++a)
        for (size_t b = 0; b < L; ++b) {
            const int d = static_cast<int>(b) - static_cast<int>(a);
            S[a + b * L] = d > 0 ? up * std::min(d, 2) : down * std::min(-d, 2);
        }
    return S;
}

// Builds an L-label grid of the given shape with data costs from 0 to 20 and truncatedLinear(L, 2,
// 3). Weights are drawn only for the HwVw and Weights forms.
Model gridModel(Counter& c, size_t L, std::vector<size_t> size, Model::Form form, int connectivity = 0) {
    Model m;
    m.form = form;
    m.ddims = {L};
    m.ddims.insert(m.ddims.end(), size.begin(), size.end());
    size_t N = 1;
    for (size_t s : size) N *= s;
    // L costs for each pixel, pixel-major, so pixel p's costs sit at p * L to p * L + L - 1.
    m.D = integers(c, L * N, 0, 20);
    m.S = truncatedLinear(L, 2, 3);
    m.connectivity = connectivity;
    if (form == Model::HwVw) {
        m.hw = integers(c, N, 0, 3);
        m.vw = integers(c, N, 0, 3);
    } else if (form == Model::Weights) {
        // K is half the connectivity (8 gives 4, 6 gives 3, 18 gives 9, 26 gives 13); any other
        // value, including the default 0, gives 2.
        const size_t K = connectivity == 8 ? 4 : connectivity == 6 ? 3 : connectivity == 18 ? 9 : connectivity == 26 ? 13 : 2;
        // e.g. a {8, 6} grid with connectivity 8 gives wdims {8, 6, 4} and 192 weights.
        m.wdims = size;
        m.wdims.push_back(K);
        m.wt = integers(c, N * K, 0, 3);
    }
    return m;
}

// A general graph of N pixels with L labels and a cheaper truncatedLinear(L, 1, 2). Pairs join
// only pixels one or two apart in index.
Model graphModel(Counter& c, size_t L, size_t N) {
    Model m;
    m.form = Model::Graph;
    m.ddims = {L, N};
    m.D = integers(c, L * N, 0, 20);
    m.S = truncatedLinear(L, 1, 2);
    // Pairs of pixels at most 2 apart in index, most of them.
    for (size_t i = 0; i < N; ++i)
        for (size_t j = i + 1; j < N && j < i + 3; ++j)
            if (c.next(3)) m.G.push_back({i, j, static_cast<double>(1 + c.next(3))});
    return m;
}

// labrixnew's arguments for the model, with a labelling.
struct Built {
    // Owns the arrays, while inputs holds their raw pointers in argument order for the call.
    std::vector<Array> arrays;
    std::vector<const mxArray*> inputs;
};

// Lays out labrixnew's argument list for m: D, S, the positional weights of the form, then
// name-value options. A non-null labels pointer adds a starting labelling.
Built argumentsOf(const Model& m, const std::vector<int32_t>* labels) {
    Built b;
    // The raw pointer is read before the Array is moved into b.arrays, which keeps the array alive
    // for as long as the Built lives.
    auto add = [&](Array a) {
        b.inputs.push_back(a.get());
        b.arrays.push_back(std::move(a));
    };
    add(makeDouble(m.D, m.ddims));
    add(makeDouble(m.S, {m.L(), m.L()}));
    // The image shape, i.e. ddims without its leading L.
    const std::vector<size_t> image(m.ddims.begin() + 1, m.ddims.end());
    if (m.form == Model::HwVw) {
        add(makeDouble(m.hw, image));
        add(makeDouble(m.vw, image));
    } else if (m.form == Model::Graph) {
        add(testhost::makeSparse(m.N(), m.N(), m.G));
    }
    // Connectivity is passed only when nonzero, so a zero keeps labrixnew's default.
    if (m.connectivity) {
        add(makeChar("Connectivity"));
        add(testhost::makeScalar(m.connectivity));
    }
    if (m.form == Model::Weights) {
        add(makeChar("Weights"));
        add(makeDouble(m.wt, m.wdims));
    }
    if (!m.label_costs.empty()) {
        add(makeChar("LabelCost"));
        add(makeDouble(m.label_costs, {1, m.L()}));
    }
    // Random order is switched off for every object, since the tests expect two objects built from
    // the same model to make the same moves.
    add(makeChar("RandomOrder"));
    add(testhost::makeScalar(0));
    // When given, the new object starts from these labels instead of its own initial labelling.
    if (labels) {
        add(makeChar("Labels"));
        add(makeInt32(*labels));
    }
    return b;
}

// LeakChecked supplies expectAccounted, which each test calls before destroying handles.
class LabrixSetTest : public labrixtest::LeakChecked {
protected:
    // A failed build is recorded as a test failure and returns a null Array, so callers must
    // ASSERT_TRUE on the result.
    Array build(const Model& m, const std::vector<int32_t>* labels = nullptr) {
        Built b = argumentsOf(m, labels);
        CallResult r = create(b.inputs);
        EXPECT_TRUE(r.ok) << r.id << ": " << r.message;
        return r.ok ? std::move(r.outputs[0]) : nullptr;
    }
    // Labels, smoothness and data energy of an object, bit for bit.
    struct State {
        std::vector<int32_t> labels;
        float smooth, data, label;
        // Energies are compared by their 4 bytes, so this equality is exact to the bit, unlike
        // describe's rounded text.
        bool operator==(const State& o) const {
            return labels == o.labels && std::memcmp(&smooth, &o.smooth, 4) == 0 && std::memcmp(&data, &o.data, 4) == 0 &&
                   std::memcmp(&label, &o.label, 4) == 0;
        }
    };
    // Reads the labelling from gate mode 'g' (second of two outputs) and the three
    // single-precision energies from gate mode 'n' (outputs two to four).
    static State stateOf(const mxArray* h) {
        Array g = makeChar("g"), n = makeChar("n");
        CallResult l = gate(2, {h, g.get()});
        CallResult e = gate(4, {h, n.get()});
        EXPECT_TRUE(l.ok && e.ok);
        State s;
        // The labels come back as int32, one per pixel.
        const int32_t* lab = static_cast<const int32_t*>(mxGetData(l.outputs[1].get()));
        s.labels.assign(lab, lab + mxGetNumberOfElements(l.outputs[1].get()));
        s.smooth = *static_cast<const float*>(mxGetData(e.outputs[1].get()));
        s.data = *static_cast<const float*>(mxGetData(e.outputs[2].get()));
        s.label = *static_cast<const float*>(mxGetData(e.outputs[3].get()));
        return s;
    }
    // Text form for EXPECT_EQ, so a mismatch prints both states; std::to_string rounds each energy
    // to six decimals and the labels follow with no separators.
    static std::string describe(const State& s) {
        std::string t = std::to_string(s.smooth) + " " + std::to_string(s.data) + " " + std::to_string(s.label) + " ";
        for (int32_t l : s.labels) t += std::to_string(l);
        return t;
    }
    // Runs one gate call in the given mode with no outputs; any error fails the current test.
    static void run(const mxArray* h, const char* mode) {
        Array m = makeChar(mode);
        CallResult r = gate(1, {h, m.get()});
        EXPECT_TRUE(r.ok) << r.id << ": " << r.message;
    }
    // The handle array's first uint32 is the key that HandleTable::find resolves to the object.
    static Lumora* objectOf(const mxArray* h) { return HandleTable::find(*static_cast<const uint32_t*>(mxGetData(h))); }
    // The variables the moves of one expansion pass held (skipped: none).
    static long passVariables(const mxArray* h) {
        MoveProfile profile;
        MoveProfile::active() = &profile;
        Array e = makeChar("e"), one = testhost::makeScalar(1);
        EXPECT_TRUE(gate(1, {h, e.get(), one.get()}).ok);
        MoveProfile::active() = nullptr;
        return profile.variables;
    }
};

// An update: its arguments after the handle, and what it does to the model.
struct Update {
    std::string name;
    // Builds new arrays on each call, so one Update can be sent to several objects and retried
    // after refusals.
    std::function<std::vector<Array>()> arguments;
    // Mirrors the update on a Model, so a new object built from that model can be compared with
    // the updated one.
    std::function<void(Model&)> apply;
};

// Sends the handle first, then the update's arguments; nlhs defaults to no outputs.
CallResult callUpdate(const mxArray* h, const Update& u, int nlhs = 0) {
    std::vector<Array> args = u.arguments();
    std::vector<const mxArray*> inputs = {h};
    for (const Array& a : args) inputs.push_back(a.get());
    return update(nlhs, inputs);
}

// Elements of an initializer_list cannot be moved from, so the caller passes pointers to its local
// Arrays and they are moved out here, leaving the locals empty.
std::vector<Array> arrays(std::initializer_list<Array*> list) {
    std::vector<Array> v;
    for (Array* a : list) v.push_back(std::move(*a));
    return v;
}

// cls lets the same values be sent as single as well as double; the captures are copies, so the
// Update outlives m.
Update allData(const Model& m, std::vector<double> D, mxClassID cls = mxDOUBLE_CLASS) {
    const std::vector<size_t> dims = m.ddims;
    return {"all data", [D, dims, cls] {
                Array name = makeChar("Data"), a = testhost::makeNumeric(cls, D, dims);
                return arrays({&name, &a});
            },
            [D](Model& model) { model.D = D; }};
}

// Column k of ROWS (L values) holds the new costs of pixels[k]; the rows are sent as single, which
// keeps these small integers exact.
Update listedData(const Model& m, std::vector<int32_t> pixels, std::vector<double> rows) {
    const size_t L = m.L();
    return {"listed data", [pixels, rows, L] {
                Array name = makeChar("Data"), r = testhost::makeSingle(std::vector<float>(rows.begin(), rows.end()),
                                                                       {L, pixels.size()});
                Array p = makeInt32(pixels);
                return arrays({&name, &r, &p});
            },
            [pixels, rows, L](Model& model) {
                // Writes each listed pixel's column into D at pixel * L + l, e.g. with L = 3 pixel
                // 62's values rows[3k..3k+2] land at D[186..188].
                for (size_t k = 0; k < pixels.size(); ++k)
                    for (size_t l = 0; l < L; ++l) model.D[static_cast<size_t>(pixels[k]) * L + l] = rows[k * L + l];
            }};
}

// The name is spelt in lower case here and in capitals in pairWeights, and the test expects both
// spellings to be accepted.
Update smoothness(const Model& m, std::vector<double> S) {
    const size_t L = m.L();
    return {"smoothness", [S, L] {
                Array name = makeChar("smoothness"), s = makeDouble(S, {L, L});
                return arrays({&name, &s});
            },
            [S](Model& model) { model.S = S; }};
}

// Sends HW and VW with the image shape; applying it switches the model's form to HwVw, even for a
// grid built without weights.
Update hwvw(const Model& m, std::vector<double> hw, std::vector<double> vw) {
    const std::vector<size_t> image(m.ddims.begin() + 1, m.ddims.end());
    return {"HW and VW", [hw, vw, image] {
                Array name = makeChar("Weights"), a = makeDouble(hw, image), b = makeDouble(vw, image);
                return arrays({&name, &a, &b});
            },
            [hw, vw](Model& model) {
                model.form = Model::HwVw;
                model.hw = hw;
                model.vw = vw;
            }};
}

// dims must be the image shape plus the step count; applying it switches the model's form to
// Weights.
Update pairWeights(std::vector<double> wt, std::vector<size_t> dims) {
    return {"Weights", [wt, dims] {
                Array name = makeChar("WEIGHTS"), a = makeDouble(wt, dims);
                return arrays({&name, &a});
            },
            [wt, dims](Model& model) {
                model.form = Model::Weights;
                model.wt = wt;
                model.wdims = dims;
            }};
}

// The model keeps only i < j triplets; the argument sent has both triangles.
Update graphWeights(const Model& m, std::vector<Triplet> G) {
    const size_t N = m.N();
    return {"G", [G, N] {
                // Both triangles, as a user may give them.
                std::vector<Triplet> both = G;
                // Mirrors each triplet, so pair (i, j) appears at both (i, j) and (j, i) with the
                // same weight.
                for (const Triplet& t : G) both.push_back({t.col, t.row, t.value});
                Array name = makeChar("Weights"), g = testhost::makeSparse(N, N, both);
                return arrays({&name, &g});
            },
            [G](Model& model) { model.G = G; }};
}

// New label costs; an empty vector removes them.
Update labelCosts(std::vector<double> h) {
    return {"label costs", [h] {
                // An empty vector is sent as 0-by-0, and a non-empty one as an h.size()-by-1
                // column, while labrixnew receives a 1-by-L row.
                Array name = makeChar("LabelCost"), a = makeDouble(h, {h.size(), h.empty() ? 0u : 1u});
                return arrays({&name, &a});
            },
            [h](Model& model) { model.label_costs = h; }};
}

// Every form of update on grids of each kind and a general graph: after it
// the object has the energies of a new object built with the new costs and
// its labels, and the moves that follow give the same labels.
TEST_F(LabrixSetTest, AnUpdatedObjectIsANewObjectWithTheNewCosts) {
    // A fixed seed keeps every drawn model and update reproducible.
    Counter c{7};
    struct Case {
        Model model;
        std::function<std::vector<Update>(const Model&)> updates;
    };
    // Adds a value from -2 to 2 to each entry and clamps at 0; it draws from c, so its output
    // depends on when the update list is built.
    auto noise = [&](const std::vector<double>& v) {
        std::vector<double> out(v);
        for (double& x : out) x = std::max(0.0, x + c.next(5) - 2);
        return out;
    };
    std::vector<Case> cases;
    // 3 labels on a 9-by-7 grid (63 pixels), so pixel 62 is the last, 12 rows cover four pixels,
    // and hw and vw need 63 values; label costs are set and then removed.
    cases.push_back({gridModel(c, 3, {9, 7}, Model::Plain), [&](const Model& m) {
                         return std::vector<Update>{
                             allData(m, noise(m.D)),
                             listedData(m, {5, 0, 62, 30}, integers(c, 12, 0, 30)),
                             smoothness(m, truncatedLinear(3, 1, 4)),
                             labelCosts({3, 40, 7}),
                             hwvw(m, integers(c, 63, 0, 3), integers(c, 63, 1, 2)),
                             labelCosts({}),
                             allData(m, integers(c, m.D.size(), 0, 25), mxSINGLE_CLASS),
                         };
                     }});
    // 4 labels on an 8-connected 8-by-6 grid with four steps per pixel; pixel 47 is the last of
    // 48, and one pixel takes 4 rows.
    cases.push_back({gridModel(c, 4, {8, 6}, Model::Weights, 8), [&](const Model& m) {
                         return std::vector<Update>{
                             pairWeights(integers(c, m.wt.size(), 0, 4), m.wdims),
                             listedData(m, {47}, {9, 0, 9, 9}),
                             labelCosts({0, 25, 0, 60}),
                             smoothness(m, truncatedLinear(4, 3, 1)),
                         };
                     }});
    // 3 labels on a 6-connected 5-by-4-by-3 grid of 60 pixels, built without weights; the weights
    // update gives it three steps per pixel, 180 values in all.
    cases.push_back({gridModel(c, 3, {5, 4, 3}, Model::Plain, 6), [&](const Model& m) {
                         return std::vector<Update>{
                             allData(m, noise(m.D)),
                             pairWeights(integers(c, 60 * 3, 0, 3), {5, 4, 3, 3}),
                             listedData(m, {59, 1, 20}, integers(c, 9, 0, 30)),
                         };
                     }});
    // 3 labels on a 40-pixel graph; G keeps the object's pattern of pairs and only redraws the
    // weights (1 to 4), as the refusal test requires.
    cases.push_back({graphModel(c, 3, 40), [&](const Model& m) {
                         std::vector<Triplet> G = m.G;
                         // Each redrawn weight is at least 1, keeping every pair nonzero.
                         for (Triplet& t : G) t.value = 1 + c.next(4);
                         return std::vector<Update>{
                             graphWeights(m, G),
                             labelCosts({30, 0, 12}),
                             allData(m, noise(m.D)),
                             smoothness(m, truncatedLinear(3, 2, 2)),
                             listedData(m, {39, 7}, integers(c, 6, 0, 30)),
                         };
                     }});
    for (Case& k : cases) {
        // A copy that each applied update changes in turn, so it tracks the object's costs through
        // the whole sequence.
        Model m = k.model;
        Array h = build(m);
        ASSERT_TRUE(h);
        // One expansion pass first, so the object's labels differ from its initial labelling
        // before any update.
        run(h.get(), "e");
        // The updates are built here from the initial model, drawing their random values at this
        // point.
        for (const Update& u : k.updates(m)) {
            SCOPED_TRACE(u.name + " on a " + (m.form == Model::Graph ? "graph" : "grid"));
            // h = labrixset(...) returns the handle, unchanged.
            CallResult r = callUpdate(h.get(), u, 1);
            ASSERT_TRUE(r.ok) << r.id << ": " << r.message;
            // The returned handle holds the same values as the one passed in.
            EXPECT_EQ(testhost::valuesOf(r.outputs[0].get()), testhost::valuesOf(h.get()));
            u.apply(m);
            const State updated = stateOf(h.get());
            // The new object starts from the updated object's labels, so both energies are taken
            // at the same labelling.
            Array fresh = build(m, &updated.labels);
            ASSERT_TRUE(fresh);
            EXPECT_EQ(describe(stateOf(fresh.get())), describe(updated));
            // Both objects then move the same way from that labelling, and they must end with the
            // same state after each mode.
            for (const char* mode : {"e", "a"}) {
                run(h.get(), mode);
                run(fresh.get(), mode);
                EXPECT_EQ(describe(stateOf(fresh.get())), describe(stateOf(h.get()))) << mode;
            }
            run(fresh.get(), "c");
        }
        // Checks the allocation accounting before destroyAll empties the handle table for the next
        // case.
        expectAccounted();
        HandleTable::destroyAll();
    }
}

// Every refusal, with its message, and the object as it was after it.
TEST_F(LabrixSetTest, BadArgumentsAreRefusedAndChangeNothing) {
    Counter c{3};
    const Model grid = gridModel(c, 3, {6, 5}, Model::Plain);
    const Model eight = gridModel(c, 3, {6, 5}, Model::Plain, 8);
    // 2 labels on 6 pixels; graphModel draws G, which must be non-empty for the missing and
    // negative cases.
    const Model graph = graphModel(c, 2, 6);
    // Only hg is moved first; every refused call must leave all three objects exactly as they
    // were.
    Array hg = build(grid), h8 = build(eight), hgraph = build(graph);
    ASSERT_TRUE(hg && h8 && hgraph);
    run(hg.get(), "e");
    struct Case {
        const char* name;
        const mxArray* h;
        std::function<std::vector<Array>()> args;
        int nlhs;
        const char* id;
        const char* part;
    };
    auto A = [](std::initializer_list<std::function<Array()>> list) {
        const std::vector<std::function<Array()>> makers(list);  // the list's array dies with the expression
        // The returned lambda makes the arrays anew each time it is called.
        return [makers] {
            std::vector<Array> v;
            for (const auto& f : makers) v.push_back(f());
            return v;
        };
    };
    auto chr = [](const char* s) { return [s] { return makeChar(s); }; };
    auto dbl = [](std::vector<double> v, std::vector<size_t> d) { return [v, d] { return makeDouble(v, d); }; };
    auto i32 = [](std::vector<int32_t> v) { return [v] { return makeInt32(v); }; };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // 90 = 3 labels * 6 * 5 pixels, which matches hg's D; entry 6 (0-based) is reported as D(7).
    std::vector<double> d90(90, 1.0), d90nan(90, 1.0);
    d90nan[6] = nan;
    // 3-by-2 rows for two listed pixels; entry 3 is reported as ROWS(4).
    std::vector<double> rows6(6, 1.0), rows6inf(6, 1.0);
    rows6inf[3] = INFINITY;
    const std::vector<double> s9(9, 0.0), w30(30, 1.0);
    std::vector<double> w30neg(30, 1.0);
    // Entry 2 is reported as VW(3).
    w30neg[2] = -1;
    // extra adds a pair five apart, which graphModel never makes; missing drops the first pair;
    // negative makes the first weight -2.
    std::vector<Triplet> extra = graph.G, missing(graph.G.begin() + 1, graph.G.end()), negative = graph.G;
    extra.push_back({0, 5, 1.0});  // pixels 5 apart: no pair of the object
    negative[0].value = -2;
    // Each case checks the error id and a part of its message, e.g. 30 pixels give the range 0 to
    // 29, three 3-by-3 rows let the duplicate check be reached, and a null h selects the double
    // handle.
    const std::vector<Case> cases = {
        {"two outputs", hg.get(), A({chr("Data"), dbl(d90, {3, 6, 5})}), 2, "Labrix:set",
         "labrixset returns at most one output, the handle"},
        {"no name", hg.get(), A({}), 0, "Labrix:set", "expected labrixset(h, NAME, VALUES...)"},
        {"name not char", hg.get(), A({dbl({1}, {1, 1}), dbl(d90, {3, 6, 5})}), 0, "Labrix:set",
         "argument 2: expected what to set, a char row vector: 'Data', 'Smoothness', 'Weights' or 'LabelCost'"},
        {"unknown name", hg.get(), A({chr("Labels"), dbl(d90, {3, 6, 5})}), 0, "Labrix:set",
         "unknown update 'Labels' (the updates are 'Data', 'Smoothness', 'Weights' or 'LabelCost')"},
        {"no value", hg.get(), A({chr("Smoothness")}), 0, "Labrix:set", "'Smoothness' takes S (got 0 arrays after the name)"},
        {"three values", hg.get(), A({chr("Data"), dbl(d90, {3, 6, 5}), i32({1}), i32({1})}), 0, "Labrix:set",
         "'Data' takes D, or ROWS and PIXELS (got 3 arrays after the name)"},
        {"D transposed", hg.get(), A({chr("Data"), dbl(d90, {3, 5, 6})}), 0, "Labrix:set",
         "D must be L-by-W-by-H = 3-by-6-by-5, the object's shape (got 3-by-5-by-6)"},
        {"D int32", hg.get(), A({chr("Data"), i32(std::vector<int32_t>(90, 1))}), 0, "Labrix:set",
         "D must be a real double or single array (got int32)"},
        {"D NaN", hg.get(), A({chr("Data"), dbl(d90nan, {3, 6, 5})}), 0, "Labrix:set",
         "D(7) is NaN; costs must be finite (a large finite cost forbids a label)"},
        {"PIXELS double", hg.get(), A({chr("Data"), dbl(rows6, {3, 2}), dbl({1, 2}, {2, 1})}), 0, "Labrix:set",
         "PIXELS must be real int32, 0-based pixel indices"},
        {"PIXELS out of range", hg.get(), A({chr("Data"), dbl(rows6, {3, 2}), i32({4, 30})}), 0, "Labrix:set",
         "PIXELS(2) = 30 is outside 0 to 29 (pixel indices are 0-based)"},
        {"PIXELS negative", hg.get(), A({chr("Data"), dbl(rows6, {3, 2}), i32({-1, 3})}), 0, "Labrix:set",
         "PIXELS(1) = -1 is outside 0 to 29"},
        {"PIXELS twice", hg.get(), A({chr("Data"), dbl({1, 1, 1, 1, 1, 1, 1, 1, 1}, {3, 3}), i32({4, 5, 4})}), 0,
         "Labrix:set", "PIXELS(3) = 4 is listed twice (also PIXELS(1)); give each pixel once"},
        {"ROWS transposed", hg.get(), A({chr("Data"), dbl(rows6, {2, 3}), i32({4, 5})}), 0, "Labrix:set",
         "ROWS must be L-by-K = 3-by-2, column k the costs of PIXELS(k) (got 2-by-3)"},
        {"ROWS infinite", hg.get(), A({chr("Data"), dbl(rows6inf, {3, 2}), i32({4, 5})}), 0, "Labrix:set",
         "ROWS(4) is infinite; costs must be finite"},
        {"S 2-by-2", hg.get(), A({chr("Smoothness"), dbl({0, 1, 1, 0}, {2, 2})}), 0, "Labrix:set",
         "S must be L-by-L = 3-by-3, with L the object's number of labels (got 2-by-2)"},
        {"S NaN", hg.get(), A({chr("Smoothness"), dbl({0, 1, 1, 1, 0, 1, 1, nan, 0}, {3, 3})}), 0, "Labrix:set",
         "S(8) is NaN"},
        {"HW, VW on an 8-connected grid", h8.get(), A({chr("Weights"), dbl(w30, {6, 5}), dbl(w30, {6, 5})}), 0,
         "Labrix:set", "HW and VW weigh the pairs of a four-connected 2-D grid; for the 8-connected grid give one"},
        {"VW negative", hg.get(), A({chr("Weights"), dbl(w30, {6, 5}), dbl(w30neg, {6, 5})}), 0, "Labrix:set",
         "VW(3) is negative; weights must be finite and >= 0"},
        {"WT of the wrong steps", h8.get(), A({chr("Weights"), dbl(std::vector<double>(60, 1), {6, 5, 2})}), 0,
         "Labrix:set", "Weights must be W-by-H-by-4 = 6-by-5-by-4"},
        {"graph with HW and VW", hgraph.get(), A({chr("Weights"), dbl({1, 1}, {1, 2}), dbl({1, 1}, {1, 2})}), 0,
         "Labrix:set", "a general graph's weights are one N-by-N matrix G"},
        {"G with a pair more", hgraph.get(),
         A({chr("Weights"), [&] { return testhost::makeSparse(6, 6, extra); }}), 0, "Labrix:set",
         "G(1,6) is nonzero, but pixels 1 and 6 are no pair of the object"},
        {"G with a pair less", hgraph.get(),
         A({chr("Weights"), [&] { return testhost::makeSparse(6, 6, missing); }}), 0, "Labrix:set",
         "is 0, but pixels"},
        {"G negative", hgraph.get(), A({chr("Weights"), [&] { return testhost::makeSparse(6, 6, negative); }}), 0,
         "Labrix:set", "neighbour weights must be finite and > 0"},
        {"LabelCost of 2 values", hg.get(), A({chr("LabelCost"), dbl({1, 2}, {1, 2})}), 0, "Labrix:set",
         "LabelCost must be a vector of L = 3 values, one cost per label (got 1-by-2)"},
        {"LabelCost negative", hg.get(), A({chr("LabelCost"), dbl({1, -1, 0}, {1, 3})}), 0, "Labrix:set",
         "LabelCost(2) is -1; label costs must be finite and >= 0"},
        {"LabelCost char", hg.get(), A({chr("LabelCost"), chr("abc")}), 0, "Labrix:set",
         "LabelCost must be a real double or single array (got char)"},
        {"a double handle", nullptr, A({chr("Data"), dbl(d90, {3, 6, 5})}), 0, "Labrix:handle",
         "LX handle argument is not of proper type"},
    };
    ASSERT_FALSE(graph.G.empty());
    // A double scalar rather than a handle, used where a case's h is null.
    Array doubleHandle = testhost::makeScalar(1);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const mxArray* h = k.h ? k.h : doubleHandle.get();
        // The states of all three objects are taken before each case, so a refusal aimed at one
        // object must not touch the other two either.
        const State before = stateOf(hg.get()), before8 = stateOf(h8.get()), beforeGraph = stateOf(hgraph.get());
        std::vector<Array> args = k.args();
        std::vector<const mxArray*> inputs = {h};
        for (const Array& a : args) inputs.push_back(a.get());
        // The call is made with the case's nlhs, so the two-outputs case asks for two.
        expectErrorContains(update(k.nlhs, inputs), k.id, k.part);
        EXPECT_TRUE(stateOf(hg.get()) == before);
        EXPECT_TRUE(stateOf(h8.get()) == before8);
        EXPECT_TRUE(stateOf(hgraph.get()) == beforeGraph);
        expectAccounted();
    }
    // A missing pair is named by the first pair G lacks.
    expectError(callUpdate(hgraph.get(), graphWeights(graph, missing)), "Labrix:set",
                "G(" + std::to_string(graph.G[0].row + 1) + "," + std::to_string(graph.G[0].col + 1) + ") is 0, but pixels " +
                    std::to_string(graph.G[0].row + 1) + " and " + std::to_string(graph.G[0].col + 1) +
                    " are a pair of the object: G must have the nonzero pattern the object was built with");
}

// A non-regular S is set all the same, with labrixnew's warning under
// Labrix:set:nonRegular; an interrupt during its check ends the call with
// nothing changed.
TEST_F(LabrixSetTest, ANonRegularSmoothnessWarnsAndTheCheckCanBeInterrupted) {
    Counter c{5};
    const Model m = gridModel(c, 3, {6, 5}, Model::Plain);
    std::vector<int32_t> labels(30);
    // Labels cycle 0, 1, 2, so pixels p and p + 1 always carry different labels and S affects the
    // smoothness energy.
    for (size_t p = 0; p < labels.size(); ++p) labels[p] = static_cast<int32_t>(p % 3);
    Array h = build(m, &labels);
    ASSERT_TRUE(h);
    // Discards earlier output, so only this update's warning is searched for.
    testhost::takePrinted();
    std::vector<double> squared(9);
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) squared[static_cast<size_t>(a + 3 * b)] = (a - b) * (a - b);
    const State before = stateOf(h.get());
    // The call succeeds despite the warning.
    ASSERT_TRUE(callUpdate(h.get(), smoothness(m, squared)).ok);
    const std::string printed = testhost::takePrinted();
    EXPECT_NE(printed.find("Warning (Labrix:set:nonRegular): S is not regular for expansion"), std::string::npos)
        << printed;
    // The new S changes the energy of those differently labelled neighbours.
    EXPECT_NE(stateOf(h.get()).smooth, before.smooth);

    // A large table takes many polls; an interrupt at any of them changes nothing.
    const size_t L = 300;
    // 300 labels on a 2-by-2 grid, so the S table has 90,000 entries.
    Model big = gridModel(c, L, {2, 2}, Model::Plain);
    std::vector<double> line(L * L);
    for (size_t a = 0; a < L; ++a)
        for (size_t b = 0; b < L; ++b) line[a + b * L] = std::fabs(static_cast<double>(a * a % 7 + a) - (b * b % 7 + b));
    Array hb = build(big);
    ASSERT_TRUE(hb);
    const State bigBefore = stateOf(hb.get());
    // The interrupt comes at the first poll and at the fiftieth, and resetting to 0 afterwards
    // stops it affecting the checks that follow.
    for (long at : {1L, 50L}) {
        testhost::interruptAtPoll(at);
        CallResult r = callUpdate(hb.get(), smoothness(big, line));
        testhost::interruptAtPoll(0);
        // The call fails with the interrupted id and the object keeps its exact prior state.
        expectError(r, "Labrix:interrupted", "Interrupted: nothing was changed");
        EXPECT_TRUE(stateOf(hb.get()) == bigBefore);
    }
    // Drops anything printed during the interrupted calls.
    testhost::takePrinted();
}

// Every allocation of each update refused in turn, in both failure models:
// the object is as it was (labels, energies, bytes) and then moves as its
// twin, which never saw the refused calls (the same moves skipped, the
// same labels), once the update goes through.
TEST_F(LabrixSetTest, ARefusedAllocationChangesNothing) {
    Counter c{11};
    // 4 labels on a 10-by-8 grid of 80 pixels; three listed pixels need 12 rows.
    const Model grid = gridModel(c, 4, {10, 8}, Model::Plain);
    const Model graph = graphModel(c, 3, 30);
    std::vector<Triplet> G = graph.G;
    // Weights change but the pattern of pairs stays the same, so the graph update is acceptable.
    for (Triplet& t : G) t.value += 1;
    struct Case {
        const Model* model;
        Update u;
    };
    const std::vector<Case> cases = {
        {&grid, allData(grid, integers(c, grid.D.size(), 0, 20))},
        {&grid, listedData(grid, {3, 9, 77}, integers(c, 12, 0, 20))},
        {&grid, smoothness(grid, truncatedLinear(4, 3, 3))},
        {&grid, hwvw(grid, integers(c, 80, 0, 3), integers(c, 80, 0, 3))},  // the grid's first weights
        {&graph, graphWeights(graph, G)},
    };
    // Each case is run under both failure models: the refused allocation either returns null or
    // throws.
    for (const testhost::FailureMode mode : {testhost::FailureMode::ReturnNull, testhost::FailureMode::Throw}) {
        for (const Case& k : cases) {
            SCOPED_TRACE(k.u.name + (mode == testhost::FailureMode::Throw ? ", throw" : ", null"));
            // h and twin are built and moved identically, so any difference after the loop comes
            // from the refused calls.
            Array h = build(*k.model), twin = build(*k.model);
            ASSERT_TRUE(h && twin);
            run(h.get(), "e");
            run(twin.get(), "e");
            const State before = stateOf(h.get());
            // Bytes the object owns before any attempt; each refused call must leave this
            // unchanged.
            const size_t bytes = objectOf(h.get())->ownedBytes();
            long refused = 0;
            // Each round refuses a later allocation than the one before, until the update makes no
            // more allocations than allowed and goes through.
            for (long at = 0;; ++at) {
                testhost::failAllocationsAfter(at, mode);
                CallResult r = callUpdate(h.get(), k.u);
                // Refusal is turned off before the checks, so stateOf and the other checks
                // allocate normally.
                testhost::failAllocationsAfter(-1);
                if (r.ok) break;
                ++refused;
                // A refusal may surface as the host's out-of-memory id or as one of labrixset's
                // own ids.
                EXPECT_TRUE(r.id == testhost::kOutOfMemoryId || r.id == "Labrix:set" || r.id == "Labrix:internal_error")
                    << r.id << ": " << r.message;
                EXPECT_TRUE(stateOf(h.get()) == before);
                EXPECT_EQ(objectOf(h.get())->ownedBytes(), bytes);
                expectAccounted();
                // Stops the loop if the update never succeeds.
                ASSERT_LT(at, 1000);
            }
            // The update must have allocated at least once, or the loop tested nothing.
            EXPECT_GT(refused, 0);
            // The twin takes the update once, without any refused attempt.
            ASSERT_TRUE(callUpdate(twin.get(), k.u).ok);
            EXPECT_EQ(describe(stateOf(h.get())), describe(stateOf(twin.get())));
            for (int pass = 0; pass < 3; ++pass) {
                // Equal variable counts per pass show that h kept the same reuse state as the twin
                // despite its refused calls.
                EXPECT_EQ(passVariables(h.get()), passVariables(twin.get()));
                EXPECT_EQ(describe(stateOf(h.get())), describe(stateOf(twin.get())));
            }
            HandleTable::destroyAll();
        }
    }
}

// labrixset keeps the objects alive as the other modules do: clearing
// labrixnew and labrixgate while it is loaded destroys nothing.
TEST_F(LabrixSetTest, ObjectsLiveWhileAnyModuleIsLoaded) {
    Counter c{1};
    // 2 labels on a 3-by-3 grid, the smallest model used.
    const Model m = gridModel(c, 2, {3, 3}, Model::Plain);
    Array h = build(m);
    ASSERT_TRUE(h);
    // A successful labrixset call before the modules are cleared.
    ASSERT_TRUE(callUpdate(h.get(), smoothness(m, truncatedLinear(2, 1, 1))).ok);
    testhost::clearModule(labrixnew_mexFunction);
    testhost::clearModule(labrixgate_mexFunction);
    // labrixnew and labrixgate are cleared while labrixset is still loaded, and the object must
    // survive.
    EXPECT_EQ(HandleTable::liveObjects(), 1u);
    testhost::clearModule(labrixset_mexFunction);
    // Clearing the last module destroys the object.
    EXPECT_EQ(HandleTable::liveObjects(), 0u);
    // The handle still holds its key, but the key no longer names a live object.
    expectErrorContains(callUpdate(h.get(), smoothness(m, m.S)), "Labrix:handle", "LX handle is not valid");
}

}  // namespace
