/*
 * Builds the whole XML report as one string: a first pass over the results sums up failures, skips
 * and time for the opening tags, and a second writes one testcase for each group. A group that
 * passed is an empty element or, if it judged nothing, a skipped one; any other carries its lines
 * as a failure. Texts from the results and the library file pass through escaped() on their way
 * in.
 */
#include "junit_report.hpp"

#include <cstdio>

namespace zelvo::check {

namespace {

// Text as XML takes it in attributes and elements: the five markup
// characters as entities, control characters (which XML 1.0 cannot carry)
// as the text report writes them.
std::string escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        // Unsigned, so that the bytes of a UTF-8 character, 0x80 and up, are not negative and do
        // not count as control characters.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            default:
                // Newline and tab are allowed in XML and stay; an escape byte, 0x1B, becomes the
                // four characters \x1B.
                if (byte < 0x20 && c != '\n' && c != '\t') {
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned>(byte));
                    out += escape;
                } else {
                    out += c;
                }
        }
    }
    return out;
}

std::string seconds(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

}  // namespace

std::string junitReport(const LibraryFile& file, const std::string& version,
                        const std::vector<GroupResult>& results) {
    int failures = 0;
    int skipped = 0;
    double total = 0;
    for (const GroupResult& result : results) {
        failures += result.passed ? 0 : 1;
        // A skipped group has passed as well, so it adds to skipped and not to failures; a failed
        // one counts as a failure even with a notJudged text.
        skipped += result.passed && !result.notJudged.empty() ? 1 : 0;
        total += result.seconds;
    }
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    xml += "<testsuites tests=\"" + std::to_string(results.size()) + "\" failures=\"" +
           std::to_string(failures) + "\" time=\"" + seconds(total) + "\">\n";
    // Errors stay at 0: a GroupResult tells just passed or not, so a crashed group is among the
    // failures.
    xml += "  <testsuite name=\"zelvodll-check\" tests=\"" + std::to_string(results.size()) +
           "\" failures=\"" + std::to_string(failures) + "\" errors=\"0\" skipped=\"" +
           std::to_string(skipped) + "\" time=\"" + seconds(total) + "\">\n";
    xml += "    <properties>\n";
    const std::pair<const char*, std::string> properties[] = {
        {"library", file.shownPath},
        {"size", std::to_string(file.size)},
        {"sha256", file.sha256},
        {"version", version},
    };
    for (const auto& [name, value] : properties) {
        xml += "      <property name=\"" + std::string(name) + "\" value=\"" + escaped(value) + "\"/>\n";
    }
    xml += "    </properties>\n";
    for (const GroupResult& result : results) {
        xml += "    <testcase classname=\"zelvodll-check\" name=\"" + escaped(result.name) + "\" time=\"" +
               seconds(result.seconds) + "\"";
        if (result.passed && result.notJudged.empty()) {
            xml += "/>\n";
            continue;
        }
        if (result.passed) {
            xml += ">\n      <skipped message=\"" + escaped(result.notJudged) + "\"/>\n    </testcase>\n";
            continue;
        }
        std::string body;
        for (const std::string& line : result.lines) {
            body += line + "\n";
        }
        std::string first = result.lines.empty() ? std::string("failed") : result.lines.front();
        // The report lines are indented; "  request:  x" gives the message "request:  x". The body
        // keeps the indentation.
        first.erase(0, first.find_first_not_of(' '));
        xml += ">\n      <failure message=\"" + escaped(first) + "\">" + escaped(body) + "</failure>\n";
        xml += "    </testcase>\n";
    }
    xml += "  </testsuite>\n</testsuites>\n";
    return xml;
}

}  // namespace zelvo::check
