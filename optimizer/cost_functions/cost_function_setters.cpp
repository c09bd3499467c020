// The cost functions of the C++ interface: their setters, and the moves
// compiled for them (move_instances.h), which the setters put into the
// object. Only a build that compiles this folder (the native build: tests,
// benchmarks) has them; the modules build tables only.
#include "optimizer/cost_messages.h"
#include "optimizer/expansion_terms.h"
#include "optimizer/move_instances.h"
#include "optimizer/resumed_expansion.h"
#include "optimizer/subset_terms.h"
#include "optimizer/swap_terms.h"

const CostFunctionMoves kCostFunctionMoves = {
    &runMoveOf<FunctionCosts, ExpansionTerms>,
    &runMoveOf<FunctionCosts, SwapTerms>,
    &runMoveOf<FunctionCosts, SubsetTerms>,
    &runMoveOf<FunctionCosts, ResumedExpansion>,
};

void Lumora::setData(DataCostFn fn) {
    reportError(m_data_kind != COST_UNSET, kDataSet);
    m_data_fn = fn;
    m_data_kind = COST_PIXEL_FN;
    m_function_moves = &kCostFunctionMoves;
}

void Lumora::setData(DataCostFnXY fn) {
    reportError(m_data_kind != COST_UNSET, kDataSet);
    reportError(!m_grid_graph, "Cannot use data function based on coordinates for non-grid graph");
    reportError(isVolume(), "Cannot use data function based on (x, y) coordinates for a volume");
    m_data_fn_xy = fn;
    m_data_kind = COST_COORD_FN;
    m_function_moves = &kCostFunctionMoves;
}

void Lumora::setSmoothness(SmoothCostFnXY fn_horz, SmoothCostFnXY fn_vert) {
    reportError(m_smooth_kind != COST_UNSET, kSmoothSet);
    reportError(!m_grid_graph, "Cannot use smoothness function based on coordinates for non-grid graph");
    reportError(m_connectivity != 4,
                "Cannot use smoothness functions based on coordinates for other than a four-connected 2-D grid");
    m_smooth_kind = COST_COORD_FN;
    m_smooth_fn_horz = fn_horz;
    m_smooth_fn_vert = fn_vert;
    m_function_moves = &kCostFunctionMoves;
}

void Lumora::setSmoothness(SmoothCostFn fn) {
    reportError(m_smooth_kind != COST_UNSET, kSmoothSet);
    m_smooth_kind = COST_PIXEL_FN;
    m_smooth_fn = fn;
    m_function_moves = &kCostFunctionMoves;
}
