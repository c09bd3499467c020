// MoveReuse: the log of label changes, the skip records and the kept flows'
// slots, in one block; each kept flow is a block of its own (kept_flow.h).
#include "optimizer/move_reuse.h"

#include <cstring>
#include <new>

#include "gridflow/grid_neighbourhood.h"

namespace {

// Rounds up to whole blocks of kPixelsPerBlock pixels: 130 pixels give (130 + 63) / 64 = 3 blocks,
// and 0 pixels give 0.
size_t blockCount(int32_t num_pixels) {
    return (static_cast<size_t>(num_pixels) + MoveReuse::kPixelsPerBlock - 1) / MoveReuse::kPixelsPerBlock;
}

// One slot per unordered label pair, diagonal included, which is the range of pairIndex: with 3
// labels, 3 * 4 / 2 = 6 slots, the last being pairIndex(2, 2) = 5.
size_t pairCount(int32_t num_labels) {
    const size_t L = static_cast<size_t>(num_labels);
    return L * (L + 1) / 2;
}

// The one block: the object, then its arrays, each 8-byte aligned.
size_t tableBytes(int32_t num_pixels, int32_t num_labels) {
    // Per label, one KeptFlow plus two words (m_touched, m_expansion_done); per block, two words
    // (label and cost serials); per pair, one word (m_swap_done). create carves the arrays in this
    // same order, so the two must change together.
    const size_t L = static_cast<size_t>(num_labels);
    return sizeof(MoveReuse) + L * sizeof(KeptFlow) +
           (2 * blockCount(num_pixels) + 2 * L + pairCount(num_labels)) * sizeof(uint64_t);
}

}  // namespace

// Each sum is checked before it is formed, and SIZE_MAX stands for "too large". With no labels the
// division test is skipped and the kept flows add nothing.
size_t MoveReuse::bytesFor(int32_t num_pixels, int32_t num_labels, size_t kept_bytes_per_label, size_t shared_bytes) {
    const size_t L = static_cast<size_t>(num_labels);
    const size_t fixed = tableBytes(num_pixels, num_labels);
    if (shared_bytes > SIZE_MAX - fixed) return SIZE_MAX;
    const size_t table = fixed + shared_bytes;
    if (L != 0 && kept_bytes_per_label > (SIZE_MAX - table) / L) return SIZE_MAX;
    return table + L * kept_bytes_per_label;
}

// The whole is compared as a double because the budget is one; an overflowing size never fits.
bool MoveReuse::keptFits(size_t kept_bytes, size_t shared_bytes) const {
    const size_t whole = bytesFor(m_num_pixels, m_num_labels, kept_bytes, shared_bytes);
    return whole != SIZE_MAX && static_cast<double>(whole) <= m_budget;
}

MoveReuse* MoveReuse::create(int32_t num_pixels, int32_t num_labels, size_t kept_bytes_per_label,
                             double budget_bytes) {
    // Only the tables are allocated here; kept flows, pair terms and scratch come later, one block
    // each. Every field is assigned by hand in the raw block.
    void* raw = PersistentHeap::allocateOptional(tableBytes(num_pixels, num_labels));
    if (!raw) return nullptr;
    MoveReuse* r = static_cast<MoveReuse*>(raw);
    const size_t L = static_cast<size_t>(num_labels);
    // next walks past the object through the arrays in the order tableBytes counted them.
    char* next = static_cast<char*>(raw) + sizeof(MoveReuse);
    r->m_num_pixels = num_pixels;
    r->m_num_labels = num_labels;
    r->m_kept_bytes = kept_bytes_per_label;
    r->m_budget = budget_bytes;
    r->m_graph = nullptr;
    r->m_graph_bytes = 0;
    r->m_keeps_flows = true;
    r->m_scratch = OptionalBlock{nullptr, 0};
    r->m_changes = 0;
    r->m_cost_changes = 0;
    r->m_kept = reinterpret_cast<KeptFlow*>(next);
    next += L * sizeof(KeptFlow);
    r->m_block_serial = reinterpret_cast<uint64_t*>(next);
    next += blockCount(num_pixels) * sizeof(uint64_t);
    r->m_cost_block_serial = reinterpret_cast<uint64_t*>(next);
    next += blockCount(num_pixels) * sizeof(uint64_t);
    r->m_touched = reinterpret_cast<uint64_t*>(next);
    next += L * sizeof(uint64_t);
    r->m_expansion_done = reinterpret_cast<uint64_t*>(next);
    next += L * sizeof(uint64_t);
    // m_swap_done and m_expansion_done are not zeroed: forgetAll below sets them to UINT64_MAX
    // ("never done").
    r->m_swap_done = reinterpret_cast<uint64_t*>(next);
    for (size_t l = 0; l < L; ++l) r->m_kept[l] = KeptFlow{nullptr, 0, 0, false};
    std::memset(r->m_block_serial, 0, blockCount(num_pixels) * sizeof(uint64_t));
    std::memset(r->m_cost_block_serial, 0, blockCount(num_pixels) * sizeof(uint64_t));
    std::memset(r->m_touched, 0, L * sizeof(uint64_t));
    r->forgetAll();
    return r;
}

// The kept blocks, graph and scratch go first, because m_kept lives inside the block released
// last.
void MoveReuse::release() {
    for (int32_t l = 0; l < m_num_labels; ++l) PersistentHeap::releaseOptional(m_kept[l].block);
    PersistentHeap::releaseOptional(m_graph);
    PersistentHeap::releaseOptional(m_scratch.data);
    PersistentHeap::releaseOptional(this);
}

// A held block recorded with zero bytes counts as 1, so holding something never adds nothing. Kept
// flows are counted at the current per-label size.
size_t MoveReuse::ownedBytes() const {
    size_t total = tableBytes(m_num_pixels, m_num_labels);
    if (m_graph) total += m_graph_bytes;
    if (m_scratch.data) total += m_scratch.bytes ? m_scratch.bytes : 1;
    for (int32_t l = 0; l < m_num_labels; ++l)
        if (m_kept[l].block) total += m_kept_bytes ? m_kept_bytes : 1;
    return total;
}

void MoveReuse::forgetAll() {
    for (int32_t l = 0; l < m_num_labels; ++l) m_kept[l].valid = false;
    forgetSkips();
}

void MoveReuse::forgetSkips() {
    const size_t L = static_cast<size_t>(m_num_labels);
    for (size_t l = 0; l < L; ++l) m_expansion_done[l] = UINT64_MAX;
    for (size_t k = 0; k < pairCount(m_num_labels); ++k) m_swap_done[k] = UINT64_MAX;
}

// Unlike dropKeptFlows, this keeps m_keeps_flows and the scratch, so later moves may keep flows
// again at the new size.
void MoveReuse::forgetNeighbours() {
    forgetAll();
    for (int32_t l = 0; l < m_num_labels; ++l) {
        PersistentHeap::releaseOptional(m_kept[l].block);
        m_kept[l].block = nullptr;
    }
    PersistentHeap::releaseOptional(m_graph);
    m_graph = nullptr;
    m_graph_bytes = 0;
}

// The skip records stay: they speak of labels, not of flows.
void MoveReuse::dropKeptFlows() {
    for (int32_t l = 0; l < m_num_labels; ++l) {
        PersistentHeap::releaseOptional(m_kept[l].block);
        m_kept[l] = KeptFlow{nullptr, 0, 0, false};
    }
    PersistentHeap::releaseOptional(m_graph);
    m_graph = nullptr;
    m_graph_bytes = 0;
    PersistentHeap::releaseOptional(m_scratch.data);
    m_scratch = OptionalBlock{nullptr, 0};
    m_keeps_flows = false;
}

// The new kept_bytes replaces the per-label size that keptFits and ownedBytes use.
void MoveReuse::attachGraph(KeptGraphPairs* graph, size_t graph_bytes, size_t kept_bytes) {
    m_graph = graph;
    m_graph_bytes = graph_bytes;
    m_kept_bytes = kept_bytes;
}

// Ordering a <= b lets (a, b) and (b, a) share one slot: (1, 2) and (2, 1) both give 2 * 3 / 2 + 1
// = 4.
size_t MoveReuse::pairIndex(int32_t a, int32_t b) {
    if (a > b) {
        const int32_t t = a;
        a = b;
        b = t;
    }
    return static_cast<size_t>(b) * (static_cast<size_t>(b) + 1) / 2 + static_cast<size_t>(a);
}

// A swap move on (alpha, beta) reads the pixels of both labels and the
// labels of their neighbours; a change of any of them touches alpha or beta.
bool MoveReuse::swapUnchanged(int32_t alpha, int32_t beta) const {
    // Example: swapDone(3, 1) at m_changes 7 stores 7 << 1 | 0 = 14. swapUnchanged(1, 3) fails
    // because 1 <= 3 sets the orientation bit to 1, not 0. swapUnchanged(3, 1) stands only while
    // neither label's touch serial exceeds 7.
    const uint64_t done = m_swap_done[pairIndex(alpha, beta)];
    if (done == UINT64_MAX || (done & 1) != static_cast<uint64_t>(alpha <= beta)) return false;
    const uint64_t serial = done >> 1;
    return m_touched[alpha] <= serial && m_touched[beta] <= serial;
}

// The move on (label, label) changes nothing whatever the costs: it stays.
void MoveReuse::forgetSwapsWith(int32_t label) {
    // Every pair with label is dropped in both orientations; the diagonal pair (label, label) is
    // kept.
    for (int32_t other = 0; other < m_num_labels; ++other)
        if (other != label) forgetSwap(label, other);
}

void MoveReuse::swapDone(int32_t alpha, int32_t beta) {
    m_swap_done[pairIndex(alpha, beta)] = (m_changes << 1) | static_cast<uint64_t>(alpha <= beta);
}

// The event takes the serial one past the log's last, but m_changes only moves on at its first
// note(). An event that changes nothing therefore leaves every skip record standing.
ChangeRecorder::ChangeRecorder(MoveReuse* reuse, const Lumora& object)
    : m_reuse(reuse),
      m_object(object),
      m_at(object.m_grid_graph ? object.m_width : 1, object.m_grid_graph ? object.m_height : 1),
      m_shape{},
      m_serial(reuse ? reuse->m_changes + 1 : 0),
      m_noted(false) {
    // The grid steps are needed only by note(), which returns early without reuse.
    if (reuse && object.m_grid_graph)
        m_shape = withNeighbourhood(object.m_connectivity, [&](auto nbh) {
            return GridShape::of<decltype(nbh)>(object.m_width, object.m_height, object.m_depth);
        });
}

// Each neighbour's current label is marked, because p is a fixed neighbour in that label's swap
// moves.
void ChangeRecorder::touchNeighbours(int32_t p) {
    const int32_t* lab = m_object.m_labels;
    uint64_t* touched = m_reuse->m_touched;
    if (m_object.m_grid_graph) {
        withNeighbourhood(m_object.m_connectivity, [&](auto nbh) { touchGridNeighbours<decltype(nbh)>(p); });
        return;
    }
    LinkedBlockList& list = m_object.m_neighbours[p];
    if (list.isEmpty()) return;
    list.setCursorFront();
    while (list.hasNext()) touched[lab[static_cast<const NeighbourRecord*>(list.next())->pixel]] = m_serial;
}

// p's coordinates by multiplication (a change event's pixels come in any
// order), then the grid's own neighbour tests.
template <class Nbh>
void ChangeRecorder::touchGridNeighbours(int32_t p) {
    const int32_t* lab = m_object.m_labels;
    uint64_t* touched = m_reuse->m_touched;
    int32_t x, y, z;
    // Coordinates are recovered from p alone, since the pixels of one event may come in any order.
    m_at.template of<Nbh::kVolume>(static_cast<uint32_t>(p), &x, &y, &z);
    const GridRow<Nbh> row(m_shape, y, z);
    forEachStep<Nbh>([&](auto kc) {
        constexpr int k = decltype(kc)::value;
        // The row's bounds tests keep a step from crossing the grid edge, so only pixels inside
        // the grid are indexed.
        if (row.template ahead<k>(x)) touched[lab[p + m_shape.template step<Nbh, k>()]] = m_serial;
        if (row.template behind<k>(x)) touched[lab[p - m_shape.template step<Nbh, k>()]] = m_serial;
    });
}
