// The command lines of the programs the application runs on the user's PC
// (the engine manager's edits and the photo catalogue's virtual albums): a
// template whose "%@" slots take texts and "%li" slots take integers, each
// value made one argument of the PC's command-line parser.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

class PcCommandLine {
public:
    using Value = std::variant<std::string, int64_t>;

    // Fills `line` and answers 0, or answers -1 and leaves `line` alone when
    // a text holds NUL or a control character other than tab, begins with
    // "--" (it would be read as an option), or the values do not match the
    // slots in number and kind. A text with a blank, a tab or a double quote,
    // and the empty text, is wrapped in double quotes: an inner double quote
    // is written \" and the backslashes right before a quote (inner or the
    // closing one) are doubled. Other texts go in unchanged.
    static int format(std::string_view pattern, const std::vector<Value>& values, std::string& line);

    // One text as one argument (the rules above); none when refused.
    static bool quote(std::string_view value, std::string& out);
};
