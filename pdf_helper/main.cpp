// pellora-pdf-helper: rasterises PDFs for the application, one after the other, in a process
// of its own, so that a document that hangs or crashes the PDF engine takes down only this
// process. The conversation is described in app/services/pdf/pdf_protocol.h.
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>
#include <QImage>
#include <QPdfDocument>
#include <QPdfDocumentRenderOptions>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include "app/services/pdf/pdf_protocol.h"
#include "app/services/pdf/pdf_request.h"

namespace {

namespace protocol = pellora::pdf_protocol;

// A descriptor that closes with it.
struct Descriptor {
  int fd = -1;
  Descriptor() = default;
  explicit Descriptor(int value) : fd(value) {}
  Descriptor(Descriptor&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    std::swap(fd, other.fd);
    return *this;
  }
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

struct Request {
  protocol::Message message;
  Descriptor attached;  // the document, with `open`
};

// The next request, with the descriptor it carries; none when the channel closed or the packet
// is not a whole message.
std::optional<Request> receive() {
  Request request;
  int attached = -1;
  const bool whole = protocol::receiveRequest(request.message, attached);
  request.attached = Descriptor(attached);
  if (!whole) return std::nullopt;
  return request;
}

bool send(const protocol::Message& message) {
  ssize_t sent;
  do {
    sent = ::send(protocol::kChannelFd, &message, sizeof message, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return sent == static_cast<ssize_t>(sizeof message);
}

bool refuse(protocol::Failure failure) {
  protocol::Message answer;
  answer.kind = protocol::Kind::failed;
  answer.code = failure;
  return send(answer);
}

protocol::Failure failureOf(QPdfDocument::Error error) {
  switch (error) {
    case QPdfDocument::Error::IncorrectPassword:
      return protocol::Failure::password;
    case QPdfDocument::Error::UnsupportedSecurityScheme:
      return protocol::Failure::securityScheme;
    default:
      return protocol::Failure::unreadable;
  }
}

// A read-only or writable view of one of the descriptors we were given.
struct Mapping {
  void* data = nullptr;
  std::size_t size = 0;
  Mapping(int fd, int protection) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_size <= 0) return;
    size = static_cast<std::size_t>(info.st_size);
    data = ::mmap(nullptr, size, protection, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED) data = nullptr, size = 0;
  }
  ~Mapping() {
    if (data != nullptr) ::munmap(data, size);
  }
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
};

// Draws page `index` into the shared memory and answers with its size.
bool renderPage(QPdfDocument& pdf, const protocol::Message& open, int index, Mapping& pixels) {
  protocol::Message answer;
  answer.kind = protocol::Kind::rendered;
  answer.index = index;
  const QSizeF points = pdf.pagePointSize(index);
  const double width = std::round(points.width() * open.dpi / 72.0);
  const double height = std::round(points.height() * open.dpi / 72.0);
  if (!(width >= 1 && height >= 1 && width < 2e9 && height < 2e9)) {
    return refuse(protocol::Failure::unreadable);
  }
  answer.width = static_cast<std::int32_t>(width);
  answer.height = static_cast<std::int32_t>(height);
  const std::int64_t count = std::int64_t{answer.width} * answer.height;
  // A page beyond the limit is measured, never drawn: it could not exhaust memory here either.
  if (count > open.maxPixels) return send(answer);
  if (static_cast<std::uint64_t>(count) * 4 > pixels.size) {
    return refuse(protocol::Failure::renderFailed);
  }
  QPdfDocumentRenderOptions options;
  // Draw what a viewer shows, form fields and stamps included.
  options.setRenderFlags(QPdfDocumentRenderOptions::RenderFlag::Annotations);
  QImage picture = pdf.render(index, QSize(answer.width, answer.height), options);
  if (picture.isNull() || picture.size() != QSize(answer.width, answer.height)) {
    return refuse(protocol::Failure::renderFailed);
  }
  if (picture.format() != QImage::Format_ARGB32_Premultiplied) {
    picture.convertTo(QImage::Format_ARGB32_Premultiplied);
  }
  const auto row = static_cast<std::size_t>(answer.width) * 4;
  auto* out = static_cast<unsigned char*>(pixels.data);
  for (int y = 0; y < answer.height; ++y) {
    std::memcpy(out + row * static_cast<std::size_t>(y), picture.constScanLine(y), row);
  }
  answer.bytes = static_cast<std::uint64_t>(count) * 4;
  return send(answer);
}

// One open document: its bytes, where the engine reads them, and the engine's document.
struct OpenDocument {
  explicit OpenDocument(int fd) : bytes(fd, PROT_READ) {
    // The engine reads the document where it lies, without a copy.
    buffer.setData(bytes.data == nullptr
                       ? QByteArray()
                       : QByteArray::fromRawData(static_cast<const char*>(bytes.data),
                                                 static_cast<qsizetype>(bytes.size)));
    buffer.open(QIODevice::ReadOnly);
    pdf.load(&buffer);
  }
  Mapping bytes;
  QBuffer buffer;
  QPdfDocument pdf;
};

}  // namespace

int main(int argc, char** argv) {
  // End with the program we work for, even if it is killed without a chance to end us.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() == 1) return 1;
  QCoreApplication app(argc, argv);

  Mapping pixels(protocol::kPixelsFd, PROT_READ | PROT_WRITE);
  if (pixels.data == nullptr) {
    std::fputs("pellora-pdf-helper: no shared memory for pages\n", stderr);
    return 2;
  }
  std::unique_ptr<OpenDocument> document;
  protocol::Message settings;
  int pageCount = 0;
  // One answer per open and page request, until the application closes the channel.
  while (auto request = receive()) {
    const protocol::Message& message = request->message;
    switch (message.kind) {
      case protocol::Kind::open: {
        document.reset();
        if (request->attached.fd < 0 || !(message.dpi > 0 && message.dpi < 10000) ||
            message.maxPixels < 1) {
          std::fputs("pellora-pdf-helper: a malformed open request\n", stderr);
          return 2;
        }
        settings = message;
        document = std::make_unique<OpenDocument>(request->attached.fd);
        if (document->pdf.status() != QPdfDocument::Status::Ready) {
          const protocol::Failure failure = failureOf(document->pdf.error());
          document.reset();
          if (!refuse(failure)) return 0;
          break;
        }
        protocol::Message opened;
        opened.kind = protocol::Kind::opened;
        opened.count = pageCount = document->pdf.pageCount();
        if (!send(opened)) return 0;
        break;
      }
      case protocol::Kind::page:
        if (!document || message.index < 0 || message.index >= pageCount) return 2;
        if (!renderPage(document->pdf, settings, message.index, pixels)) return 0;
        break;
      case protocol::Kind::close:
        document.reset();
        pageCount = 0;
        break;
      default:
        return 2;
    }
  }
  return 0;
}
