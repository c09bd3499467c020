// The expansion move on a grid solved in place by the grid solver
// (grid_expansion.h), plain or resumed from alpha's kept flow.
//
// Plain: the grid's records live in the pass's workspace; they are planted
// for the labelling (a fresh flow with the direct paths pushed), solved,
// and every pixel in the source tree takes alpha.
//
// Resumed: alpha's kept flow is the grid solver's own records, kept from
// its last move. The pixels whose label changed since (found through the
// change log's touched blocks) have their terms replaced and the trees
// repaired around them, the nodes whose data costs changed since (their
// residuals were shifted when the costs changed, cost_updates.cpp) have
// their trees repaired, and the solve continues in the same records: no
// copy in or out. A move that finds more than a fifth of the pixels changed
// plants afresh in the records instead (measured: cheaper then). Either way
// the cut is the source tree of a finished solve, the smallest minimizing
// source side, so the labelling is the plain move's. The kept flow is marked
// invalid before its records change and valid once the labels are written:
// a move the host ends in between leaves it dropped.
//
// Both return false, changing no label, where the grid solver does not
// apply or meets a term that is not regular; the caller then builds the
// move the plain way, which gives exactly the plain result or refusal.
#include "optimizer/grid_expansion.h"

#include <cstring>

#include "mex.h"
#include "optimizer/move_instances.h"

namespace {

// A move that finds more than this share of the pixels changed plants afresh.
const int32_t kFreshShare = 5;
// Room for the nodes that join the source tree in a resumed move, as a
// share of the pixels; past it the write-back visits every pixel.
const int32_t kJoinedShare = 8;

// Tables of every label pair's term pay when the labels are few against
// the pixels.
bool termTablesPay(size_t L, size_t N) { return L * L <= 4096 || L * L <= N / 8; }

// The tables of alpha's move (termTablesPay), in the workspace; null when
// they do not pay.
void fillTermTables(const MoveCosts& c, int32_t alpha, MoveWorkspace& workspace, const GridPairCaps** caps,
                    const GridPairTerm** terms) {
    *caps = nullptr;
    *terms = nullptr;
    const size_t L = static_cast<size_t>(c.num_labels);
    if (!termTablesPay(L, static_cast<size_t>(c.num_pixels))) return;
    static_assert(sizeof(GridPairCaps) == 8 && sizeof(GridPairTerm) == 16, "the words the tables take");
    int32_t* words = workspace.buffer(MoveWorkspace::kGridTables, L * L * 6);
    reportError(words == nullptr, "Not enough memory");
    GridPairTerm* t = reinterpret_cast<GridPairTerm*>(words);
    GridPairCaps* k = reinterpret_cast<GridPairCaps*>(words + L * L * 4);
    for (size_t f = 0; f < L; ++f)
        for (size_t s = 0; s < L; ++s) {
            const GridPairTerm term =
                expansionPairTerm(c.smooth_table, L, alpha, static_cast<int32_t>(f), static_cast<int32_t>(s));
            t[f * L + s] = term;
            k[f * L + s] = GridPairCaps{term.forward, term.backward};
        }
    *caps = k;
    *terms = t;
}

// The instance of the grid solver for the grid's neighbourhood
// (moves/connectivityN_grid.cpp).
bool solveGridMove(GridMove& move, int32_t connectivity) {
    return withNeighbourhood(connectivity, [&](auto nbh) { return Moves<decltype(nbh), TableCosts>::run(move); });
}

}  // namespace

bool Lumora::gridSolverApplies() {
    if (!m_grid_graph || m_data_kind != COST_TABLE || m_smooth_kind != COST_TABLE) return false;
    if (m_tables_fit < 0) m_tables_fit = dataFitsKeptFlows() && smoothnessFitsKeptFlows();
    if (!m_tables_fit) return false;
    return GridBlocks::shapeFor(m_width, m_height, m_depth, isVolume()).fits();
}

const EnergyValue* Lumora::nodeWeights(MoveWorkspace& workspace, const GridBlocks& blocks) const {
    if (!m_weighted_grid) return nullptr;
    const EnergyValue* w = workspace.gridNodeWeights(blocks, gridStepCount(), m_pair_weights);
    reportError(w == nullptr, "Not enough memory");
    return w;
}

uint32_t Lumora::solveThreads() const {
    return m_num_pixels >= m_parallel_min_pixels ? static_cast<uint32_t>(m_threads) : 1;
}

size_t Lumora::gridKeptBytes() const {
    const GridBlocks g = GridBlocks::shapeFor(m_width, m_height, m_depth, isVolume());
    return static_cast<size_t>(g.nodes) * gridNodeBytes(gridStepCount()) + 64;
}

bool Lumora::plainGridExpansionMove(int32_t alpha, MoveWorkspace& workspace) {
    if (!gridSolverApplies()) return false;
    MoveProfile* profile = MoveProfile::active();
    const double started = profile ? MoveProfile::now() : 0;
    MoveCosts costs;
    fillMoveCosts(costs);
    GridBlocks blocks = GridBlocks::shapeFor(m_width, m_height, m_depth, isVolume());
    GridFlowScratch* scratch = workspace.gridScratch(blocks);
    reportError(scratch == nullptr, "Not enough memory");
    const size_t node_bytes = gridNodeBytes(gridStepCount());
    int32_t* nodes = workspace.buffer(MoveWorkspace::kGridNodes, blocks.nodes * (node_bytes / sizeof(int32_t)));
    reportError(nodes == nullptr, "Not enough memory");
    const GridPairCaps* caps;
    const GridPairTerm* terms;
    fillTermTables(costs, alpha, workspace, &caps, &terms);
    GridMove move{costs,   alpha, workspace, blocks,  *scratch, nodes,   caps,    terms,
                  nullptr, 0,     nullptr,   0,       m_reuse,  0,       0,       nullptr,
                  0,       *this, profile,   started, solveThreads(), nodeWeights(workspace, blocks)};
    return solveGridMove(move, m_connectivity);
}

bool Lumora::resumedGridExpansionMove(int32_t alpha, MoveWorkspace& workspace) {
    MoveReuse& reuse = *m_reuse;
    if (!reuse.keepsFlows() || !gridSolverApplies()) return false;
    MoveProfile* profile = MoveProfile::active();
    const double started = profile ? MoveProfile::now() : 0;
    KeptFlow& kept = reuse.kept(alpha);
    MoveCosts costs;
    fillMoveCosts(costs);
    GridBlocks blocks = GridBlocks::shapeFor(m_width, m_height, m_depth, isVolume());
    GridFlowScratch* scratch = workspace.gridScratch(blocks);
    reportError(scratch == nullptr, "Not enough memory");
    const int32_t N = m_num_pixels;
    int32_t* changed = workspace.buffer(MoveWorkspace::kGridChanged, static_cast<size_t>(N / kFreshShare) + 1);
    int32_t* joined = workspace.buffer(MoveWorkspace::kGridJoined, static_cast<size_t>(N / kJoinedShare) + 1);
    reportError(changed == nullptr || joined == nullptr, "Not enough memory");
    const bool fresh = !kept.valid || !kept.block;
    kept.valid = false;
    // A new kept flow is the object's from the start (optional memory,
    // which no host frees), marked invalid until the move completes it; a
    // refusal drops every kept flow, and the move runs plain.
    if (!kept.block) kept.block = PersistentHeap::allocateOptional(gridKeptBytes());
    if (!kept.block) {
        reuse.dropKeptFlows();
        return false;
    }
    void* nodes = gridKeptRecords(kept.block);
    const uint64_t since = kept.time;
    const uint64_t now = reuse.changes();
    const uint64_t costs_now = reuse.costChanges();

    const GridPairCaps* caps;
    const GridPairTerm* terms;
    fillTermTables(costs, alpha, workspace, &caps, &terms);
    GridMove move{costs,   alpha,  workspace, blocks, *scratch,      nodes,
                  caps,    terms,  nullptr,   0,      nullptr,       0,
                  &reuse,  since,  kept.cost_time,    reinterpret_cast<uint32_t*>(changed),
                  static_cast<uint32_t>(N / kFreshShare), *this, profile, started, solveThreads(),
                  nodeWeights(workspace, blocks)};
    if (!fresh) {
        // The pixels whose label differs from their node's, ascending; more
        // than a fifth of the pixels: plant afresh.
        const int32_t room = N / kFreshShare;
        int32_t count = 0;
        const size_t node_bytes = gridNodeBytes(gridStepCount());
        const char* records = static_cast<const char*>(nodes);
        move.forEachPixelOfBlocks(blocks, reuse.blockSerials(), since, [&](int32_t p, uint32_t n) {
            uint32_t tag;
            std::memcpy(&tag, records + n * node_bytes + sizeof(EnergyValue), sizeof tag);
            if (static_cast<int32_t>(tag >> 8) == m_labels[p] || count > room) return;
            if (count <= room) changed[count] = p;
            ++count;
        });
        if (count <= room) {
            move.changed = changed;
            move.changed_count = count;
            move.joined = reinterpret_cast<uint32_t*>(joined);
            move.joined_room = static_cast<uint32_t>(N / kJoinedShare);
        }
    }
    if (!solveGridMove(move, m_connectivity)) return false;
    kept.time = now;
    kept.cost_time = costs_now;
    kept.valid = true;
    return true;
}
