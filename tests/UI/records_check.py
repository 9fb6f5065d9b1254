#!/usr/bin/python3
"""Decodes UI records with Python's struct module, independently of the C++
readers, and prints their fields one per line as key=value.

Usage: records_check.py frame FILE | glyph FILE | widget FILE

frame: a frame record of any version 1 to 5 (tag 325); glyph: a glyph
record of version 3 (tag 315); widget: a widget base record of version 5
(tag 300) with its bindings (tag 326), its frame and its children, each a
class record (type id, version 1, then a base record; a Label, 307, of
version 2 with its text, multi-line and label type first; a Panel, 303, of
version 2 with its scroll flags, texture and glyph first; a Button, 301, of
version 1 with its text, type, closeWindow, icons and value first; a
Colorbox, 311, of version 1 with its colour first; a ButtonPanel, 312, of
version 1 with its type, value and hovered bytes first; a Graph, 335, of
version 1 with its maxValue, maxBars and barFill first);
a Slider, 309, of version 2 with its type, scalars, integer flag, range,
sizes, showValue and five optional colours first; a Vectorbox, 308, of
version 4 with its scalars, integer flag, value, inputs padding and mode and
decimals first) printed indented. Floats print with repr, so equal floats
print alike. Exits 1 on a wrong tag, an unknown version or bytes left over.
"""
import struct
import sys


class Reader:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def take(self, fmt):
        values = struct.unpack_from("<" + fmt, self.data, self.pos)
        self.pos += struct.calcsize("<" + fmt)
        return values

    def packed_string(self):
        (n,) = self.take("B")
        if n == 0xFF:
            (n,) = self.take("I")
        text = self.data[self.pos:self.pos + n]
        self.pos += n
        return text.decode("utf-8")


def floats(values):
    return ",".join(repr(v) for v in values)


def frame(r, out):
    tag, version = r.take("HH")
    if tag != 325 or not 1 <= version <= 5:
        return False
    out.append("version=%d" % version)
    out.append("pos=" + floats(r.take("ff")))
    out.append("posType=%d" % r.take("B"))
    out.append("size=" + floats(r.take("ff")))
    out.append("sizeType=%d,%d" % r.take("BB"))
    out.append("padding=" + floats(r.take("ff")))
    out.append("paddingMode=%d" % r.take("B"))
    out.append("margin=" + floats(r.take("ff")))
    out.append("marginMode=%d" % r.take("B"))
    out.append("endLine=%d" % r.take("B"))
    if version >= 2:
        out.append("gap=" + floats(r.take("ff")))
    if version >= 3:
        out.append("align=%d,%d,%d" % r.take("BBB"))
    if version >= 4:
        out.append("borderWidth=" + floats(r.take("f")))
    if version >= 5:
        out.append("cornerShape=" + floats(r.take("ffff")))
    return True


def glyph(r, out):
    tag, version = r.take("HH")
    if tag != 315 or version != 3:
        return False
    out.append("name=" + r.packed_string())
    out.append("size=%d,%d" % r.take("ii"))
    out.append("texCoords=" + floats(r.take("ffff")))
    out.append("bearing=" + floats(r.take("ff")))
    out.append("advance=" + floats(r.take("f")))
    out.append("descendY=" + floats(r.take("f")))
    out.append("codePoint=%d" % r.take("i"))
    out.append("mode=%d" % r.take("B"))
    out.append("pxRange=" + floats(r.take("f")))
    return True


def peek_u16(r):
    return struct.unpack_from("<H", r.data, r.pos)[0]


def asset_link(r):
    tag, version = r.take("HH")
    if tag != 136 or version != 1:
        return None
    guid = r.data[r.pos:r.pos + 16].hex()
    r.pos += 16
    (asset_type,) = r.take("H")
    return "%s,%d,%s" % (guid, asset_type, r.packed_string())


def window(r, out):
    """A window record (tag 302, version 6) and then its widget record."""
    tag, version = r.take("HH")
    if tag != 302 or version != 6:
        return False
    link = asset_link(r)
    if link is None:
        return False
    out.append("window luaFile=" + link)
    out.append("window text=" + r.packed_string())
    out.append("window icon=" + r.packed_string())
    out.append("window flags=" + ",".join(str(b) for b in r.take("8B")))
    (count,) = r.take("I")
    for _ in range(count):
        name = r.packed_string()
        link = asset_link(r)
        if link is None:
            return False
        out.append("window asset=%s,%s" % (name, link))
    return widget(r, out)


def panel_fields(r, out, indent):
    scroll_x, scroll_y, has_texture = r.take("BBB")
    out.append(indent + "scroll=%d,%d" % (scroll_x, scroll_y))
    if has_texture:
        tag, version = r.take("HH")
        if tag != 324 or version != 3:
            return False
        (mode,) = r.take("B")
        link = asset_link(r)
        if link is None:
            return False
        out.append(indent + "texture=%d,%s" % (mode, link))
    out.append(indent + "glyph=" + r.packed_string())
    out.append(indent + "glyphScaleMode=%d" % r.take("B"))
    return True


def slider_fields(r, out, indent):
    out.append(indent + "sliderType,scalars,integer=%d,%d,%d" % r.take("BBB"))
    out.append(indent + "range=" + floats(r.take("ff")))
    out.append(indent + "sizes=" + floats(r.take("ffff")))
    out.append(indent + "showValue=%d" % r.take("B"))
    for name in ("track", "fill", "thumb", "thumbBorder", "hover"):
        is_set, red, green, blue, alpha = r.take("BBBBB")
        if is_set:
            out.append(indent + "%sColor=%d,%d,%d,%d" % (name, red, green, blue, alpha))


def widget(r, out, indent=""):
    if not indent and peek_u16(r) == 302:
        return window(r, out)
    tag, version = r.take("HH")
    if tag != 300 or version != 5:
        return False
    out.append(indent + "name=" + r.packed_string())
    out.append(indent + "flags=%d,%d,%d" % r.take("BBB"))
    out.append(indent + "intVar=%d" % r.take("q"))
    out.append(indent + "showNoValue,bgFrame=%d,%d" % r.take("BB"))
    out.append(indent + "fontSize=" + floats(r.take("f")))
    out.append(indent + "fontBold=%d" % r.take("B"))
    out.append(indent + "fontName=" + r.packed_string())
    while peek_u16(r) != 0:
        tag, version = r.take("HH")
        if tag != 326 or version != 1:
            return False
        (event,) = r.take("B")
        out.append(indent + "binding=%d,%s" % (event, r.packed_string()))
    r.take("H")
    frame_lines = []
    if not frame(r, frame_lines):
        return False
    out.append(indent + "frame=" + ";".join(frame_lines))
    out.append(indent + "rounding=" + floats(r.take("f")))
    out.append(indent + "roundingMode=%d" % r.take("B"))
    out.append(indent + "tooltip=" + r.packed_string())
    out.append(indent + "dragHighlight=%d" % r.take("B"))
    while peek_u16(r) != 0:
        type_id, class_version = r.take("HH")
        out.append(indent + "child=%d,%d" % (type_id, class_version))
        if type_id == 307 and class_version == 2:
            out.append(indent + "  text=" + r.packed_string())
            out.append(indent + "  multiLine=%d" % r.take("B"))
            out.append(indent + "  labelType=%d" % r.take("B"))
        elif type_id == 303 and class_version == 2:
            if not panel_fields(r, out, indent + "  "):
                return False
        elif type_id == 301 and class_version == 1:
            out.append(indent + "  text=" + r.packed_string())
            out.append(indent + "  buttonType,closeWindow=%d,%d" % r.take("BB"))
            out.append(indent + "  icons=%s,%s" % (r.packed_string(), r.packed_string()))
            out.append(indent + "  value=%d" % r.take("B"))
        elif type_id == 311 and class_version == 1:
            out.append(indent + "  color=" + floats(r.take("ffff")))
        elif type_id == 312 and class_version == 1:
            out.append(indent + "  buttonType,value,hovered=%d,%d,%d" % r.take("BBB"))
        elif type_id == 335 and class_version == 1:
            (max_value,) = r.take("f")
            (max_bars,) = r.take("i")
            (bar_fill,) = r.take("f")
            out.append(indent + "  maxValue,maxBars,barFill=%s,%d,%s" % (repr(max_value), max_bars, repr(bar_fill)))
        elif type_id == 308 and class_version == 4:
            out.append(indent + "  scalars,integer=%d,%d" % r.take("BB"))
            out.append(indent + "  value=" + floats(r.take("ffff")))
            out.append(indent + "  inputsPadding=" + floats(r.take("ff")))
            out.append(indent + "  inputsPaddingMode,decimals=%d,%d" % r.take("Bb"))
        elif type_id == 309 and class_version == 2:
            slider_fields(r, out, indent + "  ")
        elif class_version != 1:
            return False
        if not widget(r, out, indent + "  "):
            return False
    r.take("H")
    return True


def main():
    kind, path = sys.argv[1], sys.argv[2]
    with open(path, "rb") as f:
        r = Reader(f.read())
    out = []
    if not {"frame": frame, "glyph": glyph, "widget": widget}[kind](r, out) or r.pos != len(r.data):
        print("bad record")
        return 1
    print("\n".join(out))
    return 0


if __name__ == "__main__":
    sys.exit(main())
