"""Checks BMP and JPEG files written from GIF documents with Pillow, an
independent reader.

Usage: check_first_frame.py MANIFEST

Each manifest line is tab-separated:
    bmp  expected.rgb  jpg  width  height  bits
expected.rgb holds width x height pixels of red, green, blue, rows top first.
The BMP must have that many bits per pixel (8-bit ones with a 256-entry
colour table) and exactly those pixels; the JPEG must be a baseline,
three-component JFIF of the same size ("-" instead of a JPEG name: none was
written).

Prints one "FAIL <file>: <reason>" line per problem and "CHECKED <n>" at the
end; the exit status is 0 only when nothing failed.
"""
import struct
import sys

from PIL import Image


def check_bmp(path, expected_path, width, height, bits):
    with open(path, "rb") as f:
        data = f.read()
    if data[:2] != b"BM" or len(data) < 54:
        return "not a BMP file"
    header_size, bmp_width, bmp_height, _planes, bit_count = struct.unpack_from("<IiiHH", data, 14)
    colors_used = struct.unpack_from("<I", data, 46)[0]
    if header_size != 40:
        return "information header of %d bytes" % header_size
    if (bmp_width, abs(bmp_height)) != (width, height):
        return "size %dx%d, expected %dx%d" % (bmp_width, abs(bmp_height), width, height)
    if bit_count != bits:
        return "%d bits per pixel, expected %d" % (bit_count, bits)
    if bits == 8 and colors_used != 256:
        return "%d colour table entries, expected 256" % colors_used
    if bits == 32 and colors_used != 0:
        return "a colour table of %d entries at 32 bits" % colors_used
    with Image.open(path) as im:
        actual = im.convert("RGB").tobytes()
    with open(expected_path, "rb") as f:
        expected = f.read()
    if len(expected) != width * height * 3:
        return "expected dump has %d bytes" % len(expected)
    if actual != expected:
        for i in range(0, len(expected), 3):
            if actual[i:i + 3] != expected[i:i + 3]:
                pixel = i // 3
                return "pixel (%d, %d) is %s, expected %s" % (
                    pixel % width, pixel // width, tuple(actual[i:i + 3]), tuple(expected[i:i + 3]))
    return None


def check_jpeg(path, width, height):
    with open(path, "rb") as f:
        data = f.read()
    if data[:2] != b"\xff\xd8":
        return "no start-of-image marker"
    if data[6:11] != b"JFIF\x00":
        return "no JFIF header"
    # The first frame header must be SOF0 (baseline).
    pos = 2
    while pos + 4 <= len(data):
        if data[pos] != 0xFF:
            return "marker expected at %d" % pos
        marker = data[pos + 1]
        length = struct.unpack_from(">H", data, pos + 2)[0]
        if 0xC0 <= marker <= 0xCF and marker not in (0xC4, 0xC8, 0xCC):
            if marker != 0xC0:
                return "frame marker FF%02X, not baseline" % marker
            components = data[pos + 9]
            if components != 3:
                return "%d components" % components
            break
        pos += 2 + length
    else:
        return "no frame header"
    with Image.open(path) as im:
        im.load()
        if im.format != "JPEG" or im.mode != "RGB":
            return "decoded as %s %s" % (im.format, im.mode)
        if im.size != (width, height):
            return "decoded size %s, expected %dx%d" % (im.size, width, height)
    return None


def main():
    failures = 0
    checked = 0
    with open(sys.argv[1]) as manifest:
        for line in manifest:
            line = line.rstrip("\n")
            if not line:
                continue
            bmp, expected, jpg, width, height, bits = line.split("\t")
            width, height, bits = int(width), int(height), int(bits)
            checks = [(bmp, lambda: check_bmp(bmp, expected, width, height, bits))]
            if jpg != "-":
                checks.append((jpg, lambda: check_jpeg(jpg, width, height)))
            for path, check in checks:
                try:
                    reason = check()
                except Exception as error:  # a file Pillow cannot read
                    reason = "unreadable: %s" % error
                if reason:
                    failures += 1
                    print("FAIL %s: %s" % (path, reason))
            checked += 1
    print("CHECKED %d" % checked)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
