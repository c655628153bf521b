/*
 * Builds Reply values from JSON, text or an error code and reads query values from a Request,
 * keeping no state between calls.
 */
#include "storage_replies.h"

#include <openssl/evp.h>
#include <stdio.h>
#include <stdlib.h>

namespace familysvc {
namespace storage_replies {

std::string base64(const std::string& bytes)
{
    // Base64 writes 4 characters per started group of 3 bytes and EVP_EncodeBlock adds a NUL: 4
    // bytes need 8 + 1, and the resize then drops the NUL.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()), (int)bytes.size());
    out.resize(n < 0 ? 0 : (size_t)n);
    return out;
}

Reply json(const Json& body, int status)
{
    Reply r;
    r.status = status;
    r.contentType = "application/json";
    r.body = body.dump();
    return r;
}

Reply text(int status, const std::string& body)
{
    Reply r;
    r.status = status;
    r.contentType = "text/plain";
    r.body = body;
    return r;
}

Reply errcode(int code)
{
    char body[32];
    snprintf(body, sizeof(body), "ERRCODE(%04d)", code);
    return text(200, body);
}

std::string param(const Request& r, const char* name)
{
    auto it = r.params.find(name);
    return it == r.params.end() ? std::string() : it->second;
}

uint64_t u64Param(const Request& r, const char* name)
{
    // An absent value reads as 0, like text that does not begin with a number.
    return strtoull(param(r, name).c_str(), nullptr, 10);
}

} // namespace storage_replies
} // namespace familysvc
