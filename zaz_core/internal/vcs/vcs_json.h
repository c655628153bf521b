// The parsed form of a storage service answer: every member kept in document
// order (duplicates included) and every number kept as its own text, so that
// ids and sizes above 2^53 are read exactly as unsigned 64-bit integers.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

// Node types, numbered as the service answers' readers have always logged them.
enum {
    VCS_JSON_FALSE = 0,
    VCS_JSON_TRUE = 1,
    VCS_JSON_NULL = 2,
    VCS_JSON_NUMBER = 3,
    VCS_JSON_STRING = 4,
    VCS_JSON_ARRAY = 5,
    VCS_JSON_OBJECT = 6,
};

struct VcsJsonNode {
    int type = VCS_JSON_NULL;
    std::string key;  // member name inside an object
    std::string text; // string value (unescaped UTF-8) or number text
    std::vector<VcsJsonNode> children;

    // The number's (or digit string's) value from its own decimal text:
    // leading blanks skipped, a minus sign wraps modulo 2^64, the first
    // character that is not a digit ends it, no digits give 0.
    uint64_t u64() const;
};

// Deepest nesting and longest text accepted; beyond them a text is refused
// like a malformed one. The longest answer of the service (a listing page of
// 500 entries) is far below the length limit.
#define VCS_JSON_MAX_DEPTH 128
#define VCS_JSON_MAX_TEXT (16u << 20)

// Parses a whole text. False when it is not one JSON value (trailing bytes
// included) or passes a limit above; root is then a null node.
bool VcsJson_Parse(const std::string& text, VcsJsonNode& root);
