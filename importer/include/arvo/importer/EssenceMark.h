// Essence marks: named points of a clip (mark in, mark out, record start, key frame, shot marks)
// and their KlvPacket attribute form in non-real-time metadata.
#pragma once

#include <string>

class EssenceMark {
 public:
  enum BoundaryType : int { empty = 0, spot = 1, start = 2, none = 3, over = 4 };

  static const std::string inMarkPrefix;    // "_In-"
  static const std::string outMarkPrefix;   // "_Out-"
  static const std::string recStartPrefix;  // "_RecStart"
  static const std::string keyFramePrefix;  // "_KeyFrame"

  EssenceMark() = default;
  EssenceMark(BoundaryType type, long long frame, std::string name) : frame(frame), name(std::move(name)), type(type) {}

  bool operator==(const EssenceMark& other) const {
    return type == other.type && frame == other.frame && name == other.name;
  }
  bool operator!=(const EssenceMark& other) const { return !(*this == other); }

  // 1 mark in, 2 mark out, 3 key frame, 4 record start, 0 any other name (a shot mark): the
  // name's prefix without regard to letter case, after trimming blanks at both ends.
  int GetSpotMarkType() const { return GetSpotMarkType(name); }
  static int GetSpotMarkType(const std::string& name);

  long long frame = 0;
  std::string name;
  BoundaryType type = empty;
};

class EssenceMarkFormatter {
 public:
  static const std::string spotKey;         // "060E2B34010101050301020A02000000"
  static const std::string startKey;        // "060E2B34010101010302010205000000"
  static const std::string UnicodeEnd;      // "010000": a key ending so carries a Unicode text
  static const std::string spotTypeValue;   // "spot"
  static const std::string startTypeValue;  // "start"
  static const std::string overTypeValue;   // "over"
  static const std::string noneValue;       // "none"

  // The mark of one KlvPacket's attributes. A frameCount that is no decimal number throws the
  // std::stoll errors; a status other than spot, start, over, none throws std::invalid_argument
  // "Invalid essence mark status attribute".
  static EssenceMark CreateEssenceMark(const std::string& key, const std::string& status,
                                       const std::string& lengthValue, const std::string& frameCount);
  // The KlvPacket attributes of a mark (only frameCount for an empty mark; no key or text for a
  // "none" mark).
  static void getXMLAttributes(const EssenceMark& mark, std::string& key, std::string& status, std::string& lengthValue,
                               std::string& frameCount);
  // The length-value text of a name; a Unicode text ends the key with UnicodeEnd.
  static void getKLV(const std::string& name, std::string& lengthValue, std::string& key);
  // The spot-mark kind of the text a KlvPacket carries.
  static int essenceMarkType(const std::string& key, const std::string& lengthValue);
};
