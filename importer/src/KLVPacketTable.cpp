#include "arvo/importer/KLVPacketTable.h"

#include <rapidxml/rapidxml.hpp>

#include <cstring>

#include "arvo/importer/ImporterCommon.h"
#include "arvo/importer/xml/RapidXmlDocument.h"

namespace {

void classify(KLVPacketTable::Marks& marks, EssenceMark&& mark) {
  switch (mark.GetSpotMarkType()) {
    case 1: std::get<0>(marks) = std::move(mark); break;
    case 2: std::get<1>(marks) = std::move(mark); break;
    default: {
      const long long frame = mark.frame;
      auto& shots = std::get<2>(marks);
      // Documents list marks in frame order: append at the end without searching the tree.
      if (shots.empty() || shots.rbegin()->first < frame)
        shots.emplace_hint(shots.end(), frame, std::move(mark));
      else
        shots.try_emplace(frame, std::move(mark));  // the first mark of a frame stays
      break;
    }
  }
}

bool named(const rapidxml::xml_attribute<char>& a, const char* name, std::size_t size) {
  return a.name_size() == size && std::memcmp(a.name(), name, size) == 0;
}

}  // namespace

KLVPacketTable::KLVPacketTable(const std::shared_ptr<RapidXmlDocument<char>>& document, bool halfStep)
    : halfStep_(halfStep) {
  if (!document) return;
  const rapidxml::xml_node<char>* table = document->node("NonRealTimeMeta/KlvPacketTable");
  if (table == nullptr) return;
  std::tie(markIn_, markOut_, shotMarks_) = createEssenceMarks(*table);
}

KLVPacketTable::KLVPacketTable(const Marks& marks, bool halfStep)
    : markIn_(std::get<0>(marks)), markOut_(std::get<1>(marks)), shotMarks_(std::get<2>(marks)), halfStep_(halfStep) {}

KLVPacketTable::Marks KLVPacketTable::convert(const std::multimap<long long, EssenceMark>& marks) {
  Marks out;
  for (const auto& [frame, mark] : marks) classify(out, EssenceMark(mark));
  return out;
}

KLVPacketTable::Marks KLVPacketTable::createEssenceMarks(const rapidxml::xml_node<char>& table) {
  Marks out;
  const rapidxml::xml_node<char>* packet = table.first_node("KlvPacket", 9);
  for (; packet != nullptr; packet = packet->next_sibling()) classify(out, createMark(*packet));
  return out;
}

EssenceMark KLVPacketTable::createMark(const rapidxml::xml_node<char>& packet) {
  // The first attribute of each name; a missing one reads as empty text.
  const rapidxml::xml_attribute<char>* found[4] = {};
  for (const auto* a = packet.first_attribute(); a != nullptr; a = a->next_attribute()) {
    const rapidxml::xml_attribute<char>** slot = named(*a, "key", 3)            ? &found[0]
                                                 : named(*a, "status", 6)       ? &found[1]
                                                 : named(*a, "lengthValue", 11) ? &found[2]
                                                 : named(*a, "frameCount", 10)  ? &found[3]
                                                                                : nullptr;
    if (slot != nullptr && *slot == nullptr) *slot = a;
  }
  const auto text = [&](int i) {
    return found[i] == nullptr ? std::string() : std::string(found[i]->value(), found[i]->value_size());
  };
  return EssenceMarkFormatter::CreateEssenceMark(text(0), text(1), text(2), text(3));
}

std::multimap<long long, EssenceMark> KLVPacketTable::marks() const {
  std::multimap<long long, EssenceMark> out(shotMarks_.begin(), shotMarks_.end());
  if (markIn_.type != EssenceMark::empty) out.emplace(markIn_.frame, markIn_);
  if (markOut_.type != EssenceMark::empty) out.emplace(markOut_.frame, markOut_);
  return out;
}

EssenceMark KLVPacketTable::markAt(unsigned long long frame) const {
  const auto it = shotMarks_.find(static_cast<long long>(frame));
  return it == shotMarks_.end() ? EssenceMark() : it->second;
}

unsigned long long KLVPacketTable::adjustFrame(unsigned long long frame) const {
  return halfStep_ && (frame % 2) == 1 ? frame + 1 : frame;
}

void KLVPacketTable::add(unsigned long long frame, const char* name, bool replace) {
  const auto key = static_cast<long long>(frame);
  if (replace) shotMarks_.erase(key);
  if (shotMarks_.count(key) == 0) shotMarks_.emplace(key, createMark(frame, name));
}

bool KLVPacketTable::del(unsigned long long frame) { return shotMarks_.erase(static_cast<long long>(frame)) > 0; }

EssenceMark KLVPacketTable::createMark(unsigned long long frame, const char* name) {
  std::string key = EssenceMarkFormatter::spotKey;
  std::string lengthValue;
  EssenceMarkFormatter::getKLV(name == nullptr ? "" : name, lengthValue, key);
  return EssenceMarkFormatter::CreateEssenceMark(key, EssenceMarkFormatter::spotTypeValue, lengthValue,
                                                 std::to_string(frame));
}

void KLVPacketTable::setMarkIn(unsigned long long frame) { markIn_ = createMark(frame, "_IN-001"); }
void KLVPacketTable::setMarkOut(unsigned long long frame) { markOut_ = createMark(frame, "_OUT-001"); }
