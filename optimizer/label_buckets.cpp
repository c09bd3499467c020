#include "optimizer/label_buckets.h"

#include "allocation/persistent_heap.h"

LabelBuckets::LabelBuckets() : m_lists(nullptr), m_counts(nullptr), m_capacities(nullptr), m_num_labels(0) {}

LabelBuckets::~LabelBuckets() { release(); }

void LabelBuckets::release() {
    if (m_lists)
        for (int32_t l = 0; l < m_num_labels; ++l) PersistentHeap::releaseCallScoped(m_lists[l]);
    PersistentHeap::releaseCallScoped(m_lists);
    PersistentHeap::releaseCallScoped(m_counts);
    PersistentHeap::releaseCallScoped(m_capacities);
    m_lists = nullptr;
    m_counts = nullptr;
    m_capacities = nullptr;
    m_num_labels = 0;
}

bool LabelBuckets::fill(const int32_t* labels, int32_t N, int32_t L) {
    release();
    const size_t count = L > 0 ? static_cast<size_t>(L) : 1;
    m_lists = PersistentHeap::allocateCallScopedArray<int32_t*>(count);
    m_counts = PersistentHeap::allocateCallScopedArray<int32_t>(count);
    m_capacities = PersistentHeap::allocateCallScopedArray<int32_t>(count);
    if (!m_lists || !m_counts || !m_capacities) {
        release();
        return false;
    }
    // Every list exists (null until it has room) before any can fail, so
    // release() always sees a complete table.
    m_num_labels = L;
    for (int32_t l = 0; l < L; ++l) {
        m_lists[l] = nullptr;
        m_counts[l] = 0;
        m_capacities[l] = 0;
    }
    // A caller's own labelling may hold a value outside [0, L) (see the
    // energy evaluation); no move ever holds such a pixel, and no list does.
    const uint32_t limit = static_cast<uint32_t>(L);
    for (int32_t p = 0; p < N; ++p)
        if (static_cast<uint32_t>(labels[p]) < limit) ++m_counts[labels[p]];
    for (int32_t l = 0; l < L; ++l) {
        if (!grow(l, m_counts[l], false)) {
            release();
            return false;
        }
        m_counts[l] = 0;
    }
    for (int32_t p = 0; p < N; ++p) {
        const int32_t l = labels[p];
        if (static_cast<uint32_t>(l) < limit) m_lists[l][m_counts[l]++] = p;
    }
    return true;
}

bool LabelBuckets::grow(int32_t label, int32_t needed, bool slack) {
    if (needed <= m_capacities[label] && m_lists[label]) return true;
    // With slack twice what is needed, so that a list that keeps gaining
    // pixels reallocates a few times per pass, not at every move; the
    // first fill is exact, so the lists start at 4 bytes per pixel.
    const int64_t capacity = needed > 0 ? (slack ? 2 : 1) * static_cast<int64_t>(needed) : 1;
    int32_t* block = PersistentHeap::allocateCallScopedArray<int32_t>(static_cast<size_t>(capacity));
    if (!block) return false;
    PersistentHeap::releaseCallScoped(m_lists[label]);
    m_lists[label] = block;
    m_capacities[label] = static_cast<int32_t>(capacity < INT32_MAX ? capacity : INT32_MAX);
    return true;
}

bool LabelBuckets::reserve(int32_t alpha, int32_t alpha_count, int32_t beta, int32_t beta_count) {
    return grow(alpha, alpha_count, true) && grow(beta, beta_count, true);
}

void LabelBuckets::split(const int32_t* list, int32_t n, const int32_t* labels, int32_t alpha, int32_t beta) {
    int32_t* to_alpha = m_lists[alpha];
    int32_t* to_beta = m_lists[beta];
    int32_t a = 0;
    int32_t b = 0;
    for (int32_t k = 0; k < n; ++k) {
        const int32_t p = list[k];
        if (labels[p] == alpha) to_alpha[a++] = p;
        else to_beta[b++] = p;
    }
    m_counts[alpha] = a;
    m_counts[beta] = b;
}
