// Reading to the end of a stream with a ceiling, on in-memory streams whose
// sizes sit around a small limit.
#include "core/file_input.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "core/block.h"

namespace morvaxel {
namespace {

// A stream over `bytes`, as a file whose length is not known up front.
std::FILE* stream_of(std::string& bytes) {
  return fmemopen(bytes.data(), bytes.size(), "rb");
}

TEST(FileInput, ReadsEverythingUpToTheLimit) {
  constexpr std::size_t kLimit = 100000;
  for (std::size_t n :
       {std::size_t{1}, std::size_t{4096}, std::size_t{70000}, kLimit}) {
    std::string bytes(n, 'x');
    for (std::size_t i = 0; i < n; i += 997) bytes[i] = static_cast<char>(i);
    std::FILE* f = stream_of(bytes);
    ASSERT_NE(f, nullptr);
    InputBuffer buffer;
    EXPECT_TRUE(read_to_end(f, buffer, kLimit)) << n;
    std::fclose(f);
    ASSERT_EQ(buffer.size, n);
    EXPECT_LE(buffer.capacity, kLimit);
    EXPECT_EQ(std::string(buffer.data, buffer.size), bytes) << n;
  }
}

TEST(FileInput, StopsOneBytePastTheLimit) {
  for (std::size_t extra : {std::size_t{1}, std::size_t{5000}}) {
    std::string bytes(100000 + extra, 'x');
    std::FILE* f = stream_of(bytes);
    ASSERT_NE(f, nullptr);
    InputBuffer buffer;
    EXPECT_THROW(read_to_end(f, buffer, 100000), std::length_error) << extra;
    std::fclose(f);
    EXPECT_LE(buffer.capacity, 100000u);
  }
}

TEST(FileInput, AppendsToWhatWasReadWithoutGrowingAtTheEnd) {
  std::string rest = "tail";
  InputBuffer buffer;
  buffer.data = static_cast<char*>(allocate_block(4));
  buffer.capacity = buffer.size = 4;
  std::memcpy(buffer.data, "head", 4);
  std::FILE* f = stream_of(rest);
  ASSERT_TRUE(read_to_end(f, buffer, 100));
  std::fclose(f);
  EXPECT_EQ(std::string(buffer.data, buffer.size), "headtail");
  // A block that already holds everything is not grown to find the end.
  InputBuffer whole;
  whole.data = static_cast<char*>(allocate_block(4));
  whole.capacity = whole.size = 4;
  std::FILE* empty = std::fopen("/dev/null", "rb");
  ASSERT_TRUE(read_to_end(empty, whole, 100));
  std::fclose(empty);
  EXPECT_EQ(whole.capacity, 4u);
  char* owned = whole.release();
  EXPECT_EQ(whole.data, nullptr);
  release_block(owned);
}

}  // namespace
}  // namespace morvaxel
