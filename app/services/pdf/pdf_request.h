#pragma once

// The helper's side of the channel: receiving one request. Header-only, so that the helper
// program (and its stand-in in the tests) need no library of the application's.

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "app/services/pdf/pdf_protocol.h"

namespace pellora::pdf_protocol {

// Receives the next request on kChannelFd. `attached` gets the descriptor the packet carries
// (an `open`'s document, close-on-exec; the caller owns it), or -1. False when the channel
// closed or the packet is not one whole message of this protocol.
inline bool receiveRequest(Message& message, int& attached) {
  iovec part{&message, sizeof message};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr header{};
  header.msg_iov = &part;
  header.msg_iovlen = 1;
  header.msg_control = control;
  header.msg_controllen = sizeof control;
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
