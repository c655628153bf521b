// The session token of the application login, refused with 400 when it does
// not decode. Its secrets are never logged.
#include "HttpStream.h"
#include "ccd_error.h"
#include "handler_iot.h"
#include "log.h"
#include "session_token_decode.h"

namespace HttpSvc {
namespace Ccd {

int Handler_iot::decodeSessionToken(const std::string& token, rudiz::ias::DeviceSessionInfoBlob& blob, uint64_t& userId,
                                    uint64_t& deviceId)
{
    const char* missing = SessionToken_Decode(token, blob, userId, deviceId);
    if (missing == nullptr) {
        return 0;
    }
    LOG_ERROR("Handler_iot[%p]: The session token has no valid %s", (void*)this, missing);
    HttpSvc_Utils_SetCompleteResponse(hs, 400,
                                      formErrorBodyJson(CCD_ERROR_REST_INVALID_TOKEN, "sessionToken is invalid."),
                                      HTTPSVC_CONTENT_TYPE_JSON);
    return -1;
}

} // namespace Ccd
} // namespace HttpSvc
