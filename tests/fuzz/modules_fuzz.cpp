// Coverage-guided fuzz target over the three modules on the test host.
//
// Each input is decoded into a short sequence of calls to labrixnew,
// labrixgate, labrixset and colshift with arrays of random class, shape and content
// (NaN, infinities, huge and negative values, magnitudes at the edge of the
// single range, empty, sparse, complex, cells, structs, function handles and
// objects, whose data the test host refuses to hand out as Octave does), real,
// stale and forged handles, random modes and argument counts. Most calls
// follow the shape of a real call, with one argument perturbed, so that the
// fuzzer reaches the moves and not only the first checks. Now and then one
// allocation of a call is refused, in either of the host's ways (a null, or
// the host's error thrown through the module), or an interrupt is raised at
// one of the core's polls.
//
// After every call it checks what no call may break:
// - a failed call of labrixnew or labrixgate carries an identifier that
//   starts with "Labrix" (or the host's out-of-memory identifier when an
//   allocation was refused); a failed colshift call one of colshift's
//   messages;
// - no call memory survives the call, nothing is freed twice or wrongly;
// - live persistent memory is exactly what the live objects own;
// - every live object's labels are in range, its move scratch is back to
//   all -1, and for objects built from small integer costs the energies
//   (label costs included) equal a from-scratch recomputation.
// The sanitizers catch reads and writes outside memory; libFuzzer's timeout
// catches hangs.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "host_call.h"
#include "optimizer/handle_table.h"
#include "optimizer/lumora.h"

extern "C" void labrixgate_mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);
extern "C" void labrixnew_mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);
extern "C" void colshift_mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);
extern "C" void labrixset_mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

namespace {

using testhost::Array;

// What the harness knows of an object it built: enough to recompute its
// energies when every cost is a small integer (sums are then exact in any
// order, so the recomputation needs no knowledge of the object's order).
struct Shadow {
    bool exact = false;
    bool graph = false;
    bool weighted = false;
    int L = 0, W = 0, H = 0, N = 0;
    int Z = 1;
    int connectivity = 4;
    std::vector<double> data;    // p * L + l
    std::vector<double> smooth;  // a * L + b: first pixel a
    std::vector<double> horz, vert;
    std::vector<double> weights;  // 'Weights': pair k of pixel p at k * N + p
    std::vector<int> pairA, pairB;
    std::vector<double> pairW;
    std::vector<double> labelCosts;  // 'LabelCost' (empty: none)
};

struct Problem {
    int L = 2, W = 2, H = 2, Z = 1;
    bool graph = false;
    int pixels() const { return W * H * Z; }
};

// The forward steps of each connectivity, in the documented order.
std::vector<std::vector<int>> stepsOf(int connectivity) {
    std::vector<std::vector<int>> steps = {{1, 0, 0}, {0, 1, 0}};
    if (connectivity == 8) steps.insert(steps.end(), {{1, 1, 0}, {-1, 1, 0}});
    if (connectivity == 4 || connectivity == 8) return steps;
    steps.push_back({0, 0, 1});
    if (connectivity >= 18)
        steps.insert(steps.end(), {{1, 1, 0}, {-1, 1, 0}, {1, 0, 1}, {-1, 0, 1}, {0, 1, 1}, {0, -1, 1}});
    if (connectivity == 26) steps.insert(steps.end(), {{1, 1, 1}, {-1, 1, 1}, {1, -1, 1}, {-1, -1, 1}});
    return steps;
}

const double kSpecial[] = {0, 1, -1, 2, 3, 0.5, -0.5, 1e30, -1e30, 1e300, NAN, INFINITY, -INFINITY, 2147483648.0,
                           4294967296.0 + 7, 255, 65535, 97, 101, 115, 103, 110, 99};
// Finite single values that labrixnew accepts but whose sums and
// differences leave the single range: a move must refuse them, not loop.
const double kExtreme[] = {3.4028234663852886e38, -3.4028234663852886e38, 3e38, -3e38, 1.7e38, -1.7e38, 1e38,
                           -1e38, 8.5e37, 1e37, -1e36};
const mxClassID kClasses[] = {mxDOUBLE_CLASS, mxSINGLE_CLASS, mxINT8_CLASS,  mxUINT8_CLASS,
                              mxINT16_CLASS,  mxUINT16_CLASS, mxINT32_CLASS, mxUINT32_CLASS,
                              mxINT64_CLASS,  mxUINT64_CLASS, mxLOGICAL_CLASS, mxCHAR_CLASS};

class Session {
public:
    explicit Session(FuzzInput& r) : m_r(r) {}

    void run() {
        for (int k = 0; k < 12 && !m_r.done(); ++k) step();
        // End of the session: unloading the modules destroys everything.
        testhost::clearAll();
        HandleTable::destroyAll();
        if (testhost::livePersistentBlocks() != 0) violated("persistent memory left after unloading the modules");
    }

private:
    FuzzInput& m_r;
    Problem m_problem;
    std::vector<uint32_t> m_live;
    std::vector<uint32_t> m_stale;
    std::map<uint32_t, Shadow> m_shadows;
    std::vector<Array> m_keep;  // arrays of the current call
    Shadow m_building;
    bool m_refusing = false;  // the current call may have an allocation refused
    bool m_extremes = false;  // this problem may draw costs at the single limit

    const mxArray* keep(Array a) {
        m_keep.push_back(std::move(a));
        return m_keep.back().get();
    }

    double special() { return kSpecial[m_r.below(sizeof kSpecial / sizeof kSpecial[0])]; }
    double extreme() { return kExtreme[m_r.below(sizeof kExtreme / sizeof kExtreme[0])]; }

    // ---- array generators ----

    const mxArray* handleArray() {
        switch (m_r.below(6)) {
            case 0:
            case 1:
                if (!m_live.empty()) return keep(testhost::makeUint32({m_live[m_r.below(static_cast<int>(m_live.size()))]}, {1, 1}));
                return keep(testhost::makeUint32({0}, {1, 1}));
            case 2:
                if (!m_stale.empty()) return keep(testhost::makeUint32({m_stale[m_r.below(static_cast<int>(m_stale.size()))]}, {1, 1}));
                return keep(testhost::makeUint32({m_r.word()}, {1, 1}));
            case 3: return keep(testhost::makeUint32({m_r.word()}, {1, 1}));
            case 4: return keep(testhost::makeUint32({}, {0, 0}));
            default: return randomArray();
        }
    }

    const mxArray* randomArray() {
        switch (m_r.below(11)) {
            case 8: return keep(testhost::makeFunctionHandle());
            case 9: return keep(testhost::makeObject(static_cast<size_t>(m_r.below(3)), static_cast<size_t>(m_r.below(3))));
            case 10: return keep(testhost::makeStruct(1, static_cast<size_t>(m_r.below(3))));
            case 0: return keep(testhost::makeEmpty(kClasses[m_r.below(12)], m_r.below(2), m_r.below(3)));
            case 1: {
                std::vector<std::complex<double>> v(static_cast<size_t>(1 + m_r.below(4)), {special(), special()});
                return keep(testhost::makeComplex(v, {1, v.size()}));
            }
            case 2: {
                std::vector<Array> items;
                if (m_r.below(2)) items.push_back(testhost::makeScalar(special()));
                return keep(testhost::makeCell(std::move(items)));
            }
            case 3: {
                size_t n = static_cast<size_t>(m_r.below(5));
                std::vector<testhost::Triplet> t;
                for (int k = m_r.below(6); k > 0; --k)
                    if (n) t.push_back({static_cast<size_t>(m_r.below(static_cast<int>(n))), static_cast<size_t>(m_r.below(static_cast<int>(n))), special()});
                return keep(testhost::makeSparse(n, n, t));
            }
            case 4: {
                static const char* const texts[] = {"per",         "PER",         "Labels",    "labels",
                                                    "RandomOrder", "randomorder", "",          "e",
                                                    "a",           "x",           "Verbose",   "per ",
                                                    "Reuse",       "ReuseMemory", "tolerance", "Connectivity",
                                                    "weights",     "LabelCost"};
                return keep(testhost::makeChar(texts[m_r.below(static_cast<int>(sizeof texts / sizeof *texts))]));
            }
            default: {
                std::vector<size_t> dims;
                const int nd = 1 + m_r.below(4);
                size_t count = 1;
                for (int d = 0; d < nd; ++d) {
                    dims.push_back(static_cast<size_t>(m_r.below(5)));
                    count *= dims.back();
                }
                if (nd == 1) dims.push_back(1);
                std::vector<double> v(count);
                for (double& x : v)
                    x = m_r.below(3) ? static_cast<double>(m_r.below(6)) : (m_r.below(3) ? special() : extreme());
                mxClassID cls = kClasses[m_r.below(12)];
                if (cls == mxCHAR_CLASS || cls == mxLOGICAL_CLASS)
                    for (double& x : v) x = std::isfinite(x) ? std::fabs(std::fmod(x, 256)) : 0;
                return keep(testhost::makeNumeric(cls, v, dims));
            }
        }
    }

    // A small integer cost, or now and then a value no cost may have, or
    // one at the edge of the single range.
    double cost(bool& exact) {
        const int pick = m_r.below(24);
        if (pick == 0) {
            exact = false;
            return special();
        }
        if (pick == 1 && m_extremes) {
            exact = false;
            return extreme();
        }
        return static_cast<double>(m_r.below(10));
    }

    // The arrays of a well-formed problem, recorded in m_building.
    void problemArrays(std::vector<const mxArray*>& in, int form) {
        Problem& p = m_problem;
        m_extremes = m_r.below(4) == 0;
        p.L = 1 + m_r.below(4);
        p.W = m_r.below(5);
        p.H = form == 1 ? 1 : m_r.below(4);
        p.Z = form == 3 ? m_r.below(4) : 1;
        p.graph = form == 1;
        const int N = p.pixels();
        Shadow s;
        s.exact = true;
        s.graph = p.graph;
        s.weighted = form == 2;
        s.L = p.L;
        s.W = p.W;
        s.H = p.H;
        s.Z = p.Z;
        s.N = N;
        // A D of four dimensions is a volume (one of depth 1 has three, as
        // MATLAB drops the trailing singleton).
        s.connectivity = form == 3 && p.Z != 1 ? 6 : 4;
        s.data.resize(static_cast<size_t>(p.L * N));
        for (double& d : s.data) d = cost(s.exact);
        const bool single = m_r.below(2);
        const mxClassID cls = single ? mxSINGLE_CLASS : mxDOUBLE_CLASS;
        std::vector<size_t> dims = {size_t(p.L), size_t(p.W), size_t(p.H)};
        if (p.graph) dims = {size_t(p.L), size_t(N)};
        if (form == 3) dims.push_back(size_t(p.Z));
        in.push_back(keep(testhost::makeNumeric(cls, s.data, dims)));
        // S(a+1, b+1) = smooth[a * L + b]; mostly metric, so moves can run.
        s.smooth.resize(static_cast<size_t>(p.L * p.L));
        const int kind = m_r.below(4);
        std::vector<double> column(s.smooth.size());
        for (int a = 0; a < p.L; ++a)
            for (int b = 0; b < p.L; ++b) {
                // Potts, truncated linear (both metrics), quadratic (not
                // regular for expansion), or anything.
                const double v = kind == 0 ? 2.0 * (a != b)
                               : kind == 1 ? std::min(std::abs(a - b), 2)
                               : kind == 2 ? (a - b) * (a - b) : cost(s.exact);
                s.smooth[static_cast<size_t>(a * p.L + b)] = v;
                column[static_cast<size_t>(a + b * p.L)] = v;
            }
        in.push_back(keep(testhost::makeNumeric(cls, column, {size_t(p.L), size_t(p.L)})));
        if (form == 2) {
            for (auto* w : {&s.horz, &s.vert}) {
                w->resize(static_cast<size_t>(N));
                for (double& x : *w)
                    x = m_r.below(16) ? static_cast<double>(m_r.below(4))
                                      : (s.exact = false, m_extremes ? std::fabs(extreme()) : special());
                in.push_back(keep(testhost::makeNumeric(cls, *w, {size_t(p.W), size_t(p.H)})));
            }
        }
        if (form == 1) {
            std::vector<double> full(static_cast<size_t>(N * N), 0.0);
            for (int k = m_r.below(2 * N + 1); k > 0; --k) {
                const int a = m_r.below(N), b = m_r.below(N);
                const double w = m_r.below(12) ? 1.0 + m_r.below(3) : (s.exact = false, special());
                full[static_cast<size_t>(a + b * N)] = w;
                if (m_r.below(2)) full[static_cast<size_t>(b + a * N)] = w;
            }
            for (int a = 0; a < N; ++a)
                for (int b = a + 1; b < N; ++b) {
                    const double x = full[static_cast<size_t>(a + b * N)], y = full[static_cast<size_t>(b + a * N)];
                    if (x != 0 || y != 0) {
                        s.pairA.push_back(a);
                        s.pairB.push_back(b);
                        s.pairW.push_back(x != 0 ? x : y);
                    }
                }
            if (m_r.below(2)) {
                std::vector<testhost::Triplet> t;
                for (int c = 0; c < N; ++c)
                    for (int r = 0; r < N; ++r)
                        if (full[static_cast<size_t>(r + c * N)] != 0) t.push_back({size_t(r), size_t(c), full[static_cast<size_t>(r + c * N)]});
                in.push_back(keep(testhost::makeSparse(size_t(N), size_t(N), t)));
            } else {
                in.push_back(keep(testhost::makeDouble(full, {size_t(N), size_t(N)})));
            }
        }
        if ((form == 0 || form == 3) && m_r.below(2) == 0) {
            // A grid of another kind: a connectivity the D allows, now and
            // then one it does not; and then per-step weights.
            static const int flat[] = {4, 8, 6, 18, 26, 5};
            static const int solid[] = {6, 18, 26, 6, 8, 0};
            const int c = s.connectivity == 6 ? solid[m_r.below(6)] : flat[m_r.below(6)];
            in.push_back(keep(testhost::makeChar("Connectivity")));
            if (m_r.below(10)) {
                in.push_back(scalarOf(c));
            } else {
                in.push_back(randomArray());
                s.exact = false;  // whatever it builds is not the recorded grid
            }
            s.connectivity = c;
            if (m_r.below(2) == 0) {
                const bool volume = c != 4 && c != 8;
                const size_t K = stepsOf(c).size();
                s.weights.resize(K * static_cast<size_t>(N));
                for (double& w : s.weights)
                    w = m_r.below(16) ? static_cast<double>(m_r.below(4)) : (s.exact = false, special());
                std::vector<size_t> wdims = {size_t(p.W), size_t(p.H)};
                if (volume) wdims.push_back(size_t(p.Z));
                std::vector<double> values = s.weights;
                if (m_r.below(16) == 0) values.resize(values.size() + static_cast<size_t>(N), 1.0);  // a step too many
                // The last dimension takes what the others leave (a 2-D
                // connectivity on a volume's D gives a wrong shape, which
                // labrixnew refuses).
                size_t other = 1;
                for (size_t d : wdims) other *= d;
                wdims.push_back(other ? values.size() / other : K);
                in.push_back(keep(testhost::makeChar("Weights")));
                in.push_back(keep(testhost::makeNumeric(cls, values, wdims)));
            }
            // Unweighted diagonal pairs weigh 1/sqrt(2) or 1/sqrt(3): no
            // small integer sum.
            if (s.weights.empty() && (c == 8 || c >= 18)) s.exact = false;
        }
        m_building = s;
    }

    // The arguments of a labrixset call after the handle, for an object
    // whose shadow is s (for another handle, s is empty and the arrays are
    // shaped after the current problem): new data costs (all, or the rows
    // of a few pixels), label costs or a smoothness table of small
    // integers, now and then a value no cost may have. s becomes the
    // object's shadow should the call succeed.
    void updateArrays(std::vector<const mxArray*>& in, Shadow& s) {
        const int L = s.L ? s.L : m_problem.L;
        const int N = s.L ? s.N : m_problem.pixels();
        const mxClassID cls = m_r.below(2) ? mxSINGLE_CLASS : mxDOUBLE_CLASS;
        bool exact = true;
        switch (m_r.below(4)) {
            case 0: {
                std::vector<double> D(static_cast<size_t>(L) * static_cast<size_t>(N));
                for (double& d : D) d = cost(exact);
                std::vector<size_t> dims = {size_t(L), size_t(s.W), size_t(s.H), size_t(s.Z)};
                if (s.graph || !s.L) dims = {size_t(L), size_t(N)};
                in.push_back(keep(testhost::makeChar("Data")));
                in.push_back(keep(testhost::makeNumeric(cls, D, dims)));
                s.data = D;
                break;
            }
            case 1: {
                std::vector<int32_t> pixels;
                for (int p = 0; p < N; ++p)
                    if (m_r.below(3) == 0) pixels.push_back(p);
                if (m_r.below(12) == 0 && !pixels.empty()) pixels.push_back(pixels[0]);  // listed twice
                std::vector<double> rows(pixels.size() * static_cast<size_t>(L));
                for (double& d : rows) d = cost(exact);
                in.push_back(keep(testhost::makeChar("Data")));
                in.push_back(keep(testhost::makeNumeric(cls, rows, {size_t(L), pixels.size()})));
                in.push_back(keep(testhost::makeInt32(pixels, {1, pixels.size()})));
                if (s.data.size() == static_cast<size_t>(L) * static_cast<size_t>(N))
                    for (size_t k = 0; k < pixels.size(); ++k)
                        for (int l = 0; l < L; ++l)
                            s.data[static_cast<size_t>(pixels[k]) * L + l] = rows[k * L + static_cast<size_t>(l)];
                break;
            }
            case 2: {
                std::vector<double> h(m_r.below(4) ? static_cast<size_t>(L) : 0);
                for (double& x : h) x = m_r.below(24) ? static_cast<double>(m_r.below(12)) : (exact = false, -1.0);
                in.push_back(keep(testhost::makeChar("LabelCost")));
                in.push_back(keep(testhost::makeNumeric(cls, h, {1, h.size()})));
                s.labelCosts = h;
                break;
            }
            default: {
                // Potts or anything: a table that is not regular is set
                // with a warning, and the moves that meet it refuse it.
                const bool potts = m_r.below(2);
                std::vector<double> column(static_cast<size_t>(L) * static_cast<size_t>(L));
                s.smooth.assign(column.size(), 0.0);
                for (int a = 0; a < L; ++a)
                    for (int b = 0; b < L; ++b) {
                        const double v = potts ? 3.0 * (a != b) : cost(exact);
                        s.smooth[static_cast<size_t>(a * L + b)] = v;
                        column[static_cast<size_t>(a + b * L)] = v;
                    }
                in.push_back(keep(testhost::makeChar("Smoothness")));
                in.push_back(keep(testhost::makeNumeric(cls, column, {size_t(L), size_t(L)})));
            }
        }
        if (!exact) s.exact = false;
    }

    const mxArray* labelsArray(mxClassID cls) {
        const int N = m_problem.pixels() + (m_r.below(16) == 0 ? 1 : 0);
        std::vector<double> v(static_cast<size_t>(std::max(N, 0)));
        for (double& x : v) x = m_r.below(20) ? m_r.below(m_problem.L) : special();
        return keep(testhost::makeNumeric(cls, v, {1, v.size()}));
    }

    const mxArray* scalarOf(double v) {
        static const mxClassID cls[] = {mxDOUBLE_CLASS, mxINT32_CLASS, mxSINGLE_CLASS, mxUINT8_CLASS, mxINT16_CLASS};
        return keep(testhost::makeNumeric(cls[m_r.below(5)], {v}, {1, 1}));
    }

    // ---- one call ----

    void step() {
        m_keep.clear();
        std::vector<const mxArray*> in;
        const int module = m_r.below(11);
        int nlhs = 1;
        testhost::MexFunction fn;
        bool building = false;
        // A labrixset call on a live object: its shadow after a success.
        uint32_t updated = 0;
        Shadow update;
        if (module < 3) {
            fn = labrixnew_mexFunction;
            const int form = m_r.below(4);
            problemArrays(in, form);
            building = true;
            if (m_r.below(3) == 0) {
                in.push_back(keep(testhost::makeChar(m_r.below(2) ? "Labels" : "RandomOrder")));
                in.push_back(m_r.below(2) ? labelsArray(mxDOUBLE_CLASS) : scalarOf(m_r.below(2)));
            }
            // Reuse is on by default: objects built without it, with a
            // budget from none to plenty, or with a tolerance; now and then a
            // value no option takes.
            if (m_r.below(2) == 0) {
                static const char* const names[] = {"Reuse", "ReuseMemory", "Tolerance"};
                const int which = m_r.below(3);
                in.push_back(keep(testhost::makeChar(names[which])));
                static const double budgets[] = {0, 100, 4096, 1e6, 1e12};
                const double value = which == 0 ? m_r.below(2) : which == 1 ? budgets[m_r.below(5)] : m_r.below(5) / 8.0;
                in.push_back(m_r.below(8) ? scalarOf(value) : randomArray());
            }
            // Label costs: small integers, now and then a value or a
            // length no label cost may have.
            if (m_r.below(3) == 0) {
                std::vector<double> h(static_cast<size_t>(m_problem.L) + (m_r.below(16) == 0 ? 1 : 0));
                bool exact = h.size() == static_cast<size_t>(m_problem.L);
                for (double& x : h) {
                    x = m_r.below(3) ? static_cast<double>(m_r.below(12)) : 0.0;
                    if (m_r.below(24) == 0) {
                        x = m_r.below(2) ? -1.0 : special();
                        exact = false;
                    }
                }
                in.push_back(keep(testhost::makeChar(m_r.below(4) ? "LabelCost" : "labelcost")));
                in.push_back(keep(testhost::makeNumeric(m_r.below(2) ? mxSINGLE_CLASS : mxDOUBLE_CLASS, h,
                                                        {1, h.size()})));
                if (exact) m_building.labelCosts = h;
                else m_building.exact = false;
            }
            if (m_r.below(6) == 0) nlhs = m_r.below(3);
        } else if (module < 9) {
            fn = labrixgate_mexFunction;
            in.push_back(handleArray());
            static const char modes[] = "acegnsxEab";
            const char mode = modes[m_r.below(10)];
            in.push_back(m_r.below(8) ? keep(testhost::makeChar(std::string(1, mode))) : randomArray());
            nlhs = m_r.below(mode == 'n' ? 5 : 4);
            switch (mode) {
                case 's':
                    in.push_back(labelsArray(m_r.below(6) ? mxINT32_CLASS : mxDOUBLE_CLASS));
                    nlhs = m_r.below(5) ? 1 : m_r.below(3);
                    break;
                case 'e':
                    switch (m_r.below(4)) {
                        case 0: break;
                        case 1: in.push_back(scalarOf(m_r.below(5) - 1.0)); break;
                        default: {
                            in.push_back(keep(testhost::makeEmpty(mxDOUBLE_CLASS)));
                            in.push_back(scalarOf(m_r.below(m_problem.L + 1) - (m_r.below(8) == 0)));
                            if (m_r.below(2)) {
                                std::vector<int32_t> idx(static_cast<size_t>(m_r.below(5)));
                                for (int32_t& i : idx) i = m_r.below(10) ? m_r.below(std::max(1, m_problem.pixels())) : static_cast<int32_t>(m_r.word());
                                in.push_back(keep(testhost::makeInt32(idx, {1, idx.size()})));
                            }
                        }
                    }
                    nlhs = m_r.below(3);
                    break;
                case 'a':
                    if (m_r.below(2)) in.push_back(scalarOf(m_r.below(4) - 1.0));
                    if (in.size() == 3 && m_r.below(2)) in.push_back(scalarOf(m_r.below(m_problem.L + 1)));
                    nlhs = m_r.below(3);
                    break;
                default: break;
            }
            if (m_r.below(10) == 0) in.push_back(randomArray());
        } else if (module == 9) {
            fn = labrixset_mexFunction;
            if (!m_live.empty() && m_r.below(6)) {
                updated = m_live[static_cast<size_t>(m_r.below(static_cast<int>(m_live.size())))];
                update = m_shadows[updated];
                in.push_back(keep(testhost::makeUint32({updated}, {1, 1})));
            } else {
                in.push_back(handleArray());
            }
            updateArrays(in, update);
            nlhs = m_r.below(6) ? m_r.below(2) : 2;
        } else {
            fn = colshift_mexFunction;
            in.push_back(randomArray());
            in.push_back(scalarOf(1 + m_r.below(3) - (m_r.below(5) == 0) * 0.5));
            in.push_back(scalarOf(m_r.below(2) ? m_r.below(7) - 3.0 : special()));
            in.push_back(m_r.below(6) ? keep(testhost::makeChar("per")) : randomArray());
            nlhs = m_r.below(2);
        }
        // Now and then one argument is replaced by anything at all, or dropped.
        if (!in.empty() && m_r.below(4) == 0) {
            in[static_cast<size_t>(m_r.below(static_cast<int>(in.size())))] = randomArray();
            m_building.exact = false;  // the object, if any, is not the recorded one
            update.exact = false;
        }
        if (!in.empty() && m_r.below(12) == 0) {
            in.pop_back();
            m_building.exact = false;
            update.exact = false;
        }

        // Now and then one allocation of the call is refused.
        m_refusing = m_r.below(8) == 0;
        if (m_refusing)
            testhost::failAllocationsAfter(m_r.below(64), m_r.below(2) ? testhost::FailureMode::Throw
                                                                       : testhost::FailureMode::ReturnNull);
        // And now and then the user presses Ctrl-C during the call.
        if (m_r.below(8) == 0) testhost::interruptAtPoll(1 + m_r.below(40));
        testhost::CallResult r = testhost::call(fn, nlhs, in);
        testhost::failAllocationsAfter(-1);
        testhost::interruptAtPoll(0);
        checkResult(fn, r, in);
        if (r.ok && fn == labrixset_mexFunction && !in.empty() && mxGetClassID(in[0]) == mxUINT32_CLASS &&
            mxGetNumberOfElements(in[0]) == 1) {
            // The object the call changed: the one chosen, or (an argument
            // replaced) whichever the handle names, whose shadow is lost.
            const uint32_t h = *static_cast<const uint32_t*>(mxGetData(in[0]));
            if (h == updated) m_shadows[h] = update;
            else if (m_shadows.count(h)) m_shadows[h].exact = false;
        }
        if (r.ok && building && r.outputs[0]) {
            const uint32_t h = *static_cast<const uint32_t*>(mxGetData(r.outputs[0].get()));
            m_live.push_back(h);
            m_shadows[h] = m_building;
        }
        checkObjects();
    }

    void checkResult(testhost::MexFunction fn, const testhost::CallResult& r, const std::vector<const mxArray*>& in) {
        if (testhost::liveCallBlocks() != 0) violated("call memory survived a call");
        if (testhost::badFrees() != 0) violated("a free of memory the host did not hand out");
        if (!r.ok) {
            if (fn == colshift_mexFunction) {
                if (!r.id.empty() || r.message.empty()) violated("colshift error without its message: " + r.message);
            } else if (r.id.compare(0, 6, "Labrix") != 0 && !(m_refusing && r.id == testhost::kOutOfMemoryId)) {
                violated("error without a Labrix identifier: '" + r.id + "' " + r.message);
            }
            return;
        }
        if (fn == labrixgate_mexFunction && in.size() >= 2 && r.outputs[0]) {
            const uint32_t out = *static_cast<const uint32_t*>(mxGetData(r.outputs[0].get()));
            if (out == 0) {  // a close: the object is gone
                const uint32_t h = *static_cast<const uint32_t*>(mxGetData(in[0]));
                for (size_t i = 0; i < m_live.size(); ++i)
                    if (m_live[i] == h) {
                        m_live.erase(m_live.begin() + static_cast<long>(i));
                        m_stale.push_back(h);
                        m_shadows.erase(h);
                        break;
                    }
            }
        }
    }

    void checkObjects() {
        if (testhost::livePersistentBytes() != HandleTable::liveObjectBytes())
            violated("live persistent memory differs from what the live objects own");
        if (HandleTable::liveObjects() != m_live.size()) violated("live object count differs from the handles made");
        for (uint32_t h : m_live) {
            Lumora* o = HandleTable::find(h);
            if (!o) violated("a live handle finds no object");
            for (int32_t p = 0; p < o->numPixels(); ++p) {
                if (o->labels()[p] < 0 || o->labels()[p] >= o->numLabels()) violated("label out of range");
                if (o->pixelVar()[p] != -1) violated("move scratch left behind");
            }
            const Shadow& s = m_shadows[h];
            if (!s.exact) continue;
            EnergyValue data = 0, smooth = 0, label = 0;
            testhost::CallResult e = testhost::capture([&] {
                data = o->dataEnergy();
                smooth = o->smoothnessEnergy();
                label = o->labelCostEnergy();
            });
            if (!e.ok) violated("energy of a live object failed: " + e.message);
            double rd = 0, rs = 0, rl = 0;
            const int32_t* lab = o->labels();
            for (int p = 0; p < s.N; ++p) rd += s.data[static_cast<size_t>(p * s.L + lab[p])];
            if (!s.labelCosts.empty()) {
                std::vector<bool> used(static_cast<size_t>(s.L), false);
                for (int p = 0; p < s.N; ++p) used[static_cast<size_t>(lab[p])] = true;
                for (int l = 0; l < s.L; ++l)
                    if (used[static_cast<size_t>(l)]) rl += s.labelCosts[static_cast<size_t>(l)];
            }
            auto T = [&](int a, int b) { return s.smooth[static_cast<size_t>(a * s.L + b)]; };
            if (s.graph) {
                for (size_t k = 0; k < s.pairA.size(); ++k)
                    rs += T(lab[s.pairB[k]], lab[s.pairA[k]]) * s.pairW[k];
            } else {
                // Every pair (p, p + step k) inside the grid; its weight
                // HW, VW, the given one, or 1 (face pairs: the others made
                // the shadow inexact).
                const std::vector<std::vector<int>> steps = stepsOf(s.connectivity);
                for (int z = 0; z < s.Z; ++z)
                    for (int y = 0; y < s.H; ++y)
                        for (int x = 0; x < s.W; ++x) {
                            const int p = x + s.W * (y + s.H * z);
                            for (size_t k = 0; k < steps.size(); ++k) {
                                const int x2 = x + steps[k][0], y2 = y + steps[k][1], z2 = z + steps[k][2];
                                if (x2 < 0 || x2 >= s.W || y2 < 0 || y2 >= s.H || z2 >= s.Z) continue;
                                const int q = x2 + s.W * (y2 + s.H * z2);
                                double w = 1;
                                if (s.weighted) w = (k == 0 ? s.horz : s.vert)[static_cast<size_t>(p)];
                                if (!s.weights.empty()) w = s.weights[k * static_cast<size_t>(s.N) + p];
                                rs += T(lab[p], lab[q]) * w;
                            }
                        }
            }
            if (static_cast<double>(data) != rd || static_cast<double>(smooth) != rs ||
                static_cast<double>(label) != rl) {
                char text[200];
                std::snprintf(text, sizeof text, "energies %g/%g/%g, recomputed %g/%g/%g", double(data), double(smooth),
                              double(label), rd, rs, rl);
                violated(text);
            }
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput reader(data, size);
    Session session(reader);
    session.run();
    return 0;
}
