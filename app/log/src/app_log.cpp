#include "app_log.h"

#include <algorithm>
#include <string_view>

namespace app_log {
namespace {

constexpr const char* kFolderName = "aplogs";

// The name of the function that made the lambda whose pretty text this is
// ("auto Cls::method(args)::(anonymous class)::operator()() const" or
// "Cls::method(args)::<lambda()>"): the identifier before the enclosing
// function's parameter list. Empty when the text has no such form.
std::string enclosingFunctionName(std::string_view pretty)
{
    size_t marker = std::string_view::npos;
    for (std::string_view form : {std::string_view("::(anonymous class)"), std::string_view("::(lambda"),
                                  std::string_view("::<lambda")}) {
        marker = std::min(marker, pretty.find(form));
    }
    if (marker == std::string_view::npos || marker == 0 || pretty[marker - 1] != ')') {
        return {};
    }
    // Back over the parameter list to its opening parenthesis.
    size_t i = marker - 1;
    int depth = 0;
    for (;; --i) {
        if (pretty[i] == ')') {
            ++depth;
        } else if (pretty[i] == '(' && --depth == 0) {
            break;
        }
        if (i == 0) {
            return {};
        }
    }
    size_t end = i;
    size_t begin = end;
    while (begin > 0) {
        char c = pretty[begin - 1];
        if (!(c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
            break;
        }
        --begin;
    }
    return std::string(pretty.substr(begin, end - begin));
}

} // namespace

client_log::Writer& writer()
{
    // Lives until the process ends: lines come from exit handlers and from
    // the uncaught-exception handler.
    static client_log::Writer* instance = new client_log::Writer(kFolderName);
    return *instance;
}

std::string writerName(const char* logClass, const char* function, const char* prettyFunction)
{
    const std::string cls = logClass != nullptr ? logClass : "";
    const std::string_view fn = function != nullptr ? function : "";
    const std::string_view pretty = prettyFunction != nullptr ? prettyFunction : "";
    if (fn == "operator()") {
        std::string method = enclosingFunctionName(pretty);
        if (!method.empty()) {
            return cls.empty() ? method + "_block_invoke" : "-[" + cls + " " + method + "_block_invoke]";
        }
    }
    if (cls.empty()) {
        return std::string(pretty.empty() ? fn : pretty);
    }
    return "-[" + cls + " " + std::string(fn) + "]";
}

void write(const std::string& name, int line, const std::string& text)
{
    const std::string time = client_log::timeStamp();
    writer().writeLine(time, client_log::formatLine(time, name, line, text));
}

std::string logDirectory()
{
    return writer().directory();
}

void resetForTesting()
{
    writer().close();
}

std::string textForTesting()
{
    return writer().textForTesting();
}

std::string crashRecord(const fw::UncaughtException& exception)
{
    const std::string rule(40, '=');
    auto orNull = [](const std::string& text) { return text.empty() ? std::string("(null)") : text; };
    fw::Array stack(exception.callStackSymbols.begin(), exception.callStackSymbols.end());
    std::string record = "\n" + rule + "\nUncaught Exception\n" + rule + "\n";
    record += "Name: " + orNull(exception.name) + "\n";
    record += "Reason: " + orNull(exception.reason) + "\n";
    record += "User Info: " + (exception.userInfo.empty() ? std::string("(null)") : yubMaskedDescription(exception.userInfo)) +
              "\n";
    record += "Call Stack Symbols: " + (stack.empty() ? std::string("(null)") : fw::describe(stack)) + "\n";
    return record;
}

} // namespace app_log

void VQUncaughtExceptionHandler(const fw::UncaughtException& exception)
{
    const std::string time = client_log::timeStamp();
    const std::string record = app_log::crashRecord(exception);
    app_log::writer().writeLineWithoutWaiting(
        time, client_log::formatLine(time, __PRETTY_FUNCTION__, __LINE__, record));
}
