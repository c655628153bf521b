// The web-service clients for tests: every call is kept (by name, with its
// arguments as text) and answered from values the test sets.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "yub_docs_commander.h"
#include "yub_soap.h"
#include "yub_ops_commander.h"
#include "yub_vql_commander.h"

// The calls of one fake, in order.
class CallLog {
public:
    struct Call {
        std::string name;
        std::vector<std::string> arguments;
    };
    void add(std::string name, std::vector<std::string> arguments = {})
    {
        std::lock_guard<std::mutex> guard(mutex_);
        calls_.push_back(Call{std::move(name), std::move(arguments)});
    }
    std::vector<Call> calls() const
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return calls_;
    }
    size_t count(const std::string& name) const
    {
        std::lock_guard<std::mutex> guard(mutex_);
        size_t n = 0;
        for (const Call& call : calls_) {
            n += call.name == name ? 1 : 0;
        }
        return n;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
};

inline std::string recordedText(const std::optional<std::string>& text)
{
    return text ? *text : "<none>";
}

class RecordingOPSCommander final : public YUBOPSCommander {
public:
    std::string request(const std::string& path, const std::string& method, const Parameters& parameters) override
    {
        std::vector<std::string> arguments{path, method};
        for (const auto& [key, value] : parameters) {
            arguments.push_back(key + "=" + value);
        }
        log.add("request", std::move(arguments));
        return requestAnswer;
    }
    std::optional<std::string> requestVideoLink() override
    {
        log.add("requestVideoLink", {infraURL() ? infraURL()->absoluteString() : "<none>"});
        return videoLinkAnswer;
    }
    bool logUpload(const std::string& userId, const std::optional<std::string>& email,
                   const std::optional<std::string>& description, bool shareData, bool notifyByMail,
                   bool errorReport) override
    {
        log.add("logUpload", {userId, recordedText(email), recordedText(description), shareData ? "1" : "0",
                              notifyByMail ? "1" : "0", errorReport ? "1" : "0"});
        return logUploadAnswer;
    }

    CallLog log;
    std::string requestAnswer;
    std::optional<std::string> videoLinkAnswer;
    bool logUploadAnswer = true;
};

class RecordingDocsCommander final : public YUBDocsCommander {
public:
    std::optional<DocumentList> ListDocs(fw::ErrorPtr* error) override
    {
        log.add("ListDocs");
        if (error != nullptr) {
            *error = errorAnswer;
        }
        return listAnswer;
    }
    std::optional<std::string> deleteFile(const VQDocument& document, fw::ErrorPtr* error) override
    {
        log.add("deleteFile", {document.entryName()});
        if (error != nullptr) {
            *error = errorAnswer;
        }
        return std::nullopt;
    }
    int32_t deleteDocument(const VQDocument& document) override
    {
        log.add("deleteDocument", {document.entryName()});
        return codeAnswer;
    }
    int32_t moveDocument(const VQDocument& document, const std::string& newName) override
    {
        log.add("moveDocument", {document.entryName(), newName});
        return codeAnswer;
    }
    int32_t readConflictDocs(DocumentList& revisions, const VQDocument& document) override
    {
        log.add("readConflictDocs", {document.entryName()});
        if (listAnswer) {
            revisions = *listAnswer;
        }
        return codeAnswer;
    }
    std::optional<DocumentList> getDataSetChangeList(const std::string& version,
                                                     std::optional<std::string>* currentVersion) override
    {
        log.add("getDataSetChangeList", {version});
        if (currentVersion != nullptr) {
            *currentVersion = currentVersionAnswer;
        }
        return listAnswer;
    }

    CallLog log;
    std::optional<DocumentList> listAnswer;
    fw::ErrorPtr errorAnswer;
    int32_t codeAnswer = 0;
    std::optional<std::string> currentVersionAnswer;
};

class RecordingVQLCommander final : public YUBVQLCommander {
public:
    fw::ErrorPtr sendEventReportWithParameters(const std::string& body) override
    {
        log.add("sendEventReportWithParameters", {body});
        return errorAnswer;
    }
    fw::ErrorPtr updateUserAttributeFieldsWithEmail(const std::optional<std::string>& email,
                                                    const std::optional<std::string>& firstName,
                                                    const std::optional<std::string>& lastName,
                                                    const std::optional<int64_t>& privilegeBits,
                                                    const std::optional<std::string>&,
                                                    const std::optional<std::string>& newPassword) override
    {
        // The passwords are never kept: only whether a new one was given.
        log.add("updateUserAttributeFieldsWithEmail",
                {recordedText(email), recordedText(firstName), recordedText(lastName),
                 privilegeBits ? std::to_string(*privilegeBits) : "<none>", newPassword ? "<password>" : "<none>"});
        return errorAnswer;
    }

    CallLog log;
    fw::ErrorPtr errorAnswer;
};

// The registration request for tests: the form's values of each
// initRequestWithOrvoId (the password too, in memory, for the test to
// compare) and each request, answered with `answer`.
class RecordingSoap final : public YUBSoap {
public:
    struct Form {
        std::string email, password, country, firstName, lastName;
        bool contactAgreement = false;
        bool operator==(const Form&) const = default;
    };
    void initRequestWithOrvoId(const std::string& email, const std::string& password, const std::string& country,
                               const std::string& firstName, const std::string& lastName,
                               bool contactAgreement) override
    {
        std::lock_guard<std::mutex> guard(mutex_);
        forms_.push_back(Form{email, password, country, firstName, lastName, contactAgreement});
    }
    int64_t request() override
    {
        std::lock_guard<std::mutex> guard(mutex_);
        ++requests_;
        return answer;
    }
    std::vector<Form> forms() const
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return forms_;
    }
    int requests() const
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return requests_;
    }

    int64_t answer = 0;

private:
    mutable std::mutex mutex_;
    std::vector<Form> forms_;
    int requests_ = 0;
};
