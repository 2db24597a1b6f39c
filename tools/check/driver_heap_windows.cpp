/*
 * Leads the heap calls of one loaded 64-bit module through hooks that tell the shared bookkeeping
 * and then call the function saved from the import slot. watchDriverHeap does all the patching,
 * and the hooks run afterwards, whenever the driver calls through a changed slot. Both the C
 * runtime's functions and the Win32 ones are hooked, because a module with the runtime linked in
 * imports no malloc and reaches the heap through HeapAlloc.
 */
#include <windows.h>

#include <cstdint>
#include <cstring>

#include "driver_heap.hpp"

namespace zelvo::check {

namespace {

// What the driver's import slots held before: the functions it was bound to.
void* (*gMalloc)(std::size_t) = nullptr;
void* (*gCalloc)(std::size_t, std::size_t) = nullptr;
void* (*gRealloc)(void*, std::size_t) = nullptr;
void (*gFree)(void*) = nullptr;
LPVOID(WINAPI* gHeapAlloc)(HANDLE, DWORD, SIZE_T) = nullptr;
LPVOID(WINAPI* gHeapReAlloc)(HANDLE, DWORD, LPVOID, SIZE_T) = nullptr;
BOOL(WINAPI* gHeapFree)(HANDLE, DWORD, LPVOID) = nullptr;

void* hookMalloc(std::size_t size) {
    void* block = gMalloc(size);
    noteAllocated(block);
    return block;
}
void* hookCalloc(std::size_t count, std::size_t size) {
    void* block = gCalloc(count, size);
    noteAllocated(block);
    return block;
}
// The block is marked freed before the real call, since its address may go to another thread once
// released. If the call fails with a nonzero size, the old block is still valid and is marked held
// again; with size 0 a null result means it was freed.
void* hookRealloc(void* block, std::size_t size) {
    if (block != nullptr && !noteFreeing(block, "realloc")) {
        return nullptr;
    }
    void* moved = gRealloc(block, size);
    noteAllocated(moved == nullptr && size != 0 ? block : moved);
    return moved;
}
void hookFree(void* block) {
    if (noteFreeing(block, "free")) {
        gFree(block);
    }
}
LPVOID WINAPI hookHeapAlloc(HANDLE heap, DWORD flags, SIZE_T size) {
    LPVOID block = gHeapAlloc(heap, flags, size);
    noteAllocated(block);
    return block;
}
// A null result from HeapReAlloc leaves the old block valid whatever the size, so here the size
// plays no part in the choice.
LPVOID WINAPI hookHeapReAlloc(HANDLE heap, DWORD flags, LPVOID block, SIZE_T size) {
    if (block != nullptr && !noteFreeing(block, "HeapReAlloc")) {
        return nullptr;
    }
    LPVOID moved = gHeapReAlloc(heap, flags, block, size);
    noteAllocated(moved == nullptr ? block : moved);
    return moved;
}
// A second free is answered with FALSE, HeapFree's own sign of failure, and stays away from the
// heap.
BOOL WINAPI hookHeapFree(HANDLE heap, DWORD flags, LPVOID block) {
    if (!noteFreeing(block, "HeapFree")) {
        return FALSE;
    }
    return gHeapFree(heap, flags, block);
}

// replacement must have the signature and calling convention of the import named by symbol, as the
// driver calls it in that import's place.
struct Hook {
    const char* symbol;
    void* replacement;
    void** real;
};

const Hook kHooks[] = {
    {"malloc", reinterpret_cast<void*>(&hookMalloc), reinterpret_cast<void**>(&gMalloc)},
    {"calloc", reinterpret_cast<void*>(&hookCalloc), reinterpret_cast<void**>(&gCalloc)},
    {"realloc", reinterpret_cast<void*>(&hookRealloc), reinterpret_cast<void**>(&gRealloc)},
    {"free", reinterpret_cast<void*>(&hookFree), reinterpret_cast<void**>(&gFree)},
    {"HeapAlloc", reinterpret_cast<void*>(&hookHeapAlloc), reinterpret_cast<void**>(&gHeapAlloc)},
    {"HeapReAlloc", reinterpret_cast<void*>(&hookHeapReAlloc), reinterpret_cast<void**>(&gHeapReAlloc)},
    {"HeapFree", reinterpret_cast<void*>(&hookHeapFree), reinterpret_cast<void**>(&gHeapFree)},
};

}  // namespace

// The import address table, entry by entry against the names the import
// lookup table gives; imports by ordinal are not the heap's.
bool watchDriverHeap(const void* inDriver) {
    HMODULE module = nullptr;
    // With these flags the name argument is read as an address inside the module, and no reference
    // is taken, so none has to be released.
    if (!GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            static_cast<LPCWSTR>(inDriver), &module)) {
        return false;
    }
    auto* const base = reinterpret_cast<unsigned char*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* headers = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory =
        headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (directory.VirtualAddress == 0) {
        return false;
    }
    int redirected = 0;
    // Addresses in the image are offsets from its base: 0x2000 in a module at 0x180000000 means
    // 0x180002000. A descriptor whose Name is 0 ends the array.
    for (auto* library = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
         library->Name != 0; ++library) {
        // Without a lookup table the names cannot be had, as the loader has written addresses over
        // the slots.
        if (library->OriginalFirstThunk == 0) {
            continue;
        }
        const auto* lookup = reinterpret_cast<const IMAGE_THUNK_DATA64*>(base + library->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA64*>(base + library->FirstThunk);
        // Both tables run in step: the lookup entry gives the name, and the slot at the same index
        // holds the bound address.
        for (; lookup->u1.AddressOfData != 0; ++lookup, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL64(lookup->u1.Ordinal)) {
                continue;
            }
            const auto* named =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + lookup->u1.AddressOfData);
            for (const Hook& hook : kHooks) {
                if (std::strcmp(reinterpret_cast<const char*>(named->Name), hook.symbol) != 0) {
                    continue;
                }
                DWORD was = 0;
                if (!VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &was)) {
                    continue;
                }
                // Skipping a slot already redirected keeps the hook from being saved as its own
                // real function, which would recurse without end.
                if (reinterpret_cast<void*>(slots->u1.Function) != hook.replacement) {
                    *hook.real = reinterpret_cast<void*>(slots->u1.Function);
                    slots->u1.Function = reinterpret_cast<ULONGLONG>(hook.replacement);
                    ++redirected;
                }
                // Puts the old protection back; the last argument must be a valid pointer, so was
                // is used again.
                VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, was, &was);
            }
        }
    }
    return redirected > 0;
}

}  // namespace zelvo::check
