// The record of one NonRealTimeMeta document: texts (wide, decoded from UTF-8) and lists, as the
// record reader fills them.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "arvo/importer/xml/KvPropertyMap.h"

struct KORVANE_XML {
  struct _NONREALTIMEMETADATAXML {
    struct LTCCHANGETABLE {
      struct LTCCHANGE {
        std::wstring frameCount, value, status;
      };
      std::wstring halfStep, tcFps;
      std::vector<LTCCHANGE> changes;
    };
    struct KLVPACKETTABLE {
      std::wstring frameCount, key, lengthValue, status;
    };
    struct VIDEOFORMAT {
      std::wstring port, videoCodec, captureFps, formatFps, pixel, numOfVerticalLine, aspectRatio, flip;
    };
    struct AUDIORECPORT {
      std::wstring port, audioCodec, trackDst;
    };
    struct RELEVANTFILE {
      std::wstring umid, file, rel;
    };

    std::wstring lastUpdate;
    std::wstring umidRef;
    std::wstring status;
    std::wstring duration;
    LTCCHANGETABLE ltcChangeTable;
    std::vector<KLVPACKETTABLE> klvPacketTable;
    std::wstring creationDate;
    VIDEOFORMAT videoFormat;
    std::wstring numOfChannel;
    std::vector<AUDIORECPORT> audioRecPorts;
    std::wstring deviceManufacturer, deviceModelName, deviceSerialNo, deviceHardware;
    std::wstring cameraManufacturer, cameraModelName, cameraSerialNo;
    std::wstring recordingModeType, cacheRec;
    std::shared_ptr<KvPropertyMap> acquisitionRecord;  // null without an AcquisitionRecord element
    std::wstring sourceUmidRef, clipBegin;
    std::vector<RELEVANTFILE> relevantFiles;
    std::vector<std::pair<std::string, std::string>> userDescriptiveMetadata;  // UTF-8 (name, content)
    std::wstring unicodeTitle, creator, description, asciiTitle;
    std::wstring lensModelName;
    std::wstring cdlSlope, cdlOffset, cdlPower, cdlSaturation;
    std::wstring pairWith, eye;
  };

  _NONREALTIMEMETADATAXML nonRealTimeMeta;

  // A path as a relative URI: "" and paths starting with "." or "file::///" unchanged, "/..."
  // gains ".", a path with a folder part gains "./", a bare file name is unchanged.
  static std::wstring ensureURI(const std::wstring& path);
};
