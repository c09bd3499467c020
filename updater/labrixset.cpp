// labrixset: new costs for a live Labrix optimizer object.
//
// Usage (h the handle of labrixnew; costs real single or double, become
// 32-bit floats; one kind of cost per call):
//   labrixset(h, 'Data', D)               every data cost: D shaped as at
//                                         creation (L-by-W-by-H, L-by-W-by-H-by-Z
//                                         or L-by-N)
//   labrixset(h, 'Data', ROWS, PIXELS)    the costs of the listed pixels:
//                                         PIXELS int32 0-based indices, none
//                                         twice; ROWS L-by-K, column k the
//                                         costs of PIXELS(k)
//   labrixset(h, 'Smoothness', S)         the L-by-L table
//   labrixset(h, 'Weights', HW, VW)       a four-connected 2-D grid's weights
//   labrixset(h, 'Weights', WT)           a grid's weights, W-by-H(-by-Z)-by-K
//   labrixset(h, 'Weights', G)            a general graph's: N-by-N with the
//                                         pairs the object was built with
//   labrixset(h, 'LabelCost', HL)         label costs: L values >= 0, or []
//                                         for none
//   h = labrixset(...)                    the same, returning the handle
// The checks and messages are labrixnew's, under Labrix:set (the warning of
// a non-regular S under Labrix:set:nonRegular); the labelling stays.
//
// Sections: the handle and the kind of update, then the kind's own reading,
// in which every check comes before the object changes, then the change
// (the core's update, which refuses nothing the checks let through and
// allocates nothing but a grid's first weights, before it changes
// anything), then the handle output. So a refused update, an interrupt
// (polled only in the check of S) and a host that ends the call at any
// allocation leave the object as it was. Data costs are converted in parts
// of about 4 MB and handed on part by part, after the whole array was
// checked: no second copy of a large D.
//
// A further kind of update is one more name and row of kKinds, with its
// reader.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "creator/creator_inputs.h"
#include "gateway/gateway.h"
#include "optimizer/lumora.h"
#include "optimizer/module_lifetime.h"

namespace {

// Values converted at once when data costs are handed on in parts.
const size_t kPartValues = size_t(1) << 20;

// The object's shape as labrixnew reads it from D.
ProblemShape shapeOf(const Lumora& o) {
    ProblemShape s;
    s.labels = o.numLabels();
    s.pixels = o.numPixels();
    s.volume = o.isVolume();
    s.width = o.isGrid() ? o.width() : o.numPixels();
    s.height = o.isGrid() ? o.height() : 1;
    s.depth = o.isGrid() ? o.depth() : 1;
    return s;
}

// Whether a's size is dims, up to trailing singleton dimensions.
bool sizeIs(const mxArray* a, const size_t* dims, size_t count) {
    const size_t n = static_cast<size_t>(mxGetNumberOfDimensions(a));
    const mwSize* got = mxGetDimensions(a);
    for (size_t k = 0; k < std::max(n, count); ++k)
        if ((k < n ? static_cast<size_t>(got[k]) : 1) != (k < count ? dims[k] : 1)) return false;
    return true;
}

// The costs of count pixels (pixels null: every pixel from 0 on) from the
// checked array a, in parts. Nothing here can refuse: the buffer exists
// before the first part is handed on.
void applyDataCosts(Lumora& o, const mxArray* a, const int32_t* pixels, size_t count) {
    const size_t L = static_cast<size_t>(o.numLabels());
    if (count == 0 || L == 0) return;
    const size_t part = std::max<size_t>(1, kPartValues / L);
    const size_t first_part = std::min(part, count);
    float* buffer = PersistentHeap::allocateCallScopedArray<float>(first_part * L);
    if (!buffer) refuse("Not enough memory to read the data costs");
    for (size_t k = 0; k < count; k += part) {
        const size_t n = std::min(part, count - k);
        convertCostRange(a, k * L, n * L, buffer);
        if (pixels) o.updateDataCosts(pixels + k, static_cast<int32_t>(n), buffer);
        else o.updateDataRange(static_cast<int32_t>(k), static_cast<int32_t>(n), buffer);
    }
    PersistentHeap::releaseCallScoped(buffer);
}

// 'Data', D: every pixel's costs, D shaped as the object's.
void updateAllData(Lumora& o, const mxArray* D) {
    const ProblemShape s = shapeOf(o);
    const size_t dims[4] = {static_cast<size_t>(s.labels), static_cast<size_t>(s.width),
                            static_cast<size_t>(s.height), static_cast<size_t>(s.depth)};
    const char* form = !o.isGrid() ? "L-by-N" : s.volume ? "L-by-W-by-H-by-Z" : "L-by-W-by-H";
    const size_t count = !o.isGrid() ? 2 : s.volume ? 4 : 3;
    requireRealFloatArray(D, "D");
    if (!sizeIs(D, dims, count)) {
        char want[96];
        size_t used = 0;
        for (size_t k = 0; k < count; ++k)
            used += static_cast<size_t>(snprintf(want + used, sizeof want - used, k ? "-by-%zu" : "%zu", dims[k]));
        refuse("D must be %s = %s, the object's shape (got %s)", form, want, sizeText(D).text);
    }
    checkCostArray(D, "D", static_cast<size_t>(s.labels) * static_cast<size_t>(s.pixels));
    applyDataCosts(o, D, nullptr, static_cast<size_t>(s.pixels));
}

// 'Data', ROWS, PIXELS: the costs of listed pixels.
void updateListedData(Lumora& o, const mxArray* rows, const mxArray* list) {
    const size_t L = static_cast<size_t>(o.numLabels());
    const int32_t N = o.numPixels();
    if (mxGetClassID(list) != mxINT32_CLASS || mxIsComplex(list))
        refuse("PIXELS must be real int32, 0-based pixel indices (for 1-based indices IDX use int32(IDX - 1))");
    const size_t K = static_cast<size_t>(mxGetNumberOfElements(list));
    requireRealFloatArray(rows, "ROWS");
    if (mxGetNumberOfDimensions(rows) != 2 || static_cast<size_t>(mxGetM(rows)) != L ||
        static_cast<size_t>(mxGetN(rows)) != K)
        refuse("ROWS must be L-by-K = %zu-by-%zu, column k the costs of PIXELS(k) (got %s)", L, K,
               sizeText(rows).text);
    checkCostArray(rows, "ROWS", L * K);
    const int32_t* pixels = K ? static_cast<const int32_t*>(mxGetData(list)) : nullptr;
    for (size_t k = 0; k < K; ++k)
        if (pixels[k] < 0 || pixels[k] >= N)
            refuse("PIXELS(%zu) = %d is outside 0 to %d (pixel indices are 0-based)", k + 1,
                   static_cast<int>(pixels[k]), static_cast<int>(N) - 1);
    // One bit per pixel finds a pixel listed twice.
    uint8_t* seen = PersistentHeap::allocateCallScopedArray<uint8_t>(static_cast<size_t>(N) / 8 + 1);
    if (!seen) refuse("Not enough memory to read PIXELS");
    std::memset(seen, 0, static_cast<size_t>(N) / 8 + 1);
    for (size_t k = 0; k < K; ++k) {
        const uint32_t p = static_cast<uint32_t>(pixels[k]);
        const uint8_t bit = static_cast<uint8_t>(1u << (p & 7));
        if (seen[p >> 3] & bit) {
            size_t earlier = 0;
            while (pixels[earlier] != pixels[k]) ++earlier;
            refuse("PIXELS(%zu) = %d is listed twice (also PIXELS(%zu)); give each pixel once", k + 1,
                   static_cast<int>(pixels[k]), earlier + 1);
        }
        seen[p >> 3] |= bit;
    }
    PersistentHeap::releaseCallScoped(seen);
    applyDataCosts(o, rows, pixels, K);
}

void updateData(Lumora& o, int count, const mxArray* const* values) {
    if (count == 1) updateAllData(o, values[0]);
    else updateListedData(o, values[0], values[1]);
}

void updateSmoothness(Lumora& o, int, const mxArray* const* values) {
    const mxArray* S = values[0];
    const int32_t L = o.numLabels();
    if (mxGetNumberOfDimensions(S) != 2 || static_cast<size_t>(mxGetM(S)) != static_cast<size_t>(L) ||
        static_cast<size_t>(mxGetN(S)) != static_cast<size_t>(L))
        refuse("S must be L-by-L = %d-by-%d, with L the object's number of labels (got %s)", L, L, sizeText(S).text);
    const float* smooth = readCostArray(S, "S", static_cast<size_t>(L) * static_cast<size_t>(L), static_cast<size_t>(L));
    // A grid of two pixels or more has a pair; one without pixels has none.
    const bool hasPairs = o.isGrid() ? o.numPixels() > 1 : o.neighbourPairCount() > 0;
    if (hasPairs) warnIfNotRegular(smooth, L);
    o.updateSmoothness(smooth);
}

// G's pairs must be the object's: their weights are laid out in the order
// the object's pairs were added.
void updateGraphWeights(Lumora& o, const mxArray* G) {
    size_t count = 0;
    const GraphPair* given = readGraph(G, o.numPixels(), count);
    const size_t P = o.neighbourPairCount();
    int32_t* first = PersistentHeap::allocateCallScopedArray<int32_t>(P);
    int32_t* second = PersistentHeap::allocateCallScopedArray<int32_t>(P);
    size_t* order = PersistentHeap::allocateCallScopedArray<size_t>(P);
    float* weights = PersistentHeap::allocateCallScopedArray<float>(P);
    if (!first || !second || !order || !weights) refuse("Not enough memory to read G");
    o.neighbourPairs(first, second);
    for (size_t k = 0; k < P; ++k) {
        if (first[k] > second[k]) std::swap(first[k], second[k]);
        order[k] = k;
    }
    std::sort(order, order + P, [&](size_t x, size_t y) {
        return first[x] != first[y] ? first[x] < first[y] : second[x] < second[y];
    });
    // Both lists ascending: the first place they differ names the pair one
    // has and the other has not.
    for (size_t k = 0; k < std::max(count, P); ++k) {
        const bool inG = k < count;
        const bool inObject = k < P;
        const int32_t ga = inG ? given[k].a : 0, gb = inG ? given[k].b : 0;
        const int32_t oa = inObject ? first[order[k]] : 0, ob = inObject ? second[order[k]] : 0;
        if (inG && inObject && ga == oa && gb == ob) {
            weights[order[k]] = given[k].weight;
            continue;
        }
        const bool extra = inG && (!inObject || ga < oa || (ga == oa && gb < ob));
        if (extra)
            refuse("G(%d,%d) is nonzero, but pixels %d and %d are no pair of the object: G must have the nonzero "
                   "pattern the object was built with",
                   ga + 1, gb + 1, ga + 1, gb + 1);
        refuse("G(%d,%d) is 0, but pixels %d and %d are a pair of the object: G must have the nonzero pattern the "
               "object was built with",
               oa + 1, ob + 1, oa + 1, ob + 1);
    }
    o.updateNeighbourWeights(weights);
}

void updateWeights(Lumora& o, int count, const mxArray* const* values) {
    if (!o.isGrid()) {
        if (count != 1) refuse("a general graph's weights are one N-by-N matrix G, labrixset(h, 'Weights', G)");
        updateGraphWeights(o, values[0]);
        return;
    }
    const ProblemShape s = shapeOf(o);
    const size_t N = static_cast<size_t>(s.pixels);
    const int32_t connectivity = o.connectivity();
    if (count == 2 && connectivity != 4)
        refuse("HW and VW weigh the pairs of a four-connected 2-D grid; for the %d-connected %s give one array "
               "WT, labrixset(h, 'Weights', WT)",
               connectivity, s.volume ? "volume" : "grid");
    const size_t steps = count == 2 ? 2 : static_cast<size_t>(o.gridStepCount());
    float* weights = PersistentHeap::allocateCallScopedArray<float>(steps * N);
    if (!weights) refuse("Not enough memory to read the weights");
    if (count == 2) {
        readWeightArray(values[0], "HW", s.width, s.height, weights);
        readWeightArray(values[1], "VW", s.width, s.height, weights + N);
    } else {
        readPairWeights(values[0], s, connectivity, weights);
    }
    o.updatePairWeights(weights);
}

// 'LabelCost', HL: the costs of the labels in use; an empty array (double
// or single) removes them.
void updateLabelCosts(Lumora& o, int, const mxArray* const* values) {
    const mxArray* a = values[0];
    if ((mxIsDouble(a) || mxIsSingle(a)) && mxIsEmpty(a)) {
        o.setLabelCosts(nullptr);
        return;
    }
    o.setLabelCosts(readLabelCosts(a, o.numLabels()));
}

// The kinds of update, named by kKindNames in the same order: the value
// arrays each takes, their forms for messages, and its reader.
struct UpdateKind {
    int least;
    int most;
    const char* forms;
    void (*update)(Lumora& object, int count, const mxArray* const* values);
};

const char* const kKindNames[] = {"Data", "Smoothness", "Weights", "LabelCost"};
const UpdateKind kKinds[] = {
    {1, 2, "D, or ROWS and PIXELS", updateData},
    {1, 1, "S", updateSmoothness},
    {1, 2, "HW and VW, WT or G", updateWeights},
    {1, 1, "HL", updateLabelCosts},
};
const int kKindCount = static_cast<int>(sizeof kKinds / sizeof *kKinds);
static_assert(sizeof kKindNames / sizeof *kKindNames == sizeof kKinds / sizeof *kKinds, "one name per kind");
const char* const kKindList = "'Data', 'Smoothness', 'Weights' or 'LabelCost'";

}  // namespace

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    attachThisModule();
    setRefusalIdentity("Labrix:set", "Interrupted: nothing was changed");
    if (nlhs > 1) refuse("labrixset returns at most one output, the handle");
    if (nrhs < 2) refuse("expected labrixset(h, NAME, VALUES...), NAME one of %s", kKindList);
    uint32_t handle = 0;
    Lumora* object = GetHandle(prhs[0], handle);
    const int which = matchName(prhs[1], kKindNames, kKindCount);
    if (which == -1) refuse("argument 2: expected what to set, a char row vector: %s", kKindList);
    if (which < 0) refuse("unknown update '%s' (the updates are %s)", nameText(prhs[1]).text, kKindList);
    const UpdateKind& kind = kKinds[which];
    const int count = nrhs - 2;
    if (count < kind.least || count > kind.most)
        refuse("'%s' takes %s (got %d array%s after the name)", kKindNames[which], kind.forms, count,
               count == 1 ? "" : "s");
    kind.update(*object, count, prhs + 2);

    if (nlhs == 1) {
        mwSize dims[1] = {1};
        plhs[0] = mxCreateNumericArray(1, dims, mxUINT32_CLASS, mxREAL);
        *static_cast<uint32_t*>(mxGetData(plhs[0])) = handle;
    }
}
