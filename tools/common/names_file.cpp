/*
 * Keeps a parsed book beside the exact text it stands for, and uses that text to notice changes on
 * disk. refresh compares and takes over what changed, write replaces the file and then the copies
 * in memory, and moveCamera runs the two in that order. write itself does not look at the disk, so
 * other callers need to refresh first.
 */
#include "names_file.hpp"

#include "atomic_file.hpp"

namespace zelvo::tools {

NamesFile::Disk NamesFile::refresh(std::string& why) {
    std::string now;
    if (std::string unread = readNamesText(path_, now); !unread.empty()) {
        why = "the names file " + path_ + ": " + unread;
        return Disk::Unreadable;
    }
    // Compares bytes, so a change of white space alone also counts as a change.
    if (now == text_) return Disk::Same;
    text_ = now;
    const NamesRead read = now.empty() ? NamesRead{NamesBook{}, {}} : readNames(now);
    if (!read.book) {
        why = read.error;
        return Disk::Malformed;
    }
    book_ = *read.book;
    return Disk::Taken;
}

bool NamesFile::write(const NamesBook& book, std::string& why) {
    const std::string text = book.text();
    // What is written must read back at the next start.
    if (text.size() > kNamesFileLimit) {
        why = "the names file " + path_ + " would be larger than " +
              std::to_string(kNamesFileLimit / (1024 * 1024)) + " MiB";
        return false;
    }
    if (!writeFileAtomically(path_, text, why)) {
        why = "cannot write the names file " + path_ + ": " + why;
        return false;
    }
    // Set only after the file is written, so a failed write leaves book() unchanged.
    book_ = book;
    text_ = text;
    return true;
}

bool NamesFile::moveCamera(int from, int to, std::string& why) {
    const Disk disk = refresh(why);
    if (disk == Disk::Malformed) why = "the names file " + path_ + " does not read (" + why + ")";
    if (disk == Disk::Unreadable || disk == Disk::Malformed) {
        why += ": the names of address " + std::to_string(from) + " were not moved to " + std::to_string(to);
        return false;
    }
    why.clear();
    const bool taken = disk == Disk::Taken;
    if (from == to || (book_.camera(from).empty() && book_.presets.count(from) == 0)) return taken;
    NamesBook next = book_;
    next.moveCamera(from, to);
    // A failed write still returns true if names were taken from disk, so why has to be looked at
    // too.
    return write(next, why) || taken;
}

}  // namespace zelvo::tools
