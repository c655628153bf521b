# Run after protoc on the generated message source and header of one schema
# (-DSOURCE=<x.pb.cc> -DHEADER=<x.pb.h>). Neither a merge nor an enum setter
# of the service messages may stop the program:
# - a message merged into itself stays as it is (the generated MergeFrom
#   only asserts on it, and appends a repeated field to itself when
#   assertions are off);
# - a merge from a message of another type (through the base class) leaves
#   the target as it was (the generated code asserts on it, or reads the
#   source as the wrong type when assertions are off);
# - an enum setter given a number outside the enum leaves the field as it
#   was, as the wire reader does with such a number (the generated setter
#   asserts, or stores the number when assertions are off).
file(READ "${SOURCE}" text)
string(REPLACE "GOOGLE_DCHECK_NE(&from, _this);" "if (&from == _this) return;" guarded "${text}")
string(REPLACE "const ::PROTOBUF_NAMESPACE_ID::MessageLite& from) {\n  MergeFrom(*::_pbi::DownCast<"
       "const ::PROTOBUF_NAMESPACE_ID::MessageLite& from) {\n  if (from.GetTypeName() != GetTypeName()) return;\n  MergeFrom(*::_pbi::DownCast<"
       guarded "${guarded}")
if(NOT guarded STREQUAL text)
  file(WRITE "${SOURCE}" "${guarded}")
endif()

file(READ "${HEADER}" text)
string(REGEX REPLACE "assert\\(([:A-Za-z0-9_]+_IsValid\\(value\\))\\);" "if (!\\1) return;"
       guarded "${text}")
if(NOT guarded STREQUAL text)
  file(WRITE "${HEADER}" "${guarded}")
endif()
