#!/usr/bin/env python3
"""Decodes the acquisition metadata test packets on its own and compares with the parser.

Runs the dump program (which prints each test packet in hexadecimal with the parser's view of
it), walks every packet with its own KLV walk and its own table of items, decodes each item with
struct, and checks that the parser agrees: the same sets in the same order, and for every item
of the table the same value, or the property absent when the item is malformed. Items that no
table row knows must appear as dark properties with their bytes.
"""

import argparse
import json
import struct
import subprocess
import sys


def versionless(key):
    """A key without byte 7, the version byte, which takes no part in matching."""
    return key[:7] + key[8:]


SET_NAMES = {
    versionless(bytes.fromhex("060e2b34025301010c02010101010000")): "LensUnitMetadata",
    versionless(bytes.fromhex("060e2b34025301010c02010102010000")): "CameraUnitMetadata",
    versionless(bytes.fromhex("060e2b34025301010c02010106010000")): "ExifGPSMetadata",
    versionless(bytes.fromhex("060e2b34025301010c0201017f010000")): "UserDefinedAcquisitionMetadata",
}
INSTANCE_UID_TAG = 0x3C0A


class Bad(Exception):
    """An item that does not hold a value of its kind."""


def exact(fmt, raw):
    if len(raw) != struct.calcsize(fmt):
        raise Bad(fmt)
    return struct.unpack(fmt, raw)


def u8(raw): return exact(">B", raw)[0]
def boolean(raw): return exact(">B", raw)[0] != 0
def u16(raw): return exact(">H", raw)[0]
def s16(raw): return exact(">h", raw)[0]
def u32(raw): return exact(">I", raw)[0]
def label(raw): return exact(">16s", raw)[0].hex()
def text(raw): return raw.hex()
def rational(raw): return list(exact(">ii", raw))
def exif_rational(raw): return list(exact(">II", raw))


def exif_triple(raw):
    v = exact(">IIIIII", raw)
    return [[v[0], v[1]], [v[2], v[3]], [v[4], v[5]]]


def decimal16(raw):
    (word,) = exact(">H", raw)
    exponent = word >> 12
    if exponent >= 8:
        exponent -= 16
    return [exponent, word & 0x0FFF]


def batch(element_size, decode):
    def read(raw):
        if len(raw) < 8:
            raise Bad("batch header")
        count, length = struct.unpack(">II", raw[:8])
        if length < element_size or len(raw) != 8 + count * length:
            raise Bad("batch body")
        return [decode(raw[8 + i * length: 8 + i * length + element_size]) for i in range(count)]
    return read


def half(raw):
    (v,) = struct.unpack(">H", raw)
    return [v >> 15, (v >> 10) & 0x1F, v & 0x3FF]


# (set, local tag) -> (property, decoder): the items this script checks.
ITEMS = {
    "LensUnitMetadata": {
        0x8000: ("irisInFNumber", u16), 0x8008: ("irisInTNumber", u16),
        0x8009: ("irisRingPosition", u16), 0x8001: ("focusPositionFromImagePlane", decimal16),
        0x8002: ("focusPositionFromFrontLensVertex", decimal16), 0x800A: ("focusRingPosition", u16),
        0x8003: ("macroSetting", boolean), 0x8004: ("lensZoom35mmStillCameraEquivalent", decimal16),
        0x8005: ("lensZoomActualFocalLength", decimal16), 0x800B: ("zoomRingPosition", u16),
        0x800C: ("anamorphicLensSqueezeRatio", u8), 0x800D: ("opticalInversion", u8),
        0x8006: ("opticalExtenderMagnification", u16), 0x8007: ("lensAttributes", text),
    },
    "CameraUnitMetadata": {
        0x8100: ("autoExposureMode", label), 0x8115: ("exposureIndexOfPhotoMeter", u16),
        0x8119: ("exposureIndexOfPhotoMeterInLongInteger", u32),
        0x8101: ("autoFocusSensingAreaSetting", u8), 0x8102: ("colourCorrectionFilterWheelSetting", u8),
        0x8103: ("neutralDensityFilterWheelSetting", u16), 0x811A: ("rotaryShutter", boolean),
        0x811B: ("opticalAntiAliasingFilter", u8), 0x8104: ("imageSensorEffectiveWidth", u16),
        0x8105: ("imageSensorEffectiveHeight", u16), 0x8106: ("captureFrameRate", rational),
        0x8107: ("imageSensorReadoutMode", u8), 0x811C: ("imageSensorDecimationRatio", u8),
        0x811D: ("imageScanDirection", u8), 0x8108: ("shutterSpeedAngle", u32),
        0x8109: ("shutterSpeedTime", rational), 0x810A: ("cameraMasterGainAdjustment", s16),
        0x810B: ("isoSensitivity", u16), 0x811E: ("isoSensitivityInLongInteger", u32),
        0x8118: ("colourMatrix", batch(8, rational)),
        0x810C: ("electricalExtenderMagnification", u16), 0x810D: ("autoWhiteBalanceMode", u8),
        0x810E: ("whiteBalance", u16), 0x811F: ("tintCorrection", s16),
        0x810F: ("cameraMasterBlackLevel", s16), 0x8110: ("cameraKneePoint", u16),
        0x8111: ("cameraKneeSlope", rational), 0x8112: ("cameraLuminanceDynamicRange", u16),
        0x3210: ("captureGammaEquation", label), 0x3219: ("captureColourPrimaries", label),
        0x321A: ("codingEquations", label), 0x8120: ("luminanceCodeRange", u8),
        0x8116: ("gammaForCDL", u8), 0x8121: ("colourForCDL", u8),
        0x8117: ("ascCDL", batch(2, half)), 0x8122: ("acquisitionSettingProcedure", text),
        0x8113: ("cameraSettingFileURI", text), 0x8114: ("cameraAttributes", text),
    },
    "ExifGPSMetadata": {
        0xE021: ("freshnessOfGPSData", u16), 0x8500: ("gpsVersionID", u32),
        0x8501: ("gpsLatitudeRef", u8), 0x8502: ("gpsLatitude", exif_triple),
        0x8503: ("gpsLongitudeRef", u8), 0x8504: ("gpsLongitude", exif_triple),
        0x8505: ("gpsAltitudeRef", u8), 0x8506: ("gpsAltitude", exif_rational),
        0x8507: ("gpsTimeStamp", exif_triple), 0x8508: ("gpsSatellites", text),
        0x8509: ("gpsStatus", u8), 0x850A: ("gpsMeasureMode", u8), 0x850B: ("gpsDOP", exif_rational),
        0x850C: ("gpsSpeedRef", u8), 0x850D: ("gpsSpeed", exif_rational),
        0x850E: ("gpsTrackRef", u8), 0x850F: ("gpsTrack", exif_rational),
        0x8510: ("gpsImageDirectionRef", u8), 0x8511: ("gpsImageDirection", exif_rational),
        0x8512: ("gpsMapDatum", text), 0x851D: ("gpsDateStamp", text),
        0x851E: ("gpsDifferential", u16),
    },
    "UserDefinedAcquisitionMetadata": {
        0xE000: ("udamSetIdentifier", label), 0xE010: ("udamSetVersion", u16),
    },
}


def ber(data, pos):
    first = data[pos]
    if first < 0x80:
        return first, pos + 1
    n = first & 0x7F
    return int.from_bytes(data[pos + 1: pos + 1 + n], "big"), pos + 1 + n


def walk(data):
    """Yields (set name, {tag: bytes}) for each local set, in order; the first tag value wins."""
    pos = 0
    while pos < len(data):
        key = data[pos: pos + 16]
        length, pos = ber(data, pos + 16)
        body, pos = data[pos: pos + length], pos + length
        name = SET_NAMES.get(versionless(key))
        if name is None:
            continue
        items, at = {}, 0
        while at < len(body):
            tag, size = struct.unpack(">HH", body[at: at + 4])
            items.setdefault(tag, body[at + 4: at + 4 + size])
            at += 4 + size
        yield name, items


def dark_key(tag):
    return "9cef38e7d80425c1c3d1%04x9cad11e0" % tag


def check(packet):
    problems, checked = [], 0
    data = bytes.fromhex(packet["hex"])
    ours = list(walk(data))
    theirs = packet["sets"]
    if [n for n, _ in ours] != [s["set"] for s in theirs]:
        return ["%s: sets %s, parser %s" % (packet["name"], [n for n, _ in ours], [s["set"] for s in theirs])], 0
    for (name, items), parsed in zip(ours, theirs):
        table = ITEMS[name]
        where = "%s/%s" % (packet["name"], name)
        uid = items.get(INSTANCE_UID_TAG, bytes(16))
        if parsed["instanceUID"] != uid.hex():
            problems.append("%s instanceUID %s, parser %s" % (where, uid.hex(), parsed["instanceUID"]))
        for tag, raw in items.items():
            if tag == INSTANCE_UID_TAG:
                continue
            if tag not in table:
                got = parsed["dark"].get(dark_key(tag))
                if got != raw.hex():
                    problems.append("%s dark %04X: %s, parser %s" % (where, tag, raw.hex(), got))
                checked += 1
                continue
            prop, decode = table[tag]
            try:
                expected = decode(raw)
            except (Bad, struct.error):
                expected = None
            got = parsed["properties"].get(prop)
            if prop == "udamSetIdentifier" and expected is None:
                expected = "00" * 16  # a bad identifier leaves the zero identifier
            if got != expected:
                problems.append("%s %s (%04X): %r, parser %r" % (where, prop, tag, expected, got))
            checked += 1
        extra = set(parsed["properties"]) - {table[t][0] for t in items if t in table} - {"udamSetIdentifier"}
        if extra:
            problems.append("%s: parser has properties without items: %s" % (where, sorted(extra)))
    return problems, checked


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--dump", required=True, help="the acquisition_dump program")
    args = parser.parse_args()
    out = subprocess.run([args.dump], check=True, capture_output=True, text=True).stdout
    packets = json.loads(out)
    problems, checked = [], 0
    for packet in packets:
        p, n = check(packet)
        problems += p
        checked += n
    for line in problems:
        print("MISMATCH", line)
    print("%d packets, %d items compared" % (len(packets), checked))
    if checked < 80:
        print("too few items compared")
        return 1
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
