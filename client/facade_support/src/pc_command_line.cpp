#include "pc_command_line.h"

bool PcCommandLine::quote(std::string_view value, std::string& out)
{
    if (value.substr(0, 2) == "--") {
        return false;
    }
    bool wrap = value.empty();
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\t') || byte == 0x7f) {
            return false;
        }
        wrap = wrap || c == ' ' || c == '\t' || c == '"';
    }
    if (!wrap) {
        out.append(value);
        return true;
    }
    out.push_back('"');
    size_t backslashes = 0;
    for (const char c : value) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, '\\');
    out.push_back('"');
    return true;
}

int PcCommandLine::format(std::string_view pattern, const std::vector<Value>& values, std::string& line)
{
    std::string built;
    size_t next = 0;
    size_t at = 0;
    while (at < pattern.size()) {
        const bool text = pattern.compare(at, 2, "%@") == 0;
        const bool number = !text && pattern.compare(at, 3, "%li") == 0;
        if (!text && !number) {
            built.push_back(pattern[at++]);
            continue;
        }
        if (next == values.size()) {
            return -1;
        }
        const Value& value = values[next++];
        if (text) {
            const auto* s = std::get_if<std::string>(&value);
            if (s == nullptr || !quote(*s, built)) {
                return -1;
            }
            at += 2;
        } else {
            const auto* n = std::get_if<int64_t>(&value);
            if (n == nullptr) {
                return -1;
            }
            built += std::to_string(*n);
            at += 3;
        }
    }
    if (next != values.size()) {
        return -1;
    }
    line = std::move(built);
    return 0;
}
