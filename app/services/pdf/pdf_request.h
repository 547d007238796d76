#pragma once

// One request on the channel: the packet both ends use, and the helper's side of receiving it.
// Header-only, so that the helper program (and its stand-in in the tests) need no library of
// the application's.

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "app/services/pdf/pdf_protocol.h"

namespace pellora::pdf_protocol {

// One message with room for one descriptor beside it: what the application sends and the
// helper receives. The header points into the packet itself, so it stays where it was made.
struct RequestPacket {
  explicit RequestPacket(Message& message) : part{&message, sizeof message} {
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
  }
  RequestPacket(const RequestPacket&) = delete;
  RequestPacket& operator=(const RequestPacket&) = delete;

  iovec part;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr header{};
};

// Receives the next request on kChannelFd. `attached` gets the descriptor the packet carries
// (an `open`'s document, close-on-exec; the caller owns it), or -1. False when the channel
// closed or the packet is not one whole message of this protocol.
inline bool receiveRequest(Message& message, int& attached) {
  RequestPacket packet(message);
  msghdr& header = packet.header;
  ssize_t received;
  do {
    received = ::recvmsg(kChannelFd, &header, MSG_CMSG_CLOEXEC);
  } while (received < 0 && errno == EINTR);
  attached = -1;
  for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS &&
        c->cmsg_len == CMSG_LEN(sizeof(int))) {
      std::memcpy(&attached, CMSG_DATA(c), sizeof attached);
    }
  }
  return received == static_cast<ssize_t>(sizeof message) &&
         (header.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) == 0 && message.magic == kMagic;
}

}  // namespace pellora::pdf_protocol
