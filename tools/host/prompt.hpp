// The interactive prompt: line editing and history with libedit where it
// is built in, the console's own line editing elsewhere (Windows).
#pragma once

#include <atomic>
#include <memory>
#include <string>

namespace zelvo::host {

class Prompt {
public:
    enum class Result { Line, Interrupted, End };

    // interrupt is polled while waiting for a key: set by a signal, it ends
    // the read with Interrupted; so does also, when given (a lost line).
    Prompt(const char* program, const char* prompt, const std::atomic<bool>& interrupt,
           const std::atomic<bool>* also = nullptr);
    ~Prompt();
    Prompt(const Prompt&) = delete;
    Prompt& operator=(const Prompt&) = delete;

    // One line, without its line end; End at Ctrl-D (Ctrl-Z Enter on
    // Windows) or the end of input.
    Result read(std::string& line);

private:
    struct Editor;
    std::unique_ptr<Editor> editor_;
    std::string prompt_;
    const std::atomic<bool>& interrupt_;
    const std::atomic<bool>* also_;
    bool interrupted() const { return interrupt_ || (also_ != nullptr && *also_); }
};

}  // namespace zelvo::host
