// What the driver tells without an instance: its models and capabilities.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "groups.hpp"
#include "protocol.hpp"
#include "text_bounds.hpp"

namespace zelvo::check {

namespace {

// Arguments the host may pass to the calls that ignore theirs.
void* const kArguments[] = {nullptr, reinterpret_cast<void*>(std::intptr_t{1}),
                            reinterpret_cast<void*>(std::intptr_t{-1})};

// Null is spelled out because C libraries differ in how they print it with %p. The conversion
// expects a plain void*, hence the const_cast.
std::string pointerText(const void* pointer) {
    if (pointer == nullptr) {
        return "null";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%p", const_cast<void*>(pointer));
    return text;
}

// The header promises one address for as long as the library is loaded: a
// host may keep the pointer.
void checkSamePointer(GroupReport& report, const std::string& request, const char* what, const void* first,
                      const void* again) {
    // Only the address counts here: an equal text or list at another address still fails.
    if (again != first) {
        report.fail(request,
                    std::string("the same ") + what + " at the same address as the first call (" +
                        pointerText(first) + ")",
                    std::string("a ") + what + " at another address (" + pointerText(again) +
                        "): a host that kept the first pointer holds one the driver no longer gives");
    }
}

// A text ends with a NUL inside the object that holds it: one whose NUL
// came from the padding after its object reads on in another layout.
void checkTextEnd(GroupReport& report, const std::string& request, const char* text) {
    // Where no holding object is found, nothing is reported. The search stops after object->size
    // bytes, since strlen would run on into the padding and accept its NUL: five bytes holding
    // 'abcde' fail, six holding 'abcde' and a NUL pass.
    const std::optional<TextObject> object = objectHolding(text);
    if (object && std::memchr(text, 0, object->size) == nullptr) {
        report.fail(request, "a text that ends with a NUL within the object that holds it",
                    "no NUL in the " + std::to_string(object->size) + " bytes of '" + object->name +
                        "': the NUL after it lies outside it, in padding or another object");
    }
}

}  // namespace

// The list from the first call, made with null, is the reference for all later ones. A null list
// ends the group, as there is nothing to read or compare.
void checkModelList(const DriverExports& driver, GroupReport& report) {
    report.mark("getModelList(null)");
    const char* const* list = driver.getModelList(nullptr);
    if (list == nullptr) {
        report.fail("getModelList(null)", "a list", "null");
        return;
    }
    checkTextEnd(report, "getModelList(null): first entry", list[0]);
    report.check("getModelList(null): first entry", quoted(kModelName), quoted(list[0]));
    // The second entry is read only behind a non-null first one, because a null entry ends the
    // list. The list must hold exactly one model.
    if (list[0] != nullptr) {
        report.check("getModelList(null): second entry", "null", quoted(list[1]));
    }
    // Null comes round again, then 1 and -1, which point at no usable memory: a driver that reads
    // through its argument would most likely crash here.
    for (void* argument : kArguments) {
        const std::string request = "getModelList(" + pointerText(argument) + ") again";
        report.mark(request);
        checkSamePointer(report, request, "model list", list, driver.getModelList(argument));
    }
}

// Unlike the model list, a missing document skips only its own checks; the icon calls below still
// run.
void checkCapabilities(const DriverExports& driver, GroupReport& report) {
    report.mark("getCapabilities(null)");
    const char* document = driver.getCapabilities(nullptr);
    if (document == nullptr) {
        report.fail("getCapabilities(null)", "the document", "null");
    } else {
        checkTextEnd(report, "getCapabilities(null)", document);
        report.checkText("getCapabilities(null)", capabilityDocument(), document);
        // The length is compared with a constant of its own, so a change to the document's size
        // has to be made there as well as in capabilityDocument().
        report.check("getCapabilities(null): length", std::to_string(kCapabilityDocumentLength),
                     std::to_string(std::strlen(document)));
        for (void* argument : kArguments) {
            const std::string request = "getCapabilities(" + pointerText(argument) + ") again";
            report.mark(request);
            checkSamePointer(report, request, "capability document", document,
                             driver.getCapabilities(argument));
        }
    }
    // Each of the nine numbers is tried with each of the three arguments, 27 calls in all, and
    // each must return 0. The same argument fills both pointer places.
    const std::int32_t icons[] = {INT32_MIN, -1, 0, 1, 2, 3, 4, 5, INT32_MAX};
    for (void* argument : kArguments) {
        for (const std::int32_t icon : icons) {
            const std::string request = "getIcon(" + pointerText(argument) + ", " + std::to_string(icon) +
                                        ", " + pointerText(argument) + ")";
            report.mark(request);
            report.check(request, "0", std::to_string(driver.getIcon(argument, icon, argument)));
        }
    }
}

}  // namespace zelvo::check
