#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/services/pdf/pdf_protocol.h"

namespace pellora {

// The helper program's file name.
inline constexpr const char* kPdfHelperName = "pellora-pdf-helper";

// Where the helper is installed: beside the running program, or in ../libexec/pellora/ next to
// its folder. An absolute path computed from the running program's own file, never a lookup in
// PATH. Empty when neither exists.
std::filesystem::path findPdfHelper();

// Whether the memory limit is applied: not in sanitizer builds, whose runtimes reserve more
// address space than any sensible limit.
bool pdfHelperMemoryIsLimited();

// The helper's channel closed or it stopped listening: it ended, or is ending.
class PdfHelperGone : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A sealed, read-only copy of a document's bytes, to hand to a helper. Owns the descriptor.
class PdfDocumentMemory {
 public:
  // Throws std::runtime_error when the memory cannot be made.
  explicit PdfDocumentMemory(std::span<const std::uint8_t> bytes);
  ~PdfDocumentMemory();
  PdfDocumentMemory(const PdfDocumentMemory&) = delete;
  PdfDocumentMemory& operator=(const PdfDocumentMemory&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// One running helper: its channel and the shared memory it draws pages into. It serves one
// document after another. One thread talks to it at a time; kill() may come from any thread.
// Destroying it kills the helper and reaps it.
class PdfHelperProcess {
 public:
  struct Launch {
    std::filesystem::path program;
    std::vector<std::string> arguments;
    std::size_t pixelCapacity = 0;
    // Address space the helper may use, in bytes; 0 for no limit.
    std::uint64_t memoryLimit = 0;
  };

  // Starts the helper; throws std::runtime_error (with the cause) when it cannot.
  explicit PdfHelperProcess(const Launch& launch);
  ~PdfHelperProcess();
  PdfHelperProcess(const PdfHelperProcess&) = delete;
  PdfHelperProcess& operator=(const PdfHelperProcess&) = delete;

  // Throws PdfHelperGone when the helper is gone.
  void send(const pdf_protocol::Message& message);
  // Sends `open` with the document attached. Throws PdfHelperGone when the helper is gone.
  void sendOpen(const pdf_protocol::Message& message, const PdfDocumentMemory& document);

  // The next packet from the helper. Throws std::runtime_error when nothing came within
  // `limit` (the helper is then killed), or PdfHelperGone when the helper closed its end or
  // ended; the text tells which, and how the helper ended.
  std::vector<std::byte> receive(std::chrono::milliseconds limit);

  // The pages' shared memory, as the helper last wrote it.
  std::span<const std::byte> pixels() const;

  // Ends the helper at once. Safe from any thread, any number of times.
  void kill();

  // Whether the process is still running (it may end at any moment after).
  bool running() const;
  // Documents it has been given so far (counted by its user).
  int documents() const { return documents_; }
  void countDocument() { ++documents_; }
  // The pixels it can draw, in bytes.
  std::size_t pixelCapacity() const { return pixelCapacity_; }

 private:
  // Waits up to `limit` for the helper to end and says how it ended; kills it if it has not.
  std::string reap(std::chrono::milliseconds limit);

  pid_t pid_ = -1;
  int pidfd_ = -1;
  int channel_ = -1;
  void* pixels_ = nullptr;
  std::size_t pixelCapacity_ = 0;
  int documents_ = 0;
  std::atomic<bool> reaped_{false};
};

}  // namespace pellora
