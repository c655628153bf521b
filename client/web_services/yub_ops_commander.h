// The client of the family's operations web service: its base address and
// the ticket and session handle that authorise its requests (given by the
// engine manager), plain requests, the introduction video link and the log
// upload.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "fw_url.h"
#include "fw_value.h"

class YUBOPSCommander {
public:
    using Parameters = std::map<std::string, std::string>;

    virtual ~YUBOPSCommander() = default;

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

    // The answer's body for HTTP 200; "Error:" and the status's text for
    // another status; the transport error's text when no answer came.
    virtual std::string request(const std::string& path, const std::string& method, const Parameters& parameters) = 0;
    // The answer's body for HTTP 200, none otherwise.
    virtual std::optional<std::string> requestVideoLink() = 0;
    // True when the service took the diagnostic logs (HTTP 200).
    virtual bool logUpload(const std::string& userId, const std::optional<std::string>& email,
                           const std::optional<std::string>& description, bool shareData, bool notifyByMail,
                           bool errorReport) = 0;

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

private:
    fw::Atomic<std::optional<fw::URL>> infraURL_;
    fw::Atomic<std::optional<std::string>> serviceTicket_;
    fw::Atomic<std::optional<std::string>> sessionHandle_;
};
