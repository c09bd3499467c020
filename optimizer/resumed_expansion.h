// The resumed expansion move of a general graph (resumed_expansion.cpp
// describes it): ResumedExpansion holds one move on alpha and solves it
// through the kept flow's layout, bringing the flow up to date with the
// changed pixels or planting it afresh. The solve is compiled per family of
// cost forms (move_instances.h); a term the kept flow cannot hold ends it
// with false, the kept flow to be dropped. Grids keep the grid solver's own
// records instead (grid_expansion.cpp).
#ifndef LABRIX_OPTIMIZER_RESUMED_EXPANSION_H
#define LABRIX_OPTIMIZER_RESUMED_EXPANSION_H

#include "optimizer/kept_graph_flow.h"
#include "optimizer/move_profile.h"
#include "optimizer/move_reuse.h"
#include "optimizer/move_workspace.h"

// A move that finds more than this share of the pixels changed plants
// afresh: bringing so much up to date, and the solve from it, cost more
// than a fresh flow (measured on large grids, where the two meet at about a
// sixth to a fifth).
const int32_t kFreshShare = 5;  // more than a fifth

struct ResumedExpansion {
    const MoveCosts& c;
    const Lumora& object;
    MoveReuse& reuse;
    int32_t alpha;
    void* block;
    bool fresh;
    uint64_t since;       // serial of the labelling the kept flow holds
    uint64_t cost_since;  // serial of the last data-cost change its trees were repaired for
    const KeptGraphPairs* pairs;
    MoveWorkspace::ResumeScratch& scratch;
    MoveProfile* profile;
    double started;

    template <class Layout>
    bool solve(const Layout& layout) {
        typedef KeptFlowNet<Layout> Net;
        Net net(layout);
        TwoTreeSolver<Net> solver(net, scratch.next_step);
        if (!fresh) {
            const int32_t count = changedPixels(net.layout());
            if (count > c.num_pixels / kFreshShare) {
                fresh = true;
            } else {
                net.trackJoins(scratch.joined, static_cast<uint32_t>(c.num_pixels));
                if (!net.update(scratch.pixels, count, scratch.marks, solver)) return false;
                // The nodes whose data costs changed since the cost time:
                // their residuals were shifted then, their trees are
                // repaired now, in two rounds as a grid's are
                // (GridMove::repairCostChanges), the pixel list (free now)
                // holding the nodes left for the second.
                uint32_t* leftover = reinterpret_cast<uint32_t*>(scratch.pixels);
                solver.dropRelinkedOrphans();
                uint32_t left = 0;
                forEachPixelOfBlocks(reuse.costBlockSerials(), cost_since, [&](uint32_t p) {
                    if (net.repairTerminal(p, solver, true)) leftover[left++] = p;
                });
                solver.settleOrphans();
                // Each repair's orphans are settled before the next: a node
                // it relinks may be orphaned again by a later one.
                for (uint32_t k = 0; k < left; ++k) {
                    net.repairTerminal(leftover[k], solver, false);
                    if (solver.hasOrphans()) solver.settleOrphans();
                }
            }
        }
        if (fresh && !net.plant(solver)) return false;
        const double built = profile ? MoveProfile::now() : 0;
        solver.run();
        const double solved = profile ? MoveProfile::now() : 0;
        scratch.next_step = solver.step() + 1;
        ChangeRecorder changes(&reuse, object);
        net.writeBack(changes, [&](const auto& visit) { forEachPixelOfBlocks(reuse.blockSerials(), since, visit); });
        if (profile) {
            const double done = MoveProfile::now();
            profile->addMove((built - started) + (done - solved), solved - built, activePixels());
        }
        return true;
    }

    // The move's variables, for the benchmark's profile (not timed).
    int32_t activePixels() const {
        int32_t n = 0;
        for (int32_t p = 0; p < c.num_pixels; ++p) n += c.labels[p] != alpha;
        return n;
    }

    // Calls visit(p) for every pixel of the log's blocks (serials, one per
    // block of the change log) touched after serial after, ascending.
    template <class Visit>
    void forEachPixelOfBlocks(const uint64_t* serials, uint64_t after, const Visit& visit) const {
        const int32_t N = c.num_pixels;
        const int32_t B = MoveReuse::kPixelsPerBlock;
        for (int32_t b = 0, p0 = 0; p0 < N; ++b, p0 += B) {
            if (serials[b] <= after) continue;
            const int32_t end = N - p0 < B ? N : p0 + B;
            for (int32_t p = p0; p < end; ++p) visit(static_cast<uint32_t>(p));
        }
    }

    // The pixels whose label differs from the snapshot, ascending, into the
    // scratch's pixel list; returns their count.
    template <class Layout>
    int32_t changedPixels(const Layout& layout) const {
        const int32_t* lab = c.labels;
        int32_t count = 0;
        forEachPixelOfBlocks(reuse.blockSerials(), since, [&](uint32_t p) {
            if (layout.snapshot(p) != lab[p]) scratch.pixels[count++] = static_cast<int32_t>(p);
        });
        return count;
    }
};

#endif
