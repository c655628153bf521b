// One HTTP/1.1 response: parsed from raw bytes (status line, headers, body by
// Content-Length) or built through its setters, and written back as text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

#include "simple_http_common.h"

class http_response {
public:
    http_response();

    void set_status(int code);
    int build_status(int code);
    int build_header(const std::string& name, const std::string& value);
    int status() const { return statusCode; }

    // Adds the header, or joins the value to an existing one after a comma.
    void append_header(const std::string& name, const std::string& value);
    void add_header(const std::string& line);
    const std::string* find_header(const std::string& name) const;
    int get_header(const std::string& name, std::string& value) const;

    void append_body(const std::string& data);
    void append_body(const char* data, size_t len);
    const std::string& get_body() const { return body; }

    // Parses raw response bytes; returns how many were used.
    size_t add_input(const char* data, size_t len);
    // Header bytes used (body bytes that came with the header's end are left
    // to the caller), 0 when the header was already complete, or the
    // parse_error code when the response is refused.
    ssize_t receive_header(const char* data, size_t len);
    bool header_complete() const { return headerComplete; }
    // 0, or why the response was refused: VPL_ERR_MSGSIZE for a line, header
    // or body over its limit, VPL_ERR_INVALID for a malformed or conflicting
    // Content-Length. A refused response takes no more input.
    int parse_error() const { return error; }

    // Status line, headers in case-insensitive alphabetical order, empty line.
    void get_header_text(std::string& out) const;

    // The status line written for a code: the engine's fixed texts, the
    // standard reason phrase for other codes.
    static std::string status_line(int code);
    static void append_status_line(std::string& out, int code);

private:
    size_t consume(const char* data, size_t len, bool headerOnly);
    void parse_status_line(const std::string& line);
    void end_of_header();
    void refuse(int err);

    int statusCode;
    // In the order they were set or came in, each name once: an answer sets
    // a handful, which a list holds without a node per header. The written
    // order is made when the text is.
    HttpHeaderList headers;
    std::string body;
    bool statusLineReceived;
    bool headerComplete;
    uint64_t contentLength;
    uint64_t bodyReceived;
    simple_http::HeaderLineReader lines;
    int error;
};
