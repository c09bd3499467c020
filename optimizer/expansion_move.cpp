// The expansion move on label alpha: every pixel whose label differs from
// alpha (an active pixel) becomes one binary variable (0 = take alpha,
// 1 = keep its label), gets its data term and at most one term per
// neighbour pair, and one minimum cut decides all of them at once. Labels
// are written only after minimize, so a failure before leaves them as they
// were.
//
// On a grid, building walks the pixels by rows and columns, so no pixel
// costs a division: one pass counts the variables and the pairs between two
// of them (the engine's size hint), and one ascending pass builds the whole
// graph through a RunBuilder, writing each node record and each arc once,
// in order. An active pixel gets, in that pass, its variable, its data term
// (the costs of a run of pixels are read before its engine calls, see
// term_builders.h), the unary terms of its neighbours fixed at alpha, and
// the pair terms with its active neighbours. A pair term of two active
// pixels is worked out when the earlier (left or upper) pixel is visited:
// that pixel's share goes into its own terminal capacities at once, and the
// later pixel's share and the arc pair wait for it, in a register for the
// right neighbour and in a row of pair terms for the lower one. So when a
// node is written its capacities are complete and its arc counts known, no
// earlier record is ever read back, and every arc's tail is the newest
// node, so the arcs already lie in their runs (prepare_arcs.cpp). The arcs
// are those the energy builder would add with the later pixel as first
// variable, in the same order. Any order and grouping of the terms gives the
// same function of the variables, exactly so with integer costs, and the
// cut is the smallest minimizing source side of that function, so the
// labelling does not depend on them.
//
// On a general graph one ascending pass adds the data terms, and one
// descending pass adds the pair terms, each from the list of the pair's
// larger pixel.
//
// The variables are numbered in pixel order (the energy numbers them as
// they are added), so the move keeps no array of them: the i-th active
// pixel is variable i. m_pixel_var is the move's only per-pixel scratch. On
// a grid its first W entries hold the variable of each column's active
// pixel in the row above (a pixel reads its column's entry, then writes its
// own); on a general graph the descending pass writes the map pixel ->
// variable. The entries used are set back to -1 once the terms are built,
// before the solve, so between moves the array is all -1 (the subset move
// relies on it) even when the solve ends the call: an interrupt polled
// inside it, or costs out of single-precision range.
#include <cstdio>

#include "mex.h"
#include "optimizer/host_interrupt.h"
#include "optimizer/move_profile.h"
#include "optimizer/move_reuse.h"
#include "optimizer/move_workspace.h"
#include "optimizer/scratch_reset.h"
#include "optimizer/term_builders.h"

namespace {

// Adds the terms of one expansion move; returns false at the first pair
// term that is not regular, with the labels of its first pixel (left,
// upper or larger index) and its second pixel in bad_first, bad_second.
// Both builders add a pair's arc from the variable of its second pixel to
// that of its first; the general-graph builder visits the pair at its
// second pixel p (label lp, first pixel q with label lq), the grid builder
// at its first (laterNeighbour).
struct ExpansionTerms {
    const MoveCosts& c;
    BinaryEnergy& e;
    int32_t alpha;
    int32_t bad_first;
    int32_t bad_second;

    bool refuse(int32_t lp, int32_t lq) {
        bad_first = lq;
        bad_second = lp;
        return false;
    }

    // q at alpha: the unary term of the pair.
    template <class Cost>
    void fixedNeighbour(int32_t i, int32_t lp, const Cost& cost) {
        addExpansionUnary(e, static_cast<MoveVar>(i), alpha, lp, alpha, cost);
    }

    template <class Cost>
    bool activePair(int32_t i, int32_t j, int32_t lp, int32_t lq, const Cost& cost) {
        return addExpansionPair(e, static_cast<MoveVar>(i), static_cast<MoveVar>(j), alpha, lp, lq, cost) ||
               refuse(lp, lq);
    }

    // The pair of the active pixel p (label lp) with its right or lower
    // neighbour r (label lr); pair(a, b) has p at a and r at b. With r at
    // alpha it is a unary term of p; with r in the move it is a pair term,
    // worked out now: p's share goes to u0, r's share and the arc pair to
    // *later, and the arc is counted into p's in_arcs.
    template <class Cost>
    bool laterNeighbour(RunBuilder& g, int32_t lp, int32_t lr, const Cost& pair, PairTerms* later, EnergyValue& u0,
                        EnergyValue& u1, uint32_t& in_arcs) {
        if (lr == alpha) {
            gatherExpansionUnary(alpha, lp, alpha, pair, u0, u1);
            return true;
        }
        // The term's costs with r, the later variable, first.
        const EnergyValue D = pair(lp, lr);
        const EnergyValue C = pair(alpha, lr);
        const EnergyValue B = pair(lp, alpha);
        const EnergyValue A = pair(alpha, alpha);
        if (!splitPair(g, A, B, C, D, *later)) return refuse(lr, lp);
        u0 += later->earlier_sink;
        ++in_arcs;
        return true;
    }

    template <class Data, class Smooth>
    bool grid(const Data& d, const Smooth& s) {
        const int32_t* lab = c.labels;
        const int32_t W = c.width;
        const int32_t H = c.height;
        int32_t* above = c.pixel_var;
        PairTerms* below = c.pair_row;
        EnergyValue keep[kDataRun];
        EnergyValue take[kDataRun];
        RunBuilder g(e);
        PairTerms right{0, 0, 0, 0, 0};  // the pair of the last variable with the next pixel
        int32_t i = 0;                   // the next variable
        for (int32_t y = 0; y < H; ++y) {
            const int32_t* row = lab + static_cast<size_t>(y) * static_cast<size_t>(W);
            const int32_t p0 = y * W;
            const bool has_above = y > 0;
            const bool has_below = y < H - 1;
            for (int32_t x0 = 0; x0 < W; x0 += kDataRun) {
                const int32_t count = W - x0 < kDataRun ? W - x0 : kDataRun;
                for (int32_t k = 0; k < count; ++k) {
                    const int32_t lp = row[x0 + k];
                    if (lp == alpha) continue;
                    keep[k] = d.at(p0 + x0 + k, x0 + k, y, lp);
                    take[k] = d.at(p0 + x0 + k, x0 + k, y, alpha);
                }
                for (int32_t k = 0; k < count; ++k) {
                    const int32_t x = x0 + k;
                    const int32_t lp = row[x];
                    if (lp == alpha) continue;
                    const int32_t p = p0 + x;
                    // The unary parts of every term of the variable, gathered.
                    EnergyValue u0 = take[k];
                    EnergyValue u1 = keep[k];
                    uint32_t in_arcs = 0;
                    const bool left_active = x > 0 && row[x - 1] != alpha;
                    const bool up_active = has_above && row[x - W] != alpha;
                    // The arcs to the earlier variables, kept before this
                    // variable's own later pairs take their places.
                    EnergyValue left_forward = 0, left_backward = 0, up_forward = 0, up_backward = 0;
                    if (left_active) {
                        u0 += right.later0;
                        u1 += right.later1;
                        left_forward = right.forward;
                        left_backward = right.backward;
                    } else if (x > 0) {
                        const int32_t q = p - 1;
                        gatherExpansionUnary(alpha, lp, alpha,
                                             [&](int32_t a, int32_t b) { return s.horz(q, p, x - 1, y, b, a); }, u0,
                                             u1);
                    }
                    if (up_active) {
                        u0 += below[x].later0;
                        u1 += below[x].later1;
                        up_forward = below[x].forward;
                        up_backward = below[x].backward;
                    } else if (has_above) {
                        const int32_t q = p - W;
                        gatherExpansionUnary(alpha, lp, alpha,
                                             [&](int32_t a, int32_t b) { return s.vert(q, p, x, y - 1, b, a); }, u0,
                                             u1);
                    }
                    if (x < W - 1 &&
                        !laterNeighbour(g, lp, row[x + 1],
                                        [&](int32_t a, int32_t b) { return s.horz(p, p + 1, x, y, a, b); }, &right,
                                        u0, u1, in_arcs))
                        return false;
                    if (has_below &&
                        !laterNeighbour(g, lp, row[x + W],
                                        [&](int32_t a, int32_t b) { return s.vert(p, p + W, x, y, a, b); }, below + x,
                                        u0, u1, in_arcs))
                        return false;
                    g.addNode(u1, u0, static_cast<uint32_t>(left_active) + static_cast<uint32_t>(up_active), in_arcs);
                    if (left_active) g.addArc(static_cast<MoveVar>(i - 1), left_forward, left_backward);
                    if (up_active) g.addArc(static_cast<MoveVar>(above[x]), up_forward, up_backward);
                    above[x] = i++;
                }
            }
        }
        g.finish();
        for (int32_t x = 0; x < W; ++x) above[x] = -1;
        return true;
    }

    template <class Data, class Smooth>
    bool graph(const Data& d, const Smooth& s) {
        const int32_t* lab = c.labels;
        const int32_t N = c.num_pixels;
        EnergyValue keep[kDataRun];
        EnergyValue take[kDataRun];
        int32_t i = 0;
        for (int32_t p0 = 0; p0 < N; p0 += kDataRun) {
            const int32_t count = N - p0 < kDataRun ? N - p0 : kDataRun;
            for (int32_t k = 0; k < count; ++k) {
                const int32_t lp = lab[p0 + k];
                if (lp == alpha) continue;
                keep[k] = d(p0 + k, lp);
                take[k] = d(p0 + k, alpha);
            }
            for (int32_t k = 0; k < count; ++k) {
                if (lab[p0 + k] == alpha) continue;
                e.addTerm1(e.addVariable(), take[k], keep[k]);
                ++i;
            }
        }
        if (!Smooth::kHasTerms) return true;
        int32_t* pv = c.pixel_var;
        for (int32_t p = N - 1; p >= 0; --p) {
            const int32_t lp = lab[p];
            if (lp == alpha) continue;
            pv[p] = --i;
            LinkedBlockList& list = c.neighbours[p];
            if (list.isEmpty()) continue;
            list.setCursorFront();
            while (list.hasNext()) {
                const NeighbourRecord* r = static_cast<const NeighbourRecord*>(list.next());
                const int32_t q = r->pixel;
                const EnergyValue w = r->weight;
                auto cost = [&](int32_t a, int32_t b) { return p > q ? s.pair(p, q, w, a, b) : s.pair(q, p, w, b, a); };
                if (lab[q] == alpha) fixedNeighbour(i, lp, cost);
                else if (p < q && !activePair(i, pv[q], lp, lab[q], cost)) return false;
            }
        }
        for (int32_t p = 0; p < N; ++p) pv[p] = -1;
        return true;
    }
};

// The move's sizes: its variables and, on a grid, the pairs of two active
// pixels (each one arc pair). Plain comparisons the compiler can vectorize.
void countMove(const MoveCosts& c, int32_t alpha, int32_t* variables, int64_t* pairs) {
    const int32_t* lab = c.labels;
    if (!c.grid) {
        int32_t n = 0;
        for (int32_t p = 0; p < c.num_pixels; ++p) n += lab[p] != alpha;
        *variables = n;
        *pairs = 0;  // unknown without walking the neighbour lists
        return;
    }
    const int32_t W = c.width;
    int32_t H = c.height;
    int32_t n = 0;
    int64_t m = 0;
    // A grid of width 0 has no pixels in any of its rows (each row's last
    // pixel is read below).
    if (W == 0) H = 0;
    for (int32_t y = 0; y < H; ++y) {
        const int32_t* row = lab + static_cast<size_t>(y) * static_cast<size_t>(W);
        int32_t rn = 0;
        int32_t rm = 0;
        for (int32_t x = 0; x < W - 1; ++x) {
            const int32_t a = row[x] != alpha;
            rn += a;
            rm += a & (row[x + 1] != alpha);
        }
        rn += row[W - 1] != alpha;
        if (y < H - 1)
            for (int32_t x = 0; x < W; ++x) rm += (row[x] != alpha) & (row[x + W] != alpha);
        n += rn;
        m += rm;
    }
    *variables = n;
    *pairs = m;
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
    if (!m_reuse) {
        plainExpansionMove(alpha, workspace);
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
    if (!resumedExpansionMove(alpha, workspace)) plainExpansionMove(alpha, workspace);
    m_reuse->expansionDone(alpha);
}

void Lumora::plainExpansionMove(int32_t alpha, MoveWorkspace& workspace) {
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

    if (costs.grid) {
        const size_t words = static_cast<size_t>(costs.width) * (sizeof(PairTerms) / sizeof(int32_t));
        int32_t* row = workspace.buffer(MoveWorkspace::kRowPairs, words);
        reportError(row == nullptr, "Not enough memory");
        costs.pair_row = reinterpret_cast<PairTerms*>(row);
    }
    BinaryEnergy& energy = workspace.energy();
    energy.setPollHook(stopIfInterrupted);
    energy.reserve(n, pairs);

    ExpansionTerms terms{costs, energy, alpha, 0, 0};
    if (!withCostTerms(costs, terms)) {
        char message[400];
        std::snprintf(message, sizeof message, kExpansionIrregular, static_cast<int>(alpha), static_cast<int>(terms.bad_first),
                      static_cast<int>(terms.bad_second));
        reportError(true, message);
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
    if (profile) profile->addMove((built - started) + (MoveProfile::now() - solved), solved - built, n);
}
