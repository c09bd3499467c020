// General-graph neighbourhoods: setNeighbors and the record store.
#include <cmath>

#include "optimizer/lumora.h"
#include "optimizer/move_reuse.h"
#include "optimizer/kept_graph_flow.h"
#include "optimizer/neighbour_records.h"

NeighbourRecord* takeNeighbourRecord(NeighbourRecordChunk*& chunks) {
    if (!chunks || chunks->used == NeighbourRecordChunk::kRecordsPerChunk) {
        NeighbourRecordChunk* chunk =
            static_cast<NeighbourRecordChunk*>(PersistentHeap::allocate(sizeof(NeighbourRecordChunk)));
        if (!chunk) return nullptr;
        chunk->next = chunks;
        chunk->used = 0;
        chunks = chunk;
        PersistentHeap::keep(chunk);
    }
    return &chunks->records[chunks->used++];
}

void releaseNeighbourRecords(NeighbourRecordChunk* chunks) {
    while (chunks) {
        NeighbourRecordChunk* older = chunks->next;
        PersistentHeap::release(chunks);
        chunks = older;
    }
}

size_t neighbourRecordBytes(const NeighbourRecordChunk* chunks) {
    size_t total = 0;
    for (; chunks; chunks = chunks->next) total += sizeof(NeighbourRecordChunk);
    return total;
}

void Lumora::setNeighbors(int32_t pixel1, int32_t pixel2, EnergyValue weight) {
    // Preconditions are reported, not asserted: a failed assertion would end
    // the host process. Nothing is added to either list when one fails.
    reportError(!(pixel1 < m_num_pixels && pixel1 >= 0 && pixel2 < m_num_pixels && pixel2 >= 0),
                "pixel1 < m_num_pixels && pixel1 >= 0 && pixel2 < m_num_pixels && pixel2 >= 0");
    reportError(m_grid_graph, "m_grid_graph == 0");
    NeighbourRecord* r1 = takeNeighbourRecord(m_record_chunks);
    NeighbourRecord* r2 = takeNeighbourRecord(m_record_chunks);
    reportError(!r1 || !r2, "Not enough memory");
    r1->pixel = pixel2;
    r1->weight = weight;
    r2->pixel = pixel1;
    r2->weight = weight;
    m_neighbours[pixel1].addFront(r1);
    m_neighbours[pixel2].addFront(r2);
    if (!m_reuse) return;
    m_reuse->forgetNeighbours();
    // The new weight times the table's largest entry must stay within what
    // kept flows accept (the rest was checked before).
    double largest = 0;
    if (m_smooth_kind == COST_TABLE)
        for (size_t i = 0, n = static_cast<size_t>(m_num_labels) * static_cast<size_t>(m_num_labels); i < n; ++i)
            largest = std::fmax(largest, std::fabs(static_cast<double>(m_smooth_table[i])));
    dropReuseUnless(std::fabs(static_cast<double>(weight)) * largest <= kKeptCostLimit);
}

void Lumora::setNeighbors(int32_t pixel1, int32_t pixel2) { setNeighbors(pixel1, pixel2, 1.0f); }

// Walks every list entry of p that names a larger pixel: each pair once,
// from its smaller pixel.
template <class Visit>
static void forEachPairFrom(LinkedBlockList& list, int32_t p, Visit visit) {
    if (list.isEmpty()) return;
    list.setCursorFront();
    while (list.hasNext()) {
        const NeighbourRecord* r = static_cast<const NeighbourRecord*>(list.next());
        if (r->pixel > p) visit(r->pixel, r->weight);
    }
}

size_t Lumora::countPairTerms() const {
    if (m_grid_graph) return 0;
    size_t count = 0;
    for (int32_t p = 0; p < m_num_pixels; ++p) forEachPairFrom(m_neighbours[p], p, [&](int32_t, EnergyValue) { ++count; });
    return count;
}

KeptGraphPairs* Lumora::buildKeptGraphPairs() const {
    const size_t M = countPairTerms();
    const size_t N = static_cast<size_t>(m_num_pixels);
    void* raw = PersistentHeap::allocateOptional(keptGraphPairsBytes(m_num_pixels, M));
    if (!raw) return nullptr;
    KeptGraphPairs* g = static_cast<KeptGraphPairs*>(raw);
    char* next = static_cast<char*>(raw) + sizeof(KeptGraphPairs);
    g->num_pixels = m_num_pixels;
    g->num_pairs = static_cast<uint32_t>(M);
    g->row = reinterpret_cast<uint32_t*>(next);
    next += (N + 1) * sizeof(uint32_t);
    g->entries = reinterpret_cast<uint32_t*>(next);
    next += 2 * M * sizeof(uint32_t);
    g->first = reinterpret_cast<int32_t*>(next);
    next += M * sizeof(int32_t);
    g->second = reinterpret_cast<int32_t*>(next);
    next += M * sizeof(int32_t);
    g->weight = reinterpret_cast<EnergyValue*>(next);
    // Pairs from each smaller pixel in list order; each pixel's row counted,
    // then filled.
    for (size_t p = 0; p <= N; ++p) g->row[p] = 0;
    uint32_t m = 0;
    for (int32_t p = 0; p < m_num_pixels; ++p)
        forEachPairFrom(m_neighbours[p], p, [&](int32_t q, EnergyValue w) {
            g->first[m] = q;
            g->second[m] = p;
            g->weight[m] = w;
            ++g->row[p + 1];
            ++g->row[q + 1];
            ++m;
        });
    for (size_t p = 0; p < N; ++p) g->row[p + 1] += g->row[p];
    for (uint32_t k = 0; k < M; ++k) {
        g->entries[g->row[g->second[k]]++] = k << 1;
        g->entries[g->row[g->first[k]]++] = (k << 1) | 1u;
    }
    // The fill moved every start to the next row's; move them back.
    for (size_t p = N; p > 0; --p) g->row[p] = g->row[p - 1];
    g->row[0] = 0;
    return g;
}
