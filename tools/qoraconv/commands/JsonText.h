// Text as a JSON string, for the commands' --json output.
#pragma once

#include <cstdio>
#include <string>

// `text` quoted, with quotes, backslashes and control characters escaped;
// other bytes are kept as they are (UTF-8 passes through).
inline std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char ch : text) {
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += char(ch);
        } else if (ch < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", ch);
            out += escaped;
        } else {
            out += char(ch);
        }
    }
    return out + "\"";
}
