// Max-flow engine benchmark.
//
// Graph families, each generated from a fixed seed:
// - 2-D 4-connected segmentation grids (noisy synthetic image, data term from
//   the intensity, contrast-sensitive smoothness, integer capacities);
// - the graphs of one pass of expansion moves of a stereo-like problem,
//   built through BinaryEnergy the way an expansion move builds them
//   (unary terms and truncated-linear pairwise terms on a grid);
// - the moves of the first expansion pass of a synthesised stereo pair at
//   640x480 with 64 disparities, started from the best data cost;
// - a 3-D 6-connected segmentation grid;
// - a sparse random graph;
// - grid families for the grid solver (gridflow/), which solves them in
//   place: a disc, blobs with contrast-sensitive smoothness, a 3-D ball;
//   each also given, as an explicit graph, to our engine and to Boost's
//   two-tree solver (boykov_kolmogorov_max_flow), all three checked to
//   reach the same cut cost.
// For each graph: build and solve time, also in copy units (the time of one
// memcpy of 100 bytes per node of that graph, measured in the same run), the
// bytes per node and per arc of the graph storage. Every cut is checked: its
// capacity, summed exactly in 64-bit integers from the generated
// capacities, must equal the solver's flow value (up to float rounding of
// the running sum) and, where peers run, their integer flow value exactly.
// Peers (LEMON Preflow, Boost Graph push_relabel_max_flow) run where they
// finish within about 30 s, on the very graphs our solver is timed on again.
// Times are the best of a few fresh builds and solves; the first build of a
// run also pays the page faults of fresh memory, later ones reuse it.
//
// Usage: bench_maxflow [--quick] [--only WORD | --only peers seg4|rand1m]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "stereo_pair.h"
#include "cutengine/energy.h"
#include "cutengine/flow_graph.h"
#include "gridflow/grid_flow.h"
#include "gridflow/parallel_solve.h"

#ifdef LABRIX_HAVE_LEMON
#include <lemon/preflow.h>
#include <lemon/smart_graph.h>
#endif
#ifdef LABRIX_HAVE_BOOST_GRAPH
#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/boykov_kolmogorov_max_flow.hpp>
#include <boost/graph/push_relabel_max_flow.hpp>
#endif

namespace {

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A graph as plain arrays: terminal capacities per node (nonnegative), arc
// pairs u -> v with forward and backward capacities.
struct PlainGraph {
    std::string name;
    int32_t n = 0;
    std::vector<int32_t> src, snk;
    std::vector<int32_t> eu, ev, ef, eb;
    int64_t constant = 0;  // added to the flow (constants folded out by the generator)

    void reserve(int32_t nodes, size_t edges) {
        n = nodes;
        src.assign(nodes, 0);
        snk.assign(nodes, 0);
        eu.reserve(edges);
        ev.reserve(edges);
        ef.reserve(edges);
        eb.reserve(edges);
    }
    void edge(int32_t u, int32_t v, int32_t f, int32_t b) {
        eu.push_back(u);
        ev.push_back(v);
        ef.push_back(f);
        eb.push_back(b);
    }
    size_t m() const { return eu.size(); }
};

// ---------------------------------------------------------------- generators

std::vector<float> noisyImage(int w, int h, int d, uint32_t seed) {
    // Background 80, a few spheres / discs and boxes at 170, Gaussian noise.
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.f, 45.f);
    std::uniform_real_distribution<float> u(0.f, 1.f);
    struct Blob {
        float cx, cy, cz, r;
        bool box;
    };
    std::vector<Blob> blobs;
    for (int i = 0; i < 12; ++i) blobs.push_back({u(rng) * w, u(rng) * h, u(rng) * d, (0.05f + 0.12f * u(rng)) * std::min(w, h), i % 3 == 0});
    std::vector<float> img(static_cast<size_t>(w) * h * d);
    size_t i = 0;
    for (int z = 0; z < d; ++z)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x, ++i) {
                bool fg = false;
                for (const Blob& b : blobs) {
                    float dx = x - b.cx, dy = y - b.cy, dz = d > 1 ? z - b.cz : 0;
                    if (b.box ? (std::fabs(dx) < b.r && std::fabs(dy) < b.r && std::fabs(dz) < b.r)
                              : (dx * dx + dy * dy + dz * dz < b.r * b.r))
                        fg = !fg;
                }
                float v = (fg ? 170.f : 80.f) + noise(rng);
                img[i] = std::min(255.f, std::max(0.f, v));
            }
    return img;
}

// Data term: squared distance to the two class means; smoothness: lambda *
// exp(-dI^2 / (2 beta)), beta the mean squared neighbour difference.
PlainGraph segmentationGrid(const char* name, int w, int h, int d, uint32_t seed, float lambda) {
    std::vector<float> img = noisyImage(w, h, d, seed);
    PlainGraph s;
    s.name = name;
    const int32_t n = w * h * d;
    const int dims = d > 1 ? 3 : 2;
    s.reserve(n, static_cast<size_t>(n) * dims);
    const int32_t stride[3] = {1, w, w * h};
    double sum = 0;
    size_t count = 0;
    for (int32_t i = 0; i < n; i += 7)
        if (i + 1 < n) {
            double dI = img[i] - img[i + 1];
            sum += dI * dI;
            ++count;
        }
    const double beta = sum / count;
    for (int32_t i = 0; i < n; ++i) {
        float fg = (img[i] - 170.f) * (img[i] - 170.f) / 200.f;
        float bg = (img[i] - 80.f) * (img[i] - 80.f) / 200.f;
        // Source side = foreground: the sink capacity is paid there.
        s.snk[i] = static_cast<int32_t>(std::min(fg, 120.f));
        s.src[i] = static_cast<int32_t>(std::min(bg, 120.f));
    }
    int i = 0;
    for (int z = 0; z < d; ++z)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x, ++i) {
                const bool has[3] = {x + 1 < w, y + 1 < h, z + 1 < d};
                for (int k = 0; k < dims; ++k) {
                    if (!has[k]) continue;
                    int j = i + stride[k];
                    double dI = img[i] - img[j];
                    int32_t c = static_cast<int32_t>(std::lround(lambda * std::exp(-dI * dI / (2 * beta))));
                    s.edge(i, j, c, c);
                }
            }
    return s;
}

PlainGraph sparseRandom(const char* name, int32_t n, int32_t m, uint32_t seed) {
    std::mt19937 rng(seed);
    PlainGraph s;
    s.name = name;
    s.reserve(n, m);
    std::uniform_int_distribution<int32_t> node(0, n - 1);
    std::uniform_int_distribution<int32_t> cap(0, 40);
    std::uniform_int_distribution<int32_t> term(0, 9);
    for (int32_t i = 0; i < n; ++i) {
        int32_t k = term(rng);
        if (k < 3) s.src[i] = cap(rng);
        else if (k < 6) s.snk[i] = cap(rng);
    }
    // Mostly local arcs (within a window), a few long ones.
    std::uniform_int_distribution<int32_t> near(1, 64);
    for (int32_t e = 0; e < m; ++e) {
        int32_t u = node(rng);
        int32_t v = term(rng) == 0 ? node(rng) : (u + near(rng)) % n;
        if (u == v) v = (u + 1) % n;
        s.edge(u, v, cap(rng) / 4, cap(rng) / 4);
    }
    return s;
}

Stereo makeStereo(int w, int h, int labels, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int32_t> noise(0, 6);
    std::uniform_int_distribution<int32_t> wild(0, 99);
    Stereo st{w, h, labels, {}, {}, {}, {}};
    std::vector<int32_t> gt(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int g = 2 + x * 5 / w;  // slanted background
            if (x > w / 5 && x < w / 2 && y > h / 4 && y < 3 * h / 4) g = labels - 4;
            if ((x - 3 * w / 4) * (x - 3 * w / 4) + (y - h / 2) * (y - h / 2) < (h / 5) * (h / 5)) g = labels - 2;
            gt[x + y * w] = std::min(g, labels - 1);
        }
    st.data.resize(static_cast<size_t>(w) * h * labels);
    st.weight.resize(static_cast<size_t>(w) * h * 2);
    st.label.resize(static_cast<size_t>(w) * h);
    for (int p = 0; p < w * h; ++p) {
        bool occluded = wild(rng) < 8;
        int32_t best = 0;
        for (int l = 0; l < labels; ++l) {
            int32_t c = occluded ? wild(rng) / 5 : std::min(3 * std::abs(l - gt[p]) + noise(rng), 20);
            st.data[static_cast<size_t>(p) * labels + l] = c;
            if (c < st.data[static_cast<size_t>(p) * labels + best]) best = l;
        }
        st.label[p] = best;  // winner-take-all start
        int x = p % w, y = p / w;
        st.weight[2 * p] = (x + 1 < w && gt[p] != gt[p + 1]) ? 2 : 6;
        st.weight[2 * p + 1] = (y + 1 < h && gt[p] != gt[p + w]) ? 2 : 6;
    }
    return st;
}

// One expansion move's terms, handed to a sink with the BinaryEnergy
// interface. Pixels that already have alpha are constants; a pair with one
// of them contributes a unary term to the other.
template <typename Sink>
void expansionTerms(const Stereo& st, int32_t alpha, Sink& sink, std::vector<typename Sink::Var>& var) {
    const int n = st.w * st.h;
    // The move knows its size before it builds: as many variables as pixels
    // without alpha, one pair per neighbour pair of two of them.
    int64_t variables = 0, pairs = 0;
    for (int p = 0; p < n; ++p) {
        if (st.label[p] == alpha) continue;
        ++variables;
        int x = p % st.w, y = p / st.w;
        if (x + 1 < st.w && st.label[p + 1] != alpha) ++pairs;
        if (y + 1 < st.h && st.label[p + st.w] != alpha) ++pairs;
    }
    sink.reserve(variables, pairs);
    for (int p = 0; p < n; ++p) {
        if (st.label[p] == alpha) continue;
        var[p] = sink.addVariable();
        sink.addTerm1(var[p], static_cast<EnergyValue>(st.data[static_cast<size_t>(p) * st.labels + alpha]),
                      static_cast<EnergyValue>(st.data[static_cast<size_t>(p) * st.labels + st.label[p]]));
    }
    for (int p = 0; p < n; ++p) {
        int x = p % st.w, y = p / st.w;
        for (int k = 0; k < 2; ++k) {
            if (k == 0 ? x + 1 >= st.w : y + 1 >= st.h) continue;
            int q = p + (k == 0 ? 1 : st.w);
            int32_t wpq = st.weight[2 * p + k];
            int32_t lp = st.label[p], lq = st.label[q];
            bool vp = lp != alpha, vq = lq != alpha;
            if (vp && vq) {
                sink.addTerm2(var[p], var[q], 0, static_cast<EnergyValue>(wpq * st.smooth(alpha, lq)),
                              static_cast<EnergyValue>(wpq * st.smooth(lp, alpha)),
                              static_cast<EnergyValue>(wpq * st.smooth(lp, lq)));
            } else if (vp) {
                sink.addTerm1(var[p], 0, static_cast<EnergyValue>(wpq * st.smooth(lp, alpha)));
            } else if (vq) {
                sink.addTerm1(var[q], 0, static_cast<EnergyValue>(wpq * st.smooth(alpha, lq)));
            }
        }
    }
}

// Records the graph that BinaryEnergy would build, as a PlainGraph.
struct GraphRecorder {
    typedef int32_t Var;
    PlainGraph graph;
    std::vector<int64_t> s, t;
    void reserve(int64_t, int64_t) {}
    Var addVariable() {
        s.push_back(0);
        t.push_back(0);
        return static_cast<Var>(s.size() - 1);
    }
    void addTerm1(Var x, EnergyValue e0, EnergyValue e1) {
        s[x] += static_cast<int64_t>(e1);
        t[x] += static_cast<int64_t>(e0);
    }
    void addTerm2(Var x, Var y, EnergyValue a, EnergyValue b, EnergyValue c, EnergyValue d) {
        s[x] += static_cast<int64_t>(d);
        t[x] += static_cast<int64_t>(a);
        int64_t bb = static_cast<int64_t>(b - a), cc = static_cast<int64_t>(c - d);
        if (bb < 0) {
            t[x] += bb;
            t[y] -= bb;
            graph.edge(x, y, 0, static_cast<int32_t>(bb + cc));
        } else if (cc < 0) {
            t[x] -= cc;
            t[y] += cc;
            graph.edge(x, y, static_cast<int32_t>(bb + cc), 0);
        } else {
            graph.edge(x, y, static_cast<int32_t>(bb), static_cast<int32_t>(cc));
        }
    }
    PlainGraph finish(const std::string& name) {
        graph.name = name;
        graph.n = static_cast<int32_t>(s.size());
        graph.src.resize(graph.n);
        graph.snk.resize(graph.n);
        for (int32_t i = 0; i < graph.n; ++i) {
            int64_t m = std::min(s[i], t[i]);
            graph.constant += m;
            graph.src[i] = static_cast<int32_t>(s[i] - m);
            graph.snk[i] = static_cast<int32_t>(t[i] - m);
        }
        return graph;
    }
};

// ------------------------------------------------------------------ measuring

double copyUnitSeconds(int32_t n) {
    size_t bytes = static_cast<size_t>(n) * 100;
    std::vector<char> a(bytes, 1), b(bytes, 2);
    double best = 1e30;
    for (int r = 0; r < 10; ++r) {
        double t0 = now();
        std::memcpy(b.data(), a.data(), bytes);
        double t1 = now();
        best = std::min(best, t1 - t0);
        a[r] = b[bytes - 1 - r];  // keep the copies observable
    }
    return best;
}

struct OurRun {
    double build = 0, solve = 0;
    double flow = 0;
    int64_t cut = 0;  // exact capacity of the reported cut, constant included
    size_t node_bytes = 0, arc_bytes = 0;
};

int64_t cutCost(const PlainGraph& s, const std::vector<char>& source_side) {
    int64_t c = s.constant;
    for (int32_t i = 0; i < s.n; ++i) c += source_side[i] ? s.snk[i] : s.src[i];
    for (size_t e = 0; e < s.m(); ++e) {
        if (source_side[s.eu[e]] && !source_side[s.ev[e]]) c += s.ef[e];
        if (!source_side[s.eu[e]] && source_side[s.ev[e]]) c += s.eb[e];
    }
    return c;
}

OurRun runOurs(const PlainGraph& s) {
    OurRun r;
    std::vector<FlowGraph::NodeId> nodes(s.n);
    double t0 = now();
    FlowGraph* g = FlowGraph::create(nullptr);
    g->reserve(s.n, static_cast<int64_t>(s.m()));
    for (int32_t i = 0; i < s.n; ++i) nodes[i] = g->addNode();
    for (int32_t i = 0; i < s.n; ++i) g->addTerminalWeights(nodes[i], static_cast<EnergyValue>(s.src[i]), static_cast<EnergyValue>(s.snk[i]));
    const size_t m = s.m();
    for (size_t e = 0; e < m; ++e)
        g->addEdge(nodes[s.eu[e]], nodes[s.ev[e]], static_cast<EnergyValue>(s.ef[e]), static_cast<EnergyValue>(s.eb[e]));
    double t1 = now();
    r.flow = g->maxflow() + static_cast<double>(s.constant);
    double t2 = now();
    r.build = t1 - t0;
    r.solve = t2 - t1;
    r.node_bytes = g->nodeBytes();
    r.arc_bytes = g->arcBytes();
    std::vector<char> side(s.n);
    for (int32_t i = 0; i < s.n; ++i) side[i] = g->segmentOf(nodes[i]) == SIDE_SOURCE;
    delete g;
    r.cut = cutCost(s, side);
    return r;
}

// Best of `repeats` fresh builds and solves.
OurRun bestOfOurs(const PlainGraph& s, int repeats) {
    OurRun best;
    for (int i = 0; i < repeats; ++i) {
        OurRun r = runOurs(s);
        if (i == 0) best = r;
        best.build = std::min(best.build, r.build);
        best.solve = std::min(best.solve, r.solve);
        if (r.cut != best.cut) {
            std::printf("ERROR: %s: cut differs between runs\n", s.name.c_str());
            std::exit(1);
        }
    }
    return best;
}

bool flowMatchesCut(double flow, int64_t cut) {
    // The flow value is a running float sum; the cut is summed exactly.
    // Millions of small float additions to a sum above 2^24 (where the spacing
    // of floats is 2 or more) drift the running sum by up to ~0.5%.
    return std::fabs(flow - static_cast<double>(cut)) <= 1e-2 * std::max(1.0, std::fabs(static_cast<double>(cut)));
}

struct PeerRun {
    bool ran = false;
    double build = 0, solve = 0;
    int64_t flow = 0;
};

#ifdef LABRIX_HAVE_LEMON
PeerRun runLemon(const PlainGraph& s) {
    typedef lemon::SmartDigraph G;
    PeerRun r;
    r.ran = true;
    double t0 = now();
    G g;
    g.reserveNode(s.n + 2);
    g.reserveArc(static_cast<int>(2 * s.m() + 2 * s.n));
    std::vector<G::Node> nodes(s.n);
    for (int32_t i = 0; i < s.n; ++i) nodes[i] = g.addNode();
    G::Node source = g.addNode(), sink = g.addNode();
    G::ArcMap<int64_t> cap(g);
    for (int32_t i = 0; i < s.n; ++i) {
        if (s.src[i] > 0) cap[g.addArc(source, nodes[i])] = s.src[i];
        if (s.snk[i] > 0) cap[g.addArc(nodes[i], sink)] = s.snk[i];
    }
    for (size_t e = 0; e < s.m(); ++e) {
        cap[g.addArc(nodes[s.eu[e]], nodes[s.ev[e]])] = s.ef[e];
        cap[g.addArc(nodes[s.ev[e]], nodes[s.eu[e]])] = s.eb[e];
    }
    double t1 = now();
    lemon::Preflow<G, G::ArcMap<int64_t>> preflow(g, cap, source, sink);
    preflow.runMinCut();
    r.flow = preflow.flowValue() + s.constant;
    double t2 = now();
    r.build = t1 - t0;
    r.solve = t2 - t1;
    return r;
}
#endif

#ifdef LABRIX_HAVE_BOOST_GRAPH
PeerRun runBoost(const PlainGraph& s) {
    using namespace boost;
    typedef adjacency_list_traits<vecS, vecS, directedS> Traits;
    typedef adjacency_list<vecS, vecS, directedS, no_property,
                           property<edge_capacity_t, int64_t,
                                    property<edge_residual_capacity_t, int64_t,
                                             property<edge_reverse_t, Traits::edge_descriptor>>>>
        G;
    PeerRun r;
    r.ran = true;
    double t0 = now();
    G g(s.n + 2);
    auto cap = get(edge_capacity, g);
    auto rev = get(edge_reverse, g);
    auto pair = [&](int u, int v, int64_t f, int64_t b) {
        Traits::edge_descriptor e1 = add_edge(u, v, g).first;
        Traits::edge_descriptor e2 = add_edge(v, u, g).first;
        cap[e1] = f;
        cap[e2] = b;
        rev[e1] = e2;
        rev[e2] = e1;
    };
    const int source = s.n, sink = s.n + 1;
    for (int32_t i = 0; i < s.n; ++i) {
        if (s.src[i] > 0) pair(source, i, s.src[i], 0);
        if (s.snk[i] > 0) pair(i, sink, s.snk[i], 0);
    }
    for (size_t e = 0; e < s.m(); ++e) pair(s.eu[e], s.ev[e], s.ef[e], s.eb[e]);
    double t1 = now();
    r.flow = push_relabel_max_flow(g, source, sink) + s.constant;
    double t2 = now();
    r.build = t1 - t0;
    r.solve = t2 - t1;
    return r;
}
#endif

// ------------------------------------------------------------------- reports

int g_failures = 0;

void printOursHeader() {
    std::printf("\n%-28s %9s %9s %9s %9s %9s %8s %8s %7s %7s %16s\n", "graph", "nodes", "arcs", "build ms", "solve ms",
                "copy ms", "build cu", "solve cu", "B/node", "B/arc", "flow (= cut)");
}

// cut < 0: several graphs, each checked on its own.
void printOurs(const std::string& name, int64_t nodes, int64_t arcs, const OurRun& r, double copy, int64_t cut) {
    char flow[32] = "each move";
    if (cut >= 0) std::snprintf(flow, sizeof flow, "%lld", (long long)cut);
    std::printf("%-28s %9lld %9lld %9.1f %9.1f %9.2f %8.1f %8.1f %7.1f %7.1f %16s\n", name.c_str(), (long long)nodes,
                (long long)arcs, r.build * 1e3, r.solve * 1e3, copy * 1e3, r.build / copy, r.solve / copy,
                double(r.node_bytes) / nodes, arcs ? double(r.arc_bytes) / arcs : 0.0, flow);
}

void checkOurs(const std::string& name, const OurRun& r) {
    if (!flowMatchesCut(r.flow, r.cut)) {
        std::printf("ERROR: %s: flow %.1f but the reported cut costs %lld\n", name.c_str(), r.flow, (long long)r.cut);
        ++g_failures;
    }
}

void benchFamily(const PlainGraph& s, int repeats) {
    OurRun r = bestOfOurs(s, repeats);
    double copy = copyUnitSeconds(s.n);
    checkOurs(s.name, r);
    printOurs(s.name, s.n, static_cast<int64_t>(s.m()), r, copy, r.cut);
    std::fflush(stdout);
}

struct PeerLine {
    std::string name;
    int32_t n;
    size_t m;
    OurRun ours;
    PeerRun lemon, boost;
};
std::vector<PeerLine> g_peer_lines;

void benchPeers(const PlainGraph& s, bool with_lemon = true, bool with_boost = true) {
    PeerLine line{s.name, s.n, s.m(), bestOfOurs(s, 3), {}, {}};
    checkOurs(s.name, line.ours);
#ifdef LABRIX_HAVE_LEMON
    if (with_lemon) line.lemon = runLemon(s);
    if (line.lemon.ran && line.lemon.flow != line.ours.cut) {
        std::printf("ERROR: %s: LEMON flow %lld, our cut %lld\n", s.name.c_str(), (long long)line.lemon.flow, (long long)line.ours.cut);
        ++g_failures;
    }
#endif
#ifdef LABRIX_HAVE_BOOST_GRAPH
    if (with_boost) line.boost = runBoost(s);
    if (line.boost.ran && line.boost.flow != line.ours.cut) {
        std::printf("ERROR: %s: Boost flow %lld, our cut %lld\n", s.name.c_str(), (long long)line.boost.flow, (long long)line.ours.cut);
        ++g_failures;
    }
#endif
    g_peer_lines.push_back(line);
    std::fprintf(stderr, "  peers done: %s\n", s.name.c_str());
}

void printPeers() {
    std::printf("\nPeers on the same graphs (solve times; ratio = peer / ours; flows checked equal to our cut)\n");
    std::printf("%-28s %9s %9s %9s %10s %8s %10s %8s %16s\n", "graph", "nodes", "arcs", "ours ms", "LEMON ms", "ratio",
                "Boost ms", "ratio", "flow");
    for (const PeerLine& l : g_peer_lines) {
        char lemon[32] = "-", lemon_ratio[32] = "-", boost[32] = "-", boost_ratio[32] = "-";
        if (l.lemon.ran) {
            std::snprintf(lemon, sizeof lemon, "%.1f", l.lemon.solve * 1e3);
            std::snprintf(lemon_ratio, sizeof lemon_ratio, "%.1fx", l.lemon.solve / l.ours.solve);
        }
        if (l.boost.ran) {
            std::snprintf(boost, sizeof boost, "%.1f", l.boost.solve * 1e3);
            std::snprintf(boost_ratio, sizeof boost_ratio, "%.1fx", l.boost.solve / l.ours.solve);
        }
        std::printf("%-28s %9d %9zu %9.1f %10s %8s %10s %8s %16lld\n", l.name.c_str(), l.n, l.m, l.ours.solve * 1e3, lemon,
                    lemon_ratio, boost, boost_ratio, (long long)l.ours.cut);
    }
}

// One pass of expansion moves over every label, each built through
// BinaryEnergy and applied; reports the sum over the moves.
void benchExpansionPass(const char* name, Stereo st, int peer_alpha, PlainGraph* peer_graph, bool print = true) {
    const int w = st.w, h = st.h, labels = st.labels;
    std::vector<BinaryEnergy::Var> var(static_cast<size_t>(w) * h);
    OurRun total;
    double copy_total = 0;
    int64_t nodes_total = 0, arcs_total = 0;
    for (int alpha = 0; alpha < labels; ++alpha) {
        if (peer_graph && alpha == peer_alpha) {
            GraphRecorder sink;
            std::vector<GraphRecorder::Var> svar(static_cast<size_t>(w) * h);
            expansionTerms(st, alpha, sink, svar);
            *peer_graph = sink.finish(std::string(name) + " move " + std::to_string(alpha));
        }
        double t0 = now();
        BinaryEnergy* e = BinaryEnergy::create(nullptr);
        expansionTerms(st, alpha, *e, var);
        double t1 = now();
        double value = e->minimize();
        double t2 = now();
        int64_t nodes = e->nodeCount();
        int64_t arcs = 0;
        total.node_bytes += e->nodeBytes();
        total.arc_bytes += e->arcBytes();
        // Apply the move, and check its value against the energy it reached.
        std::vector<int32_t> before = st.label;
        for (int p = 0; p < w * h; ++p)
            if (st.label[p] != alpha && e->valueOf(var[p]) == 0) st.label[p] = alpha;
        delete e;
        // Energy of the move's result relative to the terms: recompute the
        // move energy from scratch in integers.
        int64_t move_energy = 0;
        for (int p = 0; p < w * h; ++p) {
            if (before[p] == alpha) continue;
            move_energy += st.data[static_cast<size_t>(p) * labels + st.label[p]];
        }
        for (int p = 0; p < w * h; ++p) {
            int x = p % w, y = p / w;
            for (int k = 0; k < 2; ++k) {
                if (k == 0 ? x + 1 >= w : y + 1 >= h) continue;
                int q = p + (k == 0 ? 1 : w);
                if (before[p] == alpha && before[q] == alpha) continue;
                move_energy += st.weight[2 * p + k] * st.smooth(st.label[p], st.label[q]);
            }
        }
        OurRun r;
        r.flow = value;
        r.cut = move_energy;
        checkOurs(std::string(name) + " move " + std::to_string(alpha), r);
        // Graph size: the moves' variables and their pairwise terms.
        for (int p = 0; p < w * h; ++p) {
            if (before[p] == alpha) continue;
            int x = p % w, y = p / w;
            if (x + 1 < w && before[p + 1] != alpha) ++arcs;
            if (y + 1 < h && before[p + w] != alpha) ++arcs;
        }
        nodes_total += nodes;
        arcs_total += arcs;
        total.build += t1 - t0;
        total.solve += t2 - t1;
        copy_total += copyUnitSeconds(static_cast<int32_t>(std::max<int64_t>(nodes, 1)));
    }
    // Per-move averages; copy units relative to the summed copy times.
    OurRun avg = total;
    avg.build /= labels;
    avg.solve /= labels;
    avg.node_bytes /= labels;
    avg.arc_bytes /= labels;
    if (!print) return;
    std::string label = std::string(name) + " (avg/move)";
    printOurs(label, nodes_total / labels, arcs_total / labels, avg, copy_total / labels, -1);
    std::fflush(stdout);
}

// ------------------------------------------------- the grid solver on grids

// A grid flow problem as the grid solver takes it: per pixel its source and
// sink capacities, per pixel and face step k the capacities of the pair to
// the next pixel along k (forward from that pixel to this one, backward the
// other way, as gridflow/grid_flow.h orients pairs).
struct GridFamily {
    std::string name;
    int w, h, d;
    std::vector<int32_t> src, snk;
    std::vector<int32_t> fwd, bwd;  // k * n + i
    int dims() const { return d > 1 ? 3 : 2; }
    int32_t n() const { return w * h * d; }

    PlainGraph plain() const {
        PlainGraph s;
        s.name = name;
        s.reserve(n(), static_cast<size_t>(n()) * dims());
        s.src = src;
        s.snk = snk;
        const int32_t stride[3] = {1, w, w * h};
        for (int32_t i = 0, z = 0; z < d; ++z)
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x, ++i) {
                    const bool has[3] = {x + 1 < w, y + 1 < h, z + 1 < d};
                    for (int k = 0; k < dims(); ++k)
                        if (has[k]) s.edge(i, i + stride[k], fwd[static_cast<size_t>(k) * n() + i], bwd[static_cast<size_t>(k) * n() + i]);
                }
        return s;
    }
};

// An image (noisyImage's, or one disc or ball) segmented into two classes:
// data terms from the squared distance to the class means, smoothness
// lambda, or lambda * exp(-dI^2 / (2 beta)) with contrast.
GridFamily gridFamily(const char* name, int w, int h, int d, uint32_t seed, float lambda, bool one_blob, bool contrast) {
    std::vector<float> img;
    if (one_blob) {
        std::mt19937 rng(seed);
        std::normal_distribution<float> noise(0.f, 45.f);
        img.resize(static_cast<size_t>(w) * h * d);
        const float r = 0.3f * std::min(w, h);
        size_t i = 0;
        for (int z = 0; z < d; ++z)
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x, ++i) {
                    const float dx = x - w / 2.f, dy = y - h / 2.f, dz = d > 1 ? z - d / 2.f : 0;
                    const float v = (dx * dx + dy * dy + dz * dz < r * r ? 170.f : 80.f) + noise(rng);
                    img[i] = std::min(255.f, std::max(0.f, v));
                }
    } else {
        img = noisyImage(w, h, d, seed);
    }
    GridFamily g{name, w, h, d, {}, {}, {}, {}};
    const int32_t n = g.n();
    const int32_t stride[3] = {1, w, w * h};
    double sum = 0;
    size_t count = 0;
    for (int32_t i = 0; i + 1 < n; i += 7) {
        const double dI = img[i] - img[i + 1];
        sum += dI * dI;
        ++count;
    }
    const double beta = sum / count;
    g.src.resize(n);
    g.snk.resize(n);
    for (int32_t i = 0; i < n; ++i) {
        g.snk[i] = static_cast<int32_t>(std::min((img[i] - 170.f) * (img[i] - 170.f) / 200.f, 120.f));
        g.src[i] = static_cast<int32_t>(std::min((img[i] - 80.f) * (img[i] - 80.f) / 200.f, 120.f));
    }
    g.fwd.assign(static_cast<size_t>(g.dims()) * n, 0);
    g.bwd.assign(static_cast<size_t>(g.dims()) * n, 0);
    for (int32_t i = 0, z = 0; z < d; ++z)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x, ++i) {
                const bool has[3] = {x + 1 < w, y + 1 < h, z + 1 < d};
                for (int k = 0; k < g.dims(); ++k) {
                    if (!has[k]) continue;
                    const double dI = img[i] - img[i + stride[k]];
                    const int32_t c =
                        static_cast<int32_t>(std::lround(contrast ? lambda * std::exp(-dI * dI / (2 * beta)) : lambda));
                    g.fwd[static_cast<size_t>(k) * n + i] = c;
                    g.bwd[static_cast<size_t>(k) * n + i] = c;
                }
            }
    return g;
}

// The grid solver's view of a GridFamily: every pixel in the problem (label
// 1; padding takes label 0), capacities by pixel and step.
template <class Nbh>
struct FamilyPolicy {
    const GridFamily* g;
    std::vector<int32_t>* every_pixel;
    const GridBlocks* blocks;
    const GridSolveControl* control;

    const int32_t* labels() const { return every_pixel->data(); }
    int32_t alpha() const { return 0; }
    EnergyValue dataTerm(int32_t p, int32_t) const { return static_cast<EnergyValue>(g->src[p] - g->snk[p]); }
    GridPairCaps capsAt(uint32_t k, int32_t lf, int32_t ls, uint32_t fn) const {
        return capsOfPixel(k, lf, ls, blocks->pixelOf(fn));
    }
    GridPairCaps capsOfPixel(uint32_t k, int32_t lf, int32_t ls, int32_t pf) const {
        if (!lf || !ls) return GridPairCaps{0, 0};
        const size_t at = static_cast<size_t>(k) * g->n() + pf;
        return GridPairCaps{static_cast<EnergyValue>(g->bwd[at]), static_cast<EnergyValue>(g->fwd[at])};
    }
    template <int k>
    bool pairTerm(int32_t lf, int32_t ls, int32_t pf, GridPairTerm& out) const {
        const GridPairCaps c = capsOfPixel(k, lf, ls, pf);
        out = GridPairTerm{c.forward, c.backward, 0, 0};
        return true;
    }
    void setControl(const GridSolveControl* c) { control = c; }
    bool poll() const { return !control || !control->stop->load(); }
    [[noreturn]] void fail(const char* message) const {
        std::printf("ERROR: the grid solver failed: %s\n", message);
        std::exit(1);
    }
};

// Plants and solves the family on the grid solver; the build is the
// padding and the tables, the solve the plant and the search, on `threads`
// threads (times: see GridSolveTimes).
template <class Nbh>
OurRun runGridSolver(const GridFamily& f, uint32_t threads = 1, GridSolveTimes* times = nullptr) {
    OurRun r;
    const double t0 = now();
    GridBlocks g = GridBlocks::shapeFor(f.w, f.h, f.d, Nbh::kVolume);
    std::vector<int32_t> base(g.blocks);
    std::vector<uint8_t> edges(g.blocks);
    std::vector<uint32_t> queued(g.blocks, 0), ring(g.blocks);
    std::vector<uint64_t> active(g.blocks, 0);
    std::vector<GridSearch> search(g.nodes, GridSearch{0, 0});
    std::vector<GridNode<Nbh::K>> nodes(g.nodes);
    std::vector<int32_t> labels(static_cast<size_t>(f.n()), 1);
    g.fillBlocks(base.data(), edges.data());
    GridFlowScratch scratch{search.data(), active.data(), queued.data(), ring.data(), 1};
    FamilyPolicy<Nbh> policy{&f, &labels, &g, nullptr};
    typedef GridFlow<Nbh, FamilyPolicy<Nbh>> Flow;
    const double t1 = now();
    int32_t variables;
    bool interrupted;
    const char* failure;
    solveFreshGrid<Nbh>(g, nodes.data(), scratch, policy, threads, [] { return false; }, &variables, &interrupted,
                        &failure, times);
    const double t2 = now();
    Flow flow(g, nodes.data(), scratch, policy);
    r.build = t1 - t0;
    r.solve = t2 - t1;
    r.node_bytes = g.nodes * (sizeof(GridNode<Nbh::K>) + sizeof(GridSearch));
    std::vector<char> side(static_cast<size_t>(f.n()));
    for (int32_t i = 0, z = 0; z < f.d; ++z)
        for (int y = 0; y < f.h; ++y)
            for (int x = 0; x < f.w; ++x, ++i) side[i] = flow.inSourceTree(g.nodeAt(x, y, z));
    r.cut = cutCost(f.plain(), side);
    r.flow = static_cast<double>(r.cut);
    return r;
}

#ifdef LABRIX_HAVE_BOOST_GRAPH
PeerRun runBoostTwoTree(const PlainGraph& s) {
    using namespace boost;
    typedef adjacency_list_traits<vecS, vecS, directedS> Traits;
    typedef adjacency_list<vecS, vecS, directedS, no_property,
                           property<edge_capacity_t, int64_t,
                                    property<edge_residual_capacity_t, int64_t,
                                             property<edge_reverse_t, Traits::edge_descriptor>>>>
        G;
    PeerRun r;
    r.ran = true;
    double t0 = now();
    G g(s.n + 2);
    auto cap = get(edge_capacity, g);
    auto rev = get(edge_reverse, g);
    auto pair = [&](int u, int v, int64_t f, int64_t b) {
        Traits::edge_descriptor e1 = add_edge(u, v, g).first;
        Traits::edge_descriptor e2 = add_edge(v, u, g).first;
        cap[e1] = f;
        cap[e2] = b;
        rev[e1] = e2;
        rev[e2] = e1;
    };
    const int source = s.n, sink = s.n + 1;
    for (int32_t i = 0; i < s.n; ++i) {
        if (s.src[i] > 0) pair(source, i, s.src[i], 0);
        if (s.snk[i] > 0) pair(i, sink, s.snk[i], 0);
    }
    for (size_t e = 0; e < s.m(); ++e) pair(s.eu[e], s.ev[e], s.ef[e], s.eb[e]);
    double t1 = now();
    r.flow = boykov_kolmogorov_max_flow(g, cap, get(edge_residual_capacity, g), rev, get(vertex_index, g), source, sink) +
             s.constant;
    double t2 = now();
    r.build = t1 - t0;
    r.solve = t2 - t1;
    return r;
}
#endif

// The family on the grid solver, on our engine as an explicit graph and on
// Boost's two-tree solver; the cut costs must agree.
template <class Nbh>
void benchGridSolver(const GridFamily& f) {
    OurRun grid = runGridSolver<Nbh>(f);
    for (int i = 1; i < 3; ++i) {
        const OurRun again = runGridSolver<Nbh>(f);
        grid.build = std::min(grid.build, again.build);
        grid.solve = std::min(grid.solve, again.solve);
    }
    const PlainGraph plain = f.plain();
    const OurRun engine = bestOfOurs(plain, 3);
    if (engine.cut != grid.cut) {
        std::printf("ERROR: %s: the grid solver's cut costs %lld, the engine's %lld\n", f.name.c_str(),
                    (long long)grid.cut, (long long)engine.cut);
        ++g_failures;
    }
    PeerRun boost_bk;
#ifdef LABRIX_HAVE_BOOST_GRAPH
    boost_bk = runBoostTwoTree(plain);
    if (boost_bk.flow != grid.cut) {
        std::printf("ERROR: %s: Boost's two-tree flow %lld, the grid solver's cut %lld\n", f.name.c_str(),
                    (long long)boost_bk.flow, (long long)grid.cut);
        ++g_failures;
    }
#endif
    char boost_text[64] = "-", ratio_text[32] = "-";
    if (boost_bk.ran) {
        std::snprintf(boost_text, sizeof boost_text, "%.1f", boost_bk.solve * 1e3);
        std::snprintf(ratio_text, sizeof ratio_text, "%.1fx", boost_bk.solve / (grid.build + grid.solve));
    }
    std::printf("%-24s %9d %8.1f %8.1f %8.1f %8.1f %9.1fx %9s %8s %7.1f %12lld\n", f.name.c_str(), f.n(),
                grid.build * 1e3, grid.solve * 1e3, engine.build * 1e3, engine.solve * 1e3,
                (engine.build + engine.solve) / (grid.build + grid.solve), boost_text, ratio_text,
                double(grid.node_bytes) / f.n(), (long long)grid.cut);
    std::fflush(stdout);
}

// A model of the parallel solve on more cores than this machine has: the
// family cut into R regions and solved on one thread, each region's plant
// and solve and each join timed. On R cores the solve would take the
// longest region plus the longest join of each level; its speed-up is the
// serial solve's time over that. Then the solve measured on 2 threads
// (wall time), against the model's figure for R = 2. Cuts checked equal.
template <class Nbh>
void benchParallelModel(const GridFamily& f) {
    OurRun serial = runGridSolver<Nbh>(f);
    for (int i = 1; i < 3; ++i) serial.solve = std::min(serial.solve, runGridSolver<Nbh>(f).solve);
    std::printf("%-22s serial solve %.1f ms\n", f.name.c_str(), serial.solve * 1e3);
    std::printf("  %7s %10s %10s %10s %10s %10s %9s\n", "regions", "sum ms", "max ms", "joins ms", "model ms",
                "work", "speed-up");
    for (uint32_t R : {2u, 4u, 8u, 16u, 32u, 64u}) {
        GridSolveTimes best;
        double best_model = 1e30;
        for (int i = 0; i < 3; ++i) {
            GridSolveTimes t;
            t.regions = R;
            const OurRun r = runGridSolver<Nbh>(f, 1, &t);
            if (r.cut != serial.cut) {
                std::printf("ERROR: %s in %u regions: cut %lld, serial %lld\n", f.name.c_str(), R,
                            (long long)r.cut, (long long)serial.cut);
                ++g_failures;
            }
            double model = 0;
            for (uint32_t k = 0; k < t.used; ++k) model = std::max(model, t.region[k]);
            for (uint32_t l = 0, j = 0; l < t.levels; j += t.level_joins[l], ++l) {
                double longest = 0;
                for (uint32_t k = 0; k < t.level_joins[l]; ++k) longest = std::max(longest, t.join[j + k]);
                model += longest;
            }
            if (model < best_model) {
                best_model = model;
                best = t;
            }
        }
        if (best.used < R) break;  // no more slabs
        double sum = 0, longest = 0, joins = 0;
        for (uint32_t k = 0; k < best.used; ++k) {
            sum += best.region[k];
            longest = std::max(longest, best.region[k]);
        }
        for (uint32_t k = 0; k < best.joins; ++k) joins += best.join[k];
        std::printf("  %7u %10.1f %10.1f %10.1f %10.1f %9.2fx %8.2fx\n", best.used, sum * 1e3, longest * 1e3,
                    joins * 1e3, best_model * 1e3, (sum + joins) / serial.solve, serial.solve / best_model);
    }
    OurRun two = runGridSolver<Nbh>(f, 2);
    for (int i = 1; i < 3; ++i) two.solve = std::min(two.solve, runGridSolver<Nbh>(f, 2).solve);
    if (two.cut != serial.cut) {
        std::printf("ERROR: %s on 2 threads: cut %lld, serial %lld\n", f.name.c_str(), (long long)two.cut,
                    (long long)serial.cut);
        ++g_failures;
    }
    std::printf("  measured on 2 threads: %.1f ms, %.2fx the serial solve\n", two.solve * 1e3, serial.solve / two.solve);
    std::fflush(stdout);
}

void benchParallelModels(bool quick) {
    std::printf("\nThe parallel solve modelled: regions solved one after another on one thread, each timed\n");
    std::printf("(model: the longest region plus the longest join of each level, the wall time on as many cores;\n");
    std::printf("work: all regions and joins over the serial solve)\n");
    benchParallelModel<Connectivity4>(gridFamily("contrast 1000x1000", 1000, 1000, 1, 11, 30, false, true));
    if (!quick) benchParallelModel<Connectivity4>(gridFamily("contrast 2000x2000", 2000, 2000, 1, 12, 30, false, true));
    benchParallelModel<Connectivity4>(gridFamily("disc 1000x1000", 1000, 1000, 1, 41, 30, true, false));
    benchParallelModel<Connectivity6>(gridFamily("ball 128x128x128", 128, 128, 128, 43, 20, true, true));
}

void benchGridSolvers(bool quick) {
    std::printf("\nThe grid solver on grid graphs, against our engine and Boost's two-tree solver on the same graphs\n");
    std::printf("(grid: tables set up, then plant and solve in place; engine: build and solve; ratios: whole engine time,\n");
    std::printf("Boost's solve, over\n");
    std::printf("the grid solver's whole time; cut costs checked equal)\n");
    std::printf("%-24s %9s %8s %8s %8s %8s %10s %9s %8s %7s %12s\n", "graph", "nodes", "setup ms", "solve ms",
                "build ms", "solve ms", "engine/gs", "Boost ms", "Boost/gs", "B/node", "cut");
    benchGridSolver<Connectivity4>(gridFamily("disc 1000x1000", 1000, 1000, 1, 41, 30, true, false));
    benchGridSolver<Connectivity4>(gridFamily("contrast 1000x1000", 1000, 1000, 1, 11, 30, false, true));
    if (!quick) benchGridSolver<Connectivity4>(gridFamily("contrast 2000x2000", 2000, 2000, 1, 12, 30, false, true));
    benchGridSolver<Connectivity6>(gridFamily("ball 128x128x128", 128, 128, 128, 43, 20, true, true));
}

}  // namespace

int main(int argc, char** argv) {
    // --quick: one repetition, no 4-megapixel grid. --only WORD: only the
    // families whose name contains WORD (for profiling), no peers.
    bool quick = false;
    const char* only = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) quick = true;
        else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) only = argv[++i];
    }
    auto wanted = [&](const char* name) { return !only || std::strstr(name, only); };
    std::printf("Labrix max-flow benchmark%s. cu = copy units: time / (one memcpy of 100 bytes per node).\n",
                quick ? " (quick)" : "");
    std::printf("Node record %zu bytes, arc %zu bytes + in-arc entry %zu bytes; one block per kind, doubled when full.\n",
                sizeof(FlowNode), sizeof(FlowArc), sizeof(InArcRef));
    std::printf("Flow values are float running sums; each is checked against the exact integer capacity of its cut.\n");
    printOursHeader();
    const int repeats = quick ? 1 : 3;
    if (wanted("segmentation 1000x1000")) benchFamily(segmentationGrid("segmentation 1000x1000", 1000, 1000, 1, 11, 30), repeats);
    if (!quick && wanted("segmentation 2000x2000"))
        benchFamily(segmentationGrid("segmentation 2000x2000", 2000, 2000, 1, 12, 30), repeats);
    PlainGraph expansion_move;
    if (wanted("expansion 640x480"))
        benchExpansionPass("expansion 640x480 L16", makeStereo(640, 480, 16, 21), 8, only ? nullptr : &expansion_move);
    if (wanted("stereo 640x480 L64"))
        benchExpansionPass("stereo 640x480 L64 pass 1", makeStereoPair(640, 480, 64, 1), -1, nullptr);
    if (wanted("3-D grid 128")) benchFamily(segmentationGrid("3-D grid 128x128x128", 128, 128, 128, 13, 20), quick ? 1 : 2);
    if (wanted("sparse random 250k")) benchFamily(sparseRandom("sparse random 250k/1M", 250000, 1000000, 14), quick ? 1 : 2);
    if (wanted("grid solver")) benchGridSolvers(quick);
    if (wanted("parallel model")) benchParallelModels(quick);
    if (only && std::strcmp(only, "peers") == 0 && argc > 3) {
        // --only peers NAME: one extra peer comparison on a full-size graph.
        const char* name = argv[argc - 1];
        if (std::strcmp(name, "seg4") == 0)
            benchPeers(segmentationGrid("segmentation 2000x2000", 2000, 2000, 1, 12, 30), false, true);
        if (std::strcmp(name, "rand1m") == 0) benchPeers(sparseRandom("sparse random 1M/4M", 1000000, 4000000, 14), false, true);
        printPeers();
    }
    if (only) return g_failures ? 1 : 0;

    // Peers: LEMON only where it finishes within about 30 s, Boost also on
    // some full-size graphs. Our solver is timed again on each graph.
    std::fprintf(stderr, "peers...\n");
    benchPeers(segmentationGrid("segmentation 1000x1000", 1000, 1000, 1, 11, 30), false, true);
    benchPeers(segmentationGrid("segmentation 300x300", 300, 300, 1, 31, 30));
    benchPeers(segmentationGrid("segmentation 200x200", 200, 200, 1, 32, 30));
    benchPeers(expansion_move);
    {
        PlainGraph s;
        benchExpansionPass("expansion 240x180 L16", makeStereo(240, 180, 16, 33), 8, &s, false);
        benchPeers(s);
    }
    benchPeers(segmentationGrid("3-D grid 128x128x128", 128, 128, 128, 13, 20), false, true);
    benchPeers(segmentationGrid("3-D grid 64x64x64", 64, 64, 64, 34, 20));
    if (!quick) benchPeers(sparseRandom("sparse random 250k/1M", 250000, 1000000, 14));
    benchPeers(sparseRandom("sparse random 50k/200k", 50000, 200000, 35));
    printPeers();
    if (g_failures) std::printf("\n%d check(s) FAILED\n", g_failures);
    return g_failures ? 1 : 0;
}
