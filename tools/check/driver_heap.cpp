#include "driver_heap.hpp"

#include <array>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <mutex>

namespace zelvo::check {

namespace {

thread_local std::int64_t tAllocations = 0;

// Every block address the driver was given or handed back, in a table of
// fixed size so that watching never moves the heap's own figures. An
// address is kept once seen; when the table is full, new ones go unseen.
enum class State : unsigned char { Empty, Held, Freed };
constexpr std::size_t kSlots = std::size_t{1} << 16;
// Addresses are kept inverted, so that a leak checker does not take the
// table for pointers that keep the driver's blocks reachable.
struct Slot {
    std::uintptr_t key;
    State state;
};
std::array<Slot, kSlots> gSlots{};
std::size_t gUsed = 0;
std::mutex gMutex;

std::atomic<bool> gMisused{false};
char gMisuse[160];

// The slot for block, made when there is room; null when the table is full.
Slot* slotFor(const void* block) {
    const std::uintptr_t key = ~reinterpret_cast<std::uintptr_t>(block);
    std::size_t at = (reinterpret_cast<std::uintptr_t>(block) >> 4) * 0x9E3779B97F4A7C15u >> 48;
    for (;; at = (at + 1) % kSlots) {
        Slot& slot = gSlots[at];
        if (slot.state == State::Empty) {
            if (gUsed >= kSlots / 4 * 3) {
                return nullptr;
            }
            ++gUsed;
            slot.key = key;
            return &slot;
        }
        if (slot.key == key) {
            return &slot;
        }
    }
}

}  // namespace

void noteAllocated(const void* block) {
    if (block == nullptr) {
        return;
    }
    ++tAllocations;
    const std::lock_guard lock(gMutex);
    if (Slot* slot = slotFor(block); slot != nullptr) {
        slot->state = State::Held;
    }
}

bool noteFreeing(const void* block, const char* function) {
    if (block == nullptr) {
        return true;
    }
    const std::lock_guard lock(gMutex);
    Slot* slot = slotFor(block);
    if (slot == nullptr) {
        return true;
    }
    if (slot->state == State::Freed) {
        if (!gMisused.load()) {
            std::snprintf(gMisuse, sizeof gMisuse, "%s(0x%" PRIxPTR "), a block it had freed already",
                          function, reinterpret_cast<std::uintptr_t>(block));
            gMisused.store(true);
        }
        return false;
    }
    slot->state = State::Freed;
    return true;
}

std::int64_t driverAllocationsOnThisThread() { return tAllocations; }

std::string takeDriverHeapMisuse() {
    if (!gMisused.load()) {
        return {};
    }
    const std::lock_guard lock(gMutex);
    std::string told = gMisuse;
    gMisused.store(false);
    return told;
}

}  // namespace zelvo::check
