// Memory that a thread lets go of, used again by its next allocations: arrays of every size class
// keep their contents, and set objects stay whole wherever they are dropped, also after the thread
// that made them has ended.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "AcquisitionPackets.h"
#include "arvo/metadata/mxf/CameraUnitMetadata.h"
#include "arvo/metadata/mxf/MXFAcquisitionMetadataModelParser.h"
#include "arvo/metadata/mxf/UserDefinedAcquisitionMetadata.h"
#include "arvo/metadata/util/RecyclingAllocator.h"

namespace {

using Recycled = std::vector<std::uint32_t, util::RecyclingAllocator<std::uint32_t>>;

// Arrays grown one element at a time through and past every class, copied, dropped and made again.
TEST(RecyclingAllocator, ArraysOfEverySizeKeepTheirElements) {
  for (int round = 0; round < 3; ++round) {
    std::vector<Recycled> kept;
    for (std::uint32_t n = 0; n <= 40; ++n) {
      Recycled grown;
      for (std::uint32_t i = 0; i < n; ++i) grown.push_back(n * 100 + i);
      Recycled reserved;
      reserved.reserve(n);
      reserved.assign(grown.begin(), grown.end());
      kept.push_back(grown);
      kept.push_back(std::move(reserved));
    }
    for (std::size_t k = 0; k < kept.size(); ++k) {
      const auto n = static_cast<std::uint32_t>(k / 2);
      ASSERT_EQ(kept[k].size(), n);
      for (std::uint32_t i = 0; i < n; ++i) ASSERT_EQ(kept[k][i], n * 100 + i) << k;
    }
  }
}

MXFAcquisitionMetadataModelParser::Objects parseTypical() {
  const acqtest::Bytes packet = acqtest::typicalFrame();
  return MXFAcquisitionMetadataModelParser::parseWithNewParser(packet.data(), packet.size());
}

void expectTypical(const MXFAcquisitionMetadataModelParser::Objects& sets) {
  ASSERT_EQ(sets.size(), 3u);
  const auto* camera = acquisitionSetAs<CameraUnitMetadata>(sets[1].get());
  ASSERT_NE(camera, nullptr);
  EXPECT_EQ(camera->getColourMatrix(), (RationalArray{{1, 1}, {-1, 2}}));
  EXPECT_EQ(camera->getCameraSettingFileURI(), "file:a");
  const auto* user = acquisitionSetAs<UserDefinedAcquisitionMetadata>(sets[2].get());
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(user->darkProperties().size(), 2u);
}

// Sets made on threads that end before the sets are dropped, and dropped on another thread while
// it makes sets of its own from the memory they give back.
TEST(RecyclingAllocator, SetsOutliveTheThreadThatMadeThem) {
  std::vector<MXFAcquisitionMetadataModelParser::Objects> frames(64);
  for (int round = 0; round < 2; ++round) {
    std::thread maker([&] {
      for (auto& frame : frames) {
        frame = parseTypical();
        parseTypical();  // dropped at once: its memory is used again by the next frame
      }
    });
    maker.join();
    for (auto& frame : frames) {
      expectTypical(frame);
      frame.clear();
      expectTypical(parseTypical());
    }
  }
}

}  // namespace
