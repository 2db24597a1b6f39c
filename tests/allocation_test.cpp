// Counts heap allocations inside the driver: this test program replaces
// malloc, free and operator new/delete for the whole process, so every
// allocation the loaded library makes passes through here. Linux (glibc)
// only: the real allocator is reached through its __libc_ names.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "built_driver.hpp"

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* pointer);
}

namespace {

std::atomic<bool> gCounting{false};
std::atomic<long> gAllocations{0};
std::atomic<long> gReleases{0};
// When set, the next allocation fails (and clears it).
std::atomic<bool> gFailNext{false};

// Counts an allocation; false when it is to fail.
bool countAllocation() {
    if (gCounting.load(std::memory_order_relaxed)) {
        gAllocations.fetch_add(1, std::memory_order_relaxed);
    }
    return !gFailNext.exchange(false);
}

void countRelease(void* pointer) {
    if (pointer != nullptr && gCounting.load(std::memory_order_relaxed)) {
        gReleases.fetch_add(1, std::memory_order_relaxed);
    }
}

}  // namespace

// Visible to the library loaded later, whatever the build's visibility.
#define ZELVO_REPLACED __attribute__((visibility("default")))

extern "C" {

ZELVO_REPLACED void* malloc(std::size_t size) { return countAllocation() ? __libc_malloc(size) : nullptr; }

ZELVO_REPLACED void* calloc(std::size_t count, std::size_t size) {
    return countAllocation() ? __libc_calloc(count, size) : nullptr;
}

ZELVO_REPLACED void* realloc(void* pointer, std::size_t size) {
    return countAllocation() ? __libc_realloc(pointer, size) : nullptr;
}

ZELVO_REPLACED void* aligned_alloc(std::size_t alignment, std::size_t size) {
    return countAllocation() ? __libc_memalign(alignment, size) : nullptr;
}

ZELVO_REPLACED void free(void* pointer) {
    countRelease(pointer);
    __libc_free(pointer);
}

}  // extern "C"

// operator new and delete count once and go straight to the real allocator,
// so an allocation is never counted twice.
void* operator new(std::size_t size) {
    if (!countAllocation()) {
        throw std::bad_alloc();
    }
    if (void* pointer = __libc_malloc(size == 0 ? 1 : size)) {
        return pointer;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return countAllocation() ? __libc_malloc(size == 0 ? 1 : size) : nullptr;
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* pointer) noexcept {
    countRelease(pointer);
    __libc_free(pointer);
}
void operator delete[](void* pointer) noexcept { operator delete(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { operator delete(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { operator delete(pointer); }
void operator delete(void* pointer, const std::nothrow_t&) noexcept { operator delete(pointer); }
void operator delete[](void* pointer, const std::nothrow_t&) noexcept { operator delete(pointer); }

namespace zelvo::test {
namespace {

// Callbacks that keep nothing, so that only the driver's own allocations count.
std::int32_t countFrame(void* context, const std::uint8_t*, std::int32_t) {
    ++*static_cast<long*>(context);
    return 0;
}
std::int32_t countReport(void* context, const char*, const char*) {
    ++*static_cast<long*>(context);
    return 0;
}

struct Counted {
    long allocations;
    long releases;
};

template <typename Body>
Counted count(Body body) {
    gAllocations = 0;
    gReleases = 0;
    gCounting = true;
    body();
    gCounting = false;
    return {gAllocations.load(), gReleases.load()};
}

class Allocations : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(builtDriver().loaded()) << builtDriver().error(); }
    const loader::DriverExports& dll = builtDriver().exports();
    long calls = 0;
};

TEST_F(Allocations, TheCounterSeesAllocationsAtAll) {
    // The driver takes its memory from the C allocator; a C++ host's from
    // operator new. Both routes are counted, each once.
    const Counted seen = count([] {
        // Kept in volatiles, so that the compiler cannot leave the pairs out.
        void* (*volatile allocate)(std::size_t, std::size_t) = &std::calloc;
        void* volatile memory = allocate(1, 16);
        std::free(memory);
        int* volatile pointer = new int(7);
        delete pointer;
    });
    EXPECT_EQ(seen.allocations, 2);
    EXPECT_EQ(seen.releases, 2);
}

TEST_F(Allocations, EachInitAllocatesOnceAndReleaseFreesIt) {
    const char* texts[] = {nullptr, "", "<parameter name='address'>5</parameter>",
                           "<a><parameter name='x'>1</parameter><parameter name='address'>9</parameter></a>"};
    for (const char* text : texts) {
        ZelvoHandle handle = nullptr;
        const Counted created = count([&] { handle = dll.init(&calls, 0, text, &countFrame, &countReport); });
        EXPECT_EQ(created.allocations, 1) << (text != nullptr ? text : "(null)");
        EXPECT_EQ(created.releases, 0);
        const Counted released = count([&] { dll.release(handle); });
        EXPECT_EQ(released.allocations, 0);
        EXPECT_EQ(released.releases, 1);
    }
}

TEST_F(Allocations, InitGivesNullWhenMemoryCannotBeHad) {
    const char* text = "<parameter name='address'>5</parameter>";
    gFailNext = true;
    ZelvoHandle handle = dll.init(&calls, 0, text, &countFrame, &countReport);
    const bool failureUsed = !gFailNext.exchange(false);
    EXPECT_TRUE(failureUsed) << "init made no allocation";
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(calls, 0) << "a callback ran during the failed init";
    dll.release(handle);

    // Nothing is left over: the next init works as usual.
    handle = dll.init(&calls, 0, text, &countFrame, &countReport);
    ASSERT_NE(handle, nullptr);
    dll.movePtz(handle, 0, 0, 0);
    EXPECT_EQ(calls, 1);
    dll.release(handle);
}

TEST_F(Allocations, ReleaseFromACallbackFreesOnceWhenTheRequestReturns) {
    struct Host {
        const loader::DriverExports* dll;
        ZelvoHandle handle;
        long releasesInCallback;
        static std::int32_t onSend(void* context, const std::uint8_t*, std::int32_t) {
            auto* self = static_cast<Host*>(context);
            self->dll->release(self->handle);
            self->releasesInCallback = gReleases.load();
            return 0;
        }
    } host{&dll, nullptr, -1};
    host.handle = dll.init(&host, 0, nullptr, &Host::onSend, nullptr);
    ASSERT_NE(host.handle, nullptr);
    const Counted released = count([&] { dll.movePtz(host.handle, 0, 0, 0); });
    EXPECT_EQ(host.releasesInCallback, 0) << "freed while the request was still running";
    EXPECT_EQ(released.releases, 1);
    EXPECT_EQ(released.allocations, 0);
}

TEST_F(Allocations, RequestsAndEventsAllocateNothing) {
    ZelvoHandle handle = dll.init(&calls, 0, nullptr, &countFrame, &countReport);
    ASSERT_NE(handle, nullptr);
    const Counted requests = count([&] {
        for (std::int32_t i = -5000; i <= 5000; i += 37) {
            dll.movePtz(handle, i, -i, i);
            dll.execute(handle, 102, i);
            dll.execute(handle, 19, i);
            dll.execute(handle, i, i);
        }
        dll.handleEvent(handle, "AUX1", "press");
        dll.handleEvent(handle, "AUX4", "release");
        dll.handleEvent(handle, "AUX2", "toggle");
        dll.handleEvent(handle, "address", "200");
        dll.handleEvent(handle, "address", "-99999999999999");
        dll.handleEvent(handle, "address", "12");
        dll.handleEvent(handle, "zoom", "in");
        dll.getCapabilities(nullptr);
        dll.getModelList(nullptr);
        dll.getIcon(nullptr, 1, nullptr);
    });
    EXPECT_EQ(requests.allocations, 0);
    EXPECT_EQ(requests.releases, 0);
    EXPECT_GT(calls, 500);
    dll.release(handle);
}

}  // namespace
}  // namespace zelvo::test
