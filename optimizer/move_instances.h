// Where the moves are compiled: one translation unit per neighbourhood and
// family of cost forms, so that the build's jobs share them, and only the
// combinations that can occur.
//
// A move's entry (expansion_move.cpp, swap_move.cpp, expansion_subset.cpp,
// resumed_expansion.cpp) fills a visitor (ExpansionTerms, SwapTerms,
// SubsetTerms, ResumedExpansion) and hands it to runMoveTerms, which picks
// the instance of Moves<Shape, Costs> for the object's shape (a grid
// neighbourhood of grid_neighbourhood.h, or GeneralGraph) and family
// (term_builders.h); the grid solver's expansion move (grid_expansion.cpp)
// fills a GridMove and calls Moves<Nbh, TableCosts> directly. The members
// of Moves are defined in move_instances_impl.h, which only the
// instantiating units include:
//   moves/connectivityN.cpp       the moves that build a graph for the
//                                 engine on an N-connected grid, tables
//   moves/connectivityN_grid.cpp  its expansion move through the grid
//                                 solver, plain and resumed, tables
//   moves/general_graph.cpp       the plain and resumed moves of a general
//                                 graph, tables
//   cost_functions/*.cpp          every shape with FunctionCosts, and the
//                                 setters of cost functions
// A later neighbourhood, solver or move adds its units the same way.
//
// Only the setters of cost functions reach the FunctionCosts instances (they
// put kCostFunctionMoves into the object), so a build without
// cost_functions/ (the host builds: their modules build tables only) does
// not compile them and never needs them.
#ifndef LABRIX_OPTIMIZER_MOVE_INSTANCES_H
#define LABRIX_OPTIMIZER_MOVE_INSTANCES_H

#include <type_traits>

#include "gridflow/grid_neighbourhood.h"
#include "optimizer/term_builders.h"

struct ExpansionTerms;
struct SwapTerms;
struct SubsetTerms;
struct ResumedExpansion;
struct GridMove;

// The shape of a general graph, in the place of a grid neighbourhood.
struct GeneralGraph {};

template <class Shape, class Costs>
struct Moves {
    // Each adds its move's terms (or solves the resumed move); false when a
    // term is refused, as the visitor's own members say.
    static bool run(ExpansionTerms& terms);
    static bool run(SwapTerms& terms);
    static bool run(SubsetTerms& terms);
    static bool run(ResumedExpansion& move);  // general graphs
    static bool run(GridMove& move);          // grids, tables
};

// The instance of Costs for the visitor's shape (a resumed move's is a
// general graph: grids resume through the grid solver).
template <class Costs, class Visitor>
bool runMoveOf(Visitor& v) {
    const MoveCosts& c = v.c;
    if constexpr (std::is_same<Visitor, ResumedExpansion>::value) return Moves<GeneralGraph, Costs>::run(v);
    if (!c.grid) return Moves<GeneralGraph, Costs>::run(v);
    return withNeighbourhood(c.connectivity, [&](auto nbh) { return Moves<decltype(nbh), Costs>::run(v); });
}

// The FunctionCosts instances, for the objects that have a cost function.
struct CostFunctionMoves {
    bool (*expansion)(ExpansionTerms&);
    bool (*swap)(SwapTerms&);
    bool (*subset)(SubsetTerms&);
    bool (*resumed)(ResumedExpansion&);

    bool run(ExpansionTerms& v) const { return expansion(v); }
    bool run(SwapTerms& v) const { return swap(v); }
    bool run(SubsetTerms& v) const { return subset(v); }
    bool run(ResumedExpansion& v) const { return resumed(v); }
};

extern const CostFunctionMoves kCostFunctionMoves;

// Runs the visitor on the instance of its move's shape and cost forms.
template <class Visitor>
bool runMoveTerms(Visitor& v) {
    if (tableCosts(v.c)) return runMoveOf<TableCosts>(v);
    return v.c.function_moves->run(v);
}

#endif
