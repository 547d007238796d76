#pragma once

#include <cstdint>
#include <iosfwd>

#include "engine/value.h"
#include "plugin/channels/channel_error.h"
#include "plugin/channels/channel_support.h"

// Errors and the value serializer of the serial channel interfaces.
namespace kelvaro_serial {

using ChannelError = kelvaro::internal::ChannelError;
template <typename T>
using ErrorOr = kelvaro::internal::ErrorOr<T>;

// The value serializer of the serial interfaces: the standard encoding with no custom types;
// tags above the standard ones are reported on `errors` and read as null.
class InternalCodecSerializer : public kelvaro::internal::PluginSerializer {
 public:
  explicit InternalCodecSerializer(std::ostream& errors);

  // The serializer the channels use; it reports on the standard error output.
  static const InternalCodecSerializer& GetInstance();
};

}  // namespace kelvaro_serial
