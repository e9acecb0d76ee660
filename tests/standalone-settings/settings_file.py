"""Reads and edits the standalone program's settings file: an XML properties file whose
"filterState" value is the saved processor state in the framework's own base-64 form
("<byte count>." followed by 6-bit groups, least significant bits first)."""

import struct
import sys
import xml.etree.ElementTree as ET

ALPHABET = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
MAGIC = 0x21324356


def decode(text):
    count, _, chars = text.partition(".")
    bits = 0
    for i, c in enumerate(chars):
        bits |= ALPHABET.index(c) << (6 * i)
    return (bits & ((1 << (8 * int(count))) - 1)).to_bytes(int(count), "little")


def encode(data):
    bits = int.from_bytes(data, "little")
    chars = (len(data) * 8 + 5) // 6
    return "%d.%s" % (len(data), "".join(ALPHABET[(bits >> (6 * i)) & 63] for i in range(chars)))


def state_xml(data):
    magic, length = struct.unpack("<Ii", data[:8])
    if magic != MAGIC or length <= 0:
        sys.exit("the filterState block has no state header")
    return data[8:8 + length].rstrip(b"\0").decode("utf-8")


def state_block(xml_text):
    body = xml_text.encode("utf-8") + b"\0"
    return struct.pack("<Ii", MAGIC, len(body)) + body


def load(path):
    tree = ET.parse(path)
    for value in tree.getroot().iter("VALUE"):
        if value.get("name") == "filterState":
            return tree, value
    sys.exit("no filterState in %s" % path)


def params(xml_text):
    return {p.get("id"): p.get("value") for p in ET.fromstring(xml_text).iter("PARAM")}


def main():
    command, path = sys.argv[1], sys.argv[2]
    tree, value = load(path)

    if command == "set":            # set PATH id=value ...: rewrites filterState with new values
        root = ET.fromstring(state_xml(decode(value.get("val"))))
        wanted = dict(arg.split("=", 1) for arg in sys.argv[3:])
        for p in root.iter("PARAM"):
            if p.get("id") in wanted:
                p.set("value", wanted.pop(p.get("id")))
        if wanted:
            sys.exit("the state names no parameter %s" % ", ".join(wanted))
        value.set("val", encode(state_block(ET.tostring(root, encoding="unicode"))))
        tree.write(path, encoding="UTF-8", xml_declaration=True)
    elif command == "raw":          # raw PATH text: stores text as filterState unchanged
        value.set("val", sys.argv[3])
        tree.write(path, encoding="UTF-8", xml_declaration=True)
    elif command == "get":          # get PATH id ...: prints each parameter's saved value
        saved = params(state_xml(decode(value.get("val"))))
        print(" ".join("%s=%s" % (i, saved.get(i)) for i in sys.argv[3:]))
    else:
        sys.exit("unknown command " + command)


if __name__ == "__main__":
    main()
