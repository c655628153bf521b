// Guards around the generated service messages: merging, copying and enum
// setting that never stop the process, whatever the caller hands in.
#pragma once

#include <string>

#include <google/protobuf/message_lite.h>

namespace rudiz {

// Merges `from` into `to`. A message merged into itself stays unchanged. The
// generated MergeFrom of the service schemas does the same (the build adds
// the guard to it); this form also holds for messages of other schemas, whose
// MergeFrom stops the program on it.
template <class M>
inline void ProtoMergeFrom(M* to, const M& from)
{
    if (to == &from) {
        return;
    }
    to->MergeFrom(from);
}

// Clear, then merge; nothing when `from` is `to` itself.
template <class M>
inline void ProtoCopyFrom(M* to, const M& from)
{
    if (to == &from) {
        return;
    }
    to->CopyFrom(from);
}

// Merges a message known only by its base class. A source of another type is
// refused (false) and leaves `to` unchanged; the same object is a no-op.
inline bool ProtoCheckTypeAndMergeFrom(google::protobuf::MessageLite* to, const google::protobuf::MessageLite& from)
{
    if (to == &from) {
        return true;
    }
    if (to->GetTypeName() != from.GetTypeName()) {
        return false;
    }
    to->CheckTypeAndMergeFrom(from);
    return true;
}

// Sets an enum field from a number that came from outside (a request, a row,
// a configuration). A number that is not a value of the enum leaves the field
// as it was and gives false, so the caller learns of it (the generated setter
// of the service schemas also leaves the field, but silently).
//   rudiz::ProtoSetEnum(&in, &AddDataSetInput::set_datasettypeid,
//                       &rudiz::vsDirectory::DatasetType_IsValid, n);
template <class M, class E>
inline bool ProtoSetEnum(M* msg, void (M::*setter)(E), bool (*isValid)(int), int value)
{
    if (!isValid(value)) {
        return false;
    }
    (msg->*setter)(static_cast<E>(value));
    return true;
}

} // namespace rudiz
