// The update service of the stand-in: GetSystemUpdate answers with the titles
// published for the partner named in the request, and the content path
// serves each title's content in the chunks the client asks for.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "family_services.h"

namespace familysvc {

// One published version of a title. Empty texts leave their element out.
struct UpdateTitle {
    std::string titleId; // hexadecimal
    int32_t version = 0;
    int64_t fsSize = 0;
    std::string appGuid;
    std::string appVersion;
    std::string appMinVersion;
    std::string ccdMinVersion;
    std::string appMessage;
    // Served as content id 0; fsSize should be its length.
    std::string content;
};

class UpdateServices {
public:
    // How the content path answers.
    enum class ContentMode {
        Normal,
        TooMany,     // one byte more than asked for
        TooFew,      // one byte less than asked for
        ServerError, // status 500 with a body of the asked length
        Slow,        // in pieces of 16 KiB, each after the pace callback
    };

    UpdateServices(FamilyServices& server, InfraServices& infra);

    // The titles published for a partner id.
    void SetTitles(const std::string& partnerId, const std::vector<UpdateTitle>& titles);
    void SetFlags(bool isQA, bool autoUpdateDisabled, bool infraDownload);
    // The ContentPrefixURL of the answers; by default this service's own
    // content path.
    void SetContentPrefix(const std::string& prefix);
    std::string ContentPrefix() const;
    // The next `count` content requests answer in this mode, then Normal
    // again. pace runs before each piece of a Slow answer.
    void SetContentMode(ContentMode mode, size_t count = SIZE_MAX, std::function<void(size_t piece)> pace = {});

    // GetSystemUpdate requests as received (bodies), and the content
    // requests (targets with their query).
    std::vector<std::string> Queries() const;
    std::vector<std::string> ContentRequests() const;

private:
    Reply query(const Request& request);
    Reply content(const Request& request);

    FamilyServices& server_;
    mutable std::mutex mutex_;
    std::map<std::string, std::vector<UpdateTitle>> titles_;
    bool isQA_ = false;
    bool autoUpdateDisabled_ = false;
    bool infraDownload_ = false;
    std::string prefix_;
    ContentMode mode_ = ContentMode::Normal;
    size_t modeCount_ = 0;
    std::function<void(size_t)> pace_;
    std::vector<std::string> queries_;
    std::vector<std::string> contentRequests_;
};

} // namespace familysvc
