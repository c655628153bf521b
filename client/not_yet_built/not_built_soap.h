// The registration request until it is built: it keeps nothing of the form,
// logs "not built yet" and answers "not implemented".
#pragma once

#include "yub_soap.h"

class NotBuiltSoap final : public YUBSoap {
public:
    static constexpr const char* kLogClass = "YUBSoap";
    void initRequestWithOrvoId(const std::string& email, const std::string& password, const std::string& country,
                               const std::string& firstName, const std::string& lastName,
                               bool contactAgreement) override;
    int64_t request() override;
};
