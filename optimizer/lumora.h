// Lumora: one multi-label energy problem and its current labelling.
//
// A problem is a set of pixels (a grid: width by height by depth pixels
// whose neighbours follow from their index, grid_neighbourhood.h, or a
// general graph whose neighbour pairs are added one by one),
// a number of labels L, a data cost per pixel and label, a smoothness cost
// per neighbour pair and pair of labels, and optionally a cost per label,
// paid once by a labelling that uses the label at all. The energy of a
// labelling is the sum of the three (dataEnergy + smoothnessEnergy +
// labelCostEnergy); the expansion and swap moves lower it, each move solved
// exactly as one minimum cut.
//
// Invariants once construction has finished (m_magic == kMagic):
// - every label lies in 0..L-1 (labels are only written through checked
//   paths: construction, setAllLabels, the moves);
// - a cost kind is COST_UNSET only while its deferred argument was nonzero
//   and no setter has run; it moves from COST_UNSET to another kind once and
//   never back;
// - a cost table exists exactly when its kind is COST_TABLE, and the object
//   owns it; the pair weights exist exactly when m_weighted_grid;
// - the object owns everything it points to (tables, weights, neighbour
//   lists and their records, label order, m_pixel_var) and its labelling when
//   m_owns_labels; a caller's labelling is written in place, never released.
// - between moves every m_pixel_var entry is -1: the moves use it as their
//   per-pixel scratch and write -1 back before they return or refuse (and
//   before the solve), and a move that the host ends inside it (refused
//   memory, an engine failure, an interrupt) has it put back by its
//   ScratchReset guard.
// - m_label_costs is null or holds L finite costs >= 0, at least one of
//   them > 0; m_label_counts is scratch that holds the pixels per label only
//   right after countLabels().
// Every precondition is checked and reported through reportError; the object
// is usable again after any refused call. All memory is PersistentHeap's; a
// block becomes persistent only once the operation that owns it completes,
// so a call that the host ends at any allocation leaves no persistent block
// that the object does not own. What reuse keeps is optional memory, which
// the object owns from the moment it is allocated (persistent_heap.h).
#ifndef LABRIX_OPTIMIZER_LUMORA_H
#define LABRIX_OPTIMIZER_LUMORA_H

#include <cstddef>
#include <cstdint>

#include "optimizer/linked_block_list.h"
#include "allocation/persistent_heap.h"
#include "optimizer/report_error.h"

typedef float EnergyValue;

enum CostKind : int32_t { COST_TABLE = 0, COST_PIXEL_FN = 1, COST_COORD_FN = 2, COST_UNSET = 3 };

typedef EnergyValue (*DataCostFn)(int32_t pixel, int32_t label);
typedef EnergyValue (*DataCostFnXY)(int32_t x, int32_t y, int32_t label);
typedef EnergyValue (*SmoothCostFn)(int32_t pixel1, int32_t pixel2, int32_t label1, int32_t label2);
typedef EnergyValue (*SmoothCostFnXY)(int32_t x, int32_t y, int32_t label1, int32_t label2);

// One end of a general-graph neighbour pair: the other pixel and the weight.
struct NeighbourRecord {
    int32_t pixel;
    EnergyValue weight;
};

// Records are handed out from chunks the object owns, so adding a pair costs
// no allocation of its own and the records go with the object.
struct NeighbourRecordChunk;

// What the moves read of an object (optimizer/term_builders.h).
struct MoveCosts;
class MoveWorkspace;
struct GridBlocks;
class LabelBuckets;
class MoveReuse;
class ChangeRecorder;
struct KeptGraphPairs;
struct CostFunctionMoves;
class KeptRecords;

class Lumora {
public:
    // The object itself is PersistentHeap memory. A refused allocation ends
    // the call ("Not enough memory") instead of returning null, so this
    // operator is not noexcept: a host error may pass through it.
    static void* operator new(size_t bytes);
    static void operator delete(void* p) noexcept { PersistentHeap::release(p); }

    static const uint32_t kMagic = 0xabcd0123u;
    static const int32_t kDefaultMaxIterations = 1000000000;

    // Grid of width * height pixels, four-connected, every label 0.
    Lumora(int32_t width, int32_t height, int32_t num_labels, int32_t data_deferred, int32_t smooth_deferred);
    // Grid of width * height * depth pixels, every label 0: a 2-D grid
    // (depth 1) with connectivity 4 or 8, or a volume with connectivity 6,
    // 18 or 26 (grid_neighbourhood.h).
    Lumora(int32_t width, int32_t height, int32_t depth, int32_t connectivity, int32_t num_labels,
           int32_t data_deferred, int32_t smooth_deferred);
    // Grid working on the caller's labelling (every label tested, not copied).
    Lumora(int32_t* labels, int32_t width, int32_t height, int32_t num_labels, int32_t data_deferred,
           int32_t smooth_deferred);
    // General graph of num_pixels pixels, every label 0.
    Lumora(int32_t num_pixels, int32_t num_labels, int32_t data_deferred, int32_t smooth_deferred);
    // General graph working on the caller's labelling.
    Lumora(int32_t* labels, int32_t num_pixels, int32_t num_labels, int32_t data_deferred,
           int32_t smooth_deferred);
    ~Lumora();
    Lumora(const Lumora&) = delete;
    Lumora& operator=(const Lumora&) = delete;

    void setRandomLabelOrder(bool flag) { m_random_order = flag; }
    // Gives the label shuffle a generator of the object's own, started from
    // seed: the shuffle then repeats for the same seed whatever other objects
    // or other users of rand() do. Without it the shuffle draws from the C
    // library's rand(), seeded from the time at construction.
    void setShuffleSeed(uint64_t seed);
    bool seeded() const { return m_seeded; }
    // Progress of a pass: with on, a pass that has run afterSeconds prints
    // how far it got through its labels (label pairs) from then on, at most
    // every kProgressInterval seconds, and once more when it ends.
    void setProgressReport(bool on, double afterSeconds);
    bool progressReport() const { return m_progress_on; }
    // Reuse between moves (move_reuse.h): each label's expansion move
    // resumes from the flow it ended with, and moves whose inputs did not
    // change since they last ran are skipped; results are those of plain
    // moves. on = true asks for it within budget_bytes for the whole kept
    // state; it is granted only when that fits (reuseBytesFor), the object
    // owns its labelling and has at most 2^24 labels, and the system gives
    // the memory of its log; otherwise, and with on = false, every move is
    // built and solved from scratch. Changing costs or neighbours afterwards
    // drops what was kept. What reuse keeps is optional memory
    // (persistent_heap.h): when the system refuses it later, the object
    // drops its kept flows and runs plain expansion moves, with the same
    // results; no call ends for it.
    void setReuse(bool on, double budget_bytes);
    bool reuseActive() const { return m_reuse != nullptr; }
    // Bytes the whole kept state of this object would take, and the bytes
    // of one label's kept flow.
    size_t reuseBytesFor() const;
    size_t keptFlowBytesPerLabel() const;
    // The drivers also stop after a pass that lowered the total energy by
    // at most tolerance times its magnitude before the pass (0: only a pass
    // that does not lower it stops them).
    void setTolerance(double tolerance) { m_tolerance = tolerance > 0 ? tolerance : 0; }
    double tolerance() const { return m_tolerance; }
    // Threads a fresh grid expansion move may use (gridflow/parallel_solve.h),
    // 1 .. kMostThreads; 0 sets the default, the processors this process may
    // run on. A move of fewer than parallelMinPixels() pixels runs on one
    // (below that size a second thread gains nothing, measured); every
    // other move, and every move on a general graph, runs on the calling
    // thread. The labels do not depend on the count (exactly so with
    // integer costs).
    static constexpr int32_t kMostThreads = 64;
    void setThreads(int32_t threads);
    int32_t threads() const { return m_threads; }
    static int32_t defaultThreads();
    // For tests: the smallest grid a move splits (default kParallelMinPixels).
    static constexpr int32_t kParallelMinPixels = 100000;
    void setParallelMinPixels(int32_t pixels) { m_parallel_min_pixels = pixels; }
    int32_t parallelMinPixels() const { return m_parallel_min_pixels; }
    static constexpr double kProgressInterval = 10.0;
    static constexpr double kDefaultProgressAfter = 3.0;
    int32_t numPixels() const { return m_num_pixels; }
    int32_t numLabels() const { return m_num_labels; }
    // The shape of the label output: [1 N] on a general graph, [X Y] on a
    // 2-D grid, [X Y Z] on a volume; returns the number of dimensions.
    int32_t labelShape(int32_t dims[3]) const;
    bool isValid() const { return m_magic == kMagic; }

    // ---- cost terms (a cost is attached once) ----
    // A smoothness cost is read in one orientation by the energy and by
    // every move: on a grid the pair's first pixel is the smaller index
    // (left, upper, front), on a general graph the larger index. A table
    // entry l1 * L + l2 has l1 on the first pixel and is multiplied by the
    // pair's weight (a weight is the first pixel's; unweighted grids weigh a
    // face pair 1, an edge diagonal 1/sqrt(2), a corner diagonal 1/sqrt(3));
    // a pixel function is called (second, first, label of second, label of
    // first) on a grid and (smaller, larger, its label, its label) on a
    // graph, and forms the whole cost, weights playing no part; a coordinate
    // function gets the first pixel's coordinates and (label of second,
    // label of first). Asymmetric costs are therefore optimized as reported.
    // The cost functions (the setters taking functions) are compiled in
    // optimizer/cost_functions/, with the moves they need: the native build
    // (tests, benchmarks) has them; the host builds, whose modules build
    // tables only, carry the tables alone.
    void setData(const EnergyValue* table);  // N * L entries, index p * L + l
    // Takes over a filled table from PersistentHeap::allocateArray instead
    // of copying it, so that building an object never holds two copies of
    // the largest table. The block is kept like a copy would be. Unlike
    // setData's argument it is label-major, as the object keeps it: the
    // cost of pixel p at label l is entry l * N + p.
    void adoptData(EnergyValue* table);
    void setData(DataCostFn fn);
    void setData(DataCostFnXY fn);           // 2-D grid only
    void setSmoothness(const EnergyValue* table);  // L * L entries, index l1 * L + l2
    void setSmoothness(const EnergyValue* table, const EnergyValue* horz_weights,
                       const EnergyValue* vert_weights);  // 2-D four-connected grid, N weights each
    // One weight per pixel and step: pair_weights[k * N + p] weighs pair k
    // of pixel p (grid only, gridSteps() * N weights).
    void setSmoothness(const EnergyValue* table, const EnergyValue* pair_weights);
    // Takes over a filled block of pair weights from
    // PersistentHeap::allocateArray (as adoptData takes the data table), so
    // that building an object never holds two copies of them; a refused
    // call releases it.
    void adoptSmoothness(const EnergyValue* table, EnergyValue* pair_weights);
    void setSmoothness(SmoothCostFnXY fn_horz, SmoothCostFnXY fn_vert);  // 2-D four-connected grid only
    void setSmoothness(SmoothCostFn fn);
    // Per-entry filling of the tables made for a zero deferred argument.
    void setDataCost(int32_t pixel, int32_t label, EnergyValue cost);
    void setSmoothCost(int32_t label1, int32_t label2, EnergyValue cost);

    // ---- label costs (label_costs.cpp) ----
    // h(l) >= 0 for each label l, paid once by a labelling in which at least
    // one pixel has label l. costs: L values, each finite and >= 0, or null
    // (as all zero): no label costs. A refused array (a value that is not
    // finite or is negative, named in the message) changes nothing. Every
    // later move minimizes the energy with the new costs; the moves' skip
    // records are dropped when the costs change, the kept flows stay (they
    // never hold label-cost terms, see expansion_move.cpp).
    void setLabelCosts(const EnergyValue* costs);
    bool hasLabelCosts() const { return m_label_costs != nullptr; }
    const EnergyValue* labelCosts() const { return m_label_costs; }  // null: none

    // ---- new costs on a live object (cost_updates.cpp) ----
    // Each replaces costs of a table cost and keeps the labelling: the
    // energies read the new costs at once, and every later move gives the
    // labels a new object with the new costs, started from the same
    // labelling, gives (to the bit when costs and weights are integers).
    // Every check comes before the first change, so a refused update
    // changes nothing. Data costs keep what reuse holds, brought up to date
    // in time proportional to the pixels and labels changed; the other
    // updates drop every kept flow and skip record (unless no value
    // changes). Values beyond what kept flows accept drop reuse, as the
    // setters do.
    // Pixel pixels[k] takes the L costs costs[k * L .. k * L + L - 1] (a
    // pixel listed twice takes its last row); the range form gives pixel
    // first + k row k.
    void updateDataCosts(const int32_t* pixels, int32_t count, const EnergyValue* costs);
    void updateDataRange(int32_t first, int32_t count, const EnergyValue* costs);
    void updateSmoothness(const EnergyValue* table);  // L * L entries, index l1 * L + l2
    // A grid's weights, laid out as setSmoothness(table, pair_weights)
    // takes them; an unweighted grid becomes weighted.
    void updatePairWeights(const EnergyValue* pair_weights);
    // A general graph's pairs in the order setNeighbors added them (pixel1
    // and pixel2 as given), and their new weights in that order.
    size_t neighbourPairCount() const;
    void neighbourPairs(int32_t* pixel1, int32_t* pixel2) const;
    void updateNeighbourWeights(const EnergyValue* weights);

    // ---- neighbourhoods (general graph only) ----
    void setNeighbors(int32_t pixel1, int32_t pixel2, EnergyValue weight);
    void setNeighbors(int32_t pixel1, int32_t pixel2);

    // ---- energies of the current labelling ----
    EnergyValue dataEnergy();
    EnergyValue smoothnessEnergy();
    // The label costs of the labels in use, summed in label order.
    EnergyValue labelCostEnergy();
    // (data + smoothness) + label costs, each sum rounded.
    EnergyValue totalEnergy();

    // ---- labels ----
    void setAllLabels(const int32_t* labels);  // N labels, each tested
    void exportLabels(int32_t* out) const;     // N labels

    // ---- moves and their drivers ----
    EnergyValue expansion(int32_t maxIterations);
    EnergyValue expansion() { return expansion(kDefaultMaxIterations); }
    EnergyValue expansionPass();
    EnergyValue expandOnLabel(int32_t label);
    EnergyValue expandOnLabelAt(int32_t alpha, const int32_t* pixels, int32_t count);
    void scrambleLabelOrder();
    EnergyValue swap(int32_t maxIterations);
    EnergyValue swap() { return swap(kDefaultMaxIterations); }
    EnergyValue swapPass();
    EnergyValue swapLabels(int32_t alpha, int32_t beta);
    void expansionMove(int32_t alpha);
    void swapMove(int32_t alpha, int32_t beta);

    // ---- read access for the gateway, the creation module and tests ----
    bool isGrid() const { return m_grid_graph; }
    int32_t width() const { return m_width; }
    int32_t height() const { return m_height; }
    int32_t depth() const { return m_depth; }
    int32_t connectivity() const { return m_connectivity; }
    // A volume: a 3-D grid (connectivity 6, 18 or 26), whatever its depth.
    bool isVolume() const { return m_grid_graph && m_connectivity != 4 && m_connectivity != 8; }
    // The forward steps of the grid's neighbourhood (grid_neighbourhood.h).
    int32_t gridStepCount() const;
    CostKind dataKind() const { return m_data_kind; }
    CostKind smoothKind() const { return m_smooth_kind; }
    bool randomOrder() const { return m_random_order; }
    bool weightedGrid() const { return m_weighted_grid; }
    const int32_t* labels() const { return m_labels; }
    const int32_t* labelOrder() const { return m_label_order; }
    const int32_t* pixelVar() const { return m_pixel_var; }
    // Makes the object and every block it owns persistent. A constructor
    // does it when it completes, unless a PersistentHeap::Staging scope is
    // open: the creation module then calls it once the object is complete.
    void makePersistent();
    // Bytes of memory the object owns, itself and its optional memory
    // included (walks the neighbour lists: for tests and diagnostics, not
    // for hot paths).
    size_t ownedBytes() const;

private:
    void initFields();
    void initGrid(int32_t width, int32_t height, int32_t depth, int32_t connectivity, int32_t num_labels);
    void initGeneralGraph(int32_t num_pixels, int32_t num_labels);
    void allocateLabels();
    void adoptLabels(int32_t* labels);
    void commonInit(int32_t data_deferred, int32_t smooth_deferred);
    void allocateWorkArrays();
    // Releases what the object owns; used by destruction and by a
    // construction that fails part-way, so that nothing is left behind.
    void releaseOwned();
    void failConstruction(const char* message);
    NeighbourRecord* newRecord(int32_t pixel, EnergyValue weight);
    // Refuses an unset data or smoothness cost with the pass messages.
    void checkCostsSet();
    // The passes of a driver share one workspace, so a run allocates (and
    // the system maps) its moves' blocks once, not once per pass.
    // A pass returns the total energy after it; before, when given, is the
    // energy it started from (energyAfterPass).
    EnergyValue runPasses(int32_t maxIterations, EnergyValue (Lumora::*pass)(MoveWorkspace&, const EnergyValue*));
    EnergyValue expansionPass(MoveWorkspace& workspace, const EnergyValue* before);
    EnergyValue swapPass(MoveWorkspace& workspace, const EnergyValue* before);
    EnergyValue energyAfterPass(uint64_t serial, const EnergyValue* before);
    // The draw of the label shuffle: the object's generator when seeded,
    // rand() otherwise.
    int32_t drawLabel();
    // The progress hook the pass loops call after each move; cheap (one
    // clock read) when it prints nothing.
    void startProgress(const char* pass, const char* unit, int64_t total);
    void noteProgress(int64_t done);
    void finishProgress(int64_t done);
    // The moves' read-only view of the costs and the labelling.
    void fillMoveCosts(MoveCosts& costs);
    // The moves, building in memory their pass shares (move_workspace.h);
    // the public forms make a workspace for the one move.
    void expansionMove(int32_t alpha, MoveWorkspace& workspace);
    // The expansion move resumed from alpha's kept flow (resumed_expansion.cpp);
    // false, with the kept flow dropped and nothing else changed, when the
    // move must be built afresh instead (a term it cannot keep).
    bool resumedExpansionMove(int32_t alpha, MoveWorkspace& workspace);
    // label_terms: the move has label-cost terms that are not constant
    // (expansionHasLabelTerms, whose counts the move then reads); it is
    // built for the engine, with their auxiliary nodes.
    void plainExpansionMove(int32_t alpha, MoveWorkspace& workspace, bool label_terms);
    // Fills m_label_counts with the pixels of each label.
    void countLabels();
    // Whether the expansion move on alpha has label-cost terms that depend
    // on its variables: a label other than alpha with a cost > 0 in use
    // (all its pixels may leave it), or alpha with a cost > 0 in use by no
    // pixel. Leaves m_label_counts filled when the object has label costs.
    bool expansionHasLabelTerms(int32_t alpha);
    // The expansion move on a grid through the grid solver
    // (grid_expansion.cpp), plain or resumed from alpha's kept flow; false,
    // with no label changed, where it does not apply (costs other than
    // tables within the range kept flows accept) or meets a term that is not
    // regular.
    bool gridSolverApplies();
    bool plainGridExpansionMove(int32_t alpha, MoveWorkspace& workspace);
    bool resumedGridExpansionMove(int32_t alpha, MoveWorkspace& workspace);
    // Bytes of one label's kept flow on a grid: the grid solver's records.
    size_t gridKeptBytes() const;
    // The threads of the next fresh grid solve.
    uint32_t solveThreads() const;
    // A weighted grid's weights in the grid solver's node order, or null.
    const EnergyValue* nodeWeights(MoveWorkspace& workspace, const GridBlocks& blocks) const;
    // Forgets everything kept (costs changed).
    void forgetKept();
    // The two forms of updateDataCosts, checked (pixels null: the range).
    void updateDataRows(const int32_t* pixels, int32_t first, int32_t count, const EnergyValue* costs);
    // What a data-cost change at pixel p to row drops of the skip records
    // and shifts in the kept flows (cost_updates.cpp).
    struct DataChangeNotes {
        bool begun;            // the update's cost change event has begun
        int32_t own_dropped;   // the label whose own-cost records were dropped last; -1: none
    };
    void noteDataChange(int32_t p, const EnergyValue* row, KeptRecords& records, DataChangeNotes& notes);
    // After the smoothness table or weights changed.
    void smoothnessChanged();
    // Whether every value a move can read from the tables (a smoothness
    // entry times the largest weight) is within what kept flows accept;
    // reuse is granted only then, and dropped when a setter breaks it.
    bool dataFitsKeptFlows() const;
    bool smoothnessFitsKeptFlows() const;
    void dropReuseUnless(bool fits);
    // The pair terms of a general graph (a pair listed twice counts twice,
    // a pixel paired with itself not at all), and the block a general
    // graph's kept flows share (kept_graph_flow.h), optional memory that
    // the caller attaches at once; null when the system refuses it.
    size_t countPairTerms() const;
    KeptGraphPairs* buildKeptGraphPairs() const;
    // buckets: the pass's lists of the pixels of each label, which the move
    // uses and keeps up to date; null for a move outside a pass.
    void swapMove(int32_t alpha, int32_t beta, MoveWorkspace& workspace, LabelBuckets* buckets);
    void solveSwapMove(int32_t alpha, int32_t beta, MoveWorkspace& workspace, LabelBuckets* buckets);
    // Checks of the subset expansion; they change nothing they do not undo.
    void checkSubsetIndices(const int32_t* pixels, int32_t count);

    EnergyValue gridSmoothnessEnergy();
    template <class Nbh>
    EnergyValue gridSmoothnessEnergyOf();
    EnergyValue graphSmoothnessEnergy();

    // Fields in the order of the object's layout; m_magic stays first.
    uint32_t m_magic;
    int32_t m_num_labels;
    int32_t m_width;
    int32_t m_height;
    int32_t m_num_pixels;
    int32_t m_depth;         // 1 for a 2-D grid
    int32_t m_connectivity;  // 4, 8, 6, 18 or 26 on a grid
    int32_t* m_labels;
    CostKind m_data_kind;
    CostKind m_smooth_kind;
    bool m_random_order;
    bool m_grid_graph;
    bool m_weighted_grid;
    int32_t m_data_deferred;
    int32_t m_smooth_deferred;
    bool m_owns_labels;
    // Label-major (entry l * N + p): a move reads one label's costs for
    // many pixels, and this way they are one sequential run.
    EnergyValue* m_data_table;
    EnergyValue* m_smooth_table;
    // Weighted grid: pair k of pixel p weighs m_pair_weights[k * N + p]
    // (k = 0 the pair along x, 1 along y, then the rest of the steps).
    EnergyValue* m_pair_weights;
    // Label costs: L values, then L counts (m_label_counts), in one block;
    // null when the object has none.
    EnergyValue* m_label_costs;
    int32_t* m_label_counts;
    LinkedBlockList* m_neighbours;
    int32_t* m_label_order;
    int32_t* m_pixel_var;
    DataCostFn m_data_fn;
    DataCostFnXY m_data_fn_xy;
    SmoothCostFnXY m_smooth_fn_horz;
    SmoothCostFnXY m_smooth_fn_vert;
    SmoothCostFn m_smooth_fn;
    // The moves compiled for cost functions, set with the first cost
    // function (cost_functions/cost_function_setters.cpp); null otherwise.
    const CostFunctionMoves* m_function_moves;
    NeighbourRecordChunk* m_record_chunks;
    bool m_seeded;
    uint64_t m_rng_state;  // the shuffle's own generator (splitmix64) when m_seeded
    bool m_progress_on;
    double m_progress_after;
    // The running pass's progress: its kind, what its moves go through and
    // how many, its start and the time of its last line (steady-clock
    // seconds; < 0: none yet).
    const char* m_progress_pass;
    const char* m_progress_unit;
    int64_t m_progress_total;
    double m_progress_start;
    double m_progress_last;
    MoveReuse* m_reuse;  // null: plain moves
    // Whether both tables (the smoothness times its largest weight) are
    // within the range kept flows accept: 1 yes, 0 no, -1 not known yet
    // (worked out at the first move that asks, again after a table changes).
    int8_t m_tables_fit;
    double m_tolerance;
    int32_t m_threads;
    int32_t m_parallel_min_pixels;

    friend class ChangeRecorder;
};

#endif
