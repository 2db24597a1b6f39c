// The names file (--names FILE) as a tool keeps it while it runs: read
// again before every write, so that a change another program made is
// taken and never written over, and written whole (writeFileAtomically).
// The panel's edits and every readdress, from the page or the host's
// prompt, go through it.
#pragma once

#include <string>

#include "names_book.hpp"

namespace zelvo::tools {

class NamesFile {
public:
    // text: the file's text as book was read from ("" when missing).
    NamesFile(std::string path, NamesBook book, std::string text)
        : path_(std::move(path)), book_(std::move(book)), text_(std::move(text)) {}

    const std::string& path() const { return path_; }
    const NamesBook& book() const { return book_; }

    // The file as it is on disk now, against the text last read or written.
    enum class Disk {
        Same,        // unchanged
        Taken,       // another program changed it: book() now holds its names
        Unreadable,  // it cannot be read (why says so)
        Malformed,   // it changed and does not read (why: its line and why); book() is kept
    };
    Disk refresh(std::string& why);

    // Writes book whole and keeps it; false with why set (the file as it was).
    bool write(const NamesBook& book, std::string& why);

    // A readdress from one address to another: a change on disk is taken
    // first, then the camera's names go to its new address in one rewrite.
    // True when book() changed (from disk, the move, or both); why is set
    // when the names were not moved (a file that does not read is never
    // written over).
    bool moveCamera(int from, int to, std::string& why);

private:
    std::string path_;
    NamesBook book_;
    std::string text_;  // the text on disk as last read or written
};

}  // namespace zelvo::tools
