// Change tables of date stamps trimmed to a frame range, and the change and KLV packet tables as
// property maps.
#include <vector>

#include "arvo/importer/DateStamp.h"
#include "arvo/importer/FrameRate.h"
#include "arvo/importer/KLVPacketTable.h"
#include "arvo/importer/LtcChangeTable.h"
#include "arvo/importer/xml/KvPropertyMap.h"

namespace {

// The source row's stamp carried to `frame`, counted in the source row's numbering.
std::string carriedStamp(const Change& source, long long frame) {
  // The low six bits of the stamp are the code of its unit rate, which decides how many units make
  // a day; one frame counts as one unit. A code that dateStampUnitRate does not list throws here.
  const std::uint64_t stamp = arvo::util::toSMPTE330MDateStampAndUnitCount(source.getValue());
  const arvo::util::MXFRational rate = arvo::util::dateStampUnitRate(stamp & 0x3F);
  const std::int64_t unitsPerDay = arvo::util::getMaximumUnitCount(rate);
  std::string when;
  bool flag = false;
  arvo::util::calculateWhenString(source, frame, static_cast<int>(unitsPerDay), 1, when, flag);
  return when;
}

KvPropertyMap rowMap(const Change& row) {
  KvPropertyMap map;
  map.emplace(L"frameCount", row.getFrameCount());
  map.emplace(L"status", row.getStatus());
  map.emplace(L"value", row.getValue());
  return map;
}

}  // namespace

// Rows must be in ascending frame order, since both missing edges are filled from the nearest
// earlier row. The result is built in kept and moved into rows last, so a throw on the way leaves
// rows unchanged.
void Change::updateRange(int start, int duration, const std::string& formatFps, std::deque<Change>& rows) {
  if (rows.empty()) return;
  arvo::util::formatFpsToEditRate(arvo::util::fixFormatFps(formatFps));
  // Summed in 64 bits because start + duration can exceed the range of int.
  const long long end = static_cast<long long>(start) + duration;
  // With no row ahead of the range, the first row is carried backwards: a first row at 10 and a
  // start of 5 move its unit count by -5.
  Change before = rows.front();  // P: the last row before the range (the first row at the outset)
  bool atStart = false, atEnd = false;
  std::deque<Change> kept;
  for (const Change& row : rows) {
    const long long frame = row.frameCount;
    if (frame < start) {
      before = row;
    } else if (frame < end) {
      Change copy = row;
      if (frame == start) {
        atStart = true;
      } else if (frame == end - 1) {
        copy.status = "end";
        atEnd = true;
      }
      // Renumbers from the start of the range: with start 100, row 130 becomes 30.
      copy.frameCount = static_cast<int>(frame - start);
      kept.push_back(std::move(copy));
    }
  }
  // before keeps its old frame number, so start is passed in the old numbering too. This step also
  // ensures that kept.back() below has a row to return.
  if (!atStart) kept.emplace_front(0, carriedStamp(before, start), "increment");
  if (!atEnd) {
    const long long last = static_cast<long long>(duration) - 1;
    // kept.back() is already renumbered, so last counts from 0 as well.
    kept.emplace_back(static_cast<int>(last), carriedStamp(kept.back(), last), "end");
  }
  rows = std::move(kept);
}

KvPropertyMap Change::construct_map(const std::deque<Change>& rows, const wchar_t* /*firstName*/,
                                    const wchar_t* listName) {
  std::vector<KvPropertyMap> list;
  list.reserve(rows.size());
  for (const Change& row : rows) list.push_back(rowMap(row));
  KvPropertyMap map;
  map.emplace(listName, std::move(list));
  return map;
}

// A null table gives an empty map, while a table without rows still gets an empty LtcChange list.
KvPropertyMap LtcChangeTable::construct_map(const std::shared_ptr<LtcChangeTable>& table) {
  KvPropertyMap map;
  if (!table) return map;
  map.emplace(L"halfStep", std::string(table->isHalfStep() ? "true" : "false"));
  map.emplace(L"tcFps", std::to_string(static_cast<int>(table->getTcFps())));
  const Rows rows = table->getLtcChanges();
  std::vector<KvPropertyMap> list;
  list.reserve(rows.size());
  for (const auto& row : rows) list.push_back(rowMap(*row));
  map.emplace(L"LtcChange", std::move(list));
  return map;
}

KvPropertyMap KLVPacketTable::construct_map(const KLVPacketTable& table) {
  std::vector<KvPropertyMap> list;
  for (const auto& [frame, mark] : table.marks()) {
    std::string key, status, lengthValue, frameCount;
    EssenceMarkFormatter::getXMLAttributes(mark, key, status, lengthValue, frameCount);
    KvPropertyMap row;
    row.emplace(L"key", std::move(key));
    row.emplace(L"frameCount", std::move(frameCount));
    row.emplace(L"lengthValue", std::move(lengthValue));
    row.emplace(L"status", std::move(status));
    list.push_back(std::move(row));
  }
  KvPropertyMap map;
  // The entry is left out when there are no marks, unlike the change lists above.
  if (!list.empty()) map.emplace(L"KlvPacket", std::move(list));
  return map;
}
