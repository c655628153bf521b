// Pieces shared by the engine's HTTP request and response holders: header
// name ordering, the ordered header list, result codes and input limits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ccd_error.h"

// The requested header or query parameter is not present.
#define SIMPLE_HTTP_ERR_NOT_FOUND CCD_ERROR_NOT_FOUND

// Limits on what a peer may make us hold in memory. A message that exceeds
// one of them is refused (VPL_ERR_MSGSIZE) instead of being buffered.
namespace simple_http {
// One header line (or request/status line), line end included.
constexpr size_t kMaxLineBytes = 16 * 1024;
// The whole header: start line, header lines and the empty line.
constexpr size_t kMaxHeaderBytes = 64 * 1024;
// Body bytes held in memory at once (request: not yet taken; response: all).
constexpr size_t kMaxBufferedBody = 16 * 1024 * 1024;

// Header names compared without regard to case.
bool HeaderNameEquals(const std::string& a, const std::string& b);
// Blank, tab, CR, LF, vertical tab and form feed.
bool IsHeaderSpace(char c);
// The text with header white space removed at both ends.
std::string_view TrimHeaderSpaceView(std::string_view s);
std::string TrimHeaderSpace(const std::string& s);
std::string TrimHeaderSpace(const char* s, size_t len);
// Appends body bytes, growing the buffer geometrically only up to the
// buffered-body limit, so that a body at the limit never holds twice as
// much memory.
void AppendBody(std::string& body, const char* data, size_t len);
// Reads a Content-Length value: one or more comma-separated decimal numbers
// that must all be equal (RFC 9110 allows a repeated identical value). Returns
// false for anything else: empty, non-digits, overflow, differing values.
bool ParseContentLength(const std::string& value, uint64_t& out);
// 0 with the value copied when there is one, else SIMPLE_HTTP_ERR_NOT_FOUND.
int CopyFound(const std::string* value, std::string& out);
// Appends a start-line or header field as it may go on the wire: a CR, LF
// or NUL inside it (from a caller's value, or a bare CR a peer sent) becomes
// a blank, so that no field can end its line early and smuggle in another.
void AppendWireText(std::string& out, const std::string& text);
// Whether a header name is a valid token (non-empty; no blanks, controls
// or separators that would make two parsers read the line differently).
bool IsValidHeaderName(const std::string& name);
// How many bytes at the start of the text are token bytes (those a valid
// header name is made of).
size_t TokenPrefixLength(std::string_view text);
// A received header line as it may be logged: the value of a header whose
// name says it carries a credential (ticket, session, token, password,
// secret, key, cookie, authorization, signature) is replaced by "*".
std::string HeaderLineForLog(const std::string& line);

// Collects the start line and header lines of a message as its bytes come in,
// and holds the peer to the line and header limits.
class HeaderLineReader {
public:
    enum Step {
        PARTIAL,   // every byte offered was taken; the line goes on
        LINE,      // a whole line was taken
        TOO_LARGE, // the line or the header would pass its limit; nothing taken
        BAD_BYTE,  // the line holds a NUL or a CR that does not end it
    };
    // Takes the bytes up to and including the next LF (or all of them when
    // there is none) and adds their count to used. On LINE, line shows the
    // line without its line end (LF, or CR LF): inside data when the line
    // lies wholly there, so a header that comes in one piece is never
    // copied; otherwise inside the reader, valid until the next call. A NUL
    // or a lone CR would be read differently by the parsers a message passes
    // through, so such a line is refused (BAD_BYTE) rather than passed on.
    Step take(const char* data, size_t len, size_t& used, std::string_view& line);

private:
    // The start of a line split across inputs.
    std::string buf;
    bool bufDelivered = false;
    size_t headerBytes = 0;
};
} // namespace simple_http

// Orders header names without regard to case: character by character after
// lower-casing; a proper prefix sorts first.
struct case_insensitive_less {
    bool operator()(const std::string& a, const std::string& b) const;
};

// Header pairs in arrival order, with lookups that ignore case, so that each
// name occurs once. A request carries a dozen headers or so, which a plain
// scan finds faster than any index; an index by name is built only for a
// header with many names, so that a peer cannot make every new line cost a
// scan of thousands.
class HttpHeaderList {
public:
    typedef std::pair<std::string, std::string> Pair;
    typedef std::vector<Pair>::const_iterator const_iterator;

    const std::string* find(const std::string& name) const;
    std::string* find(const std::string& name);
    // Replaces the value of an existing header (keeping its place and the
    // spelling of its name) or appends a new pair at the end.
    void set(const std::string& name, const std::string& value);
    // Returns the value of the header, appending it with an empty value
    // when it is missing. The reference holds until the list next changes.
    std::string& get_ref(const std::string& name);
    // Appends a pair whose name is known to be new.
    void append(std::string name, std::string value);
    // The value of the header when the list has it (the list unchanged);
    // otherwise the pair is added at the end, and the result is null.
    std::string* find_or_append(std::string_view name, std::string_view value);
    bool remove(const std::string& name);
    size_t size() const { return pairs.size(); }
    bool empty() const { return pairs.empty(); }
    const_iterator begin() const { return pairs.begin(); }
    const_iterator end() const { return pairs.end(); }

private:
    // Position of the name in pairs, or pairs.size().
    size_t position(const std::string& name) const;
    // position by scanning, given the name's fold_key.
    size_t scan(std::string_view name, uint32_t key) const;
    void reserve_first();
    // Records the last pair's key (its place in the index too).
    void appended(uint32_t key);
    void rebuild_index();
    // The name's length and its first and last letters, case ignored: a scan
    // compares whole names only where these match (names that differ, such
    // as X-Header-1 and X-Header-2, mostly differ in them).
    static uint32_t fold_key(std::string_view name);
    // The bit of keyBits a fold_key sets.
    static uint64_t key_bit(uint32_t key);

    static constexpr size_t kScanLimit = 32;
    std::vector<Pair> pairs;
    // fold_key of each name in pairs, at the same position.
    std::vector<uint32_t> keys;
    // One bit for each fold_key in keys: a name whose bit is clear is
    // known to be missing without a scan (the usual case while a header
    // comes in, each line adding a new name).
    uint64_t keyBits = 0;
    // Empty while pairs holds no more than kScanLimit names.
    std::map<std::string, size_t, case_insensitive_less> index;
};
