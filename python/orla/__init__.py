"""ORLA on NumPy arrays: sharp edges of 3D point clouds.

    import orla
    cloud = orla.read_cloud("scan.xyz")                 # PLY, XYZ-like text or PCD
    normals = cloud.normals if cloud.normals is not None else orla.estimate_normals(cloud.points)
    classes, scores = orla.classify(cloud.points, normals, scores=True)
    orla.write_ply("edges.ply", cloud.points, normals, classes=classes, edge_scores=scores[:, 1])

Points and normals are (n, 3) arrays; float32 in C order is used as it is, anything else is
converted once. Results are NumPy arrays that own what the library computed. Every call releases
the interpreter lock while it works, so other Python threads run meanwhile; Ctrl-C stops a
classification on the main thread (KeyboardInterrupt) within a fraction of a second once its
descriptors are being computed. A file or cloud the library cannot work with raises orla.Error
with the library's message; wrong arguments raise ValueError. What a classification changed
about the normals given (re-oriented, estimated instead), and a cloud made of walls thinner than
its neighbourhoods, are said as warnings of orla.InputWarning, a UserWarning. The library's
progress lines are not printed; set_verbose(True) prints them on standard output (what its
programs show with --verbose).
"""
import collections
import os

import numpy as np

from . import _orla, _paths
from ._orla import Error, InputWarning

__all__ = ["Cloud", "Classifier", "Error", "InputWarning", "NOISY_ABOVE", "classify", "denoise",
           "descriptors", "estimate_normals", "noise_level", "read_cloud", "read_ply", "set_verbose",
           "write_ply", "networks_dir"]

# A cloud read from a file: points (n, 3), normals (n, 3) or None, colours (n, 4) RGBA in 0..1
# or None, all float32; format is "PLY", "XYZ" or "PCD".
Cloud = collections.namedtuple("Cloud", "points normals colors format")


def set_verbose(on=True):
    """Prints the library's progress lines on standard output (True) or not (False, the default)."""
    _orla.set_verbose(bool(on))


def networks_dir():
    """The folder of the shipped networks ("default", "2c", "abc", "users", "users-fast", "users-cad") this package uses."""
    path = _paths.NETWORKS
    if not os.path.isabs(path):
        path = os.path.join(os.path.dirname(os.path.abspath(__file__)), path)
    return os.path.normpath(path)


def read_ply(path):
    """Reads a PLY file (ascii or binary): a Cloud."""
    return Cloud(*_orla.read_cloud(os.fspath(path), True))


def read_cloud(path):
    """Reads a PLY, XYZ-like text (x y z [nx ny nz]) or PCD file, chosen by extension or content."""
    return Cloud(*_orla.read_cloud(os.fspath(path), False))


def write_ply(path, points, normals=None, colors=None, classes=None, edge_scores=None,
              binary=True):
    """Writes a PLY file, replacing `path` whole or not at all.

    colors: (n, 3) or (n, 4), uint8 0..255 or floating 0..1. classes: one per point, written as
    the vertex property "class"; edge_scores: one per point (with classes), as "edge_score".
    """
    if colors is not None:
        colors = np.asarray(colors)
        if colors.ndim != 2 or colors.shape[1] not in (3, 4):
            raise ValueError("colors: an (n, 3) or (n, 4) array expected")
        scale = 255.0 if colors.dtype == np.uint8 else 1.0
        colors = colors.astype(np.float32) / np.float32(scale)
        if colors.shape[1] == 3:
            colors = np.hstack([colors, np.ones((colors.shape[0], 1), np.float32)])
    _orla.write_ply(os.fspath(path), points, normals, colors, classes, edge_scores, bool(binary))


def estimate_normals(points, neighbours=None, threads=0):
    """Oriented normals (n, 3) for points (n, 3): a plane fit over the nearest neighbours, one
    orientation per connected piece, turned outward. neighbours: the k of the plane fit (3 to
    64); None: 16, or 6 on a clean cloud (a quarter of the 6-neighbour fits with a residual
    small against their radius), as orla-classify does. Near creases each point takes the
    plane of a nearby fit that lies on its own face: on a clean cloud the flattest one passing
    closest to it, on a noisy cloud the one most of its neighbours lie close to, refitted over
    them."""
    return _orla.estimate_normals(points, None if neighbours is None else int(neighbours),
                                  int(threads))


NOISY_ABOVE = _orla.NOISY_ABOVE
"""The noise_level above which classify denoises a cloud by default (denoise="auto")."""


def noise_level(points, normals, threads=0):
    """How far the points scatter off the surface their normals describe, as a fraction of the
    distance to the 16th neighbour (median over up to 65 536 evenly spaced points): about 0 on a
    clean sampling, flat or curved; classify denoises a cloud above NOISY_ABOVE."""
    return _orla.noise_level(points, normals, int(threads))


def denoise(points, normals, threads=0):
    """The points (n, 3) moved along their normals as classify denoises them: each by a
    weighted mean of its neighbours' offsets, neighbours on the other side of a crease left
    out, so that faces lose their noise and edges stay sharp. A new float32 array; the normals
    are made of unit length for the filter and must be oriented consistently."""
    return _orla.denoise(points, normals, int(threads))


def descriptors(points, normals, scales=16, max_scale=0.1, features=range(6), threads=0):
    """The multi-scale descriptors of every point: an (n, scales * len(features)) float32 array,
    column s * len(features) + k holding feature features[k] at scale s; the largest scale is
    max_scale times the bounding-box diagonal. threads 0 uses every core."""
    return _orla.descriptors(points, normals, int(scales), float(max_scale),
                             [int(f) for f in features], int(threads))


class Classifier:
    """A loaded network ("default", "2c", "abc", "users", "users-fast", "users-cad" or a network file), reused for many clouds.

    Classifiers may be made, and one classifier used, on several threads at once."""

    def __init__(self, network="users"):
        self._c = _orla.Classifier(os.fspath(network), networks_dir())

    @property
    def network_file(self):
        return self._c.network_file + ".net"

    @property
    def class_count(self):
        return self._c.class_count

    @property
    def parameters(self):
        """(scales, max_scale, features) of the descriptors the network takes."""
        return self._c.parameters

    @property
    def edge_threshold(self):
        """The edge threshold the network carries (0.0: none, the larger score decides)."""
        return self._c.edge_threshold

    def classify(self, points, normals=None, scores=False, threads=0, memory=0,
                 non_finite="refuse", threshold=None, denoise="auto", normals_mode="auto"):
        """The class of every point as an int8 array (0 non-edge, 1 edge, 2 next to an edge for
        three-class networks); with scores=True also the network's (n, classes) scores. Without
        normals they are estimated. memory: budget in bytes (0: half of the available memory).

        normals_mode: "auto", the normals given are checked as orla-classify checks a file's:
        re-oriented when neighbouring ones point apart, turned over when they point into the
        solid all over its hull, estimated where one is zero or NaN, and
        estimated for every point when they do not describe the surface, each change said as an
        orla.InputWarning; "keep", used as given (made unit; a zero or NaN one raises
        orla.Error); "estimate", always estimated. A cloud made of walls thinner than its
        neighbourhoods is said to be one (orla.InputWarning) unless normals_mode is "keep".

        non_finite: a point with a NaN or infinite coordinate raises orla.Error naming its index
        ("refuse"), or is left out ("drop"): the other points are classified as if it were not
        there, and it keeps its row with class 0 and zero scores.

        threshold: None, the network's own edge threshold (edge_threshold); 0, the larger score
        decides; a number between 0 and 1, a point of a two-class network is an edge when its
        edge score reaches it.

        denoise: "auto", a noisy cloud is denoised along its normals for its descriptors (edges
        kept sharp); "on", every cloud; "off", none. The points given are not changed."""
        return self._c.classify(points, normals, bool(scores), int(threads), int(memory),
                                str(non_finite), None if threshold is None else float(threshold),
                                str(denoise), str(normals_mode))


def classify(points, normals=None, network="users", scores=False, threads=0,
             non_finite="refuse", threshold=None, denoise="auto", normals_mode="auto"):
    """Classifies every point with a network: see Classifier.classify."""
    return Classifier(network).classify(points, normals, scores=scores, threads=threads,
                                        non_finite=non_finite, threshold=threshold,
                                        denoise=denoise, normals_mode=normals_mode)
