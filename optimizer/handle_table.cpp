#include "optimizer/handle_table.h"

#include <ctime>

#include "optimizer/lumora.h"

namespace {

// generation 0 marks a slot never used since the library was loaded; it
// then starts from g_first_generation.
struct Slot {
    Lumora* object;
    uint16_t generation;
};

// Static storage: the table needs no allocation, so it owns no host memory
// and cannot fail to exist.
Slot g_slots[HandleTable::kSlots];
uint32_t g_cursor = 0;
size_t g_live = 0;
int g_modules = 0;
// Seeded from the clock, so that handles of an earlier load of the library
// are unlikely to name objects of a later one.
const uint16_t g_first_generation = static_cast<uint16_t>((time(nullptr) * 2654435761u >> 16) | 1u);

uint16_t nextGeneration(uint16_t g) { return g == 0xffffu ? 1 : static_cast<uint16_t>(g + 1); }

}  // namespace

uint32_t HandleTable::add(Lumora* obj) {
    if (!obj || g_live >= kSlots) return 0;
    while (g_slots[g_cursor].object) g_cursor = (g_cursor + 1) % kSlots;
    Slot& slot = g_slots[g_cursor];
    if (slot.generation == 0) slot.generation = g_first_generation;
    slot.object = obj;
    const uint16_t generation = slot.generation;
    ++g_live;
    const uint32_t handle = (static_cast<uint32_t>(generation) << 16) | (g_cursor + 1);
    g_cursor = (g_cursor + 1) % kSlots;
    return handle;
}

Lumora* HandleTable::find(uint32_t handle) {
    const uint32_t index = (handle & 0xffffu);
    const uint16_t generation = static_cast<uint16_t>(handle >> 16);
    if (index == 0 || index > kSlots || generation == 0) return nullptr;
    const Slot& slot = g_slots[index - 1];
    if (!slot.object || slot.generation != generation) return nullptr;
    return slot.object;
}

Lumora* HandleTable::remove(uint32_t handle) {
    Lumora* obj = find(handle);
    if (obj) {
        Slot& slot = g_slots[(handle & 0xffffu) - 1];
        slot.object = nullptr;
        slot.generation = nextGeneration(slot.generation);
        --g_live;
    }
    return obj;
}

bool HandleTable::full() { return g_live >= kSlots; }

size_t HandleTable::liveObjects() { return g_live; }

size_t HandleTable::liveObjectBytes() {
    size_t total = 0;
    for (const Slot& slot : g_slots)
        if (slot.object) total += slot.object->ownedBytes();
    return total;
}

void HandleTable::destroyAll() {
    for (Slot& slot : g_slots) {
        if (slot.object) {
            delete slot.object;
            slot.object = nullptr;
            slot.generation = nextGeneration(slot.generation);
        }
    }
    g_live = 0;
}

void HandleTable::attachModule() { ++g_modules; }

void HandleTable::detachModule() {
    if (g_modules > 0 && --g_modules == 0) destroyAll();
}
