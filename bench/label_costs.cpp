// Benchmark of expansion moves with label costs on a grid. Such a move has
// auxiliary nodes (optimizer/label_costs.h), which the grid solver does not
// take, so it is built and solved by the general engine; this measures
// what that costs against the grid solver's move on the same grid without
// label costs, the move the same problem would run if the grid solver took
// the auxiliary nodes.
//
// The problem: a generated 640x480 image (or the size given) of 8 intensity classes with noise,
// squared-difference data costs and Potts smoothness, all integers (as the
// large case of moves.cpp, smaller). Three objects, plain moves (no reuse),
// each pass of expansion moves from the same labelling:
//   grid solver   no label costs: the grid solver's moves;
//   engine        no label costs, one data cost beyond what the grid
//                 solver takes (1e24 for one pixel and label), so the moves
//                 build graphs for the engine: the engine's share alone;
//   label costs   a cost of 400 for each label, every label in use: every
//                 move has the terms of the other seven labels (seven
//                 auxiliary nodes, an arc per pixel not at alpha).
// Two labellings: the best data cost per pixel (a first pass, which changes
// much) and the converged labelling without label costs (a later pass,
// which changes little). Processor time, the least of five passes per
// object and labelling, the objects interleaved, so a loaded machine slows
// all alike. The run ends with a check that the label-cost pass lowered
// the energy with label costs and that the first two objects, whose
// problems differ by one cost only, reach the same energy.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "host_call.h"
#include "optimizer/lumora.h"
#include "optimizer/move_profile.h"

namespace {

const int kLabels = 8;
int kWidth = 640, kHeight = 480;  // bench_label_costs [width height]

struct Problem {
    std::vector<float> data;  // pixel-major
    std::vector<float> table;
    std::vector<int32_t> start;
};

Problem segmentation(unsigned seed) {
    const int W = kWidth, H = kHeight, L = kLabels;
    const float spacing = 30, sigma = 1.5f * spacing, unit = 2 * sigma * sigma / 100;
    Problem pr;
    const size_t N = static_cast<size_t>(W) * H;
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0, sigma);
    pr.data.resize(N * L);
    pr.start.resize(N);
    for (int y = 0, p = 0; y < H; ++y)
        for (int x = 0; x < W; ++x, ++p) {
            int c = (x / 80 + 2 * (y / 120)) % L;
            const int cx = x % 160 - 80, cy = y % 160 - 80;
            if (cx * cx + cy * cy < 50 * 50) c = (c + 3) % L;
            const float v = std::round(spacing * c + noise(rng));
            int best = 0;
            for (int l = 0; l < L; ++l) {
                const float d = v - spacing * l;
                pr.data[static_cast<size_t>(p) * L + l] = std::round(d * d / unit);
                if (pr.data[static_cast<size_t>(p) * L + l] < pr.data[static_cast<size_t>(p) * L + best]) best = l;
            }
            pr.start[static_cast<size_t>(p)] = best;
        }
    pr.table.assign(static_cast<size_t>(L) * L, 30.0f);
    for (int l = 0; l < L; ++l) pr.table[static_cast<size_t>(l * L + l)] = 0;
    return pr;
}

enum Kind { kGridSolver = 0, kEngine = 1, kLabelCosts = 2, kKinds = 3 };
const char* const kNames[kKinds] = {"grid solver, no label costs", "engine, no label costs",
                                    "engine, label costs 400 each"};

Lumora* makeObject(const Problem& pr, Kind kind) {
    std::vector<float> data = pr.data;
    // Beyond what the grid solver takes (kKeptCostLimit), at a pixel and
    // label no pass reaches: label 7 at pixel 0 would cost that much anyway.
    if (kind == kEngine) data[kLabels - 1] = 1e24f;
    Lumora* o = new Lumora(kWidth, kHeight, kLabels, 1, 1);
    o->setData(data.data());
    o->setSmoothness(pr.table.data());
    o->setRandomLabelOrder(false);
    o->setReuse(false, 0);
    if (kind == kLabelCosts) {
        const std::vector<float> h(kLabels, 400.0f);
        o->setLabelCosts(h.data());
    }
    return o;
}

struct Pass {
    double seconds;
    double build;
    double solve;
    double energy;
};

Pass timedPass(Lumora& o, const std::vector<int32_t>& from) {
    o.setAllLabels(from.data());
    MoveProfile profile;
    MoveProfile::active() = &profile;
    const double started = MoveProfile::now();
    const EnergyValue e = o.expansionPass();
    const double took = MoveProfile::now() - started;
    MoveProfile::active() = nullptr;
    return Pass{took, profile.build_seconds, profile.solve_seconds, e};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2) {
        kWidth = std::atoi(argv[1]);
        kHeight = std::atoi(argv[2]);
    }
    testhost::setFreshMemoryFill(false);
    bool ok = true;
    const testhost::CallResult r = testhost::capture([&] {
        const Problem pr = segmentation(20261225u);
        Lumora* objects[kKinds];
        for (int k = 0; k < kKinds; ++k) objects[k] = makeObject(pr, static_cast<Kind>(k));
        // The converged labelling without label costs.
        Lumora* converge = makeObject(pr, kGridSolver);
        converge->setAllLabels(pr.start.data());
        converge->expansion();
        const std::vector<int32_t> converged(converge->labels(), converge->labels() + kWidth * kHeight);
        delete converge;
        std::printf("label costs: %dx%d grid, %d labels, Potts, one expansion pass (%d moves), plain moves\n",
                    kWidth, kHeight, kLabels, kLabels);
        const std::vector<int32_t>* starts[2] = {&pr.start, &converged};
        const char* const start_names[2] = {"from the best data cost", "from the converged labelling"};
        for (int s = 0; s < 2; ++s) {
            Pass best[kKinds];
            for (int k = 0; k < kKinds; ++k) best[k] = Pass{1e30, 0, 0, 0};
            for (int round = 0; round < 5; ++round)
                for (int k = 0; k < kKinds; ++k) {
                    const Pass p = timedPass(*objects[k], *starts[s]);
                    if (p.seconds < best[k].seconds) best[k] = p;
                }
            std::printf(" %s:\n", start_names[s]);
            for (int k = 0; k < kKinds; ++k)
                std::printf("  %-30s %.3f s per pass (building %.3f s, maxflow %.3f s), %.3f of the grid solver's; "
                            "energy after %.1f\n",
                            kNames[k], best[k].seconds, best[k].build, best[k].solve,
                            best[k].seconds / best[kGridSolver].seconds, best[k].energy);
            // The pass with label costs lowers its own energy; the first two
            // objects differ by one cost that no pass pays.
            objects[kLabelCosts]->setAllLabels(starts[s]->data());
            const double before = objects[kLabelCosts]->totalEnergy();
            ok = ok && best[kLabelCosts].energy <= before && best[kGridSolver].energy == best[kEngine].energy;
        }
        for (Lumora* o : objects) delete o;
    });
    if (!r.ok) {
        std::printf("failed: %s %s\n", r.id.c_str(), r.message.c_str());
        ok = false;
    }
    std::printf("check: %s\n", ok ? "ok" : "FAILED");
    return ok ? 0 : 1;
}
