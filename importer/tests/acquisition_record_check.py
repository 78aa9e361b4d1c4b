#!/usr/bin/env python3
"""Checks the acquisition record reader against Python: the committed fixture must be what
make_acquisition_record.py writes and be accepted by xmllint; ElementTree reads its groups and
items, struct.pack gives the bytes of each dark property and the expected camera and lens values,
and nrt_acquisition_dump must print exactly those."""
import argparse
import os
import struct
import subprocess
import sys
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures"))
import make_acquisition_record  # noqa: E402

LABELS = {  # the names the fixture uses, by table
    "gamma": {"rec709": "060e2b34040101010401010101020000"},
    "gamma-name": {"ITU-R BT.709-5": "060e2b34040101010401010101020000"},
    "primaries": {"rec2020": "060e2b340401010d0401010103040000"},
    "coding": {"rec709": "060e2b34040101010401010102020000"},
}
Q47 = "966908004678031c20500000f0c01181"
COOKE = "966908004678031c204f0001f0c01181"


def key(a, b):
    return (bytes.fromhex("9cef38e7d80425c1c3d1") + bytes([a, b]) + bytes.fromhex("9cad11e0")).hex()


def local(tag):
    return tag.rsplit("}", 1)[-1]


def uint(text, bits):
    if not text.strip().isdigit():
        raise ValueError(text)
    value = int(text)
    if value >= 1 << bits:
        raise ValueError(text)
    return value


def label(text, table=None):
    if table and text in LABELS[table]:
        return LABELS[table][text]
    if len(text) not in (32, 33):
        raise ValueError(text)
    return bytes.fromhex(text[:32]).hex()


def ratio(text, sep):
    if sep not in text:
        raise ValueError(text)
    a, b = text.split(sep, 1)
    return struct.pack(">II", uint(a, 32), uint(b, 32)).hex()


def hex16(text):
    value = int(text, 16)
    if value > 0xFFFF:
        raise ValueError(text)
    return struct.pack(">H", value).hex()


def shutter(text):
    return struct.pack("B", {"ON": 1, "OFF": 0}[text]).hex()


CAMERA = {
    "ExposureIndexOfPhotoMeter": ("ExposureIndexOfPhotoMeterInLongInteger", lambda v: str(uint(v, 32))),
    "NeutralDensityFilterWheelSetting": ("NeutralDensityFilterWheelSetting", lambda v: str(uint(v, 16))),
    "ImageSensorReadoutMode": ("ImageSensorReadoutMode", lambda v: str(
        {"InterlacedField": 0, "InterlacedFrame": 1, "ProgressiveFrame": 2, "UndefinedMethod": 255}.get(v)
        if v in ("InterlacedField", "InterlacedFrame", "ProgressiveFrame", "UndefinedMethod") else uint(v, 8))),
    "ShutterSpeedAngle": ("ShutterSpeedAngle", lambda v: str(uint(v, 32))),
    "ISOSensitivity": ("IsoSensitivityInLongInteger", lambda v: str(uint(v, 32))),
    "WhiteBalance": ("WhiteBalance", lambda v: str(uint(v, 16))),
    "TintCorrection": ("TintCorrection", lambda v: str(struct.unpack(">h", struct.pack(">h", int(v)))[0])),
    "CaptureGammaEquation": ("CaptureGammaEquation", lambda v: label(v, "gamma")),
    "GammaForCDL": ("GammaForCDL", lambda v: "255" if v == "Undefined" else str(uint(v, 8))),
    "CameraAttributes": ("CameraAttributes", lambda v: v.encode("utf-8").hex()),
    "CaptureColorPrimaries": ("CaptureColourPrimaries", lambda v: label(v, "primaries")),
    "CodingEquations": ("CodingEquations", lambda v: label(v, "coding")),
}
Q47_ITEMS = {
    "EffectiveMarkerCoverage": (0x01, lambda v: ratio(v, "/")),
    "EffectiveMarkerAspectRatio": (0x02, lambda v: ratio(v, ":")),
    "CameraProcessDiscriminationCode": (0x03, hex16),
    "RotaryShutterMode": (0x04, shutter),
    "RawBlackCodeValue": (0x05, lambda v: struct.pack(">H", uint(v, 16)).hex()),
    "RawGrayCodeValue": (0x06, lambda v: struct.pack(">H", uint(v, 16)).hex()),
    "RawWhiteCodeValue": (0x07, lambda v: struct.pack(">H", uint(v, 16)).hex()),
    "MonitoringCharacteristics": (0x08, lambda v: label(v, "gamma-name")),
    "MonitoringDescriptions": (0x09, lambda v: v.encode("utf-8").hex()),
    "MonitoringBaseCurve": (0x0B, lambda v: label(v, "gamma-name")),
}


def expected(path):
    root = ET.parse(path).getroot()
    record = next(e for e in root if local(e.tag) == "AcquisitionRecord")
    camera, lens, udams = None, None, []
    for group in record:
        kind = group.get("name")
        items = [(i.get("name"), i.get("value")) for i in group if local(i.tag) == "Item"]
        items = [(n, v) for n, v in items if n is not None and v is not None]
        if kind == "CameraUnitMetadataSet":
            camera = {} if camera is None else camera
            try:
                for name, value in items:
                    if name in CAMERA:
                        prop, convert = CAMERA[name]
                        if name == "TintCorrection" and not -32768 <= int(value) <= 32767:
                            raise ValueError(value)
                        camera[prop] = convert(value)
            except (ValueError, KeyError):
                pass
        elif kind == "LensUnitMetadataSet":
            lens = dict(n_v for n_v in items if n_v[0] == "LensAttributes")
        elif kind in ("ArvoQ47CameraMetadataSet", "CookeProtocolLensMetadataSet"):
            props = {}
            udams.append((Q47 if kind.startswith("Arvo") else COOKE, props))
            try:
                for name, value in items:
                    if kind.startswith("Arvo") and name in Q47_ITEMS:
                        code, convert = Q47_ITEMS[name]
                        props[key(0xE1, code)] = convert(value)
                    elif kind.startswith("Cooke") and name == "EffectiveMarkerCoverage":
                        props[key(0x80, 0x07)] = value.encode("utf-8").hex()
            except (ValueError, KeyError):
                pass
    lines = []
    for prop, _ in CAMERA.values():
        if camera is not None and prop in camera:
            lines.append("camera\t%s\t%s" % (prop, camera[prop]))
    if lens is not None:
        text = lens.get("LensAttributes")
        lines.append("lens\tLensAttributes\t%s" % (text.encode("utf-8").hex() if text is not None else "-"))
    for index, (identifier, props) in enumerate(udams):
        lines.append("udam\t%d\t%s\t-\t-" % (index, identifier))
        for k in sorted(props):
            lines.append("udam\t%d\t%s\t%s\t%s" % (index, identifier, k, props[k]))
    return lines


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dump", required=True)
    parser.add_argument("--fixture", required=True)
    parser.add_argument("--workdir", required=True)
    args = parser.parse_args()
    os.makedirs(args.workdir, exist_ok=True)
    fresh = os.path.join(args.workdir, "acquisition_record.xml")
    with open(fresh, "w", encoding="utf-8") as f:
        f.write(make_acquisition_record.document())
    with open(fresh, "rb") as a, open(args.fixture, "rb") as b:
        if a.read() != b.read():
            sys.exit("the committed fixture is not what make_acquisition_record.py writes")
    subprocess.run(["xmllint", "--noout", args.fixture], check=True)
    want = expected(args.fixture)
    run = subprocess.run([args.dump, args.fixture], capture_output=True, timeout=60, check=True)
    got = run.stdout.decode().splitlines()
    if got != want:
        sys.exit("acquisition sets differ\n got  %s\n want %s" % ("\n      ".join(got), "\n      ".join(want)))
    print("acquisition sets agree (%d lines)" % len(got))


if __name__ == "__main__":
    main()
