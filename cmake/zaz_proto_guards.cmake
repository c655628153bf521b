# Run after protoc on the generated message source and header of one schema
# (-DSOURCE=<x.pb.cc> -DHEADER=<x.pb.h>). Neither a merge nor an enum setter
# of our messages may stop the program:
# - a message merged into itself stays as it is (the generated MergeFrom
#   only asserts on it, and appends a repeated field to itself when
#   assertions are off);
# - a merge from a message of another type (through the base class) leaves
#   the target as it was (the generated code asserts on it, or reads the
#   source as the wrong type when assertions are off);
# - an enum setter given a number outside the enum leaves the field as it
#   was, as the wire reader does with such a number (the generated setter
#   asserts, or stores the number when assertions are off).
# Each edit counts what it must guard by another mark of the generated code
# and stops the build when its anchor text is missing from any of them, so a
# protoc whose output reads differently cannot leave a message unguarded.

cmake_minimum_required(VERSION 3.25)

# Occurrences of a literal text.
function(zaz_count_text text needle out)
  string(LENGTH "${text}" full)
  string(REPLACE "${needle}" "" rest "${text}")
  string(LENGTH "${rest}" left)
  string(LENGTH "${needle}" one)
  math(EXPR n "(${full} - ${left}) / ${one}")
  set(${out} ${n} PARENT_SCOPE)
endfunction()

function(zaz_guard_check what found expected)
  if(NOT found EQUAL expected)
    message(FATAL_ERROR "${what}: the generated code has ${expected} places to guard but the edit "
                        "found its anchor in ${found}; protoc's output changed, update cmake/zaz_proto_guards.cmake")
  endif()
endfunction()

file(READ "${HEADER}" header)
file(READ "${SOURCE}" source)

string(REGEX MATCHALL "\nclass [A-Za-z0-9_]+ final :" classes "${header}")
list(LENGTH classes messages)

set(self_anchor "GOOGLE_DCHECK_NE(&from, _this);")
set(type_anchor "const ::PROTOBUF_NAMESPACE_ID::MessageLite& from) {\n  MergeFrom(*::_pbi::DownCast<")
zaz_count_text("${source}" "${self_anchor}" self_found)
zaz_count_text("${source}" "${type_anchor}" type_found)
zaz_guard_check("${SOURCE}: merge into itself" ${self_found} ${messages})
zaz_guard_check("${SOURCE}: merge from another type" ${type_found} ${messages})
string(REPLACE "${self_anchor}" "if (&from == _this) return;" guarded "${source}")
string(REPLACE "${type_anchor}"
       "const ::PROTOBUF_NAMESPACE_ID::MessageLite& from) {\n  if (from.GetTypeName() != GetTypeName()) return;\n  MergeFrom(*::_pbi::DownCast<"
       guarded "${guarded}")
if(NOT guarded STREQUAL source)
  file(WRITE "${SOURCE}" "${guarded}")
endif()

# Setters that take an enum by value: a single field's, a repeated field's
# add, and a repeated field's set at an index.
string(REGEX MATCHALL
       "\ninline void [A-Za-z0-9_]+::(_internal_set_[A-Za-z0-9_]+\\(|_internal_add_[A-Za-z0-9_]+\\(|set_[A-Za-z0-9_]+\\(int index, )::[A-Za-z0-9_:]+ value\\) {\n"
       setters "${header}")
list(LENGTH setters enum_setters)
set(enum_anchor "assert\\(([:A-Za-z0-9_]+_IsValid\\(value\\))\\);")
# Counted without the semicolon, which would split the list of matches.
string(REGEX MATCHALL "assert\\([:A-Za-z0-9_]+_IsValid\\(value\\)\\)" asserts "${header}")
list(LENGTH asserts enum_found)
zaz_guard_check("${HEADER}: enum setters" ${enum_found} ${enum_setters})
string(REGEX REPLACE "${enum_anchor}" "if (!\\1) return;" guarded "${header}")
if(NOT guarded STREQUAL header)
  file(WRITE "${HEADER}" "${guarded}")
endif()
