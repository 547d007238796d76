#pragma once

#include <string>
#include <string_view>

namespace pellora::engine {

// Every channel of a generated channel interface is named this prefix, the package, the
// interface and the method, e.g. "pellora.channel.kelvaro.AccessoryPlatformChannel.startScan".
// Both ends of a channel build names the same way, so the prefix is fixed here once.
inline constexpr std::string_view kChannelPrefix = "pellora.channel.";

// The full channel name of `method` ("package.Interface.method"); a non-empty `suffix` is
// appended after a dot, so that several instances of one interface can coexist.
inline std::string channelName(std::string_view method, std::string_view suffix = {}) {
  std::string name(kChannelPrefix);
  name += method;
  if (!suffix.empty()) {
    name += '.';
    name += suffix;
  }
  return name;
}

}  // namespace pellora::engine
