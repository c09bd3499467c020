// The expansion move on label alpha: every pixel whose label differs from
// alpha (an active pixel) becomes one binary variable (0 = take alpha,
// 1 = keep its label), gets its data term and at most one term per
// neighbour pair, and one minimum cut decides all of them at once. Labels
// are written only after minimize, so a failure before leaves them as they
// were.
//
// On a grid, building walks the pixels by rows (and slices), so no pixel
// costs a division: one pass counts the variables and the pairs between two
// of them (the engine's size hint), and one ascending pass builds the whole
// graph through a RunBuilder, writing each node record and each arc once,
// in order. An active pixel gets, in that pass, its variable, its data term
// (the costs of a run of pixels are read before its engine calls, see
// term_builders.h), the unary terms of its neighbours fixed at alpha, and
// the pair terms with its active neighbours. A pair term of two active
// pixels is worked out when the earlier pixel (the pair's first, the
// smaller index) is visited: that pixel's share goes into its own terminal
// capacities at once, and the later pixel's share, the arc pair and the
// earlier variable wait for it in a ring of pending pairs per step of the
// neighbourhood (a step of delta d needs a ring of d slots at most: d - 1
// other pixels come between a pair's two visits). So when a node is
// written its capacities are complete and its arc counts known, no earlier
// record is ever read back, and every arc's tail is the newest node, so
// the arcs already lie in their runs (prepare_arcs.cpp). The arcs are those
// the energy builder would add with the later pixel as first variable, in
// the neighbourhood's step order. Any order and grouping of the terms gives
// the same function of the variables, exactly so with integer costs, and
// the cut is the smallest minimizing source side of that function, so the
// labelling does not depend on them.
//
// On a general graph one ascending pass adds the data terms, and one
// descending pass adds the pair terms, each from the list of the pair's
// larger pixel.
//
// Label costs (label_costs.h) add auxiliary nodes after the variables,
// when the move has terms of them that are not constant: such a move is
// always built for the engine, since the grid solver has no auxiliary
// nodes, and with reuse on it neither resumes from nor updates alpha's
// kept flow (a kept flow holds the move's energy without label costs). That
// flow stays a maximum flow for its snapshot's labelling, and the move
// records its label changes in the log as every move does, so the next move
// on alpha without such terms resumes from it as from any older flow. Its
// skip record stands too: a move that finds no label changed since alpha's
// last move would start from that move's result, which minimizes the same
// energy, label costs included, over every labelling this move can reach,
// so it changes nothing.
//
// The variables are numbered in pixel order (the energy numbers them as
// they are added), so the move keeps no array of them: the i-th active
// pixel is variable i. On a general graph m_pixel_var, the move's only
// per-pixel scratch, holds the map pixel -> variable that the descending
// pass writes; the entries used are set back to -1 once the terms are
// built, before the solve, so between moves the array is all -1 (the subset
// move relies on it) even when the solve ends the call: an interrupt polled
// inside it, or costs out of single-precision range. The grid builder does
// not use it.
#include <cstdio>

#include "mex.h"
#include "optimizer/expansion_terms.h"
#include "optimizer/host_interrupt.h"
#include "optimizer/label_costs.h"
#include "optimizer/move_instances.h"
#include "optimizer/move_profile.h"
#include "optimizer/move_reuse.h"
#include "optimizer/move_workspace.h"
#include "optimizer/scratch_reset.h"

namespace {

// The move's sizes: its variables and, on a grid, the pairs of two active
// pixels (each one arc pair). Plain comparisons the compiler can vectorize.
template <class Nbh>
int64_t countGridPairs(const MoveCosts& c, int32_t alpha) {
    const GridShape g = GridShape::of<Nbh>(c.width, c.height, c.depth);
    const int32_t* lab = c.labels;
    int64_t m = 0;
    forEachPairRun<Nbh>(g, [&](auto kc, int32_t p0, int32_t from, int32_t to, int32_t) {
        const int32_t d = g.template step<Nbh, decltype(kc)::value>();
        int32_t rm = 0;
        for (int32_t p = p0 + from; p < p0 + to; ++p) rm += (lab[p] != alpha) & (lab[p + d] != alpha);
        m += rm;
    });
    return m;
}

void countMove(const MoveCosts& c, int32_t alpha, int32_t* variables, int64_t* pairs) {
    const int32_t* lab = c.labels;
    int32_t n = 0;
    for (int32_t p = 0; p < c.num_pixels; ++p) n += lab[p] != alpha;
    *variables = n;
    // A general graph's count would need its neighbour lists: 0, unknown.
    *pairs = c.grid ? withNeighbourhood(c.connectivity, [&](auto nbh) { return countGridPairs<decltype(nbh)>(c, alpha); })
                    : 0;
}

}  // namespace

void Lumora::expansionMove(int32_t alpha) {
    MoveWorkspace workspace(reportFlowError);
    expansionMove(alpha, workspace);
}

void Lumora::expansionMove(int32_t alpha, MoveWorkspace& workspace) {
    // The drivers check both already; the move is public, so it refuses
    // what would make it read outside its tables or call a missing cost.
    reportError(alpha < 0 || alpha >= m_num_labels, "Illegal Label to Expand On");
    checkCostsSet();
    // The pass's moves poll here, so an interrupt between two moves ends the
    // call with the completed moves kept.
    stopIfInterrupted();
    if (m_num_pixels == 0) return;  // nothing to move; a grid's empty rows are not walked
    if (!m_reuse) {
        plainExpansionMove(alpha, workspace, expansionHasLabelTerms(alpha));
        return;
    }
    // No label changed since alpha's last move completed (the costs cannot
    // change without that record being dropped). That move left the best
    // labelling among those it could reach, and every labelling this move
    // can reach (each pixel keeps its label or takes alpha) it could reach
    // too, so keeping every label is a minimum of this move: its smallest
    // minimizing source side is empty, and the move changes nothing.
    if (m_reuse->expansionUnchanged(alpha)) {
        if (MoveProfile* profile = MoveProfile::active()) profile->addMove(0, 0, 0);
        return;
    }
    if (expansionHasLabelTerms(alpha)) {
        plainExpansionMove(alpha, workspace, true);
    } else if (!resumedExpansionMove(alpha, workspace)) {
        plainExpansionMove(alpha, workspace, false);
    }
    m_reuse->expansionDone(alpha);
}

void Lumora::plainExpansionMove(int32_t alpha, MoveWorkspace& workspace, bool label_terms) {
    // A grid with cost tables is solved in place by the grid solver; other
    // moves, a grid move it does not take and a move with label-cost terms
    // build a graph for the engine.
    if (!label_terms && plainGridExpansionMove(alpha, workspace)) return;
    ScratchReset scratch(m_pixel_var, m_num_pixels);
    MoveProfile* profile = MoveProfile::active();
    const double started = profile ? MoveProfile::now() : 0;

    MoveCosts costs;
    fillMoveCosts(costs);
    int32_t n = 0;
    int64_t pairs = 0;
    countMove(costs, alpha, &n, &pairs);
    if (n == 0) {
        if (profile) profile->addMove(MoveProfile::now() - started, 0, 0);
        return;
    }

    PendingPair* pending = nullptr;
    if (costs.grid) {
        const size_t slots = withNeighbourhood(costs.connectivity, [&](auto nbh) {
            typedef decltype(nbh) Nbh;
            return pendingRings<Nbh>(GridShape::of<Nbh>(costs.width, costs.height, costs.depth), nullptr, nullptr,
                                     nullptr);
        });
        static_assert(sizeof(PendingPair) % sizeof(int32_t) == 0, "the workspace counts 32-bit words");
        int32_t* words = workspace.buffer(MoveWorkspace::kPendingPairs, slots * (sizeof(PendingPair) / sizeof(int32_t)));
        reportError(words == nullptr, "Not enough memory");
        pending = reinterpret_cast<PendingPair*>(words);
    }
    // The label-cost terms' room, and their scratch, before anything is built.
    LabelCostSize extra{0, 0};
    int32_t* label_scratch = nullptr;
    if (label_terms) {
        extra = expansionLabelCostSize(m_label_costs, m_label_counts, m_num_labels, alpha, n);
        label_scratch = workspace.buffer(MoveWorkspace::kLabelCosts,
                                         static_cast<size_t>(n) + 2 * static_cast<size_t>(m_num_labels));
        reportError(label_scratch == nullptr, "Not enough memory");
    }
    BinaryEnergy& energy = workspace.energy();
    energy.setPollHook(stopIfInterrupted);
    energy.reserve(static_cast<int64_t>(n) + extra.nodes, pairs + extra.arcs);

    ExpansionTerms terms{costs, energy, alpha, pending, 0, 0};
    if (!runMoveTerms(terms)) {
        char message[400];
        std::snprintf(message, sizeof message, kExpansionIrregular, static_cast<int>(alpha), static_cast<int>(terms.bad_first),
                      static_cast<int>(terms.bad_second));
        reportError(true, message);
    }
    if (label_terms) {
        // Variable k is the k-th pixel not at alpha; m_label_counts was
        // filled for this move by expansionHasLabelTerms.
        const int32_t* lab = m_labels;
        const int32_t N = m_num_pixels;
        addExpansionLabelCosts(energy, m_label_costs, m_label_counts, m_num_labels, alpha, n, label_scratch,
                               [&](const auto& f) {
                                   MoveVar k = 0;
                                   for (int32_t p = 0; p < N; ++p)
                                       if (lab[p] != alpha) f(k++, lab[p]);
                               });
    }

    const double built = profile ? MoveProfile::now() : 0;
    energy.minimize();
    const double solved = profile ? MoveProfile::now() : 0;

    // Every variable's label is written, as a select: whether a pixel takes
    // alpha follows no pattern a branch predictor could learn. With reuse
    // on, the pixels that change are recorded.
    const int32_t N = m_num_pixels;
    MoveVar k = 0;
    if (m_reuse) {
        ChangeRecorder changes(m_reuse, *this);
        for (int32_t p = 0; p < N; ++p) {
            const int32_t lp = m_labels[p];
            if (lp == alpha) continue;
            if (energy.valueOf(k++) != 0) continue;
            m_labels[p] = alpha;
            changes.note(p, lp, alpha);
        }
    } else {
        for (int32_t p = 0; p < N; ++p) {
            const int32_t lp = m_labels[p];
            if (lp == alpha) continue;
            const int took = energy.valueOf(k++) == 0;
            m_labels[p] = took ? alpha : lp;
        }
    }
    scratch.done();
    if (profile) profile->addMove((built - started) + (MoveProfile::now() - solved), solved - built, n, pairs);
}
