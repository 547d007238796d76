/*
 * Gives the serial channels their value serializer, one instance built on first use and kept until
 * the process ends.
 */
#include "plugin/channels/serial_messages.h"

#include <iostream>

namespace kelvaro_serial {

InternalCodecSerializer::InternalCodecSerializer(std::ostream& errors)
    : kelvaro::internal::PluginSerializer(errors) {}

const InternalCodecSerializer& InternalCodecSerializer::GetInstance() {
  static const InternalCodecSerializer instance(std::cerr);
  return instance;
}

}  // namespace kelvaro_serial
