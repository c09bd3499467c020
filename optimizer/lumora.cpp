// Construction and destruction of Lumora.
#include "optimizer/lumora.h"

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <new>

#include "gridflow/grid_neighbourhood.h"
#include "optimizer/kept_graph_flow.h"
#include "gridflow/grid_blocks.h"
#include "optimizer/move_reuse.h"
#include "optimizer/neighbour_records.h"

// Sets every pointer to null and every kind to COST_UNSET before any step can fail, so
// releaseOwned, reached through failConstruction, releases only what was allocated;
// m_progress_last and m_tables_fit start at -1, meaning no progress line yet and fit not known.
void Lumora::initFields() {
    m_magic = 0;
    m_num_labels = 0;
    m_width = 0;
    m_height = 0;
    m_num_pixels = 0;
    m_depth = 1;
    m_connectivity = 4;
    m_labels = nullptr;
    m_data_kind = COST_UNSET;
    m_smooth_kind = COST_UNSET;
    m_random_order = true;
    m_grid_graph = true;
    m_weighted_grid = false;
    m_data_deferred = 0;
    m_smooth_deferred = 0;
    m_owns_labels = false;
    m_data_table = nullptr;
    m_smooth_table = nullptr;
    m_pair_weights = nullptr;
    m_label_costs = nullptr;
    m_label_counts = nullptr;
    m_neighbours = nullptr;
    m_label_order = nullptr;
    m_pixel_var = nullptr;
    m_data_fn = nullptr;
    m_data_fn_xy = nullptr;
    m_smooth_fn_horz = nullptr;
    m_smooth_fn_vert = nullptr;
    m_smooth_fn = nullptr;
    m_function_moves = nullptr;
    m_record_chunks = nullptr;
    m_seeded = false;
    m_rng_state = 0;
    m_progress_on = false;
    m_progress_after = 0;
    m_progress_pass = "";
    m_progress_unit = "";
    m_progress_total = 0;
    m_progress_start = 0;
    m_progress_last = -1;
    m_reuse = nullptr;
    m_tables_fit = -1;
    m_tolerance = 0;
    m_threads = defaultThreads();
    m_parallel_min_pixels = kParallelMinPixels;
}

// Each constructor keeps one order: clear the fields, check and size the shape, allocate or adopt
// the labelling, then build the tables and work arrays; the labelling step needs m_num_pixels and
// m_num_labels from the shape step.
Lumora::Lumora(int32_t width, int32_t height, int32_t num_labels, int32_t data_deferred,
               int32_t smooth_deferred) {
    initFields();
    initGrid(width, height, 1, 4, num_labels);
    allocateLabels();
    commonInit(data_deferred, smooth_deferred);
}

Lumora::Lumora(int32_t width, int32_t height, int32_t depth, int32_t connectivity, int32_t num_labels,
               int32_t data_deferred, int32_t smooth_deferred) {
    initFields();
    initGrid(width, height, depth, connectivity, num_labels);
    allocateLabels();
    commonInit(data_deferred, smooth_deferred);
}

Lumora::Lumora(int32_t* labels, int32_t width, int32_t height, int32_t num_labels, int32_t data_deferred,
               int32_t smooth_deferred) {
    initFields();
    initGrid(width, height, 1, 4, num_labels);
    // The caller's labels are tested against m_num_labels, which initGrid has just set.
    adoptLabels(labels);
    commonInit(data_deferred, smooth_deferred);
}

Lumora::Lumora(int32_t num_pixels, int32_t num_labels, int32_t data_deferred, int32_t smooth_deferred) {
    initFields();
    initGeneralGraph(num_pixels, num_labels);
    allocateLabels();
    commonInit(data_deferred, smooth_deferred);
}

Lumora::Lumora(int32_t* labels, int32_t num_pixels, int32_t num_labels, int32_t data_deferred,
               int32_t smooth_deferred) {
    initFields();
    initGeneralGraph(num_pixels, num_labels);
    adoptLabels(labels);
    commonInit(data_deferred, smooth_deferred);
}

Lumora::~Lumora() { releaseOwned(); }

// reportError with a true condition ends the call, so a null block never reaches a constructor.
void* Lumora::operator new(size_t bytes) {
    void* p = PersistentHeap::allocate(bytes);
    reportError(p == nullptr, "Not enough memory");
    return p;
}

// The caller's labelling is skipped when the object does not own it. Each pixel's neighbour list
// is walked block by block, because its blocks are allocated separately from the array of lists.
void Lumora::makePersistent() {
    PersistentHeap::makePersistent(this);
    if (m_owns_labels) PersistentHeap::makePersistent(m_labels);
    PersistentHeap::makePersistent(m_data_table);
    PersistentHeap::makePersistent(m_smooth_table);
    PersistentHeap::makePersistent(m_pair_weights);
    PersistentHeap::makePersistent(m_label_costs);
    if (m_neighbours) {
        PersistentHeap::makePersistent(m_neighbours);
        for (int32_t p = 0; p < m_num_pixels; ++p)
            for (const ListBlock* b = m_neighbours[p].head(); b; b = b->next)
                PersistentHeap::makePersistent(const_cast<ListBlock*>(b));
    }
    for (NeighbourRecordChunk* c = m_record_chunks; c; c = c->next) PersistentHeap::makePersistent(c);
    PersistentHeap::makePersistent(m_label_order);
    PersistentHeap::makePersistent(m_pixel_var);
}

void Lumora::initGrid(int32_t width, int32_t height, int32_t depth, int32_t connectivity, int32_t num_labels) {
    reportError(width < 0 || height < 0 || depth < 0 || num_labels < 0, "Illegal negative parameters");
    // knownConnectivity(c, false) is the 2-D set (4, 8) and true the volume set (6, 18, 26), as
    // the messages state; a connectivity in neither set is refused.
    reportError(!knownConnectivity(connectivity, false) && !knownConnectivity(connectivity, true),
                "Unknown grid connectivity: a 2-D grid takes 4 or 8, a volume 6, 18 or 26");
    reportError(knownConnectivity(connectivity, false) && depth != 1,
                "A 2-D grid (connectivity 4 or 8) has depth 1; a volume takes connectivity 6, 18 or 26");
    // A grid with a side of 0 has no pixels, however long its other sides.
    int64_t pixels = static_cast<int64_t>(width) * height;
    // The product of two int32_t values fits in an int64_t. A depth of 0 skips this check because
    // such a grid has no pixels: 50000 by 50000 by 0 gives 0 and is accepted.
    reportError(depth != 0 && pixels > INT32_MAX, "Too many pixels: width * height exceeds 2147483647");
    pixels *= depth;
    // Unless depth is 0, pixels is now at most INT32_MAX, so multiplying by depth cannot overflow;
    // 2000 by 2000 by 600 gives 2400000000 and is refused.
    reportError(pixels > INT32_MAX, "Too many pixels: width * height * depth exceeds 2147483647");
    m_width = width;
    m_height = height;
    m_depth = depth;
    m_connectivity = connectivity;
    m_num_pixels = static_cast<int32_t>(pixels);
    m_num_labels = num_labels;
    m_grid_graph = true;
    srand(static_cast<unsigned>(time(nullptr)));
}

void Lumora::initGeneralGraph(int32_t num_pixels, int32_t num_labels) {
    reportError(num_pixels < 0 || num_labels < 0, "Illegal negative parameters");
    m_num_labels = num_labels;
    m_num_pixels = num_pixels;
    m_grid_graph = false;
    // Raw storage and placement construction instead of an array new, so
    // that the bytes the object owns are known exactly (no array cookie).
    void* raw = PersistentHeap::allocateArray<LinkedBlockList>(static_cast<size_t>(num_pixels));
    // m_neighbours is still null at this point, so reporting directly leaves nothing of the object
    // to release.
    reportError(raw == nullptr, "Not enough memory");
    m_neighbours = static_cast<LinkedBlockList*>(raw);
    // Placement construction leaves each list empty (no head, fill 4); for the same reason
    // releaseOwned destroys the lists explicitly.
    for (int32_t p = 0; p < num_pixels; ++p) ::new (&m_neighbours[p]) LinkedBlockList();
}

void Lumora::allocateLabels() {
    m_labels = PersistentHeap::allocateArray<int32_t>(static_cast<size_t>(m_num_pixels));
    // failConstruction first releases what is already owned, such as a general graph's neighbour
    // lists.
    if (!m_labels) failConstruction("out of memory");
    for (int32_t p = 0; p < m_num_pixels; ++p) m_labels[p] = 0;
    m_owns_labels = true;
}

void Lumora::adoptLabels(int32_t* labels) {
    // Cleared before any check, so that a refusal through failConstruction never releases the
    // caller's array.
    m_owns_labels = false;
    // A null array is accepted only with zero pixels, where the loop reads nothing.
    if (m_num_pixels > 0 && labels == nullptr) failConstruction("Initial labels are out of valid range");
    for (int32_t p = 0; p < m_num_pixels; ++p)
        if (labels[p] < 0 || labels[p] >= m_num_labels) failConstruction("Initial labels are out of valid range");
    m_labels = labels;
}

void Lumora::commonInit(int32_t data_deferred, int32_t smooth_deferred) {
    m_random_order = true;
    m_weighted_grid = false;
    m_data_deferred = data_deferred;
    m_smooth_deferred = smooth_deferred;
    const size_t n = static_cast<size_t>(m_num_pixels);
    const size_t l = static_cast<size_t>(m_num_labels);
    // A nonzero deferred argument leaves the kind COST_UNSET and allocates no table; a setter must
    // attach a cost later, since the passes refuse an unset one.
    if (data_deferred == 0) {
        // N * L entries: 1000 pixels and 8 labels give 8000 zeroed costs.
        m_data_table = PersistentHeap::allocateArray<EnergyValue>(n * l);
        if (!m_data_table) failConstruction("Not enough memory");
        for (size_t i = 0; i < n * l; ++i) m_data_table[i] = 0;
        m_data_kind = COST_TABLE;
    } else {
        m_data_kind = COST_UNSET;
    }
    if (smooth_deferred == 0) {
        // L * L entries, whatever the pixel count: 8 labels give 64.
        m_smooth_table = PersistentHeap::allocateArray<EnergyValue>(l * l);
        if (!m_smooth_table) failConstruction("Not enough memory");
        for (size_t i = 0; i < l * l; ++i) m_smooth_table[i] = 0;
        m_smooth_kind = COST_TABLE;
    } else {
        m_smooth_kind = COST_UNSET;
    }
    allocateWorkArrays();
    srand(static_cast<unsigned>(time(nullptr)));
    // Set only after every allocation has succeeded, so isValid() is false for an object whose
    // construction was refused.
    m_magic = kMagic;
    // Until here every block was call-scoped: a construction that the host
    // ended at an allocation left nothing persistent behind.
    if (!PersistentHeap::staging()) makePersistent();
}

void Lumora::allocateWorkArrays() {
    m_pixel_var = PersistentHeap::allocateArray<int32_t>(static_cast<size_t>(m_num_pixels));
    m_label_order = PersistentHeap::allocateArray<int32_t>(static_cast<size_t>(m_num_labels));
    // Both arrays are checked before either is filled; on a refusal, releaseOwned releases
    // whichever one was allocated.
    if (!m_pixel_var || !m_label_order) failConstruction("Not enough memory");
    // The label order starts as the identity 0..L-1, and m_pixel_var starts at -1, the value the
    // moves expect between moves.
    for (int32_t i = 0; i < m_num_labels; ++i) m_label_order[i] = i;
    for (int32_t p = 0; p < m_num_pixels; ++p) m_pixel_var[p] = -1;
}

void Lumora::failConstruction(const char* message) {
    // Releases before reporting, because the report ends the call and nothing after it runs.
    releaseOwned();
    reportError(true, message);
}

void Lumora::releaseOwned() {
    // Cleared first, so the object reads as invalid from the start of the teardown.
    m_magic = 0;
    PersistentHeap::release(m_data_table);
    PersistentHeap::release(m_smooth_table);
    PersistentHeap::release(m_pair_weights);
    PersistentHeap::release(m_label_costs);
    if (m_owns_labels) PersistentHeap::release(m_labels);
    if (m_neighbours) {
        // The lists were placement-constructed, so each destructor runs explicitly, freeing that
        // list's blocks, before the raw array is released.
        for (int32_t p = m_num_pixels - 1; p >= 0; --p) m_neighbours[p].~LinkedBlockList();
        PersistentHeap::release(m_neighbours);
    }
    releaseNeighbourRecords(m_record_chunks);
    PersistentHeap::release(m_label_order);
    PersistentHeap::release(m_pixel_var);
    if (m_reuse) m_reuse->release();
    m_reuse = nullptr;
    m_data_table = m_smooth_table = m_pair_weights = m_label_costs = nullptr;
    // m_label_counts points inside the m_label_costs block, so it is cleared without a release of
    // its own.
    m_label_counts = nullptr;
    m_labels = nullptr;
    m_owns_labels = false;
    m_neighbours = nullptr;
    m_record_chunks = nullptr;
    m_label_order = m_pixel_var = nullptr;
}

// Sums the size each allocation was requested with, plus one ListBlock for each block in each
// chain; for example, 10 pixels and 3 labels with 4-byte costs add 120 bytes of data table.
size_t Lumora::ownedBytes() const {
    const size_t n = static_cast<size_t>(m_num_pixels);
    const size_t l = static_cast<size_t>(m_num_labels);
    auto bytes = [](size_t b) { return b ? b : 1; };  // the heap serves 0 bytes as 1
    size_t total = sizeof(Lumora);
    if (m_owns_labels && m_labels) total += bytes(n * sizeof(int32_t));
    if (m_data_table) total += bytes(n * l * sizeof(EnergyValue));
    if (m_smooth_table) total += bytes(l * l * sizeof(EnergyValue));
    if (m_pair_weights) total += bytes(static_cast<size_t>(gridStepCount()) * n * sizeof(EnergyValue));
    if (m_label_costs) total += bytes(l * (sizeof(EnergyValue) + sizeof(int32_t)));
    // Counts the array of lists here and, in the loop below, every block of every list.
    if (m_neighbours) total += bytes(n * sizeof(LinkedBlockList));
    if (m_neighbours)
        for (int32_t p = 0; p < m_num_pixels; ++p)
            for (const ListBlock* b = m_neighbours[p].head(); b; b = b->next) total += sizeof(ListBlock);
    total += neighbourRecordBytes(m_record_chunks);
    if (m_label_order) total += bytes(l * sizeof(int32_t));
    if (m_pixel_var) total += bytes(n * sizeof(int32_t));
    if (m_reuse) total += m_reuse->ownedBytes();
    return total;
}

int32_t Lumora::gridStepCount() const { return m_grid_graph ? gridSteps(m_connectivity) : 0; }

// On a general graph only dims[0] and dims[1] are written. A 640 by 480 2-D grid gives {640, 480,
// 1} and returns 2.
int32_t Lumora::labelShape(int32_t dims[3]) const {
    if (!m_grid_graph) {
        dims[0] = 1;
        dims[1] = m_num_pixels;
        return 2;
    }
    dims[0] = m_width;
    dims[1] = m_height;
    dims[2] = m_depth;
    return isVolume() ? 3 : 2;
}

size_t Lumora::keptFlowBytesPerLabel() const {
    // A grid's kept-flow size comes from the grid solver; a general graph's depends on its pixel
    // count and pair terms.
    if (m_grid_graph) return gridKeptBytes();
    return keptGraphBytes(m_num_pixels, countPairTerms());
}

size_t Lumora::reuseBytesFor() const {
    // Only a general graph's kept flows share a pairs block, which is counted once beside the
    // per-label flows.
    const size_t shared = m_grid_graph ? 0 : keptGraphPairsBytes(m_num_pixels, countPairTerms());
    return MoveReuse::bytesFor(m_num_pixels, m_num_labels, keptFlowBytesPerLabel(), shared);
}

// Granted only where every result stays that of plain moves: labels the
// object alone writes (a caller's labelling can change behind its back),
// labels that fit a kept flow's snapshot, a grid whose pair terms a kept
// flow can number, and a budget the whole state fits.
void Lumora::setReuse(bool on, double budget_bytes) {
    // Any earlier reuse is dropped first, so every refusal below leaves plain moves.
    if (m_reuse) m_reuse->release();
    m_reuse = nullptr;
    if (!on || !m_owns_labels || m_num_labels > MoveReuse::kMaxLabels) return;
    if (m_grid_graph && !GridBlocks::shapeFor(m_width, m_height, m_depth, isVolume()).fits()) return;
    if (!dataFitsKeptFlows() || !smoothnessFitsKeptFlows()) return;
    const size_t needed = reuseBytesFor();
    // A needed size of SIZE_MAX is refused. The negated comparison refuses a NaN budget as well as
    // one below the need.
    if (needed == SIZE_MAX || !(static_cast<double>(needed) <= budget_bytes)) return;
    // Null when the system refuses the memory: the object does without.
    m_reuse = MoveReuse::create(m_num_pixels, m_num_labels, keptFlowBytesPerLabel(), budget_bytes);
}

void Lumora::forgetKept() {
    if (m_reuse) m_reuse->forgetAll();
}

bool Lumora::dataFitsKeptFlows() const {
    // Only a table is scanned; function costs pass unchecked. The negated comparison also fails
    // NaN costs.
    if (m_data_kind != COST_TABLE) return true;
    const size_t count = static_cast<size_t>(m_num_pixels) * static_cast<size_t>(m_num_labels);
    for (size_t i = 0; i < count; ++i)
        if (!(std::fabs(m_data_table[i]) <= kKeptCostLimit)) return false;
    return true;
}

bool Lumora::smoothnessFitsKeptFlows() const {
    if (m_smooth_kind != COST_TABLE) return true;
    // The weight starts at 1, which covers the unweighted grid's face and diagonal weights of at
    // most 1; a table entry of 3 with a largest weight of 2 is checked as 6.
    double weight = 1;
    if (m_weighted_grid) {
        const size_t count = static_cast<size_t>(gridStepCount()) * static_cast<size_t>(m_num_pixels);
        for (size_t i = 0; i < count; ++i) weight = std::fmax(weight, std::fabs(m_pair_weights[i]));
    } else if (!m_grid_graph) {
        for (const NeighbourRecordChunk* c = m_record_chunks; c; c = c->next)
            for (int k = 0; k < c->used; ++k) weight = std::fmax(weight, std::fabs(c->records[k].weight));
    }
    const size_t count = static_cast<size_t>(m_num_labels) * static_cast<size_t>(m_num_labels);
    for (size_t i = 0; i < count; ++i)
        if (!(std::fabs(static_cast<double>(m_smooth_table[i])) * weight <= kKeptCostLimit)) return false;
    return true;
}

void Lumora::dropReuseUnless(bool fits) {
    // Keeps reuse when the check passed or when none is active; otherwise it releases reuse so
    // later moves run plain.
    if (fits || !m_reuse) return;
    m_reuse->release();
    m_reuse = nullptr;
}
