// Benchmark of the expansion and swap drivers on generated grid problems,
// with moves that resume and skip (reuse, the default) or plain moves
// (LABRIX_BENCH_REUSE=0), so the two can be run side by side from one
// binary. Every cost is an integer, so every sum the moves form is exact
// and the two must reach the same labellings and energies to the bit; the
// program prints both figures for a comparison to check.
//
// Cases (LABRIX_BENCH_CASES, a comma-separated list; default
// expansion,swap,stereo64):
// - expansion: a 450x375 random-dot stereo pair with a known disparity map
//   (a background plane and three nearer shapes), 60 labels, truncated
//   absolute-difference data costs, truncated-linear smoothness with
//   contrast weights, expansion to convergence from every label 0;
// - swap: the same problem, swap to convergence;
// - stereo64: a synthesised 640x480 pair with textured surfaces and
//   occlusions (stereo_pair.h), 64 disparities, expansion to convergence
//   from the winner-take-all labelling;
// - large: a generated 4000x3000 image of 8 intensity classes with noise
//   1.75 times the class spacing, squared-difference data costs, Potts
//   smoothness, expansion to convergence from the best data cost. It takes
//   a minute or two and some 3 GB, so it runs only when named.
//
// For each case: the processor time of each pass of the driver to
// convergence (reported by the driver itself, so its passes share their
// memory as they do in a call of labrixgate), the passes to convergence, the moves' time spent building
// graphs (everything outside the solve) against the solve, the moves' peak
// memory per variable (the graphs and scratch of a move, beyond the object
// and what it keeps), the kept state's bytes per pixel and label, the
// run's peak memory (the object, what it keeps and the moves', as the test
// host counts them, and the process's peak resident size), the final energy
// and how far the labelling is from the truth. Fixed seeds; the run ends
// with a check that each energy went down and each labelling is close to
// the truth.
//
// LABRIX_BENCH_PASSES=n makes n the drivers' pass limit (for profiling one
// pass); LABRIX_BENCH_TOLERANCE=t gives the objects that tolerance;
// LABRIX_BENCH_THREADS=n their threads (default: the processors the
// process may use; the pass times are processor time summed over the
// threads, the run's wall time is printed too). LABRIX_BENCH_STEADY=R adds R passes over the converged labelling of the
// expansion and swap cases with plain moves, and reports the least building
// and maxflow time per variable of them: steady enough to compare two builds
// of the plain moves on a noisy machine.
//
//   build/bench/bench_moves [swap_labels]   (60 labels for expansion; swap 60 by default)
#include <sys/resource.h>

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
#include "stereo_pair.h"

namespace {

const int kWidth = 450;
const int kHeight = 375;
const float kTruncData = 30;
const float kTruncSmooth = 4;
const float kLambda = 6;

bool reuseOn() {
    const char* reuse = std::getenv("LABRIX_BENCH_REUSE");
    return !reuse || std::atoi(reuse) != 0;
}

// A labelling problem ready for an object: the data costs pixel-major, the
// smoothness table, weights (empty: unweighted), the start labelling and the
// truth to measure the result against.
struct Problem {
    int W, H, L;
    std::vector<float> data;
    std::vector<float> table;
    std::vector<float> hw, vw;
    std::vector<int32_t> start;
    std::vector<int32_t> truth;
    std::vector<bool> counted;  // pixels the accuracy is measured on (empty: all)
};

Lumora* makeObject(const Problem& pr) {
    Lumora* o = new Lumora(pr.W, pr.H, pr.L, 1, 1);
    o->setData(pr.data.data());
    if (pr.hw.empty()) o->setSmoothness(pr.table.data());
    else o->setSmoothness(pr.table.data(), pr.hw.data(), pr.vw.data());
    if (!pr.start.empty()) o->setAllLabels(pr.start.data());
    o->setRandomLabelOrder(false);
    o->setReuse(reuseOn(), 1e12);
    if (const char* tolerance = std::getenv("LABRIX_BENCH_TOLERANCE")) o->setTolerance(std::atof(tolerance));
    if (const char* threads = std::getenv("LABRIX_BENCH_THREADS")) o->setThreads(std::atoi(threads));
    return o;
}

// ---- the random-dot stereo pair ----

// Disparity of pixel (x, y) for L labels: background plane and shapes.
int disparityAt(int x, int y, int L) {
    const double s = (L - 1) / 59.0;
    int d = static_cast<int>(std::lround((6 + 8.0 * y / kHeight) * s));
    const double cx = x - 300, cy = y - 140;
    if (x > 60 && x < 200 && y > 50 && y < 180) d = static_cast<int>(std::lround(30 * s));
    if (cx * cx + cy * cy < 70 * 70) d = static_cast<int>(std::lround(45 * s));
    if (x > 120 && x < 380 && y > 250 && y < 330) d = static_cast<int>(std::lround(59 * s));
    return d;
}

Problem randomDots(int L, unsigned seed) {
    Problem pr{kWidth, kHeight, L, {}, {}, {}, {}, {}, {}, {}};
    const int W = pr.W, H = pr.H, N = W * H;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> intensity(0, 255);
    std::normal_distribution<float> noise(0, 4);
    std::vector<float> left(N), right(N, -1);
    std::vector<int> depth(N, -1);
    pr.truth.resize(N);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const int p = x + y * W;
            pr.truth[p] = disparityAt(x, y, L);
            left[p] = intensity(rng);
        }
    // The right view sees left pixel (x, y) at (x - d, y); nearer wins.
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const int p = x + y * W;
            const int xr = x - pr.truth[p];
            if (xr < 0) continue;
            const int q = xr + y * W;
            if (pr.truth[p] > depth[q]) {
                depth[q] = pr.truth[p];
                right[q] = left[p] + noise(rng);
            }
        }
    for (float& r : right)
        if (r < 0) r = intensity(rng);
    pr.counted.assign(N, false);
    for (int p = 0; p < N; ++p) {
        const int xr = p % W - pr.truth[p];
        pr.counted[p] = xr >= 0 && depth[xr + (p / W) * W] == pr.truth[p];
    }
    pr.data.resize(static_cast<size_t>(N) * L);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const int p = x + y * W;
            for (int l = 0; l < L; ++l) {
                const float c = x - l < 0 ? kTruncData : std::fabs(left[p] - right[x - l + y * W]);
                pr.data[static_cast<size_t>(p) * L + l] = std::round(std::fmin(c, kTruncData));
            }
        }
    pr.table.resize(static_cast<size_t>(L) * L);
    for (int a = 0; a < L; ++a)
        for (int b = 0; b < L; ++b) pr.table[a * L + b] = std::fmin(static_cast<float>(std::abs(a - b)), kTruncSmooth);
    // Contrast weights: a pair across a strong intensity step costs half.
    pr.hw.assign(N, kLambda);
    pr.vw.assign(N, kLambda);
    for (int p = 0; p < N; ++p) {
        const int x = p % W;
        if (x + 1 < W && std::fabs(left[p] - left[p + 1]) > 60) pr.hw[p] = kLambda / 2;
        if (p + W < N && std::fabs(left[p] - left[p + W]) > 60) pr.vw[p] = kLambda / 2;
    }
    return pr;
}

// ---- the synthesised stereo pair, from winner-take-all ----

Problem stereoPair(int W, int H, int L) {
    const Stereo st = makeStereoPair(W, H, L, 1);
    Problem pr{W, H, L, {}, {}, {}, {}, st.label, st.truth, {}};
    pr.data.assign(st.data.begin(), st.data.end());
    pr.table.resize(static_cast<size_t>(L) * L);
    for (int a = 0; a < L; ++a)
        for (int b = 0; b < L; ++b) pr.table[a * L + b] = static_cast<float>(st.smooth(a, b));
    const int N = W * H;
    pr.hw.resize(N);
    pr.vw.resize(N);
    for (int p = 0; p < N; ++p) {
        pr.hw[p] = static_cast<float>(st.weight[2 * p]);
        pr.vw[p] = static_cast<float>(st.weight[2 * p + 1]);
    }
    return pr;
}

// ---- the large segmentation ----

// Eight classes laid out as bands, discs and blocks over the whole image.
int classAt(int x, int y) {
    int c = (x / 500 + 2 * (y / 750)) % 8;
    const int cx = x % 1000 - 500, cy = y % 1000 - 500;
    if (cx * cx + cy * cy < 300 * 300) c = (c + 3) % 8;
    if ((x / 250) % 5 == 2 && (y / 200) % 4 == 1) c = (c + 5) % 8;
    return c;
}

// Class l has intensity 30 * l; the noise is 1.75 times that spacing. The
// data cost of l is the squared difference in units of 2 sigma^2 / 100 (a
// hundredth of the noise's negative log-likelihood), rounded; a pair of
// different labels costs 30 of them. The noise is heavy for that
// smoothing, so the result stays far from the truth and later passes keep
// making small gains: the case takes 8 passes, as photographs users
// segment take about that many.
Problem segmentation(unsigned seed) {
    const int W = 4000, H = 3000, L = 8;
    const float spacing = 30, sigma = 1.75f * spacing;
    Problem pr{W, H, L, {}, {}, {}, {}, {}, {}, {}};
    const size_t N = static_cast<size_t>(W) * H;
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0, sigma);
    pr.truth.resize(N);
    pr.start.resize(N);
    pr.data.resize(N * L);
    const float unit = 2 * sigma * sigma / 100;
    size_t p = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x, ++p) {
            const int c = classAt(x, y);
            pr.truth[p] = c;
            const float v = std::round(spacing * c + noise(rng));
            int best = 0;
            for (int l = 0; l < L; ++l) {
                const float d = v - spacing * l;
                pr.data[p * L + l] = std::round(d * d / unit);
                if (pr.data[p * L + l] < pr.data[p * L + best]) best = l;
            }
            pr.start[p] = best;
        }
    pr.table.assign(static_cast<size_t>(L) * L, 30.0f);
    for (int l = 0; l < L; ++l) pr.table[l * L + l] = 0;
    return pr;
}

// ---- running a case ----

// Processor time (see move_profile.h): the machines this runs on are shared.
double seconds() { return MoveProfile::now(); }  // processor time, every thread's
double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double peakResidentMB() {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

void printProfile(const MoveProfile& profile) {
    const double moves_time = profile.build_seconds + profile.solve_seconds;
    std::printf("  %ld moves, %.1f variables per move; building graphs %.2f s (%.0f%%, %.1f ns per variable), "
                "maxflow %.2f s (%.0f%%)\n",
                profile.moves, static_cast<double>(profile.variables) / profile.moves, profile.build_seconds,
                100 * profile.build_seconds / moves_time, 1e9 * profile.build_seconds / profile.variables,
                profile.solve_seconds, 100 * profile.solve_seconds / moves_time);
}

struct Outcome {
    double start_energy = 0, final_energy = 0, start_bad_fraction = 1, bad_fraction = 1;
    int passes = 0;
};

// The share of the counted pixels whose label in lab is not the truth.
double offTheTruth(const Problem& pr, const int32_t* lab) {
    size_t bad = 0, counted = 0;
    for (size_t p = 0; p < pr.truth.size(); ++p) {
        if (!pr.counted.empty() && !pr.counted[p]) continue;
        ++counted;
        bad += lab[p] != pr.truth[p];
    }
    return static_cast<double>(bad) / counted;
}

// Runs the driver pass by pass on a fresh object and prints the figures.
Outcome run(const char* name, const Problem& pr, bool swap) {
    Outcome out;
    testhost::CallResult r = testhost::capture([&] {
        Lumora* o = makeObject(pr);
        const size_t object_bytes = testhost::livePersistentBytes();
        const size_t N = static_cast<size_t>(pr.W) * pr.H;
        testhost::resetPeakBytes();
        MoveProfile profile;
        MoveProfile::active() = &profile;
        EnergyValue current = o->totalEnergy();
        out.start_energy = current;
        out.start_bad_fraction = offTheTruth(pr, o->labels());
        std::printf("%s (%s): %dx%d, %d labels, %s moves, tolerance %g, start energy %.1f\n", name,
                    swap ? "swap" : "expansion", pr.W, pr.H, pr.L, o->reuseActive() ? "resumed and skipped" : "plain",
                    o->tolerance(), static_cast<double>(current));
        const char* most = std::getenv("LABRIX_BENCH_PASSES");
        const int32_t limit = most ? std::atoi(most) : Lumora::kDefaultMaxIterations;
        const double all = seconds();
        const double wall = wallSeconds();
        // The driver itself, as a call of labrixgate runs it; the profile
        // has each of its passes.
        current = swap ? o->swap(limit) : o->expansion(limit);
        out.passes = profile.passes;
        double first = 0;
        double later_most = 0;  // the longest pass from the third on
        for (int pass = 0; pass < profile.passes && pass < MoveProfile::kMostPasses; ++pass) {
            const double took = profile.pass_seconds[pass];
            if (pass == 0) first = took;
            if (pass >= 2 && took > later_most) later_most = took;
            std::printf("  pass %d: %.3f s, energy %.1f\n", pass + 1, took, profile.pass_energy[pass]);
        }
        const double total = seconds() - all;
        const double total_wall = wallSeconds() - wall;
        MoveProfile::active() = nullptr;
        out.final_energy = current;
        out.bad_fraction = offTheTruth(pr, o->labels());
        std::printf("  passes: %d (the drivers' rule ended the run after it), %.2f s in all, %.3f s per pass; "
                    "wall time %.2f s\n",
                    out.passes, total, total / out.passes, total_wall);
        if (out.passes >= 3)
            std::printf("  passes from the third on: the longest %.3f s, %.3f of the first\n", later_most,
                        later_most / first);
        printProfile(profile);
        const size_t kept = o->ownedBytes() - object_bytes;
        const double pixel_labels = static_cast<double>(N) * pr.L;
        const size_t moves_peak = testhost::peakBytes() - object_bytes - kept;
        std::printf("  kept state %.1f MB, %.1f bytes per pixel and label; moves' peak beyond the object and "
                    "the kept state %.1f MB, %.1f bytes per variable of the largest move (%ld variables)\n",
                    kept / 1e6, kept / pixel_labels, moves_peak / 1e6,
                    profile.largest_move ? static_cast<double>(moves_peak) / profile.largest_move : 0.0,
                    profile.largest_move);
        std::printf("  peak memory: %.1f MB (the object, its kept state and the moves), process %.1f MB resident\n",
                    testhost::peakBytes() / 1e6, peakResidentMB());
        std::printf("  final energy %.1f, pixels off the truth: %.2f%% (%.2f%% at the start)%s\n", out.final_energy,
                    100 * out.bad_fraction, 100 * out.start_bad_fraction,
                    pr.counted.empty() ? "" : ", of the pixels the right view sees");
        // LABRIX_BENCH_STEADY=R: R more passes over the converged labelling
        // with plain moves, which rebuild the same graphs each time.
        if (const char* steady = std::getenv("LABRIX_BENCH_STEADY")) {
            o->setReuse(false, 0);
            double best_build = 1e30, best_solve = 1e30;
            for (int k = 0; k < std::atoi(steady); ++k) {
                MoveProfile again;
                MoveProfile::active() = &again;
                swap ? o->swapPass() : o->expansionPass();
                MoveProfile::active() = nullptr;
                best_build = std::fmin(best_build, 1e9 * again.build_seconds / again.variables);
                best_solve = std::fmin(best_solve, 1e9 * again.solve_seconds / again.variables);
            }
            std::printf("  steady passes: building %.1f ns per variable, maxflow %.1f ns per variable (least of %s)\n",
                        best_build, best_solve, steady);
        }
        delete o;
    });
    if (!r.ok) std::printf("%s failed: %s %s\n", name, r.id.c_str(), r.message.c_str());
    return out;
}

bool named(const std::string& cases, const char* name) {
    return ("," + cases + ",").find(std::string(",") + name + ",") != std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
    const int swap_labels = argc > 1 ? std::atoi(argv[1]) : 60;
    // A real host leaves fresh memory as it is; the test host's fill would
    // charge every fresh block a pass of its own.
    testhost::setFreshMemoryFill(false);
    const char* chosen = std::getenv("LABRIX_BENCH_CASES");
    const std::string cases = chosen ? chosen : "expansion,swap,stereo64";
    bool ok = true;
    // Each case: the energy went down and the labelling is near the truth
    // (the segmentation: nearer than its start).
    auto check = [&](const Outcome& o, double most_bad) {
        ok = ok && o.final_energy < o.start_energy && o.bad_fraction < most_bad &&
             o.bad_fraction < o.start_bad_fraction;
    };
    if (named(cases, "expansion")) check(run("random dots", randomDots(60, 20261211u), false), 0.02);
    if (named(cases, "swap")) check(run("random dots", randomDots(swap_labels, 20261211u), true), 0.02);
    if (named(cases, "stereo64")) check(run("stereo pair", stereoPair(640, 480, 64), false), 0.15);
    if (named(cases, "large")) check(run("segmentation", segmentation(20261213u), false), 1.0);
    std::printf("check: %s\n", ok ? "ok" : "FAILED (energy not lowered or labelling far from the truth)");
    return ok ? 0 : 1;
}
