// The element readers of a clip's non-real-time XML that the effects use (see RapidxmlParser).
#pragma once

#include <string>

#include "arvo/metadata/xml/RapidxmlParser.h"

// "VideoLayout": picture size.
class VideoLayoutParser : public RapidxmlParser {
 public:
  VideoLayoutParser();
  ~VideoLayoutParser() override;
  std::string elementName() const override;
  int getWidth() const;
  int getHeight() const;

 private:
  const std::string m_elementName{"VideoLayout"};
  const std::string m_pixel{"pixel"};
  const std::string m_numOfVerticalLine{"numOfVerticalLine"};
  const std::string m_aspectRatio{"aspectRatio"};
};

// "VideoFrame": codec and frame rates.
class VideoFrameParser : public RapidxmlParser {
 public:
  VideoFrameParser();
  ~VideoFrameParser() override;
  std::string elementName() const override;
  std::string getFormat() const;
  int getFormatFps() const;
  // The codec names the raw recording format ("Q-RVN" in any letter case).
  bool isQRVN() const;

 private:
  const std::string m_elementName{"VideoFrame"};
  const std::string m_videoCodec{"videoCodec"};
  const std::string m_captureFps{"captureFps"};
  const std::string m_formatFps{"formatFps"};
};

// "Device": the camera.
class CameraElementParser : public RapidxmlParser {
 public:
  CameraElementParser();
  ~CameraElementParser() override;
  std::string elementName() const override;
  std::string getManufacturer() const;
  std::string getModelName() const;

 private:
  const std::string m_elementName{"Device"};
  const std::string m_manufacturer{"manufacturer"};
  const std::string m_modelName{"modelName"};
  const std::string m_serialNo{"serialNo"};
};

// "Lens": the lens.
class LensElementParser : public RapidxmlParser {
 public:
  LensElementParser();
  ~LensElementParser() override;
  std::string elementName() const override;
  std::string getModelName() const;

 private:
  const std::string m_elementName{"Lens"};
  const std::string m_modelName{"modelName"};
};

// "TargetMaterial": the clip's flag status.
class TargetMaterialParser : public RapidxmlParser {
 public:
  TargetMaterialParser();
  ~TargetMaterialParser() override;
  std::string elementName() const override;
  // The "status" value, "none" when it is absent or empty.
  std::string getStatus() const;

 private:
  const std::string m_elementName{"TargetMaterial"};
  const std::string m_umidRef{"umidRef"};
  const std::string m_status{"status"};
  const std::string m_description{"Description"};
};

// "Duration": the clip's length in frames.
class DurationParser : public RapidxmlParser {
 public:
  DurationParser();
  ~DurationParser() override;
  std::string elementName() const override;
  int getDuration() const;

 private:
  const std::string m_elementName{"Duration"};
  const std::string m_value{"value"};
};

// "KlvPacket": the first essence mark.
class EssenceMarkParser : public RapidxmlParser {
 public:
  EssenceMarkParser();
  ~EssenceMarkParser() override;
  std::string elementName() const override;
  // The first "KlvPacket" element carries a non-empty "status".
  bool hasMarker() const;

 private:
  const std::string m_elementName{"KlvPacket"};
  const std::string m_key{"key"};
  const std::string m_frameCount{"frameCount"};
  const std::string m_lengthValue{"lengthValue"};
  const std::string m_status{"status"};
};
