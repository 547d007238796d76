#pragma once

namespace pellora {

// The acknowledgements a framed printer sends for each frame.
enum class PrinterReply {
  accepted,  // the printer took the last frame
  rejected,  // the printer refused it; the sender repeats it
};

}  // namespace pellora
