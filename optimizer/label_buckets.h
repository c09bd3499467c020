// LabelBuckets: during a swap pass, the pixels of each label in ascending
// order, so that a swap move finds its pixels by merging two lists instead
// of scanning the whole labelling (with many labels a move holds a small
// part of the pixels, and the scan was most of its work).
//
// A swap move on (alpha, beta) only exchanges labels among the pixels it
// holds, so it leaves every other list as it is; afterwards split() writes
// the new lists of alpha and beta from the move's own pixels. Invariant
// between two moves of the pass: list l holds exactly the pixels labelled l,
// ascending. All memory is call-scoped (one block per label and one for the
// tables), released when the buckets go, and nothing of the object points
// into it.
#ifndef LABRIX_OPTIMIZER_LABEL_BUCKETS_H
#define LABRIX_OPTIMIZER_LABEL_BUCKETS_H

#include <cstddef>
#include <cstdint>

class LabelBuckets {
public:
    LabelBuckets();
    ~LabelBuckets();
    LabelBuckets(const LabelBuckets&) = delete;
    LabelBuckets& operator=(const LabelBuckets&) = delete;

    // Sorts the N pixels of labels into the lists (a pixel whose label is
    // outside [0, L) goes in none); false, with nothing kept, when the heap
    // refuses.
    bool fill(const int32_t* labels, int32_t N, int32_t L);

    const int32_t* pixels(int32_t label) const { return m_lists[label]; }
    int32_t count(int32_t label) const { return m_counts[label]; }

    // Makes room for alpha_count pixels in alpha's list and beta_count in
    // beta's, whose contents are then undefined until split(); false when
    // the heap refuses (the buckets are then no longer valid, and the pass
    // ends with the error). A move calls it before it writes any label.
    bool reserve(int32_t alpha, int32_t alpha_count, int32_t beta, int32_t beta_count);
    // The lists of alpha and beta anew from the move's pixels list[0..n),
    // ascending, and their labels (each alpha or beta); room was reserved.
    void split(const int32_t* list, int32_t n, const int32_t* labels, int32_t alpha, int32_t beta);

private:
    bool grow(int32_t label, int32_t needed, bool slack);
    void release();

    int32_t** m_lists;
    int32_t* m_counts;
    int32_t* m_capacities;
    int32_t m_num_labels;
};

#endif
