// Expansion on a listed subset of the pixels of a grid with a smoothness
// table: only the listed pixels whose label differs from alpha (active
// listed pixels) may take alpha; every other pixel keeps its label and acts
// as a fixed neighbour with its own label lq, so its unary term is
// E0 = cost(alpha, lq), E1 = cost(lp, lq), the pair read in the energy's
// orientation (term_builders.h). Work is proportional to the list.
//
// The list is checked before anything changes: every index in 0..N-1
// ("Labrix:Expand"), none listed twice ("Labrix:Expand"), and, when a listed
// pixel is active, a supported configuration ("Labrix:internal", "NOT
// SUPPORTED YET,exiting!"). m_pixel_var contract: the move reads only the
// entries of listed pixels and their grid neighbours; it sets those to -1
// first (so leftovers of a move that ended in an engine error cannot be
// taken for list positions), marks each active listed pixel with its list
// position, and unmarks them before the solve; a refusal or any other early
// exit is left to the move's ScratchReset guard. Between moves every entry
// is -1, so the first reset changes nothing there.
//
// Label costs (label_costs.h): alpha's cost is paid iff no pixel is at
// alpha and a variable takes it; another label's cost can be saved only
// when every pixel of that label is a variable of the move. That needs the
// pixels of each label in the whole labelling: with label costs the move
// counts them, a pass over the labelling beside the work on the list.
#include <cstdio>

#include "mex.h"
#include "optimizer/host_interrupt.h"
#include "optimizer/label_costs.h"
#include "optimizer/move_instances.h"
#include "optimizer/move_reuse.h"
#include "optimizer/scratch_reset.h"
#include "optimizer/subset_terms.h"

void Lumora::checkSubsetIndices(const int32_t* pixels, int32_t count) {
    const int32_t N = m_num_pixels;
    for (int32_t i = 0; i < count; ++i)
        if (pixels[i] < 0 || pixels[i] >= N)
            mexErrMsgIdAndTxt("Labrix:Expand", "index %d (position %d of the list) is outside 0 to %d",
                              static_cast<int>(pixels[i]), static_cast<int>(i), static_cast<int>(N - 1));
    // Every entry the move will read to -1, then one mark per listed pixel:
    // a pixel found marked is listed twice.
    for (int32_t i = 0; i < count; ++i) m_pixel_var[pixels[i]] = -1;
    if (m_grid_graph)
        withNeighbourhood(m_connectivity, [&](auto nbh) {
            typedef decltype(nbh) Nbh;
            const GridShape g = GridShape::of<Nbh>(m_width, m_height, m_depth);
            const GridCoordinates at(m_width, m_height);
            for (int32_t i = 0; i < count; ++i) {
                const int32_t p = pixels[i];
                int32_t x, y, z;
                at.template of<Nbh::kVolume>(static_cast<uint32_t>(p), &x, &y, &z);
                const GridRow<Nbh> row(g, y, z);
                forEachStep<Nbh>([&](auto kc) {
                    constexpr int k = decltype(kc)::value;
                    if (row.template ahead<k>(x)) m_pixel_var[p + g.template step<Nbh, k>()] = -1;
                    if (row.template behind<k>(x)) m_pixel_var[p - g.template step<Nbh, k>()] = -1;
                });
            }
        });
    for (int32_t i = 0; i < count; ++i) {
        const int32_t p = pixels[i];
        if (m_pixel_var[p] != -1) {
            const int32_t first = m_pixel_var[p];
            for (int32_t k = 0; k < i; ++k) m_pixel_var[pixels[k]] = -1;
            mexErrMsgIdAndTxt("Labrix:Expand", "index %d is listed twice (positions %d and %d of the list)",
                              static_cast<int>(p), static_cast<int>(first), static_cast<int>(i));
        }
        m_pixel_var[p] = i;
    }
}

EnergyValue Lumora::expandOnLabelAt(int32_t alpha, const int32_t* pixels, int32_t count) {
    reportError(alpha < 0 || alpha >= m_num_labels, "Illegal Label to Expand On");
    checkCostsSet();
    ScratchReset scratch(m_pixel_var, m_num_pixels);
    if (count < 0) count = 0;
    checkSubsetIndices(pixels, count);

    // Only active listed pixels keep their marks.
    int32_t active = 0;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t p = pixels[i];
        if (m_labels[p] == alpha) m_pixel_var[p] = -1;
        else ++active;
    }
    auto unmark = [&]() {
        for (int32_t i = 0; i < count; ++i) m_pixel_var[pixels[i]] = -1;
    };
    if (active == 0) return totalEnergy();
    if (!m_grid_graph || m_smooth_kind != COST_TABLE) {
        mexErrMsgIdAndTxt("Labrix:internal", "NOT SUPPORTED YET,exiting!");
    }

    BinaryEnergy* energy = BinaryEnergy::create(reportFlowError);
    MoveVar* vars = PersistentHeap::allocateCallScopedArray<MoveVar>(static_cast<size_t>(count));
    if (!vars) {
        delete energy;
        reportError(true, "Not enough memory");
    }
    energy->setPollHook(stopIfInterrupted);
    for (int32_t i = 0; i < count; ++i)
        if (m_labels[pixels[i]] != alpha) vars[i] = energy->addVariable();

    MoveCosts costs;
    fillMoveCosts(costs);
    SubsetTerms terms{costs, *energy, vars, pixels, count, alpha, 0, 0};
    if (!runMoveTerms(terms)) {
        PersistentHeap::releaseCallScoped(vars);
        delete energy;
        char message[400];
        std::snprintf(message, sizeof message, kExpansionIrregular, static_cast<int>(alpha), static_cast<int>(terms.bad_first),
                      static_cast<int>(terms.bad_second));
        reportError(true, message);
    }
    if (m_label_costs) {
        const size_t words = static_cast<size_t>(active) + 2 * static_cast<size_t>(m_num_labels);
        int32_t* label_scratch = PersistentHeap::allocateCallScopedArray<int32_t>(words);
        if (!label_scratch) {
            PersistentHeap::releaseCallScoped(vars);
            delete energy;
            reportError(true, "Not enough memory");
        }
        countLabels();
        const int32_t* lab = m_labels;
        addExpansionLabelCosts(*energy, m_label_costs, m_label_counts, m_num_labels, alpha, active, label_scratch,
                               [&](const auto& f) {
                                   for (int32_t i = 0; i < count; ++i)
                                       if (lab[pixels[i]] != alpha) f(vars[i], lab[pixels[i]]);
                               });
        PersistentHeap::releaseCallScoped(label_scratch);
    }
    // Unmarked before the solve, which may end the call (an interrupt, costs
    // out of range) with the labels untouched.
    unmark();
    energy->minimize();

    ChangeRecorder changes(m_reuse, *this);
    for (int32_t i = 0; i < count; ++i) {
        const int32_t p = pixels[i];
        if (m_labels[p] != alpha && energy->valueOf(vars[i]) == 0) {
            changes.note(p, m_labels[p], alpha);
            m_labels[p] = alpha;
        }
    }
    scratch.done();
    PersistentHeap::releaseCallScoped(vars);
    delete energy;
    return totalEnergy();
}
