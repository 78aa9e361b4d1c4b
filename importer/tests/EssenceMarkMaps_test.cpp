// Maps of essence marks over their node pools: the same answers as plain maps through inserts,
// erasures, copies, moves and swaps, across many blocks and threads (the sanitized build checks
// that no node outlives its pool).
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "arvo/importer/EssenceMarkMaps.h"

namespace {

using Plain = std::multimap<long long, EssenceMark>;

EssenceMark mark(long long frame) {
  // Names past the short-string size too, so that some marks own heap text.
  return EssenceMark(EssenceMark::spot, frame,
                     (frame % 3 == 0 ? "a long shot mark name " : "m") + std::to_string(frame));
}

template <class Map>
std::vector<std::pair<long long, std::string>> listed(const Map& marks) {
  std::vector<std::pair<long long, std::string>> out;
  for (const auto& [frame, m] : marks) out.emplace_back(frame, m.name);
  return out;
}

// Inserts frames in a scattered order (some twice), erases every third, inserts again: freed
// nodes are taken again and the blocks run out several times.
template <class Map>
void churn(Map& marks, int count) {
  for (int i = 0; i < count; ++i) {
    const long long frame = (i * 7919LL) % count;
    marks.emplace(frame, mark(frame));
    if (i % 5 == 0) marks.emplace(frame, mark(frame + 1));
  }
  for (long long frame = 0; frame < count; frame += 3) marks.erase(frame);
  for (int i = 0; i < count / 2; ++i) marks.emplace(i * 3LL, mark(i));
}

TEST(EssenceMarkMaps, ChurnGivesWhatAPlainMapGives) {
  for (const std::size_t expected : {std::size_t{0}, std::size_t{5}, std::size_t{5000}}) {
    for (const int count : {1, 40, 3000}) {
      EssenceMarkMap pooled{EssenceMarkMapAllocator(expected)};
      Plain plain;
      churn(pooled, count);
      churn(plain, count);
      EXPECT_EQ(listed(pooled), listed(plain)) << expected << " " << count;
      ShotMarkMap shots;
      for (const auto& [frame, m] : pooled) shots.try_emplace(frame, m);
      const std::map<long long, EssenceMark> plainShots(plain.begin(), plain.end());
      EXPECT_EQ(shots.size(), plainShots.size());
    }
  }
}

TEST(EssenceMarkMaps, CopiesMovesAndSwapsOutliveTheirSources) {
  const auto made = [](int count) {
    EssenceMarkMap marks;
    churn(marks, count);
    return marks;
  };
  Plain plain;
  churn(plain, 500);
  const auto want = listed(plain);

  auto source = std::make_unique<EssenceMarkMap>(made(500));
  const EssenceMarkMap copied(*source);  // a pool of its own
  EssenceMarkMap assigned = made(7);
  assigned = *source;  // nodes from its own pool
  EssenceMarkMap moved(std::move(*source));
  source->emplace(1, mark(1));  // a map moved from still works, on a new pool of its own
  EssenceMarkMap moveAssigned = made(9);
  moveAssigned = made(500);
  EssenceMarkMap swapped = made(3);
  swapped.swap(moveAssigned);
  source.reset();

  for (const EssenceMarkMap* m : std::vector<const EssenceMarkMap*>{&copied, &assigned, &moved, &swapped}) {
    EXPECT_EQ(listed(*m), want);
  }
  EXPECT_EQ(listed(moveAssigned), listed(made(3)));
  EXPECT_EQ(copied, moved);
}

TEST(EssenceMarkMaps, MapsMadeAndDroppedOnOtherThreads) {
  EssenceMarkMap fromThread;
  std::thread([&] {
    EssenceMarkMap local;
    churn(local, 3000);
    fromThread = std::move(local);
    EssenceMarkMap dropped;
    churn(dropped, 3000);  // its blocks kept for the thread until it ends
  }).join();
  Plain plain;
  churn(plain, 3000);
  EXPECT_EQ(listed(fromThread), listed(plain));
  auto onMain = std::make_unique<EssenceMarkMap>(fromThread);
  std::thread([&] { onMain.reset(); }).join();
  fromThread.clear();
  churn(fromThread, 100);
  Plain few;
  churn(few, 100);
  EXPECT_EQ(listed(fromThread), listed(few));
}

}  // namespace
