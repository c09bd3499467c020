// Benchmark of the expansion and swap drivers on a stereo-like grid problem
// that the program generates itself: a 450x375 random-dot stereo pair whose
// disparity map is known (a background plane and three nearer shapes), a
// truncated absolute-difference data cost, a truncated-linear smoothness
// with contrast weights (pairs across an intensity edge cost less). Every
// cost is an integer (the data costs are rounded), so every sum the moves
// form is exact and two builds must reach the same labellings and
// energies to the bit; with fractional costs a different order of the
// same float additions may settle a near-tie the other way.
//
// For each driver it runs passes one by one (with the drivers' stopping
// rule: after the first pass, go on while a pass lowers the energy), and
// reports the processor time of each pass, the passes to convergence, the
// share of the moves' time spent building graphs (everything outside
// minimize) against maxflow (minimize) and the building time per variable,
// the moves' peak memory per variable of the largest move, the final energy
// and the fraction of pixels whose label differs from the known disparity. Fixed seed; the run ends with a check
// that the energy went down and the labelling is close to the truth.
//
// With LABRIX_BENCH_LARGE=1 in the environment it also runs a case at the
// scale users segment photographs: a generated 4000x3000 image of eight
// intensity classes with noise, integer truncated-absolute data costs and
// Potts smoothness, expansion to convergence. It takes minutes, so it is off
// by default and `make bench` stays short; LABRIX_BENCH_LARGE=only runs it
// alone. LABRIX_BENCH_DRIVER=expansion (or swap) runs that driver's case
// alone, for profiling one of them.
//
//   build/bench/bench_moves [swap_labels]   (60 labels for expansion; swap 60 by default)
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "host_call.h"
#include "optimizer/lumora.h"
#include "optimizer/move_profile.h"

namespace {

const int kWidth = 450;
const int kHeight = 375;
const float kTruncData = 30;
const float kTruncSmooth = 4;
const float kLambda = 6;

struct Stereo {
    int W, H, L;
    std::vector<int32_t> truth;  // disparity per pixel
    std::vector<bool> visible;   // seen in the right view (not occluded, not off the edge)
    std::vector<float> left, right;
};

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

Stereo makeStereo(int L, unsigned seed) {
    Stereo s{kWidth, kHeight, L, {}, {}, {}, {}};
    const int N = s.W * s.H;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> intensity(0, 255);
    std::normal_distribution<float> noise(0, 4);
    s.truth.resize(N);
    s.left.resize(N);
    s.right.assign(N, -1);
    std::vector<int> depth(N, -1);
    for (int y = 0; y < s.H; ++y)
        for (int x = 0; x < s.W; ++x) {
            const int p = x + y * s.W;
            s.truth[p] = disparityAt(x, y, L);
            s.left[p] = intensity(rng);
        }
    // The right view sees left pixel (x, y) at (x - d, y); nearer wins.
    for (int y = 0; y < s.H; ++y)
        for (int x = 0; x < s.W; ++x) {
            const int p = x + y * s.W;
            const int xr = x - s.truth[p];
            if (xr < 0) continue;
            const int q = xr + y * s.W;
            if (s.truth[p] > depth[q]) {
                depth[q] = s.truth[p];
                s.right[q] = s.left[p] + noise(rng);
            }
        }
    for (float& r : s.right)
        if (r < 0) r = intensity(rng);
    s.visible.assign(N, false);
    for (int p = 0; p < N; ++p) {
        const int xr = p % s.W - s.truth[p];
        s.visible[p] = xr >= 0 && depth[xr + (p / s.W) * s.W] == s.truth[p];
    }
    return s;
}

Lumora* makeProblem(const Stereo& s) {
    const int N = s.W * s.H, L = s.L;
    std::vector<float> data(static_cast<size_t>(N) * L);
    for (int y = 0; y < s.H; ++y)
        for (int x = 0; x < s.W; ++x) {
            const int p = x + y * s.W;
            for (int l = 0; l < L; ++l) {
                const float c = x - l < 0 ? kTruncData : std::fabs(s.left[p] - s.right[x - l + y * s.W]);
                data[static_cast<size_t>(p) * L + l] = std::round(std::fmin(c, kTruncData));
            }
        }
    std::vector<float> table(static_cast<size_t>(L) * L);
    for (int a = 0; a < L; ++a)
        for (int b = 0; b < L; ++b) table[a * L + b] = std::fmin(static_cast<float>(std::abs(a - b)), kTruncSmooth);
    // Contrast weights: a pair across a strong intensity step costs half.
    std::vector<float> hw(N, kLambda), vw(N, kLambda);
    for (int p = 0; p < N; ++p) {
        const int x = p % s.W;
        if (x + 1 < s.W && std::fabs(s.left[p] - s.left[p + 1]) > 60) hw[p] = kLambda / 2;
        if (p + s.W < N && std::fabs(s.left[p] - s.left[p + s.W]) > 60) vw[p] = kLambda / 2;
    }
    Lumora* o = new Lumora(s.W, s.H, L, 1, 1);
    o->setData(data.data());
    o->setSmoothness(table.data(), hw.data(), vw.data());
    o->setRandomLabelOrder(false);
    const char* reuse = std::getenv("LABRIX_BENCH_REUSE");
    o->setReuse(!reuse || std::atoi(reuse) != 0, 1e12);
    return o;
}

// The large case: eight classes laid out as bands, discs and blocks over the
// whole image, intensity 30 * class plus noise, rounded; integer costs so
// every sum the moves and the energy form is exact.
const int kLargeWidth = 4000;
const int kLargeHeight = 3000;
const int kLargeLabels = 8;

struct Segmentation {
    int W, H, L;
    std::vector<int32_t> truth;
    std::vector<float> data;
};

int classAt(int x, int y) {
    int c = (x / 500 + 2 * (y / 750)) % kLargeLabels;
    const int cx = x % 1000 - 500, cy = y % 1000 - 500;
    if (cx * cx + cy * cy < 300 * 300) c = (c + 3) % kLargeLabels;
    if ((x / 250) % 5 == 2 && (y / 200) % 4 == 1) c = (c + 5) % kLargeLabels;
    return c;
}

Segmentation makeSegmentation(unsigned seed) {
    Segmentation s{kLargeWidth, kLargeHeight, kLargeLabels, {}, {}};
    const size_t N = static_cast<size_t>(s.W) * s.H;
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0, 14);
    s.truth.resize(N);
    s.data.resize(N * s.L);
    size_t p = 0;
    for (int y = 0; y < s.H; ++y)
        for (int x = 0; x < s.W; ++x, ++p) {
            const int c = classAt(x, y);
            s.truth[p] = c;
            const float v = std::round(30.0f * c + noise(rng));
            for (int l = 0; l < s.L; ++l) s.data[p * s.L + l] = std::fmin(std::fabs(v - 30.0f * l), 40.0f);
        }
    return s;
}

// Processor time (see move_profile.h): the machines this runs on are shared.
double seconds() { return MoveProfile::now(); }

struct Outcome {
    double start_energy, final_energy, bad_fraction, bad_visible_fraction;
    int passes;
};

void printProfile(const MoveProfile& profile) {
    const double moves_time = profile.build_seconds + profile.solve_seconds;
    std::printf("  %ld moves, %.1f variables per move; building graphs %.2f s (%.0f%%, %.1f ns per variable), "
                "maxflow %.2f s (%.0f%%)\n",
                profile.moves, static_cast<double>(profile.variables) / profile.moves, profile.build_seconds,
                100 * profile.build_seconds / moves_time, 1e9 * profile.build_seconds / profile.variables,
                profile.solve_seconds, 100 * profile.solve_seconds / moves_time);
}

// The most memory the moves held at once beyond the object (the engine's
// blocks, the move's and the pass's own arrays, the solver's orphan lists),
// per variable of the largest move.
void printPeak(size_t bytes, long largest_move) {
    std::printf("  peak memory of the moves %.1f MB, %.1f bytes per variable of the largest move (%ld variables)\n",
                bytes / 1e6, largest_move ? static_cast<double>(bytes) / largest_move : 0.0, largest_move);
}

Outcome run(const char* name, int L, bool swap, int max_passes) {
    const Stereo s = makeStereo(L, 20261211u);
    Outcome out{0, 0, 0, 0, 0};
    testhost::CallResult r = testhost::capture([&] {
        Lumora* o = makeProblem(s);
        MoveProfile profile;
        MoveProfile::active() = &profile;
        const size_t object_bytes = testhost::livePersistentBytes();
        testhost::resetPeakBytes();
        EnergyValue current = o->totalEnergy();
        out.start_energy = current;
        std::printf("%s: %dx%d, %d labels, start energy %.1f\n", name, s.W, s.H, L, static_cast<double>(current));
        EnergyValue previous = current;
        const double all = seconds();
        for (int pass = 1; pass <= max_passes; ++pass) {
            if (pass > 1 && !(previous > current)) break;
            previous = current;
            const double t = seconds();
            current = swap ? o->swapPass() : o->expansionPass();
            out.passes = pass;
            std::printf("  pass %d: %.3f s, energy %.1f\n", pass, seconds() - t, static_cast<double>(current));
        }
        const double total = seconds() - all;
        MoveProfile::active() = nullptr;
        // LABRIX_BENCH_STEADY=R: R more passes over the converged labelling,
        // which rebuild the same graphs each time; the least building and
        // maxflow time per variable of them is steady enough to compare two
        // builds on a noisy machine.
        if (const char* steady = std::getenv("LABRIX_BENCH_STEADY")) {
            double best_build = 1e30, best_solve = 1e30;
            for (int r = 0; r < std::atoi(steady); ++r) {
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
        long bad = 0, bad_visible = 0, visible = 0;
        for (int p = 0; p < s.W * s.H; ++p) {
            const bool off = o->labels()[p] != s.truth[p];
            bad += off;
            visible += s.visible[p];
            bad_visible += off && s.visible[p];
        }
        out.final_energy = current;
        out.bad_fraction = static_cast<double>(bad) / (s.W * s.H);
        out.bad_visible_fraction = static_cast<double>(bad_visible) / visible;
        std::printf("  passes to convergence: %d (the last one brought no decrease), %.2f s in all, %.3f s per pass\n",
                    out.passes, total, total / out.passes);
        printProfile(profile);
        printPeak(testhost::peakBytes() - object_bytes, profile.largest_move);
        std::printf("  final energy %.1f, pixels off the true disparity: %.2f%% (%.2f%% of the pixels the right "
                    "view sees)\n",
                    out.final_energy, 100 * out.bad_fraction, 100.0 * bad_visible / visible);
        delete o;
    });
    if (!r.ok) std::printf("%s failed: %s %s\n", name, r.id.c_str(), r.message.c_str());
    return out;
}

// Expansion to convergence on the large segmentation; true when the energy
// went down and most pixels found their class.
bool runLarge() {
    const Segmentation s = makeSegmentation(20261212u);
    bool ok = false;
    testhost::CallResult r = testhost::capture([&] {
        const size_t N = static_cast<size_t>(s.W) * s.H;
        std::vector<float> potts(static_cast<size_t>(s.L) * s.L, 20.0f);
        for (int l = 0; l < s.L; ++l) potts[l * s.L + l] = 0;
        Lumora* o = new Lumora(s.W, s.H, s.L, 1, 1);
        o->setData(s.data.data());
        o->setSmoothness(potts.data());
        o->setRandomLabelOrder(false);
        MoveProfile profile;
        MoveProfile::active() = &profile;
        const size_t object_bytes = testhost::livePersistentBytes();
        testhost::resetPeakBytes();
        EnergyValue current = o->totalEnergy();
        const EnergyValue start = current;
        std::printf("large expansion: %dx%d, %d labels (Potts), start energy %.1f\n", s.W, s.H, s.L,
                    static_cast<double>(current));
        EnergyValue previous = current;
        int passes = 0;
        const double all = seconds();
        for (int pass = 1; pass <= 50; ++pass) {
            if (pass > 1 && !(previous > current)) break;
            previous = current;
            const double t = seconds();
            current = o->expansionPass();
            passes = pass;
            std::printf("  pass %d: %.3f s, energy %.1f\n", pass, seconds() - t, static_cast<double>(current));
        }
        const double total = seconds() - all;
        MoveProfile::active() = nullptr;
        size_t bad = 0;
        for (size_t p = 0; p < N; ++p) bad += o->labels()[p] != s.truth[p];
        std::printf("  passes to convergence: %d, %.2f s in all, %.3f s per pass\n", passes, total, total / passes);
        printProfile(profile);
        printPeak(testhost::peakBytes() - object_bytes, profile.largest_move);
        std::printf("  final energy %.1f, pixels off their class: %.2f%%\n", static_cast<double>(current),
                    100.0 * bad / N);
        ok = current < start && bad < N / 20;
        delete o;
    });
    if (!r.ok) std::printf("large expansion failed: %s %s\n", r.id.c_str(), r.message.c_str());
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    const int swap_labels = argc > 1 ? std::atoi(argv[1]) : 60;
    // LABRIX_BENCH_LARGE=1 adds the large case, LABRIX_BENCH_LARGE=only runs it alone.
    const char* large = std::getenv("LABRIX_BENCH_LARGE");
    const bool only_large = large && std::strcmp(large, "only") == 0;
    const bool with_large = only_large || (large && std::atoi(large) != 0);
    const char* driver = std::getenv("LABRIX_BENCH_DRIVER");
    const bool expansion = !driver || std::strcmp(driver, "swap") != 0;
    const bool swap = !driver || std::strcmp(driver, "expansion") != 0;
    bool ok = true;
    if (!only_large) {
        if (expansion) {
            const Outcome e = run("expansion", 60, false, 50);
            ok = ok && e.final_energy < e.start_energy && e.bad_visible_fraction < 0.02;
        }
        if (swap) {
            const Outcome w = run("swap", swap_labels, true, 50);
            ok = ok && w.final_energy < w.start_energy && w.bad_visible_fraction < 0.02;
        }
    }
    if (with_large) ok = runLarge() && ok;
    std::printf("check: %s\n", ok ? "ok" : "FAILED (energy not lowered or labelling far from the truth)");
    return ok ? 0 : 1;
}
