#pragma once

#include <string>
#include <vector>

namespace pellora::cli {

// print: the batch printed through the controller, as the print button does. args[0] is the
// command. Gives the exit code.
int printBatch(const std::vector<std::string>& args);

}  // namespace pellora::cli
