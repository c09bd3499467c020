/*
 * Turns the MATLAB arguments of the object's creation into native form: cost arrays into float
 * tables, neighbour weights, a graph matrix into sorted unique pairs, labels, and scalar options,
 * each checked and refused with a message that names the first bad element. Every refusal and
 * interrupt message goes through refuse under the identity that setRefusalIdentity last stored in
 * the two globals, so a module must set it before any read. Buffers come from PersistentHeap's
 * call-scoped arrays. Memory estimates built from the shape and options feed refuseIfItWillNotFit,
 * and warnIfNotRegular tests the smoothness table for the two moves.
 */
#include "creator/creator_inputs.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "allocation/persistent_heap.h"
#include "gridflow/grid_neighbourhood.h"
#include "optimizer/host_interrupt.h"
#include "optimizer/linked_block_list.h"
#include "optimizer/lumora.h"
#include "optimizer/move_reuse.h"
#include "optimizer/regularity_check.h"

namespace {

// The calling module's identity (setRefusalIdentity). The host runs one
// call at a time, and every module sets it first thing in its entry.
const char* g_refusal_id = "Labrix:new";
// The text of the interrupt error; setRefusalIdentity replaces it together with the identity.
const char* g_interrupted = "Interrupted: no object was built";

}  // namespace

// Only the pointers are stored, so both strings must stay valid for as long as later refusals or
// interrupt checks may use them.
void setRefusalIdentity(const char* id, const char* interrupted) {
    g_refusal_id = id;
    g_interrupted = interrupted;
}

// The message is cut to 511 characters by vsnprintf; passing it through "%s" keeps any percent
// sign in a name or number from being read as a format.
void refuse(const char* format, ...) {
    char message[512];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);
    va_end(args);
    mexErrMsgIdAndTxt(g_refusal_id, "%s", message);
}

// The check of S can take seconds for thousands of labels: Ctrl-C ends it,
// and the call, before anything changes.
void stopIfInterruptedBeforeChanges() {
    // The error identity here is fixed, not the calling module's one.
    if (hostInterruptPending()) mexErrMsgIdAndTxt("Labrix:interrupted", "%s", g_interrupted);
}

// Swap is tested first because its condition is the expansion condition with alpha = a and the
// pair labelled (b, b), so a swap violation is an expansion violation too and the else gives one
// warning only.
void warnIfNotRegular(const float* smooth, int32_t labels) {
    char id[64];
    // The warning identity is the module's identity plus ":nonRegular", cut to 63 characters.
    snprintf(id, sizeof id, "%s:nonRegular", g_refusal_id);
    int32_t alpha = 0, a = 0, b = 0;
    const size_t L = static_cast<size_t>(labels);
    // Reads S(i, j) row-major and widens to double, so the sums in the message are not rounded
    // again in float.
    auto S = [&](int32_t i, int32_t j) { return static_cast<double>(smooth[static_cast<size_t>(i) * L + j]); };
    if (findSwapViolation(smooth, labels, a, b, stopIfInterruptedBeforeChanges)) {
        // S indexes are printed 1-based as MATLAB writes them, the labels 0-based as the object
        // uses them: for a = 0 and b = 2 the text shows S(1,1) + S(3,3) and labels 0 and 2.
        mexWarnMsgIdAndTxt(
            id,
            "S is not regular for swap (nor for expansion): for labels %d and %d, S(%d,%d) + S(%d,%d) = %s is more "
            "than S(%d,%d) + S(%d,%d) = %s, so the swap move on labels %d and %d and the expansion moves on them "
            "will refuse a neighbour pair labelled %d and %d. Swap needs S(a,a) + S(b,b) <= S(a,b) + S(b,a) for "
            "every pair of labels; use a cost that is 0 on the diagonal and >= 0 elsewhere, such as a truncated "
            "linear cost min(abs(a-b), T) or a scaled Potts cost w * (1 - eye(L))",
            a, b, a + 1, a + 1, b + 1, b + 1, numberText(S(a, a) + S(b, b)).text, a + 1, b + 1, b + 1, a + 1,
            numberText(S(a, b) + S(b, a)).text, a, b, a, b);
    } else if (findExpansionViolation(smooth, labels, alpha, a, b, stopIfInterruptedBeforeChanges)) {
        // p, i and j are the 1-based S indexes; alpha, a and b stay 0-based where the text names
        // labels.
        const int32_t p = alpha + 1, i = a + 1, j = b + 1;
        mexWarnMsgIdAndTxt(
            id,
            "S is not regular for expansion: for alpha = %d and a neighbour pair labelled (%d, %d), S(%d,%d) + "
            "S(%d,%d) = %s is more than S(%d,%d) + S(%d,%d) = %s, so the expansion move on label %d will refuse "
            "such a pair (the swap move accepts S). Expansion needs S(alpha,alpha) + S(a,b) <= S(alpha,b) + "
            "S(a,alpha) for all labels alpha, a, b (a on the pair's first pixel); use swap, or a metric such as a "
            "truncated linear cost min(abs(a-b), T) or a scaled Potts cost w * (1 - eye(L)) (a squared "
            "difference is not one)",
            alpha, a, b, p, p, i, j, numberText(S(alpha, alpha) + S(a, b)).text, p, j, i, p,
            numberText(S(alpha, b) + S(a, alpha)).text, alpha);
    }
}

namespace {

// Casting through the unsigned type of mxChar first keeps a code above the signed range from
// sign-extending into a huge value.
uint32_t codeAt(const mxChar* codes, size_t i) {
    return static_cast<uint32_t>(static_cast<std::make_unsigned_t<mxChar>>(codes[i]));
}

// Whether a char row of length codes is name, compared without regard to
// case (ASCII letters only).
bool spells(const mxChar* codes, size_t length, const char* name) {
    // Only ASCII A-Z are folded; any other code must equal the name's byte exactly.
    if (length != std::strlen(name)) return false;
    for (size_t i = 0; i < length; ++i) {
        uint32_t c = codeAt(codes, i);
        if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
        uint32_t e = static_cast<unsigned char>(name[i]);
        if (e >= 'A' && e <= 'Z') e += 'a' - 'A';
        if (c != e) return false;
    }
    return true;
}

}  // namespace

// Returns -1 when a is not a 1-by-n char row, -2 when it is one but spells none of the names, else
// the index of the first match; 'CONNECTIVITY' matches "Connectivity".
int matchName(const mxArray* a, const char* const* names, int count) {
    if (!mxIsChar(a) || mxGetNumberOfDimensions(a) != 2 || mxGetM(a) != 1) return -1;
    const size_t length = static_cast<size_t>(mxGetN(a));
    const mxChar* codes = mxGetChars(a);
    for (int n = 0; n < count; ++n)
        if (spells(codes, length, names[n])) return n;
    return -2;
}

// At most 32 characters are copied, each outside printable ASCII shown as '?', and "..." marks a
// name that was longer; callers pass a char array.
NameText nameText(const mxArray* a) {
    NameText t;
    const size_t length = static_cast<size_t>(mxGetN(a));
    const mxChar* codes = mxGetChars(a);
    size_t used = 0;
    for (; used < length && used < 32; ++used) {
        const uint32_t c = codeAt(codes, used);
        t.text[used] = c >= 32 && c < 127 ? static_cast<char>(c) : '?';
    }
    std::strcpy(t.text + used, used < length ? "..." : "");
    return t;
}

// Tries 15, 16 and 17 significant digits and keeps the first that reads back as exactly v; 17
// digits always round-trip a double, so 0.1 prints as "0.1" and 0.1 + 0.2 as
// "0.30000000000000004".
NumberText numberText(double v) {
    NumberText t;
    for (int digits = 15; digits <= 17; ++digits) {
        snprintf(t.text, sizeof t.text, "%.*g", digits, v);
        if (strtod(t.text, nullptr) == v) break;
    }
    return t;
}

// Builds "W-by-H-by-K"; a dimension is written only while more than 24 bytes remain, enough for
// "-by-" and a 20-digit size, so many dimensions are cut short instead of overrunning the buffer.
SizeText sizeText(const mxArray* a) {
    SizeText t;
    t.text[0] = 0;
    const mwSize ndim = mxGetNumberOfDimensions(a);
    const mwSize* dims = mxGetDimensions(a);
    size_t used = 0;
    for (mwSize k = 0; k < ndim && used + 24 < sizeof t.text; ++k)
        used += static_cast<size_t>(snprintf(t.text + used, sizeof t.text - used, k ? "-by-%zu" : "%zu",
                                             static_cast<size_t>(dims[k])));
    return t;
}

namespace {

// The class names used in refusals; classes not listed, such as class objects, read "an object".
const char* classNameOf(const mxArray* a) {
    switch (mxGetClassID(a)) {
        case mxCELL_CLASS: return "cell";
        case mxSTRUCT_CLASS: return "struct";
        case mxLOGICAL_CLASS: return "logical";
        case mxCHAR_CLASS: return "char";
        case mxDOUBLE_CLASS: return "double";
        case mxSINGLE_CLASS: return "single";
        case mxINT8_CLASS: return "int8";
        case mxUINT8_CLASS: return "uint8";
        case mxINT16_CLASS: return "int16";
        case mxUINT16_CLASS: return "uint16";
        case mxINT32_CLASS: return "int32";
        case mxUINT32_CLASS: return "uint32";
        case mxINT64_CLASS: return "int64";
        case mxUINT64_CLASS: return "uint64";
        case mxFUNCTION_CLASS: return "function handle";
        default: return "an object";
    }
}

// Reads count values of src in MATLAB's order as 32-bit floats, refusing
// the first that is not finite there, and hands each to store(r, c, i, f):
// row r and column c of a rows-high matrix (rows = 0: one column) and its
// element index i.
template <typename T, class Store>
void scanCosts(const T* src, size_t count, size_t rows, const char* name, Store store) {
    // Elements are read in MATLAB's order, so the first bad one is the one
    // named.
    const size_t height = rows ? rows : count;
    // count must be above 0 here (both callers return before that case); with rows = 0, height is
    // count and there is one column.
    const size_t cols = count / height;
    size_t i = 0;
    for (size_t c = 0; c < cols; ++c) {
        for (size_t r = 0; r < height; ++r, ++i) {
            // A finite double beyond the single range becomes infinite as float, so it is refused
            // with its own wording; NaN and infinities are named apart.
            const double v = static_cast<double>(src[i]);
            const float f = static_cast<float>(v);
            if (!std::isfinite(f)) {
                refuse("%s(%zu) is %s; costs must be finite (a large finite cost forbids a label)", name, i + 1,
                       std::isnan(v) ? "NaN" : (std::isinf(v) ? "infinite" : "beyond the single range"));
            }
            store(r, c, i, f);
        }
    }
}

// With rows > 0, element (r, c) of the rows-by-cols column-major source is written at r * cols +
// c: in a 2-by-3 array, element index 3 (r = 1, c = 1) goes to 4, a row-major table; with rows = 0
// the order is kept.
template <typename T>
void convertCosts(const T* src, float* dst, size_t count, size_t rows, const char* name) {
    // A transposed write goes to one row per element of a column, and
    // those rows' current lines stay cached from one column to the next.
    const size_t cols = count / (rows ? rows : count);
    scanCosts(src, count, rows, name,
              [&](size_t r, size_t c, size_t i, float f) { dst[rows ? r * cols + c : i] = f; });
}

// Returns value unchanged so the check can sit inside a cast.
size_t checkedInt32(size_t value, const char* what) {
    if (value > static_cast<size_t>(INT32_MAX)) refuse("%s (%zu) exceeds 2147483647", what, value);
    return value;
}

// The value of element i of a real numeric or logical array, as double.
double elementAt(const mxArray* a, size_t i) {
    // Indexes the real data as stored; 64-bit integers beyond 2^53 lose precision as double, and
    // classes not listed read 0.
    const void* d = mxGetData(a);
    switch (mxGetClassID(a)) {
        case mxDOUBLE_CLASS: return static_cast<const double*>(d)[i];
        case mxSINGLE_CLASS: return static_cast<const float*>(d)[i];
        case mxINT8_CLASS: return static_cast<const int8_t*>(d)[i];
        case mxUINT8_CLASS: return static_cast<const uint8_t*>(d)[i];
        case mxINT16_CLASS: return static_cast<const int16_t*>(d)[i];
        case mxUINT16_CLASS: return static_cast<const uint16_t*>(d)[i];
        case mxINT32_CLASS: return static_cast<const int32_t*>(d)[i];
        case mxUINT32_CLASS: return static_cast<const uint32_t*>(d)[i];
        case mxINT64_CLASS: return static_cast<double>(static_cast<const int64_t*>(d)[i]);
        case mxUINT64_CLASS: return static_cast<double>(static_cast<const uint64_t*>(d)[i]);
        case mxLOGICAL_CLASS: return static_cast<const mxLogical*>(d)[i] ? 1.0 : 0.0;
        default: return 0;
    }
}

// Relies on the mxClassID values from double through uint64 being consecutive.
bool isNumericOrLogical(const mxArray* a) {
    const mxClassID cls = mxGetClassID(a);
    return cls == mxLOGICAL_CLASS || (cls >= mxDOUBLE_CLASS && cls <= mxUINT64_CLASS);
}

}  // namespace

// Class, then complexity, then sparseness: the first that fails is the one refused.
void requireRealFloatArray(const mxArray* a, const char* name) {
    const mxClassID cls = mxGetClassID(a);
    if (cls != mxDOUBLE_CLASS && cls != mxSINGLE_CLASS)
        refuse("%s must be a real double or single array (got %s)", name, classNameOf(a));
    if (mxIsComplex(a)) refuse("%s must be real, not complex", name);
    if (mxIsSparse(a)) refuse("%s must be a full array, not sparse", name);
}

// D is L-by-W-by-H or L-by-W-by-H-by-Z, or L-by-N for a general graph with N taken as the width;
// MATLAB drops trailing singleton dimensions, so a 2-D D means height 1.
ProblemShape readShape(const mxArray* D, bool generalGraph) {
    requireRealFloatArray(D, "D");
    const mwSize ndim = mxGetNumberOfDimensions(D);
    const mwSize* dims = mxGetDimensions(D);
    if (generalGraph && ndim != 2)
        refuse("D must be L-by-N for a general graph (got %d dimensions)", static_cast<int>(ndim));
    if (ndim > 4)
        refuse("D must be L-by-W-by-H for a 2-D grid or L-by-W-by-H-by-Z for a volume (got %d dimensions)",
               static_cast<int>(ndim));
    const size_t labels = static_cast<size_t>(dims[0]);
    const size_t width = static_cast<size_t>(dims[1]);
    const size_t height = ndim >= 3 ? static_cast<size_t>(dims[2]) : 1;
    const size_t depth = ndim == 4 ? static_cast<size_t>(dims[3]) : 1;
    if (labels == 0) refuse("D must have at least one row: row l+1 holds the costs of label l");
    ProblemShape shape;
    shape.labels = static_cast<int32_t>(checkedInt32(labels, "the number of labels"));
    shape.width = static_cast<int32_t>(checkedInt32(width, generalGraph ? "the number of pixels" : "the width"));
    shape.height = static_cast<int32_t>(checkedInt32(height, "the height"));
    shape.depth = static_cast<int32_t>(checkedInt32(depth, "the depth"));
    // A volume only when D has four dimensions: a depth of 1 is dropped by MATLAB and reads as a
    // 2-D grid.
    shape.volume = ndim == 4;
    // A side of 0 means no pixels, however long the other sides are.
    const bool empty = width == 0 || height == 0 || depth == 0;
    // Dividing instead of multiplying keeps the test itself from overflowing: 50000-by-50000 is
    // refused because 2147483647 / 50000 = 42949 is below 50000.
    if (!empty && height > static_cast<size_t>(INT32_MAX) / width)
        refuse("the grid has more than 2147483647 pixels (%zu-by-%zu)", width, height);
    if (!empty && depth > static_cast<size_t>(INT32_MAX) / (width * height))
        refuse("the grid has more than 2147483647 pixels (%zu-by-%zu-by-%zu)", width, height, depth);
    // An empty side gives 0 pixels while the other sides are still recorded.
    shape.pixels = empty ? 0 : static_cast<int32_t>(width * height * depth);
    return shape;
}

namespace {

void requireCostArray(const mxArray* a, const char* name, size_t count) {
    requireRealFloatArray(a, name);
    if (mxGetNumberOfElements(a) != count)
        refuse("%s must have %zu elements (got %zu)", name, count, static_cast<size_t>(mxGetNumberOfElements(a)));
}

}  // namespace

// Writes into the given buffer or a new call-scoped array; only double and single pass
// requireCostArray, and rows is passed on so the table may be transposed as it is read.
float* readCostArray(const mxArray* a, const char* name, size_t count, size_t rows, float* into) {
    requireCostArray(a, name, count);
    float* out = into ? into : PersistentHeap::allocateCallScopedArray<float>(count);
    if (!out) refuse("Not enough memory to read %s", name);
    if (count == 0) return out;
    if (mxGetClassID(a) == mxDOUBLE_CLASS)
        convertCosts(static_cast<const double*>(mxGetData(a)), out, count, rows, name);
    else
        convertCosts(static_cast<const float*>(mxGetData(a)), out, count, rows, name);
    return out;
}

// The same finiteness scan as readCostArray, with nothing stored.
void checkCostArray(const mxArray* a, const char* name, size_t count) {
    requireCostArray(a, name, count);
    if (count == 0) return;
    auto none = [](size_t, size_t, size_t, float) {};
    if (mxGetClassID(a) == mxDOUBLE_CLASS) scanCosts(static_cast<const double*>(mxGetData(a)), count, 0, name, none);
    else scanCosts(static_cast<const float*>(mxGetData(a)), count, 0, name, none);
}

// No value is tested here; checkCostArray does that test over the whole array, and only double and
// single reach this point.
void convertCostRange(const mxArray* a, size_t first, size_t count, float* into) {
    if (mxGetClassID(a) == mxDOUBLE_CLASS) {
        const double* src = static_cast<const double*>(mxGetData(a)) + first;
        for (size_t i = 0; i < count; ++i) into[i] = static_cast<float>(src[i]);
    } else {
        const float* src = static_cast<const float*>(mxGetData(a)) + first;
        for (size_t i = 0; i < count; ++i) into[i] = src[i];
    }
}

namespace {

// NaN and infinities were refused while reading, so only the sign is left; -0 passes since -0 < 0
// is false.
void refuseNegativeWeights(const char* name, const float* weights, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (weights[i] < 0) refuse("%s(%zu) is negative; weights must be finite and >= 0", name, i + 1);
}

}  // namespace

// Must be exactly W-by-H; rows = 0 keeps MATLAB's order, x fastest, one weight per pixel.
void readWeightArray(const mxArray* a, const char* name, int32_t width, int32_t height, float* into) {
    requireRealFloatArray(a, name);
    const size_t rows = static_cast<size_t>(mxGetM(a));
    const size_t cols = static_cast<size_t>(mxGetN(a));
    if (mxGetNumberOfDimensions(a) != 2 || rows != static_cast<size_t>(width) || cols != static_cast<size_t>(height))
        refuse("%s must be W-by-H = %d-by-%d, one weight per pixel (got %s)", name, width, height, sizeText(a).text);
    const size_t count = rows * cols;
    readCostArray(a, name, count, 0, into);
    refuseNegativeWeights(name, into, count);
}

namespace {

// The value of a real numeric scalar option; anything else is refused as
// "NAME must be a real numeric scalar, EXPECTED (got ...)" (no EXPECTED
// when it is empty).
double readRealScalar(const mxArray* a, const char* name, const char* expected) {
    // Logical and char are outside the class range and refused; expected, when not empty, follows
    // a comma in the message.
    const mxClassID cls = mxGetClassID(a);
    if (!(cls >= mxDOUBLE_CLASS && cls <= mxUINT64_CLASS) || mxIsComplex(a) || mxIsSparse(a) ||
        mxGetNumberOfElements(a) != 1)
        refuse("%s must be a real numeric scalar%s%s (got %s%s)", name, *expected ? ", " : "", expected,
               classNameOf(a), mxGetNumberOfElements(a) != 1 ? " of other than one element" : "");
    return elementAt(a, 0);
}

}  // namespace

// 4 and 8 are accepted only for a 2-D D, while 6, 18 and 26 pass for either shape: 8 on a volume
// is refused, 6 on a 2-D D is accepted.
int32_t readConnectivity(const mxArray* a, const ProblemShape& shape) {
    const char* const expected = shape.volume ? "6, 18 or 26 for a volume (D is L-by-W-by-H-by-Z)"
                                              : "4 or 8 for a 2-D grid (D is L-by-W-by-H), or 6, 18 or 26 for a volume";
    const double v = readRealScalar(a, "Connectivity", expected);
    const bool flat = v == 4 || v == 8;
    const bool solid = v == 6 || v == 18 || v == 26;
    if (!(solid || (flat && !shape.volume))) refuse("Connectivity must be %s (got %s)", expected, numberText(v).text);
    return static_cast<int32_t>(v);
}

// Whether the array carries a depth dimension follows from the connectivity through
// knownConnectivity, not from shape.volume; K is the grid's step count from gridSteps.
void readPairWeights(const mxArray* a, const ProblemShape& shape, int32_t connectivity, float* into) {
    const int32_t steps = gridSteps(connectivity);
    const bool volume = !knownConnectivity(connectivity, false);
    size_t want[4] = {static_cast<size_t>(shape.width), static_cast<size_t>(shape.height), 0, 0};
    size_t ndim = 2;
    if (volume) want[ndim++] = static_cast<size_t>(shape.depth);
    want[ndim++] = static_cast<size_t>(steps);
    char expected[96];
    if (volume)
        snprintf(expected, sizeof expected, "W-by-H-by-Z-by-%d = %zu-by-%zu-by-%zu-by-%d", steps, want[0], want[1],
                 want[2], steps);
    else
        snprintf(expected, sizeof expected, "W-by-H-by-%d = %zu-by-%zu-by-%d", steps, want[0], want[1], steps);
    requireRealFloatArray(a, "Weights");
    const mwSize got_ndim = mxGetNumberOfDimensions(a);
    const mwSize* got = mxGetDimensions(a);
    // K >= 2 comes last, so MATLAB keeps every dimension before it (a
    // volume of depth 1 has a W-by-H-by-1-by-K array).
    bool same = static_cast<size_t>(got_ndim) == ndim;
    for (size_t k = 0; same && k < ndim; ++k) same = static_cast<size_t>(got[k]) == want[k];
    if (!same)
        refuse("Weights must be %s, one weight per pixel and step of the %d-connected grid (got %s)", expected,
               connectivity, sizeText(a).text);
    // The count is pixels times steps, the element count of the array just checked.
    const size_t count = static_cast<size_t>(shape.pixels) * static_cast<size_t>(steps);
    readCostArray(a, "Weights", count, 0, into);
    refuseNegativeWeights("Weights", into, count);
}

namespace {

// One off-diagonal entry of G, with a < b whichever triangle it came from.
struct RawPair {
    int32_t a;
    int32_t b;
    double weight;
    bool upper;  // came from G(a+1, b+1) rather than G(b+1, a+1)
};

// Zeros and the diagonal are skipped; negative, NaN, infinite and beyond-single values are
// refused. G(3,1) = 2 becomes a = 0, b = 2, weight 2, upper false.
void addRawPair(RawPair* raw, size_t& n, size_t row, size_t col, double v) {
    if (v == 0 || row == col) return;
    if (!(v > 0) || !std::isfinite(v) || !std::isfinite(static_cast<float>(v)))
        refuse("G(%zu,%zu) = %s; neighbour weights must be finite and > 0 (0 means no pair)", row + 1, col + 1,
               numberText(v).text);
    const int32_t r = static_cast<int32_t>(row);
    const int32_t c = static_cast<int32_t>(col);
    raw[n++] = RawPair{std::min(r, c), std::max(r, c), v, r < c};
}

}  // namespace

// Counts the nonzeros first (for sparse G the last column pointer, jc[n]; for full G a scan that
// also counts the diagonal, so capacity may exceed what is kept), then collects them. For sparse
// G, element k of the data is the k-th stored value, so elementAt reads it by k.
GraphPair* readGraph(const mxArray* G, int32_t pixels, size_t& pairCount) {
    if (!isNumericOrLogical(G))
        refuse("G must be a numeric or logical N-by-N matrix (got %s)", classNameOf(G));
    if (mxIsComplex(G)) refuse("G must be real, not complex");
    const size_t n = static_cast<size_t>(pixels);
    if (mxGetNumberOfDimensions(G) != 2 || static_cast<size_t>(mxGetM(G)) != n ||
        static_cast<size_t>(mxGetN(G)) != n)
        refuse("G must be N-by-N = %d-by-%d (got %s)", pixels, pixels, sizeText(G).text);

    size_t capacity = 0;
    if (mxIsSparse(G)) {
        capacity = n ? static_cast<size_t>(mxGetJc(G)[n]) : 0;
    } else {
        for (size_t i = 0; i < n * n; ++i) capacity += elementAt(G, i) != 0;
    }
    RawPair* raw = PersistentHeap::allocateCallScopedArray<RawPair>(capacity);
    if (!raw) refuse("Not enough memory to read G");
    size_t count = 0;
    if (mxIsSparse(G)) {
        const mwIndex* ir = mxGetIr(G);
        const mwIndex* jc = mxGetJc(G);
        for (size_t col = 0; col < n; ++col)
            for (size_t k = static_cast<size_t>(jc[col]); k < static_cast<size_t>(jc[col + 1]); ++k)
                addRawPair(raw, count, static_cast<size_t>(ir[k]), col, elementAt(G, k));
    } else {
        for (size_t col = 0; col < n; ++col)
            for (size_t row = 0; row < n; ++row) {
                const double v = elementAt(G, row + col * n);
                if (v != 0) addRawPair(raw, count, row, col, v);
            }
    }
    // Sorting by (a, b) puts the two triangles' entries of one pair next to each other; a matrix
    // holds each position once, so a pair has at most two entries.
    std::sort(raw, raw + count, [](const RawPair& x, const RawPair& y) {
        return x.a != y.a ? x.a < y.a : x.b < y.b;
    });
    GraphPair* pairs = PersistentHeap::allocateCallScopedArray<GraphPair>(count);
    if (!pairs) refuse("Not enough memory to read G");
    size_t out = 0;
    for (size_t k = 0; k < count; ++k) {
        // Both triangles may name a pair; they must then agree.
        if (k + 1 < count && raw[k + 1].a == raw[k].a && raw[k + 1].b == raw[k].b) {
            if (raw[k + 1].weight != raw[k].weight) {
                const RawPair& up = raw[k].upper ? raw[k] : raw[k + 1];
                const RawPair& low = raw[k].upper ? raw[k + 1] : raw[k];
                refuse("G(%d,%d) = %s and G(%d,%d) = %s differ; give each pair one weight", up.a + 1, up.b + 1,
                       numberText(up.weight).text, up.b + 1, up.a + 1, numberText(low.weight).text);
            }
            continue;
        }
        pairs[out++] = GraphPair{raw[k].a, raw[k].b, static_cast<float>(raw[k].weight)};
    }
    // Only the scratch is released; pairs stays call-scoped for the caller.
    PersistentHeap::releaseCallScoped(raw);
    pairCount = out;
    return pairs;
}

// Labels are 0-based integers in any shape of N elements; logical is outside the accepted class
// range.
int32_t* readLabels(const mxArray* a, int32_t pixels, int32_t labels) {
    const mxClassID cls = mxGetClassID(a);
    if (!(cls >= mxDOUBLE_CLASS && cls <= mxUINT64_CLASS))
        refuse("Labels must be a real numeric array (got %s)", classNameOf(a));
    if (mxIsComplex(a)) refuse("Labels must be real, not complex");
    if (mxIsSparse(a)) refuse("Labels must be a full array, not sparse");
    const size_t n = static_cast<size_t>(pixels);
    if (mxGetNumberOfElements(a) != n)
        refuse("Labels must have N = %d elements, one per pixel (got %zu)", pixels,
               static_cast<size_t>(mxGetNumberOfElements(a)));
    int32_t* out = PersistentHeap::allocateCallScopedArray<int32_t>(n);
    if (!out) refuse("Not enough memory to read Labels");
    for (size_t i = 0; i < n; ++i) {
        const double v = elementAt(a, i);
        // NaN fails both comparisons; with 4 labels, 3 is kept, 3.5 is refused by the floor test
        // and 4 by the range.
        if (!(v >= 0 && v <= labels - 1) || v != std::floor(v))
            refuse("Labels(%zu) = %s is not an integer label from 0 to %d", i + 1, numberText(v).text, labels - 1);
        out[i] = static_cast<int32_t>(v);
    }
    return out;
}

// A row or column of exactly L values; the message shows the bad value itself when it is merely
// negative.
float* readLabelCosts(const mxArray* a, int32_t labels) {
    requireRealFloatArray(a, "LabelCost");
    const size_t L = static_cast<size_t>(labels);
    const bool vector = mxGetNumberOfDimensions(a) == 2 && (mxGetM(a) == 1 || mxGetN(a) == 1);
    if (!vector || static_cast<size_t>(mxGetNumberOfElements(a)) != L)
        refuse("LabelCost must be a vector of L = %d values, one cost per label (got %s)", labels, sizeText(a).text);
    float* out = PersistentHeap::allocateCallScopedArray<float>(L);
    if (!out) refuse("Not enough memory to read LabelCost");
    for (size_t i = 0; i < L; ++i) {
        const double v = elementAt(a, i);
        const float f = static_cast<float>(v);
        if (std::isnan(v) || !std::isfinite(f) || v < 0)
            refuse("LabelCost(%zu) is %s; label costs must be finite and >= 0", i + 1,
                   std::isnan(v) ? "NaN" : std::isinf(v) ? (v > 0 ? "Inf" : "-Inf")
                                   : !std::isfinite(f) ? "beyond the single range" : numberText(v).text);
        out[i] = f;
    }
    return out;
}

bool readFlag(const mxArray* a, const char* name) {
    if (!isNumericOrLogical(a) || mxIsComplex(a) || mxGetNumberOfElements(a) != 1)
        refuse("%s must be a logical or numeric scalar", name);
    // A 1-by-1 sparse zero stores no entry, so jc[1] is 0 and the value reads 0 without touching
    // the data.
    const double v = mxIsSparse(a) ? (mxGetJc(a)[1] > 0 ? elementAt(a, 0) : 0.0) : elementAt(a, 0);
    if (std::isnan(v)) refuse("%s must not be NaN", name);
    return v != 0;
}

// 2^53 bounds the range in which every integer is exactly a double.
uint64_t readSeed(const mxArray* a) {
    const double v = readRealScalar(a, "Seed", "");
    if (!(v >= 0 && v <= 9007199254740992.0) || v != std::floor(v))
        refuse("Seed = %s must be an integer from 0 to 2^53", numberText(v).text);
    return static_cast<uint64_t>(v);
}

int32_t readThreads(const mxArray* a) {
    const double v = readRealScalar(a, "Threads", "a whole number from 0 (the processors this process may use) to 64");
    if (!(v >= 0 && v <= 64) || v != std::floor(v))
        refuse("Threads = %s must be a whole number from 0 (the processors this process may use) to 64",
               numberText(v).text);
    return static_cast<int32_t>(v);
}

// The limit is shown with %g, both in the expected text and in the refusal.
double readNonNegative(const mxArray* a, const char* name, const char* what, double most) {
    char expected[96];
    snprintf(expected, sizeof expected, "%s from 0 to %g", what, most);
    const double v = readRealScalar(a, name, expected);
    if (!(v >= 0 && v <= most)) refuse("%s = %s must be %s from 0 to %g", name, numberText(v).text, what, most);
    return v;
}

namespace {

// a + b and a * b that stop at SIZE_MAX instead of wrapping.
size_t addSat(size_t a, size_t b) { return a > SIZE_MAX - b ? SIZE_MAX : a + b; }
// b = 0 gives 0, and a product past SIZE_MAX stops there instead of wrapping.
size_t mulSat(size_t a, size_t b) { return b != 0 && a > SIZE_MAX / b ? SIZE_MAX : a * b; }

// A byte count for a message: "4.1 GB (4123456789 bytes)".
void describeBytes(char* out, size_t size, size_t bytes) {
    // Decimal units: 4123456789 gives "4.1 GB (4123456789 bytes)", 500000 gives "0.5 MB (500000
    // bytes)".
    snprintf(out, size, "%.1f %s (%zu bytes)", bytes >= 1e9 ? bytes / 1e9 : bytes / 1e6, bytes >= 1e9 ? "GB" : "MB",
             bytes);
}

}  // namespace

// A saturating sum of the tables the object and its reading need; an overflow anywhere yields
// SIZE_MAX, which refuseIfItWillNotFit refuses unless the available figure is unknown (also
// SIZE_MAX).
size_t creationBytes(const ProblemShape& shape, int32_t weightSteps, bool generalGraph, size_t graphEntries,
                     size_t reuseBytes) {
    const size_t L = static_cast<size_t>(shape.labels);
    const size_t N = static_cast<size_t>(shape.pixels);
    const size_t f = sizeof(EnergyValue);
    size_t total = sizeof(Lumora);
    total = addSat(total, mulSat(mulSat(N, L), f));                 // data table
    total = addSat(total, mulSat(mulSat(L, L), f));                 // smoothness table
    total = addSat(total, mulSat(N, 2 * sizeof(int32_t)));          // labelling and the moves' pixel map
    total = addSat(total, mulSat(L, sizeof(int32_t)));              // label order
    total = addSat(total, mulSat(L, 3 * sizeof(float)));            // label costs, their counts, 'LabelCost' read
    total = addSat(total, mulSat(N, sizeof(int32_t)));              // a 'Labels' labelling while it is read
    total = addSat(total, mulSat(N, static_cast<size_t>(weightSteps) * f));  // the weights
    total = addSat(total, reuseBytes);                              // reuse's log and records, if kept
    if (generalGraph) {
        // One list per pixel, its first block, and per entry of G its share
        // of the records, the list entries and the reading scratch.
        total = addSat(total, mulSat(N, sizeof(LinkedBlockList) + sizeof(ListBlock)));
        // Per entry of G: two neighbour records, two pointers of list entries and 32 bytes of
        // reading scratch.
        const size_t perEntry = 2 * sizeof(NeighbourRecord) + 2 * sizeof(void*) + 32;
        total = addSat(total, mulSat(graphEntries, perEntry));
    }
    return total;
}

// SIZE_MAX means no figure is known, and the budget is then 2^30 bytes; otherwise a quarter of
// what is available.
double defaultReuseBudget(size_t available) {
    if (available == SIZE_MAX) return 1073741824.0;
    return static_cast<double>(available) / 4;
}

// 0 when reuse is off, when there are more labels than MoveReuse takes, or when the starting size
// exceeds the budget.
size_t reuseStartBytes(const ProblemShape& shape, bool reuse, double budget) {
    if (!reuse || shape.labels > MoveReuse::kMaxLabels) return 0;
    const size_t bytes = MoveReuse::bytesFor(shape.pixels, shape.labels, 0, 0);
    return static_cast<double>(bytes) <= budget ? bytes : 0;
}

// Needing exactly what is available still passes.
void refuseIfItWillNotFit(size_t needed, size_t available) {
    if (needed <= available) return;
    char need[64], have[64];
    describeBytes(need, sizeof need, needed);
    describeBytes(have, sizeof have, available);
    refuse("the object needs about %s (4 bytes per pixel and label, plus its other tables), but only %s of "
           "memory is available; use fewer labels or pixels, or free memory",
           need, have);
}
