// Benchmark of the grid kinds against each other and against the general
// graph a user would otherwise build. Cases (LABRIX_BENCH_CASES, a
// comma-separated list; default eight,volume):
// - eight: a generated 512x512 image of 16 grey levels under noise,
//   truncated-linear smoothness, expansion to convergence from the best
//   data cost, given to labrixnew twice: as an 8-connected grid
//   ('Connectivity', 8) and as the same problem through an N-by-N sparse
//   matrix (the diagonal pairs weighted single(1/sqrt(2)), as the grid
//   weighs them). Prints the time of labrixnew and of the expansion, the
//   passes, both energies and their relative difference, with reuse (the
//   default) and without.
// - volume: the cost of a pair term of a move on a 6-connected volume
//   (128^3) against a 4-connected 2-D grid of as many pixels (1448^2), both
//   segmented into 4 classes with Potts smoothness by plain expansion moves
//   to convergence: building and solving per pair term (a term of two
//   variables) and per variable, and the memory of the largest move against
//   32 bytes per variable plus 16 per pair term.
// - volume256: a 256^3 volume with 4 labels, 6-connected: the object's
//   bytes beyond its data costs (D) per voxel, and the peak of expansion to
//   convergence above D per voxel, with plain moves and with reuse; the
//   time of each. About 5 GB and a few minutes; runs only when named.
//
// Times are processor time (every thread's; volume256 also prints the
// run's wall time); integer data costs; fixed seeds. The run ends with a
// check of the energies and of the labellings against the truth.
// LABRIX_BENCH_THREADS=n sets every object's threads (default: the
// processors the process may use); for volume256, LABRIX_BENCH_REUSE=0 or
// 1 runs one of its two runs and LABRIX_BENCH_PASSES=n stops after n
// passes.
//
//   LABRIX_BENCH_CASES=eight,volume,volume256 build/bench/bench_grids
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "host_call.h"
#include "optimizer/lumora.h"
#include "optimizer/move_profile.h"

extern "C" void labrixnew_mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);
extern "C" void labrixgate_mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

namespace {

using testhost::Array;
using testhost::CallResult;

double seconds() { return MoveProfile::now(); }  // processor time, every thread's
double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool named(const std::string& cases, const char* name) {
    return ("," + cases + ",").find(std::string(",") + name + ",") != std::string::npos;
}

// A labelling problem on a W x H x Z grid: data costs pixel-major, the
// smoothness table, the start (best data cost) and the truth.
struct Problem {
    int W, H, Z, L;
    std::vector<float> data;
    std::vector<float> table;
    std::vector<int32_t> start, truth;
    size_t pixels() const { return static_cast<size_t>(W) * H * Z; }
};

// Class c has grey level spacing * c; the data cost of label l is the
// squared difference in units of 2 sigma^2 / 100, rounded.
void fillData(Problem& pr, float spacing, float sigma, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0, sigma);
    const size_t N = pr.pixels();
    const float unit = 2 * sigma * sigma / 100;
    pr.data.resize(N * pr.L);
    pr.start.resize(N);
    for (size_t p = 0; p < N; ++p) {
        const float v = std::round(spacing * pr.truth[p] + noise(rng));
        int best = 0;
        for (int l = 0; l < pr.L; ++l) {
            const float d = v - spacing * l;
            pr.data[p * pr.L + l] = std::round(d * d / unit);
            if (pr.data[p * pr.L + l] < pr.data[p * pr.L + best]) best = l;
        }
        pr.start[p] = best;
    }
}

// 16 grey levels: a slanted staircase of bands under discs and rotated
// squares, so boundaries run in every direction.
Problem sixteenLevels() {
    Problem pr{512, 512, 1, 16, {}, {}, {}, {}};
    pr.truth.resize(pr.pixels());
    std::mt19937 rng(5);
    struct Shape {
        double cx, cy, r;
        int level;
        bool disc;
    };
    std::vector<Shape> shapes;
    for (int k = 0; k < 40; ++k)
        shapes.push_back({static_cast<double>(rng() % 512), static_cast<double>(rng() % 512),
                          20.0 + rng() % 60, static_cast<int>(rng() % 16), rng() % 2 == 0});
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 512; ++x) {
            int level = ((x + 2 * y) / 96) % 16;
            for (const Shape& s : shapes) {
                const double dx = x - s.cx, dy = y - s.cy;
                const bool inside = s.disc ? dx * dx + dy * dy < s.r * s.r
                                           : std::fabs(dx + dy) < s.r && std::fabs(dx - dy) < s.r;
                if (inside) level = s.level;
            }
            pr.truth[x + 512 * y] = level;
        }
    fillData(pr, 16, 9, 7);
    pr.table.resize(16 * 16);
    for (int a = 0; a < 16; ++a)
        for (int b = 0; b < 16; ++b) pr.table[a * 16 + b] = 40.0f * std::min(std::abs(a - b), 3);
    return pr;
}

// Four classes: a background, a box, a tube along z and a ball (2-D: a
// background, a box, a bar and a disc).
Problem fourClasses(int W, int H, int Z, unsigned seed) {
    Problem pr{W, H, Z, 4, {}, {}, {}, {}};
    pr.truth.resize(pr.pixels());
    size_t p = 0;
    for (int z = 0; z < Z; ++z)
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x, ++p) {
                const double u = (x + 0.5) / W, v = (y + 0.5) / H, w = Z > 1 ? (z + 0.5) / Z : 0.5;
                int c = 0;
                if (std::fabs(u - 0.3) < 0.18 && std::fabs(v - 0.32) < 0.2 && std::fabs(w - 0.5) < 0.3) c = 2;
                if (std::hypot(u - 0.72, v - 0.25) < 0.1 && w > 0.12 && w < 0.88) c = 1;
                const double dz = Z > 1 ? w - 0.45 : 0;
                if (std::sqrt((u - 0.62) * (u - 0.62) + (v - 0.68) * (v - 0.68) + dz * dz) < 0.22) c = 3;
                pr.truth[p] = c;
            }
    fillData(pr, 60, 55, seed);
    pr.table.assign(16, 25.0f);
    for (int l = 0; l < 4; ++l) pr.table[l * 4 + l] = 0;
    return pr;
}

double offTheTruth(const Problem& pr, const std::vector<int32_t>& lab) {
    size_t bad = 0;
    for (size_t p = 0; p < lab.size(); ++p) bad += lab[p] != pr.truth[p];
    return static_cast<double>(bad) / lab.size();
}

// ---- eight: the 8-connected grid against the sparse matrix ----

struct ModuleRun {
    bool ok = false;
    double create = 0, expand = 0, build = 0, solve = 0;
    int passes = 0;
    double energy = 0;
    std::vector<int32_t> labels;
};

ModuleRun throughModules(const std::vector<const mxArray*>& args) {
    ModuleRun out;
    const double t0 = seconds();
    CallResult made = testhost::call(labrixnew_mexFunction, 1, args);
    out.create = seconds() - t0;
    if (!made.ok) {
        std::printf("  labrixnew failed: %s %s\n", made.id.c_str(), made.message.c_str());
        return out;
    }
    Array e = testhost::makeChar("e"), n = testhost::makeChar("n"), c = testhost::makeChar("c");
    if (const char* threads = std::getenv("LABRIX_BENCH_THREADS")) {
        Array t = testhost::makeChar("t"), count = testhost::makeScalar(std::atoi(threads));
        testhost::call(labrixgate_mexFunction, 1, {made.outputs[0].get(), t.get(), count.get()});
    }
    MoveProfile profile;
    MoveProfile::active() = &profile;
    const double t1 = seconds();
    CallResult run = testhost::call(labrixgate_mexFunction, 2, {made.outputs[0].get(), e.get()});
    out.expand = seconds() - t1;
    MoveProfile::active() = nullptr;
    out.passes = profile.passes;
    out.build = profile.build_seconds;
    out.solve = profile.solve_seconds;
    CallResult energy = testhost::call(labrixgate_mexFunction, 3, {made.outputs[0].get(), n.get()});
    testhost::call(labrixgate_mexFunction, 1, {made.outputs[0].get(), c.get()});
    if (!run.ok || !energy.ok) {
        const CallResult& failed = run.ok ? energy : run;
        std::printf("  labrixgate failed: %s %s\n", failed.id.c_str(), failed.message.c_str());
        return out;
    }
    const std::vector<double> lab = testhost::valuesOf(run.outputs[1].get());
    out.labels.assign(lab.begin(), lab.end());
    // The total as the object forms it: data + smoothness in single.
    out.energy = static_cast<float>(static_cast<float>(testhost::valuesOf(energy.outputs[2].get())[0]) +
                                    static_cast<float>(testhost::valuesOf(energy.outputs[1].get())[0]));
    out.ok = true;
    return out;
}

// Calls visit(p, q, weight) for every pair of the 8-connected W-by-H grid,
// p the smaller index, with the grid's default weights.
template <class Visit>
void forEachEightPair(const Problem& pr, Visit visit) {
    const double diagonal = static_cast<float>(1 / std::sqrt(2.0));
    const int steps[4][2] = {{1, 0}, {0, 1}, {1, 1}, {-1, 1}};
    for (int y = 0; y < pr.H; ++y)
        for (int x = 0; x < pr.W; ++x)
            for (int k = 0; k < 4; ++k) {
                const int x2 = x + steps[k][0], y2 = y + steps[k][1];
                if (x2 < 0 || x2 >= pr.W || y2 >= pr.H) continue;
                visit(static_cast<size_t>(x + pr.W * y), static_cast<size_t>(x2 + pr.W * y2),
                      k < 2 ? 1.0 : diagonal);
            }
}

// The energy of a labelling of the 8-connected problem in double: the data
// costs, and each pair's table entry times its weight.
double energyInDouble(const Problem& pr, const std::vector<int32_t>& lab) {
    double e = 0;
    const size_t N = pr.pixels();
    for (size_t p = 0; p < N; ++p) e += pr.data[p * pr.L + lab[p]];
    forEachEightPair(pr, [&](size_t p, size_t q, double w) { e += pr.table[lab[p] * pr.L + lab[q]] * w; });
    return e;
}

bool eightConnected() {
    const Problem pr = sixteenLevels();
    const size_t N = pr.pixels();
    const int L = pr.L;
    // D is L-by-W-by-H: MATLAB's element order is the object's pixel-major one.
    Array D = testhost::makeDouble(std::vector<double>(pr.data.begin(), pr.data.end()),
                                   {static_cast<size_t>(L), static_cast<size_t>(pr.W), static_cast<size_t>(pr.H)});
    Array Dg = testhost::makeDouble(std::vector<double>(pr.data.begin(), pr.data.end()),
                                    {static_cast<size_t>(L), N});
    Array S = testhost::makeDouble(std::vector<double>(pr.table.begin(), pr.table.end()),
                                   {static_cast<size_t>(L), static_cast<size_t>(L)});
    std::vector<double> start(pr.start.begin(), pr.start.end());
    Array labels = testhost::makeDouble(start, {1, N});
    // The pairs of the 8-connected grid, (p, p + step), with the grid's weights.
    std::vector<testhost::Triplet> pairs;
    forEachEightPair(pr, [&](size_t p, size_t q, double w) { pairs.push_back({p, q, w}); });
    Array G = testhost::makeSparse(N, N, pairs);
    Array conn = testhost::makeChar("Connectivity"), eight = testhost::makeScalar(8);
    Array order = testhost::makeChar("RandomOrder"), no = testhost::makeScalar(0);
    Array start_name = testhost::makeChar("Labels"), reuse = testhost::makeChar("Reuse");
    bool ok = true;
    std::printf("eight: %dx%d, %d labels, 8-connected grid against an N-by-N sparse matrix (%zu pairs); the best "
                "data cost is off the truth at %.2f%% of the pixels\n",
                pr.W, pr.H, L, pairs.size(), 100 * offTheTruth(pr, pr.start));
    for (bool reused : {true, false}) {
        Array flag = testhost::makeScalar(reused ? 1 : 0);
        const ModuleRun grid = throughModules({D.get(), S.get(), conn.get(), eight.get(), order.get(), no.get(),
                                               start_name.get(), labels.get(), reuse.get(), flag.get()});
        const ModuleRun graph = throughModules({Dg.get(), S.get(), G.get(), order.get(), no.get(), start_name.get(),
                                                labels.get(), reuse.get(), flag.get()});
        if (!grid.ok || !graph.ok) return false;
        const double difference = std::fabs(grid.energy - graph.energy) / std::fabs(graph.energy);
        const double grid_exact = energyInDouble(pr, grid.labels), graph_exact = energyInDouble(pr, graph.labels);
        const double exact_difference = std::fabs(grid_exact - graph_exact) / std::fabs(graph_exact);
        size_t same = 0;
        for (size_t p = 0; p < N; ++p) same += grid.labels[p] == graph.labels[p];
        std::printf("  %s moves:\n", reused ? "resumed and skipped" : "plain");
        for (const ModuleRun* m : {&grid, &graph})
            std::printf("    %s labrixnew %.3f s, expansion %.3f s (%d passes; building %.3f s, maxflow %.3f s), energy "
                        "%.1f, off the truth %.2f%%\n",
                        m == &grid ? "grid:  " : "matrix:", m->create, m->expand, m->passes, m->build, m->solve,
                        m->energy, 100 * offTheTruth(pr, m->labels));
        std::printf("    the grid %.2fx faster to convergence (%.2fx with labrixnew); %.4f%% of the labels differ; "
                    "the energies the objects report differ by %.2g relative (their single-precision sums run "
                    "in another order), the energies of the two labellings in double by %.2g (%.1f and %.1f)\n",
                    graph.expand / grid.expand, (graph.create + graph.expand) / (grid.create + grid.expand),
                    100.0 * (N - same) / N, difference, exact_difference, grid_exact, graph_exact);
        ok = ok && exact_difference <= 1e-5 && offTheTruth(pr, grid.labels) < offTheTruth(pr, pr.start);
    }
    return ok;
}

// ---- volume: a pair term of a 6-connected volume against a 4-connected grid ----

Lumora* makeObject(const Problem& pr, int connectivity, bool reuse) {
    Lumora* o = new Lumora(pr.W, pr.H, pr.Z, connectivity, pr.L, 1, 1);
    o->setData(pr.data.data());
    o->setSmoothness(pr.table.data());
    o->setAllLabels(pr.start.data());
    o->setRandomLabelOrder(false);
    o->setReuse(reuse, 1e13);
    if (const char* threads = std::getenv("LABRIX_BENCH_THREADS")) o->setThreads(std::atoi(threads));
    return o;
}

struct PairCost {
    double ns_per_pair = 0, ns_per_variable = 0, move_bytes_ratio = 0, bad = 1, start_bad = 1;
    bool ok = false;
};

PairCost pairCost(const char* name, const Problem& pr, int connectivity) {
    PairCost out;
    CallResult r = testhost::capture([&] {
        // The largest move's memory: the first move from the start.
        Lumora* o = makeObject(pr, connectivity, false);
        const size_t object_bytes = testhost::livePersistentBytes();
        testhost::resetPeakBytes();
        MoveProfile first;
        MoveProfile::active() = &first;
        o->expandOnLabel(0);
        MoveProfile::active() = nullptr;
        const double move_bytes = static_cast<double>(testhost::peakBytes() - object_bytes);
        const double bound = 32.0 * first.largest_move + 16.0 * first.largest_move_pairs;
        out.move_bytes_ratio = move_bytes / bound;
        delete o;
        o = makeObject(pr, connectivity, false);
        MoveProfile profile;
        MoveProfile::active() = &profile;
        o->expansion();
        MoveProfile::active() = nullptr;
        const double moves = profile.build_seconds + profile.solve_seconds;
        out.ns_per_pair = 1e9 * moves / profile.pair_terms;
        out.ns_per_variable = 1e9 * moves / profile.variables;
        out.bad = offTheTruth(pr, std::vector<int32_t>(o->labels(), o->labels() + o->numPixels()));
        out.start_bad = offTheTruth(pr, pr.start);
        std::printf("  %s, %d-connected: %d passes, %ld moves, %.2f pair terms per variable; building %.2f s, "
                    "maxflow %.2f s: %.1f ns per pair term, %.1f ns per variable; off the truth %.2f%% (%.2f%% at "
                    "the start)\n",
                    name, connectivity, profile.passes, profile.moves,
                    static_cast<double>(profile.pair_terms) / profile.variables, profile.build_seconds,
                    profile.solve_seconds, out.ns_per_pair, out.ns_per_variable, 100 * out.bad, 100 * out.start_bad);
        std::printf("    largest move: %ld variables, %ld pair terms, %.1f MB: %.3f of 32 bytes per variable "
                    "plus 16 per pair term (%.1f bytes per variable)\n",
                    first.largest_move, first.largest_move_pairs, move_bytes / 1e6, out.move_bytes_ratio,
                    move_bytes / first.largest_move);
        delete o;
    });
    if (!r.ok) std::printf("  %s failed: %s %s\n", name, r.id.c_str(), r.message.c_str());
    out.ok = r.ok;
    return out;
}

bool volumeAgainstGrid() {
    std::printf("volume: plain expansion to convergence, 4 classes, Potts\n");
    const PairCost flat = pairCost("1448x1448 grid", fourClasses(1448, 1448, 1, 11), 4);
    const PairCost solid = pairCost("128x128x128 volume", fourClasses(128, 128, 128, 11), 6);
    std::printf("  per pair term the volume costs %.2f times the grid (per variable %.2f times)\n",
                solid.ns_per_pair / flat.ns_per_pair, solid.ns_per_variable / flat.ns_per_variable);
    return flat.ok && solid.ok && flat.bad < flat.start_bad && solid.bad < solid.start_bad;
}

// ---- volume256: the memory of a 256^3 volume ----

bool volume256() {
    const Problem pr = fourClasses(256, 256, 256, 13);
    const size_t N = pr.pixels();
    const double D = static_cast<double>(N) * pr.L * sizeof(float);
    std::printf("volume256: 256x256x256, 4 labels, 6-connected; D (the object's data costs) %.1f MB\n", D / 1e6);
    bool ok = true;
    // LABRIX_BENCH_REUSE=0 or 1 runs one of the two.
    const char* only = std::getenv("LABRIX_BENCH_REUSE");
    for (bool reuse : {false, true}) {
        if (only && (std::atoi(only) != 0) != reuse) continue;
        CallResult r = testhost::capture([&] {
            testhost::resetPeakBytes();
            Lumora* o = makeObject(pr, 6, reuse);
            const double object = static_cast<double>(o->ownedBytes());
            const double t0 = seconds();
            const double w0 = wallSeconds();
            MoveProfile profile;
            MoveProfile::active() = &profile;
            // LABRIX_BENCH_PASSES=n: at most n passes.
            const char* most = std::getenv("LABRIX_BENCH_PASSES");
            o->expansion(most ? std::atoi(most) : Lumora::kDefaultMaxIterations);
            const double wall = wallSeconds() - w0;
            MoveProfile::active() = nullptr;
            const double took = seconds() - t0;
            const double peak = static_cast<double>(testhost::peakBytes());
            const double bad = offTheTruth(pr, std::vector<int32_t>(o->labels(), o->labels() + o->numPixels()));
            std::printf("  %s moves: the object %.3f bytes per voxel beyond D; expansion to convergence %.1f s "
                        "(%d passes), peak %.1f bytes per voxel above D; off the truth %.3f%% (%.2f%% at the "
                        "start)\n",
                        reuse ? "resumed and skipped" : "plain", (object - D) / N, took, profile.passes,
                        (peak - D) / N, 100 * bad, 100 * offTheTruth(pr, pr.start));
            std::printf("  pass 1: %.3f s of processor time; the run's wall time %.3f s\n", profile.pass_seconds[0],
                        wall);
            ok = ok && bad < 0.5 * offTheTruth(pr, pr.start);
            delete o;
        });
        if (!r.ok) {
            std::printf("  failed: %s %s\n", r.id.c_str(), r.message.c_str());
            ok = false;
        }
    }
    return ok;
}

}  // namespace

int main() {
    testhost::setFreshMemoryFill(false);
    const char* chosen = std::getenv("LABRIX_BENCH_CASES");
    const std::string cases = chosen ? chosen : "eight,volume";
    bool ok = true;
    if (named(cases, "eight")) ok = eightConnected() && ok;
    if (named(cases, "volume")) ok = volumeAgainstGrid() && ok;
    if (named(cases, "volume256")) ok = volume256() && ok;
    std::printf("check: %s\n", ok ? "ok" : "FAILED (energies apart, or a labelling far from the truth)");
    return ok ? 0 : 1;
}
