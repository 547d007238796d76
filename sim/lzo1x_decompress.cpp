#include "sim/lzo1x_decompress.h"

namespace pellora::sim {

namespace {

class Decoder {
 public:
  Decoder(std::span<const std::uint8_t> in, std::size_t maxOutput)
      : in_(in), maxOutput_(maxOutput) {}

  std::vector<std::uint8_t> run();

 private:
  std::uint8_t next() {
    if (at_ >= in_.size()) throw LzoError("compressed block ends early");
    return in_[at_++];
  }

  // A length continued in zero bytes: each zero adds 255, the first other byte ends it.
  std::size_t extended(std::size_t base) {
    std::size_t count = base;
    std::uint8_t byte = next();
    while (byte == 0) {
      count += 255;
      if (count > maxOutput_ + 255) throw LzoError("length beyond the output");
      byte = next();
    }
    return count + byte;
  }

  void literals(std::size_t count) {
    if (count > in_.size() - at_) throw LzoError("literals run past the block");
    if (count > maxOutput_ - out_.size()) throw LzoError("output larger than expected");
    out_.insert(out_.end(), in_.begin() + static_cast<std::ptrdiff_t>(at_),
                in_.begin() + static_cast<std::ptrdiff_t>(at_ + count));
    at_ += count;
  }

  void copyMatch(std::size_t distance, std::size_t length) {
    if (distance == 0 || distance > out_.size()) throw LzoError("match before the output");
    if (length > maxOutput_ - out_.size()) throw LzoError("output larger than expected");
    std::size_t from = out_.size() - distance;
    for (std::size_t i = 0; i < length; ++i) out_.push_back(out_[from++]);
  }

  std::span<const std::uint8_t> in_;
  std::size_t maxOutput_;
  std::size_t at_ = 0;
  std::vector<std::uint8_t> out_;
};

std::vector<std::uint8_t> Decoder::run() {
  // After an instruction, the two low bits of its last-but-one byte count trailing literals
  // (0 to 3). `afterRun` tells whether the previous instruction was a literal run of four or
  // more, which changes the meaning of a short match.
  std::size_t t = next();
  bool afterRun = false;
  std::size_t trailing = 0;
  if (t > 17) {
    literals(t - 17);
    afterRun = t - 17 >= 4;
    trailing = afterRun ? 0 : t - 17;
    t = next();
  }
  for (;;) {
    if (t < 16) {
      if (trailing == 0 && !afterRun) {
        // A literal run.
        const std::size_t count = (t == 0 ? extended(15) : t) + 3;
        literals(count);
        afterRun = true;
        t = next();
        continue;
      }
      // A short match: after a run of four or more literals it is 3 bytes from 2049 on,
      // otherwise 2 bytes from 1 on.
      const std::size_t low = next();
      if (afterRun) {
        copyMatch(1 + 0x800 + (t >> 2) + (low << 2), 3);
      } else {
        copyMatch(1 + (t >> 2) + (low << 2), 2);
      }
      trailing = t & 3;
    } else if (t >= 64) {
      const std::size_t high = next();
      copyMatch(1 + ((t >> 2) & 7) + (high << 3), (t >> 5) + 1);
      trailing = t & 3;
    } else if (t >= 32) {
      const std::size_t length = ((t & 31) == 0 ? extended(31) : (t & 31)) + 2;
      const std::size_t b0 = next();
      const std::size_t b1 = next();
      copyMatch(1 + ((b0 | (b1 << 8)) >> 2), length);
      trailing = b0 & 3;
    } else {
      const std::size_t length = ((t & 7) == 0 ? extended(7) : (t & 7)) + 2;
      const std::size_t b0 = next();
      const std::size_t b1 = next();
      const std::size_t distance = ((t & 8) << 11) + ((b0 | (b1 << 8)) >> 2);
      if (distance == 0) {
        if (length != 3) throw LzoError("malformed end marker");
        if (at_ != in_.size()) throw LzoError("bytes after the end marker");
        return std::move(out_);
      }
      copyMatch(distance + 0x4000, length);
      trailing = b0 & 3;
    }
    afterRun = false;
    if (trailing > 0) literals(trailing);
    t = next();
  }
}

}  // namespace

std::vector<std::uint8_t> lzo1xDecompress(std::span<const std::uint8_t> block,
                                          std::size_t maxOutput) {
  return Decoder(block, maxOutput).run();
}

}  // namespace pellora::sim
