#pragma once

#include <string>
#include <vector>

namespace pellora::cli {

// find: the printers a search of the controller finds for the model, one per line.
int findPrinters(const std::vector<std::string>& args);

// pair and unpair: through the Kelvaro client and the plug-in, as the application would.
int pairOrUnpair(const std::vector<std::string>& args, bool pair);

}  // namespace pellora::cli
