// The records of the disc and card XML documents: texts (wide, decoded from UTF-8) and lists, as
// their readers fill them. The root record bundles the SMIL clip list, the media-profile clip, the
// non-real-time metadata and the disc metadata of one medium; planning metadata has its own.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "arvo/importer/xml/KvPropertyMap.h"

struct KORVANE_XML {
  // One "ref" of a SMIL clip list.
  struct SMIREF {
    std::wstring src, begin, clipBegin, clipEnd, alt, title;
  };
  // A SMIL document: the "smil" element's namespace and UMID, and its references.
  struct SMIFILE {
    std::wstring xmlns, umid;
    std::vector<SMIREF> refs;
  };
  // One material of a media profile, with the medium's properties.
  struct MEDIAPROCLIP {
    std::wstring mediaId, mediaKind, mediaName, systemId, systemKind;
    std::wstring uri, title, type, videoType, audioType, fps, dur, ch, aspectRatio, offset, umid, status;
    std::wstring proxyUri, proxyType, proxyVideoType, proxyAudioType, proxyUmid;
    std::wstring xmlUri, bimUri, ppnUri, pdEdlUri, jpgUri;
    // One map per Component (its known attributes by name) and, parallel, its uri as written.
    std::vector<std::unordered_map<std::wstring, std::wstring>> components;
    std::vector<std::wstring> componentUris;
  };
  struct SUBTITLE {
    std::wstring usAscii, alias;
  };
  struct USERSPECIFICDATE {
    std::wstring type, value;
  };
  // The disc metadata document (root "DiscMeta").
  struct DISCMETA {
    std::wstring proavIdRef, initializedDate, mainTitle, mainTitleAlias, userDiscId, description;
    std::vector<SUBTITLE> subTitles;                  // at most one
    std::vector<USERSPECIFICDATE> userSpecificDates;  // at most one
  };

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

  SMIFILE smiFile;
  MEDIAPROCLIP mediaProClip;
  _NONREALTIMEMETADATAXML nonRealTimeMeta;
  DISCMETA discMeta;

  // A path as a relative URI: "" and paths starting with "." or "file::///" unchanged, "/..."
  // gains ".", a path with a folder part gains "./", a bare file name is unchanged.
  static std::wstring ensureURI(const std::wstring& path);
};

// Planning metadata (root "PlanningMetadata").
struct PLANNINGMETA {
  std::wstring name, content;
};
struct PLANNINGPROPERTIES {
  std::wstring propertyId, propertyClass, update, modifiedBy, titleUsAscii, title;
  std::vector<PLANNINGMETA> metas;
};
struct PLANNINGMATERIAL {
  std::wstring umidRef, type, metaName, metaContent;
};
struct PLANNINGMETADATA {
  std::wstring xmlns, assignId, creationDate, lastUpdate, version, load;
  std::vector<PLANNINGPROPERTIES> properties;
  std::vector<PLANNINGMATERIAL> materials;
};
