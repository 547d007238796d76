#pragma once

#include <string>
#include <vector>

namespace pellora::cli {

// render and encode: the batch as the program would build it, written to numbered files
// (previews, or print jobs when `encode`). args[0] is the command. Gives the exit code.
int renderBatch(const std::vector<std::string>& args, bool encode);

}  // namespace pellora::cli
