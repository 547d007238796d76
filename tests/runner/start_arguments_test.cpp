// The program's start arguments: each as UTF-8 text, or empty when it is not text.
#include "runner/start_arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pellora::runner {
namespace {

TEST(StartArguments, TextOrEmpty) {
  EXPECT_EQ(startArgument("--demo"), "--demo");
  EXPECT_EQ(startArgument("Ärger · 100 × 150 mm"), "Ärger · 100 × 150 mm");
  EXPECT_EQ(startArgument("\xF0\x9F\x96\xA8"), "\xF0\x9F\x96\xA8");  // outside the basic plane
  const char* invalid[] = {"\xFF",
                           "a\x80",
                           "\xC0\xAF",
                           "\xED\xA0\x80" /* a lone surrogate */,
                           "\xF4\x90\x80\x80" /* past U+10FFFF */,
                           "\xE2\x82"};
  for (const char* text : invalid) EXPECT_EQ(startArgument(text), "") << text;
  // Only the first 32,767 UTF-16 code units are looked at, cut at a whole character.
  EXPECT_EQ(startArgument(std::string(40000, 'a')).size(), 32767u);
  std::string astral;
  for (int i = 0; i < 16384; ++i) astral += "\xF0\x9F\x96\xA8";
  EXPECT_EQ(startArgument(astral).size(), 16383u * 4);

  const char* argv[] = {"pellora", "--demo", "\xFF", nullptr};
  EXPECT_EQ(startArguments(3, argv), (std::vector<std::string>{"--demo", ""}));
}

}  // namespace
}  // namespace pellora::runner
