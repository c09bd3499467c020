// The expansion move on a grid through the grid solver (gridflow/grid_flow.h):
// the capacities of alpha's move, read from the labelling and the cost
// tables as the solve asks for them, with no graph built.
//
// A pair k of first pixel f (label lf) and second pixel s (label ls) is the
// term the plain move's builder gives it (term_builders.h): with both
// pixels in the move (neither at alpha) an arc pair and a share of each
// end's terminal capacity; with one at alpha a share of the other's
// terminal capacity; with both at alpha nothing. Its values are those of
// the unweighted table entries times the pair's weight (the one given, or
// the step's default): the split is linear in a non-negative weight, so the
// terms are those of the plain move wherever the arithmetic is exact
// (integer costs and weights), and the cut, the smallest minimizing source
// side, is the same. A term that is not regular, at any weight, stops the
// grid solve; the caller then builds the move the plain way, which refuses
// it with the plain message (or accepts it where a weight of 0 makes it
// vanish).
//
// When the labels are few against the pixels the terms of every label pair
// are worked out once per move into two small tables (caps for the solve,
// whole terms for planting); otherwise each read works its term out from the
// smoothness table. Either way a read costs no division and no call.
//
// GridMove is one such move, plain (planted in the workspace's records) or
// resumed (alpha's kept records brought up to date with the changed
// pixels); its solve is compiled once per neighbourhood
// (moves/connectivityN_grid.cpp), and grid_expansion.cpp fills it.
#ifndef LABRIX_OPTIMIZER_GRID_EXPANSION_H
#define LABRIX_OPTIMIZER_GRID_EXPANSION_H

#include <array>
#include <cmath>
#include <utility>

#include "gridflow/grid_flow.h"
#include "gridflow/parallel_solve.h"
#include "optimizer/move_profile.h"
#include "optimizer/move_reuse.h"
#include "optimizer/move_workspace.h"
#include "optimizer/host_interrupt.h"
#include "optimizer/report_error.h"
#include "optimizer/term_builders.h"

// The term of a pair whose first pixel has label lf and second ls in the
// expansion move on alpha, unweighted; forward is NaN when it is not regular.
inline GridPairTerm expansionPairTerm(const EnergyValue* V, size_t L, int32_t alpha, int32_t lf, int32_t ls) {
    const size_t a = static_cast<size_t>(alpha), f = static_cast<size_t>(lf), s = static_cast<size_t>(ls);
    GridPairTerm t{0, 0, 0, 0};
    if (lf == alpha) {
        if (ls != alpha) t.to_second = V[a * L + s] - V[a * L + a];
        return t;
    }
    if (ls == alpha) {
        t.to_first = V[f * L + a] - V[a * L + a];
        return t;
    }
    PairTerms split{0, 0, 0, 0, 0};
    if (splitPairTerms(V[a * L + a], V[f * L + a], V[a * L + s], V[f * L + s], split) != kPairSplit) {
        t.forward = NAN;
        return t;
    }
    t.forward = split.forward;
    t.backward = split.backward;
    t.to_first = -split.earlier_sink;
    t.to_second = split.later1 - split.later0;
    return t;
}

// The default weights of a neighbourhood's steps, in step order.
template <class Nbh, size_t... k>
constexpr std::array<EnergyValue, Nbh::K> stepWeightsOf(std::index_sequence<k...>) {
    return {{stepWeight(Nbh::steps[k])...}};
}

// What the grid solver asks of the expansion move on alpha.
template <class Nbh>
struct ExpansionGridPolicy {
    static constexpr std::array<EnergyValue, Nbh::K> kStepWeights = stepWeightsOf<Nbh>(std::make_index_sequence<Nbh::K>{});
    // Whether some step's default weight is not 1 (a diagonal).
    static constexpr bool kDiagonals = Nbh::K != 2 && Nbh::K != 3;

    const int32_t* lab;
    int32_t alpha_label;
    const EnergyValue* data;  // label-major
    size_t N;
    const EnergyValue* V;
    size_t L;
    const EnergyValue* weights;       // pair k of pixel p at k * N + p; null: the steps' defaults
    const EnergyValue* node_weights;  // the same by node: pair k of node n at n * K + k
    const GridPairCaps* cap_table;    // L * L, or null
    const GridPairTerm* term_table;   // L * L, or null
    const GridSolveControl* control;  // a team's thread (parallel_solve.h), or null: the host's, alone

    const int32_t* labels() const { return lab; }
    int32_t alpha() const { return alpha_label; }

    LABRIX_ALWAYS_INLINE EnergyValue dataTerm(int32_t p, int32_t l) const {
        if (l == alpha_label) return 0;
        return data[static_cast<size_t>(l) * N + static_cast<size_t>(p)] -
               data[static_cast<size_t>(alpha_label) * N + static_cast<size_t>(p)];
    }

    template <int k>
    LABRIX_ALWAYS_INLINE EnergyValue weight(int32_t pf) const {
        if (weights) return weights[static_cast<size_t>(k) * N + static_cast<size_t>(pf)];
        return stepWeight(Nbh::steps[k]);
    }

    LABRIX_ALWAYS_INLINE GridPairCaps capsAt(uint32_t k, int32_t lf, int32_t ls, uint32_t fn) const {
        GridPairCaps c = LABRIX_LIKELY(cap_table != nullptr)
                             ? cap_table[static_cast<size_t>(lf) * L + static_cast<size_t>(ls)]
                             : capsFromTable(lf, ls);
        if (weights) {
            const EnergyValue w = node_weights[static_cast<size_t>(fn) * Nbh::K + k];
            c.forward *= w;
            c.backward *= w;
        } else if (kDiagonals) {
            const EnergyValue w = kStepWeights[k];
            c.forward *= w;
            c.backward *= w;
        }
        return c;
    }

    template <int k>
    LABRIX_ALWAYS_INLINE bool pairTerm(int32_t lf, int32_t ls, int32_t pf, GridPairTerm& out) const {
        GridPairTerm t = term_table ? term_table[static_cast<size_t>(lf) * L + static_cast<size_t>(ls)]
                                    : expansionPairTerm(V, L, alpha_label, lf, ls);
        if (t.forward != t.forward) return false;
        if (weights || stepWeight(Nbh::steps[k]) != 1.0f) {
            const EnergyValue w = weight<k>(pf);
            t.forward *= w;
            t.backward *= w;
            t.to_first *= w;
            t.to_second *= w;
        }
        out = t;
        return true;
    }

    // Without the per-move table: worked out from the smoothness table
    // (out of line, so the loops that read the table stay small).
    LABRIX_NOINLINE GridPairCaps capsFromTable(int32_t lf, int32_t ls) const {
        const GridPairTerm t = expansionPairTerm(V, L, alpha_label, lf, ls);
        return GridPairCaps{t.forward, t.backward};
    }

    void setControl(const GridSolveControl* c) { control = c; }
    bool poll() const {
        if (!control) {
            stopIfInterrupted();
            return true;
        }
        if (control->host && hostInterruptPending()) {
            *control->interrupted = true;
            control->stop->store(true, std::memory_order_relaxed);
        }
        return !control->stop->load(std::memory_order_relaxed);
    }
    void fail(const char* message) const {
        if (!control) reportFlowError(message);
        const char* none = nullptr;
        control->failure->compare_exchange_strong(none, message);
        control->stop->store(true, std::memory_order_relaxed);
    }
};

// The node records of a grid's kept flow: its block from the first cache
// line boundary on.
LABRIX_ALWAYS_INLINE void* gridKeptRecords(void* block) {
    return reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(block) + 63) & ~uintptr_t(63));
}

// Everything one grid move works with.
struct GridMove {
    const MoveCosts& c;
    int32_t alpha;
    MoveWorkspace& workspace;
    GridBlocks& blocks;
    GridFlowScratch& scratch;
    void* nodes;
    const GridPairCaps* cap_table;
    const GridPairTerm* term_table;
    // Resumed moves only: the changed pixels (null: plant afresh) and the
    // blocks of the change log touched since the kept flow's snapshot, and
    // of the log of data-cost changes since its cost time.
    const int32_t* changed;
    int32_t changed_count;
    uint32_t* joined;
    uint32_t joined_room;
    MoveReuse* reuse;
    uint64_t since;
    uint64_t cost_since;
    // Room for the nodes a repair of data-cost changes leaves for its
    // second round (the changed pixels' buffer, free once they are in).
    uint32_t* leftover;
    uint32_t leftover_room;
    const Lumora& object;
    MoveProfile* profile;
    double started;
    uint32_t threads;  // for a fresh solve (parallel_solve.h)
    const EnergyValue* node_weights;  // a weighted grid's (MoveWorkspace::gridNodeWeights)

    template <class Nbh>
    bool run() {
        typedef ExpansionGridPolicy<Nbh> Policy;
        typedef GridFlow<Nbh, Policy> Flow;
        Policy policy{c.labels,
                      alpha,
                      c.data_table,
                      static_cast<size_t>(c.num_pixels),
                      c.smooth_table,
                      static_cast<size_t>(c.num_labels),
                      c.weighted ? c.pair_weights : nullptr,
                      node_weights,
                      cap_table,
                      term_table,
                      nullptr};
        Flow flow(blocks, static_cast<typename Flow::Node*>(nodes), scratch, policy);
        int32_t variables = 0;
        double built = 0;
        if (changed) {
            TwoTreeSolver<Flow> solver(flow, scratch.next_step);
            flow.trackJoins(joined, joined_room);
            if (!flow.update(changed, changed_count, solver)) return false;
            repairCostChanges(flow, solver);
            built = profile ? MoveProfile::now() : 0;
            solver.run();
            scratch.next_step = solver.step() + 1;
        } else {
            // Planting is timed with the solve: on several threads they are
            // one step.
            built = profile ? MoveProfile::now() : 0;
            bool interrupted;
            const char* failure;
            const GridSolveResult result =
                solveFreshGrid<Nbh>(blocks, static_cast<typename Flow::Node*>(nodes), scratch, policy, threads,
                                    hostInterruptPending, &variables, &interrupted, &failure);
            if (result == kGridIrregular) return false;
            if (result == kGridStopped) {
                // Both end the call; the records are dropped with it.
                if (failure) reportFlowError(failure);
                reportInterrupted();
                return false;
            }
        }
        const double solved = profile ? MoveProfile::now() : 0;
        writeBack(flow);
        if (profile) {
            const double done = MoveProfile::now();
            // A resumed move's variables, for the profile only (not timed).
            if (changed)
                for (int32_t p = 0; p < c.num_pixels; ++p) variables += c.labels[p] != alpha;
            profile->addMove((built - started) + (done - solved), solved - built, variables);
        }
        return true;
    }

    // Every pixel whose node ended in the source tree takes alpha. After a
    // resumed move that tracked its joins, the only such pixels not at
    // alpha are those whose label changed since alpha's last move (a pixel
    // in the source tree then took alpha then) and those that joined the
    // source tree since; the first lie in the touched blocks of the change
    // log (a superset: a pixel set back to its old label lies there too).
    template <class Flow>
    void writeBack(const Flow& flow) {
        int32_t* lab = c.labels;
        ChangeRecorder changes(reuse, object);
        auto take = [&](int32_t p, uint32_t n) LABRIX_INLINE_LAMBDA {
            const int32_t l = lab[p];
            if (l == alpha || !flow.inSourceTree(n)) return;
            lab[p] = alpha;
            changes.note(p, l, alpha);
        };
        if (!changed || flow.joinedOverflow()) {
            flow.forEachSourceNode(alpha, take);
            return;
        }
        forEachPixelOfBlocks(flow.blocks(), reuse->blockSerials(), since, take);
        const uint32_t* joined_nodes = flow.joined();
        for (uint32_t i = 0; i < flow.joinedCount(); ++i)
            take(flow.blocks().pixelOf(joined_nodes[i]), joined_nodes[i]);
    }

    // The nodes whose data costs changed since the kept flow's cost time
    // have their residuals shifted already; their trees are repaired here,
    // in two rounds: the first pushes what each one's tree path takes and
    // leaves the nodes that would have to change tree (in leftover, while
    // it has room), the orphans are settled, which may give those a path
    // through their tree, and the second round tries each again and
    // repairs what is left. When the changes cover much of the grid (the
    // next frame of a video) every node is visited in the records' order:
    // an unchanged node needs nothing, padding included.
    template <class Flow, class Solver>
    void repairCostChanges(Flow& flow, Solver& solver) {
        solver.dropRelinkedOrphans();
        uint32_t left = 0;
        auto visit = [&](uint32_t n) LABRIX_INLINE_LAMBDA {
            if (flow.repairTerminal(n, solver, left < leftover_room)) leftover[left++] = n;
        };
        if (costChangesCoverMuch()) {
            for (uint32_t n = 0; n < blocks.nodes; ++n) visit(n);
        } else {
            forEachPixelOfBlocks(blocks, reuse->costBlockSerials(), cost_since, [&](int32_t, uint32_t n) { visit(n); });
        }
        solver.settleOrphans();
        // Each repair's orphans are settled before the next: a node it
        // relinks may be orphaned again by a later one.
        for (uint32_t k = 0; k < left; ++k) {
            flow.repairTerminal(leftover[k], solver, false);
            if (solver.hasOrphans()) solver.settleOrphans();
        }
    }

    // Whether more than a quarter of the change log's blocks had data costs
    // changed since the kept flow's cost time.
    bool costChangesCoverMuch() const {
        const uint64_t* serials = reuse->costBlockSerials();
        const int32_t B = MoveReuse::kPixelsPerBlock;
        const int32_t count = (c.num_pixels + B - 1) / B;
        int32_t touched = 0;
        for (int32_t b = 0; b < count; ++b) touched += serials[b] > cost_since;
        return touched > count / 4;
    }

    // Calls f(p, n) for every pixel p of the log's blocks (serials, one per
    // block of the change log) touched after serial after, ascending, and
    // its node n.
    template <class F>
    void forEachPixelOfBlocks(const GridBlocks& g, const uint64_t* serials, uint64_t after, F&& f) const {
        const int32_t N = c.num_pixels;
        const int32_t B = MoveReuse::kPixelsPerBlock;
        GridCursor at(g.X, g.Y);
        uint32_t row_node = g.rowNode(0, 0);
        for (int32_t b = 0, p0 = 0; p0 < N; ++b, p0 += B) {
            if (serials[b] <= after) continue;
            const int32_t end = N - p0 < B ? N : p0 + B;
            for (int32_t p = p0; p < end; ++p) {
                if (at.moveTo(p)) row_node = g.rowNode(static_cast<uint32_t>(at.y), static_cast<uint32_t>(at.z));
                f(p, row_node + g.columnPart(static_cast<uint32_t>(at.x(p))));
            }
        }
    }
};

#endif
