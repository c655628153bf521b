// The client of the family's operations web service: its base address and
// the ticket and session handle that authorise its requests (given by the
// engine manager), plain requests, the introduction video link, account
// registration and the log upload. The ticket, the handle and the passwords
// travel only to an https address and are masked in every logged address.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fw_error.h"
#include "fw_url.h"
#include "fw_value.h"

class YUBOPSCommander {
public:
    using Parameters = std::map<std::string, std::string>;

    YUBOPSCommander() = default;
    virtual ~YUBOPSCommander() = default;
    YUBOPSCommander(const YUBOPSCommander&) = delete;
    YUBOPSCommander& operator=(const YUBOPSCommander&) = delete;

    // Each value is replaced whole; none clears it.
    std::optional<fw::URL> infraURL() const { return infraURL_.get(); }
    void setInfraURL(std::optional<fw::URL> url) { infraURL_.set(std::move(url)); }
    std::optional<std::string> serviceTicket() const { return serviceTicket_.get(); }
    void setServiceTicket(std::optional<std::string> ticket) { serviceTicket_.set(std::move(ticket)); }
    std::optional<std::string> sessionHandle() const { return sessionHandle_.get(); }
    void setSessionHandle(std::optional<std::string> handle) { sessionHandle_.set(std::move(handle)); }
    // Clears the three values.
    void reset()
    {
        setInfraURL(std::nullopt);
        setServiceTicket(std::nullopt);
        setSessionHandle(std::nullopt);
    }

    // "<infraURL><path>?serviceTicket=..&sessionHandle=.." and "&key=value"
    // per parameter (values encoded, keys as they are), sent with the method
    // and no body. The body; none when no path or method is given, the
    // handle or ticket is unset, infraURL is not https, or no answer came.
    // *status gets the HTTP status (0 without an answer), *error the
    // transport error.
    virtual std::optional<fw::Data> sendOpsRequest(const std::string& path, const std::string& method,
                                                   const Parameters& parameters, int32_t* status,
                                                   fw::ErrorPtr* error);
    // The answer's body for HTTP 200; "Error:" and the status's text for
    // another status, and "Error:" and the offline text when no answer came
    // or the request is refused (no ticket and handle, a POST, an infraURL
    // that is not https).
    virtual std::string request(const std::string& path, const std::string& method, const Parameters& parameters);
    // The answer's body for HTTP 200, "Error:" and the status's text for
    // another status, none when no answer came.
    virtual std::optional<std::string> requestVideoLink();
    // Registers an account from the fields "countryCode", "language",
    // "userEmail", "userFirstName", "userLastName", "userPwd" and
    // "reenterUserPwd": 0 when registered; -1 without an HTTP 200 JSON answer
    // holding "statusCode", or when infraURL is not https; else the codes of
    // the answer (signUpDataFormatErrorParser for 5002 with actionErrors,
    // -10001 when the mail is not confirmed).
    virtual int32_t registeNewAccount(const Parameters& fields);
    // The registration's result from the answer's status and body.
    static int32_t registrationResult(int32_t status, const std::optional<fw::Data>& body);
    // Posts the diagnostic logs (with shareData, else an archive with no
    // entries), the user id, the e-mail (only with notifyByMail) and the
    // description text to the engine manager's upload address as one
    // multipart form. True when the service answered HTTP 200; false with
    // nothing sent when the address is missing or not https, or when the
    // archive could not be made or read. The archive is deleted on every
    // path.
    virtual bool logUpload(const std::string& userId, const std::optional<std::string>& email,
                           const std::optional<std::string>& description, bool shareData, bool notifyByMail,
                           bool errorReport);
    // Six lines: category, file kind, application name and version, device
    // model, system name and version, and the description unchanged.
    static std::string getLogDescriptionString(const std::string& description, bool errorReport);
    // A new private archive of the engine's special and other logs, the
    // application's and the layer's hourly logs; its path, or empty. The
    // special logs come first, then the newest of the others, as long as
    // the bytes taken stay within `limit`: the older ones are left out.
    static constexpr uint64_t kLogBytesLimit = uint64_t{64} << 20;
    static std::string compressLogFiles(uint64_t limit = kLogBytesLimit);
    // A new private archive with no entries; its path, or empty.
    static std::string createEmptyZipFile();
    // The folder's entry names, oldest modification first; empty when it
    // cannot be listed.
    static std::vector<std::string> filesByModDate(const std::string& folder);
    static std::optional<std::string> applicationDocumentsDirectory();

    // The URL's text with the values of "userPwd", "reenterUserPwd",
    // "serviceTicket" and "sessionHandle" replaced by "*" wherever they stand
    // in its query; none for none.
    static std::optional<std::string> hideURLPassword(const std::optional<fw::URL>& url);
    // The same over an address's text: a key counts only at a parameter's
    // start, so "reenterUserPwd" is never read as "userPwd".
    static std::string maskedAddress(const std::string& address);
    // The code of a registration answer's first format error: -106 when it
    // names "rangePwd" (or is none), else -107 when it names "invalidEmail",
    // else 5002.
    static int32_t signUpDataFormatErrorParser(const std::optional<std::string>& text);

    // The user's text for an HTTP status (0: no answer came).
    static std::string httpErrorParser(int32_t status)
    {
        switch (status) {
        case 0:
            return "The Internet connection appears to be offline.";
        case 420:
            return "vssQueryError";
        case 504:
            return "Connection timed out";
        default:
            return "Unknown error";
        }
    }

    static constexpr const char* kLogClass = "YUBOPSCommander";

protected:
    // The multipart boundary: 27 hyphens and 32 random hexadecimal digits.
    virtual std::string newBoundary();

private:
    fw::Atomic<std::optional<fw::URL>> infraURL_;
    fw::Atomic<std::optional<std::string>> serviceTicket_;
    fw::Atomic<std::optional<std::string>> sessionHandle_;
};
