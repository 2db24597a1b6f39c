// The entry of zelvo-host --serve: the cameras as the host's options set
// them up, served as a control panel until stop is set or the line fails.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver_library.hpp"
#include "line.hpp"
#include "line_retry.hpp"
#include "names_book.hpp"

namespace zelvo::panel {

// The cameras as the host's options name them: one per address, or, when
// init is given, one set up by the driver's initialisation text as is.
struct CameraChoice {
    std::vector<int> addresses;
    std::optional<std::string> init;
    std::map<int, std::string> names;  // --name ADDRESS=TEXT, by address
    int maxSpeed = 100;                // --max-speed PERCENT
    std::string urlFile;               // --url-file FILE
    std::string namesFile;             // --names FILE ("": none)
    tools::NamesBook book;             // that file as read
    std::string namesText;             // its text ("" when missing)
};

// "ADDRESS=TEXT" into names; an error text, or "" when it reads. A name is
// 1 to kNameLimit printable characters, not all digits.
std::string parseCameraName(const std::string& text, std::map<int, std::string>& names);

// where is "[ADDRESS:]PORT"; port may be null (simulated cameras then).
// A lost port is opened again with settings, in port's place, while the
// panel serves on, for limit (none: until it is back; once it ran out the
// panel serves on with the line lost). The result is an exit status.
int serveCameras(const loader::DriverExports& driver, std::unique_ptr<line::Line>& port,
                 const line::LineSettings* settings, const CameraChoice& cameras, const std::string& where,
                 const keeper::RetryLimit& limit, const std::atomic<bool>& stop);

}  // namespace zelvo::panel
