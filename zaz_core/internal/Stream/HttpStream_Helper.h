// Answering a request in one call with the local service's standard headers,
// and reading a whole request body into memory.
#pragma once

#include <string>

#include "HttpStream.h"

namespace HttpStream_Helper {

// Largest request body GetReqBody holds in memory.
constexpr size_t kMaxReqBody = 16 * 1024 * 1024;

// Date (now, UTC), Accept-Ranges: bytes, Connection: Keep-Alive.
int AddStandardHeaders(HttpStream* hs);
// A response without body. Returns 0; transport failures show in the stream.
int SendResponse(HttpStream* hs, int status);
// A response with the body and, when not empty, its content type.
int SendResponse(HttpStream* hs, int status, const std::string& body, const std::string& contentType);
// As SendResponse, with Connection: close.
int SendResponseAndClose(HttpStream* hs, int status, const std::string& body, const std::string& contentType);
// The whole request body in a new NUL-terminated array (release with
// delete[]); *body is set only on success.
int GetReqBody(HttpStream* hs, char** body);
// The same into a string, every byte kept (a NUL included).
int GetReqBody(HttpStream* hs, std::string& body);

} // namespace HttpStream_Helper
