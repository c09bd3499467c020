/*
 * Inserts entries at the front of a chain of four-slot blocks and frees the whole chain when the
 * list is destroyed.
 */
#include "optimizer/linked_block_list.h"

#include "mex.h"

LinkedBlockList::~LinkedBlockList() {
    while (m_head) {
        ListBlock* older = m_head->next;
        PersistentHeap::release(m_head);
        m_head = older;
    }
}

void LinkedBlockList::addFront(void* entry) {
    // m_head_fill is 4 both for a full head and for an empty list, so either case opens a new
    // block here.
    if (m_head_fill == 4) {
        ListBlock* block = static_cast<ListBlock*>(PersistentHeap::allocate(sizeof(ListBlock)));
        if (!block) {
            mexErrMsgIdAndTxt("Labrix:LinkedBlockList:addFront", "Out of memory");
            return;
        }
        block->next = m_head;
        m_head = block;
        PersistentHeap::keep(block);
        m_head_fill = 0;
    }
    m_head->entries[m_head_fill] = entry;
    ++m_head_fill;
}
