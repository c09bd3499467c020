// The members of Moves<Shape, Costs> (move_instances.h): each hands the
// visitor the builders of its family for its shape. Included only by the
// units that instantiate them, one per neighbourhood and family, so that no
// other unit compiles a move.
#ifndef LABRIX_OPTIMIZER_MOVE_INSTANCES_IMPL_H
#define LABRIX_OPTIMIZER_MOVE_INSTANCES_IMPL_H

#include <type_traits>

#include "optimizer/expansion_terms.h"
#include "optimizer/grid_expansion.h"
#include "optimizer/move_instances.h"
#include "optimizer/resumed_expansion.h"
#include "optimizer/subset_terms.h"
#include "optimizer/swap_terms.h"

// The builders of Costs for a visitor's move on Shape.
template <class Shape, class Costs, class Visitor>
bool visitShape(Visitor& v) {
    if constexpr (std::is_same<Shape, GeneralGraph>::value) return Costs::graph(v);
    else return Costs::template grid<Shape>(v);
}

template <class Shape, class Costs>
bool Moves<Shape, Costs>::run(ExpansionTerms& terms) {
    return visitShape<Shape, Costs>(terms);
}

template <class Shape, class Costs>
bool Moves<Shape, Costs>::run(SwapTerms& terms) {
    return visitShape<Shape, Costs>(terms);
}

template <class Shape, class Costs>
bool Moves<Shape, Costs>::run(SubsetTerms& terms) {
    return visitShape<Shape, Costs>(terms);
}

// General graphs only: a grid's kept flow is the grid solver's records.
template <class Shape, class Costs>
bool Moves<Shape, Costs>::run(ResumedExpansion& m) {
    static_assert(std::is_same<Shape, GeneralGraph>::value, "grids resume through the grid solver");
    typedef typename Costs::Kept Kept;
    const Kept costs = Kept::of(m.c);
    return m.solve(KeptGraphLayout<Kept>(m.c, costs, m.alpha, *m.pairs, m.block, m.scratch.nodes, m.scratch.gen));
}

// Grids with tables: the expansion move through the grid solver.
template <class Shape, class Costs>
bool Moves<Shape, Costs>::run(GridMove& m) {
    return m.template run<Shape>();
}

#endif
