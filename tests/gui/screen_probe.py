#!/usr/bin/env python3
"""Reads pixels of a screenshot (binary PPM, as ImageMagick's convert writes it).

screen_probe.py pixel IMG X Y               prints "r g b"
screen_probe.py count IMG X Y W H R G B     prints how many pixels of the area have that colour
screen_probe.py nonwhite IMG X Y W H        prints how many pixels of the area are not white
screen_probe.py outline IMG X Y W H R G B   finds the pixels of that colour in the area; when they
                                            form one rectangle outline exactly one pixel wide, prints
                                            "x y w h" of it (screen coordinates), else fails
"""
import sys


def read_ppm(path):
    with open(path, "rb") as f:
        data = f.read()
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            while data[pos:pos + 1] not in (b"\n", b""):
                pos += 1
            continue
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(data[start:pos])
    if fields[0] != b"P6" or int(fields[3]) != 255:
        sys.exit("not an 8-bit binary PPM: " + path)
    width, height = int(fields[1]), int(fields[2])
    return width, height, data[pos + 1:pos + 1 + width * height * 3]


def main(argv):
    command, path = argv[1], argv[2]
    width, height, rgb = read_ppm(path)
    numbers = [int(v) for v in argv[3:]]

    def at(x, y):
        i = (y * width + x) * 3
        return rgb[i], rgb[i + 1], rgb[i + 2]

    def area(x, y, w, h):
        for yy in range(max(0, y), min(height, y + h)):
            for xx in range(max(0, x), min(width, x + w)):
                yield xx, yy

    if command == "pixel":
        print("%d %d %d" % at(numbers[0], numbers[1]))
    elif command == "count":
        x, y, w, h, r, g, b = numbers
        print(sum(1 for p in area(x, y, w, h) if at(*p) == (r, g, b)))
    elif command == "nonwhite":
        x, y, w, h = numbers
        print(sum(1 for p in area(x, y, w, h) if at(*p) != (255, 255, 255)))
    elif command == "outline":
        x, y, w, h, r, g, b = numbers
        points = {p for p in area(x, y, w, h) if at(*p) == (r, g, b)}
        if not points:
            sys.exit("no pixel of that colour")
        left, right = min(p[0] for p in points), max(p[0] for p in points)
        top, bottom = min(p[1] for p in points), max(p[1] for p in points)
        border = {(xx, top) for xx in range(left, right + 1)} | {(xx, bottom) for xx in range(left, right + 1)} \
            | {(left, yy) for yy in range(top, bottom + 1)} | {(right, yy) for yy in range(top, bottom + 1)}
        if points != border:
            sys.exit("not a one-pixel outline: %d pixels of the colour, %d on the border of (%d, %d)-(%d, %d)"
                     % (len(points), len(points & border), left, top, right, bottom))
        print("%d %d %d %d" % (left, top, right - left + 1, bottom - top + 1))
    else:
        sys.exit("unknown command " + command)


if __name__ == "__main__":
    main(sys.argv)
