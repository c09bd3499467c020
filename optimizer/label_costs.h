// The label-cost terms of the moves: a cost h(l) >= 0 paid once by a
// labelling in which at least one pixel has label l (Lumora::setLabelCosts).
//
// Within one move a label's cost is either a constant (the label stays in
// use, or stays out of use, whatever the variables do) or one of two
// functions of the move's binary variables, each exact with one auxiliary
// node and one arc per variable concerned (variable 0 is the source side
// and the move's first label, as in cutengine/energy.h):
// - h * [some variable takes 0]: a node y pays h at y = 0 (its sink
//   capacity) and each variable x pays h at (y = 1, x = 0), an arc y -> x of
//   capacity 0 and x -> y of capacity h. Minimized over y: 0 when every x
//   is 1 (y = 1), h otherwise (y = 0 at h, where y = 1 costs h per x at 0).
// - h * [some variable takes 1]: a node z pays h at z = 1 (its source
//   capacity) and each x pays h at (z = 0, x = 1), an arc z -> x of
//   capacity h. Minimized over z: 0 when every x is 0, h otherwise.
// Both are submodular (every capacity is h >= 0, no infinite one), so the
// move stays one exact minimum cut. The solve returns the smallest source
// side of a minimum cut; its variables are the smallest minimizing set of
// the move's energy over the pixels alone (the minimizers of a submodular
// function are closed under intersection, and every minimizer over the
// pixels extends to one with the auxiliary nodes), so the labelling does
// not depend on how the auxiliary nodes settle.
//
// The auxiliary nodes come after the pixels' variables, each with its arcs
// right after it: every arc's tail is the newest node, so arcs added in
// order of their tails stay in order (prepare_arcs.cpp). The grid solver
// has no auxiliary nodes: moves with such terms run on the engine.
//
// In an expansion move on alpha (variable 0: take alpha, 1: keep):
// - alpha with h > 0 and no pixel at alpha is paid iff some variable takes
//   0;
// - a label l != alpha with h > 0, all of whose pixels are variables of the
//   move, is paid iff one of them takes 1 (keeps l).
// In a swap move on (alpha, beta), alpha != beta (variable 0: alpha, 1:
// beta), the variables hold every pixel of both labels: alpha is paid iff
// some variable takes 0, beta iff some variable takes 1.
// Every other label's cost is a constant of the move and left out.
#ifndef LABRIX_OPTIMIZER_LABEL_COSTS_H
#define LABRIX_OPTIMIZER_LABEL_COSTS_H

#include <cstdint>

#include "cutengine/energy.h"

// h * [some variable takes 0]; each(f) calls f(x) for the variables, ascending.
template <class Each>
void addPaidIfAnyTakesZero(BinaryEnergy& e, EnergyValue h, const Each& each) {
    const BinaryEnergy::Var y = e.addVariable();
    e.addTerm1(y, h, 0);
    each([&](BinaryEnergy::Var x) { e.addEdge(y, x, 0, h); });
}

// h * [some variable takes 1].
template <class Each>
void addPaidIfAnyTakesOne(BinaryEnergy& e, EnergyValue h, const Each& each) {
    const BinaryEnergy::Var z = e.addVariable();
    e.addTerm1(z, 0, h);
    each([&](BinaryEnergy::Var x) { e.addEdge(z, x, h, 0); });
}

// What the label costs add to an engine move: auxiliary nodes and arcs.
struct LabelCostSize {
    int32_t nodes;
    int64_t arcs;
};

// The size of the full expansion move's label-cost terms: its n variables
// are every pixel not at alpha, counts the pixels of each label.
inline LabelCostSize expansionLabelCostSize(const EnergyValue* h, const int32_t* counts, int32_t L, int32_t alpha,
                                            int32_t n) {
    LabelCostSize size{0, 0};
    for (int32_t l = 0; l < L; ++l) {
        if (l == alpha || !(h[l] > 0) || counts[l] == 0) continue;
        size.nodes += 1;
        size.arcs += counts[l];
    }
    if (h[alpha] > 0 && counts[alpha] == 0 && n > 0) {
        size.nodes += 1;
        size.arcs += n;
    }
    return size;
}

// The label-cost terms of an expansion move on alpha, full or on a subset:
// vars(f) calls f(x, label) for each of its n variables, ascending, with
// the label the variable's pixel has; counts holds the pixels of each label
// in the whole labelling; scratch has room for n + 2 * L words. A label's
// pixels that are not all variables keep it in use: its cost is a constant.
template <class Vars>
void addExpansionLabelCosts(BinaryEnergy& e, const EnergyValue* h, const int32_t* counts, int32_t L, int32_t alpha,
                            int32_t n, int32_t* scratch, const Vars& vars) {
    if (n == 0) return;
    int32_t* grouped = scratch;      // the variables of each label that is paid, label after label
    int32_t* in_move = scratch + n;  // per label: its variables
    int32_t* next = in_move + L;     // per label: its next slot in grouped; -1: not paid
    for (int32_t l = 0; l < L; ++l) in_move[l] = 0;
    vars([&](BinaryEnergy::Var, int32_t l) { in_move[l] += 1; });
    int32_t used = 0;
    for (int32_t l = 0; l < L; ++l) {
        const bool paid = l != alpha && h[l] > 0 && in_move[l] > 0 && in_move[l] == counts[l];
        next[l] = paid ? used : -1;
        if (paid) used += in_move[l];
    }
    if (used > 0) {
        vars([&](BinaryEnergy::Var x, int32_t l) {
            if (next[l] >= 0) grouped[next[l]++] = static_cast<int32_t>(x);
        });
        // next[l] now ends label l's group.
        for (int32_t l = 0; l < L; ++l) {
            if (next[l] < 0) continue;
            const int32_t* from = grouped + (next[l] - in_move[l]);
            const int32_t* to = grouped + next[l];
            addPaidIfAnyTakesOne(e, h[l], [&](const auto& f) {
                for (const int32_t* x = from; x < to; ++x) f(static_cast<BinaryEnergy::Var>(*x));
            });
        }
    }
    if (h[alpha] > 0 && counts[alpha] == 0)
        addPaidIfAnyTakesZero(e, h[alpha], [&](const auto& f) { vars([&](BinaryEnergy::Var x, int32_t) { f(x); }); });
}

// The label-cost terms of a swap move on (alpha, beta), alpha != beta,
// whose variables 0..n-1 hold every pixel of both labels.
inline void addSwapLabelCosts(BinaryEnergy& e, const EnergyValue* h, int32_t alpha, int32_t beta, int32_t n) {
    auto all = [n](const auto& f) {
        for (int32_t k = 0; k < n; ++k) f(static_cast<BinaryEnergy::Var>(k));
    };
    if (n == 0 || alpha == beta) return;
    if (h[alpha] > 0) addPaidIfAnyTakesZero(e, h[alpha], all);
    if (h[beta] > 0) addPaidIfAnyTakesOne(e, h[beta], all);
}

inline LabelCostSize swapLabelCostSize(const EnergyValue* h, int32_t alpha, int32_t beta, int32_t n) {
    LabelCostSize size{0, 0};
    if (!h || n == 0 || alpha == beta) return size;
    const int32_t paid = (h[alpha] > 0) + (h[beta] > 0);
    size.nodes = paid;
    size.arcs = static_cast<int64_t>(paid) * n;
    return size;
}

#endif
