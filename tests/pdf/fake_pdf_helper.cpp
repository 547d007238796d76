// A stand-in for pellora-pdf-helper that misbehaves in the way its first argument names, to
// check that the application side refuses it. "good" serves every document as two 3 × 2 pages
// correctly, one document after another. "by-document" does the same, except that a document
// whose bytes contain "crash" crashes it when opened and one that contains "hang" makes it wait
// for ever. "dies-between-documents" serves one document and ends as the next one is opened.
// The other modes misbehave with the first document.
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string_view>

#include "app/services/pdf/pdf_protocol.h"
#include "app/services/pdf/pdf_request.h"

namespace protocol = pellora::pdf_protocol;

namespace {

void send(const void* bytes, std::size_t size) {
  ::send(protocol::kChannelFd, bytes, size, MSG_NOSIGNAL);
}

void send(const protocol::Message& message) {
  send(&message, sizeof message);
}

// Whether the document behind `fd` contains `word`.
bool contains(int fd, std::string_view word) {
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0 || info.st_size <= 0) return false;
  const auto size = static_cast<std::size_t>(info.st_size);
  void* data = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  if (data == MAP_FAILED) return false;
  const bool found =
      std::string_view(static_cast<const char*>(data), size).find(word) != std::string_view::npos;
  ::munmap(data, size);
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "good";
  auto* pixels = static_cast<std::uint32_t*>(
      ::mmap(nullptr, 3 * 2 * 4, PROT_READ | PROT_WRITE, MAP_SHARED, protocol::kPixelsFd, 0));
  if (pixels == MAP_FAILED) return 1;
  int documents = 0;
  protocol::Message request;
  int document = -1;
  while (protocol::receiveRequest(request, document)) {
    if (request.kind == protocol::Kind::close) continue;
    if (request.kind == protocol::Kind::open) {
      ++documents;
      const bool first = documents == 1;
      if (mode == "dies-between-documents" && !first) return 0;
      if (mode == "by-document" && contains(document, "crash")) ::raise(SIGSEGV);
      if (mode == "by-document" && contains(document, "hang")) {
        for (;;) ::pause();
      }
      if (document >= 0) ::close(document);
      if (first && mode == "garbage") {
        const char text[] = "%PDF-1.7 these are not the bytes you are looking for";
        send(text, sizeof text);
        for (;;) ::pause();
      }
      if (first && mode == "crash-at-open") ::raise(SIGSEGV);
      protocol::Message opened;
      opened.kind = protocol::Kind::opened;
      opened.count = first && mode == "negative-count" ? -1 : 2;
      send(opened);
      continue;
    }
    const bool first = documents == 1;
    if (first && request.index == 1 && mode == "killed-mid-file") ::raise(SIGKILL);
    if (first && request.index == 1 && mode == "silent-mid-file") {
      for (;;) ::pause();
    }
    for (int i = 0; i < 6; ++i) {
      pixels[i] = 0xFF000000u | static_cast<std::uint32_t>(request.index * 16 + i);
    }
    protocol::Message page;
    page.kind = protocol::Kind::rendered;
    page.index = request.index;
    page.width = 3;
    page.height = 2;
    page.bytes = 3 * 2 * 4;
    if (first && mode == "size-mismatch") page.height = 3;  // announces 3 × 3, wrote 3 × 2
    if (first && mode == "out-of-order") page.index = request.index + 1;
    if (first && mode == "beyond-limit")
      page.width = 5000, page.height = 5000, page.bytes = 100000000;
    if (first && mode == "wrong-kind") page.kind = protocol::Kind::opened;
    if (first && mode == "long-packet") {
      char packet[sizeof page + 8] = {};
      std::memcpy(packet, &page, sizeof page);
      send(packet, sizeof packet);
      continue;
    }
    send(page);
  }
  return 0;
}
