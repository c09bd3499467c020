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
#include "optimizer/host_interrupt.h"
#include "optimizer/move_profile.h"
#include "optimizer/move_reuse.h"
#include "optimizer/move_workspace.h"
#include "optimizer/scratch_reset.h"
#include "optimizer/term_builders.h"

namespace {

// A pair term of two active grid pixels waiting for its later pixel: the
// term split for the later pixel and the variable of the earlier one.
struct PendingPair {
    PairTerms terms;
    MoveVar earlier;
};

// The grid builder's rings of pending pairs, one per step in one block:
// step k's ring holds the pair of first pixel p at p & mask[k]. Returns the
// slots of the whole block; with block given, points ring[k] into it.
template <class Nbh>
size_t pendingRings(const GridShape& g, PendingPair* block, PendingPair** ring, uint32_t* mask) {
    size_t used = 0;
    for (int k = 0; k < Nbh::K; ++k) {
        uint32_t size = 1;
        while (size < static_cast<uint32_t>(g.delta[k])) size <<= 1;
        if (ring) ring[k] = block + used;
        if (mask) mask[k] = size - 1;
        used += size;
    }
    return used;
}

// Adds the terms of one expansion move; returns false at the first pair
// term that is not regular, with the labels of its first pixel (the
// smaller index on a grid, the larger on a general graph) and its second
// pixel in bad_first, bad_second.
// Both builders add a pair's arc from the variable of its second pixel to
// that of its first; the general-graph builder visits the pair at its
// second pixel p (label lp, first pixel q with label lq), the grid builder
// at its first (laterNeighbour).
struct ExpansionTerms {
    const MoveCosts& c;
    BinaryEnergy& e;
    int32_t alpha;
    PendingPair* pending;  // the grid builder's rings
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

    // The pair of the active pixel p (label lp) with a later neighbour r
    // (label lr); pair(a, b) has p at a and r at b. With r at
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

    template <class Nbh, class Data, class Smooth>
    bool grid(const Data& d, const Smooth& s) {
        const int32_t* lab = c.labels;
        const GridShape g = GridShape::of<Nbh>(c.width, c.height, c.depth);
        PendingPair* ring[Nbh::K];
        uint32_t mask[Nbh::K];
        pendingRings<Nbh>(g, pending, ring, mask);
        EnergyValue keep[kDataRun];
        EnergyValue take[kDataRun];
        RunBuilder b(e);
        int32_t i = 0;  // the next variable
        for (int32_t z = 0; z < g.Z; ++z)
            for (int32_t y = 0; y < g.Y; ++y) {
                const GridRow<Nbh> row(g, y, z);
                const int32_t p0 = (z * g.Y + y) * g.X;
                const int32_t* lr = lab + p0;
                for (int32_t x0 = 0; x0 < g.X; x0 += kDataRun) {
                    const int32_t count = g.X - x0 < kDataRun ? g.X - x0 : kDataRun;
                    for (int32_t j = 0; j < count; ++j) {
                        const int32_t lp = lr[x0 + j];
                        if (lp == alpha) continue;
                        keep[j] = d.at(p0 + x0 + j, x0 + j, y, lp);
                        take[j] = d.at(p0 + x0 + j, x0 + j, y, alpha);
                    }
                    for (int32_t j = 0; j < count; ++j) {
                        const int32_t x = x0 + j;
                        const int32_t lp = lr[x];
                        if (lp == alpha) continue;
                        const int32_t p = p0 + x;
                        // The unary parts of every term of the variable, gathered.
                        EnergyValue u0 = take[j];
                        EnergyValue u1 = keep[j];
                        uint32_t in_arcs = 0;
                        // The pairs with earlier pixels: pending terms of
                        // active ones (their arcs kept until the node is
                        // written), unary terms of those fixed at alpha.
                        bool earlier_active[Nbh::K];
                        MoveVar earlier[Nbh::K];
                        EnergyValue forward[Nbh::K];
                        EnergyValue backward[Nbh::K];
                        forEachStep<Nbh>([&](auto kc) {
                            constexpr int k = decltype(kc)::value;
                            constexpr GridStep st = Nbh::steps[k];
                            earlier_active[k] = false;
                            earlier[k] = 0;
                            forward[k] = backward[k] = 0;
                            if (!row.template behind<k>(x)) return;
                            const int32_t q = p - g.template step<Nbh, k>();
                            if (lab[q] != alpha) {
                                // Copied out: this pixel's own pair may take the slot.
                                const PendingPair& t = ring[k][static_cast<uint32_t>(q) & mask[k]];
                                earlier_active[k] = true;
                                earlier[k] = t.earlier;
                                forward[k] = t.terms.forward;
                                backward[k] = t.terms.backward;
                                u0 += t.terms.later0;
                                u1 += t.terms.later1;
                            } else {
                                gatherExpansionUnary(
                                    alpha, lp, alpha,
                                    [&](int32_t a, int32_t bq) {
                                        return s.template pair<Nbh, k>(q, p, x - st.dx, y - st.dy, bq, a);
                                    },
                                    u0, u1);
                            }
                        });
                        // The pairs with later pixels, in step order.
                        bool ok = true;
                        forEachStep<Nbh>([&](auto kc) {
                            constexpr int k = decltype(kc)::value;
                            if (!ok || !row.template ahead<k>(x)) return;
                            const int32_t r = p + g.template step<Nbh, k>();
                            PendingPair& slot = ring[k][static_cast<uint32_t>(p) & mask[k]];
                            ok = laterNeighbour(
                                b, lp, lab[r],
                                [&](int32_t a, int32_t br) { return s.template pair<Nbh, k>(p, r, x, y, a, br); },
                                &slot.terms, u0, u1, in_arcs);
                            slot.earlier = static_cast<MoveVar>(i);
                        });
                        if (!ok) return false;
                        uint32_t out_arcs = 0;
                        forEachStep<Nbh>([&](auto kc) { out_arcs += earlier_active[decltype(kc)::value]; });
                        b.addNode(u1, u0, out_arcs, in_arcs);
                        forEachStep<Nbh>([&](auto kc) {
                            constexpr int k = decltype(kc)::value;
                            if (earlier_active[k]) b.addArc(earlier[k], forward[k], backward[k]);
                        });
                        ++i;
                    }
                }
            }
        b.finish();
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
    BinaryEnergy& energy = workspace.energy();
    energy.setPollHook(stopIfInterrupted);
    energy.reserve(n, pairs);

    ExpansionTerms terms{costs, energy, alpha, pending, 0, 0};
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
    if (profile) profile->addMove((built - started) + (MoveProfile::now() - solved), solved - built, n, pairs);
}
