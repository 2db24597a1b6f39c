// Reads what a host needs from a driver's capability document: the preset
// range, the parameters with their defaults, the buttons and the line.
// The document is a flat XML fragment with attributes in quotes; this reads
// just that form, without a general XML parser.
#pragma once

#include <string>
#include <vector>

namespace zelvo::host {

struct CapabilityInfo {
    struct Parameter {
        std::string name;
        std::string defaultValue;
    };
    struct Button {
        std::string id;
        std::string label;
    };
    std::string presetRange;
    std::vector<Parameter> parameters;
    std::vector<Button> buttons;
    std::string lineType;
    std::string lineSettings;
};

CapabilityInfo readCapabilities(const std::string& document);

}  // namespace zelvo::host
