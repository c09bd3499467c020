// BinaryEnergy: minimizes a sum of unary and pairwise terms over variables
// that take the values 0 and 1, exactly, as one minimum cut of a FlowGraph.
//
// A variable is a graph node. Value 0 is the source side of the cut, value 1
// the sink side; a node's sink capacity is paid at value 0, its source
// capacity at value 1, and an arc pair addEdge(x, y, f, b) costs f at
// (x, y) = (0, 1) and b at (1, 0). A unary term becomes terminal capacities
// only; a pairwise term becomes terminal capacities plus one arc pair whose
// capacities are both nonnegative, which needs the term to be regular:
// E01 + E10 >= E00 + E11. Every constant part is folded into the graph's flow
// value, so minimize() returns the minimum of the whole sum. Each term costs
// O(1); the solve is one maxflow().
//
// Not supported: non-regular pairwise terms (reported through the error
// callback before anything changes), terms whose differences E01 - E00,
// E10 - E11 or their sum overflow single precision (the energy is then
// marked out of range and minimize() refuses it, as it refuses capacities
// whose sum is too large for single precision), terms after minimize().
// Any number of pairwise terms may name one variable.
// A variable that no search tree reaches (a tie) has value 1.
#ifndef LABRIX_CUTENGINE_ENERGY_H
#define LABRIX_CUTENGINE_ENERGY_H

#include "cutengine/flow_graph.h"

class BinaryEnergy : public FlowGraph {
public:
    typedef FlowGraph::NodeId Var;

    explicit BinaryEnergy(FlowErrorFn error_fn) : FlowGraph(error_fn), m_constant(0) {}
    // An energy in call-scoped memory, released with delete (see
    // FlowGraph::create).
    static BinaryEnergy* create(FlowErrorFn error_fn) {
        return new (allocateObject(sizeof(BinaryEnergy), error_fn)) BinaryEnergy(error_fn);
    }

    // Variables are numbered 0, 1, 2, ... in the order they are added (since
    // the last clear), so a builder that adds them in a known order can name
    // them without keeping what addVariable returned.
    Var addVariable() { return addNode(); }
    void clear() {
        FlowGraph::clear();
        m_constant = 0;
    }
    // E0 is the cost of x = 0, E1 the cost of x = 1.
    void addTerm1(Var x, EnergyValue e0, EnergyValue e1) { addTerminalWeights(x, e1, e0); }
    // Ekl is the cost of x = k, y = l.
    // Inline: a move adds one per neighbour pair in its hot loop.
    void addTerm2(Var x, Var y, EnergyValue e00, EnergyValue e01, EnergyValue e10, EnergyValue e11) {
        decompose(x, y, e00, e01, e10, e11,
                  [&](EnergyValue source, EnergyValue sink) { addTerminalWeights(x, source, sink); });
    }
    // For a builder that adds several terms to x one after the other: as
    // addTerm2, but x's unary part (E00 at 0, E11 at 1, and x's share of a
    // negative difference) is added to x0 and x1 instead of the graph, for
    // the builder to hand over with one addTerm1(x, x0, x1) once x's terms
    // are complete. The graph then holds the same function of the
    // variables, with the same capacities when the sums are exact (integer
    // costs), and x's node and the running sums are updated once instead of
    // once per term.
    void addTerm2Gathered(Var x, Var y, EnergyValue e00, EnergyValue e01, EnergyValue e10, EnergyValue e11,
                          EnergyValue& x0, EnergyValue& x1) {
        decompose(x, y, e00, e01, e10, e11, [&](EnergyValue source, EnergyValue sink) {
            x1 += source;
            x0 += sink;
        });
    }
    EnergyValue minimize() { return maxflow() + m_constant; }
    int valueOf(Var x) const { return segmentOf(x) == SIDE_SOURCE ? 0 : 1; }

private:
    // The decomposition of a pairwise term: add_x(source, sink) receives
    // x's terminal capacities, y's and the arc pair go to the graph.
    template <class AddX>
    void decompose(Var x, Var y, EnergyValue e00, EnergyValue e01, EnergyValue e10, EnergyValue e11,
                   const AddX& add_x) {
        // What is left once x pays A at 0 and D at 1: 0 at (0,0) and (1,1),
        // B - A at (0,1), C - D at (1,0).
        EnergyValue b = e01 - e00;
        EnergyValue c = e10 - e11;
        // b + c is finite exactly when b and c are and their sum does not
        // overflow; otherwise the term is out of range, not irregular, and the
        // graph is refused as a whole when it is solved.
        const EnergyValue s = b + c;
        if (!(s - s == 0)) {
            markOutOfRange();
            return;
        }
        // Checked before any capacity changes, so a refused term leaves the
        // energy as it was.
        if (!(s >= 0)) fail("Non-regular pairwise term: B + C >= 0 does not hold");
        add_x(e11, e00);
        if (b < 0) {
            add_x(0, b);
            addTerminalWeights(y, 0, -b);
            addEdge(x, y, 0, b + c);
        } else if (c < 0) {
            add_x(0, -c);
            addTerminalWeights(y, 0, c);
            addEdge(x, y, b + c, 0);
        } else {
            addEdge(x, y, b, c);
        }
    }

    EnergyValue m_constant;
};

#endif
