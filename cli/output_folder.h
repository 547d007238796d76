#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace pellora::cli {

// A folder a command writes numbered files to (NNN.png, NNN.bin), checked before any work:
// made if missing, a folder (a link to one is fine) that we can write to. Files of an earlier
// run (NNN.<extension>, three or more digits) are removed, links among them removed as links,
// so that afterwards the folder holds exactly this run's files. Throws std::runtime_error
// with the text to show.
void prepareOutputFolder(const std::filesystem::path& folder, std::string_view extension);

// The name of the `number`th file: 001.png, 002.png, …
std::string numberedName(int number, std::string_view extension);

// Writes `bytes` as a new file at `file`. Whatever was at that name is replaced, never followed:
// a link planted there is removed and its target left untouched. Throws std::runtime_error.
void writeNewFile(const std::filesystem::path& file, std::span<const std::uint8_t> bytes);

}  // namespace pellora::cli
