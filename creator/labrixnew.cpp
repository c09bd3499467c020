// labrixnew: builds a Labrix optimizer object and returns its handle.
//
// Usage (D and S real single or double; costs become 32-bit floats):
//   h = labrixnew(D, S)           grid: D is L-by-W-by-H (L-by-W: height 1),
//                                 D(l+1, x+1, y+1) = cost of label l at (x, y);
//                                 an L-by-W-by-H-by-Z D is a volume
//   h = labrixnew(D, S, HW, VW)   weighted grid: HW, VW are W-by-H; HW(x+1, y+1)
//                                 weighs (x, y)-(x+1, y), VW(x+1, y+1) weighs
//                                 (x, y)-(x, y+1)
//   h = labrixnew(D, S, G)        general graph of N = size(D, 2) pixels; G is
//                                 N-by-N (sparse or full): each pair i < j with
//                                 G(i, j) or G(j, i) nonzero is one pair
//   ... , 'Labels', labels        initial labelling, N integers 0..L-1
//   ... , 'RandomOrder', flag     shuffle the label order every pass (default)
//   ... , 'Seed', n               the shuffle from a generator of the object's
//                                 own, started at n (0..2^53): repeatable runs
//   ... , 'Reuse', flag           moves resume and skip (default true)
//   ... , 'ReuseMemory', bytes    the budget of what reuse keeps (default: a
//                                 quarter of the memory available now)
//   ... , 'Tolerance', t          the drivers also stop after a pass that
//                                 lowered the energy by at most t of it
//   ... , 'Connectivity', c       4 (default) or 8 on a 2-D grid, 6 (default),
//                                 18 or 26 on a volume
//   ... , 'Weights', Wt           W-by-H(-by-Z)-by-K: Wt(x+1, y+1, z+1, k)
//                                 weighs pair k of pixel (x, y, z), k over the
//                                 K forward steps (grid_neighbourhood.h)
//   ... , 'Threads', n            threads of a grid move's solve (default 0:
//                                 the processors this process may use, under
//                                 MATLAB at most maxNumCompThreads)
//   ... , 'LabelCost', h          a vector of L costs >= 0: h(l+1) is paid once
//                                 when some pixel has label l
// S is L-by-L: S(a+1, b+1) is the cost of a pair whose first pixel has label
// a and second pixel label b (the first pixel is the smaller index). Pixel
// (x, y, z) has index x + W * (y + H * z).
//
// Sections: argument split, checks (every array is read and checked before
// any object exists), building, the handle output. A refused call allocates
// nothing persistent, and neither does a build that fails part-way.
//
// Memory: a D that the object could not hold is refused from its shape,
// before anything is read. D is converted in one pass straight into the
// block the object adopts as its data table, so the peak beyond the
// caller's arrays is the object's own tables and the readers' small
// scratch. A smoothness table that a move could refuse is reported by the
// warning Labrix:new:nonRegular before the object is built.

#include "creator/available_memory.h"
#include "creator/creator_inputs.h"
#include "gridflow/grid_neighbourhood.h"
#include "optimizer/handle_table.h"
#include "optimizer/lumora.h"
#include "optimizer/module_lifetime.h"

namespace {

// When S fits D's last dimension and not its first, D was likely given
// image-shaped (labels last): the permute that makes it L-by-... .
const char* labelsLastHint(const mxArray* D, const mxArray* S) {
    const mwSize dims = mxGetNumberOfDimensions(D);
    const mwSize* size = mxGetDimensions(D);
    const size_t L = static_cast<size_t>(mxGetM(S));
    if (mxGetNumberOfDimensions(S) != 2 || static_cast<size_t>(mxGetN(S)) != L) return "";
    if (static_cast<size_t>(size[0]) == L || static_cast<size_t>(size[dims - 1]) != L) return "";
    if (dims == 2) return "; D looks N-by-L (labels last): use D.'";
    if (dims == 3) return "; D looks W-by-H-by-L (labels last): use permute(D, [3 1 2])";
    if (dims == 4) return "; D looks W-by-H-by-Z-by-L (labels last): use permute(D, [4 1 2 3])";
    return "";
}

struct Options {
    const mxArray* labels = nullptr;
    bool randomOrder = true;
    bool seeded = false;
    uint64_t seed = 0;
    bool reuse = true;
    bool budgeted = false;
    double reuseMemory = 0;
    double tolerance = 0;
    const mxArray* connectivity = nullptr;
    const mxArray* weights = nullptr;
    int32_t threads = 0;
    const mxArray* labelCost = nullptr;
};

const char* const kOptionList =
    "the options are 'Labels', 'RandomOrder', 'Seed', 'Reuse', 'ReuseMemory', 'Tolerance', 'Connectivity', "
    "'Weights', 'Threads' and 'LabelCost'";

const char* const kOptionNames[] = {"Labels",       "Seed",    "RandomOrder", "Reuse",    "ReuseMemory", "Tolerance",
                                    "Connectivity", "Weights", "Threads",     "LabelCost"};
const int kOptionCount = static_cast<int>(sizeof kOptionNames / sizeof *kOptionNames);

// The option named by argument k (0-based): a char row vector that spells
// one of the names, without regard to case (matchName).
int readOptionName(const mxArray* a, int k) {
    const int n = matchName(a, kOptionNames, kOptionCount);
    if (n == -1) refuse("argument %d: expected an option name, a char row vector (%s)", k + 1, kOptionList);
    if (n < 0) refuse("unknown option '%s' (%s)", nameText(a).text, kOptionList);
    return n;
}

// Every option may be given once: a second one is refused, whichever its
// value, rather than one of the two silently winning.
Options readOptions(int first, int nrhs, const mxArray* prhs[]) {
    Options options;
    int givenAt[kOptionCount] = {};  // the 1-based argument that named each option; 0: not given
    for (int k = first; k < nrhs; k += 2) {
        const int which = readOptionName(prhs[k], k);
        if (givenAt[which])
            refuse("option '%s' is given twice (arguments %d and %d); give each option once", kOptionNames[which],
                   givenAt[which], k + 1);
        givenAt[which] = k + 1;
        if (k + 1 >= nrhs) refuse("option '%s' has no value", kOptionNames[which]);
        const mxArray* value = prhs[k + 1];
        switch (which) {
            case 0: options.labels = value; break;
            case 1:
                options.seeded = true;
                options.seed = readSeed(value);
                break;
            case 2: options.randomOrder = readFlag(value, "RandomOrder"); break;
            case 3: options.reuse = readFlag(value, "Reuse"); break;
            case 4:
                options.budgeted = true;
                options.reuseMemory = readNonNegative(value, "ReuseMemory", "a number of bytes", 9.007199254740992e15);
                break;
            case 5: options.tolerance = readNonNegative(value, "Tolerance", "a fraction of the energy", 1.0); break;
            case 6: options.connectivity = value; break;
            case 7: options.weights = value; break;
            case 8: options.threads = readThreads(value); break;
            default: options.labelCost = value; break;
        }
    }
    return options;
}

}  // namespace

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    attachThisModule();
    setRefusalIdentity("Labrix:new", "Interrupted: no object was built");
    if (nlhs > 1) refuse("labrixnew returns one output, the handle");

    // Positional arguments run up to the first option name.
    int positional = 0;
    while (positional < nrhs && !mxIsChar(prhs[positional])) ++positional;
    if (positional != 2 && positional != 3 && positional != 4)
        refuse("expected labrixnew(D, S), labrixnew(D, S, G) or labrixnew(D, S, HW, VW), then options "
               "(got %d array arguments)",
               positional);
    const bool generalGraph = positional == 3;
    const bool weighted = positional == 4;

    const ProblemShape shape = readShape(prhs[0], generalGraph);
    const size_t L = static_cast<size_t>(shape.labels);
    const size_t N = static_cast<size_t>(shape.pixels);
    if (N != 0 && L > SIZE_MAX / 4 / N) refuse("D is too large");
    // The options hold no memory until read, and the neighbourhood they
    // choose sizes what the object needs.
    const Options options = readOptions(positional, nrhs, prhs);
    int32_t connectivity = shape.volume ? 6 : 4;
    if (options.connectivity) {
        if (generalGraph) refuse("'Connectivity' is for grids; a general graph's neighbours are the pairs of G");
        connectivity = readConnectivity(options.connectivity, shape);
    }
    if (weighted && connectivity != 4)
        refuse("HW and VW weigh the pairs of a four-connected 2-D grid; for the %d-connected %s give 'Weights' "
               "instead",
               connectivity, shape.volume ? "volume" : "grid");
    if (options.weights && generalGraph)
        refuse("'Weights' weighs the pairs of a grid; a general graph's weights are the values of G");
    if (options.weights && weighted) refuse("give the weights either as HW, VW or as 'Weights', not both");
    const int32_t weightSteps = weighted ? 2 : options.weights ? gridSteps(connectivity) : 0;
    // The memory test comes before anything is read: it needs the shapes
    // only (the entries of a sparse G are counted without reading them).
    const mxArray* G = generalGraph ? prhs[2] : nullptr;
    const size_t graphEntries = G && mxIsSparse(G) && static_cast<size_t>(mxGetN(G)) == N && N != 0
                                    ? static_cast<size_t>(mxGetJc(G)[N])
                                    : 0;
    const size_t available = availableMemoryBytes();
    const double budget = options.budgeted ? options.reuseMemory : defaultReuseBudget(available);
    refuseIfItWillNotFit(creationBytes(shape, weightSteps, generalGraph, graphEntries,
                                       reuseStartBytes(shape, options.reuse, budget)),
                         available);
    // D goes straight into the block the object adopts: call-scoped until
    // the object is made persistent, so every refusal below frees it.
    EnergyValue* data = PersistentHeap::allocateArray<EnergyValue>(L * N);
    if (!data) refuse("Not enough memory to read D");
    readCostArray(prhs[0], "D", L * N, L, data);  // label-major, as the object keeps it
    const mxArray* S = prhs[1];
    if (mxGetNumberOfDimensions(S) != 2 || static_cast<size_t>(mxGetM(S)) != L ||
        static_cast<size_t>(mxGetN(S)) != L)
        refuse("S must be L-by-L = %d-by-%d, with L = size(D, 1) (got %s)%s", shape.labels, shape.labels,
               sizeText(S).text, labelsLastHint(prhs[0], S));
    const float* smooth = readCostArray(S, "S", L * L, L);
    // Like D, the weights go straight into the block the object adopts: HW
    // and VW are its steps 0 and 1.
    EnergyValue* pairWeights = nullptr;
    if (weightSteps) {
        pairWeights = PersistentHeap::allocateArray<EnergyValue>(static_cast<size_t>(weightSteps) * N);
        if (!pairWeights) refuse("Not enough memory to read %s", weighted ? "HW, VW" : "Weights");
        if (weighted) {
            readWeightArray(prhs[2], "HW", shape.width, shape.height, pairWeights);
            readWeightArray(prhs[3], "VW", shape.width, shape.height, pairWeights + N);
        } else {
            readPairWeights(options.weights, shape, connectivity, pairWeights);
        }
    }
    size_t pairCount = 0;
    const GraphPair* pairs = generalGraph ? readGraph(prhs[2], shape.pixels, pairCount) : nullptr;
    const int32_t* labels = options.labels ? readLabels(options.labels, shape.pixels, shape.labels) : nullptr;
    const float* labelCosts = options.labelCost ? readLabelCosts(options.labelCost, shape.labels) : nullptr;

    if (HandleTable::full())
        refuse("too many live objects (%u); close some with labrixgate(h, 'c')", HandleTable::kSlots);
    // Last before building: every refusal has been made, and a warning that
    // the host turns into an error still leaves nothing behind.
    // A grid of two pixels or more has a pair; one without pixels has none,
    // however long its sides.
    const bool hasPairs = generalGraph ? pairCount > 0 : shape.pixels > 1;
    if (hasPairs) warnIfNotRegular(smooth, shape.labels);

    // Building. Every check above has passed, so what can still fail is the
    // host refusing memory, which ends the call at that allocation (or, on a
    // host that returns null, through the object's own error). Inside the
    // Staging scope every block of the object stays call-scoped, so the host
    // frees all of them then; the object becomes persistent, and gets its
    // handle, only once it is complete.
    Lumora* object = nullptr;
    {
        PersistentHeap::Staging staging;
        object = generalGraph ? new Lumora(shape.pixels, shape.labels, 1, 1)
                              : new Lumora(shape.width, shape.height, shape.depth, connectivity, shape.labels, 1, 1);
        object->adoptData(data);
        if (pairWeights) object->adoptSmoothness(smooth, pairWeights);
        else object->setSmoothness(smooth);
        for (size_t k = 0; k < pairCount; ++k) object->setNeighbors(pairs[k].a, pairs[k].b, pairs[k].weight);
        if (labels) object->setAllLabels(labels);
        if (labelCosts) object->setLabelCosts(labelCosts);
        object->setRandomLabelOrder(options.randomOrder);
        if (options.seeded) object->setShuffleSeed(options.seed);
        object->setTolerance(options.tolerance);
        object->setThreads(options.threads);
        object->setReuse(options.reuse, budget);
    }
    object->makePersistent();
    const uint32_t handle = HandleTable::add(object);

    mwSize dims[1] = {1};
    plhs[0] = mxCreateNumericArray(1, dims, mxUINT32_CLASS, mxREAL);
    *static_cast<uint32_t*>(mxGetData(plhs[0])) = handle;
}
