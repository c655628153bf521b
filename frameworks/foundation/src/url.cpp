/*
 * Parses, resolves, edits and prints URLs, and handles plain slash-separated file paths as text.
 * Parsing checks the characters first, splits the reference into its parts, resolves them against
 * a base if there is one, then takes host and port out of the authority. A URL keeps its parts in
 * percent-encoded form next to the full text, so code that changes a part has to call rebuild()
 * before handing the object out. Decoding happens on reading, in path(). The functions in the path
 * namespace take undecoded file paths and never touch the file system.
 */
#include <cstring>
#include <vector>

#include "fw_url.h"
#include "fw_value.h"

namespace fw {

namespace {

constexpr char kAlnum[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr char kUnreservedMarks[] = "-._~";
constexpr char kSubDelims[] = "!$&'()*+,;=";

bool isAlpha(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Gives 0 to 15 for a hex digit of either case and -1 for anything else, so callers test for a
// negative result.
int hexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// Characters RFC 3986 allows anywhere in a reference (the brackets only in
// an IPv6 host, checked with the authority).
bool isUriChar(char c)
{
    return isAlpha(c) || isDigit(c) || (c != 0 && std::strchr("-._~:/?#[]@!$&'()*+,;=%", c) != nullptr);
}

// All characters allowed and every "%" followed by two hex digits.
bool wellFormed(std::string_view text)
{
    for (size_t i = 0; i < text.size(); i++) {
        if (!isUriChar(text[i])) {
            return false;
        }
        if (text[i] == '%') {
            // Both digits must lie inside the text: "%4" at the end fails here, before text[i + 2]
            // could be read past the end.
            if (i + 2 >= text.size() || hexValue(text[i + 1]) < 0 || hexValue(text[i + 2]) < 0) {
                return false;
            }
            i += 2;
        }
    }
    return true;
}

// Changes ASCII letters only, so the result does not depend on the locale.
std::string lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

// RFC 3986 section 5.2.4.
std::string removeDotSegments(std::string_view input)
{
    std::vector<std::string_view> out;
    // The leading slash is remembered here and put back at the end, so ".." can never remove it.
    bool absolute = !input.empty() && input[0] == '/';
    size_t i = absolute ? 1 : 0;
    bool trailingSlash = false;
    // The bound is inclusive so that a path ending in "/" yields one last empty segment. "/a/"
    // gives "a" and "", which join to "/a/" again. Empty segments in the middle are kept as well.
    while (i <= input.size()) {
        size_t end = input.find('/', i);
        if (end == std::string_view::npos) {
            end = input.size();
        }
        std::string_view seg = input.substr(i, end - i);
        bool last = end == input.size();
        if (seg == ".") {
            // A dot segment at the very end names a directory, so the result must end in a slash:
            // "/a/b/.." becomes "/a/", while "/a/../b" becomes "/b".
            trailingSlash = last;
        } else if (seg == "..") {
            if (!out.empty()) {
                out.pop_back();
            }
            trailingSlash = last;
        } else {
            out.push_back(seg);
            trailingSlash = false;
        }
        i = end + 1;
    }
    std::string result = absolute ? "/" : "";
    for (size_t k = 0; k < out.size(); k++) {
        if (k > 0) {
            result += '/';
        }
        result += out[k];
    }
    // With no segments left an absolute result is already "/", and a second slash would change its
    // meaning.
    if (trailingSlash && !out.empty()) {
        result += '/';
    }
    return result;
}

// Puts a relative reference in place of whatever follows the last slash of the base path: "/a/b"
// with "c" gives "/a/c". The dot segments are left in for removeDotSegments to resolve afterwards.
std::string mergePaths(const std::string& basePath, bool baseHasAuthority, std::string_view ref)
{
    if (baseHasAuthority && basePath.empty()) {
        return "/" + std::string(ref);
    }
    size_t slash = basePath.rfind('/');
    return (slash == std::string::npos ? std::string() : basePath.substr(0, slash + 1)) + std::string(ref);
}

// The pieces of one reference, still percent-encoded. An absent optional differs from an empty
// one: "a?" has an empty query and keeps its "?" when printed, "a" has none.
struct Parts {
    std::string scheme;
    std::optional<std::string> authority;
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
};

// Cuts from the outside in: fragment, query, scheme, authority, and the rest is the path. The
// order matters, because a fragment may contain "?" and a query may contain ":" and "/", which
// would mislead the later searches. On false, p may be partly filled and must not be used.
bool splitReference(std::string_view text, Parts& p)
{
    size_t hash = text.find('#');
    if (hash != std::string_view::npos) {
        p.fragment = std::string(text.substr(hash + 1));
        if (p.fragment->find('#') != std::string::npos) {
            return false;
        }
        text = text.substr(0, hash);
    }
    size_t q = text.find('?');
    if (q != std::string_view::npos) {
        p.query = std::string(text.substr(q + 1));
        text = text.substr(0, q);
    }
    size_t colon = text.find(':');
    size_t slash = text.find('/');
    // A colon ends a scheme only if it comes before the first slash. In "//host:80/x" the slash is
    // first, so the colon is left for the port.
    if (colon != std::string_view::npos && colon > 0 && (slash == std::string_view::npos || colon < slash)) {
        std::string_view scheme = text.substr(0, colon);
        // The colon > 0 test above guarantees a first character. A prefix that breaks the scheme
        // rules, as in "1a:b", fails the whole parse and is not taken as a relative path.
        bool ok = isAlpha(scheme[0]);
        for (char c : scheme) {
            ok = ok && (isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.');
        }
        if (!ok) {
            return false;
        }
        p.scheme = lower(scheme);
        text = text.substr(colon + 1);
    }
    if (text.substr(0, 2) == "//") {
        text = text.substr(2);
        // Only a slash can end the authority here, since query and fragment are already cut off.
        size_t end = text.find('/');
        p.authority = std::string(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end);
    }
    p.path = std::string(text);
    // Brackets belong only to an IPv6 host.
    auto bracketFree = [](const std::optional<std::string>& s) {
        return !s || s->find_first_of("[]") == std::string::npos;
    };
    return bracketFree(std::optional<std::string>(p.path)) && bracketFree(p.query) && bracketFree(p.fragment);
}

// Takes host and port out of an authority of the form user@host:port. The user part is checked and
// skipped; it survives only in the authority text. The host is stored as written, without
// decoding, and an IPv6 host loses its brackets: "[::1]:8080" gives "::1" and 8080.
bool splitAuthority(const std::string& authority, std::string& host, std::optional<uint16_t>& port)
{
    std::string_view rest = authority;
    size_t at = rest.rfind('@');
    if (at != std::string_view::npos) {
        if (rest.substr(0, at).find_first_of("[]@") != std::string_view::npos) {
            return false;
        }
        rest = rest.substr(at + 1);
    }
    std::string_view portText;
    if (!rest.empty() && rest[0] == '[') {
        size_t close = rest.find(']');
        if (close == std::string_view::npos) {
            return false;
        }
        std::string_view inner = rest.substr(1, close - 1);
        // Checks the characters of the address, not its structure.
        for (char c : inner) {
            if (!(hexValue(c) >= 0 || c == ':' || c == '.')) {
                return false;
            }
        }
        host = std::string(inner);
        std::string_view after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':') {
                return false;
            }
            portText = after.substr(1);
        }
    } else {
        size_t colon = rest.rfind(':');
        std::string_view name = rest;
        if (colon != std::string_view::npos) {
            name = rest.substr(0, colon);
            portText = rest.substr(colon + 1);
        }
        // The split was made at the last colon, so a colon still in the name means an IPv6 address
        // without brackets, such as "::1", which is refused.
        if (name.find_first_of("[]:") != std::string_view::npos) {
            return false;
        }
        host = std::string(name);
    }
    // An empty port, as in "host:", is accepted and leaves port unset.
    if (!portText.empty()) {
        uint32_t v = 0;
        for (char c : portText) {
            if (!isDigit(c)) {
                return false;
            }
            v = v * 10 + static_cast<uint32_t>(c - '0');
            // Checked after each digit, so v never exceeds 655359 and cannot overflow however long
            // the digits run.
            if (v > 65535) {
                return false;
            }
        }
        port = static_cast<uint16_t>(v);
    }
    return true;
}

} // namespace

// Takes ASCII only. Bytes of 128 and above are skipped, so no part of a multi-byte UTF-8 character
// enters the set this way.
CharacterSet::CharacterSet(std::string_view characters)
{
    for (char c : characters) {
        if (static_cast<unsigned char>(c) < 128) {
            bits_.set(static_cast<unsigned char>(c));
        }
    }
}

// Leaves out "%", "?" and "#", so text encoded with this set cannot start an escape, a query or a
// fragment of its own.
CharacterSet CharacterSet::urlPath()
{
    return CharacterSet(kAlnum).adding(kUnreservedMarks).adding(kSubDelims).adding(":@/");
}

// Without the slash, one component stays one segment: "a/b" is encoded as "a%2Fb".
CharacterSet CharacterSet::urlPathSegment()
{
    return urlPath().removing("/");
}

CharacterSet CharacterSet::urlQuery()
{
    return CharacterSet(kAlnum).adding(kUnreservedMarks).adding(kSubDelims).adding(":@/?");
}

// For a single name or value in a query. "&" and "=" would split the pair, and many readers decode
// "+" as a space, so these must be escaped.
CharacterSet CharacterSet::urlQueryComponent()
{
    return urlQuery().removing("&=+?");
}

CharacterSet CharacterSet::removing(std::string_view characters) const
{
    CharacterSet out = *this;
    out.bits_ &= ~CharacterSet(characters).bits_;
    return out;
}

CharacterSet CharacterSet::adding(std::string_view characters) const
{
    CharacterSet out = *this;
    out.bits_ |= CharacterSet(characters).bits_;
    return out;
}

// Works byte by byte, so a UTF-8 character outside the set becomes several escapes: the bytes C3
// A9 give "%C3%A9". Encoding twice changes the text, because a "%" not in the set turns into
// "%25".
std::string percentEncode(std::string_view text, const CharacterSet& allowed)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (allowed.contains(c)) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// Decodes in a single pass, so "%2541" gives "%41" and not "A". One bad escape, an escaped zero
// byte or a result that is not UTF-8 fails the whole text.
std::optional<std::string> percentDecode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size()) {
            return std::nullopt;
        }
        int hi = hexValue(text[i + 1]);
        int lo = hexValue(text[i + 2]);
        // "%00" is refused, as a decoded zero byte would cut the text short in C string calls.
        if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) {
            return std::nullopt;
        }
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    if (!isValidUtf8(out)) {
        return std::nullopt;
    }
    return out;
}

std::optional<URL> URL::fromString(std::string_view text, const std::optional<URL>& base)
{
    if (!wellFormed(text)) {
        return std::nullopt;
    }
    Parts r;
    if (!splitReference(text, r)) {
        return std::nullopt;
    }
    URL url;
    if (!r.scheme.empty() || !base) {
        url.scheme_ = r.scheme;
        url.authority_ = r.authority;
        url.path_ = r.scheme.empty() ? r.path : removeDotSegments(r.path);
        url.query_ = r.query;
    } else {
        // Resolution against the base, RFC 3986 section 5.2.2.
        url.scheme_ = base->scheme_;
        if (r.authority) {
            url.authority_ = r.authority;
            url.path_ = removeDotSegments(r.path);
            url.query_ = r.query;
        } else {
            url.authority_ = base->authority_;
            if (r.path.empty()) {
                url.path_ = base->path_;
                // A reference with neither path nor query, such as "#top", stays on the base
                // document and so keeps its query.
                url.query_ = r.query ? r.query : base->query_;
            } else {
                url.path_ = r.path[0] == '/' ? removeDotSegments(r.path)
                                             : removeDotSegments(mergePaths(base->path_, base->authority_.has_value(),
                                                                            r.path));
                url.query_ = r.query;
            }
        }
    }
    // The fragment is never inherited from the base.
    url.fragment_ = r.fragment;
    // An inherited authority is split again too, which is how host_ and port_ get filled in every
    // case.
    if (url.authority_ && !splitAuthority(*url.authority_, url.host_, url.port_)) {
        return std::nullopt;
    }
    url.rebuild();
    return url;
}

URL URL::fileURL(std::string_view filePath)
{
    URL url;
    url.scheme_ = "file";
    url.authority_ = std::string();
    std::string p(filePath);
    if (p.empty() || p[0] != '/') {
        p.insert(p.begin(), '/');
    }
    url.path_ = percentEncode(p, CharacterSet::urlPath());
    url.rebuild();
    return url;
}

// Composes text_ from the parts. Presence decides about the separators, so an empty query still
// prints its "?".
void URL::rebuild()
{
    text_.clear();
    if (!scheme_.empty()) {
        text_ += scheme_ + ":";
    }
    if (authority_) {
        text_ += "//" + *authority_;
    } else if (path_.compare(0, 2, "//") == 0) {
        // Without "/." the path would read back as an authority.
        text_ += "/.";
    }
    text_ += path_;
    if (query_) {
        text_ += "?" + *query_;
    }
    if (fragment_) {
        text_ += "#" + *fragment_;
    }
}

std::string URL::host() const
{
    return host_;
}

// The decoded path without trailing slashes, except that "/" stays. If the escapes do not decode
// to valid UTF-8, the encoded form is returned, so a caller gets some path and no error.
std::string URL::path() const
{
    std::string p = percentDecode(path_).value_or(path_);
    while (p.size() > 1 && p.back() == '/') {
        p.pop_back();
    }
    return p;
}

std::string URL::lastPathComponent() const
{
    return path::lastPathComponent(path());
}

std::string URL::pathExtension() const
{
    return path::pathExtension(path());
}

// Adds one segment and leaves query and fragment in place. The component is raw text: it gets
// encoded here, so an already encoded one would be escaped a second time.
URL URL::appendingPathComponent(std::string_view component) const
{
    URL url = *this;
    if (url.path_.empty() || url.path_.back() != '/') {
        url.path_ += '/';
    }
    url.path_ += percentEncode(component, CharacterSet::urlPathSegment());
    url.rebuild();
    return url;
}

// Only the path changes, so host_ and port_ copied from this object remain right.
URL URL::standardized() const
{
    URL url = *this;
    url.path_ = removeDotSegments(path_);
    url.rebuild();
    return url;
}

namespace path {

namespace {

std::string_view trimTrailingSlashes(std::string_view p)
{
    while (p.size() > 1 && p.back() == '/') {
        p.remove_suffix(1);
    }
    return p;
}

} // namespace

// Trailing slashes do not count: "/a/b/" gives "b". The root gives "/" and an empty path gives an
// empty string.
std::string lastPathComponent(std::string_view p)
{
    p = trimTrailingSlashes(p);
    if (p == "/") {
        return "/";
    }
    size_t slash = p.rfind('/');
    return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

std::string pathExtension(std::string_view p)
{
    std::string last = lastPathComponent(p);
    size_t dot = last.rfind('.');
    // A dot at the start marks a hidden name and one at the end has nothing after it, so
    // ".profile" and "a." have no extension. "x.tar.gz" gives "gz".
    if (dot == std::string::npos || dot == 0 || dot + 1 == last.size()) {
        return {};
    }
    return last.substr(dot + 1);
}

std::string deletingLastPathComponent(std::string_view p)
{
    p = trimTrailingSlashes(p);
    if (p == "/") {
        return "/";
    }
    size_t slash = p.rfind('/');
    if (slash == std::string_view::npos) {
        return {};
    }
    std::string_view head = trimTrailingSlashes(p.substr(0, slash));
    // An empty head means the only slash was the leading one, so the parent of "/a" is the root. A
    // bare name such as "a" has already returned an empty string above.
    return head.empty() ? "/" : std::string(head);
}

std::string deletingPathExtension(std::string_view p)
{
    std::string ext = pathExtension(p);
    std::string trimmed(trimTrailingSlashes(p));
    if (ext.empty()) {
        return trimmed;
    }
    // A non-empty extension is sure to end the trimmed path, so cutting its length and the dot is
    // enough: "/a/b.txt/" gives "/a/b".
    return trimmed.substr(0, trimmed.size() - ext.size() - 1);
}

// Joins with exactly one slash. A leading slash on the component does not make it replace p: "/a/"
// and "/b" give "/a/b". Dot segments are not resolved.
std::string appendingPathComponent(std::string_view p, std::string_view component)
{
    std::string out(trimTrailingSlashes(p));
    while (!component.empty() && component.front() == '/') {
        component.remove_prefix(1);
    }
    if (component.empty()) {
        return out;
    }
    if (!out.empty() && out.back() != '/') {
        out += '/';
    }
    out += component;
    return out;
}

// Resolves by text alone, without looking at symbolic links. "/a/./b/../c" gives "/a/c", "../x"
// stays as it is, and "a/.." gives an empty string. Unlike removeDotSegments it drops empty
// segments and the trailing slash.
std::string standardizingPath(std::string_view p)
{
    bool absolute = !p.empty() && p[0] == '/';
    std::vector<std::string_view> parts;
    size_t i = 0;
    while (i <= p.size()) {
        size_t end = p.find('/', i);
        if (end == std::string_view::npos) {
            end = p.size();
        }
        std::string_view seg = p.substr(i, end - i);
        if (seg.empty() || seg == ".") {
            // "//" and "/./" collapse.
        } else if (seg == "..") {
            // A kept ".." must not be removed by the next one, or "../.." would collapse to
            // nothing.
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
            } else if (!absolute) {
                parts.push_back(seg); // a relative path may name its parent
            }
            // Above the root there is nothing: "/.." is "/".
        } else {
            parts.push_back(seg);
        }
        i = end + 1;
    }
    std::string out = absolute ? "/" : "";
    for (size_t k = 0; k < parts.size(); k++) {
        if (k > 0) {
            out += '/';
        }
        out += parts[k];
    }
    return out;
}

} // namespace path

} // namespace fw
