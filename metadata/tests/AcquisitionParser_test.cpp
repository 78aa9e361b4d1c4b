// The acquisition metadata parser: a frame's packet becomes its set objects.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>

#include "AcquisitionPackets.h"
#include "KlvTestSupport.h"
#include "arvo/metadata/Mediafile.h"
#include "arvo/metadata/klv/GenericKLVReader.h"
#include "arvo/metadata/mxf/AcquisitionMetadataKeys.h"
#include "arvo/metadata/mxf/CameraUnitMetadata.h"
#include "arvo/metadata/mxf/ExifGPSMetadata.h"
#include "arvo/metadata/mxf/LensUnitMetadata.h"
#include "arvo/metadata/mxf/MXFAcquisitionMetadataModelFactory.h"
#include "arvo/metadata/mxf/MXFAcquisitionMetadataModelParser.h"
#include "arvo/metadata/mxf/UserDefinedAcquisitionMetadata.h"
#include "arvo/metadata/util/vector_istream.h"
#include "mxf/MXFAcquisitionMetadataModelParserImpl.h"

namespace {

using acqtest::Bytes;
using acqtest::hex;
using acqtest::join;
using acqtest::localSet;
using klvtest::RecordingErrorHandler;
using Reports = std::vector<std::string>;

struct ParserRun {
  std::shared_ptr<MXFAcquisitionMetadataModelParser> parser = MXFAcquisitionMetadataModelParser::create();
  std::shared_ptr<RecordingErrorHandler> handler = std::make_shared<RecordingErrorHandler>();
  ParserRun() { parser->setErrorHandler(handler); }

  MXFAcquisitionMetadataModelParser::Objects parse(const Bytes& packet) { return parser->parse(packet); }
  Reports reports() const {
    Reports out;
    for (const auto& e : handler->events) {
      if (e.rfind("warning ", 0) == 0 || e.rfind("error ", 0) == 0) out.push_back(e);
    }
    return out;
  }
};

// Runs check over the packet cut short at every size, and with any one byte changed.
template <class Check>
void everyCutAndChange(const Bytes& packet, const Check& check) {
  for (std::size_t size = 1; size < packet.size(); ++size)
    check(Bytes(packet.begin(), packet.begin() + static_cast<std::ptrdiff_t>(size)), "cut at " + std::to_string(size));
  for (std::size_t at = 0; at < packet.size(); ++at) {
    for (const std::uint8_t change : {0x01, 0x80, 0xFF}) {
      Bytes changed = packet;
      changed[at] ^= change;
      check(changed, "byte " + std::to_string(at) + " ^ " + std::to_string(change));
    }
  }
}

template <class Set>
bool is(const std::shared_ptr<AcquisitionMetadataObject>& object) {
  return std::dynamic_pointer_cast<Set>(object) != nullptr;
}

TEST(AcquisitionParser, EmptyPacketGivesNothing) {
  ParserRun run;
  EXPECT_TRUE(run.parse({}).empty());
  EXPECT_TRUE(run.handler->events.empty());  // the reader did not even start
}

TEST(AcquisitionParser, ObjectsComeInTheOrderTheirSetsEnd) {
  ParserRun run;
  const auto frame = run.parse(acqtest::typicalFrame());
  ASSERT_EQ(frame.size(), 3u);
  EXPECT_TRUE(is<LensUnitMetadata>(frame[0]));
  EXPECT_TRUE(is<CameraUnitMetadata>(frame[1]));
  EXPECT_TRUE(is<UserDefinedAcquisitionMetadata>(frame[2]));

  const auto reversed = run.parse(join({acqtest::gpsSet(), acqtest::cameraSet(), acqtest::lensSet()}));
  ASSERT_EQ(reversed.size(), 3u);
  EXPECT_TRUE(is<ExifGPSMetadata>(reversed[0]));
  EXPECT_TRUE(is<CameraUnitMetadata>(reversed[1]));
  EXPECT_TRUE(is<LensUnitMetadata>(reversed[2]));
  EXPECT_EQ(run.reports(), Reports{});

  // Each call starts a fresh result; the objects are new ones.
  const auto again = run.parse(acqtest::typicalFrame());
  ASSERT_EQ(again.size(), 3u);
  EXPECT_NE(again[0], frame[0]);
}

TEST(AcquisitionParser, SetKeysMatchWhateverTheirVersionByte) {
  ParserRun run;
  Bytes lens = acqtest::lensSet();
  lens[7] = 0x0D;
  const auto objects = run.parse(lens);
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_EQ(std::dynamic_pointer_cast<LensUnitMetadata>(objects[0])->getIrisInFNumber(), 0x1234);
}

TEST(AcquisitionParser, UnknownSetsAndOtherElementsAreSkipped) {
  ParserRun run;
  const Bytes unknownSet = localSet("06.0e.2b.34.02.53.01.01.0c.02.01.01.05.01.00.00", {"8000 0002 1234"});
  const Bytes individualItem = hex("06.0e.2b.34.01.01.01.01.0d.01.02.03.04.05.06.07 02 ABCD");
  const auto objects = run.parse(join({unknownSet, individualItem, acqtest::cameraSet()}));
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_TRUE(is<CameraUnitMetadata>(objects[0]));
  EXPECT_EQ(run.reports(), Reports{});
}

TEST(AcquisitionParser, UnrecognizedTagsAreKeptDarkAndReportedOncePerParser) {
  ParserRun run;
  const Bytes camera = localSet(acqtest::kCameraSetKey, {"810B 0002 0320", "81FF 0001 05"});
  const auto objects = run.parse(join({camera, camera}));
  ASSERT_EQ(objects.size(), 2u);
  const KLVKey dark = acquisitionkeys::darkKey(0x81FF);
  EXPECT_EQ(dark,
            (KLVKey{0x9C, 0xEF, 0x38, 0xE7, 0xD8, 0x04, 0x25, 0xC1, 0xC3, 0xD1, 0x81, 0xFF, 0x9C, 0xAD, 0x11, 0xE0}));
  for (const auto& object : objects) {
    EXPECT_EQ(object->darkProperty(dark), hex("05"));
    EXPECT_EQ(std::dynamic_pointer_cast<CameraUnitMetadata>(object)->getIsoSensitivity(), 800);
  }
  EXPECT_EQ(run.reports(), Reports{"warning 4C0402 unrecognized acquisition metadata item - 81.FF"});

  // A new parser, as the readers make for every frame, reports it again.
  ParserRun next;
  next.parse(camera);
  EXPECT_EQ(next.reports(), Reports{"warning 4C0402 unrecognized acquisition metadata item - 81.FF"});

  // Once for each set key: the same tag in a lens set is reported again, in a set whose key differs
  // only in its version byte it is not, and a later call of the parser reports neither again.
  ParserRun sets;
  const Bytes lens = localSet(acqtest::kLensSetKey, {"81FF 0001 07"});
  Bytes cameraOtherVersion = camera;
  cameraOtherVersion[7] = 0x0D;
  sets.parse(join({camera, lens, cameraOtherVersion, lens}));
  sets.parse(join({lens, camera}));
  EXPECT_EQ(sets.reports(), Reports(2, "warning 4C0402 unrecognized acquisition metadata item - 81.FF"));

  // Met while the parser had no error handler, the tag was told to no one: the first parse with a
  // handler reports it.
  const auto quiet = MXFAcquisitionMetadataModelParser::create();
  EXPECT_EQ(quiet->parse(camera).size(), 1u);
  const auto handler = std::make_shared<RecordingErrorHandler>();
  quiet->setErrorHandler(handler);
  quiet->parse(join({camera, camera}));
  EXPECT_EQ(std::count(handler->events.begin(), handler->events.end(),
                       "warning 4C0402 unrecognized acquisition metadata item - 81.FF"),
            1);
}

TEST(AcquisitionParser, RepeatedTagKeepsTheFirstValue) {
  ParserRun run;
  const Bytes camera =
      localSet(acqtest::kCameraSetKey, {"8106 0008 00005DC0000003E9", "810B 0002 0320", "8106 0008 0000003C00000001"});
  const auto objects = run.parse(camera);
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_EQ(std::dynamic_pointer_cast<CameraUnitMetadata>(objects[0])->getCaptureFrameRate(), (Rational{24000, 1001}));
  EXPECT_EQ(std::dynamic_pointer_cast<CameraUnitMetadata>(objects[0])->getIsoSensitivity(), 800);
  EXPECT_EQ(run.reports(), Reports{"warning 4C0401 duplicate acquisition metadata item - 81.06"});
}

TEST(AcquisitionParser, SetWithoutInstanceUidGetsZeros) {
  ParserRun run;
  const auto objects = run.parse(localSet(acqtest::kLensSetKey, {"8000 0002 1234"}));
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_EQ(objects[0]->instanceUID(), MetadataRoot::UUID{});
  EXPECT_TRUE(objects[0]->darkProperties().empty());
  EXPECT_EQ(run.reports(), Reports{});  // not reported as missing: the parser supplies it
}

TEST(AcquisitionParser, InstanceUidFromItsItemOrDrawnWhenInvalid) {
  ParserRun run;
  const auto objects = run.parse(localSet(acqtest::kLensSetKey, {"3C0A 0010 00112233445566778899AABBCCDDEEFF"}));
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_EQ(objects[0]->instanceUID(), (MetadataRoot::UUID{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99,
                                                           0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}));
  // A UID item of the wrong length is reported; the set keeps an id of its own (random, version 4).
  ParserRun bad;
  const auto drawn = bad.parse(localSet(acqtest::kLensSetKey, {"3C0A 0004 00112233"}));
  ASSERT_EQ(drawn.size(), 1u);
  EXPECT_EQ(drawn[0]->instanceUID()[6] & 0xF0, 0x40);
  EXPECT_EQ(bad.reports().size(), 1u);
}

TEST(AcquisitionParser, MalformedKlvFailsTheWholePacket) {
  const Bytes frame = acqtest::typicalFrame();
  const Bytes truncated(frame.begin(), frame.end() - 3);
  ParserRun run;
  EXPECT_THROW(run.parse(truncated), klvutil::parse_error);
  bool fatal = false;
  for (const auto& e : run.handler->events) fatal = fatal || e.rfind("fatalError", 0) == 0;
  EXPECT_TRUE(fatal);

  // An item that runs past the end of its set.
  const Bytes overrun = hex("06.0e.2b.34.02.53.01.01.0c.02.01.01.02.01.00.00 06 810B 0004 0320");
  EXPECT_THROW(ParserRun().parse(join({acqtest::lensSet(), overrun})), klvutil::parse_error);

  // The parser stays usable.
  EXPECT_EQ(run.parse(frame).size(), 3u);
}

TEST(AcquisitionParser, LargeItemValuesArriveWhole) {
  // An item as long as a 2-byte length allows, in a set with a 3-byte BER length.
  const std::string text(0xFFFF, 'x');
  Bytes set = hex("06.0e.2b.34.02.53.01.01.0c.02.01.01.02.01.00.00 83 010003 8114 FFFF");
  set.insert(set.end(), text.begin(), text.end());
  ParserRun run;
  const auto objects = run.parse(set);
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_EQ(std::dynamic_pointer_cast<CameraUnitMetadata>(objects[0])->getCameraAttributes(), text);
}

TEST(AcquisitionParser, ManyDarkItemsEachKeepTheirFirstValue) {
  // More unknown tags than a set keeps in its short list: the later ones are found by bits.
  std::vector<std::string> items{"E000 0010 851008004678031C515E1A1933F911E0"};
  for (int n = 0; n < 20; ++n) {
    char item[32];
    std::snprintf(item, sizeof item, "%04X 0001 %02X", 0xE101 + n, n);
    items.push_back(item);
  }
  items.push_back("E101 0001 FF");  // a repeat among the listed tags
  items.push_back("E113 0001 FF");  // a repeat among the tags kept as bits
  Bytes body;
  for (const auto& item : items) {
    const Bytes b = hex(item);
    body.insert(body.end(), b.begin(), b.end());
  }
  Bytes set = hex(acqtest::kUserSetKey);
  set.push_back(0x81);
  set.push_back(static_cast<std::uint8_t>(body.size()));
  set.insert(set.end(), body.begin(), body.end());

  ParserRun run;
  // The second set starts afresh, and so does the parser's next call.
  for (int call = 0; call < 2; ++call) {
    const auto objects = run.parse(join({set, set}));
    ASSERT_EQ(objects.size(), 2u);
    for (const auto& object : objects) {
      ASSERT_EQ(object->darkProperties().size(), 20u) << call;
      for (int n = 0; n < 20; ++n) {
        EXPECT_EQ(object->darkProperty(acquisitionkeys::darkKey(static_cast<std::uint16_t>(0xE101 + n))),
                  Bytes{static_cast<std::uint8_t>(n)});
      }
    }
  }
  const Reports repeats{"warning 4C0401 duplicate acquisition metadata item - E1.01",
                        "warning 4C0401 duplicate acquisition metadata item - E1.13"};
  Reports expected;
  for (int set = 0; set < 4; ++set) expected.insert(expected.end(), repeats.begin(), repeats.end());
  EXPECT_EQ(run.reports(), expected);
}

TEST(AcquisitionParser, ValuesHandedOverInPiecesAreJoined) {
  // Run over a stream, the grabber gets every value from the reader's block buffer, not in the
  // packet: it keeps its own copy, and the sets come out as from the packet in place.
  const Bytes packet = join({acqtest::typicalFrame(), acqtest::gpsSet()});
  LensUnitMetadataFactory lens;
  CameraUnitMetadataFactory camera;
  ExifGPSMetadataFactory gps;
  UserDefinedAcquisitionMetadataFactory user;
  const MXFAcquisitionMetadataModelParserImpl::SetFactories factories{&lens, &camera, &gps, &user};
  MXFAcquisitionMetadataModelParserImpl::MetadataGrabber::Memory memory;
  MXFAcquisitionMetadataModelParserImpl::MetadataGrabber grabber(factories, memory);
  MXFAcquisitionMetadataModelParser::Objects streamed;
  grabber.setPacket(packet.data(), packet.size());
  grabber.setResult(&streamed);
  GenericKLVReader reader;
  reader.setHandler(&grabber);
  util::vector_istream in(packet);
  reader.parse(in, 0);

  const auto inPlace = MXFAcquisitionMetadataModelParser::create()->parse(packet);
  ASSERT_EQ(streamed.size(), 4u);
  ASSERT_EQ(inPlace.size(), 4u);
  MXFAcquisitionMetadataModelFactory model;
  for (std::size_t i = 0; i < inPlace.size(); ++i) {
    ASSERT_TRUE(model.canHandleType(typeid(*inPlace[i])));
    EXPECT_EQ(model.write(streamed[i]).items, model.write(inPlace[i]).items) << i;
  }
}

// What a parse gave: per object its class and written items (instance UID, properties, dark
// properties), or the error that ended it.
struct Outcome {
  std::vector<std::pair<std::string, MetadataSetRecord::Items>> objects;
  std::string error;
  bool operator==(const Outcome&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Outcome& outcome) {
  out << outcome.error;
  for (const auto& [type, items] : outcome.objects) out << " " << type << " (" << items.size() << " items)";
  return out;
}

Outcome outcome(MXFAcquisitionMetadataModelFactory& model,
                const std::function<MXFAcquisitionMetadataModelParser::Objects()>& parse) {
  Outcome out;
  try {
    for (const auto& object : parse()) {
      const AcquisitionMetadataObject& set = *object;
      if (!model.canHandleType(typeid(set))) throw std::logic_error("no factory writes this object");
      MetadataSetRecord::Items items = model.write(object).items;
      // A drawn instance UID (version 4) is random: only its presence counts.
      auto& uid = items[acquisitionkeys::instanceUIDKey];
      if (uid.size() == 16 && (uid[6] & 0xF0) == 0x40) uid.clear();
      out.objects.emplace_back(typeid(set).name(), std::move(items));
    }
  } catch (const std::exception& e) {
    out.error = std::string(typeid(e).name()) + ": " + e.what();
  }
  return out;
}

TEST(AcquisitionParser, PacketsReadInPlaceGiveWhatTheReaderGives) {
  // Without an error handler the usual packet is read in place, and any other one by the reader;
  // with one, always by the reader. Both give the same objects and fail alike.
  MXFAcquisitionMetadataModelFactory model;
  const auto expectSame = [&model](const Bytes& packet, const std::string& what) {
    const Outcome reader = outcome(model, [&] { return ParserRun().parse(packet); });
    EXPECT_EQ(
        outcome(model,
                [&] { return MXFAcquisitionMetadataModelParser::parseWithNewParser(packet.data(), packet.size()); }),
        reader)
        << what;
    EXPECT_EQ(outcome(model, [&] { return MXFAcquisitionMetadataModelParser::create()->parse(packet); }), reader)
        << what;
  };
  const Bytes frame = acqtest::typicalFrame();
  Bytes longForm = hex("06.0e.2b.34.02.53.01.01.0c.02.01.01.01.01.00.00 84 00000006 8000 0002 1234");
  // More dark items than a set lists before it marks their tags in a bit table, out of key order,
  // each tag twice.
  Bytes manyDark = hex("06.0e.2b.34.02.53.01.01.0c.02.01.01.7f.01.00.00 81 C8");
  for (int round = 0; round < 2; ++round) {
    for (int n = 0; n < 20; ++n) {
      const auto tag = static_cast<std::uint8_t>(0x40 - n);
      const Bytes item{0x84, tag, 0x00, 0x01, static_cast<std::uint8_t>(round * 0x80 + n)};
      manyDark.insert(manyDark.end(), item.begin(), item.end());
    }
  }
  const std::vector<std::pair<std::string, Bytes>> packets{
      {"typical frame and GPS", join({frame, acqtest::gpsSet()})},
      {"many dark items, each twice", manyDark},
      {"bad items",
       join({acqtest::badLensSet(), acqtest::badCameraSet(), acqtest::badUserSet(), acqtest::badGpsSet()})},
      {"unknown set, individual item",
       join({localSet("06.0e.2b.34.02.53.01.01.0c.02.01.01.05.01.00.00", {"8000 0002 1234"}),
             hex("06.0e.2b.34.01.01.01.01.0d.01.02.03.04.05.06.07 02 ABCD"), acqtest::cameraSet()})},
      {"repeats, unknown tags, empty items",
       localSet(acqtest::kCameraSetKey,
                {"8106 0000", "81FF 0001 05", "8106 0008 00005DC0000003E9", "81FF 0000", "3C0A 0000", "8114 0000"})},
      {"long-form lengths", join({longForm, hex("06.0e.2b.34.02.53.01.01.0c.02.01.01.01.01.00.00 88 "
                                                "0000000000000006 8000 0002 1234")})},
      {"one-byte tags and lengths", hex("06.0e.2b.34.02.0b.01.01.0c.02.01.01.01.01.00.00 03 01 01 05")},
      {"items short of their set's end", hex("06.0e.2b.34.02.53.01.01.0c.02.01.01.01.01.00.00 07 8000 0002 1234 80")},
      {"empty set", hex("06.0e.2b.34.02.53.01.01.0c.02.01.01.01.01.00.00 00")},
      {"BER length of 9 bytes", hex("06.0e.2b.34.02.53.01.01.0c.02.01.01.01.01.00.00 89 000000000000000000")},
      {"no BER length bytes", hex("06.0e.2b.34.02.53.01.01.0c.02.01.01.01.01.00.00 80")},
      {"not a key", hex("16.0e.2b.34.02.53.01.01.0c.02.01.01.01.01.00.00 00")},
      {"bad local set type", hex("06.0e.2b.34.02.d3.01.01.0c.02.01.01.01.01.00.00 00")},
  };
  for (const auto& [what, packet] : packets) expectSame(packet, what);

  // The typical frame cut short anywhere, and with any one byte changed.
  everyCutAndChange(frame, expectSame);
}
// What the set objects of a packet tell, as a brief would tell it; nullopt when the parse fails.
using Brief = MXFAcquisitionMetadataModelParser::Brief;
using Query = MXFAcquisitionMetadataModelParser::UserItemQuery;
Brief briefOf(const MXFAcquisitionMetadataModelParser::Objects& sets, const Query& query) {
  Brief brief;
  brief.sets = sets.size();
  const auto pavro = arvo::metadata::Mediafile::pavroOf(sets);
  brief.exposureIndex = pavro.first;
  brief.iso = pavro.second;
  for (const auto& set : sets) {
    const auto* user = acquisitionSetAs<UserDefinedAcquisitionMetadata>(set.get());
    if (!user || user->getUdamSetIdentifier() != query.setIdentifier) continue;
    const auto it = user->darkProperties().find(acquisitionkeys::darkKey(query.tag));
    if (it == user->darkProperties().end()) continue;
    const auto& bytes = std::get<MetadataRoot::Bytes>(it->second);
    if (bytes.size() != query.size) continue;
    std::array<std::uint8_t, 16> value{};
    std::copy(bytes.begin(), bytes.end(), value.begin());
    brief.userItem = value;
  }
  return brief;
}
std::optional<Brief> briefOfObjects(const Bytes& packet, const Query& query) {
  try {
    return briefOf(MXFAcquisitionMetadataModelParser::parseWithNewParser(packet.data(), packet.size()), query);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string describe(const std::optional<Brief>& b) {
  if (!b) return "none";
  std::string out = "sets " + std::to_string(b->sets);
  out += " ei " + (b->exposureIndex ? std::to_string(*b->exposureIndex) : std::string("-"));
  out += " iso " + (b->iso ? std::to_string(*b->iso) : std::string("-"));
  out += " item";
  if (b->userItem) {
    for (const std::uint8_t byte : *b->userItem) out += " " + std::to_string(byte);
  } else {
    out += " -";
  }
  return out;
}

TEST(AcquisitionParser, FramesAfterFramesOfTheSameLayoutGiveWhatTheReaderGives) {
  // A thread keeps the layout of each set it read in place and checks the next frame's set at the
  // same place against it. Frame after frame, in each sequence, the in-place read and the brief
  // tell what the reader tells.
  MXFAcquisitionMetadataModelFactory model;
  const Bytes frame = acqtest::typicalFrame();
  const auto replaced = [&frame](std::string_view from, std::string_view to) {
    Bytes out = frame;
    const Bytes a = hex(from);
    const Bytes b = hex(to);
    const auto at = std::search(out.begin(), out.end(), a.begin(), a.end());
    EXPECT_TRUE(at != out.end() && a.size() == b.size()) << from;
    if (at != out.end() && a.size() == b.size()) std::copy(b.begin(), b.end(), at);
    return out;
  };
  // Values changed, the layout kept: ISO 800 to 1600, the dark item ABCD to 1234.
  const Bytes otherValues = replaced("810B 0002 0320", "810B 0002 0640");
  const Bytes otherDark = replaced("8410 0002 ABCD", "8410 0002 1234");
  // The same set sizes, two items' lengths swapped: "file:a" and "X1" become "file:" and "aX1".
  const Bytes swapped = replaced("8113 0006 66696C653A61 8114 0002 5831", "8113 0005 66696C653A 8114 0003 615831");
  // The same sizes, a named item's tag made one the set does not name, and a repeat.
  const Bytes darkened = replaced("8101 0001 02", "81FE 0001 02");
  const Bytes repeated = replaced("8102 0001 01", "8101 0001 01");
  // The same sets in another order: each place holds a set of another kind.
  const Bytes reordered = join({acqtest::cameraSet(), acqtest::lensSet(), acqtest::userSet()});
  // A set of more items than a layout keeps, then the same with one value changed.
  std::vector<std::string> items;
  for (int n = 0; n < 70; ++n) {
    char tag[8];
    std::snprintf(tag, sizeof tag, "84%02X", 0x40 + n);
    items.push_back(std::string(tag) + " 0001 01");
  }
  const auto userSetOf = [](const std::vector<std::string>& list) {
    Bytes out = hex("06.0e.2b.34.02.53.01.01.0c.02.01.01.7f.01.00.00 82");
    Bytes body;
    for (const auto& item : list) {
      const Bytes b = hex(item);
      body.insert(body.end(), b.begin(), b.end());
    }
    out.push_back(static_cast<std::uint8_t>(body.size() >> 8));
    out.push_back(static_cast<std::uint8_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
  };
  const Bytes many = userSetOf(items);
  items[69] = "8485 0001 02";
  const Bytes manyChanged = userSetOf(items);
  // The rotation set's dark item 8410.
  Query query{{}, 0x8410, 2};
  const Bytes rotationSet = hex("85.10.08.00.46.78.03.1c.51.5e.1a.19.33.f9.11.e0");
  std::copy(rotationSet.begin(), rotationSet.end(), query.setIdentifier.begin());
  const std::vector<std::pair<std::string, std::vector<Bytes>>> sequences{
      {"values changed", {frame, otherValues, frame, otherDark, otherDark}},
      {"lengths swapped", {frame, swapped, frame, swapped}},
      {"tags changed", {frame, darkened, frame, repeated, darkened}},
      {"sets reordered", {frame, reordered, frame}},
      {"cut, then whole", {Bytes(frame.begin(), frame.end() - 1), frame, Bytes(frame.begin(), frame.end() - 1)}},
      {"many items", {many, manyChanged, many}},
  };
  for (const auto& [what, packets] : sequences) {
    for (std::size_t n = 0; n < packets.size(); ++n) {
      const Bytes& packet = packets[n];
      const std::string at = what + ", frame " + std::to_string(n);
      MXFAcquisitionMetadataModelParser::Objects byReader;
      const Outcome reader = outcome(model, [&] { return byReader = ParserRun().parse(packet); });
      EXPECT_EQ(
          outcome(model,
                  [&] { return MXFAcquisitionMetadataModelParser::parseWithNewParser(packet.data(), packet.size()); }),
          reader)
          << at;
      Brief brief;
      if (MXFAcquisitionMetadataModelParser::briefWithNewParser(packet.data(), packet.size(), query, brief)) {
        EXPECT_TRUE(reader.error.empty()) << at;
        EXPECT_EQ(describe(brief), describe(briefOf(byReader, query))) << at;
      }
    }
  }
}

TEST(AcquisitionParser, BriefTellsWhatTheSetObjectsTell) {
  // The motion-like set asked for: its identifier, and a 4-byte dark item E001.
  const Query query{KLVKey{'M', 'O', 'T', 'I', 'O', 'N', '-', 'I', 'D', '-', '0', '0', '0', '0', '0', '1'}, 0xE001, 4};
  const std::string id = "E000 0010 4D4F54494F4E2D49442D3030303030 31";
  const auto user = [&](std::initializer_list<std::string_view> items) {
    return localSet(acqtest::kUserSetKey, items);
  };
  const Bytes motion = user({"3C0A 0010 404142434445464748494A4B4C4D4E4F", id, "E001 0004 3F800000", "E002 0001 07"});
  const Bytes camera = acqtest::cameraSet();
  const Bytes frame = join({acqtest::lensSet(), camera, acqtest::userSet(), motion, acqtest::gpsSet()});
  // Each case is read in place (the brief is given) and tells what the objects tell.
  const std::vector<std::pair<std::string, Bytes>> packets{
      {"typical frame with the motion set and GPS", frame},
      {"empty packet", Bytes{}},
      {"unknown set only", localSet("06.0e.2b.34.02.53.01.01.0c.02.01.01.05.01.00.00", {"8000 0002 1234"})},
      {"short exposure index and ISO only", localSet(acqtest::kCameraSetKey, {"8115 0002 0190", "810B 0002 00C8"})},
      {"long items of a wrong size: the short ones count",
       localSet(acqtest::kCameraSetKey,
                {"8119 0002 0001", "8115 0002 0190", "811E 0005 0000000001", "810B 0002 00C8"})},
      {"short items of a wrong size: absent", localSet(acqtest::kCameraSetKey, {"8115 0003 000190", "810B 0000"})},
      {"repeated items keep the first", localSet(acqtest::kCameraSetKey, {"8119 0004 00000064", "8119 0004 000000C8",
                                                                          "811E 0004 00000010", "811E 0004 00000020"})},
      {"a later camera set overrides what it has",
       join({camera, localSet(acqtest::kCameraSetKey, {"8115 0002 0640"})})},
      {"the item before the identifier", user({"E001 0004 40000000", id})},
      {"the item of a wrong size", user({id, "E001 0002 4000"})},
      {"the item repeated: the first kept", user({id, "E001 0004 40400000", "E001 0004 40800000"})},
      {"another identifier", user({"E000 0010 4D4F54494F4E2D49442D3030303030 32", "E001 0004 3F800000"})},
      {"an identifier of a wrong size", user({"E000 000F 4D4F54494F4E2D49442D3030303030", "E001 0004 3F800000"})},
      {"the last set with the item wins",
       join({motion, user({id, "E001 0004 40A00000"}), user({id, "E001 0003 40A000"})})},
      {"a set of another version byte",
       localSet("06.0e.2b.34.02.53.01.05.0c.02.01.01.02.01.00.00", {"8115 0002 0190"})},
  };
  for (const auto& [what, packet] : packets) {
    Brief brief;
    ASSERT_TRUE(MXFAcquisitionMetadataModelParser::briefWithNewParser(packet.data(), packet.size(), query, brief))
        << what;
    EXPECT_EQ(describe(brief), describe(briefOfObjects(packet, query))) << what;
  }
  // Cut short anywhere or with any one byte changed: a brief, when given, tells what the objects
  // tell; a packet whose parse fails has none.
  const auto expectSame = [&](const Bytes& packet, const std::string& what) {
    Brief brief;
    const bool given =
        MXFAcquisitionMetadataModelParser::briefWithNewParser(packet.data(), packet.size(), query, brief);
    const std::optional<Brief> expected = briefOfObjects(packet, query);
    if (given) {
      EXPECT_EQ(describe(brief), describe(expected)) << what;
    } else {
      EXPECT_EQ(describe(brief), describe(Brief{})) << what;
    }
    if (!expected) {
      EXPECT_FALSE(given) << what;
    }
  };
  everyCutAndChange(frame, expectSame);
}
}  // namespace
