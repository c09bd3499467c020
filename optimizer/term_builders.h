// Term builders of the expansion and swap moves: how a move reads the data
// cost d(p, l) and the smoothness cost of a neighbour pair, one small value
// type per cost form, and the one-time choice of the pair of builders that a
// move's configuration needs.
//
// Invariants and conventions every builder keeps:
// - A pair is read in the orientation of the energy evaluation
//   (energy_evaluation.cpp), never in the order a move happens to visit it:
//   on a grid the smaller pixel index (left, upper, front) comes first, on
//   a general graph the larger pixel index. A move writes its pair costs as
//   cost(a, b) with a the label of the pixel it visits and b its
//   neighbour's, and the lambda that forms cost(a, b) swaps the two labels
//   when the visited pixel is the pair's second. So every move minimizes
//   exactly the energy the Energy mode reports, asymmetric costs included.
//   Weights (given, or a diagonal step's default) multiply the table entry
//   and the product is rounded to EnergyValue once.
// - A family of cost forms (TableCosts, FunctionCosts) hands the builders
//   to the move's visitor as template arguments. With tables (all the
//   modules build) the loops the visitor runs contain no test of the cost
//   kind; the only tests per pair are the orientation of a general-graph
//   pair and the regularity check of a pair term. Cost functions go through
//   readers that test the kind at each read, so the moves are not compiled
//   once per pair of cost forms.
// - No builder allocates; none is ever made for an unset cost (the moves
//   refuse unset costs before they get here).
#ifndef LABRIX_OPTIMIZER_TERM_BUILDERS_H
#define LABRIX_OPTIMIZER_TERM_BUILDERS_H

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "cutengine/energy.h"
#include "cutengine/run_builder.h"
#include "gridflow/grid_neighbourhood.h"
#include "optimizer/lumora.h"

// The handle addVariable hands out.
typedef BinaryEnergy::Var MoveVar;

// A plain copy of what the moves read of the object, filled by
// Lumora::fillMoveCosts.
struct MoveCosts {
    int32_t num_pixels;
    int32_t num_labels;
    int32_t width;   // X
    int32_t height;  // Y
    int32_t depth;   // Z (1 for a 2-D grid)
    int32_t connectivity;
    int32_t* labels;
    int32_t* pixel_var;
    CostKind data_kind;
    CostKind smooth_kind;
    bool grid;
    bool weighted;
    const EnergyValue* data_table;
    const EnergyValue* smooth_table;
    const EnergyValue* pair_weights;  // weighted grid: weight of pair k of pixel p at k * N + p
    LinkedBlockList* neighbours;
    DataCostFn data_fn;
    DataCostFnXY data_fn_xy;
    SmoothCostFn smooth_fn;
    SmoothCostFnXY smooth_fn_horz;
    SmoothCostFnXY smooth_fn_vert;
    // The moves compiled for cost functions (move_instances.h); null until
    // a cost function is set.
    const CostFunctionMoves* function_moves;
};

// ---- data builders: d(p, l) ----
// d(p, l) for a pixel known by its index alone (general graphs, listed
// subsets); d.at(p, x, y, l) for a grid walk that already holds the pixel's
// coordinates, so no form divides per pixel there.
//
// The object keeps its data table label-major (lumora.h): the costs of one
// label for all pixels are one run, so the expansion move on alpha reads
// d(p, alpha) as a sequential stream and d(p, lp) as a few streams, one per
// label of a coherent region, where a pixel-major table would cost two
// cache misses a pixel. The moves still read the data costs of a run of
// kDataRun variables into two small stack arrays in a loop that does
// nothing else, so that the misses that remain (label changes, the swap
// move's sparse pixels) overlap, and only then make the engine calls for
// the run. The cost functions are still called in the order the terms are
// added: for each variable its two costs, one variable after the other.
const int32_t kDataRun = 64;

struct DataFromTable {
    const EnergyValue* table;
    size_t N;
    EnergyValue operator()(int32_t p, int32_t l) const {
        return table[static_cast<size_t>(l) * N + static_cast<size_t>(p)];
    }
    EnergyValue at(int32_t p, int32_t, int32_t, int32_t l) const { return (*this)(p, l); }
};

struct DataFromPixelFn {
    DataCostFn fn;
    EnergyValue operator()(int32_t p, int32_t l) const { return fn(p, l); }
    EnergyValue at(int32_t p, int32_t, int32_t, int32_t l) const { return fn(p, l); }
};

struct DataFromCoordFn {
    DataCostFnXY fn;
    int32_t W;
    EnergyValue operator()(int32_t p, int32_t l) const { return fn(p % W, p / W, l); }
    EnergyValue at(int32_t, int32_t x, int32_t y, int32_t l) const { return fn(x, y, l); }
};

// ---- grid smoothness builders ----
// pair<Nbh, k>(first, second, xf, yf, lf, ls): pair k of pixel first (the
// step Nbh::steps[k] leads to second) in the orientation of the energy
// evaluation: first is the smaller index with label lf and coordinates (xf,
// yf), second has label ls. A table is read at lf * L + ls times the pair's
// weight: the step's default weight (1 for a face step, which multiplies
// nothing), or the weight a weighted grid gives pair k of first. A pixel
// function gets (second, first, ls, lf), a coordinate function (xf, yf, ls,
// lf), the horizontal one for step 0 and the vertical one for step 1 (they
// exist on 2-D four-connected grids only): exactly the calls the energy
// evaluation makes.

struct GridFromTable {
    const EnergyValue* table;
    size_t L;
    EnergyValue entry(int32_t lf, int32_t ls) const {
        return table[static_cast<size_t>(lf) * L + static_cast<size_t>(ls)];
    }
    template <class Nbh, int k>
    LABRIX_ALWAYS_INLINE EnergyValue pair(int32_t, int32_t, int32_t, int32_t, int32_t lf, int32_t ls) const {
        constexpr EnergyValue w = stepWeight(Nbh::steps[k]);
        return w == 1.0f ? entry(lf, ls) : entry(lf, ls) * w;
    }
};

struct GridFromWeightedTable {
    const EnergyValue* table;
    size_t L;
    const EnergyValue* weights;
    size_t N;
    EnergyValue entry(int32_t lf, int32_t ls) const {
        return table[static_cast<size_t>(lf) * L + static_cast<size_t>(ls)];
    }
    template <class Nbh, int k>
    LABRIX_ALWAYS_INLINE EnergyValue pair(int32_t first, int32_t, int32_t, int32_t, int32_t lf, int32_t ls) const {
        return entry(lf, ls) * weights[static_cast<size_t>(k) * N + static_cast<size_t>(first)];
    }
};

// Either table form, chosen at each read (weights null: the steps' default
// weights): one copy of a builder for both, where a branch that goes the
// same way for a whole move costs nothing beside the rest of a read (the
// subset move, the kept flows).
struct GridFromEitherTable {
    GridFromWeightedTable weighted;  // weighted.weights null: unweighted
    template <class Nbh, int k>
    LABRIX_ALWAYS_INLINE EnergyValue pair(int32_t first, int32_t second, int32_t xf, int32_t yf, int32_t lf,
                                          int32_t ls) const {
        if (weighted.weights) return weighted.template pair<Nbh, k>(first, second, xf, yf, lf, ls);
        return GridFromTable{weighted.table, weighted.L}.template pair<Nbh, k>(first, second, xf, yf, lf, ls);
    }
};

struct GridFromPixelFn {
    SmoothCostFn fn;
    template <class Nbh, int k>
    LABRIX_ALWAYS_INLINE EnergyValue pair(int32_t first, int32_t second, int32_t, int32_t, int32_t lf, int32_t ls) const {
        return fn(second, first, ls, lf);
    }
};

struct GridFromCoordFns {
    SmoothCostFnXY fn_horz;
    SmoothCostFnXY fn_vert;
    template <class Nbh, int k>
    LABRIX_ALWAYS_INLINE EnergyValue pair(int32_t, int32_t, int32_t xf, int32_t yf, int32_t lf, int32_t ls) const {
        static_assert(std::is_same<Nbh, Connectivity4>::value, "coordinate functions belong to four-connected grids");
        return (k == 0 ? fn_horz : fn_vert)(xf, yf, ls, lf);
    }
};

// ---- general-graph smoothness builders ----
// pair(hi, lo, w, lhi, llo): the pair in the orientation of the energy
// evaluation, hi the larger pixel index with label lhi, lo the smaller with
// label llo. A table is read at lhi * L + llo times w, a pixel function gets
// (lo, hi, llo, lhi).

struct GraphFromTable {
    const EnergyValue* table;
    size_t L;
    EnergyValue pair(int32_t, int32_t, EnergyValue w, int32_t lhi, int32_t llo) const {
        return table[static_cast<size_t>(lhi) * L + static_cast<size_t>(llo)] * w;
    }
};

struct GraphFromPixelFn {
    SmoothCostFn fn;
    EnergyValue pair(int32_t hi, int32_t lo, EnergyValue, int32_t lhi, int32_t llo) const {
        return fn(lo, hi, llo, lhi);
    }
};

// ---- every form, chosen per read ----
// The cost functions (C++ interface) and their mixes with tables: one
// reader each for data, grid and graph smoothness that switches on the
// cost kind at every read (a branch that goes the same way for a whole
// move) and gives the values of the builders above. The moves are compiled
// once for these and once per table form, not once per pair of forms; the
// modules build tables only, and their moves keep a copy of their own.

struct DataFromAny {
    const MoveCosts* c;
    EnergyValue operator()(int32_t p, int32_t l) const {
        switch (c->data_kind) {
            case COST_TABLE: return DataFromTable{c->data_table, static_cast<size_t>(c->num_pixels)}(p, l);
            case COST_PIXEL_FN: return c->data_fn(p, l);
            default: return DataFromCoordFn{c->data_fn_xy, c->width}(p, l);
        }
    }
    EnergyValue at(int32_t p, int32_t x, int32_t y, int32_t l) const {
        switch (c->data_kind) {
            case COST_TABLE: return DataFromTable{c->data_table, static_cast<size_t>(c->num_pixels)}(p, l);
            case COST_PIXEL_FN: return c->data_fn(p, l);
            default: return c->data_fn_xy(x, y, l);  // 2-D grids only (the setters see to it)
        }
    }
};

struct GridFromAny {
    const MoveCosts* c;
    template <class Nbh, int k>
    EnergyValue pair(int32_t first, int32_t second, int32_t xf, int32_t yf, int32_t lf, int32_t ls) const {
        const size_t L = static_cast<size_t>(c->num_labels);
        switch (c->smooth_kind) {
            case COST_TABLE:
                if (c->weighted)
                    return GridFromWeightedTable{c->smooth_table, L, c->pair_weights, static_cast<size_t>(c->num_pixels)}
                        .template pair<Nbh, k>(first, second, xf, yf, lf, ls);
                return GridFromTable{c->smooth_table, L}.template pair<Nbh, k>(first, second, xf, yf, lf, ls);
            case COST_PIXEL_FN:
                return GridFromPixelFn{c->smooth_fn}.template pair<Nbh, k>(first, second, xf, yf, lf, ls);
            default:
                // The setters give coordinate functions to four-connected
                // 2-D grids only.
                if constexpr (std::is_same<Nbh, Connectivity4>::value)
                    return GridFromCoordFns{c->smooth_fn_horz, c->smooth_fn_vert}.template pair<Nbh, k>(
                        first, second, xf, yf, lf, ls);
                else
                    return 0;
        }
    }
};

// A general graph's smoothness is a table or a pixel function (the moves
// refuse an unset cost before they read one).
struct GraphFromAny {
    const MoveCosts* c;
    EnergyValue pair(int32_t hi, int32_t lo, EnergyValue w, int32_t lhi, int32_t llo) const {
        if (c->smooth_kind == COST_TABLE)
            return GraphFromTable{c->smooth_table, static_cast<size_t>(c->num_labels)}.pair(hi, lo, w, lhi, llo);
        return GraphFromPixelFn{c->smooth_fn}.pair(hi, lo, w, lhi, llo);
    }
};

// ---- the two families of cost forms ----
// A family hands a move's visitor (which holds the move's MoveCosts as c)
// its builders: v.template grid<Nbh>(data, smooth) on a grid of
// neighbourhood Nbh, v.graph(data, smooth) on a general graph, and names
// the reader a kept flow uses (kept_flow.h). The moves are compiled once
// per family and neighbourhood, each in a translation unit of its own
// (move_instances.h).
// - TableCosts: both costs tables, all the modules build. The weighted and
//   the unweighted grid are compiled apart, so the loops contain no test
//   of the cost form, except for a visitor whose kOneTableBuilder says
//   that one copy for both does as well (GridFromEitherTable).
// - FunctionCosts: any other mix (cost functions, which only the C++
//   interface sets): the readers of every form.
struct KeptTableCosts;
struct KeptAnyCosts;

struct TableCosts {
    typedef KeptTableCosts Kept;
    template <class Nbh, class Visitor>
    static bool grid(Visitor& v) {
        const MoveCosts& c = v.c;
        const size_t L = static_cast<size_t>(c.num_labels);
        const size_t N = static_cast<size_t>(c.num_pixels);
        const DataFromTable data{c.data_table, N};
        const GridFromWeightedTable weighted{c.smooth_table, L, c.weighted ? c.pair_weights : nullptr, N};
        if constexpr (Visitor::kOneTableBuilder) {
            return v.template grid<Nbh>(data, GridFromEitherTable{weighted});
        } else {
            if (c.weighted) return v.template grid<Nbh>(data, weighted);
            return v.template grid<Nbh>(data, GridFromTable{c.smooth_table, L});
        }
    }
    template <class Visitor>
    static bool graph(Visitor& v) {
        const MoveCosts& c = v.c;
        return v.graph(DataFromTable{c.data_table, static_cast<size_t>(c.num_pixels)},
                       GraphFromTable{c.smooth_table, static_cast<size_t>(c.num_labels)});
    }
};

struct FunctionCosts {
    typedef KeptAnyCosts Kept;
    template <class Nbh, class Visitor>
    static bool grid(Visitor& v) {
        return v.template grid<Nbh>(DataFromAny{&v.c}, GridFromAny{&v.c});
    }
    template <class Visitor>
    static bool graph(Visitor& v) {
        return v.graph(DataFromAny{&v.c}, GraphFromAny{&v.c});
    }
};

// Whether a move's costs belong to TableCosts.
inline bool tableCosts(const MoveCosts& c) { return c.data_kind == COST_TABLE && c.smooth_kind == COST_TABLE; }

// ---- pair terms and their regularity ----

// Adds the pair term E00 = A, E01 = B, E10 = C, E11 = D, x's unary part
// gathered in x0, x1 (BinaryEnergy::addTerm2Gathered), unless it breaks
// regularity (B - A) + (C - D) >= 0, computed in EnergyValue as the builder
// computes it. A violation no larger than float rounding of the four values
// (1e-6 of the sum of their magnitudes) is taken as an exact zero: the term
// is then split into the unary part (A, D) and a remainder (0, b, -b, 0)
// that is regular to the bit. Returns false, adding nothing, when the term
// is not regular; a term whose arithmetic overflows is handed on, and the
// solve refuses the move as out of single-precision range.
inline bool addRegularPairGathered(BinaryEnergy& e, MoveVar x, MoveVar y, EnergyValue A, EnergyValue B,
                                   EnergyValue C, EnergyValue D, EnergyValue& x0, EnergyValue& x1) {
    const EnergyValue b = B - A;
    const EnergyValue c = C - D;
    const EnergyValue s = b + c;
    // A sum that is not finite is an overflow, not an irregular term: the
    // energy builder marks it and the solve refuses it as out of range.
    if (s >= 0 || !std::isfinite(s)) {
        e.addTerm2Gathered(x, y, A, B, C, D, x0, x1);
        return true;
    }
    const EnergyValue scale = std::fabs(A) + std::fabs(B) + std::fabs(C) + std::fabs(D);
    if (!(-s <= 1e-6f * scale)) return false;  // also false for NaN
    x0 += A;
    x1 += D;
    e.addTerm2Gathered(x, y, 0, b, -b, 0, x0, x1);
    return true;
}

// A pair term of two variables, split for a builder that writes the graph
// through a RunBuilder and works the term out when it visits the earlier
// variable y, before the later variable x exists: what addTerm2Gathered
// would give x's unary part (later0 at 0, later1 at 1), the arc pair from x
// to y, and what it would add to y's sink capacity.
struct PairTerms {
    EnergyValue later0;
    EnergyValue later1;
    EnergyValue forward;
    EnergyValue backward;
    EnergyValue earlier_sink;
};

// How a pair term splits: into capacities (kPairSplit), not at all because
// it is not regular (kPairIrregular), or into nothing because its arithmetic
// overflowed (kPairOutOfRange: the move's graph is then out of range).
enum PairSplit : int32_t { kPairSplit = 0, kPairIrregular = 1, kPairOutOfRange = 2 };

// The uncommon cases of splitPairTerms: a sum that is not finite (the term
// is out of range, and splits into nothing) and a violation within float
// rounding (taken as an exact zero, as addRegularPairGathered takes it).
inline PairSplit splitUncommonPairTerms(EnergyValue A, EnergyValue B, EnergyValue C, EnergyValue D, PairTerms& out);

// What addRegularPairGathered(x, y, A, B, C, D) adds, split as above. With
// b = B - A and c = C - D (b + c >= 0, so at most one is negative), the
// energy builder's three cases (b < 0, c < 0, neither) are one: t = min(b, 0)
// - min(c, 0) is b, -c or 0, x's sink capacity gets A + t, y's gets -t and
// the arc pair is (b - t, c + t). There is no branch on the signs, which
// follow no pattern a predictor could learn.
LABRIX_ALWAYS_INLINE PairSplit splitPairTerms(EnergyValue A, EnergyValue B, EnergyValue C, EnergyValue D,
                                              PairTerms& out) {
    const EnergyValue b = B - A;
    const EnergyValue c = C - D;
    const EnergyValue s = b + c;
    if (!(s >= 0 && s <= FLT_MAX)) return splitUncommonPairTerms(A, B, C, D, out);
    const EnergyValue t = (b < 0 ? b : 0) - (c < 0 ? c : 0);
    out.later0 = A + t;
    out.later1 = D;
    out.forward = b - t;
    out.backward = c + t;
    out.earlier_sink = -t;
    return kPairSplit;
}

inline PairSplit splitUncommonPairTerms(EnergyValue A, EnergyValue B, EnergyValue C, EnergyValue D, PairTerms& out) {
    const EnergyValue b = B - A;
    const EnergyValue c = C - D;
    const EnergyValue s = b + c;
    if (!std::isfinite(s)) {
        out = PairTerms{0, 0, 0, 0, 0};
        return kPairOutOfRange;
    }
    const EnergyValue scale = std::fabs(A) + std::fabs(B) + std::fabs(C) + std::fabs(D);
    if (!(-s <= 1e-6f * scale)) return kPairIrregular;
    splitPairTerms(0, b, -b, 0, out);
    out.later0 += A;
    out.later1 += D;
    return kPairSplit;
}

// splitPairTerms for a builder that writes through a RunBuilder: a term out
// of range marks the graph (the arc gets no capacity, as it is announced
// already); false, for the caller to refuse, when the term is not regular.
LABRIX_ALWAYS_INLINE bool splitPair(RunBuilder& g, EnergyValue A, EnergyValue B, EnergyValue C, EnergyValue D,
                                    PairTerms& out) {
    const PairSplit split = splitPairTerms(A, B, C, D, out);
    if (split == kPairOutOfRange) g.markOutOfRange();
    return split != kPairIrregular;
}

// The same with x's unary part added at once.
inline bool addRegularPair(BinaryEnergy& e, MoveVar x, MoveVar y, EnergyValue A, EnergyValue B, EnergyValue C,
                           EnergyValue D) {
    EnergyValue x0 = 0;
    EnergyValue x1 = 0;
    if (!addRegularPairGathered(e, x, y, A, B, C, D, x0, x1)) return false;
    e.addTerm1(x, x0, x1);
    return true;
}

// ---- the two terms of an expansion pair, shared by the full and the subset move ----
// cost(a, b) is the pair's cost with the active pixel p at a and its
// neighbour q at b, already put into the energy's orientation by the caller.

// Refusal of an irregular expansion pair: the label, then the pair's labels
// in the energy's orientation (first pixel: the smaller index on a grid,
// the larger on a graph), in which the condition reads as printed whichever
// pixel the move visited.
const char kExpansionIrregular[] =
    "The smoothness cost is not regular for the expansion move on label %d (labels %d and %d of a neighbour pair, "
    "lp on its first pixel (on a grid the smaller index, on a graph the larger), lq on the other): it needs "
    "V(alpha,lq) + V(lp,alpha) >= V(alpha,alpha) + V(lp,lq)";

// p keeps or takes alpha while q keeps lq: E0 = cost(alpha, lq) (p takes
// alpha), E1 = cost(lp, lq) (p keeps lp). In the full move lq is alpha. The
// cost of keeping is read first. The gathering forms add x's unary part to
// x0, x1 for one addTerm1 once x's terms are all known (term order and
// grouping change no capacity when the sums are exact).
template <class Cost>
void gatherExpansionUnary(int32_t alpha, int32_t lp, int32_t lq, const Cost& cost, EnergyValue& x0, EnergyValue& x1) {
    const EnergyValue keep = cost(lp, lq);
    const EnergyValue take = cost(alpha, lq);
    x0 += take;
    x1 += keep;
}

template <class Cost>
void addExpansionUnary(BinaryEnergy& e, MoveVar x, int32_t alpha, int32_t lp, int32_t lq, const Cost& cost) {
    EnergyValue x0 = 0;
    EnergyValue x1 = 0;
    gatherExpansionUnary(alpha, lp, lq, cost, x0, x1);
    e.addTerm1(x, x0, x1);
}

// Both pixels may take alpha: cost(alpha, alpha), cost(alpha, lq),
// cost(lp, alpha), cost(lp, lq), read last first. False, adding nothing,
// when not regular.
template <class Cost>
bool addExpansionPairGathered(BinaryEnergy& e, MoveVar x, MoveVar y, int32_t alpha, int32_t lp, int32_t lq,
                              const Cost& cost, EnergyValue& x0, EnergyValue& x1) {
    const EnergyValue D = cost(lp, lq);
    const EnergyValue C = cost(lp, alpha);
    const EnergyValue B = cost(alpha, lq);
    const EnergyValue A = cost(alpha, alpha);
    return addRegularPairGathered(e, x, y, A, B, C, D, x0, x1);
}

template <class Cost>
bool addExpansionPair(BinaryEnergy& e, MoveVar x, MoveVar y, int32_t alpha, int32_t lp, int32_t lq,
                      const Cost& cost) {
    EnergyValue x0 = 0;
    EnergyValue x1 = 0;
    if (!addExpansionPairGathered(e, x, y, alpha, lp, lq, cost, x0, x1)) return false;
    e.addTerm1(x, x0, x1);
    return true;
}

#endif
