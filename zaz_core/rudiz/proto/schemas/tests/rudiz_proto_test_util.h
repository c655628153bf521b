// What the message tests share.
#pragma once

#include <google/protobuf/message_lite.h>

#include <memory>
#include <utility>

namespace rudiz_proto_test {

// A message moved into an owner of the common base, for tables of cases.
template <class M>
std::unique_ptr<google::protobuf::MessageLite> Own(M m)
{
    return std::make_unique<M>(std::move(m));
}

} // namespace rudiz_proto_test
