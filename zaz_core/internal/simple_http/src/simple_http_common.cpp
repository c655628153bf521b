#include "simple_http_common.h"

#include <array>
#include <cctype>
#include <cstring>
#include <string_view>
#include <tuple>

namespace {

// Header names are ASCII; the C library's tolower asks the locale for every
// byte, which made name lookups the largest cost of loading a header.
inline unsigned char LowerAscii(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c | 0x20) : c;
}

// Bytes a header name (a token) may hold.
constexpr std::array<bool, 256> TokenTable()
{
    std::array<bool, 256> t{};
    for (int c = '0'; c <= '9'; c++) {
        t[c] = true;
    }
    for (int c = 'a'; c <= 'z'; c++) {
        t[c] = true;
        t[c - 'a' + 'A'] = true;
    }
    for (char c : std::string_view("!#$%&'*+-.^_`|~")) {
        t[static_cast<unsigned char>(c)] = true;
    }
    return t;
}

constexpr std::array<bool, 256> kTokenByte = TokenTable();

inline bool NameEquals(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); i++) {
        if (LowerAscii(static_cast<unsigned char>(a[i])) != LowerAscii(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

inline bool HeaderSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

} // namespace

namespace simple_http {

bool HeaderNameEquals(const std::string& a, const std::string& b)
{
    return NameEquals(a, b);
}

bool IsHeaderSpace(char c)
{
    return HeaderSpace(c);
}

std::string TrimHeaderSpace(const std::string& s)
{
    return TrimHeaderSpace(s.data(), s.size());
}

std::string_view TrimHeaderSpaceView(std::string_view s)
{
    size_t b = 0;
    size_t e = s.size();
    while (b < e && HeaderSpace(s[b])) {
        b++;
    }
    while (e > b && HeaderSpace(s[e - 1])) {
        e--;
    }
    return s.substr(b, e - b);
}

std::string TrimHeaderSpace(const char* s, size_t len)
{
    return std::string(TrimHeaderSpaceView(std::string_view(s, len)));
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

void AppendBody(std::string& body, const char* data, size_t len)
{
    size_t need = body.size() + len;
    if (need > body.capacity()) {
        size_t grown = body.capacity() * 2;
        if (grown > kMaxBufferedBody) {
            grown = kMaxBufferedBody;
        }
        // Into a fresh string: growing one in place would at least double
        // it, whatever size is asked for.
        std::string bigger;
        bigger.reserve(need > grown ? need : grown);
        bigger.append(body);
        body.swap(bigger);
    }
    body.append(data, len);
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
    for (char c : name) {
        if (!kTokenByte[static_cast<unsigned char>(c)]) {
            return false;
        }
    }
    return true;
}

size_t TokenPrefixLength(std::string_view text)
{
    size_t n = 0;
    while (n < text.size() && kTokenByte[static_cast<unsigned char>(text[n])]) {
        n++;
    }
    return n;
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

HeaderLineReader::Step HeaderLineReader::take(const char* data, size_t len, size_t& used, std::string_view& line)
{
    if (bufDelivered) {
        buf.clear();
        bufDelivered = false;
    }
    const void* lf = memchr(data, '\n', len);
    size_t n = lf ? static_cast<size_t>(static_cast<const char*>(lf) - data) + 1 : len;
    // A line or a header that never ends must not grow without bound.
    if (buf.size() + n > kMaxLineBytes || headerBytes + n > kMaxHeaderBytes) {
        buf.clear();
        return TOO_LARGE;
    }
    headerBytes += n;
    used += n;
    if (!lf) {
        buf.append(data, n);
        return PARTIAL;
    }
    std::string_view whole;
    if (buf.empty()) {
        whole = std::string_view(data, n - 1);
    } else {
        buf.append(data, n - 1);
        bufDelivered = true;
        whole = buf;
    }
    if (!whole.empty() && whole.back() == '\r') {
        whole.remove_suffix(1);
    }
    line = whole;
    if (memchr(whole.data(), '\0', whole.size()) != nullptr || memchr(whole.data(), '\r', whole.size()) != nullptr) {
        return BAD_BYTE;
    }
    return LINE;
}

} // namespace simple_http

bool case_insensitive_less::operator()(const std::string& a, const std::string& b) const
{
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; i++) {
        int ca = LowerAscii(static_cast<unsigned char>(a[i]));
        int cb = LowerAscii(static_cast<unsigned char>(b[i]));
        if (ca != cb) {
            return ca < cb;
        }
    }
    return a.size() < b.size();
}

uint64_t HttpHeaderList::key_bit(uint32_t key)
{
    return uint64_t(1) << ((key * 0x9E3779B1u) >> 26);
}

uint32_t HttpHeaderList::fold_key(std::string_view name)
{
    if (name.empty()) {
        return 0;
    }
    uint32_t first = LowerAscii(static_cast<unsigned char>(name.front()));
    uint32_t last = LowerAscii(static_cast<unsigned char>(name.back()));
    return static_cast<uint32_t>(name.size()) << 16 | first << 8 | last;
}

size_t HttpHeaderList::position(const std::string& name) const
{
    if (!index.empty()) {
        auto it = index.find(name);
        return it == index.end() ? pairs.size() : it->second;
    }
    return scan(name, fold_key(name));
}

size_t HttpHeaderList::scan(std::string_view name, uint32_t key) const
{
    if ((keyBits & key_bit(key)) == 0) {
        return pairs.size();
    }
    for (size_t i = 0; i < pairs.size(); i++) {
        if (keys[i] == key && NameEquals(pairs[i].first, name)) {
            return i;
        }
    }
    return pairs.size();
}

void HttpHeaderList::rebuild_index()
{
    index.clear();
    if (pairs.size() <= kScanLimit) {
        return;
    }
    for (size_t i = 0; i < pairs.size(); i++) {
        index.emplace(pairs[i].first, i);
    }
}

const std::string* HttpHeaderList::find(const std::string& name) const
{
    size_t i = position(name);
    return i == pairs.size() ? nullptr : &pairs[i].second;
}

std::string* HttpHeaderList::find(const std::string& name)
{
    size_t i = position(name);
    return i == pairs.size() ? nullptr : &pairs[i].second;
}

void HttpHeaderList::set(const std::string& name, const std::string& value)
{
    get_ref(name) = value;
}

void HttpHeaderList::append(std::string name, std::string value)
{
    uint32_t key = fold_key(name);
    if (pairs.empty()) {
        reserve_first();
    }
    pairs.emplace_back(std::move(name), std::move(value));
    appended(key);
}

std::string* HttpHeaderList::find_or_append(std::string_view name, std::string_view value)
{
    uint32_t key = fold_key(name);
    size_t i = index.empty() ? scan(name, key) : position(std::string(name));
    if (i != pairs.size()) {
        return &pairs[i].second;
    }
    if (pairs.empty()) {
        reserve_first();
    }
    // Built in place: a header loads without a copy of either part.
    pairs.emplace_back(std::piecewise_construct, std::forward_as_tuple(name), std::forward_as_tuple(value));
    appended(key);
    return nullptr;
}

void HttpHeaderList::reserve_first()
{
    pairs.reserve(16);
    keys.reserve(16);
}

void HttpHeaderList::appended(uint32_t key)
{
    keys.push_back(key);
    keyBits |= key_bit(key);
    if (!index.empty()) {
        index.emplace(pairs.back().first, pairs.size() - 1);
    } else if (pairs.size() > kScanLimit) {
        rebuild_index();
    }
}

std::string& HttpHeaderList::get_ref(const std::string& name)
{
    size_t i = position(name);
    if (i == pairs.size()) {
        append(name, std::string());
    }
    return pairs[i].second;
}

bool HttpHeaderList::remove(const std::string& name)
{
    size_t i = position(name);
    if (i == pairs.size()) {
        return false;
    }
    pairs.erase(pairs.begin() + static_cast<std::ptrdiff_t>(i));
    keys.erase(keys.begin() + static_cast<std::ptrdiff_t>(i));
    keyBits = 0;
    for (uint32_t k : keys) {
        keyBits |= key_bit(k);
    }
    rebuild_index();
    return true;
}
