// The terms of the expansion move on listed pixels (expansion_subset.cpp
// describes the move): SubsetTerms adds them for the active listed pixels
// of a grid, each pixel's coordinates found by multiplication. Its builders
// are compiled per neighbourhood and family of cost forms
// (move_instances.h); a move whose terms it refuses (a pair that is not
// regular) leaves the labels as they were.
#ifndef LABRIX_OPTIMIZER_SUBSET_TERMS_H
#define LABRIX_OPTIMIZER_SUBSET_TERMS_H

#include "optimizer/term_builders.h"

struct SubsetTerms {
    // TableCosts: one table builder for weighted and unweighted grids; a
    // listed pixel's reads cost far more than its branch.
    static constexpr bool kOneTableBuilder = true;
    const MoveCosts& c;
    BinaryEnergy& e;
    const MoveVar* vars;  // indexed by list position; set for active positions only
    const int32_t* pixels;
    int32_t count;
    int32_t alpha;
    int32_t bad_first;  // labels of the refused pair, first pixel (the smaller index) first
    int32_t bad_second;

    template <class Data>
    void dataTerms(const Data& d) {
        const int32_t* lab = c.labels;
        for (int32_t i = 0; i < count; ++i) {
            const int32_t p = pixels[i];
            if (lab[p] == alpha) continue;
            const EnergyValue keep = d(p, lab[p]);
            const EnergyValue take = d(p, alpha);
            e.addTerm1(vars[i], take, keep);
        }
    }

    // q free: listed, active, and marked with its list position.
    bool isFree(int32_t q) const { return c.labels[q] != alpha && c.pixel_var[q] != -1; }

    template <class Cost>
    void fixedNeighbour(int32_t i, int32_t lp, int32_t lq, const Cost& cost) {
        addExpansionUnary(e, vars[i], alpha, lp, lq, cost);
    }

    template <class Cost>
    bool freePair(int32_t i, int32_t j, int32_t lp, int32_t lq, const Cost& cost) {
        if (addExpansionPair(e, vars[i], vars[j], alpha, lp, lq, cost)) return true;
        bad_first = lp;  // free pairs are added from their first (smaller-index) pixel
        bad_second = lq;
        return false;
    }

    // Each active listed pixel adds the pairs it is first of (a pair term
    // with a free neighbour, a unary term with a fixed one), then the unary
    // terms of its fixed earlier neighbours; its coordinates come by
    // multiplication (GridCoordinates), as the list may be in any order.
    template <class Nbh, class Data, class Smooth>
    bool grid(const Data& d, const Smooth& s) {
        dataTerms(d);
        const int32_t* lab = c.labels;
        const int32_t* pv = c.pixel_var;
        const GridShape g = GridShape::of<Nbh>(c.width, c.height, c.depth);
        const GridCoordinates at(c.width, c.height);
        for (int32_t i = 0; i < count; ++i) {
            const int32_t p = pixels[i];
            const int32_t lp = lab[p];
            if (lp == alpha) continue;
            int32_t x, y, z;
            at.template of<Nbh::kVolume>(static_cast<uint32_t>(p), &x, &y, &z);
            const GridRow<Nbh> row(g, y, z);
            bool ok = true;
            forEachStep<Nbh>([&](auto kc) {
                constexpr int k = decltype(kc)::value;
                if (!ok || !row.template ahead<k>(x)) return;
                const int32_t q = p + g.template step<Nbh, k>();
                auto cost = [&](int32_t a, int32_t b) { return s.template pair<Nbh, k>(p, q, x, y, a, b); };
                if (!isFree(q)) fixedNeighbour(i, lp, lab[q], cost);
                else ok = freePair(i, pv[q], lp, lab[q], cost);
            });
            if (!ok) return false;
            forEachStep<Nbh>([&](auto kc) {
                constexpr int k = decltype(kc)::value;
                constexpr GridStep st = Nbh::steps[k];
                if (!row.template behind<k>(x)) return;
                const int32_t q = p - g.template step<Nbh, k>();
                if (isFree(q)) return;
                fixedNeighbour(i, lp, lab[q],
                               [&](int32_t a, int32_t b) { return s.template pair<Nbh, k>(q, p, x - st.dx, y - st.dy, b, a); });
            });
        }
        return true;
    }

    // General graphs are refused before any term is added.
    template <class Data, class Smooth>
    bool graph(const Data&, const Smooth&) {
        return true;
    }
};

#endif
