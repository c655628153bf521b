// What the commander's remote-file calls share: the device check and the
// reading of a 200 answer.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "fw_error.h"
#include "fw_value.h"
#include "yub_ccdlh_commander.h"

class VQDevice;

namespace remote_file_support {

// The answer of an empty or non-UTF-8 200 body.
inline constexpr int32_t kEmptyAnswer = 403;

int32_t parameterError(fw::ErrorPtr* error, const std::string& what);

// The device's remote-file dataset id; none, with the parameter error in
// *error, when there is no device or it has no such id.
std::optional<uint64_t> datasetOf(const VQDevice* device, fw::ErrorPtr* error);

// The status code as a result (never 0 for a lost answer).
int32_t statusResult(const fw::ErrorPtr& status);

// Judges a listing-style answer: not 200 → the status result; an empty or
// non-UTF-8 body → 403; neither form parsing → 3840. 0 with *value set
// otherwise.
int32_t readPage(int64_t code, const fw::ErrorPtr& status, const std::optional<fw::Data>& body,
                 YUBCCDLHCommander::AnswerRepair repair, std::optional<fw::Value>* value, bool* repaired = nullptr);

// Calls `append` for each element of the object's list member in order until
// it answers false. Nothing for a missing, null or non-list member.
void forEachElement(const fw::Value& answer, const char* member, const std::function<bool(const fw::Value&)>& append);

} // namespace remote_file_support
