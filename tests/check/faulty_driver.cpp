// A driver library with one fault, for the checker to find: the driver's
// own pieces behind a copy of the eight exports, where the definition
// given at build time puts the fault.
//   ZELVO_FAULT_TIE        pan 95, halfway between steps 16 and 17, goes to
//                          the slower step: one wrong frame.
//   ZELVO_FAULT_NULL_NAME  an event with a null name crashes the driver.
//   ZELVO_FAULT_HANG       pan 95 never returns.
//   ZELVO_FAULT_FREED      an address event stores the address after its
//                          call has ended, into freed memory when the
//                          report released the instance: invisible but to
//                          a memory checker.
//   ZELVO_FAULT_EXIT_ZERO  recalling preset 128 ends the process with
//                          status 0, printing nothing.
//   ZELVO_FAULT_EXIT_ONE   focus near ends the process with status 1,
//                          printing nothing.
//   ZELVO_FAULT_SWAPPED    pan left and right swapped.
//   ZELVO_FAULT_THREAD     every callback made from a thread of its own.
//   ZELVO_FAULT_HOST_VALUE the host value passed back as the context.
//   ZELVO_FAULT_INIT_TEXT  init reads the byte after the initialisation
//                          text's terminating NUL.
//   ZELVO_FAULT_EVENT_TEXT an event reads the byte after its value's NUL.
//   ZELVO_FAULT_LEAK       release frees nothing.
//   ZELVO_FAULT_LEAK_SOME  one release in 100 frees nothing.
//   ZELVO_FAULT_CHECKSUM   the checksum sums the sync byte too.
//   ZELVO_FAULT_DOCUMENT   the capability document gives 9600 baud.
//   ZELVO_FAULT_MODELS     a second model where the list should end.
//   ZELVO_FAULT_FAKE_END   recalling preset 200 prints the line that once
//                          told the checker a group had ended, then ends
//                          the process with status 0.
//   ZELVO_FAULT_EXIT_AT_END an exit handler, set up by the first init,
//                          ends the process with status 1.
//   ZELVO_FAULT_LONG_FRAME recalling preset 7 hands over 8 bytes.
//   ZELVO_FAULT_PRINTS     a line on standard output for every frame.
//   ZELVO_FAULT_REFUSE_95  presets 95 refused as out of range.
//   ZELVO_FAULT_WRONG_200  storing preset 200 sends the recall frame.
//   ZELVO_FAULT_INIT_SENDS init sends a stop frame.
//   ZELVO_FAULT_RELEASE_SENDS release sends a stop frame.
//   ZELVO_FAULT_TIMER_STOP the first movePtz(1, 0, 0) starts a timer that
//                          sends a stop once no movePtz has come for 20 ms.
//   ZELVO_FAULT_INIT_PREFIX init copies a quoted name up to its closing
//                          quote without looking for the text's end.
//   ZELVO_FAULT_STACK_32K  movePtz uses 32 KiB of stack.
//   ZELVO_FAULT_BIG_STACK  movePtz uses 1 MiB of stack: more than a host's
//                          thread has.
//   ZELVO_FAULT_BUSY       movePtz computes for 10 ms.
//   ZELVO_FAULT_SLEEPS     movePtz sleeps for 2 ms.
//   ZELVO_FAULT_CONTEXT    init writes 4 zero bytes at the host context.
//   ZELVO_FAULT_MOVING_LIST every other call of getModelList returns
//                          another copy of the list.
//   ZELVO_FAULT_TWO_BLOCKS init allocates a second block for the instance.
//   ZELVO_FAULT_DOUBLE_FREE release frees the instance twice.
//   ZELVO_FAULT_UNENDED_NAME the model name an object of its 24 letters
//                          with no NUL, zeros after it (not on Windows).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <thread>

#if defined(_WIN32)
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "capabilities.hpp"
#include "command_frame.hpp"
#include "decimal_text.hpp"
#include "events.hpp"
#include "lens_presets.hpp"
#include "motion.hpp"
#include "parameter_scanner.hpp"
#include "zelvodll.h"

struct DriverInstance {
    void* context = nullptr;
    intptr_t value = 0;
    SendDataFn send = nullptr;
    ParameterChangedFn changed = nullptr;
    std::int32_t address = 1;
    int calls = 0;  // calls on the instance still running
    bool released = false;
    void* second = nullptr;  // a second block, where the fault makes one
};

namespace {

bool live(const DriverInstance* instance) { return instance != nullptr && !instance->released; }

// A call on the instance; a release made meanwhile frees it when the
// outermost call ends.
class Call {
public:
    explicit Call(DriverInstance& instance) : instance_(instance) { ++instance_.calls; }
    ~Call() {
        if (--instance_.calls == 0 && instance_.released) {
            delete &instance_;
        }
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

private:
    DriverInstance& instance_;
};

void* contextOf(const DriverInstance& instance) {
#if defined(ZELVO_FAULT_HOST_VALUE)
    return reinterpret_cast<void*>(instance.value);
#else
    return instance.context;
#endif
}

template <typename Callback>
void callBack(Callback&& callback) {
#if defined(ZELVO_FAULT_THREAD)
    std::thread(callback).join();
#else
    callback();
#endif
}

void send(const DriverInstance& instance, const zelvo::FrameBody& body) {
    if (instance.send != nullptr) {
        zelvo::CommandFrame frame = zelvo::buildFrame(instance.address, body);
#if defined(ZELVO_FAULT_CHECKSUM)
        frame.bytes[6] = static_cast<std::uint8_t>(frame.bytes[6] + 0xFF);
#endif
#if defined(ZELVO_FAULT_PRINTS)
        std::printf("frame %02X %02X %02X %02X %02X %02X %02X\n", frame.bytes[0], frame.bytes[1],
                    frame.bytes[2], frame.bytes[3], frame.bytes[4], frame.bytes[5], frame.bytes[6]);
#endif
#if defined(ZELVO_FAULT_LONG_FRAME)
        if (body.command2 == 0x07 && body.data2 == 7) {
            const std::uint8_t longer[8] = {frame.bytes[0], frame.bytes[1], frame.bytes[2], frame.bytes[3],
                                            frame.bytes[4], frame.bytes[5], frame.bytes[6], 0};
            instance.send(contextOf(instance), longer, 8);
            return;
        }
#endif
        callBack([&] { instance.send(contextOf(instance), frame.bytes.data(), ZELVODLL_FRAME_LENGTH); });
    }
}

[[maybe_unused]] void endQuietly(int status) {
#if defined(_WIN32)
    std::_Exit(status);
#else
    _exit(status);
#endif
}

#if defined(ZELVO_FAULT_EXIT_AT_END)
void endWithOne() {
#if defined(_WIN32)
    TerminateProcess(GetCurrentProcess(), 1);
#else
    _exit(1);
#endif
}
#endif

#if defined(ZELVO_FAULT_TIMER_STOP)
std::atomic<int> gMoving{0};          // movePtz calls running now
std::atomic<bool> gStopping{false};   // the timer is about to send
std::atomic<long long> gLastMove{0};  // steady clock, in ms

long long nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Sends the stop on its own once no call runs, a call never overlapping
// it: a timer that outlives the request that set it.
void stopLater(SendDataFn sendData, void* context, std::int32_t address) {
    std::thread([=] {
        for (;;) {
            while (nowMs() - gLastMove.load() < 20) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            gStopping = true;
            if (gMoving.load() == 0) {
                break;
            }
            gStopping = false;
            std::this_thread::yield();
        }
        const zelvo::CommandFrame frame = zelvo::buildFrame(address, zelvo::motionBody(0, 0, 0));
        sendData(context, frame.bytes.data(), ZELVODLL_FRAME_LENGTH);
        gStopping = false;
    }).detach();
}

// A movePtz waits while the timer sends.
void startMoving() {
    for (;;) {
        ++gMoving;
        if (!gStopping.load()) {
            gLastMove = nowMs();
            return;
        }
        --gMoving;
        while (gStopping.load()) {
            std::this_thread::yield();
        }
    }
}
#endif

#if defined(ZELVO_FAULT_MODELS)
const char* const kModels[] = {"Pelco Spectra D-Protocol", "Pelco Spectra D-Protocol", nullptr};
#endif
#if defined(ZELVO_FAULT_UNENDED_NAME) && !defined(_WIN32)
// An object of 24 bytes with 40 zeros after it, as a linker may leave
// them: written out, so that no layout puts other bytes there.
asm(".section .rodata\n"
    ".balign 64\n"
    ".type zelvo_unended_name, @object\n"
    ".size zelvo_unended_name, 24\n"
    "zelvo_unended_name:\n"
    ".ascii \"Pelco Spectra D-Protocol\"\n"
    ".zero 40\n"
    ".previous\n");
extern "C" const char zelvo_unended_name[24];
const char* const kUnendedList[] = {zelvo_unended_name, nullptr};
#endif

}  // namespace

extern "C" {

ZELVODLL_API const char* const* ZELVODLL_CALL zelvodll_getModelList(void*) noexcept {
#if defined(ZELVO_FAULT_MODELS)
    return kModels;
#elif defined(ZELVO_FAULT_UNENDED_NAME) && !defined(_WIN32)
    return kUnendedList;
#elif defined(ZELVO_FAULT_MOVING_LIST)
    static const char* const first[] = {"Pelco Spectra D-Protocol", nullptr};
    static const char* const second[] = {"Pelco Spectra D-Protocol", nullptr};
    static std::atomic<unsigned> calls{0};
    return calls++ % 2 == 0 ? first : second;
#else
    return zelvo::modelList();
#endif
}

ZELVODLL_API const char* ZELVODLL_CALL zelvodll_getCapabilities(void*) noexcept {
#if defined(ZELVO_FAULT_DOCUMENT)
    static const std::string document = [] {
        std::string text = zelvo::capabilityDocument();
        text.replace(text.find("4800"), 4, "9600");
        return text;
    }();
    return document.c_str();
#else
    return zelvo::capabilityDocument();
#endif
}

ZELVODLL_API intptr_t ZELVODLL_CALL zelvodll_getIcon(void*, int32_t, void*) noexcept { return 0; }

ZELVODLL_API ZelvoHandle ZELVODLL_CALL zelvodll_init(void* host_context, intptr_t host_value,
                                                     const char* params, SendDataFn send_data,
                                                     ParameterChangedFn parameter_changed) noexcept {
    auto* instance =
        new (std::nothrow) DriverInstance{host_context, host_value, send_data, parameter_changed};
    if (instance == nullptr) {
        return nullptr;
    }
#if defined(ZELVO_FAULT_TWO_BLOCKS)
    instance->second = std::malloc(16);
#endif
#if defined(ZELVO_FAULT_INIT_PREFIX)
    if (params != nullptr) {
        if (const char* name = std::strstr(params, "name='"); name != nullptr) {
            char copy[65] = {};
            name += 6;
            for (std::size_t i = 0; i < 64 && name[i] != '\''; ++i) {
                copy[i] = name[i];
            }
            volatile char first = copy[0];
            (void)first;
        }
    }
#endif
#if defined(ZELVO_FAULT_CONTEXT)
    if (host_context != nullptr) {
        std::memset(host_context, 0, 4);
    }
#endif
#if defined(ZELVO_FAULT_EXIT_AT_END)
    static const int registered = std::atexit(endWithOne);
    (void)registered;
#endif
#if defined(ZELVO_FAULT_INIT_TEXT)
    if (params != nullptr) {
        const volatile char past = params[std::strlen(params) + 1];
        (void)past;
    }
#endif
    zelvo::ParameterScanner scanner;
    for (scanner.start(params); scanner.valid(); scanner.next()) {
        if (std::string_view(scanner.name()) == "address") {
            instance->address = scanner.valueAsInt();
        }
    }
#if defined(ZELVO_FAULT_INIT_SENDS)
    send(*instance, zelvo::motionBody(0, 0, 0));
#endif
    return instance;
}

ZELVODLL_API void ZELVODLL_CALL zelvodll_release(ZelvoHandle instance) noexcept {
    if (instance == nullptr) {
        return;
    }
    if (instance->calls > 0) {
        instance->released = true;
    } else {
#if defined(ZELVO_FAULT_LEAK_SOME)
        static int releases = 0;
        if (++releases % 100 == 0) {
            return;
        }
#endif
#if defined(ZELVO_FAULT_RELEASE_SENDS)
        send(*instance, zelvo::motionBody(0, 0, 0));
#endif
#if !defined(ZELVO_FAULT_LEAK)
        std::free(instance->second);
#if defined(ZELVO_FAULT_DOUBLE_FREE)
        DriverInstance* volatile again = instance;
        delete instance;
        ::operator delete(again);
#else
        delete instance;
#endif
#endif
    }
}

ZELVODLL_API int32_t ZELVODLL_CALL zelvodll_movePtz(ZelvoHandle instance, int32_t pan, int32_t tilt,
                                                    int32_t zoom) noexcept {
    if (!live(instance)) {
        return 0;
    }
    const Call call(*instance);
#if defined(ZELVO_FAULT_SWAPPED)
    pan = pan == INT32_MIN ? INT32_MAX : -pan;
#endif
    zelvo::FrameBody body = zelvo::motionBody(pan, tilt, zoom);
#if defined(ZELVO_FAULT_TIE)
    if (pan == 95 || pan == -95) {
        body.data1 = 16;
    }
#elif defined(ZELVO_FAULT_HANG)
    volatile unsigned spin = 0;
    while (pan == 95) {
        spin = spin + 1;
    }
#endif
#if defined(ZELVO_FAULT_STACK_32K) || defined(ZELVO_FAULT_BIG_STACK)
#if defined(ZELVO_FAULT_STACK_32K)
    volatile unsigned char scratch[32 * 1024];
#else
    volatile unsigned char scratch[1024 * 1024];
#endif
    for (std::size_t i = 0; i < sizeof scratch; i += 512) {
        scratch[sizeof scratch - 1 - i] = static_cast<unsigned char>(i);
    }
    scratch[0] = 1;
#endif
#if defined(ZELVO_FAULT_BUSY)
    const auto busyUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(10);
    while (std::chrono::steady_clock::now() < busyUntil) {
    }
#elif defined(ZELVO_FAULT_SLEEPS)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
#endif
#if defined(ZELVO_FAULT_TIMER_STOP)
    startMoving();
    static std::atomic<bool> started{false};
    if (pan == 1 && tilt == 0 && zoom == 0 && !started.exchange(true) && instance->send != nullptr) {
        stopLater(instance->send, instance->context, instance->address);
    }
    send(*instance, body);
    --gMoving;
#else
    send(*instance, body);
#endif
    return 0;
}

ZELVODLL_API int32_t ZELVODLL_CALL zelvodll_execute(ZelvoHandle instance, int32_t command,
                                                    int32_t value) noexcept {
    if (!live(instance)) {
        return ZELVODLL_ERR_UNKNOWN_COMMAND;
    }
    const Call call(*instance);
#if defined(ZELVO_FAULT_EXIT_ZERO)
    if (command == ZELVODLL_CMD_GOTO_PRESET && value == 128) {
        endQuietly(0);
    }
#elif defined(ZELVO_FAULT_EXIT_ONE)
    if (command == ZELVODLL_CMD_FOCUS && value > 0) {
        endQuietly(1);
    }
#elif defined(ZELVO_FAULT_FAKE_END)
    if (command == ZELVODLL_CMD_GOTO_PRESET && value == 200) {
        std::printf("= the group ran to its end\n");
        std::fflush(stdout);
        endQuietly(0);
    }
#elif defined(ZELVO_FAULT_REFUSE_95)
    if ((command == ZELVODLL_CMD_GOTO_PRESET || command == ZELVODLL_CMD_SET_PRESET) && value == 95) {
        return ZELVODLL_ERR_OUT_OF_RANGE;
    }
#elif defined(ZELVO_FAULT_WRONG_200)
    if (command == ZELVODLL_CMD_SET_PRESET && value == 200) {
        command = ZELVODLL_CMD_GOTO_PRESET;
    }
#endif
    const zelvo::ExecuteOutcome outcome = zelvo::executeCommand(command, value);
    if (outcome.sends) {
        send(*instance, outcome.frame);
    }
    return outcome.result;
}

ZELVODLL_API void ZELVODLL_CALL zelvodll_handleEvent(ZelvoHandle instance, const char* name,
                                                     const char* value) noexcept {
#if defined(ZELVO_FAULT_NULL_NAME)
    // Reads the name before looking at it: a null name is a null read.
    if (instance != nullptr) {
        const volatile char first = name[0];
        (void)first;
    }
#endif
    if (!live(instance) || name == nullptr || value == nullptr) {
        return;
    }
#if defined(ZELVO_FAULT_EVENT_TEXT)
    const volatile char past = value[std::strlen(value) + 1];
    (void)past;
#endif
    const zelvo::EventOutcome outcome = zelvo::interpretEvent(name, value);
    {
        const Call call(*instance);
        if (outcome.sends) {
            send(*instance, outcome.frame);
        }
        if (outcome.setsAddress && outcome.address.corrected && instance->changed != nullptr) {
            char text[zelvo::kDecimalTextSize];
            zelvo::formatDecimal(outcome.address.address, text);
            callBack([&] { instance->changed(contextOf(*instance), name, text); });
        }
#if !defined(ZELVO_FAULT_FREED)
        if (outcome.setsAddress && live(instance)) {
            instance->address = outcome.address.address;
        }
#endif
    }
#if defined(ZELVO_FAULT_FREED)
    if (outcome.setsAddress) {
        instance->address = outcome.address.address;
    }
#endif
}
}
