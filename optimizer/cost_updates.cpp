// New costs on a live object: data costs of all pixels or of listed ones,
// the smoothness table, a grid's pair weights and a general graph's
// neighbour weights. The labelling stays; the energies read the new costs
// at once; every later move gives the labels a new object with the new
// costs, started from the same labelling, gives (to the bit when every cost
// and weight is an integer). Every check comes before the first write, and
// the only allocation (a grid's first weights) before any change, so a
// refused update changes nothing.
//
// Data costs keep what reuse holds and bring it up to date in time
// proportional to the changed pixels and the labels (dynamic cuts: a
// changed terminal capacity shifts the node's residual):
// - the skip records of exactly the moves that read a changed cost are
//   dropped. An expansion move on alpha reads D(p, label(p)) and D(p,
//   alpha) of every pixel p not at alpha; a swap move on (a, b) reads D(p,
//   a) and D(p, b) of every pixel at a or b. So a change of D(p, l) at a
//   pixel whose label is c drops, when l is c, every expansion move but c's
//   and every swap move that involves c, and otherwise the expansion move
//   on l and the swap move on (c, l). (A skip record that still holds saw
//   no label change since its move, so p's label then was c.)
// - every valid kept flow of alpha has p's net terminal capacity, D(p, s)
//   - D(p, alpha) for the label s its snapshot holds (none when s is
//   alpha), and so p's residual, shifted by the change of that difference.
//   The residual stays the net capacity less the net outflow; the trees
//   may now be wrong at p, which the next resumed move on alpha repairs
//   (the log of cost changes names p's block), before it solves.
// The smoothness table and the weights change every pair term of every
// move: they drop every kept flow and every skip record (the flows are
// planted afresh by the next move on each label), cheaper than bringing
// each label's whole flow up to date. An update that changes no value
// changes nothing.
#include <cmath>
#include <cstring>

#include "gridflow/grid_blocks.h"
#include "gridflow/grid_flow.h"
#include "optimizer/grid_expansion.h"
#include "optimizer/kept_flow.h"
#include "optimizer/kept_graph_flow.h"
#include "optimizer/lumora.h"
#include "optimizer/move_reuse.h"
#include "optimizer/neighbour_records.h"

// Where pixel p's record lies in each label's kept flow: its node's
// terminal residual and its snapshot label.
class KeptRecords {
public:
    KeptRecords(bool grid, int32_t width, int32_t height, int32_t depth, bool volume, int32_t steps)
        : m_grid(grid),
          m_volume(volume),
          m_blocks(grid ? GridBlocks::shapeFor(width, height, depth, volume) : GridBlocks{}),
          m_at(grid ? width : 1, grid ? height : 1),
          m_node_bytes(gridNodeBytes(steps)) {
        if (grid) m_row_node = m_blocks.rowNode(0, 0);
    }

    // The offset of p's record in a kept flow's records. The row of the
    // last pixel asked for is kept, so pixels along a row cost no division.
    size_t offsetOf(int32_t p) {
        if (!m_grid) return static_cast<size_t>(p) * sizeof(KeptGraphNode);
        if (p < m_row_start || p - m_row_start >= m_at.X) {
            int32_t x, y, z;
            if (m_volume) m_at.of<true>(static_cast<uint32_t>(p), &x, &y, &z);
            else m_at.of<false>(static_cast<uint32_t>(p), &x, &y, &z);
            m_row_start = p - x;
            m_row_node = m_blocks.rowNode(static_cast<uint32_t>(y), static_cast<uint32_t>(z));
        }
        const uint32_t n = m_row_node + m_blocks.columnPart(static_cast<uint32_t>(p - m_row_start));
        return static_cast<size_t>(n) * m_node_bytes;
    }
    // The records of a kept flow's block.
    char* records(void* block) const {
        return static_cast<char*>(m_grid ? gridKeptRecords(block) : block);
    }
    // A record's residual (the first field of both layouts) and snapshot.
    static EnergyValue& residual(char* record) { return *reinterpret_cast<EnergyValue*>(record); }
    int32_t snapshot(const char* record) const {
        if (!m_grid) return reinterpret_cast<const KeptGraphNode*>(record)->snapshot;
        uint32_t tag;
        std::memcpy(&tag, record + sizeof(EnergyValue), sizeof tag);
        return static_cast<int32_t>(tag >> 8);
    }

private:
    bool m_grid;
    bool m_volume;
    GridBlocks m_blocks;
    GridCoordinates m_at;
    size_t m_node_bytes;
    int32_t m_row_start = 0;  // the row of the last pixel asked for: its first pixel and node
    uint32_t m_row_node = 0;
};

namespace {

// Labels whose old costs noteDataChange copies out of the table.
const int32_t kCopiedLabels = 64;

bool sameValues(const EnergyValue* a, const EnergyValue* b, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

}  // namespace

void Lumora::updateDataCosts(const int32_t* pixels, int32_t count, const EnergyValue* costs) {
    reportError(m_data_kind != COST_TABLE, "updateDataCosts: the data cost is not a table");
    reportError(count < 0 || (count > 0 && !pixels), "updateDataCosts: no pixels listed");
    for (int32_t k = 0; k < count; ++k)
        reportError(pixels[k] < 0 || pixels[k] >= m_num_pixels, "updateDataCosts: pixel index out of range");
    updateDataRows(pixels, 0, count, costs);
}

void Lumora::updateDataRange(int32_t first, int32_t count, const EnergyValue* costs) {
    reportError(m_data_kind != COST_TABLE, "updateDataRange: the data cost is not a table");
    reportError(first < 0 || count < 0 || count > m_num_pixels - first, "updateDataRange: pixels out of range");
    updateDataRows(nullptr, first, count, costs);
}

void Lumora::updateDataRows(const int32_t* pixels, int32_t first, int32_t count, const EnergyValue* costs) {
    const size_t N = static_cast<size_t>(m_num_pixels);
    const size_t L = static_cast<size_t>(m_num_labels);
    const size_t values = static_cast<size_t>(count) * L;
    // Values beyond what kept flows accept (the moves then build graphs for
    // the engine) drop what reuse keeps, as the setters do.
    bool fits = true;
    for (size_t i = 0; i < values; ++i) fits = fits && std::fabs(costs[i]) <= kKeptCostLimit;
    if (!fits) {
        m_tables_fit = 0;
        dropReuseUnless(false);
    } else if (m_tables_fit == 0) {
        m_tables_fit = -1;  // the old values that did not fit may be gone
    }
    KeptRecords records(m_grid_graph, m_width, m_height, m_depth, isVolume(), gridStepCount());
    DataChangeNotes notes{false, -1};
    for (int32_t k = 0; k < count; ++k) {
        const int32_t p = pixels ? pixels[k] : first + k;
        const EnergyValue* row = costs + static_cast<size_t>(k) * L;
        if (m_reuse) noteDataChange(p, row, records, notes);
        for (size_t l = 0; l < L; ++l) m_data_table[l * N + static_cast<size_t>(p)] = row[l];
    }
}

// Before pixel p's costs become row: the skip records and kept flows that
// read them (see the top of this file). notes carries what the update has
// done so far: whether its cost change event has begun, and the label
// whose own cost changes dropped the records last (the next pixel of that
// label has nothing more to drop for its own cost).
void Lumora::noteDataChange(int32_t p, const EnergyValue* row, KeptRecords& records, DataChangeNotes& notes) {
    const size_t N = static_cast<size_t>(m_num_pixels);
    const int32_t L = m_num_labels;
    // The old costs of p, from the label-major table (a copy when the
    // labels are few: each is read once per label's kept flow).
    EnergyValue copy[kCopiedLabels];
    const EnergyValue* old = m_data_table + static_cast<size_t>(p);
    size_t stride = N;
    if (L <= kCopiedLabels) {
        for (int32_t l = 0; l < L; ++l) copy[l] = old[static_cast<size_t>(l) * N];
        old = copy;
        stride = 1;
    }
    const int32_t c = m_labels[p];
    MoveReuse& reuse = *m_reuse;
    bool any = false, own = false;
    for (int32_t l = 0; l < L; ++l) {
        if (row[l] == old[static_cast<size_t>(l) * stride]) continue;
        any = true;
        if (l == c) {
            own = true;
        } else {
            reuse.forgetExpansion(l);
            reuse.forgetSwap(c, l);
        }
    }
    if (!any) return;
    if (own && notes.own_dropped != c) {
        for (int32_t alpha = 0; alpha < L; ++alpha)
            if (alpha != c) reuse.forgetExpansion(alpha);
        reuse.forgetSwapsWith(c);
        notes.own_dropped = c;
    }
    if (!notes.begun) reuse.beginCostChange();
    notes.begun = true;
    reuse.noteCostChange(p);
    const size_t offset = records.offsetOf(p);
    for (int32_t alpha = 0; alpha < L; ++alpha) {
        KeptFlow& kept = reuse.kept(alpha);
        if (!kept.valid || !kept.block) continue;
        char* record = records.records(kept.block) + offset;
        const int32_t s = records.snapshot(record);
        if (s == alpha) continue;
        const EnergyValue before = old[static_cast<size_t>(s) * stride] - old[static_cast<size_t>(alpha) * stride];
        const EnergyValue now = row[s] - row[alpha];
        if (now != before) KeptRecords::residual(record) += now - before;
    }
}

void Lumora::updateSmoothness(const EnergyValue* table) {
    reportError(m_smooth_kind != COST_TABLE, "updateSmoothness: the smoothness cost is not a table");
    const size_t count = static_cast<size_t>(m_num_labels) * static_cast<size_t>(m_num_labels);
    if (sameValues(m_smooth_table, table, count)) return;
    std::memcpy(m_smooth_table, table, count * sizeof(EnergyValue));
    smoothnessChanged();
}

void Lumora::updatePairWeights(const EnergyValue* pair_weights) {
    reportError(!m_grid_graph, "updatePairWeights: a general graph's weights are its neighbour pairs'");
    reportError(m_smooth_kind != COST_TABLE, "updatePairWeights: the smoothness cost is not a table");
    const size_t count = static_cast<size_t>(gridStepCount()) * static_cast<size_t>(m_num_pixels);
    if (!m_pair_weights) {
        // The block exists before anything changes: a refusal changes nothing.
        EnergyValue* w = PersistentHeap::allocateArray<EnergyValue>(count);
        reportError(w == nullptr, "Not enough memory");
        if (count) std::memcpy(w, pair_weights, count * sizeof(EnergyValue));
        PersistentHeap::keep(w);
        m_pair_weights = w;
        m_weighted_grid = true;
    } else {
        if (sameValues(m_pair_weights, pair_weights, count)) return;
        std::memcpy(m_pair_weights, pair_weights, count * sizeof(EnergyValue));
    }
    smoothnessChanged();
}

// Every record with its index in the order records were handed out:
// setNeighbors takes two per pair, record 2k (in pair k's first pixel's
// list, naming the second) and 2k + 1, from chunks of an even count,
// newest chunk first.
template <class Chunk, class Visit>
static void forEachNeighbourRecord(Chunk* chunks, Visit visit) {
    size_t total = 0;
    for (Chunk* c = chunks; c; c = c->next) total += static_cast<size_t>(c->used);
    for (Chunk* c = chunks; c; c = c->next) {
        total -= static_cast<size_t>(c->used);
        for (int k = 0; k < c->used; ++k) visit(total + static_cast<size_t>(k), c->records[k]);
    }
}

size_t Lumora::neighbourPairCount() const {
    size_t records = 0;
    for (const NeighbourRecordChunk* c = m_record_chunks; c; c = c->next) records += static_cast<size_t>(c->used);
    return records / 2;
}

void Lumora::neighbourPairs(int32_t* pixel1, int32_t* pixel2) const {
    forEachNeighbourRecord(static_cast<const NeighbourRecordChunk*>(m_record_chunks),
                           [&](size_t record, const NeighbourRecord& r) {
                               int32_t* side = record % 2 == 0 ? pixel2 : pixel1;
                               side[record / 2] = r.pixel;
                           });
}

void Lumora::updateNeighbourWeights(const EnergyValue* weights) {
    reportError(m_grid_graph, "updateNeighbourWeights: a grid's weights are its pair weights");
    bool same = true;
    forEachNeighbourRecord(static_cast<const NeighbourRecordChunk*>(m_record_chunks),
                           [&](size_t record, const NeighbourRecord& r) { same = same && r.weight == weights[record / 2]; });
    if (same) return;
    forEachNeighbourRecord(m_record_chunks, [&](size_t record, NeighbourRecord& r) { r.weight = weights[record / 2]; });
    // The kept flows' pair terms hold copies of the weights: they go too.
    if (m_reuse) m_reuse->forgetNeighbours();
    smoothnessChanged();
}

void Lumora::smoothnessChanged() {
    m_tables_fit = -1;
    forgetKept();
    if (m_reuse) dropReuseUnless(smoothnessFitsKeptFlows());
}
