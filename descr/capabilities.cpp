#include "capabilities.hpp"

#include <string_view>

namespace zelvo {

namespace {

// Hosts compare this text byte for byte: no whitespace between elements,
// attributes in single quotes.
constexpr char kCapabilityDocument[] =
    "<caps>"
    "<presetRange>1-255</presetRange>"
    "<supports ptz='1' focus='auto' iris='manual'/>"
    "<parameter name='address'>1</parameter>"
    "<element type='button' id='AUX1' icon='1' pos='0,0' label='AUX 1' checked='0'></element>"
    "<element type='button' id='AUX2' icon='2' pos='0,32' label='AUX 2' checked='0'></element>"
    "<element type='button' id='AUX3' icon='3' pos='0,64' label='AUX 3' checked='0'></element>"
    "<element type='button' id='AUX4' icon='4' pos='0,96' label='AUX 4' checked='0'></element>"
    "<interface><type>RS485</type><settings>4800,8N1</settings></interface>"
    "</caps>";
static_assert(std::string_view(kCapabilityDocument).size() == 555);

constexpr char kModel[] = "Pelco Spectra D-Protocol";

// The array itself is constant too, so the library has no writable data.
constexpr const char* const kModelList[] = {kModel, nullptr};

}  // namespace

const char* capabilityDocument() noexcept { return kCapabilityDocument; }

const char* const* modelList() noexcept { return kModelList; }

}  // namespace zelvo
