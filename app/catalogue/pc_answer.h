// The album program on the personal-storage PC answers each command with a
// text whose leading decimal integer is its error code, 0 meaning success.
// The answer comes from outside the phone, so only a text of that form
// counts: an empty, garbled or wordy answer is a failure, never a success.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// The error code of a call's result data: valid UTF-8 that begins, after
// blanks (space, tab, line breaks, form feed, vertical tab), with an
// optional "+" or "-" and at least one decimal digit. Whatever follows the
// digits is ignored. None for any other data, and for a number beyond the
// 32-bit range.
std::optional<int32_t> pcAnswerCode(std::string_view data);
