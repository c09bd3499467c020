// Benchmark of new costs on a live object (labrixset, Lumora::update*):
// a 2-megapixel (1600 by 1250) segmentation of 8 classes, squared-difference
// data costs from a noisy generated image, Potts smoothness, expansion to
// convergence from the best data cost per pixel (the first run), with
// reuse (the default). Then two kinds of change, each against what a user
// would do without updates:
// - stroke: a user marks 1% of the pixels (a brush stroke across
//   several regions) as one class: their data costs change (0 for that
//   class, a high cost for the others); expansion again to convergence on
//   the updated object. Target: at most 1/20 of the first run's time.
// - frame: the next frame of a video: the image changes by small noise
//   everywhere, so every pixel's data costs change; the updated object
//   runs expansion to convergence, against a new object built with the
//   new costs and started from the same labelling. Target: at least 2x
//   faster, the update and the building included.
// Every cost is an integer, so the updated object must reach exactly the
// labels of a new object with the same costs started from the same
// labelling: the run checks it for both changes, and that the stroke's
// pixels took their class.
//
// LABRIX_BENCH_THREADS=n gives the objects n threads (default: the
// processors the process may use; a first run's fresh moves then use them,
// the updated object's resumed moves run on one).
//
// Times are processor time (the machine is shared), the least of three
// rounds, each round all cases in turn (interleaved). The figures of each
// round are printed, then the least and the ratios against the targets.
//
//   build/bench/bench_cost_updates [rounds]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "host_call.h"
#include "optimizer/lumora.h"
#include "optimizer/move_profile.h"

namespace {

const int W = 1600, H = 1250, L = 8;
const float kSpacing = 30;
const float kSigma = 1.75f * kSpacing;
const float kUnit = 2 * kSigma * kSigma / 100;  // the data costs' unit (as bench_moves' large case)
const float kPotts = 30;

double now() { return MoveProfile::now(); }

int classAt(int x, int y) {
    int c = (x / 400 + 2 * (y / 500)) % L;
    const int cx = x % 800 - 400, cy = y % 800 - 400;
    if (cx * cx + cy * cy < 240 * 240) c = (c + 3) % L;
    if ((x / 200) % 5 == 2 && (y / 160) % 4 == 1) c = (c + 5) % L;
    return c;
}

struct Scene {
    std::vector<float> image;  // per pixel
    std::vector<int32_t> truth;
};

Scene makeScene(unsigned seed) {
    Scene s;
    const size_t N = static_cast<size_t>(W) * H;
    s.image.resize(N);
    s.truth.resize(N);
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0, kSigma);
    for (int y = 0, p = 0; y < H; ++y)
        for (int x = 0; x < W; ++x, ++p) {
            s.truth[p] = classAt(x, y);
            s.image[p] = std::round(kSpacing * s.truth[p] + noise(rng));
        }
    return s;
}

// Pixel-major integer data costs of an image.
std::vector<float> dataCosts(const std::vector<float>& image) {
    std::vector<float> d(image.size() * L);
    for (size_t p = 0; p < image.size(); ++p)
        for (int l = 0; l < L; ++l) {
            const float diff = image[p] - kSpacing * l;
            d[p * L + l] = std::round(diff * diff / kUnit);
        }
    return d;
}

std::vector<int32_t> bestData(const std::vector<float>& d) {
    std::vector<int32_t> lab(d.size() / L);
    for (size_t p = 0; p < lab.size(); ++p)
        lab[p] = static_cast<int32_t>(std::min_element(d.begin() + p * L, d.begin() + (p + 1) * L) - (d.begin() + p * L));
    return lab;
}

Lumora* build(const std::vector<float>& d, const std::vector<int32_t>& labels) {
    Lumora* o = new Lumora(W, H, L, 1, 1);
    o->setData(d.data());
    std::vector<float> table(L * L, kPotts);
    for (int l = 0; l < L; ++l) table[l * L + l] = 0;
    o->setSmoothness(table.data());
    o->setAllLabels(labels.data());
    o->setRandomLabelOrder(false);
    o->setReuse(true, 1e12);
    if (const char* threads = std::getenv("LABRIX_BENCH_THREADS")) o->setThreads(std::atoi(threads));
    return o;
}

// A brush stroke of 1% of the pixels: a band 12 pixels wide along a sine
// across the image, marked as class mark.
std::vector<int32_t> strokePixels() {
    std::vector<int32_t> pixels;
    const size_t want = static_cast<size_t>(W) * H / 100;
    for (int x = 40; x < W - 40 && pixels.size() < want; ++x) {
        const int yc = H / 2 + static_cast<int>(300 * std::sin(x / 170.0));
        for (int y = yc - 6; y < yc + 6 && pixels.size() < want; ++y) pixels.push_back(x + y * W);
    }
    return pixels;
}

struct Round {
    double first, stroke_update, stroke_solve, frame_update, frame_solve, frame_build, frame_new_solve;
    bool exact;
};

// Expansion to convergence; with LABRIX_BENCH_PROFILE set, prints each
// pass's time and the moves' split between building and solving.
double converge(Lumora& o, const char* what) {
    MoveProfile profile;
    const bool show = std::getenv("LABRIX_BENCH_PROFILE") != nullptr;
    if (show) MoveProfile::active() = &profile;
    const double t = now();
    o.expansion();
    const double took = now() - t;
    MoveProfile::active() = nullptr;
    if (show) {
        std::printf("    %s: %d passes:", what, profile.passes);
        for (int k = 0; k < profile.passes && k < MoveProfile::kMostPasses; ++k)
            std::printf(" %.3f", profile.pass_seconds[k]);
        std::printf(" s; building %.3f s, solving %.3f s\n", profile.build_seconds, profile.solve_seconds);
    }
    return took;
}

std::vector<int32_t> labelsOf(const Lumora& o) { return std::vector<int32_t>(o.labels(), o.labels() + o.numPixels()); }

Round runRound(const Scene& scene, const Scene& next, bool check) {
    Round r{};
    r.exact = true;
    testhost::CallResult call = testhost::capture([&] {
        const std::vector<float> d = dataCosts(scene.image);
        Lumora* o = build(d, bestData(d));
        r.first = converge(*o, "first run");
        double t = 0;

        // The stroke: its pixels marked as class 5.
        const std::vector<int32_t> pixels = strokePixels();
        const int mark = 5;
        std::vector<float> rows(pixels.size() * L, 1000);
        for (size_t k = 0; k < pixels.size(); ++k) rows[k * L + mark] = 0;
        std::vector<float> stroked = d;
        for (size_t k = 0; k < pixels.size(); ++k)
            std::copy(rows.begin() + k * L, rows.begin() + (k + 1) * L, stroked.begin() + static_cast<size_t>(pixels[k]) * L);
        const std::vector<int32_t> before_stroke = labelsOf(*o);
        t = now();
        o->updateDataCosts(pixels.data(), static_cast<int32_t>(pixels.size()), rows.data());
        r.stroke_update = now() - t;
        r.stroke_solve = converge(*o, "after the stroke");
        for (int32_t p : pixels) r.exact = r.exact && o->labels()[p] == mark;
        if (!r.exact) std::printf("  the stroke's pixels did not all take their class\n");
        if (check) {
            Lumora* fresh = build(stroked, before_stroke);
            fresh->expansion();
            const std::vector<int32_t> a = labelsOf(*fresh), b = labelsOf(*o);
            size_t differ = 0;
            for (size_t p = 0; p < a.size(); ++p) differ += a[p] != b[p];
            if (differ) std::printf("  after the stroke, %zu labels differ from a new object's\n", differ);
            r.exact = r.exact && differ == 0;
            delete fresh;
        }

        // The next frame: every pixel's costs change a little.
        std::vector<float> d2 = dataCosts(next.image);
        std::vector<float> d2_stroked = d2;
        for (size_t k = 0; k < pixels.size(); ++k)
            std::copy(rows.begin() + k * L, rows.begin() + (k + 1) * L,
                      d2_stroked.begin() + static_cast<size_t>(pixels[k]) * L);
        const std::vector<int32_t> before_frame = labelsOf(*o);
        t = now();
        o->updateDataRange(0, W * H, d2_stroked.data());
        r.frame_update = now() - t;
        r.frame_solve = converge(*o, "next frame, updated");
        t = now();
        Lumora* fresh = build(d2_stroked, before_frame);
        r.frame_build = now() - t;
        r.frame_new_solve = converge(*fresh, "next frame, a new object");
        {
            const std::vector<int32_t> a = labelsOf(*fresh), b = labelsOf(*o);
            size_t differ = 0;
            for (size_t p = 0; p < a.size(); ++p) differ += a[p] != b[p];
            if (differ) std::printf("  in the next frame, %zu labels differ from a new object's\n", differ);
            r.exact = r.exact && differ == 0;
        }
        delete fresh;
        delete o;
    });
    if (!call.ok) {
        std::printf("failed: %s %s\n", call.id.c_str(), call.message.c_str());
        r.exact = false;
    }
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    testhost::setFreshMemoryFill(false);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const Scene scene = makeScene(20261225u);
    // The next frame: the same scene, every intensity moved by a little noise.
    Scene next = scene;
    std::mt19937 rng(7);
    std::normal_distribution<float> small(0, 2);
    for (float& v : next.image) v = std::round(v + small(rng));
    std::printf("cost updates: %dx%d pixels, %d classes, Potts %g, expansion to convergence with reuse\n", W, H, L,
                kPotts);
    Round best{1e30, 1e30, 1e30, 1e30, 1e30, 1e30, 1e30, true};
    bool ok = true;
    for (int k = 0; k < rounds; ++k) {
        const Round r = runRound(scene, next, k == 0);
        std::printf("round %d: first run %.3f s; stroke: update %.4f s, expansion %.3f s; frame: update %.3f s, "
                    "expansion %.3f s, a new object %.3f s + %.3f s; labels as a new object's: %s\n",
                    k + 1, r.first, r.stroke_update, r.stroke_solve, r.frame_update, r.frame_solve, r.frame_build,
                    r.frame_new_solve, r.exact ? "yes" : "NO");
        ok = ok && r.exact;
        best.first = std::min(best.first, r.first);
        best.stroke_update = std::min(best.stroke_update, r.stroke_update);
        best.stroke_solve = std::min(best.stroke_solve, r.stroke_solve);
        best.frame_update = std::min(best.frame_update, r.frame_update);
        best.frame_solve = std::min(best.frame_solve, r.frame_solve);
        best.frame_build = std::min(best.frame_build, r.frame_build);
        best.frame_new_solve = std::min(best.frame_new_solve, r.frame_new_solve);
    }
    const double stroke = best.stroke_update + best.stroke_solve;
    const double frame = best.frame_update + best.frame_solve;
    const double fresh = best.frame_build + best.frame_new_solve;
    std::printf("least of %d: first run %.3f s\n", rounds, best.first);
    std::printf("  stroke (1%% of the pixels): update %.4f s + expansion %.3f s = %.3f s, %.4f of the first run "
                "(target at most 0.05): %s\n",
                best.stroke_update, best.stroke_solve, stroke, stroke / best.first, stroke <= best.first / 20 ? "met" : "MISSED");
    std::printf("  frame (every pixel): update %.3f s + expansion %.3f s = %.3f s; a new object %.3f s + %.3f s = "
                "%.3f s; %.2fx faster (target at least 2): %s\n",
                best.frame_update, best.frame_solve, frame, best.frame_build, best.frame_new_solve, fresh, fresh / frame,
                fresh >= 2 * frame ? "met" : "MISSED");
    std::printf("check: %s\n", ok ? "ok" : "FAILED (labels differ from a new object's, or the stroke not taken)");
    return ok ? 0 : 1;
}
