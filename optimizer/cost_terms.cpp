// Attaching the data and smoothness costs: tables (copied) and per-pixel
// weights (copied); the functions are attached in
// cost_functions/cost_function_setters.cpp. A cost is attached once; every
// setter first tests that its cost is still unset.
#include <cmath>
#include <cstring>

#include "optimizer/cost_messages.h"
#include "optimizer/kept_flow.h"
#include "optimizer/lumora.h"

namespace {

const char* const kGridCues =
    "ERROR: for a grid graph, you can't use vertical and horizontal cues.  Use setNeighbors() member function to "
    "encode spatially varying cues";

// A copy of count values, call-scoped until the setter that owns it keeps
// it; null when the heap refuses.
EnergyValue* copyOf(const EnergyValue* values, size_t count) {
    EnergyValue* copy = PersistentHeap::allocateArray<EnergyValue>(count);
    if (copy && count) std::memcpy(copy, values, count * sizeof(EnergyValue));
    return copy;
}

}  // namespace

// The caller's table is pixel-major and the copy is label-major, so later reads use l * n + p. For
// example, with n = 3 and two labels, pixel 1's label-0 cost moves from table[2] to copy[1].
void Lumora::setData(const EnergyValue* table) {
    reportError(m_data_kind != COST_UNSET, kDataSet);
    const size_t n = static_cast<size_t>(m_num_pixels);
    const size_t labels = static_cast<size_t>(m_num_labels);
    EnergyValue* copy = PersistentHeap::allocateArray<EnergyValue>(n * labels);
    // The table is checked only after the allocation, so a refusal leaves the data cost unset.
    reportError(copy == nullptr, "Not enough memory");
    // The caller's pixel-major table, read in order, lands label-major.
    for (size_t p = 0; p < n; ++p)
        for (size_t l = 0; l < labels; ++l) copy[l * n + p] = table[p * labels + l];
    // The block is kept only once it is filled. A tables-fit value of -1 leaves open whether the
    // tables fit the kept-flow limit, to be worked out again.
    PersistentHeap::keep(copy);
    m_data_table = copy;
    m_data_kind = COST_TABLE;
    m_tables_fit = -1;
    // With reuse on, what reuse holds is dropped unless the new data fits the kept flows.
    if (m_reuse) dropReuseUnless(dataFitsKeptFlows());
}

// The caller's block, already label-major, is kept as it is with no copy. A null block is taken as
// the caller's refused allocation.
void Lumora::adoptData(EnergyValue* table) {
    reportError(m_data_kind != COST_UNSET, kDataSet);
    reportError(table == nullptr, "Not enough memory");
    PersistentHeap::keep(table);
    m_data_table = table;
    m_data_kind = COST_TABLE;
    m_tables_fit = -1;
    if (m_reuse) dropReuseUnless(dataFitsKeptFlows());
}

// The table is labels by labels, with the first label as the row. An unweighted table makes the
// energy use each step's own weight.
void Lumora::setSmoothness(const EnergyValue* table) {
    reportError(m_smooth_kind != COST_UNSET, kSmoothSet);
    EnergyValue* copy = copyOf(table, static_cast<size_t>(m_num_labels) * static_cast<size_t>(m_num_labels));
    reportError(copy == nullptr, "Not enough memory");
    PersistentHeap::keep(copy);
    m_smooth_table = copy;
    m_smooth_kind = COST_TABLE;
    m_tables_fit = -1;
    m_weighted_grid = false;
    if (m_reuse) dropReuseUnless(smoothnessFitsKeptFlows());
}

void Lumora::setSmoothness(const EnergyValue* table, const EnergyValue* horz_weights,
                           const EnergyValue* vert_weights) {
    reportError(m_smooth_kind != COST_UNSET, kSmoothSet);
    reportError(!m_grid_graph, kGridCues);
    reportError(m_connectivity != 4,
                "Horizontal and vertical weights belong to a four-connected grid; give one weight per pixel and "
                "step instead");
    const size_t n = static_cast<size_t>(m_num_pixels);
    // Both weight arrays go into one block of 2n values: horizontal at [0, n) for step 0 and
    // vertical at [n, 2n) for step 1.
    EnergyValue* w = PersistentHeap::allocateArray<EnergyValue>(2 * n);
    reportError(w == nullptr, "Not enough memory");
    // With no pixels, neither weight array is read.
    if (n) {
        std::memcpy(w, horz_weights, n * sizeof(EnergyValue));
        std::memcpy(w + n, vert_weights, n * sizeof(EnergyValue));
    }
    adoptSmoothness(table, w);
}

void Lumora::setSmoothness(const EnergyValue* table, const EnergyValue* pair_weights) {
    reportError(m_smooth_kind != COST_UNSET, kSmoothSet);
    reportError(!m_grid_graph, kGridCues);
    // There is one weight per step and pixel, and step k's weights fill [k * n, (k + 1) * n).
    const size_t count = static_cast<size_t>(gridStepCount()) * static_cast<size_t>(m_num_pixels);
    EnergyValue* w = copyOf(pair_weights, count);
    reportError(w == nullptr, "Not enough memory");
    adoptSmoothness(table, w);
}

void Lumora::adoptSmoothness(const EnergyValue* table, EnergyValue* pair_weights) {
    // The call owns pair_weights from the start, so each refusal below releases them before it
    // ends the call.
    if (m_smooth_kind != COST_UNSET || !m_grid_graph) PersistentHeap::release(pair_weights);
    reportError(m_smooth_kind != COST_UNSET, kSmoothSet);
    reportError(!m_grid_graph, kGridCues);
    reportError(pair_weights == nullptr, "Not enough memory");
    // Both blocks exist before anything changes, so a refused allocation
    // leaves the cost unset and nothing allocated; they stay call-scoped
    // until both exist, so a host that ends the call at the table frees the
    // weights too.
    EnergyValue* t = copyOf(table, static_cast<size_t>(m_num_labels) * static_cast<size_t>(m_num_labels));
    if (!t) {
        PersistentHeap::release(pair_weights);
        reportError(true, "Not enough memory");
    }
    PersistentHeap::keep(t);
    PersistentHeap::keep(pair_weights);
    // A weighted grid makes the energy multiply each table entry by its pair's weight.
    m_weighted_grid = true;
    m_smooth_kind = COST_TABLE;
    m_tables_fit = -1;
    m_smooth_table = t;
    m_pair_weights = pair_weights;
    if (m_reuse) dropReuseUnless(smoothnessFitsKeptFlows());
}

void Lumora::setDataCost(int32_t pixel, int32_t label, EnergyValue cost) {
    reportError(m_data_kind != COST_TABLE, "setDataCost: the data cost is not a table");
    reportError(pixel < 0 || pixel >= m_num_pixels, "setDataCost: pixel index out of range");
    reportError(label < 0 || label >= m_num_labels, "setDataCost: label out of range");
    // Costs are label-major, so with 100 pixels, label 2 and pixel 5 land at entry 205.
    m_data_table[static_cast<size_t>(label) * static_cast<size_t>(m_num_pixels) + static_cast<size_t>(pixel)] = cost;
    // The negated test also catches NaN. Either kind of value marks the tables as not fitting.
    if (!(std::fabs(cost) <= kKeptCostLimit)) m_tables_fit = 0;
    forgetKept();
    dropReuseUnless(std::fabs(cost) <= kKeptCostLimit);
}

void Lumora::setSmoothCost(int32_t label1, int32_t label2, EnergyValue cost) {
    reportError(m_smooth_kind != COST_TABLE, "setSmoothCost: the smoothness cost is not a table");
    reportError(label1 < 0 || label1 >= m_num_labels || label2 < 0 || label2 >= m_num_labels,
                "setSmoothCost: label out of range");
    // The row is label1 and the column is label2, so with four labels the pair (1, 3) lands at
    // entry 7.
    m_smooth_table[static_cast<size_t>(label1) * static_cast<size_t>(m_num_labels) + static_cast<size_t>(label2)] =
        cost;
    // The replaced entry may have been the only one that did not fit, so the fit is left to be
    // worked out again.
    m_tables_fit = -1;
    forgetKept();
    if (m_reuse) dropReuseUnless(smoothnessFitsKeptFlows());
}
