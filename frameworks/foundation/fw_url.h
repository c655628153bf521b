// URLs (RFC 3986 references, absolute or resolved against a base), percent
// encoding with the character sets URLs use, and path-text helpers.
#pragma once

#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fw {

// A set of ASCII characters left as they are by percentEncode; every other
// byte (all of UTF-8's multi-byte forms among them) is encoded.
class CharacterSet {
public:
    CharacterSet() = default;
    explicit CharacterSet(std::string_view characters);

    // What a URL's path allows; a segment of it also encodes "/".
    static CharacterSet urlPath();
    static CharacterSet urlPathSegment();
    // What a URL's query allows; a component of it also encodes "&=+?".
    static CharacterSet urlQuery();
    static CharacterSet urlQueryComponent();

    CharacterSet removing(std::string_view characters) const;
    CharacterSet adding(std::string_view characters) const;
    bool contains(unsigned char c) const { return c < 128 && bits_.test(c); }
    bool operator==(const CharacterSet&) const = default;

private:
    std::bitset<128> bits_;
};

// Every byte outside the set as "%XX" (upper-case hex).
std::string percentEncode(std::string_view text, const CharacterSet& allowed);
// None for a broken escape, an escaped NUL, or a result that is not UTF-8.
std::optional<std::string> percentDecode(std::string_view text);

class URL {
public:
    // None unless the text is an RFC 3986 reference made only of its allowed
    // characters with well-formed escapes; a relative one needs a base and is
    // resolved against it.
    static std::optional<URL> fromString(std::string_view text, const std::optional<URL>& base = std::nullopt);
    // "file://" and the path, encoded.
    static URL fileURL(std::string_view path);

    const std::string& absoluteString() const { return text_; }
    // Lower case.
    const std::string& scheme() const { return scheme_; }
    // Empty when there is no authority.
    std::string host() const;
    std::optional<uint16_t> port() const { return port_; }
    // Decoded, without a trailing "/" (the root stays "/"); the encoded form
    // when it cannot be decoded.
    std::string path() const;
    const std::string& encodedPath() const { return path_; }
    std::optional<std::string> query() const { return query_; }
    std::optional<std::string> fragment() const { return fragment_; }
    std::string lastPathComponent() const;
    std::string pathExtension() const;
    // The component encoded as one segment and added after a "/".
    URL appendingPathComponent(std::string_view component) const;
    // "." and ".." removed from the path, never above the root.
    URL standardized() const;
    bool isFileURL() const { return scheme_ == "file"; }

    bool operator==(const URL& other) const { return text_ == other.text_; }

private:
    void rebuild();

    std::string text_;
    std::string scheme_;
    std::optional<std::string> authority_; // userinfo@host:port as written
    std::string host_;
    std::optional<uint16_t> port_;
    std::string path_; // encoded
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
};

// Operations on "/"-separated path text.
namespace path {
// "/" for the root; the last non-empty component otherwise.
std::string lastPathComponent(std::string_view path);
// After the last "." of the last component (none for ".name" or "name.").
std::string pathExtension(std::string_view path);
std::string deletingLastPathComponent(std::string_view path);
std::string deletingPathExtension(std::string_view path);
std::string appendingPathComponent(std::string_view path, std::string_view component);
// Trailing "/" dropped, "//" and "/./" collapsed, ".." folded with the
// component before it, never above the root ("/../x" is "/x").
std::string standardizingPath(std::string_view path);
} // namespace path

} // namespace fw
