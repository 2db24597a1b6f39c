/*
 * Leads the heap calls of one loaded x86-64 library through hooks that tell the shared bookkeeping
 * and then call the real function. watchDriverHeap finds the library from an address inside it,
 * and redirect walks its relocations, saving a slot's old value in the matching g pointer before
 * writing the hook there. Those pointers stay null until then, so a hook works only once its slot
 * has been redirected. Slots and pointers are written without a lock, so the watch belongs before
 * other threads call into the driver.
 */
#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "driver_heap.hpp"

namespace zelvo::check {

namespace {

// What the driver's slots held before: the functions it was bound to.
void* (*gMalloc)(std::size_t) = nullptr;
void* (*gCalloc)(std::size_t, std::size_t) = nullptr;
void* (*gRealloc)(void*, std::size_t) = nullptr;
void (*gFree)(void*) = nullptr;
void* (*gNew)(std::size_t) = nullptr;
void* (*gNewArray)(std::size_t) = nullptr;
void* (*gNewNothrow)(std::size_t, const std::nothrow_t&) = nullptr;
void* (*gNewArrayNothrow)(std::size_t, const std::nothrow_t&) = nullptr;
void (*gDelete)(void*) = nullptr;
void (*gDeleteArray)(void*) = nullptr;
void (*gDeleteSized)(void*, std::size_t) = nullptr;
void (*gDeleteArraySized)(void*, std::size_t) = nullptr;
void (*gDeleteNothrow)(void*, const std::nothrow_t&) = nullptr;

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
// The old block is marked freed before the real call, because the heap may hand its address to
// another thread as soon as it is released; marking it later could overwrite that thread's note. A
// block freed already yields null and never reaches the heap.
void* hookRealloc(void* block, std::size_t size) {
    if (block != nullptr && !noteFreeing(block, "realloc")) {
        return nullptr;
    }
    void* moved = gRealloc(block, size);
    // A failed realloc leaves the old block valid, so its mark is set back to held, or the
    // driver's later free of it would be told as a second one. With size 0 a null result can mean
    // the block was freed, so the mark stays.
    if (moved == nullptr && block != nullptr && size != 0) {
        noteAllocated(block);  // still the driver's
    } else {
        noteAllocated(moved);
    }
    return moved;
}
// The note comes before the free, for the same reason as in hookRealloc. A null pointer passes
// through to the real function.
void hookFree(void* block) {
    if (noteFreeing(block, "free")) {
        gFree(block);
    }
}
// The real operator new throws when it fails, which leaves this hook before the note, so a failed
// request is not counted. The nothrow forms return null instead, which noteAllocated ignores.
void* hookNew(std::size_t size) {
    void* block = gNew(size);
    noteAllocated(block);
    return block;
}
void* hookNewArray(std::size_t size) {
    void* block = gNewArray(size);
    noteAllocated(block);
    return block;
}
void* hookNewNothrow(std::size_t size, const std::nothrow_t& tag) {
    void* block = gNewNothrow(size, tag);
    noteAllocated(block);
    return block;
}
void* hookNewArrayNothrow(std::size_t size, const std::nothrow_t& tag) {
    void* block = gNewArrayNothrow(size, tag);
    noteAllocated(block);
    return block;
}
void hookDelete(void* block) {
    if (noteFreeing(block, "operator delete")) {
        gDelete(block);
    }
}
void hookDeleteArray(void* block) {
    if (noteFreeing(block, "operator delete[]")) {
        gDeleteArray(block);
    }
}
// Each form of delete goes on to the form the driver called, size or tag included. A misuse report
// names only the operator, so it does not tell the sized form from the plain one.
void hookDeleteSized(void* block, std::size_t size) {
    if (noteFreeing(block, "operator delete")) {
        gDeleteSized(block, size);
    }
}
void hookDeleteArraySized(void* block, std::size_t size) {
    if (noteFreeing(block, "operator delete[]")) {
        gDeleteArraySized(block, size);
    }
}
void hookDeleteNothrow(void* block, const std::nothrow_t& tag) {
    if (noteFreeing(block, "operator delete")) {
        gDeleteNothrow(block, tag);
    }
}

// real points at the g pointer that the replacement calls through, so the two must belong to the
// same function and signature.
struct Hook {
    const char* symbol;
    void* replacement;
    void** real;
};

// The C++ operators are listed under their mangled names, in which m stands for unsigned long, the
// type of size_t on 64-bit Linux.
const Hook kHooks[] = {
    {"malloc", reinterpret_cast<void*>(&hookMalloc), reinterpret_cast<void**>(&gMalloc)},
    {"calloc", reinterpret_cast<void*>(&hookCalloc), reinterpret_cast<void**>(&gCalloc)},
    {"realloc", reinterpret_cast<void*>(&hookRealloc), reinterpret_cast<void**>(&gRealloc)},
    {"free", reinterpret_cast<void*>(&hookFree), reinterpret_cast<void**>(&gFree)},
    {"_Znwm", reinterpret_cast<void*>(&hookNew), reinterpret_cast<void**>(&gNew)},
    {"_Znam", reinterpret_cast<void*>(&hookNewArray), reinterpret_cast<void**>(&gNewArray)},
    {"_ZnwmRKSt9nothrow_t", reinterpret_cast<void*>(&hookNewNothrow), reinterpret_cast<void**>(&gNewNothrow)},
    {"_ZnamRKSt9nothrow_t", reinterpret_cast<void*>(&hookNewArrayNothrow),
     reinterpret_cast<void**>(&gNewArrayNothrow)},
    {"_ZdlPv", reinterpret_cast<void*>(&hookDelete), reinterpret_cast<void**>(&gDelete)},
    {"_ZdaPv", reinterpret_cast<void*>(&hookDeleteArray), reinterpret_cast<void**>(&gDeleteArray)},
    {"_ZdlPvm", reinterpret_cast<void*>(&hookDeleteSized), reinterpret_cast<void**>(&gDeleteSized)},
    {"_ZdaPvm", reinterpret_cast<void*>(&hookDeleteArraySized), reinterpret_cast<void**>(&gDeleteArraySized)},
    {"_ZdlPvRKSt9nothrow_t", reinterpret_cast<void*>(&hookDeleteNothrow),
     reinterpret_cast<void**>(&gDeleteNothrow)},
};

// A dynamic entry's address, relocated by the loader or not.
template <typename Pointer>
Pointer* at(ElfW(Addr) base, ElfW(Addr) value) {
    // With a base of 0x7f0000000000, a value of 0x3d8 lies below it and is taken as an offset,
    // giving 0x7f00000003d8; a value of 0x7f00000003d8 is an address already and is kept.
    return reinterpret_cast<Pointer*>(value < base ? base + value : value);
}

// Points the slots the relocations fill for the hooked symbols at the
// hooks; the library is bound at load time, so each slot holds the real
// function already.
int redirect(const ElfW(Addr) base, const ElfW(Dyn) * dynamic) {
    const ElfW(Sym)* symbols = nullptr;
    const char* names = nullptr;
    const ElfW(Rela) * relocations[2] = {nullptr, nullptr};
    std::size_t sizes[2] = {0, 0};
    // The entries may come in any order, so all are gathered before a table is read. Index 0 holds
    // the relocations of the procedure linkage table, index 1 the others, each with its size in
    // bytes.
    for (const ElfW(Dyn)* entry = dynamic; entry->d_tag != DT_NULL; ++entry) {
        switch (entry->d_tag) {
            case DT_SYMTAB:
                symbols = at<const ElfW(Sym)>(base, entry->d_un.d_ptr);
                break;
            case DT_STRTAB:
                names = at<const char>(base, entry->d_un.d_ptr);
                break;
            case DT_JMPREL:
                relocations[0] = at<const ElfW(Rela)>(base, entry->d_un.d_ptr);
                break;
            case DT_PLTRELSZ:
                sizes[0] = entry->d_un.d_val;
                break;
            case DT_RELA:
                relocations[1] = at<const ElfW(Rela)>(base, entry->d_un.d_ptr);
                break;
            case DT_RELASZ:
                sizes[1] = entry->d_un.d_val;
                break;
            default:
                break;
        }
    }
    if (symbols == nullptr || names == nullptr) {
        return 0;
    }
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    int redirected = 0;
    for (int table = 0; table < 2; ++table) {
        if (relocations[table] == nullptr) {
            continue;
        }
        for (std::size_t i = 0; i < sizes[table] / sizeof(ElfW(Rela)); ++i) {
            const ElfW(Rela)& relocation = relocations[table][i];
            const auto type = ELF64_R_TYPE(relocation.r_info);
            // Only these two types fill a slot with nothing but the symbol's address, which is
            // what a hook can replace.
            if (type != R_X86_64_JUMP_SLOT && type != R_X86_64_GLOB_DAT) {
                continue;
            }
            const char* name = names + symbols[ELF64_R_SYM(relocation.r_info)].st_name;
            for (const Hook& hook : kHooks) {
                if (std::strcmp(name, hook.symbol) != 0) {
                    continue;
                }
                void** slot = reinterpret_cast<void**>(base + relocation.r_offset);
                // Rounds down to the start of the page, as mprotect requires: with pages of 4096
                // bytes, a slot at 0x5fe8 gives 0x5000.
                const auto start = reinterpret_cast<std::uintptr_t>(slot) & ~(page - 1);
                // The slots may lie in memory made read-only after loading;
                // they are left writable, as pages beside them may have been.
                if (mprotect(reinterpret_cast<void*>(start), page, PROT_READ | PROT_WRITE) != 0) {
                    continue;
                }
                // A slot that holds the hook already is left alone: saving it as the real function
                // would make the hook call itself without end. Only slots changed by this call are
                // counted, so a repeated call returns 0.
                if (*slot != hook.replacement) {
                    *hook.real = *slot;
                    *slot = hook.replacement;
                    ++redirected;
                }
            }
        }
    }
    return redirected;
}

}  // namespace

bool watchDriverHeap(const void* inDriver) {
    Dl_info info;
    link_map* library = nullptr;
    // dladdr1 returns 0 when no loaded object contains the address. The link map supplies the load
    // base and the dynamic section that redirect needs.
    if (dladdr1(inDriver, &info, reinterpret_cast<void**>(&library), RTLD_DL_LINKMAP) == 0 ||
        library == nullptr) {
        return false;
    }
    return redirect(library->l_addr, library->l_ld) > 0;
}

}  // namespace zelvo::check
