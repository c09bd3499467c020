// The expansion driver: passes of one expansion move per label, the
// single-label move, the label-order shuffle shared with the swap pass, and
// the helpers that every move uses (cost checks, the moves' cost view).
//
// Stopping rule of expansion(n): the first pass always runs when n >= 1;
// after it, passes go on while the last pass lowered the total energy
// strictly and fewer than n passes have run. A NaN energy ends the loop (the
// comparison is false). The labelling is that of the last pass run.
#include <cmath>
#include <cstdlib>

#include "optimizer/move_profile.h"
#include "optimizer/move_reuse.h"
#include "optimizer/move_workspace.h"
#include "optimizer/term_builders.h"

void Lumora::checkCostsSet() {
    reportError(m_data_kind == COST_UNSET, "You have to set up the data cost before running optimization");
    reportError(m_smooth_kind == COST_UNSET, "You have to set up the smoothness cost before running optimization");
}

void Lumora::fillMoveCosts(MoveCosts& c) {
    c.num_pixels = m_num_pixels;
    c.num_labels = m_num_labels;
    c.width = m_width;
    c.height = m_height;
    c.depth = m_depth;
    c.connectivity = m_connectivity;
    c.labels = m_labels;
    c.pixel_var = m_pixel_var;
    c.data_kind = m_data_kind;
    c.smooth_kind = m_smooth_kind;
    c.grid = m_grid_graph;
    c.weighted = m_weighted_grid;
    c.data_table = m_data_table;
    c.smooth_table = m_smooth_table;
    c.pair_weights = m_pair_weights;
    c.neighbours = m_neighbours;
    c.data_fn = m_data_fn;
    c.data_fn_xy = m_data_fn_xy;
    c.smooth_fn = m_smooth_fn;
    c.smooth_fn_horz = m_smooth_fn_horz;
    c.smooth_fn_vert = m_smooth_fn_vert;
    c.function_moves = m_function_moves;
}

// The stopping rule both drivers share: the first pass always runs when the
// limit allows one (so a problem that starts at a negative energy is still
// optimized), then passes go on while the last one lowered the total energy
// strictly; a NaN energy ends the loop, since no comparison with it holds.
// With a tolerance t > 0 they also stop after a pass that lowered it by at
// most t times its magnitude before the pass: the run is the plain run
// stopped early.
EnergyValue Lumora::runPasses(int32_t maxIterations,
                              EnergyValue (Lumora::*pass)(MoveWorkspace&, const EnergyValue*)) {
    MoveWorkspace workspace(reportFlowError);
    EnergyValue current = totalEnergy();
    EnergyValue previous = current;
    for (int32_t done = 0; done < maxIterations; ++done) {
        if (done > 0 && !(previous > current)) break;
        if (done > 0 && m_tolerance > 0 &&
            static_cast<double>(previous) - static_cast<double>(current) <= m_tolerance * std::fabs(static_cast<double>(previous)))
            break;
        previous = current;
        MoveProfile* profile = MoveProfile::active();
        const double started = profile ? MoveProfile::now() : 0;
        current = (this->*pass)(workspace, &previous);
        if (profile) profile->addPass(MoveProfile::now() - started, current);
    }
    return current;
}

EnergyValue Lumora::expansion(int32_t maxIterations) { return runPasses(maxIterations, &Lumora::expansionPass); }

EnergyValue Lumora::expansionPass() {
    MoveWorkspace workspace(reportFlowError);
    return expansionPass(workspace, nullptr);
}

EnergyValue Lumora::expansionPass(MoveWorkspace& workspace, const EnergyValue* before) {
    checkCostsSet();
    if (m_random_order) scrambleLabelOrder();
    const uint64_t serial = m_reuse ? m_reuse->changes() : 0;
    startProgress("expansion", "labels", m_num_labels);
    for (int32_t i = 0; i < m_num_labels; ++i) {
        expansionMove(m_label_order[i], workspace);
        noteProgress(i + 1);
    }
    finishProgress(m_num_labels);
    return energyAfterPass(serial, before);
}

// A pass that changed no label (the change log says so) leaves the energy
// it started from, to the bit: it is not evaluated again (a pass over every
// pixel and pair). Without the log, or without that energy, it is.
EnergyValue Lumora::energyAfterPass(uint64_t serial, const EnergyValue* before) {
    if (before && m_reuse && m_reuse->changes() == serial) return *before;
    return totalEnergy();
}

EnergyValue Lumora::expandOnLabel(int32_t label) {
    reportError(label < 0 || label >= m_num_labels, "Illegal Label to Expand On");
    checkCostsSet();
    expansionMove(label);
    return totalEnergy();
}

void Lumora::scrambleLabelOrder() {
    const int32_t L = m_num_labels;
    for (int32_t k = 0; k < 2 * L; ++k) {
        const int32_t a = drawLabel() % L;
        const int32_t b = drawLabel() % L;
        const int32_t t = m_label_order[a];
        m_label_order[a] = m_label_order[b];
        m_label_order[b] = t;
    }
}
