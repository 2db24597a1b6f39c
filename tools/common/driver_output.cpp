/*
 * Puts a frame's bytes and a request's result code into words. The hex text is made first, so
 * bytes that asFrame does not take as a command frame are still shown, with their count as the
 * meaning.
 */
#include "driver_output.hpp"

#include "pelco_decoder.hpp"
#include "zelvodll.h"

namespace zelvo::tools {

FrameText frameText(const std::uint8_t* bytes, std::size_t count) {
    FrameText text{hexBytes(bytes, count), {}};
    const std::optional<PelcoBytes> frame = asFrame(bytes, count);
    if (!frame) {
        text.meaning = "not a command frame (" + std::to_string(count) + " bytes)";
        return text;
    }
    text.meaning = "address " + std::to_string((*frame)[1]) + ": " + describeCommand(decodeCommand(*frame));
    // A wrong checksum does not stop the decoding; it only adds this note.
    if (!checksumValid(*frame)) text.meaning += " (bad checksum)";
    return text;
}

const char* driverResultMeaning(std::int32_t result) {
    switch (result) {
        case ZELVODLL_ERR_UNKNOWN_COMMAND:
            return "unknown command";
        case ZELVODLL_ERR_OUT_OF_RANGE:
            return "value out of range";
        default:
            return "unexpected result";
    }
}

}  // namespace zelvo::tools
