// Label costs of Lumora: the setter, the energy term, and the count of each
// label's pixels that the energy and the moves read (label_costs.h has the
// moves' terms).
#include <cmath>
#include <cstdio>
#include <cstring>

#include "optimizer/lumora.h"
#include "optimizer/move_reuse.h"

void Lumora::setLabelCosts(const EnergyValue* costs) {
    const int32_t L = m_num_labels;
    bool any = false;
    if (costs) {
        for (int32_t l = 0; l < L; ++l) {
            if (std::isfinite(costs[l]) && costs[l] >= 0) {
                any |= costs[l] > 0;
                continue;
            }
            char message[160];
            std::snprintf(message, sizeof message, "The cost of label %d is %g: label costs must be finite and >= 0",
                          static_cast<int>(l), static_cast<double>(costs[l]));
            reportError(true, message);
        }
    }
    const size_t bytes = static_cast<size_t>(L) * (sizeof(EnergyValue) + sizeof(int32_t));
    if (any && m_label_costs && std::memcmp(m_label_costs, costs, static_cast<size_t>(L) * sizeof(EnergyValue)) == 0)
        return;
    if (!any && !m_label_costs) return;
    if (any && !m_label_costs) {
        void* block = PersistentHeap::allocate(bytes);
        reportError(block == nullptr, "Not enough memory");
        PersistentHeap::keep(block);
        m_label_costs = static_cast<EnergyValue*>(block);
        m_label_counts = reinterpret_cast<int32_t*>(m_label_costs + L);
    }
    if (any) {
        std::memcpy(m_label_costs, costs, static_cast<size_t>(L) * sizeof(EnergyValue));
    } else {
        PersistentHeap::release(m_label_costs);
        m_label_costs = nullptr;
        m_label_counts = nullptr;
    }
    // A skipped move stands for a move solved with the costs of then. The
    // kept flows stay: only moves without label-cost terms keep them.
    if (m_reuse) m_reuse->forgetSkips();
}

// A caller's labelling may hold L + 1 (dataEnergy skips it): only labels in
// range are counted.
void Lumora::countLabels() {
    const uint32_t L = static_cast<uint32_t>(m_num_labels);
    int32_t* counts = m_label_counts;
    for (uint32_t l = 0; l < L; ++l) counts[l] = 0;
    const int32_t* lab = m_labels;
    for (int32_t p = 0; p < m_num_pixels; ++p) {
        const uint32_t l = static_cast<uint32_t>(lab[p]);
        if (l < L) counts[l] += 1;
    }
}

// In label order, the sum rounded after each addition.
EnergyValue Lumora::labelCostEnergy() {
    EnergyValue sum = 0;
    if (!m_label_costs) return sum;
    countLabels();
    for (int32_t l = 0; l < m_num_labels; ++l)
        if (m_label_counts[l] > 0) sum += m_label_costs[l];
    return sum;
}

bool Lumora::expansionHasLabelTerms(int32_t alpha) {
    if (!m_label_costs) return false;
    countLabels();
    const EnergyValue* h = m_label_costs;
    if (h[alpha] > 0 && m_label_counts[alpha] == 0 && m_num_pixels > 0) return true;
    for (int32_t l = 0; l < m_num_labels; ++l)
        if (l != alpha && h[l] > 0 && m_label_counts[l] > 0) return true;
    return false;
}
