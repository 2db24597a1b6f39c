/*
 * Reads one line at a time for the interactive prompt, in two builds chosen by ZELVO_HAVE_LIBEDIT.
 * With libedit, read() calls el_gets, which fetches each key through readCharacter, so a raised
 * flag ends the read from inside. The constructor passes the flags and the prompt text to the
 * callbacks through file-wide pointers, so only one Prompt can be in use at a time. Without
 * libedit, read() blocks in std::getline and looks at the interrupt afterwards.
 */
#include "prompt.hpp"

#include <cstdio>
#include <iostream>

#if defined(ZELVO_HAVE_LIBEDIT)
#include <histedit.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cwchar>
#endif

namespace zelvo::host {

#if defined(ZELVO_HAVE_LIBEDIT)

namespace {

const std::atomic<bool>* gInterrupt = nullptr;
const std::atomic<bool>* gAlso = nullptr;
const char* gPromptText = "";

const char* promptText(EditLine*) { return gPromptText; }

// Reads one character for libedit, watching the interrupt while it waits,
// so that Ctrl-C ends the read without libedit's own signal handling.
int readCharacter(EditLine*, wchar_t* out) {
    // Lives across the loop's turns, since bytes arrive singly: for UTF-8 é, C3 gives -2 and is
    // remembered here, then A9 completes the character.
    std::mbstate_t state{};
    for (;;) {
        pollfd ready{STDIN_FILENO, POLLIN, 0};
        // The 100 ms limit bounds how late a flag is noticed when no signal wakes this thread.
        const int polled = ::poll(&ready, 1, 100);
        if (gInterrupt->load() || (gAlso != nullptr && gAlso->load())) {
            errno = EINTR;
            return -1;
        }
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) continue;
        char byte = 0;
        const ssize_t got = ::read(STDIN_FILENO, &byte, 1);
        if (got == 0) return 0;
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return -1;
        }
        wchar_t wide = 0;
        const std::size_t used = std::mbrtowc(&wide, &byte, 1, &state);
        if (used == static_cast<std::size_t>(-2)) continue;  // more bytes of this character to come
        // After an invalid sequence the state is unspecified, so it starts afresh. The byte stands
        // for itself: E9 becomes 0xE9, not a negative value where char is signed.
        if (used == static_cast<std::size_t>(-1)) {
            state = std::mbstate_t{};
            wide = static_cast<unsigned char>(byte);
        }
        *out = wide;
        return 1;
    }
}

}  // namespace

struct Prompt::Editor {
    EditLine* line = nullptr;
    History* history = nullptr;
    HistEvent event{};
};

Prompt::Prompt(const char* program, const char* prompt, const std::atomic<bool>& interrupt,
               const std::atomic<bool>* also)
    : editor_(std::make_unique<Editor>()), prompt_(prompt), interrupt_(interrupt), also_(also) {
    std::setlocale(LC_CTYPE, "");
    gInterrupt = &interrupt_;
    gAlso = also_;
    gPromptText = prompt_.c_str();
    editor_->history = history_init();
    history(editor_->history, &editor_->event, H_SETSIZE, 500);
    history(editor_->history, &editor_->event, H_SETUNIQUE, 1);
    editor_->line = el_init(program, stdin, stdout, stderr);
    el_set(editor_->line, EL_EDITOR, "emacs");
    // libedit installs no signal handlers, so the program's own stay in force.
    el_set(editor_->line, EL_SIGNAL, 0);
    el_set(editor_->line, EL_PROMPT, &promptText);
    el_set(editor_->line, EL_HIST, history, editor_->history);
    el_set(editor_->line, EL_GETCFN, &readCharacter);
}

Prompt::~Prompt() {
    // The editor goes first, as it still refers to the history given with EL_HIST.
    el_end(editor_->line);
    history_end(editor_->history);
    gInterrupt = nullptr;
    gAlso = nullptr;
}

Prompt::Result Prompt::read(std::string& line) {
    int count = 0;
    const char* got = el_gets(editor_->line, &count);
    // Asked before looking at got: an interrupted read also returns null and would otherwise pass
    // for End.
    if (interrupted()) {
        el_reset(editor_->line);
        return Result::Interrupted;
    }
    if (got == nullptr || count <= 0) return Result::End;
    line.assign(got, static_cast<std::size_t>(count));
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    // Blank lines are returned but kept out of the history.
    if (line.find_first_not_of(" \t") != std::string::npos) {
        history(editor_->history, &editor_->event, H_ENTER, line.c_str());
    }
    return Result::Line;
}

#else

struct Prompt::Editor {};

Prompt::Prompt(const char*, const char* prompt, const std::atomic<bool>& interrupt,
               const std::atomic<bool>* also)
    : prompt_(prompt), interrupt_(interrupt), also_(also) {}

Prompt::~Prompt() = default;

Prompt::Result Prompt::read(std::string& line) {
    std::fputs(prompt_.c_str(), stdout);
    std::fflush(stdout);
    const bool got = static_cast<bool>(std::getline(std::cin, line));
    if (interrupt_) {
        // Ctrl-C ends the console's read; the line typed so far is dropped.
        std::cin.clear();
        return Result::Interrupted;
    }
    if (!got) return Result::End;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return Result::Line;
}

#endif

}  // namespace zelvo::host
