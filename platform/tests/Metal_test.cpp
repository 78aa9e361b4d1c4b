// The host-memory Metal layer: blits as copies, the copy list kept, errors in the command buffer.
#include <gtest/gtest.h>

#include <numeric>
#include <tuple>

#include "vop/platform/Metal.h"

namespace {

namespace metal = vop::platform::metal;

TEST(Metal, BlitsCopyAtCommitAndAreRecorded) {
  metal::Buffer a(16), b(16);
  // The source holds 1 to 16, so each byte tells which offset it came from: offset 0 holds 1 and
  // offset 8 holds 9.
  std::iota(static_cast<std::uint8_t*>(a.contents()), static_cast<std::uint8_t*>(a.contents()) + 16, 1);
  metal::CommandQueue queue;
  auto commands = queue.commandBuffer();
  auto* encoder = commands->blitCommandEncoder();
  encoder->copyFromBuffer(&a, 0, &b, 8, 8);
  encoder->copyFromBuffer(&a, 8, &b, 0, 8);
  encoder->endEncoding();
  encoder->copyFromBuffer(&a, 0, &b, 0, 16);  // after endEncoding: ignored
  EXPECT_EQ(static_cast<std::uint8_t*>(b.contents())[0], 0);
  commands->commit();
  commands->waitUntilCompleted();
  EXPECT_EQ(commands->status(), metal::CommandBufferStatus::Completed);
  // The two copies swap the halves, so b starts with 9 and has 1 at offset 8. The late full copy
  // would have given 1 and 9 instead.
  EXPECT_EQ(static_cast<std::uint8_t*>(b.contents())[0], 9);
  EXPECT_EQ(static_cast<std::uint8_t*>(b.contents())[8], 1);
  const auto committed = queue.committed();
  ASSERT_EQ(committed.size(), 1u);
  ASSERT_EQ(committed[0].size(), 2u);
  EXPECT_EQ(committed[0][1], (metal::BlitCopy{&a, 8, &b, 0, 8}));
}

TEST(Metal, CopyOutsideABufferFailsTheCommandBufferWithNothingCopied) {
  metal::Buffer a(16), b(16);
  static_cast<std::uint8_t*>(a.contents())[0] = 7;
  metal::CommandQueue queue;
  // Each round breaks a 16-byte limit: 9 + 8 = 17 in the destination, the same in the source, an
  // offset of 17 even with size 0, and the largest 64-bit size.
  for (const auto& [sourceOffset, destinationOffset, size] :
       {std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>{0, 9, 8}, {9, 0, 8}, {17, 0, 0}, {0, 0, ~0ull}}) {
    auto commands = queue.commandBuffer();
    auto* encoder = commands->blitCommandEncoder();
    // A valid copy goes first and would put 7 into b[0]. The 0 found there afterwards shows that
    // one bad copy holds back those encoded before it too.
    encoder->copyFromBuffer(&a, 0, &b, 0, 1);
    encoder->copyFromBuffer(&a, sourceOffset, &b, destinationOffset, size);
    encoder->endEncoding();
    commands->commit();
    EXPECT_EQ(commands->status(), metal::CommandBufferStatus::Error) << sourceOffset << " " << size;
    EXPECT_EQ(static_cast<std::uint8_t*>(b.contents())[0], 0);
  }
}

}  // namespace
