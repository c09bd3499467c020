// Energy of the current labelling (its label-cost term is in
// label_costs.cpp). Every sum is a running EnergyValue,
// rounded after each addition in the order below; a weighted term (table
// entry times weight) is formed in double and rounded only when it is added.
// These orders fix the result to the last bit, so they are part of the
// contract: grid pairs are read with the smaller pixel's label as the
// table row, general-graph pairs with the larger pixel's label as the row.
#include <type_traits>

#include "gridflow/grid_neighbourhood.h"
#include "optimizer/lumora.h"

namespace {

inline EnergyValue addWeighted(EnergyValue sum, EnergyValue entry, EnergyValue weight) {
    return static_cast<EnergyValue>(static_cast<double>(sum) +
                                    static_cast<double>(entry) * static_cast<double>(weight));
}

}  // namespace

EnergyValue Lumora::dataEnergy() {
    EnergyValue sum = 0;
    // A grid without pixels can still have many rows (of width 0): none is
    // walked. An unset cost is refused all the same.
    if (m_num_pixels == 0 && m_data_kind != COST_UNSET) return sum;
    const int32_t L = m_num_labels;
    switch (m_data_kind) {
        case COST_TABLE:
            for (int32_t p = 0; p < m_num_pixels; ++p) {
                const int32_t l = m_labels[p];
                if (l == L + 1) continue;  // only a caller-owned labelling can hold it
                sum += m_data_table[static_cast<size_t>(l) * static_cast<size_t>(m_num_pixels) + static_cast<size_t>(p)];
            }
            break;
        case COST_PIXEL_FN:
            for (int32_t p = 0; p < m_num_pixels; ++p) sum += m_data_fn(p, m_labels[p]);
            break;
        case COST_COORD_FN:
            for (int32_t y = 0; y < m_height; ++y)
                for (int32_t x = 0; x < m_width; ++x) sum += m_data_fn_xy(x, y, m_labels[x + y * m_width]);
            break;
        default:
            reportError(true, "Did not initialize the data costs yet");
    }
    return sum;
}

EnergyValue Lumora::smoothnessEnergy() {
    return m_grid_graph ? gridSmoothnessEnergy() : graphSmoothnessEnergy();
}

EnergyValue Lumora::gridSmoothnessEnergy() {
    if (m_smooth_kind == COST_UNSET)
        reportError(true, "Did not initialize smoothness costs yet, can't compute smooth energy");
    if (m_num_pixels == 0) return 0;
    return withNeighbourhood(m_connectivity, [&](auto nbh) { return gridSmoothnessEnergyOf<decltype(nbh)>(); });
}

// Grid pairs step by step in the neighbourhood's order (the pairs along x
// first, then along y, then the rest), and for each step by first pixel,
// ascending: on a four-connected grid all horizontal pairs, then all
// vertical ones.
template <class Nbh>
EnergyValue Lumora::gridSmoothnessEnergyOf() {
    EnergyValue sum = 0;
    const GridShape g = GridShape::of<Nbh>(m_width, m_height, m_depth);
    const size_t N = static_cast<size_t>(m_num_pixels);
    const size_t L = static_cast<size_t>(m_num_labels);
    const int32_t skip = m_num_labels + 1;
    const int32_t* lab = m_labels;
    const EnergyValue* T = m_smooth_table;
    auto entry = [&](int32_t row, int32_t col) { return T[static_cast<size_t>(row) * L + static_cast<size_t>(col)]; };

    switch (m_smooth_kind) {
        case COST_TABLE:
            if (m_weighted_grid) {
                forEachPairRun<Nbh>(g, [&](auto kc, int32_t p0, int32_t from, int32_t to, int32_t) {
                    constexpr int k = decltype(kc)::value;
                    const int32_t d = g.step<Nbh, k>();
                    const EnergyValue* weights = m_pair_weights + static_cast<size_t>(k) * N;
                    for (int32_t p = p0 + from; p < p0 + to; ++p) {
                        if (lab[p] == skip || lab[p + d] == skip) continue;
                        sum = addWeighted(sum, entry(lab[p], lab[p + d]), weights[p]);
                    }
                });
                break;
            }
            forEachPairRun<Nbh>(g, [&](auto kc, int32_t p0, int32_t from, int32_t to, int32_t) {
                constexpr int k = decltype(kc)::value;
                constexpr EnergyValue step_weight = stepWeight(Nbh::steps[k]);
                const int32_t d = g.step<Nbh, k>();
                if (step_weight == 1.0f)
                    for (int32_t p = p0 + from; p < p0 + to; ++p) sum += entry(lab[p], lab[p + d]);
                else
                    for (int32_t p = p0 + from; p < p0 + to; ++p)
                        sum = addWeighted(sum, entry(lab[p], lab[p + d]), step_weight);
            });
            break;
        case COST_PIXEL_FN:
            forEachPairRun<Nbh>(g, [&](auto kc, int32_t p0, int32_t from, int32_t to, int32_t) {
                const int32_t d = g.step<Nbh, decltype(kc)::value>();
                for (int32_t p = p0 + from; p < p0 + to; ++p) sum += m_smooth_fn(p + d, p, lab[p + d], lab[p]);
            });
            break;
        default:
            // Coordinate functions exist on four-connected 2-D grids only:
            // step 0 is horizontal, step 1 vertical.
            if constexpr (std::is_same<Nbh, Connectivity4>::value) {
                forEachPairRun<Nbh>(g, [&](auto kc, int32_t p0, int32_t from, int32_t to, int32_t y) {
                    constexpr int k = decltype(kc)::value;
                    const int32_t d = g.step<Nbh, k>();
                    const SmoothCostFnXY fn = k == 0 ? m_smooth_fn_horz : m_smooth_fn_vert;
                    for (int32_t x = from; x < to; ++x) sum += fn(x, y, lab[p0 + x + d], lab[p0 + x]);
                });
            }
    }
    return sum;
}

EnergyValue Lumora::graphSmoothnessEnergy() {
    EnergyValue sum = 0;
    const size_t L = static_cast<size_t>(m_num_labels);
    const int32_t* lab = m_labels;
    if (m_smooth_kind != COST_TABLE && m_smooth_kind != COST_PIXEL_FN)
        reportError(true, "Did not initialize smoothness costs yet, can't compute smooth energy");
    const bool table = m_smooth_kind == COST_TABLE;
    for (int32_t p = 0; p < m_num_pixels; ++p) {
        LinkedBlockList& list = m_neighbours[p];
        if (list.isEmpty()) continue;
        list.setCursorFront();
        while (list.hasNext()) {
            const NeighbourRecord* r = static_cast<const NeighbourRecord*>(list.next());
            if (p >= r->pixel) continue;  // each pair once, from its smaller pixel
            if (table) {
                const EnergyValue t =
                    m_smooth_table[static_cast<size_t>(lab[r->pixel]) * L + static_cast<size_t>(lab[p])];
                sum = addWeighted(sum, t, r->weight);
            } else {
                sum += m_smooth_fn(p, r->pixel, lab[p], lab[r->pixel]);
            }
        }
    }
    return sum;
}

// Without label costs the sum of the two, as ever; with them the label
// costs (labelCostEnergy, label_costs.cpp) are added to that sum.
EnergyValue Lumora::totalEnergy() {
    const EnergyValue data = dataEnergy();
    const EnergyValue smooth = smoothnessEnergy();
    const EnergyValue total = data + smooth;
    return m_label_costs ? total + labelCostEnergy() : total;
}
