// Masks the time stamps of log lines, which differ from run to run.
#pragma once

#include <cctype>
#include <string>

// A line prefix "L MM/DD/YYYY - hh:mm:ss: ": a digit wherever the shape has '0'.
inline const std::string kTimestampShape = "L 00/00/0000 - 00:00:00: ";

inline bool IsTimestampPrefix(const std::string &text, size_t at) {
    const std::string &shape = kTimestampShape;
    if (text.size() - at < shape.size())
        return false;
    for (size_t i = 0; i < shape.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[at + i]);
        if (shape[i] == '0' ? std::isdigit(c) == 0 : c != static_cast<unsigned char>(shape[i]))
            return false;
    }
    return true;
}

// Every "L <timestamp>: " that begins a line becomes "L <time>: ", after checking the
// timestamp's shape; a prefix of another shape stays as it is.
inline std::string MaskTimestampPrefixes(const std::string &text) {
    std::string masked;
    size_t lineStart = 0;
    while (lineStart <= text.size()) {
        size_t from = lineStart;
        if (IsTimestampPrefix(text, lineStart)) {
            masked += "L <time>: ";
            from += kTimestampShape.size();
        }
        const size_t end = text.find('\n', from);
        if (end == std::string::npos) {
            masked.append(text, from, std::string::npos);
            break;
        }
        masked.append(text, from, end + 1 - from);
        lineStart = end + 1;
    }
    return masked;
}
