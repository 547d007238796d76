// A stand-in for pellora-pdf-helper that misbehaves in the way its first argument names, to
// check that the application side refuses it. "good" serves two 3 × 2 pages correctly.
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string_view>

#include "app/services/pdf/pdf_protocol.h"

namespace protocol = pellora::pdf_protocol;

namespace {

bool receive(protocol::Message& message) {
  return ::recv(protocol::kChannelFd, &message, sizeof message, 0) ==
         static_cast<ssize_t>(sizeof message);
}

void send(const void* bytes, std::size_t size) {
  ::send(protocol::kChannelFd, bytes, size, MSG_NOSIGNAL);
}

void send(const protocol::Message& message) { send(&message, sizeof message); }

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "good";
  protocol::Message open;
  if (!receive(open)) return 1;
  if (mode == "garbage") {
    const char text[] = "%PDF-1.7 these are not the bytes you are looking for";
    send(text, sizeof text);
    for (;;) ::pause();
  }
  if (mode == "crash-at-open") ::raise(SIGSEGV);
  protocol::Message opened;
  opened.kind = protocol::Kind::opened;
  opened.count = mode == "negative-count" ? -1 : 2;
  send(opened);

  auto* pixels = static_cast<std::uint32_t*>(
      ::mmap(nullptr, 3 * 2 * 4, PROT_READ | PROT_WRITE, MAP_SHARED, protocol::kPixelsFd, 0));
  if (pixels == MAP_FAILED) return 1;
  protocol::Message request;
  while (receive(request)) {
    if (request.index == 1 && mode == "killed-mid-file") ::raise(SIGKILL);
    if (request.index == 1 && mode == "silent-mid-file") {
      for (;;) ::pause();
    }
    for (int i = 0; i < 6; ++i) pixels[i] = 0xFF000000u | static_cast<std::uint32_t>(request.index * 16 + i);
    protocol::Message page;
    page.kind = protocol::Kind::rendered;
    page.index = request.index;
    page.width = 3;
    page.height = 2;
    page.bytes = 3 * 2 * 4;
    if (mode == "size-mismatch") page.height = 3;  // announces 3 × 3, wrote 3 × 2
    if (mode == "out-of-order") page.index = request.index + 1;
    if (mode == "beyond-limit") page.width = 5000, page.height = 5000, page.bytes = 100000000;
    if (mode == "wrong-kind") page.kind = protocol::Kind::opened;
    if (mode == "long-packet") {
      char packet[sizeof page + 8] = {};
      std::memcpy(packet, &page, sizeof page);
      send(packet, sizeof packet);
      continue;
    }
    send(page);
  }
  return 0;
}
