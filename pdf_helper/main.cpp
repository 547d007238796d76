// pellora-pdf-helper: rasterises one PDF for the application, in a process of its own, so that
// a document that hangs or crashes the PDF engine takes down only this process. The
// conversation is described in app/services/pdf/pdf_protocol.h.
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
#include <optional>

#include "app/services/pdf/pdf_protocol.h"

namespace {

namespace protocol = pellora::pdf_protocol;

std::optional<protocol::Message> receive() {
  protocol::Message message;
  ssize_t received;
  do {
    received = ::recv(protocol::kChannelFd, &message, sizeof message, 0);
  } while (received < 0 && errno == EINTR);
  if (received != static_cast<ssize_t>(sizeof message) || message.magic != protocol::kMagic) {
    return std::nullopt;
  }
  return message;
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

}  // namespace

int main(int argc, char** argv) {
  // End with the program we work for, even if it is killed without a chance to end us.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() == 1) return 1;
  QCoreApplication app(argc, argv);

  const auto open = receive();
  if (!open || open->kind != protocol::Kind::open || !(open->dpi > 0 && open->dpi < 10000) ||
      open->maxPixels < 1) {
    std::fputs("pellora-pdf-helper: expected an open request\n", stderr);
    return 2;
  }
  Mapping document(protocol::kDocumentFd, PROT_READ);
  Mapping pixels(protocol::kPixelsFd, PROT_READ | PROT_WRITE);
  if (pixels.data == nullptr) {
    std::fputs("pellora-pdf-helper: no shared memory for pages\n", stderr);
    return 2;
  }
  // The engine reads the document where it lies, without a copy.
  const QByteArray bytes = document.data == nullptr
                               ? QByteArray()
                               : QByteArray::fromRawData(static_cast<const char*>(document.data),
                                                         static_cast<qsizetype>(document.size));
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QPdfDocument pdf;
  pdf.load(&buffer);
  if (pdf.status() != QPdfDocument::Status::Ready) {
    refuse(failureOf(pdf.error()));
    return 0;
  }
  protocol::Message opened;
  opened.kind = protocol::Kind::opened;
  opened.count = pdf.pageCount();
  if (!send(opened)) return 0;

  // One answer per request, until the application closes the channel.
  while (const auto request = receive()) {
    if (request->kind != protocol::Kind::page || request->index < 0 ||
        request->index >= opened.count) {
      return 2;
    }
    if (!renderPage(pdf, *open, request->index, pixels)) return 0;
  }
  return 0;
}
