// The swap driver: passes of one swap move per unordered pair of distinct
// labels, and the single swap on a pair the caller names.
//
// A pass visits positions i of m_label_order ascending and, inside, j
// descending, and swaps (order[i], order[j]) when order[i] < order[j]: each
// pair once per pass, always with the smaller label as alpha. Stopping rule
// of swap(n) as for expansion(n): the first pass always runs when n >= 1,
// then passes go on while the last one lowered the energy strictly.
#include "optimizer/label_buckets.h"
#include "optimizer/lumora.h"
#include "optimizer/move_reuse.h"
#include "optimizer/move_workspace.h"

EnergyValue Lumora::swap(int32_t maxIterations) { return runPasses(maxIterations, &Lumora::swapPass); }

EnergyValue Lumora::swapPass() {
    MoveWorkspace workspace(reportFlowError);
    return swapPass(workspace, nullptr);
}

EnergyValue Lumora::swapPass(MoveWorkspace& workspace, const EnergyValue* before) {
    checkCostsSet();
    if (m_random_order) scrambleLabelOrder();
    const uint64_t serial = m_reuse ? m_reuse->changes() : 0;
    const int32_t L = m_num_labels;
    const int64_t pairs = static_cast<int64_t>(L) * (L - 1) / 2;
    startProgress("swap", "label pairs", pairs);
    // Without pixels no move changes anything, so none is made: the pairs
    // of many labels are not visited for nothing.
    if (m_num_pixels == 0) {
        finishProgress(pairs);
        return totalEnergy();
    }
    int64_t done = 0;
    LabelBuckets buckets;
    reportError(!buckets.fill(m_labels, m_num_pixels, L), "Not enough memory");
    for (int32_t i = 0; i < L; ++i)
        for (int32_t j = L - 1; j >= 0; --j) {
            const int32_t a = m_label_order[i];
            const int32_t b = m_label_order[j];
            if (a < b) {
                swapMove(a, b, workspace, &buckets);
                noteProgress(++done);
            }
        }
    finishProgress(done);
    return energyAfterPass(serial, before);
}

EnergyValue Lumora::swapLabels(int32_t alpha, int32_t beta) {
    reportError(alpha < 0 || alpha >= m_num_labels || beta < 0 || beta >= m_num_labels,
                "Illegal Label to Expand On");
    checkCostsSet();
    swapMove(alpha, beta);
    return totalEnergy();
}
