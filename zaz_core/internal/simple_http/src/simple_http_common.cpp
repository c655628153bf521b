#include "simple_http_common.h"

#include <cctype>
#include <cstring>

namespace simple_http {

bool HeaderNameEquals(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); i++) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

bool IsHeaderSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string TrimHeaderSpace(const std::string& s)
{
    size_t b = 0;
    size_t e = s.size();
    while (b < e && IsHeaderSpace(s[b])) {
        b++;
    }
    while (e > b && IsHeaderSpace(s[e - 1])) {
        e--;
    }
    return s.substr(b, e - b);
}

bool ParseContentLength(const std::string& value, uint64_t& out)
{
    bool have = false;
    uint64_t first = 0;
    size_t pos = 0;
    while (true) {
        size_t comma = value.find(',', pos);
        std::string item =
            TrimHeaderSpace(value.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
        if (item.empty()) {
            return false;
        }
        uint64_t n = 0;
        for (char c : item) {
            if (c < '0' || c > '9') {
                return false;
            }
            unsigned d = static_cast<unsigned>(c - '0');
            if (n > (UINT64_MAX - d) / 10) {
                return false;
            }
            n = n * 10 + d;
        }
        if (have && n != first) {
            return false;
        }
        first = n;
        have = true;
        if (comma == std::string::npos) {
            break;
        }
        pos = comma + 1;
    }
    out = first;
    return true;
}

int CopyFound(const std::string* value, std::string& out)
{
    if (!value) {
        return SIMPLE_HTTP_ERR_NOT_FOUND;
    }
    out = *value;
    return 0;
}

void AppendWireText(std::string& out, const std::string& text)
{
    size_t start = out.size();
    out.append(text);
    for (size_t i = start; i < out.size(); i++) {
        if (out[i] == '\r' || out[i] == '\n' || out[i] == '\0') {
            out[i] = ' ';
        }
    }
}

bool IsValidHeaderName(const std::string& name)
{
    if (name.empty()) {
        return false;
    }
    static const std::string kTokenPunct = "!#$%&'*+-.^_`|~";
    for (char c : name) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x80 && std::isalnum(u)) {
            continue;
        }
        if (kTokenPunct.find(c) != std::string::npos) {
            continue;
        }
        return false;
    }
    return true;
}

std::string HeaderLineForLog(const std::string& line)
{
    size_t colon = line.find(':');
    if (colon == std::string::npos) {
        return line;
    }
    std::string name = line.substr(0, colon);
    std::string lower;
    for (char c : name) {
        lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    static const char* const kSecretWords[] = {"ticket", "session", "token",         "password",  "passwd",    "secret",
                                               "key",    "cookie",  "authorization", "signature", "credential"};
    for (const char* w : kSecretWords) {
        if (lower.find(w) != std::string::npos) {
            return name + ": *";
        }
    }
    return line;
}

HeaderLineReader::Step HeaderLineReader::take(const char* data, size_t len, size_t& used, std::string& line)
{
    const void* lf = memchr(data, '\n', len);
    size_t n = lf ? static_cast<size_t>(static_cast<const char*>(lf) - data) + 1 : len;
    // A line or a header that never ends must not grow without bound.
    if (buf.size() + n > kMaxLineBytes || headerBytes + n > kMaxHeaderBytes) {
        buf.clear();
        return TOO_LARGE;
    }
    buf.append(data, n);
    headerBytes += n;
    used += n;
    if (!lf) {
        return PARTIAL;
    }
    while (!buf.empty() && (buf.back() == '\n' || buf.back() == '\r')) {
        buf.pop_back();
    }
    line.clear();
    line.swap(buf);
    return LINE;
}

} // namespace simple_http

bool case_insensitive_less::operator()(const std::string& a, const std::string& b) const
{
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; i++) {
        int ca = std::tolower(static_cast<unsigned char>(a[i]));
        int cb = std::tolower(static_cast<unsigned char>(b[i]));
        if (ca != cb) {
            return ca < cb;
        }
    }
    return a.size() < b.size();
}

HttpHeaderList::HttpHeaderList(const HttpHeaderList& other) : pairs(other.pairs)
{
    rebuild_index();
}

HttpHeaderList& HttpHeaderList::operator=(const HttpHeaderList& other)
{
    if (this != &other) {
        pairs = other.pairs;
        rebuild_index();
    }
    return *this;
}

void HttpHeaderList::rebuild_index()
{
    index.clear();
    for (auto it = pairs.begin(); it != pairs.end(); ++it) {
        index.emplace(it->first, it);
    }
}

const std::string* HttpHeaderList::find(const std::string& name) const
{
    auto it = index.find(name);
    return it == index.end() ? nullptr : &it->second->second;
}

std::string* HttpHeaderList::find(const std::string& name)
{
    auto it = index.find(name);
    return it == index.end() ? nullptr : &it->second->second;
}

void HttpHeaderList::set(const std::string& name, const std::string& value)
{
    get_ref(name) = value;
}

std::string& HttpHeaderList::get_ref(const std::string& name)
{
    auto it = index.find(name);
    if (it != index.end()) {
        return it->second->second;
    }
    pairs.emplace_back(name, std::string());
    auto last = std::prev(pairs.end());
    index.emplace(name, last);
    return last->second;
}

bool HttpHeaderList::remove(const std::string& name)
{
    auto it = index.find(name);
    if (it == index.end()) {
        return false;
    }
    pairs.erase(it->second);
    index.erase(it);
    return true;
}
