// Prints the acquisition sets the record reader makes of a NonRealTimeMeta file: "camera" and
// "lens" lines (property, value; labels and texts in hexadecimal) and one "udam" line per dark
// property (set index, set identifier, key, bytes), all in hexadecimal.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "RecordingHandler.h"
#include "ToolSupport.h"
#include "arvo/importer/xml/AcquisitionRecordParser.h"
#include "arvo/importer/xml/NonRealTimeMetadataXMLHandler.h"
#include "arvo/metadata/mxf/CameraUnitMetadata.h"
#include "arvo/metadata/mxf/LensUnitMetadata.h"
#include "arvo/metadata/mxf/UserDefinedAcquisitionMetadata.h"
#include "kv/KvFileSystem.h"

using vop_tool::hexOf;

constexpr const char* kHelp =
    "usage: nrt_acquisition_dump FILE\n"
    "Prints the acquisition sets the record reader makes of the NonRealTimeMeta file FILE: \"camera\"\n"
    "and \"lens\" lines (property, value) and one \"udam\" line per dark property (set index, set\n"
    "identifier, key, bytes); labels, texts and bytes in hexadecimal. Prints nothing for a document\n"
    "without an acquisition record.\n"
    "  --help, --version\n"
    "A FILE that cannot be read or is no XML document and a mistake in the arguments give one line on\n"
    "standard error and status 2.\n";

int main(int argc, char** argv) {
  // The empty option list means that an argument starting with "--", other than --help and
  // --version, ends the run with status 2.
  if (int status = 0; vop_tool::handleCommonOptions(argc, argv, "nrt_acquisition_dump", kHelp, {}, &status))
    return status;
  if (argc != 2) return vop_tool::usageError("nrt_acquisition_dump", argc < 2 ? "no FILE given" : "takes one FILE");
  if (!vop_tool::checkInput("nrt_acquisition_dump", argv[1])) return 2;
  // Opened as the readers open files: a FIFO or folder fails at once, never waited on.
  const auto stream = KvFileSystem::openInputStream(utf8ToWstring(argv[1]));
  std::istream& in = *stream;
  RecordingHandler handler;
  const NrtRecord record = NonRealTimeMetadataXMLHandler().parse(in, &handler);
  // Tested before the first line is printed, so a document with a reported error leaves standard
  // output empty.
  if (handler.hasError()) {
    std::cerr << "nrt_acquisition_dump: " << argv[1]
              << " is not an XML document it can read: " << handler.reports.front().what << "\n";
    return 2;
  }
  // A document without an acquisition record is a normal result, status 0 with no output. The
  // dereference below relies on this test.
  if (!record.acquisitionRecord) return 0;
  const KvPropertyMap& map = *record.acquisitionRecord;
  if (const auto found = map.find(L"CameraUnitMetadata"); found != map.end()) {
    const auto& camera = *found->second.GetValue<std::shared_ptr<CameraUnitMetadata>>();
// Name serves as the printed label and as the ending of the has and get calls. The unary plus
// promotes narrow integers, so a one-byte value of 65 prints as 65 and not as the letter A. A
// property that is not set prints no line.
#define VOP_NUMBER(Name) \
  if (camera.has##Name()) std::cout << "camera\t" #Name "\t" << +camera.get##Name() << "\n";
// As above for byte values, through hexOf: the bytes 6 and 14 print as 060e.
#define VOP_BYTES(Name) \
  if (camera.has##Name()) std::cout << "camera\t" #Name "\t" << hexOf(camera.get##Name()) << "\n";
    // The order of this list is the order of the output lines.
    VOP_NUMBER(ExposureIndexOfPhotoMeterInLongInteger)
    VOP_NUMBER(NeutralDensityFilterWheelSetting)
    VOP_NUMBER(ImageSensorReadoutMode)
    VOP_NUMBER(ShutterSpeedAngle)
    VOP_NUMBER(IsoSensitivityInLongInteger)
    VOP_NUMBER(WhiteBalance)
    VOP_NUMBER(TintCorrection)
    VOP_BYTES(CaptureGammaEquation)
    VOP_NUMBER(GammaForCDL)
    VOP_BYTES(CameraAttributes)
    VOP_BYTES(CaptureColourPrimaries)
    VOP_BYTES(CodingEquations)
#undef VOP_NUMBER
#undef VOP_BYTES
  }
  if (const auto found = map.find(L"LensUnitMetadata"); found != map.end()) {
    const auto& lens = *found->second.GetValue<std::shared_ptr<LensUnitMetadata>>();
    // Unlike the camera properties, a missing value still gets its line, with "-" in place of the
    // digits. The outer parentheses are needed because << binds tighter than ?:.
    std::cout << "lens\tLensAttributes\t" << (lens.hasLensAttributes() ? hexOf(lens.getLensAttributes()) : "-") << "\n";
  }
  if (const auto found = map.find(L"UserDefinedAcquisitionMetadata"); found != map.end()) {
    // This entry holds a vector of sets, where the camera and lens entries hold one object each.
    const auto& sets = found->second.GetValue<std::vector<std::shared_ptr<UserDefinedAcquisitionMetadata>>>();
    for (std::size_t i = 0; i < sets.size(); ++i) {
      // Each set first gets a line with "-" for key and bytes, so a set without dark properties
      // still shows. A set with two of them gives three lines, all with the same number of
      // columns.
      std::cout << "udam\t" << i << "\t" << hexOf(sets[i]->getUdamSetIdentifier()) << "\t-\t-\n";
      for (const auto& [key, value] : sets[i]->darkProperties()) {
        // The bytes are looked up again by key through darkProperty, so the output shows what that
        // accessor returns.
        std::cout << "udam\t" << i << "\t" << hexOf(sets[i]->getUdamSetIdentifier()) << "\t" << hexOf(key) << "\t"
                  << hexOf(sets[i]->darkProperty(key)) << "\n";
      }
    }
  }
  return 0;
}
