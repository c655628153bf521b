// Service tickets, request ids, SHA-1 texts and masked logging.
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string_view>

#include "ccd_util.h"
#include "ccd_error.h"
#include "esc_hash.h"
#include "log.h"
#include "vpl_time.h"

void Util_FreeBuffer(Util_Buffer* buffer)
{
    if (buffer == nullptr) {
        return;
    }
    free(buffer->data);
    buffer->data = nullptr;
    buffer->len = 0;
}

namespace {

// SHA-1 of one or two byte runs; 0 or the failing step's code. The steps are
// named in the log so that a broken crypto layer shows where it broke.
int sha1(const void* a, size_t aLen, const void* b, size_t bLen, uint8_t digest[CSL_SHA1_DIGESTSIZE])
{
    CSL_ShaContext ctx;
    int rc = CSL_ResetSha(&ctx);
    if (rc != 0) {
        LOG_ERROR("CSL_ResetSha should never fail:%d", rc);
        return rc;
    }
    rc = CSL_InputSha(&ctx, static_cast<const uint8_t*>(a), aLen);
    if (rc == 0 && bLen > 0) {
        rc = CSL_InputSha(&ctx, static_cast<const uint8_t*>(b), bLen);
    }
    if (rc != 0) {
        LOG_ERROR("CSL_InputSha should never fail:%d", rc);
        return rc;
    }
    rc = CSL_ResultSha(&ctx, digest);
    if (rc != 0) {
        LOG_ERROR("CSL_ResultSha should never fail:%d", rc);
        return rc;
    }
    return 0;
}

} // namespace

int Util_GetServiceTicket(Util_Buffer* ticket, const char* serviceId, const void* secret, size_t secretLen)
{
    LOG_DEBUG("%s", __func__);
    if (ticket == nullptr || serviceId == nullptr || secret == nullptr) {
        LOG_ERROR("ticket = NULL | serviceId = NULL | secret = NULL)");
        return CCD_ERROR_PARAMETER;
    }
    uint8_t digest[CSL_SHA1_DIGESTSIZE];
    int rc = sha1(secret, secretLen, serviceId, strlen(serviceId), digest);
    if (rc != 0) {
        return rc;
    }
    uint8_t* bytes = static_cast<uint8_t*>(malloc(sizeof(digest)));
    if (bytes == nullptr) {
        LOG_ERROR("Out of memory");
        return CCD_ERROR_NOMEM;
    }
    memcpy(bytes, digest, sizeof(digest));
    Util_FreeBuffer(ticket);
    ticket->data = bytes;
    ticket->len = sizeof(digest);
    return 0;
}

std::string Util_GenerateMessageId()
{
    char text[32];
    snprintf(text, sizeof(text), "ccd-%" PRIu64, static_cast<uint64_t>(VPLTime_GetWallClockTime() / 1000));
    return text;
}

int Util_CalcHash(const void* bytes, size_t length, std::string& hashOut)
{
    uint8_t digest[CSL_SHA1_DIGESTSIZE];
    int rc = sha1(bytes, length, nullptr, 0, digest);
    if (rc != 0) {
        return rc;
    }
    char text[2 * CSL_SHA1_DIGESTSIZE + 1];
    for (size_t i = 0; i < sizeof(digest); i++) {
        snprintf(text + 2 * i, 3, "%02hhx", digest[i]);
    }
    hashOut.assign(text, 2 * CSL_SHA1_DIGESTSIZE);
    return 0;
}

int Util_CalcHash(const char* text, std::string& hashOut)
{
    return Util_CalcHash(text, text == nullptr ? 0 : strlen(text), hashOut);
}

namespace {

struct MaskRule {
    const char* marker;
    const char* terminator;
};

// Matched exactly, in this order. The escaped forms catch a JSON text that is
// itself held inside a string of a logged body.
const MaskRule kMaskRules[] = {
    {"accessTicket: ", "\n"},
    {"devSpecAccessTicket: ", "\n"},
    {"password: ", "\n"},
    {"\\\"password\\\": \\\"", "\\\""},
    {"service_ticket: ", "\n"},
    {"serPwd=", "&"},
    {"x-vq-serviceTicket: ", "\n"},
    {"X-vq-serviceTicket: ", "\n"},
    {"\"yubCredentialHeader\":", ","},
    {"\"vqlCredentialHeader\":", "}"},
    {"\\\"yubCredentialHeader\\\":", ","},
    {"\\\"vqlCredentialHeader\\\":", "}"},
    {"yub_credential: ", "\n"},
};

// Replaces, in text[0..len), every non-empty value after a marker with one
// "*"; the text only ever gets shorter. Returns the new length.
size_t maskValues(char* text, size_t len, const MaskRule& rule)
{
    const size_t markerLen = strlen(rule.marker);
    const size_t termLen = strlen(rule.terminator);
    std::string_view view;
    size_t pos = 0;
    while (pos < len) {
        view = std::string_view(text, len);
        size_t found = view.find(rule.marker, pos, markerLen);
        if (found == std::string_view::npos) {
            break;
        }
        size_t valueStart = found + markerLen;
        size_t valueEnd = view.find(rule.terminator, valueStart, termLen);
        bool terminated = valueEnd != std::string_view::npos;
        if (!terminated) {
            valueEnd = len;
        }
        if (valueEnd > valueStart) {
            text[valueStart] = '*';
            memmove(text + valueStart + 1, text + valueEnd, len - valueEnd);
            len -= valueEnd - valueStart - 1;
            valueEnd = valueStart + 1;
        }
        if (!terminated) {
            break;
        }
        pos = valueEnd + termLen;
    }
    return len;
}

} // namespace

void Util_LogSensitiveString(const char* prefix, const char* body, const char* suffix, const char* file, int line,
                             const char* function)
{
    if (body == nullptr) {
        body = "";
    }
    size_t len = strlen(body);
    char* copy = static_cast<char*>(malloc(len + 1));
    if (copy == nullptr) {
        LOG_ERROR("Failed to malloc memory");
        return;
    }
    memcpy(copy, body, len + 1);
    for (const MaskRule& rule : kMaskRules) {
        len = maskValues(copy, len, rule);
    }
    LOGWrite(LOG_LEVEL_INFO, file, line, function, "%s%.*s%s", prefix == nullptr ? "" : prefix, static_cast<int>(len),
             copy, suffix == nullptr ? "" : suffix);
    free(copy);
}
