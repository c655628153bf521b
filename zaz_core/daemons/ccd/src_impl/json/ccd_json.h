// JSON bodies as the engine reads them: a parse tree whose number nodes carry
// the exact 64-bit integer of their own text (ids above 2^53 survive), and
// three member readers with uniform checks, results and log lines.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

// Node types, numbered as the engine's log lines show them.
enum {
    JSON_FALSE = 0,
    JSON_TRUE = 1,
    JSON_NULL = 2,
    JSON_NUMBER = 3,
    JSON_STRING = 4,
    JSON_ARRAY = 5,
    JSON_OBJECT = 6,
};

struct JSON_Node {
    int type = JSON_NULL;
    std::string name;        // member name, inside an object
    std::string valueString; // a string's unescaped UTF-8 text
    double valueDouble = 0;  // a number's value
    // A number's integer read from its own decimal text: digits up to the
    // first non-digit (a fraction or exponent is ignored), a leading minus
    // wrapping to the two's-complement value, all bits set past 2^64 - 1.
    int64_t valueInt64 = 0;
    std::vector<JSON_Node> children; // elements or members, in document order
};

// Deepest nesting accepted; a deeper text is refused like a malformed one.
#define JSON_MAX_DEPTH 128

// Parses a whole text (nothing but blanks may follow the value). 0, or -1 when
// it is not one JSON value or nests too deep; root is then a null node.
int JSON_Parse(const std::string& text, JSON_Node& root);

// Readers of one member of an object, found by name without regard to case
// (the first one in document order). 0 found with the right type; -1 object
// null or member absent; -2 member of another type. Outputs are written only
// on 0.
// The member itself, of any type; it stays owned by the tree.
int JSON_getJSONObject(const JSON_Node* object, const char* name, const JSON_Node*& member);
// A number member's exact integer.
int JSON_getInt64(const JSON_Node* object, const char* name, int64_t& value);
// A string member's text.
int JSON_getString(const JSON_Node* object, const char* name, std::string& value);
