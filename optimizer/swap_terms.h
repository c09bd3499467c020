// The terms of the swap move (swap_move.cpp describes the move): SwapTerms
// adds them for the variables of one move, listed in ascending pixel order,
// on a grid each variable's terms together in one pass, on a general graph
// from the neighbour lists. Its builders are compiled per neighbourhood and
// family of cost forms (move_instances.h); a move whose terms it refuses (a
// pair that is not regular) leaves the labels as they were.
#ifndef LABRIX_OPTIMIZER_SWAP_TERMS_H
#define LABRIX_OPTIMIZER_SWAP_TERMS_H

#include "optimizer/term_builders.h"

struct SwapTerms {
    // TableCosts: the grid builder is the hot path of a pass: one copy per table form.
    static constexpr bool kOneTableBuilder = false;
    const MoveCosts& c;
    BinaryEnergy& e;
    const int32_t* list;
    int32_t n;
    int32_t alpha;
    int32_t beta;

    bool isVariable(int32_t l) const { return l == alpha || l == beta; }

    // The data costs of a run of variables are read before its engine
    // calls (term_builders.h); at(k, alpha, beta, e0, e1) reads one variable's.
    template <class Read>
    void dataTerms(Read at) {
        EnergyValue e0[kDataRun];
        EnergyValue e1[kDataRun];
        for (int32_t k0 = 0; k0 < n; k0 += kDataRun) {
            const int32_t count = n - k0 < kDataRun ? n - k0 : kDataRun;
            for (int32_t j = 0; j < count; ++j) at(k0 + j, e0[j], e1[j]);
            for (int32_t j = 0; j < count; ++j) e.addTerm1(static_cast<MoveVar>(k0 + j), e0[j], e1[j]);
        }
    }

    template <class Cost>
    void fixedNeighbour(int32_t k, int32_t lq, const Cost& cost) {
        const EnergyValue e0 = cost(alpha, lq);
        const EnergyValue e1 = cost(beta, lq);
        e.addTerm1(static_cast<MoveVar>(k), e0, e1);
    }

    // The pair term of variables k and j (k's pixel first in the pair's
    // cost), k's unary part gathered in u0, u1.
    template <class Cost>
    bool variablePair(MoveVar k, MoveVar j, const Cost& cost, EnergyValue& u0, EnergyValue& u1) {
        const EnergyValue A = cost(alpha, alpha);
        const EnergyValue B = cost(alpha, beta);
        const EnergyValue C = cost(beta, alpha);
        const EnergyValue D = cost(beta, beta);
        return addRegularPairGathered(e, k, j, A, B, C, D, u0, u1);
    }

    template <class Cost>
    bool variablePair(MoveVar k, MoveVar j, const Cost& cost) {
        EnergyValue u0 = 0;
        EnergyValue u1 = 0;
        if (!variablePair(k, j, cost, u0, u1)) return false;
        e.addTerm1(k, u0, u1);
        return true;
    }

    // On a grid each variable's terms are added together, in one ascending
    // pass: its data term, its pairs with its earlier neighbours (pair terms
    // with an earlier variable, or unary), the unary terms of its fixed
    // later neighbours; their unary parts are gathered into one addTerm1
    // (BinaryEnergy::addTerm2Gathered). The list ascends, so each entry's
    // row is found by moving a row start forward (GridCursor): at most one
    // step per row and pass, no division.
    template <class Nbh, class Data, class Smooth>
    bool grid(const Data& d, const Smooth& s) {
        const int32_t* lab = c.labels;
        const int32_t* pv = c.pixel_var;
        const GridShape g = GridShape::of<Nbh>(c.width, c.height, c.depth);
        EnergyValue d0[kDataRun];
        EnergyValue d1[kDataRun];
        GridCursor at(g.X, g.Y);
        GridRow<Nbh> row(g, 0, 0);
        // The unary part of the fixed neighbour q at label lq, gathered.
        auto gatherFixed = [&](int32_t lq, const auto& cost, EnergyValue& u0, EnergyValue& u1) {
            u0 += cost(alpha, lq);
            u1 += cost(beta, lq);
        };
        for (int32_t t0 = 0; t0 < n; t0 += kDataRun) {
            const int32_t count = n - t0 < kDataRun ? n - t0 : kDataRun;
            GridCursor data_at = at;
            for (int32_t j = 0; j < count; ++j) {
                const int32_t p = list[t0 + j];
                data_at.moveTo(p);
                d0[j] = d.at(p, data_at.x(p), data_at.y, alpha);
                d1[j] = d.at(p, data_at.x(p), data_at.y, beta);
            }
            for (int32_t j = 0; j < count; ++j) {
                const int32_t t = t0 + j;
                const int32_t p = list[t];
                if (at.moveTo(p)) row = GridRow<Nbh>(g, at.y, at.z);
                const int32_t x = at.x(p);
                const int32_t y = at.y;
                const MoveVar v = static_cast<MoveVar>(t);
                EnergyValue u0 = d0[j];
                EnergyValue u1 = d1[j];
                bool ok = true;
                forEachStep<Nbh>([&](auto kc) {
                    constexpr int k = decltype(kc)::value;
                    constexpr GridStep st = Nbh::steps[k];
                    if (!ok || !row.template behind<k>(x)) return;
                    const int32_t q = p - g.template step<Nbh, k>();
                    auto cost = [&](int32_t a, int32_t b) {
                        return s.template pair<Nbh, k>(q, p, x - st.dx, y - st.dy, b, a);
                    };
                    if (!isVariable(lab[q])) {
                        gatherFixed(lab[q], cost, u0, u1);
                        return;
                    }
                    // A variable left neighbour is the previous entry of the list.
                    const int32_t w = st.dx == 1 && st.dy == 0 && st.dz == 0 ? t - 1 : pv[q];
                    ok = variablePair(v, static_cast<MoveVar>(w), cost, u0, u1);
                });
                if (!ok) return false;
                forEachStep<Nbh>([&](auto kc) {
                    constexpr int k = decltype(kc)::value;
                    if (!row.template ahead<k>(x)) return;
                    const int32_t r = p + g.template step<Nbh, k>();
                    if (!isVariable(lab[r]))
                        gatherFixed(lab[r], [&](int32_t a, int32_t b) { return s.template pair<Nbh, k>(p, r, x, y, a, b); },
                                    u0, u1);
                });
                e.addTerm1(v, u0, u1);
            }
        }
        return true;
    }

    template <class Data, class Smooth>
    bool graph(const Data& d, const Smooth& s) {
        dataTerms([&](int32_t k, EnergyValue& e0, EnergyValue& e1) {
            e0 = d(list[k], alpha);
            e1 = d(list[k], beta);
        });
        const int32_t* lab = c.labels;
        const int32_t* pv = c.pixel_var;
        for (int32_t k = 0; k < n; ++k) {
            const int32_t p = list[k];
            LinkedBlockList& nl = c.neighbours[p];
            if (nl.isEmpty()) continue;
            nl.setCursorFront();
            while (nl.hasNext()) {
                const NeighbourRecord* r = static_cast<const NeighbourRecord*>(nl.next());
                const int32_t q = r->pixel;
                const EnergyValue w = r->weight;
                auto cost = [&](int32_t a, int32_t b) { return p > q ? s.pair(p, q, w, a, b) : s.pair(q, p, w, b, a); };
                if (!isVariable(lab[q])) fixedNeighbour(k, lab[q], cost);
                else if (p < q && !variablePair(static_cast<MoveVar>(k), static_cast<MoveVar>(pv[q]), cost)) return false;
            }
        }
        return true;
    }
};

#endif
