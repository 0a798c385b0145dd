#!/usr/bin/env python3
"""Writes the cloud-file fixtures of tests/test_geometry_cloudfile.cpp (run from this folder).

Every file holds the same 12 points (lzf_compressed.pcd is made by make_lzf_fixture.cpp), in the layouts other programs write:
  point k:  x = 0.5 k - 1, y = -0.25 k, z = 0.125 k^2
  normal k: (1, k, -2) / |(1, k, -2)|        colour k: red 20 k, green 255 - 20 k, blue 7 k
PCD files follow what the Point Cloud Library writes: "_" padding fields in binary headers,
packed rgb as a float (binary) or as its integer bits (ascii), and for binary_compressed the
two sizes then LZF data holding one plane per non-padding field.
"""
import math
import struct

N = 12


def point(k):
    return (0.5 * k - 1.0, -0.25 * k, 0.125 * k * k)


def normal(k):
    v = (1.0, float(k), -2.0)
    s = math.sqrt(sum(c * c for c in v))
    return tuple(struct.unpack("<f", struct.pack("<f", c / s))[0] for c in v)


def rgb(k):
    return (20 * k, 255 - 20 * k, 7 * k)


def packed(k):
    r, g, b = rgb(k)
    return (255 << 24) | (r << 16) | (g << 8) | b


def fmt(v):
    return repr(float(v))


def lzf_compress(data):
    out, lit, table, i, n = bytearray(), bytearray(), {}, 0, len(data)

    def flush():
        while lit:
            chunk = lit[:32]
            out.append(len(chunk) - 1)
            out.extend(chunk)
            del lit[:32]

    while i < n:
        if i + 2 < n:
            key = bytes(data[i:i + 3])
            ref = table.get(key)
            table[key] = i
            if ref is not None and i - ref - 1 < 8192:
                length, limit = 3, min(264, n - i)
                while length < limit and data[ref + length] == data[i + length]:
                    length += 1
                flush()
                off, rest = i - ref - 1, length - 2
                if rest < 7:
                    out.append((rest << 5) | (off >> 8))
                else:
                    out.append((7 << 5) | (off >> 8))
                    out.append(rest - 7)
                out.append(off & 255)
                i += length
                continue
        lit.append(data[i])
        i += 1
    flush()
    return bytes(out)


def write_text():
    with open("points.xyz", "w") as f:
        f.write("# 12 points, x y z\n\n")
        for k in range(N):
            sep = "\t" if k % 2 else "  "
            f.write(sep.join(fmt(c) for c in point(k)) + ("   # a comment\n" if k == 3 else "\n"))
    with open("normals.csv", "w", newline="") as f:
        for k in range(N):
            f.write(",".join(fmt(c) for c in point(k) + normal(k)) + "\r\n")
    # CloudCompare's ascii export with a header line: colours and normals, other order.
    with open("cloudcompare.asc", "w") as f:
        f.write("//X,Y,Z,R,G,B,Nx,Ny,Nz\n")
        for k in range(N):
            f.write(",".join([fmt(c) for c in point(k)] + [str(c) for c in rgb(k)] +
                             [fmt(c) for c in normal(k)]) + "\n")
    with open("count.pts", "w") as f:
        f.write("%d\n" % N)
        for k in range(N):
            f.write(" ".join(fmt(c) for c in point(k)) + "\n")


def pcd_header(fields, sizes, types, counts, data):
    return ("# .PCD v0.7 - Point Cloud Data file format\nVERSION 0.7\n"
            "FIELDS %s\nSIZE %s\nTYPE %s\nCOUNT %s\nWIDTH %d\nHEIGHT 1\n"
            "VIEWPOINT 0 0 0 1 0 0 0\nPOINTS %d\nDATA %s\n" %
            (" ".join(fields), " ".join(map(str, sizes)), " ".join(types),
             " ".join(map(str, counts)), N, N, data)).encode()


def write_pcd():
    # pcl::PointXYZRGBNormal as ascii: x y z rgb normal_x normal_y normal_z curvature.
    with open("pcl_ascii.pcd", "wb") as f:
        f.write(pcd_header(["x", "y", "z", "rgb", "normal_x", "normal_y", "normal_z", "curvature"],
                           [4] * 8, ["F"] * 8, [1] * 8, "ascii"))
        for k in range(N):
            f.write((" ".join([fmt(c) for c in point(k)] + [str(packed(k))] +
                              [fmt(c) for c in normal(k)] + ["0"]) + "\n").encode())
    # pcl::PointNormal as binary: x y z _ normal_x normal_y normal_z _ curvature _ (48 bytes).
    with open("pcl_binary.pcd", "wb") as f:
        f.write(pcd_header(["x", "y", "z", "_", "normal_x", "normal_y", "normal_z", "_",
                            "curvature", "_"],
                           [4, 4, 4, 1, 4, 4, 4, 1, 4, 1], ["F", "F", "F", "U", "F", "F", "F", "U",
                                                          "F", "U"],
                           [1, 1, 1, 4, 1, 1, 1, 4, 1, 12], "binary"))
        for k in range(N):
            f.write(struct.pack("<3f", *point(k)) + b"\0" * 4 + struct.pack("<3f", *normal(k)) +
                    b"\0" * 4 + struct.pack("<f", 0.5) + b"\0" * 12)
    # pcl::PointXYZRGBNormal as binary_compressed: planes x, y, z, rgb, normal_x..z, curvature.
    fields = ["x", "y", "z", "_", "rgb", "normal_x", "normal_y", "normal_z", "_", "curvature", "_"]
    with open("pcl_compressed.pcd", "wb") as f:
        f.write(pcd_header(fields, [4, 4, 4, 1, 4, 4, 4, 4, 1, 4, 1],
                           ["F", "F", "F", "U", "F", "F", "F", "F", "U", "F", "U"],
                           [1, 1, 1, 4, 1, 1, 1, 1, 4, 1, 12], "binary_compressed"))
        planes = b"".join(struct.pack("<%df" % N, *[point(k)[c] for k in range(N)]) for c in range(3))
        planes += struct.pack("<%dI" % N, *[packed(k) for k in range(N)])
        planes += b"".join(struct.pack("<%df" % N, *[normal(k)[c] for k in range(N)])
                           for c in range(3))
        planes += struct.pack("<%df" % N, *[0.0] * N)
        data = lzf_compress(planes)
        f.write(struct.pack("<II", len(data), len(planes)) + data)


write_text()
write_pcd()
