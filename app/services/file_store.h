#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace pellora {

// Only regular files are read: a pipe, a device or a folder fails at once with
// std::runtime_error, without blocking.

// Reads a whole file. Throws std::runtime_error when it cannot be read or is larger than
// `limit` bytes (which is checked before anything is read into memory).
std::string readFile(const std::filesystem::path& file, std::size_t limit);

// Reads a whole file in chunks, calling `beforeChunk(total)` with the number of bytes read so
// far including the next chunk, before that chunk is kept; it throws to stop. Throws
// std::runtime_error when the file cannot be read.
std::vector<std::uint8_t> readFileInChunks(const std::filesystem::path& file,
                                           const std::function<void(std::uint64_t)>& beforeChunk);

// Replaces a file's content so that a crash at any moment leaves either the old or the new
// content, never a mix: the text goes to a temporary file in the same folder, is flushed to
// disk, and then renamed over the file. Missing parent folders are created. Throws
// std::runtime_error on failure; the old file is then untouched.
void writeFileAtomically(const std::filesystem::path& file, std::string_view content);

}  // namespace pellora
