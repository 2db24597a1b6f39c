// What the platforms' serial ports have in common as lines: the port's name,
// an error that stays once set, and whether the port hung up (a read then
// says Closed, not Failed).
#pragma once

#include <string>
#include <utility>

#include "line.hpp"

namespace zelvo::line {

class SerialLine : public Line {
public:
    bool serialPort() const override { return true; }
    const std::string& name() const override { return port_; }
    const std::string& error() const override { return error_; }

protected:
    explicit SerialLine(std::string port) : port_(std::move(port)) {}

    // What every read returns once the line has failed.
    ReadResult failedRead() const { return {hungUp_ ? ReadStatus::Closed : ReadStatus::Failed, 0}; }

    // The port hung up: the line is lost, for why.
    void hangUp(const std::string& why) {
        hungUp_ = true;
        error_ = lostLine(port_, why);
    }

    const std::string port_;
    std::string error_;

private:
    bool hungUp_ = false;
};

}  // namespace zelvo::line
