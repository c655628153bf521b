// Reply and query helpers the storage routes of the stand-in share (private
// to the stand-in's sources).
#pragma once

#include <stdint.h>

#include <nlohmann/json.hpp>
#include <string>

#include "family_services.h"

namespace familysvc {
namespace storage_replies {

using Json = nlohmann::ordered_json;

std::string base64(const std::string& bytes);
Reply json(const Json& body, int status = 200);
Reply text(int status, const std::string& body);
// The service reports most failures of a well-formed request in a 2xx body.
Reply errcode(int code);
// A query value, empty when absent.
std::string param(const Request& r, const char* name);
uint64_t u64Param(const Request& r, const char* name);

} // namespace storage_replies
} // namespace familysvc
