"""The Python module on NumPy arrays: files in and out, normals, descriptors against the
reference matrix, classification against orla-classify, errors and warnings, no copies, the
interpreter lock released, many threads at once, the library's lines kept off standard output.
Run by ctest with PYTHONPATH at the built package and ORLA_TEST_DATA at tests/data."""
import os
import subprocess
import threading
import time
import warnings

import numpy as np
import pytest

import orla

DATA = os.environ.get("ORLA_TEST_DATA", os.path.join(os.path.dirname(__file__), "..", "..",
                                                      "tests", "data"))
CLASSIFY_PROGRAM = os.environ.get("ORLA_CLASSIFY_PROGRAM", "")


def data(*parts):
    return os.path.join(DATA, *parts)


def sphere(n, seed=1):
    rng = np.random.default_rng(seed)
    p = rng.normal(size=(n, 3))
    return (p / np.linalg.norm(p, axis=1, keepdims=True)).astype(np.float32)


def fixture_points(n=12):
    k = np.arange(n, dtype=np.float32)
    return np.stack([0.5 * k - 1, -0.25 * k, 0.125 * k * k], axis=1)


@pytest.mark.parametrize("name, normals, colors, fmt", [
    ("points.xyz", False, False, "XYZ"),
    ("normals.csv", True, False, "XYZ"),
    ("pcl_ascii.pcd", True, True, "PCD"),
    ("pcl_compressed.pcd", True, True, "PCD"),
])
def test_read_cloud_formats(name, normals, colors, fmt):
    cloud = orla.read_cloud(data("cloud", name))
    assert cloud.format == fmt
    assert cloud.points.dtype == np.float32 and cloud.points.shape == (12, 3)
    np.testing.assert_allclose(cloud.points, fixture_points(), atol=1e-6)
    assert (cloud.normals is not None) == normals
    assert (cloud.colors is not None) == colors
    if colors:
        assert cloud.colors.shape == (12, 4)
        np.testing.assert_allclose(cloud.colors[:, 0], 20 * np.arange(12) / 255, atol=1e-6)


def test_read_ply_and_round_trip_with_classes(tmp_path):
    cloud = orla.read_ply(data("descriptors", "box2k.ply"))
    assert cloud.format == "PLY" and cloud.points.shape == (2000, 3)
    assert cloud.normals.shape == (2000, 3)
    classes = (np.arange(2000) % 3).astype(np.int8)
    scores = np.linspace(0, 1, 2000, dtype=np.float32)
    colors = np.zeros((2000, 3), np.uint8)
    colors[:, 0] = 255
    out = tmp_path / "round.ply"
    orla.write_ply(out, cloud.points, cloud.normals, colors=colors, classes=classes,
                   edge_scores=scores)
    back = orla.read_ply(out)
    np.testing.assert_array_equal(back.points, cloud.points)
    np.testing.assert_array_equal(back.normals, cloud.normals)
    np.testing.assert_allclose(back.colors, np.tile([1.0, 0.0, 0.0, 1.0], (2000, 1)))
    header = out.read_bytes()[:400].decode("ascii", "replace")
    assert "property uchar class\nproperty float edge_score\nend_header" in header
    # float64 input, ascii output, no normals
    ascii_out = tmp_path / "plain.ply"
    orla.write_ply(ascii_out, cloud.points.astype(np.float64), binary=False)
    assert ascii_out.read_bytes().startswith(b"ply\nformat ascii 1.0\n")
    np.testing.assert_array_equal(orla.read_ply(ascii_out).points, cloud.points)


def test_outputs_own_their_buffers():
    cloud = orla.read_cloud(data("cloud", "normals.csv"))
    for a in (cloud.points, cloud.normals):
        assert not a.flags["OWNDATA"] and a.base is not None  # the library's buffer, kept alive
        assert a.flags["C_CONTIGUOUS"] and a.flags["WRITEABLE"]
    d = orla.descriptors(cloud.points, cloud.normals, scales=2, features=[0])
    assert d.base is not None and d.flags["C_CONTIGUOUS"]


def test_errors_carry_the_library_message(tmp_path):
    with pytest.raises(orla.Error, match="missing.xyz: No such file or directory"):
        orla.read_cloud(tmp_path / "missing.xyz")
    bad = tmp_path / "bad.xyz"
    bad.write_text("1 2 3\n1 2 x\n")
    with pytest.raises(orla.Error, match=r"bad.xyz:2: 'x' is not a number"):
        orla.read_cloud(bad)
    with pytest.raises(orla.Error, match="no vertex element"):
        orla.read_ply(data("geometry", "no_vertex.ply"))
    with pytest.raises(orla.Error, match="cannot|No such"):
        orla.write_ply(tmp_path / "no" / "dir.ply", fixture_points())
    assert issubclass(orla.Error, RuntimeError)


@pytest.mark.parametrize("call", [
    lambda: orla.estimate_normals(np.zeros((5, 2), np.float32)),
    lambda: orla.estimate_normals(sphere(100), neighbours=0),
    lambda: orla.estimate_normals(sphere(100), neighbours=65),
    lambda: orla.descriptors(fixture_points(), np.zeros((11, 3))),
    lambda: orla.descriptors(fixture_points(), fixture_points(), features=[28]),
    lambda: orla.descriptors(fixture_points(), fixture_points(), scales=0),
    lambda: orla.descriptors(fixture_points(), fixture_points(), threads=-1),
    lambda: orla.write_ply("x.ply", fixture_points(), classes=np.zeros(3, np.int32)),
    lambda: orla.write_ply("x.ply", fixture_points(), colors=np.zeros((12, 5))),
])
def test_wrong_arguments_raise_value_error(call):
    with pytest.raises(ValueError):
        call()


def test_estimate_normals_point_outward():
    p = sphere(3000)
    n = orla.estimate_normals(p)
    assert n.shape == (3000, 3) and n.dtype == np.float32
    np.testing.assert_allclose(np.linalg.norm(n, axis=1), 1, atol=1e-5)
    assert np.mean(np.sum(n * p, axis=1) > 0.95) > 0.99  # in insertion order, outward
    fixed = orla.estimate_normals(p, neighbours=16)  # exactly 16, clean cloud or not
    assert np.mean(np.sum(fixed * p, axis=1) > 0.95) > 0.99


def test_descriptors_match_the_reference_matrix():
    cloud = orla.read_ply(data("descriptors", "box2k.ply"))
    d = orla.descriptors(cloud.points, cloud.normals, scales=4, max_scale=0.1,
                         features=range(28))
    assert d.shape == (2000, 112) and d.dtype == np.float32
    raw = open(data("descriptors", "box2k_s4_all.gls"), "rb").read()
    ref = np.frombuffer(raw[len(raw) - d.size * 4:], dtype="<f4").reshape(d.shape)
    share = np.mean(np.abs(d - ref) <= 1e-4 * (1 + np.abs(ref)))
    assert share >= 0.999
    one = orla.descriptors(cloud.points, cloud.normals, scales=4, features=range(28), threads=1)
    np.testing.assert_array_equal(one, d)


def test_descriptors_default_parameters_and_non_contiguous_input():
    cloud = orla.read_ply(data("descriptors", "box2k.ply"))
    wide = np.zeros((2000, 6), np.float64)
    wide[:, :3] = cloud.points
    d = orla.descriptors(wide[:, :3], cloud.normals)  # a strided float64 view: converted once
    assert d.shape == (2000, 96)
    np.testing.assert_array_equal(d, orla.descriptors(cloud.points, cloud.normals))


def test_interpreter_lock_released_while_working():
    p = sphere(20000, seed=3)
    n = orla.estimate_normals(p)
    done = threading.Event()
    result = {}

    def work():
        result["d"] = orla.descriptors(p, n, scales=8, threads=1)
        done.set()

    t = threading.Thread(target=work)
    ticks = 0
    t.start()
    while not done.is_set():
        ticks += 1
    t.join()
    assert result["d"].shape == (20000, 48)
    assert ticks > 1000  # this thread ran while the descriptors were computed


def test_classify_with_scores_and_network_choice():
    cloud = orla.read_ply(data("descriptors", "box2k.ply"))
    c = orla.Classifier("default")
    assert c.class_count == 3 and c.network_file.endswith("VORLAK_binary.net")
    assert c.parameters == (16, pytest.approx(0.1), [0, 1, 2, 3, 4, 5])
    classes, scores = c.classify(cloud.points, cloud.normals, scores=True)
    assert classes.dtype == np.int8 and classes.shape == (2000,)
    assert scores.shape == (2000, 3)
    np.testing.assert_array_equal(classes, np.argmax(scores, axis=1))
    assert set(np.unique(classes)) <= {0, 1, 2} and np.count_nonzero(classes) > 0
    np.testing.assert_array_equal(orla.classify(cloud.points, cloud.normals, network="default"),
                                  classes)
    users = orla.Classifier()  # the network for users' clouds unless told otherwise
    assert users.class_count == 2 and users.network_file.endswith("vorlak_users_ensemble.net")
    assert 0 < users.edge_threshold < 1  # calibrated when it was trained
    assert orla.Classifier("users-cad").network_file.endswith("vorlak_users_spacing.net")
    assert orla.Classifier("users-fast").network_file.endswith("vorlak_users_faceted.net")
    np.testing.assert_array_equal(orla.classify(cloud.points, cloud.normals),
                                  users.classify(cloud.points, cloud.normals))
    two = orla.classify(cloud.points, cloud.normals, network="2c")
    assert set(np.unique(two)) <= {0, 1}
    # an edge threshold decides two-class edges from the same scores
    two_c = orla.Classifier("2c")
    assert two_c.edge_threshold == 0.0
    _, edge_scores = two_c.classify(cloud.points, cloud.normals, scores=True)
    strict = two_c.classify(cloud.points, cloud.normals, threshold=0.9)
    np.testing.assert_array_equal(strict, (edge_scores[:, 1] >= np.float32(0.9)).astype(np.int8))
    np.testing.assert_array_equal(two_c.classify(cloud.points, cloud.normals, threshold=0), two)
    with pytest.raises(ValueError, match="threshold"):
        two_c.classify(cloud.points, cloud.normals, threshold=1.5)
    with pytest.raises(ValueError, match="two-class"):
        c.classify(cloud.points, cloud.normals, threshold=0.5)
    estimated = orla.classify(cloud.points)  # normals estimated
    assert estimated.shape == (2000,)
    with pytest.raises(orla.Error, match="nosuchnet"):
        orla.classify(cloud.points, network="nosuchnet")


def test_classify_checks_the_normals_given_unless_told_to_keep_them():
    cloud = orla.read_ply(data("descriptors", "box2k.ply"))
    c = orla.Classifier("2c")
    plain = c.classify(cloud.points, cloud.normals)
    np.testing.assert_array_equal(c.classify(cloud.points, cloud.normals, normals_mode="keep"),
                                  plain)
    flipped = cloud.normals.copy()
    flipped[::2] *= -1  # half of them turned over: re-oriented (a box's corners either way)
    with pytest.warns(orla.InputWarning, match="re-oriented"):
        assert np.count_nonzero(c.classify(cloud.points, flipped) != plain) <= 20
    assert np.count_nonzero(c.classify(cloud.points, flipped, normals_mode="keep") != plain) > 100
    placeholder = np.tile(np.float32([0, 0, 1]), (len(cloud.points), 1))  # not the surface's
    with pytest.warns(orla.InputWarning, match="do not describe the surface: estimated instead"):
        replaced = c.classify(cloud.points, placeholder)
    np.testing.assert_array_equal(replaced, c.classify(cloud.points))
    holes = cloud.normals.copy()
    holes[7] = 0  # a normal without a direction: estimated for its point
    with pytest.warns(orla.InputWarning, match="1 normal zero or not finite"):
        assert c.classify(cloud.points, holes).shape == (2000,)
    with pytest.raises(orla.Error, match="normal of point 7"):
        c.classify(cloud.points, holes, normals_mode="keep")
    with pytest.raises(orla.Error, match="no normals"):
        c.classify(cloud.points, normals_mode="keep")
    with pytest.raises(ValueError, match="normals_mode"):
        c.classify(cloud.points, cloud.normals, normals_mode="trust")


def test_classify_warns_about_what_it_changed_and_about_thin_walls():
    cloud = orla.read_ply(data("descriptors", "box2k.ply"))
    c = orla.Classifier("2c")
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        c.classify(cloud.points, cloud.normals)  # nothing to say
    flipped = cloud.normals.copy()
    flipped[::2] *= -1
    with pytest.warns(orla.InputWarning, match="re-oriented consistently and outward"):
        c.classify(cloud.points, flipped)
    with warnings.catch_warnings():
        warnings.simplefilter("error", orla.InputWarning)
        with pytest.raises(orla.InputWarning):
            c.classify(cloud.points, flipped)
    # a sheet 0.02 thick, its points about 0.045 apart: the other face among every point's
    # neighbours
    rng = np.random.default_rng(3)
    points = rng.uniform(-1, 1, (4000, 3)).astype(np.float32)
    side = np.where(np.arange(4000) % 2 == 0, 1, -1).astype(np.float32)
    points[:, 2] = 0.01 * side
    normals = np.zeros((4000, 3), np.float32)
    normals[:, 2] = side
    with pytest.warns(orla.InputWarning, match="other face of a thin wall") as said:
        assert c.classify(points, normals).shape == (4000,)
    assert not any("re-oriented" in str(w.message) for w in said)
    assert issubclass(orla.InputWarning, UserWarning)


@pytest.mark.parametrize("with_normals", [True, False])
def test_classify_refuses_or_drops_non_finite_points(with_normals):
    cloud = orla.read_ply(data("descriptors", "box2k.ply"))
    c = orla.Classifier("2c")
    normals = cloud.normals if with_normals else None
    plain, plain_scores = c.classify(cloud.points, normals, scores=True)
    rows = np.array([5, 1001])  # where the inserted points end up
    bad = np.array([[np.nan, 0, 0], [0, np.inf, 0]], np.float32)
    points = np.insert(cloud.points, rows - np.arange(2), bad, axis=0)
    if with_normals:
        normals = np.insert(cloud.normals, rows - np.arange(2), np.zeros((2, 3)), axis=0)
    # the way out is named as this module spells it
    with pytest.raises(orla.Error, match='point 5 has a non-finite coordinate '
                                         r'\(non_finite="drop" leaves such points out\)'):
        c.classify(points, normals)
    classes, scores = c.classify(points, normals, scores=True, non_finite="drop")
    assert classes.shape == (2002,) and scores.shape == (2002, 2)
    np.testing.assert_array_equal(classes[rows], [0, 0])
    np.testing.assert_array_equal(scores[rows], np.zeros((2, 2)))
    np.testing.assert_array_equal(np.delete(classes, rows), plain)
    np.testing.assert_array_equal(np.delete(scores, rows, axis=0), plain_scores)
    np.testing.assert_array_equal(orla.classify(points, normals, network="2c", non_finite="drop"),
                                  classes)
    with pytest.raises(ValueError, match="non_finite"):
        c.classify(points, normals, non_finite="skip")


def test_denoise_and_noise_level():
    cloud = orla.read_ply(data("descriptors", "box2k.ply"))
    clean = orla.noise_level(cloud.points, cloud.normals)
    assert 0 <= clean < orla.NOISY_ABOVE
    rng = np.random.default_rng(4)
    noisy = (cloud.points + rng.normal(0, 0.01, (len(cloud.points), 1)) * cloud.normals)
    noisy = noisy.astype(np.float32)
    given = noisy.copy()
    before = orla.noise_level(noisy, cloud.normals)
    assert before > orla.NOISY_ABOVE
    moved = orla.denoise(noisy, 3 * cloud.normals)  # lengths do not matter
    np.testing.assert_array_equal(noisy, given)
    assert moved.shape == noisy.shape and moved.dtype == np.float32
    assert orla.noise_level(moved, cloud.normals) < before / 3
    # each point moves along its own normal only
    shift = moved - noisy
    np.testing.assert_allclose(np.cross(shift, cloud.normals), 0, atol=1e-5)
    bad = noisy.copy()
    bad[7, 1] = np.nan
    with pytest.raises(ValueError, match="points: row 7 is not finite"):
        orla.denoise(bad, cloud.normals)
    with pytest.raises(ValueError):
        orla.noise_level(noisy, cloud.normals[:5])


def test_classify_denoises_a_noisy_cloud_and_leaves_its_points():
    cloud = orla.read_ply(data("descriptors", "box2k.ply"))
    rng = np.random.default_rng(3)
    points = (cloud.points + rng.normal(0, 0.01, (len(cloud.points), 1)) * cloud.normals)
    points = points.astype(np.float32)
    given = points.copy()
    c = orla.Classifier("2c")
    for mode in ("auto", "on", "off"):
        classes = c.classify(points, cloud.normals, denoise=mode)
        assert classes.shape == (len(points),)
        np.testing.assert_array_equal(points, given)
    with pytest.raises(ValueError, match="denoise"):
        c.classify(points, cloud.normals, denoise="maybe")


@pytest.mark.skipif(not CLASSIFY_PROGRAM, reason="ORLA_CLASSIFY_PROGRAM not given")
def test_classify_agrees_with_the_program(tmp_path):
    ply = data("descriptors", "box4k.ply")
    subprocess.run([CLASSIFY_PROGRAM, ply, "-o", str(tmp_path / "out"), "-q"], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    expected = np.loadtxt(tmp_path / "out.txt", dtype=np.int64)
    cloud = orla.read_ply(ply)
    np.testing.assert_array_equal(orla.classify(cloud.points, cloud.normals), expected)


def test_library_lines_stay_off_the_hosts_output_unless_asked(capfd):
    cloud = orla.read_ply(data("descriptors", "box2k.ply"))
    orla.descriptors(cloud.points, cloud.normals, scales=4)
    assert capfd.readouterr().out == ""
    orla.set_verbose(True)
    try:
        orla.descriptors(cloud.points, cloud.normals, scales=4)
    finally:
        orla.set_verbose(False)
    assert "ORLA - " in capfd.readouterr().out


def test_classifiers_load_and_work_on_many_threads_at_once(tmp_path, capfd):
    # each failure names its own reason, and the library's warnings still reach standard error
    cut = tmp_path / "cut.net"
    cut.write_bytes(b"\xF3\x15\x12\x3B\x01\x00")
    outcomes = []

    def load(k):
        try:
            outcomes.append(orla.Classifier("2c" if k % 2 else str(cut)).class_count)
        except orla.Error as e:
            outcomes.append(str(e))

    threads = [threading.Thread(target=load, args=(k,)) for k in range(16)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert outcomes.count(2) == 8
    reasons = [o for o in outcomes if o != 2]
    assert len(reasons) == 8 and all("cut.net could not be loaded: " in r for r in reasons)
    assert len(set(reasons)) == 1
    # one classifier used by many threads gives each the classes it gives alone
    cloud = orla.read_ply(data("descriptors", "box2k.ply"))
    c = orla.Classifier("2c")
    alone = c.classify(cloud.points, cloud.normals)
    results = [None] * 4

    def classify(k):
        results[k] = c.classify(cloud.points, cloud.normals, threads=2)

    threads = [threading.Thread(target=classify, args=(k,)) for k in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert all(np.array_equal(r, alone) for r in results)
    capfd.readouterr()
    one = np.zeros((1, 3), np.float32)
    orla.classify(one, one + np.float32([0, 0, 1]), network="2c")
    assert "[warning]" in capfd.readouterr().err


def test_ctrl_c_stops_a_classification():
    # SIGALRM stands in for Ctrl-C: its handler raises KeyboardInterrupt as SIGINT's does, from
    # the first alarm after the classification started (every 50 ms).
    import signal
    p = sphere(400000, seed=5)
    classifier = orla.Classifier()
    started = threading.Event()

    def interrupt(signum, frame):
        if started.is_set():
            raise KeyboardInterrupt

    before = signal.signal(signal.SIGALRM, interrupt)
    try:
        signal.setitimer(signal.ITIMER_REAL, 0.05, 0.05)
        with pytest.raises(KeyboardInterrupt):
            started.set()
            t0 = time.monotonic()
            classifier.classify(p, p, threads=1)
    finally:
        elapsed = time.monotonic() - t0
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, before)
    # On one thread the whole classification takes about 25 s here; interrupted, the handler
    # runs within the call and the call ends once the descriptors are asked to stop.
    assert elapsed < 5
    # the classifier works as before
    small = sphere(3000, seed=6)
    assert classifier.classify(small, small).shape == (3000,)
