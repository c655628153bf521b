#include "app_log.h"

#include <algorithm>
#include <string_view>

namespace app_log {
namespace {

constexpr const char* kFolderName = "aplogs";

bool isIdentifierChar(char c)
{
    return c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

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
        if (!isIdentifierChar(pretty[begin - 1])) {
            break;
        }
        --begin;
    }
    return std::string(pretty.substr(begin, end - begin));
}

// Replaces every whole-word `from` in `text` by `to`.
void replaceWords(std::string& text, std::string_view from, std::string_view to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
        const size_t end = at + from.size();
        const bool whole =
            (at == 0 || !isIdentifierChar(text[at - 1])) && (end == text.size() || !isIdentifierChar(text[end]));
        if (whole) {
            text.replace(at, from.size(), to);
            at += to.size();
        } else {
            at = end;
        }
    }
}

void replaceAll(std::string& text, std::string_view from, std::string_view to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// A plain function's signature in one spelling whichever compiler wrote its
// pretty text, so a log line reads the same from every build: "T&", "T*" and
// "T* const*" with no blank before the mark, "(anonymous namespace)", the
// standard integer names ("unsigned long long"), "std::string", ">>", and a
// template's arguments as "[T = int]".
std::string compilerIndependentSignature(std::string_view pretty)
{
    std::string text(pretty);
    replaceAll(text, "{anonymous}", "(anonymous namespace)");
    replaceAll(text, "std::__cxx11::", "std::");
    replaceAll(text, "std::basic_string<char>", "std::string");
    replaceAll(text, "[with ", "[");
    // The longer names first, so "long long unsigned int" is not read as
    // "long" followed by "long unsigned int".
    static constexpr std::string_view kIntegers[][2] = {
        {"long long unsigned int", "unsigned long long"},
        {"long long int", "long long"},
        {"long unsigned int", "unsigned long"},
        {"short unsigned int", "unsigned short"},
        {"long int", "long"},
        {"short int", "short"},
    };
    for (const auto& names : kIntegers) {
        replaceWords(text, names[0], names[1]);
    }
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ' ' && i + 1 < text.size() && (text[i + 1] == '*' || text[i + 1] == '&') && !out.empty() &&
            out.back() != '(' && out.back() != ',') {
            continue; // "T *" and "T &"
        }
        if (c == ' ' && i + 1 < text.size() && text[i + 1] == '>') {
            continue; // "> >", and "std::string >" once its long name went
        }
        out += c;
        if ((c == '*' || c == '&') && i + 1 < text.size() && isIdentifierChar(text[i + 1])) {
            out += ' '; // "*const"
        }
    }
    return out;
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
        return pretty.empty() ? std::string(fn) : compilerIndependentSignature(pretty);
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
        time, client_log::formatLine(time, app_log::writerName(nullptr, __func__, __PRETTY_FUNCTION__), __LINE__, record));
}
