// The test host: arrays, memory scopes, errors and exit handlers behind the
// MEX interface of testhost/mex.h. Written for tests, so it favours checks
// over speed: every mxMalloc block is tracked, fresh memory is filled with a
// garbage pattern, and freeing an unknown address is counted as a bug.
#include "host_call.h"

#include "allocation/system_heap.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <thread>
#include <unordered_map>

// An array as the host keeps it: numeric data is held as raw bytes in real and imag, elementSize
// bytes per element; a sparse array keeps nzmax values in real with row indices in ir and column
// starts in jc; a cell array owns the arrays in cells. After newArray, dims always has at least
// two entries.
struct mxArray_tag {
    mxClassID cls = mxDOUBLE_CLASS;
    std::vector<mwSize> dims{0, 0};
    // Bytes per element, from elementSizeOf. For a full array real holds product(dims) times this
    // many bytes.
    size_t elementSize = 8;
    bool complex = false;
    bool sparse = false;
    std::vector<unsigned char> real;
    std::vector<unsigned char> imag;
    std::vector<mwIndex> ir;  // sparse row indices
    // Column c's entries sit at positions jc[c] up to jc[c+1]-1 of ir and real, so jc.back() is
    // the number of entries stored, which valuesOf reads.
    std::vector<mwIndex> jc;  // sparse column starts (n + 1)
    // Child arrays owned by this cell array and deleted with it by destroyTree and mxDestroyArray;
    // a null slot is a cell never set.
    std::vector<mxArray*> cells;
    // A function handle, an object or a struct: the real hosts keep no
    // numeric data for these, and Octave aborts when a module asks for it.
    bool opaque = false;
};

namespace testhost {
namespace {

// One mxMalloc block. raw is what malloc returned, kept for std::free, because the address handed
// to the module is one byte past it when odd addresses are on. size is the size requested, without
// the two spare bytes. Persistent blocks survive freeCallScope.
struct Block {
    void* raw;
    size_t size;
    bool persistent;
};

// Keyed by the address the module holds. The table is a function-local static, so it is built on
// first use, whatever order other files' statics are initialised in.
std::unordered_map<void*, Block>& blocks() {
    static std::unordered_map<void*, Block> table;
    return table;
}

// The system heap's blocks: size by address.
std::unordered_map<void*, size_t>& systemBlocks() {
    static std::unordered_map<void*, size_t> table;
    return table;
}

// Arrays created while a call scope is open. freeCallScope destroys those still here; outputs
// taken by call, values stored by mxSetCell and arrays destroyed by hand are removed first.
std::set<mxArray*>& callArrays() {
    static std::set<mxArray*> arrays;
    return arrays;
}

bool g_odd = false;
bool g_fill = true;  // fresh mxMalloc blocks are filled with 0xCD
// mxMalloc calls left before refusals start. At 0 the call is refused and the counter stays at 0,
// so every later call is refused until failAllocationsAfter is called again. Example: 2 lets two
// calls through (2, then 1, then 0) and refuses the third. -1 never refuses.
long g_failAfter = -1;
FailureMode g_failMode = FailureMode::ReturnNull;
long g_allocations = 0;
// Same scheme as g_failAfter, for systemHeapAllocate.
long g_systemFailAfter = -1;
long g_systemAllocations = 0;
size_t g_badFrees = 0;
// Nesting depth of ScopeGuard. Arrays are tracked only while it is above 0, and call memory is
// freed when it drops back to 0.
int g_callDepth = 0;
// The module whose call is running. mexAtExit files handlers under it. It is null inside capture.
MexFunction g_currentModule = nullptr;
std::string g_printed;
// systemHeapAllocate adds to this count too, so the peak also covers system-heap bytes.
size_t g_liveBytes = 0;  // every block mxMalloc handed out and not yet freed
size_t g_peakBytes = 0;

// At most one handler per module, because mexAtExit replaces an existing one. Handlers are kept in
// order of first registration, which is the order clearAll runs them in.
std::vector<std::pair<MexFunction, void (*)(void)>>& exitHandlers() {
    static std::vector<std::pair<MexFunction, void (*)(void)>> handlers;
    return handlers;
}

// Bytes per element of a class. Structs, function handles, the unknown class and the void class
// fall to the default of 8, though opaque arrays keep no bytes at all.
size_t elementSizeOf(mxClassID cls) {
    switch (cls) {
        case mxLOGICAL_CLASS: return sizeof(mxLogical);
        case mxCHAR_CLASS: return sizeof(mxChar);
        case mxDOUBLE_CLASS: return 8;
        case mxSINGLE_CLASS: return 4;
        case mxINT8_CLASS:
        case mxUINT8_CLASS: return 1;
        case mxINT16_CLASS:
        case mxUINT16_CLASS: return 2;
        case mxINT32_CLASS:
        case mxUINT32_CLASS: return 4;
        case mxINT64_CLASS:
        case mxUINT64_CLASS: return 8;
        case mxCELL_CLASS: return sizeof(mxArray*);
        default: return 8;
    }
}

// The number of elements. Empty dims give 1, and any zero dimension gives 0: {3, 0, 2} gives 0.
size_t product(const std::vector<mwSize>& dims) {
    size_t n = 1;
    for (mwSize d : dims) n *= d;
    return n;
}

// Octave ends the process ("panic: impossible state reached") when a module
// reads the data of a function handle or an object; the test host ends the
// test the same way, and also for structs and cells, whose contents are
// arrays, never numbers.
void requireDataArray(const mxArray* a, const char* accessor) {
    // Cells are refused by their class, and function handles, objects and structs by the opaque
    // flag.
    if (a->opaque || a->cls == mxCELL_CLASS) {
        std::fprintf(stderr, "testhost: %s on an array of class %d, whose data a module must never read\n",
                     accessor, static_cast<int>(a->cls));
        std::abort();
    }
}

// Normalises dims as MATLAB does: {} becomes {0, 0}, {5} becomes {5, 1}, and {2, 3, 1, 1} becomes
// {2, 3}. Trailing ones are trimmed only beyond the second dimension. The data starts zeroed.
mxArray* newArray(mxClassID cls, std::vector<mwSize> dims, bool complex) {
    while (dims.size() < 2) dims.push_back(dims.empty() ? 0 : 1);
    while (dims.size() > 2 && dims.back() == 1) dims.pop_back();
    mxArray* a = new mxArray_tag;
    a->cls = cls;
    a->dims = dims;
    a->elementSize = elementSizeOf(cls);
    a->complex = complex;
    size_t n = product(dims);
    a->real.assign(n * a->elementSize, 0);
    if (complex) a->imag.assign(n * a->elementSize, 0);
    if (cls == mxCELL_CLASS) a->cells.assign(n, nullptr);
    // Arrays made outside any call, such as those from the test makers, are owned by their Array
    // and are never freed by a scope.
    if (g_callDepth > 0) callArrays().insert(a);
    return a;
}

// Deletes a cell's children along with it, without touching callArrays. freeCallScope relies on
// this after it has emptied the set.
void destroyTree(mxArray* a) {
    for (mxArray* c : a->cells)
        if (c) destroyTree(c);
    delete a;
}

// Frees every non-persistent block and takes its bytes off the live count, then destroys the
// tracked arrays. The set is emptied before any array is deleted, so no deleted pointer stays in
// it.
void freeCallScope() {
    auto& table = blocks();
    for (auto it = table.begin(); it != table.end();) {
        if (!it->second.persistent) {
            g_liveBytes -= it->second.size;
            std::free(it->second.raw);
            it = table.erase(it);
        } else {
            ++it;
        }
    }
    std::vector<mxArray*> arrays(callArrays().begin(), callArrays().end());
    callArrays().clear();
    for (mxArray* a : arrays) destroyTree(a);
}

// Text past the 4096-byte buffer is cut off, as vsnprintf does when the buffer fills.
std::string format(const char* fmt, va_list args) {
    char buffer[4096];
    vsnprintf(buffer, sizeof buffer, fmt, args);
    return buffer;
}

// A plain static_cast, used for double and single. makeNumeric has already checked that the count
// matches the element count.
template <typename T>
void store(mxArray* a, const std::vector<double>& values) {
    T* out = reinterpret_cast<T*>(a->real.data());
    for (size_t i = 0; i < values.size(); ++i) out[i] = static_cast<T>(values[i]);
}

// Converts like MATLAB's class conversion: rounding to nearest and
// saturating for integer classes, NaN to 0.
template <typename T>
void storeInteger(mxArray* a, const std::vector<double>& values) {
    // Values are compared as doubles before the cast, so an out-of-range value never reaches
    // static_cast. Worked for int8: 200.7 rounds to 201 and saturates to 127, -3.5 rounds away
    // from zero to -4, and NaN becomes 0.
    T* out = reinterpret_cast<T*>(a->real.data());
    const double lo = static_cast<double>(std::numeric_limits<T>::min());
    const double hi = static_cast<double>(std::numeric_limits<T>::max());
    for (size_t i = 0; i < values.size(); ++i) {
        double v = values[i];
        if (std::isnan(v)) v = 0;
        v = std::round(v);
        if (v <= lo) out[i] = std::numeric_limits<T>::min();
        else if (v >= hi) out[i] = std::numeric_limits<T>::max();
        else out[i] = static_cast<T>(v);
    }
}

// With no dims the result is a count-by-1 column, so 4 values give {4, 1}. Dims given by the
// caller pass through unchanged, and makeNumeric checks them.
std::vector<mwSize> dimsOrColumn(std::vector<size_t> dims, size_t count) {
    if (dims.empty()) return {count, 1};
    return std::vector<mwSize>(dims.begin(), dims.end());
}

}  // namespace

// ---- test-side API ----

Array makeNumeric(mxClassID cls, const std::vector<double>& values, std::vector<size_t> dims) {
    std::vector<mwSize> d = dimsOrColumn(dims, values.size());
    mxArray* a = newArray(cls, d, false);
    // The check runs on the normalised dims. Dims {2, 3} with 5 values abort the test.
    if (product(a->dims) != values.size()) {
        std::fprintf(stderr, "testhost: %zu values for %zu elements\n", values.size(), product(a->dims));
        std::abort();
    }
    switch (cls) {
        case mxDOUBLE_CLASS: store<double>(a, values); break;
        case mxSINGLE_CLASS: store<float>(a, values); break;
        case mxINT8_CLASS: storeInteger<int8_t>(a, values); break;
        case mxUINT8_CLASS: storeInteger<uint8_t>(a, values); break;
        case mxINT16_CLASS: storeInteger<int16_t>(a, values); break;
        case mxUINT16_CLASS: storeInteger<uint16_t>(a, values); break;
        case mxINT32_CLASS: storeInteger<int32_t>(a, values); break;
        case mxUINT32_CLASS: storeInteger<uint32_t>(a, values); break;
        case mxINT64_CLASS: storeInteger<int64_t>(a, values); break;
        case mxUINT64_CLASS: storeInteger<uint64_t>(a, values); break;
        case mxLOGICAL_CLASS: {
            mxLogical* out = reinterpret_cast<mxLogical*>(a->real.data());
            for (size_t i = 0; i < values.size(); ++i) out[i] = values[i] != 0;
            break;
        }
        case mxCHAR_CLASS: {
            mxChar* out = reinterpret_cast<mxChar*>(a->real.data());
            // Each value is cast to a 16-bit character code.
            for (size_t i = 0; i < values.size(); ++i) out[i] = static_cast<mxChar>(values[i]);
            break;
        }
        // Cell, struct, function-handle and unknown classes cannot be built from numbers.
        default: std::abort();
    }
    return Array(a);
}

Array makeDouble(const std::vector<double>& values, std::vector<size_t> dims) {
    return makeNumeric(mxDOUBLE_CLASS, values, dims);
}

// Dims are given as {1, 1}, because dimsOrColumn alone would also give a 1-by-1 for one value.
Array makeScalar(double value) { return makeDouble({value}, {1, 1}); }

Array makeSingle(const std::vector<float>& values, std::vector<size_t> dims) {
    std::vector<mwSize> d = dimsOrColumn(dims, values.size());
    mxArray* a = newArray(mxSINGLE_CLASS, d, false);
    // Copies the float bits unchanged. The caller must pass dims whose product equals the number
    // of values.
    if (!values.empty()) std::memcpy(a->real.data(), values.data(), values.size() * 4);
    return Array(a);
}

Array makeInt32(const std::vector<int32_t>& values, std::vector<size_t> dims) {
    std::vector<mwSize> d = dimsOrColumn(dims, values.size());
    mxArray* a = newArray(mxINT32_CLASS, d, false);
    // Copies the values unchanged, under the same rule on dims as makeSingle.
    if (!values.empty()) std::memcpy(a->real.data(), values.data(), values.size() * 4);
    return Array(a);
}

Array makeUint32(const std::vector<uint32_t>& values, std::vector<size_t> dims) {
    std::vector<mwSize> d = dimsOrColumn(dims, values.size());
    mxArray* a = newArray(mxUINT32_CLASS, d, false);
    if (!values.empty()) std::memcpy(a->real.data(), values.data(), values.size() * 4);
    return Array(a);
}

Array makeComplex(const std::vector<std::complex<double>>& values, std::vector<size_t> dims) {
    std::vector<mwSize> d = dimsOrColumn(dims, values.size());
    // Passing true gives the imaginary buffer, which newArray zeroes.
    mxArray* a = newArray(mxDOUBLE_CLASS, d, true);
    double* re = reinterpret_cast<double*>(a->real.data());
    double* im = reinterpret_cast<double*>(a->imag.data());
    for (size_t i = 0; i < values.size(); ++i) {
        re[i] = values[i].real();
        im[i] = values[i].imag();
    }
    return Array(a);
}

Array makeLogical(const std::vector<bool>& values, std::vector<size_t> dims) {
    // Each bool becomes 0 or 1, and makeNumeric stores a nonzero value as true.
    std::vector<double> v(values.begin(), values.end());
    return makeNumeric(mxLOGICAL_CLASS, v, dims);
}

Array makeChar(const std::string& text) {
    std::vector<double> codes;
    // Reading the bytes as unsigned char keeps codes 128 to 255 positive. The result is a 1-by-n
    // row, and an empty string gives 1-by-0.
    for (unsigned char c : text) codes.push_back(c);
    return makeNumeric(mxCHAR_CLASS, codes, {1, text.size()});
}

Array makeCharCodes(const std::vector<uint16_t>& codes) {
    std::vector<double> v(codes.begin(), codes.end());
    return makeNumeric(mxCHAR_CLASS, v, {1, codes.size()});
}

// A cell class gets rows times cols null cells here.
Array makeEmpty(mxClassID cls, size_t rows, size_t cols) {
    return Array(newArray(cls, {rows, cols}, false));
}

// The opaque flag makes every data accessor abort. Clearing real leaves no bytes, while dims still
// report one element.
Array makeFunctionHandle() {
    mxArray* a = newArray(mxFUNCTION_CLASS, {1, 1}, false);
    a->opaque = true;
    a->real.clear();
    return Array(a);
}

// Same scheme as makeFunctionHandle; dims keep rows-by-cols, so the element count stays visible.
Array makeObject(size_t rows, size_t cols) {
    mxArray* a = newArray(mxUNKNOWN_CLASS, {rows, cols}, false);
    a->opaque = true;
    a->real.clear();
    return Array(a);
}

// Same scheme as makeObject, with the struct class.
Array makeStruct(size_t rows, size_t cols) {
    mxArray* a = newArray(mxSTRUCT_CLASS, {rows, cols}, false);
    a->opaque = true;
    a->real.clear();
    return Array(a);
}

// Takes ownership of each item through release, so the cell alone deletes them. The result is a
// 1-by-n row.
Array makeCell(std::vector<Array> items) {
    mxArray* a = newArray(mxCELL_CLASS, {1, items.size()}, false);
    for (size_t i = 0; i < items.size(); ++i) a->cells[i] = items[i].release();
    return Array(a);
}

// The map's key (col, row) sorts the entries column by column, then by row, which is the order ir
// and real need. Every row must be below rows and every col below cols. Example: rows 3, cols 2
// and triplets (2,0,1), (0,1,5), (2,0,4) give ir [2, 0], values [5, 5], column counts [0, 1, 1]
// and, after the running sum, jc [0, 1, 2].
Array makeSparse(size_t rows, size_t cols, const std::vector<Triplet>& entries) {
    std::map<std::pair<size_t, size_t>, double> byColumn;  // (col, row) -> value
    for (const Triplet& t : entries) byColumn[{t.col, t.row}] += t.value;
    mxArray* a = new mxArray_tag;
    a->cls = mxDOUBLE_CLASS;
    a->dims = {rows, cols};
    a->sparse = true;
    a->elementSize = 8;
    a->jc.assign(cols + 1, 0);
    for (const auto& e : byColumn) {
        a->ir.push_back(e.first.second);
        size_t k = a->real.size();
        a->real.resize(k + 8);
        std::memcpy(a->real.data() + k, &e.second, 8);
        a->jc[e.first.first + 1]++;
    }
    // A running sum turns the per-column counts into start offsets.
    for (size_t c = 0; c < cols; ++c) a->jc[c + 1] += a->jc[c];
    // The placeholder leaves jc.back() at 0, so valuesOf still reports no entries.
    if (a->ir.empty()) {  // keep nzmax >= 1 as the hosts do
        a->ir.push_back(0);
        a->real.assign(8, 0);
    }
    // The array is built without newArray, so it is tracked here by the same rule.
    if (g_callDepth > 0) callArrays().insert(a);
    return Array(a);
}

std::vector<size_t> dimsOf(const mxArray* a) { return std::vector<size_t>(a->dims.begin(), a->dims.end()); }

// Sparse arrays yield only their stored values, and complex arrays only the real part. Classes
// without numbers give one 0 per element, and their data is never read.
std::vector<double> valuesOf(const mxArray* a) {
    size_t n = a->sparse ? a->jc.back() : product(a->dims);
    std::vector<double> out(n);
    const unsigned char* p = a->real.data();
    for (size_t i = 0; i < n; ++i) {
        switch (a->cls) {
            case mxDOUBLE_CLASS: out[i] = reinterpret_cast<const double*>(p)[i]; break;
            case mxSINGLE_CLASS: out[i] = reinterpret_cast<const float*>(p)[i]; break;
            case mxINT8_CLASS: out[i] = reinterpret_cast<const int8_t*>(p)[i]; break;
            case mxUINT8_CLASS: out[i] = reinterpret_cast<const uint8_t*>(p)[i]; break;
            case mxINT16_CLASS: out[i] = reinterpret_cast<const int16_t*>(p)[i]; break;
            case mxUINT16_CLASS: out[i] = reinterpret_cast<const uint16_t*>(p)[i]; break;
            case mxINT32_CLASS: out[i] = reinterpret_cast<const int32_t*>(p)[i]; break;
            case mxUINT32_CLASS: out[i] = reinterpret_cast<const uint32_t*>(p)[i]; break;
            case mxINT64_CLASS: out[i] = static_cast<double>(reinterpret_cast<const int64_t*>(p)[i]); break;
            case mxUINT64_CLASS: out[i] = static_cast<double>(reinterpret_cast<const uint64_t*>(p)[i]); break;
            case mxLOGICAL_CLASS: out[i] = reinterpret_cast<const mxLogical*>(p)[i]; break;
            case mxCHAR_CLASS: out[i] = reinterpret_cast<const mxChar*>(p)[i]; break;
            default: out[i] = 0;
        }
    }
    return out;
}

namespace {

// Raises the depth and sets the current module, then restores both on exit, also when a HostError
// unwinds. Memory is freed only when the outermost scope ends, so a nested call or capture leaves
// the outer call's blocks and arrays alone.
struct ScopeGuard {
    MexFunction previous;
    explicit ScopeGuard(MexFunction module) : previous(g_currentModule) {
        ++g_callDepth;
        g_currentModule = module;
    }
    ~ScopeGuard() {
        --g_callDepth;
        g_currentModule = previous;
        if (g_callDepth == 0) freeCallScope();
    }
};

}  // namespace

// Test-made inputs are untracked, and the const_cast only fits the entry's signature.
CallResult call(MexFunction fn, int nlhs, const std::vector<const mxArray*>& inputs) {
    CallResult result;
    // nlhs 0 still gets one slot, because a module may set plhs[0] when nlhs is 0.
    std::vector<mxArray*> plhs(static_cast<size_t>(std::max(nlhs, 1)), nullptr);
    {
        ScopeGuard scope(fn);
        try {
            fn(nlhs, plhs.data(), static_cast<int>(inputs.size()), const_cast<const mxArray**>(inputs.data()));
            result.ok = true;
            for (mxArray* out : plhs) {
                // Each output is taken out of the tracked set before the scope ends, so
                // freeCallScope spares it and the Array in the result owns it. On an error this
                // loop never runs, and the outputs are freed with the scope.
                if (out) callArrays().erase(out);
                result.outputs.emplace_back(out);
            }
        } catch (const HostError& e) {
            result.id = e.id;
            result.message = e.message;
        }
    }
    return result;
}

CallResult capture(const std::function<void()>& body) {
    CallResult result;
    // The null module means a mexAtExit inside body files its handler under null.
    ScopeGuard scope(nullptr);
    try {
        body();
        result.ok = true;
    } catch (const HostError& e) {
        result.id = e.id;
        result.message = e.message;
    }
    return result;
}

// System-heap blocks count as persistent, because no scope frees them.
size_t livePersistentBlocks() {
    size_t n = systemBlocks().size();
    for (const auto& b : blocks()) n += b.second.persistent;
    return n;
}

size_t livePersistentBytes() {
    size_t n = liveSystemBytes();
    for (const auto& b : blocks())
        if (b.second.persistent) n += b.second.size;
    return n;
}

size_t liveSystemBlocks() { return systemBlocks().size(); }

size_t liveSystemBytes() {
    size_t n = 0;
    for (const auto& b : systemBlocks()) n += b.second;
    return n;
}

void failSystemAllocationsAfter(long n) { g_systemFailAfter = n; }
long systemAllocationCount() { return g_systemAllocations; }

// Blocks that freeCallScope will free when the outermost scope ends.
size_t liveCallBlocks() {
    size_t n = 0;
    for (const auto& b : blocks()) n += !b.second.persistent;
    return n;
}

size_t badFrees() { return g_badFrees; }
size_t peakBytes() { return g_peakBytes; }
// The peak restarts from the bytes live now, not from 0.
void resetPeakBytes() { g_peakBytes = g_liveBytes; }
void setOddAddresses(bool on) { g_odd = on; }
void setFreshMemoryFill(bool on) { g_fill = on; }
void failAllocationsAfter(long n, FailureMode mode) {
    g_failAfter = n;
    g_failMode = mode;
}
long allocationCount() { return g_allocations; }

// Finds the module's handler, removes it, then runs it inside a call scope for that module, so
// memory and arrays the handler makes are freed afterwards. It does nothing if the module
// registered no handler.
void clearModule(MexFunction fn) {
    auto& handlers = exitHandlers();
    for (size_t i = 0; i < handlers.size(); ++i) {
        if (handlers[i].first == fn) {
            void (*handler)(void) = handlers[i].second;
            handlers.erase(handlers.begin() + static_cast<long>(i));
            ScopeGuard scope(fn);
            handler();
            return;
        }
    }
}

void clearAll() {
    while (!exitHandlers().empty()) clearModule(exitHandlers().front().first);
}

std::string takePrinted() {
    std::string out;
    // The swap hands back the text and leaves the buffer empty for the next call.
    out.swap(g_printed);
    return out;
}

}  // namespace testhost

using namespace testhost;

// The real hosts are single-threaded: a MEX or mx function called from any
// thread but the one that called the module corrupts or crashes them. The
// test host ends the process at once, with the function's name, so that a
// worker thread that reaches the host fails every test that runs it.
namespace {
// Set during static initialisation, so this is the thread that loaded the test host.
const std::thread::id g_hostThread = std::this_thread::get_id();
}  // namespace

namespace testhost {
void onHostThread(const char* function) {
    if (std::this_thread::get_id() == g_hostThread) return;
    std::fprintf(stderr, "testhost: %s called from a thread other than the host's\n", function);
    std::abort();
}
}  // namespace testhost

using testhost::onHostThread;

// ---- the system heap (allocation/system_heap.h) ----

void* systemHeapAllocate(size_t bytes) {
    onHostThread("systemHeapAllocate");
    ++g_systemAllocations;
    if (g_systemFailAfter == 0) return nullptr;  // as malloc: null, the call goes on
    if (g_systemFailAfter > 0) --g_systemFailAfter;
    // A request for 0 bytes gets 1 byte, so every block that succeeds has its own address to
    // track. Refused requests are counted too.
    const size_t n = bytes ? bytes : 1;
    void* p = std::malloc(n);
    if (!p) return nullptr;
    // The same 0xCD fill as mxMalloc.
    if (g_fill) std::memset(p, 0xCD, n);
    // Never added to a call scope: only systemHeapRelease frees these blocks.
    systemBlocks()[p] = n;
    g_liveBytes += n;
    if (g_liveBytes > g_peakBytes) g_peakBytes = g_liveBytes;
    return p;
}

void systemHeapRelease(void* p) {
    onHostThread("systemHeapRelease");
    // Null is ignored; an unknown address is counted in badFrees and left alone.
    if (!p) return;
    auto it = systemBlocks().find(p);
    if (it == systemBlocks().end()) {
        ++g_badFrees;
        std::fprintf(stderr, "testhost: system heap release of an address it did not hand out: %p\n", p);
        return;
    }
    g_liveBytes -= it->second;
    systemBlocks().erase(it);
    std::free(p);
}


// ---- the MEX interface ----

extern "C" {

// The throw unwinds the module's frames up to the catch in call or capture. A null message becomes
// empty, and the identifier is empty.
void mexErrMsgTxt(const char* message) { onHostThread("mexErrMsgTxt"); throw HostError{"", message ? message : ""}; }

void mexErrMsgIdAndTxt(const char* id, const char* fmt, ...) {
    onHostThread("mexErrMsgIdAndTxt");
    va_list args;
    va_start(args, fmt);
    // The message is formatted before the throw; a null identifier becomes empty.
    std::string message = format(fmt, args);
    va_end(args);
    throw HostError{id ? id : "", message};
}

// Warnings only go into the printed text, and the call goes on.
void mexWarnMsgTxt(const char* message) { onHostThread("mexWarnMsgTxt"); g_printed += std::string("Warning: ") + message + "\n"; }

void mexWarnMsgIdAndTxt(const char* id, const char* fmt, ...) {
    onHostThread("mexWarnMsgIdAndTxt");
    va_list args;
    va_start(args, fmt);
    g_printed += "Warning (" + std::string(id) + "): " + format(fmt, args) + "\n";
    va_end(args);
}

int mexPrintf(const char* fmt, ...) {
    onHostThread("mexPrintf");
    va_list args;
    va_start(args, fmt);
    std::string text = format(fmt, args);
    va_end(args);
    g_printed += text;
    // Returns the length of the text as formatted, after any cut at the buffer's size.
    return static_cast<int>(text.size());
}

int mexEvalString(const char* command) {
    onHostThread("mexEvalString");
    g_printed += std::string("[eval] ") + command + "\n";
    return 0;
}

// Files the handler under the running module, and a later registration replaces the earlier one.
// Outside call and capture it is filed under null.
int mexAtExit(void (*handler)(void)) {
    onHostThread("mexAtExit");
    auto& handlers = exitHandlers();
    for (auto& h : handlers) {
        if (h.first == g_currentModule) {
            h.second = handler;
            return 0;
        }
    }
    handlers.emplace_back(g_currentModule, handler);
    return 0;
}

void* mxMalloc(size_t n) {
    onHostThread("mxMalloc");
    // Every call counts, refused ones included, as do mxCalloc and mxRealloc through this
    // function.
    ++g_allocations;
    if (g_failAfter == 0) {
        if (g_failMode == FailureMode::ReturnNull) return nullptr;
        // As in Octave and MATLAB: the refusal ends the call through the
        // host's error, thrown through the module's frames.
        char message[96];
        std::snprintf(message, sizeof message, "Out of memory: mxMalloc of %zu bytes refused", n);
        throw HostError{kOutOfMemoryId, message};
    }
    if (g_failAfter > 0) --g_failAfter;
    // The two spare bytes leave n usable bytes after the one-byte odd offset. A request for 0
    // still gets a distinct non-null address.
    void* raw = std::malloc(n + 2);
    if (!raw) return nullptr;
    if (g_fill) std::memset(raw, 0xCD, n + 2);
    void* p = g_odd ? static_cast<char*>(raw) + 1 : raw;
    // Keyed by the address handed out, which mxFree and mxRealloc look up.
    blocks()[p] = Block{raw, n, false};
    g_liveBytes += n;
    if (g_liveBytes > g_peakBytes) g_peakBytes = g_liveBytes;
    return p;
}

void* mxCalloc(size_t n, size_t size) {
    onHostThread("mxCalloc");
    // One mxMalloc call, so a refusal, returning null or throwing, is the same as for mxMalloc.
    // The zeroing overwrites the 0xCD fill.
    void* p = mxMalloc(n * size);
    if (p) std::memset(p, 0, n * size);
    return p;
}

// Always moves the data to a new block and copies the lesser of the old and new sizes, so growing
// leaves 0xCD in the tail. The new block is made before the old one is freed, so a refusal leaves
// p valid. Persistence carries over. An unknown p is counted in badFrees and gives null.
void* mxRealloc(void* p, size_t n) {
    onHostThread("mxRealloc");
    if (!p) return mxMalloc(n);
    auto it = blocks().find(p);
    if (it == blocks().end()) {
        ++g_badFrees;
        return nullptr;
    }
    void* q = mxMalloc(n);
    if (!q) return nullptr;
    std::memcpy(q, p, std::min(n, it->second.size));
    bool persistent = it->second.persistent;
    mxFree(p);
    blocks()[q].persistent = persistent;
    return q;
}

// Frees raw, not p, because the two differ when odd addresses are on.
void mxFree(void* p) {
    onHostThread("mxFree");
    if (!p) return;
    auto it = blocks().find(p);
    if (it == blocks().end()) {
        ++g_badFrees;
        std::fprintf(stderr, "testhost: mxFree of an address the host did not hand out: %p\n", p);
        return;
    }
    g_liveBytes -= it->second.size;
    std::free(it->second.raw);
    blocks().erase(it);
}

// Only mxMalloc blocks can be made persistent; an address the host did not hand out is ignored.
void mexMakeMemoryPersistent(void* p) {
    onHostThread("mexMakeMemoryPersistent");
    auto it = blocks().find(p);
    if (it != blocks().end()) it->second.persistent = true;
}

mxClassID mxGetClassID(const mxArray* a) { onHostThread("mxGetClassID"); return a->cls; }
size_t mxGetNumberOfElements(const mxArray* a) { onHostThread("mxGetNumberOfElements"); return product(a->dims); }
mwSize mxGetNumberOfDimensions(const mxArray* a) { onHostThread("mxGetNumberOfDimensions"); return a->dims.size(); }
const mwSize* mxGetDimensions(const mxArray* a) { onHostThread("mxGetDimensions"); return a->dims.data(); }
size_t mxGetM(const mxArray* a) { onHostThread("mxGetM"); return a->dims[0]; }

// The product of every dimension after the first, so a 2-by-3-by-4 array gives 12.
size_t mxGetN(const mxArray* a) {
    onHostThread("mxGetN");
    size_t n = 1;
    for (size_t i = 1; i < a->dims.size(); ++i) n *= a->dims[i];
    return n;
}

// Null when the array holds no bytes, for example a 0-by-3 double.
void* mxGetData(const mxArray* a) {
    onHostThread("mxGetData");
    requireDataArray(a, "mxGetData");
    return a->real.empty() ? nullptr : const_cast<unsigned char*>(a->real.data());
}

double* mxGetPr(const mxArray* a) { onHostThread("mxGetPr"); return static_cast<double*>(mxGetData(a)); }
void* mxGetImagData(const mxArray* a) {
    onHostThread("mxGetImagData");
    requireDataArray(a, "mxGetImagData");
    return a->imag.empty() ? nullptr : const_cast<unsigned char*>(a->imag.data());
}
double* mxGetPi(const mxArray* a) { onHostThread("mxGetPi"); return static_cast<double*>(mxGetImagData(a)); }
mxLogical* mxGetLogicals(const mxArray* a) { onHostThread("mxGetLogicals"); return static_cast<mxLogical*>(mxGetData(a)); }

// memcpy reads the first element without aliasing the byte buffer as another type. For a sparse
// array this is the first stored value.
double mxGetScalar(const mxArray* a) {
    onHostThread("mxGetScalar");
    requireDataArray(a, "mxGetScalar");
    if (a->real.empty()) return 0;
    const unsigned char* d = a->real.data();
    switch (a->cls) {
        case mxDOUBLE_CLASS: { double v; std::memcpy(&v, d, 8); return v; }
        case mxSINGLE_CLASS: { float v; std::memcpy(&v, d, 4); return v; }
        case mxINT8_CLASS: return static_cast<double>(static_cast<int8_t>(d[0]));
        // Both are one-byte classes here, read straight from the first byte.
        case mxUINT8_CLASS: case mxLOGICAL_CLASS: return d[0];
        case mxINT16_CLASS: { int16_t v; std::memcpy(&v, d, 2); return v; }
        case mxUINT16_CLASS: case mxCHAR_CLASS: { uint16_t v; std::memcpy(&v, d, 2); return v; }
        case mxINT32_CLASS: { int32_t v; std::memcpy(&v, d, 4); return v; }
        case mxUINT32_CLASS: { uint32_t v; std::memcpy(&v, d, 4); return v; }
        case mxINT64_CLASS: { int64_t v; std::memcpy(&v, d, 8); return static_cast<double>(v); }
        case mxUINT64_CLASS: { uint64_t v; std::memcpy(&v, d, 8); return static_cast<double>(v); }
        default: return 0;
    }
}
mxChar* mxGetChars(const mxArray* a) { onHostThread("mxGetChars"); return static_cast<mxChar*>(mxGetData(a)); }
bool mxIsComplex(const mxArray* a) { onHostThread("mxIsComplex"); return a->complex; }
bool mxIsSparse(const mxArray* a) { onHostThread("mxIsSparse"); return a->sparse; }
bool mxIsChar(const mxArray* a) { onHostThread("mxIsChar"); return a->cls == mxCHAR_CLASS; }
bool mxIsLogical(const mxArray* a) { onHostThread("mxIsLogical"); return a->cls == mxLOGICAL_CLASS; }
bool mxIsDouble(const mxArray* a) { onHostThread("mxIsDouble"); return a->cls == mxDOUBLE_CLASS; }
bool mxIsSingle(const mxArray* a) { onHostThread("mxIsSingle"); return a->cls == mxSINGLE_CLASS; }
// Covers the classes from double through uint64, so logical and char arrays are not numeric.
bool mxIsNumeric(const mxArray* a) { onHostThread("mxIsNumeric"); return a->cls >= mxDOUBLE_CLASS && a->cls <= mxUINT64_CLASS; }
bool mxIsCell(const mxArray* a) { onHostThread("mxIsCell"); return a->cls == mxCELL_CLASS; }
// True when any dimension is 0.
bool mxIsEmpty(const mxArray* a) { onHostThread("mxIsEmpty"); return product(a->dims) == 0; }
mwIndex* mxGetIr(const mxArray* a) {
    onHostThread("mxGetIr");
    requireDataArray(a, "mxGetIr");
    // Null for a full array.
    return a->sparse ? const_cast<mwIndex*>(a->ir.data()) : nullptr; }
mwIndex* mxGetJc(const mxArray* a) {
    onHostThread("mxGetJc");
    requireDataArray(a, "mxGetJc");
    return a->sparse ? const_cast<mwIndex*>(a->jc.data()) : nullptr; }
// For sparse arrays this is the capacity from ir, at least 1; for full arrays it is the element
// count.
mwSize mxGetNzmax(const mxArray* a) { onHostThread("mxGetNzmax"); return a->sparse ? a->ir.size() : product(a->dims); }

// Null for a non-cell array or an index past the end. The returned array still belongs to the
// cell.
mxArray* mxGetCell(const mxArray* a, mwIndex i) {
    onHostThread("mxGetCell");
    return (a->cls == mxCELL_CLASS && i < a->cells.size()) ? a->cells[i] : nullptr;
}

// Returns 1, leaving the buffer untouched, for a non-char array or a size of 0. Otherwise it
// copies at most size-1 codes, keeping the low byte of each, and always ends the text with a zero.
// Example: "hello" with size 4 gives "hel" and 1; with size 6 it gives "hello" and 0.
int mxGetString(const mxArray* a, char* buffer, mwSize size) {
    onHostThread("mxGetString");
    if (a->cls != mxCHAR_CLASS || size == 0) return 1;
    size_t n = product(a->dims);
    const mxChar* codes = reinterpret_cast<const mxChar*>(a->real.data());
    size_t k = std::min<size_t>(n, size - 1);
    for (size_t i = 0; i < k; ++i) buffer[i] = static_cast<char>(codes[i]);
    buffer[k] = 0;
    return n < size ? 0 : 1;
}

// The text is call-scoped mxMalloc memory, freed when the scope ends unless it is freed earlier or
// made persistent. The buffer of n+1 bytes always fits the whole text.
char* mxArrayToString(const mxArray* a) {
    onHostThread("mxArrayToString");
    if (a->cls != mxCHAR_CLASS) return nullptr;
    size_t n = product(a->dims);
    char* s = static_cast<char*>(mxMalloc(n + 1));
    if (!s) return nullptr;
    mxGetString(a, s, n + 1);
    return s;
}

// newArray normalises the dims, so ndim 3 with {4, 1, 1} gives a 4-by-1.
mxArray* mxCreateNumericArray(mwSize ndim, const mwSize* dims, mxClassID cls, mxComplexity complexity) {
    onHostThread("mxCreateNumericArray");
    std::vector<mwSize> d(dims, dims + ndim);
    return newArray(cls, d, complexity == mxCOMPLEX);
}

mxArray* mxCreateNumericMatrix(mwSize m, mwSize n, mxClassID cls, mxComplexity complexity) {
    onHostThread("mxCreateNumericMatrix");
    return newArray(cls, {m, n}, complexity == mxCOMPLEX);
}

mxArray* mxCreateDoubleMatrix(mwSize m, mwSize n, mxComplexity complexity) {
    onHostThread("mxCreateDoubleMatrix");
    return newArray(mxDOUBLE_CLASS, {m, n}, complexity == mxCOMPLEX);
}

mxArray* mxCreateDoubleScalar(double value) {
    onHostThread("mxCreateDoubleScalar");
    mxArray* a = newArray(mxDOUBLE_CLASS, {1, 1}, false);
    std::memcpy(a->real.data(), &value, 8);
    return a;
}

mxArray* mxCreateLogicalMatrix(mwSize m, mwSize n) { onHostThread("mxCreateLogicalMatrix"); return newArray(mxLOGICAL_CLASS, {m, n}, false); }

// Each byte becomes a code from 0 to 255, as in makeChar.
mxArray* mxCreateString(const char* text) {
    onHostThread("mxCreateString");
    size_t n = std::strlen(text);
    mxArray* a = newArray(mxCHAR_CLASS, {1, n}, false);
    mxChar* codes = reinterpret_cast<mxChar*>(a->real.data());
    for (size_t i = 0; i < n; ++i) codes[i] = static_cast<unsigned char>(text[i]);
    return a;
}

// Every cell starts null.
mxArray* mxCreateCellMatrix(mwSize m, mwSize n) { onHostThread("mxCreateCellMatrix"); return newArray(mxCELL_CLASS, {m, n}, false); }

// Ignores a non-cell array or an index out of range. The value leaves the tracked set so that the
// cell alone owns it, and any array already in that cell is destroyed.
void mxSetCell(mxArray* a, mwIndex i, mxArray* value) {
    onHostThread("mxSetCell");
    if (a->cls != mxCELL_CLASS || i >= a->cells.size()) return;
    callArrays().erase(value);
    if (a->cells[i]) mxDestroyArray(a->cells[i]);
    a->cells[i] = value;
}

// The array is created as 0-by-0 so that no dense buffer is made, and it is still tracked in the
// call scope; the real dims are set afterwards. nzmax 0 is raised to 1, and jc starts all zeros,
// so no entries are stored until the module fills jc.
mxArray* mxCreateSparse(mwSize m, mwSize n, mwSize nzmax, mxComplexity complexity) {
    onHostThread("mxCreateSparse");
    mxArray* a = newArray(mxDOUBLE_CLASS, {0, 0}, complexity == mxCOMPLEX);
    a->dims = {m, n};
    a->sparse = true;
    if (nzmax == 0) nzmax = 1;
    a->ir.assign(nzmax, 0);
    a->jc.assign(n + 1, 0);
    a->real.assign(nzmax * 8, 0);
    if (a->complex) a->imag.assign(nzmax * 8, 0);
    return a;
}

// Leaves the tracked set first, so the scope's end never deletes it a second time. Each child goes
// through this same function and leaves the set as well.
void mxDestroyArray(mxArray* a) {
    onHostThread("mxDestroyArray");
    if (!a) return;
    callArrays().erase(a);
    for (mxArray* c : a->cells) mxDestroyArray(c);
    delete a;
}

}  // extern "C"
