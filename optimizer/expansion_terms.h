// The terms of the expansion move (expansion_move.cpp describes the move):
// ExpansionTerms adds them for one move, on a grid in one ascending pass
// through a RunBuilder with rings of pending pair terms, on a general graph
// from the neighbour lists. Its builders are compiled per neighbourhood and
// family of cost forms (move_instances.h); a move whose terms it refuses
// (a pair that is not regular) leaves the labels as they were.
#ifndef LABRIX_OPTIMIZER_EXPANSION_TERMS_H
#define LABRIX_OPTIMIZER_EXPANSION_TERMS_H

#include "optimizer/term_builders.h"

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
inline size_t pendingRings(const GridShape& g, PendingPair* block, PendingPair** ring, uint32_t* mask) {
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
    // TableCosts: the grid builder is the hot path of a pass: one copy per table form.
    static constexpr bool kOneTableBuilder = false;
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

#endif
