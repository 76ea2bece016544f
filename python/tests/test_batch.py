"""pixcodec.batch: pixconvert's batch rules and outputs on a local Dask
cluster, and on a scheduler and two workers of their own, one of which is
killed mid-run."""

import os
import shutil
import signal
import subprocess
import sys
import time

import numpy as np
import pytest
from PIL import Image, ImageCms

import pixcodec
from conftest import pattern, tool


# Made once: a profile made anew carries the second it was made in.
ICC = ImageCms.ImageCmsProfile(ImageCms.createProfile("sRGB")).tobytes()


def batch(*args, **kw):
    return subprocess.run([sys.executable, "-m", "pixcodec.batch", *map(str, args)], capture_output=True, text=True,
                          **kw)


def pixconvert(*args):
    return subprocess.run([tool("PIX_PIXCONVERT"), *map(str, args)], capture_output=True, text=True)


def lines(stderr, program):
    return sorted(line.removeprefix(program + ": ") for line in stderr.splitlines())


def tree(folder):
    """Inputs that meet every rule: collisions, an input that is an output,
    an output that exists, a file that is no picture, one cut short, a
    hidden file, a turned photo with metadata, transparency."""
    (folder / "in").mkdir(parents=True)
    (folder / "out").mkdir()
    for i in range(5):
        pixcodec.save(pattern(40 + i, 60, seed=i), folder / "in" / f"p{i}.jpg")
    pixcodec.save(pattern(30, 30), folder / "in" / "p0.bmp")  # meets p0.jpg on p0.png
    pixcodec.save(pattern(30, 30), folder / "in" / "own.png")  # its output is itself
    pixcodec.save(pattern(20, 20), folder / "in" / ".hidden.png")
    (folder / "in" / "broken.gif").write_bytes(b"GIF89a\x05")
    whole = pixcodec.encode(pattern(50, 70), "jpg")
    (folder / "in" / "cut.jpg").write_bytes(whole[:len(whole) // 2])
    (folder / "out" / "p4.png").write_bytes(b"there before")
    # A photo taken turned, with a profile, and a picture with transparent parts.
    exif = Image.Exif()
    exif[0x0112] = 6
    Image.fromarray(pattern(30, 50)).save(folder / "in" / "turned.jpg", exif=exif.tobytes(), icc_profile=ICC)
    rgba = np.dstack([pattern(20, 30), np.tile(np.arange(0, 240, 8, dtype=np.uint8), (20, 1))])
    Image.fromarray(rgba, "RGBA").save(folder / "in" / "clear.png")


def outputs(folder):
    return {p.name: p.read_bytes() for p in sorted(folder.iterdir())}


@pytest.mark.parametrize("options", [[], ["--overwrite", "--accept-truncated"], ["--in-place", "--quality", "60"],
                                     ["--to", "jpg", "--strip", "--no-rotate", "--background", "0,0,255"]])
def test_local_cluster_follows_pixconvert(tmp_path, options):
    ours, theirs = tmp_path / "ours", tmp_path / "theirs"
    tree(ours)
    tree(theirs)
    # Into the input folder itself, so that outputs meet inputs.
    extra = ["-o", "in", "--to", "png", "in"] if "--to" not in options else ["-o", "in", "in"]
    mine = batch("-j", "2", *extra, *options, cwd=ours)
    peer = subprocess.run([tool("PIX_PIXCONVERT"), "-j", "2", *extra, *options], capture_output=True, text=True,
                          cwd=theirs)
    assert mine.returncode == peer.returncode == 1
    assert lines(mine.stderr, "pixcodec.batch") == lines(peer.stderr, "pixconvert")
    assert outputs(ours / "in") == outputs(theirs / "in")
    assert outputs(ours / "out") == outputs(theirs / "out")


def test_a_write_cut_short_leaves_the_scratch_name_the_batch_removes(tmp_path):
    """The batch finds the scratch file that a killed write leaves by the
    writer's own rule for its name, also where a long name is cut (at 200
    bytes, here inside a two-byte character)."""
    from pixcodec.batch import scratch_name_prefix, scratch_prefix

    for name in ["p.png", "a" + "é" * 120 + ".png"]:
        target = tmp_path / name
        writer = subprocess.Popen([sys.executable, "-c", "import sys, numpy, pixcodec\n"
                                   "picture = numpy.random.default_rng(1).integers(0, 256, (3000, 3000, 3), numpy.uint8)\n"
                                   "pixcodec.save(picture, sys.argv[1])", str(target)])
        wait_for(lambda: [p for p in tmp_path.iterdir() if p.name.startswith(".")] or writer.poll() is not None,
                 "the write made no scratch file")
        writer.kill()
        writer.wait()
        left = [os.fsencode(p.name) for p in tmp_path.iterdir()]
        folder, prefix = scratch_prefix(str(target))
        assert folder == os.fsencode(os.path.realpath(tmp_path)) and len(left) == 1, left
        assert left[0].startswith(prefix + b"%d-" % writer.pid) and scratch_name_prefix(left[0]) == prefix, left
        os.unlink(tmp_path / os.fsdecode(left[0]))


def test_the_sweep_removes_no_file_but_the_batchs_scratch(tmp_path):
    from pixcodec.batch import ScratchFiles

    (tmp_path / ".p0.png-7-before").write_bytes(b"")  # there before the batch
    scratch = ScratchFiles([str(tmp_path / "p0.png"), str(tmp_path / "p1.png")])
    # Not the batch's: no planned output's, not a process id and six letters
    # or digits, no file.
    others = [".q.png-7-abcdef", ".p0.png-7-abcde", ".p0.png-7-abcdefg", ".p0.png-7-abc_ef", ".p0.png-abcdef",
              ".p0.png-7x-abcdef", ".p0.png--abcdef", "p0.png-7-abcdef", ".p0.png-7-before"]
    for name in others + [".p0.png-12-Ab12cD", ".p1.png-345-zzzzzz", ".p1.png-6-spared"]:
        (tmp_path / name).write_bytes(b"")
    (tmp_path / ".p0.png-8-folder").mkdir()
    scratch.sweep(spare=[str(tmp_path / "p1.png")])
    left = sorted(p.name for p in tmp_path.iterdir())
    assert left == sorted(others + [".p0.png-8-folder", ".p1.png-345-zzzzzz", ".p1.png-6-spared"])
    scratch.sweep()
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted(others + [".p0.png-8-folder"])


def test_refusals_before_any_work(tmp_path):
    for args, text in [(["-o", tmp_path / "none", "--to", "png", tmp_path], "not a folder"),
                       (["-o", tmp_path, "--to", "xyz", tmp_path], "unknown extension: xyz"),
                       (["-o", tmp_path, "--to", "jpg", "--quality", "0", tmp_path], "bad quality"),
                       (["-o", tmp_path, "--to", "jpg", tmp_path, "--flags", "0x1g"], "bad flags word")]:
        result = batch(*args)
        assert result.returncode != 0 and text in result.stderr, (args, result.stderr)
    # A scheduler that is not there, asked for a second only.
    env = dict(os.environ, DASK_DISTRIBUTED__COMM__TIMEOUTS__CONNECT="1s")
    result = batch("--scheduler", "tcp://127.0.0.1:9", "-o", tmp_path, "--to", "png", tmp_path, env=env)
    assert result.returncode == 1 and "cannot reach the scheduler at tcp://127.0.0.1:9" in result.stderr


def pictures(folder, count, height=750, width=1000, to="png"):
    """count pictures (1000 × 750 unless told) in folder/in, an empty
    folder/out, and what pixconvert makes of them (.png unless told) in
    folder/want."""
    source, out, want = folder / "in", folder / "out", folder / "want"
    for f in (source, out, want):
        f.mkdir()
    big = np.tile(pattern(height // 5, width // 5), (5, 5, 1))
    for i in range(count):
        pixcodec.save(np.roll(big, 17 * i, axis=1), source / f"p{i:02}.ppm")
    assert pixconvert("-o", want, "--to", to, source).returncode == 0
    return source, out, want


def wait_for(condition, what, timeout=120):
    """Polls condition until it holds; fails saying what did not happen
    after timeout seconds."""
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            pytest.fail(f"{what} within {timeout} s")
        time.sleep(0.005)


def stopped(pids):
    """Whether every process of pids is stopped or gone."""
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as f:
                state = f.read().rpartition(")")[2].split()[0]
        except (OSError, IndexError):
            continue
        if state not in "TtZX":
            return False
    return True


def visible(folder):
    return [p for p in folder.iterdir() if not p.name.startswith(".")]


def writing(pid, out):
    """Whether process pid holds a file of out open: a write under way."""
    try:
        return any(os.readlink(f"/proc/{pid}/fd/{fd}").startswith(str(out) + "/") for fd in os.listdir(f"/proc/{pid}/fd"))
    except OSError:
        return False


def group(pgid):
    """The processes of a process group."""
    found = []
    for entry in os.listdir("/proc"):
        try:
            with open(f"/proc/{entry}/stat") as f:
                if int(f.read().rpartition(")")[2].split()[2]) == pgid:
                    found.append(int(entry))
        except (OSError, ValueError, IndexError):
            continue
    return found


@pytest.mark.parametrize("frozen", [False, True])
def test_a_stop_leaves_complete_outputs_only(tmp_path, frozen):
    """Ctrl+C reaches the batch and its workers at once. Frozen: the whole
    group is stopped in the middle of a write, then gets SIGINT and goes on,
    so that every process meets the signal at the same moment."""
    source, out, want = pictures(tmp_path, 8, 300, 400)
    # Many small pictures, links to those, and several workers, so that a
    # stop always meets writes under way and leaves pictures unconverted.
    for i in range(8, 240):
        os.link(source / f"p{i % 8:02}.ppm", source / f"p{i:02}.ppm")
    run = subprocess.Popen([sys.executable, "-m", "pixcodec.batch", "-j", "6", "-o", str(out), "--to", "png",
                            str(source)], stderr=subprocess.PIPE, text=True, start_new_session=True)
    try:
        wait_for(lambda: len(visible(out)) >= 12 and any(writing(pid, out) for pid in group(run.pid))
                 or run.poll() is not None, "no write under way")
        assert run.poll() is None, "the batch ended before it could be stopped in its middle"
        if frozen:
            os.killpg(run.pid, signal.SIGSTOP)
            wait_for(lambda: stopped(group(run.pid)), "the batch did not stop")
        os.killpg(run.pid, signal.SIGINT)
        if frozen:
            os.killpg(run.pid, signal.SIGCONT)
        stderr = run.communicate(timeout=60)[1]
    finally:
        if run.poll() is None:
            os.killpg(run.pid, signal.SIGKILL)
    left = sorted(out.iterdir())
    assert run.returncode == 128 + signal.SIGINT, stderr
    assert "stopped by SIGINT" in stderr and "Traceback" not in stderr, stderr
    # Every worker had ended before the summary: nothing is written after it.
    wait_for(lambda: not group(run.pid), "processes of the batch outlived it", timeout=10)
    assert sorted(out.iterdir()) == left
    assert left and not [p.name for p in left if p.name.startswith(".")]
    assert len(left) < 240
    for p in left:
        assert p.read_bytes() == (want / f"p{int(p.stem[1:]) % 8:02}.png").read_bytes(), p.name


class Cluster:
    """A scheduler and two workers, each a process of its own on 127.0.0.1."""

    def __init__(self, folder, allowed_failures=3):
        self.file = folder / "scheduler.json"
        common = ["--no-dashboard"]
        # allowed_failures: how many of a task's workers may be lost before
        # the scheduler gives it up.
        env = dict(os.environ, DASK_DISTRIBUTED__SCHEDULER__ALLOWED_FAILURES=str(allowed_failures))
        self.scheduler = subprocess.Popen(["dask-scheduler", "--host", "127.0.0.1", "--port", "0",
                                           "--scheduler-file", str(self.file), *common],
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
        self.workers = [subprocess.Popen(["dask-worker", "--scheduler-file", str(self.file), "--nthreads", "1",
                                          "--no-nanny", "--host", "127.0.0.1", "--local-directory",
                                          str(folder / f"worker{i}"), *common],
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) for i in range(2)]

    def address(self):
        from distributed import Client

        wait_for(self.file.exists, "the scheduler wrote no scheduler file")
        with Client(scheduler_file=str(self.file), timeout=120) as client:
            client.wait_for_workers(2, timeout=120)
            return client.scheduler.address

    def close(self):
        for p in self.workers + [self.scheduler]:
            if p.poll() is None:
                p.terminate()
        for p in self.workers + [self.scheduler]:
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()


@pytest.fixture
def cluster(tmp_path, request):
    for program in ("dask-scheduler", "dask-worker"):
        if not shutil.which(program):
            pytest.skip(f"{program} is not installed (python3-distributed)")
    cluster = Cluster(tmp_path, getattr(request, "param", 3))
    try:
        cluster.at = cluster.address()
        yield cluster
    finally:
        cluster.close()


def at_scheduler(address, out, source, to="png"):
    return subprocess.Popen([sys.executable, "-m", "pixcodec.batch", "--scheduler", address, "-o", str(out), "--to",
                             to, str(source)], stderr=subprocess.PIPE, text=True)


def test_cluster_retries_the_pictures_of_a_killed_worker(tmp_path, cluster):
    source, out, want = pictures(tmp_path, 24)
    run = at_scheduler(cluster.at, out, source)
    # Killed while it writes a picture, which the other worker then converts.
    doomed = cluster.workers[0]
    while True:
        wait_for(lambda: writing(doomed.pid, out) or run.poll() is not None, "the first worker wrote no picture")
        assert run.poll() is None, "the batch ended before a worker could be killed in a write"
        doomed.send_signal(signal.SIGSTOP)
        wait_for(lambda: stopped([doomed.pid]), "the first worker did not stop")
        if writing(doomed.pid, out):
            break
        doomed.send_signal(signal.SIGCONT)
    doomed.send_signal(signal.SIGKILL)
    stderr = run.communicate(timeout=120)[1]
    assert run.returncode == 0, stderr
    assert "24 converted, 0 skipped, 0 failed" in stderr
    visible = {p.name for p in out.iterdir() if not p.name.startswith(".")}
    assert visible == {p.name for p in want.iterdir()}
    for name in visible:
        assert (out / name).read_bytes() == (want / name).read_bytes(), name
    # Not even the killed worker's scratch file: the batch removes what its
    # conversions left once they have all ended.
    assert sorted(p.name for p in out.iterdir()) == sorted(visible)


@pytest.mark.parametrize("cluster", [0], indirect=True)
def test_small_pictures_that_share_a_task_fail_only_on_their_own(tmp_path, cluster):
    """Small pictures go to the workers several to a task. A scheduler that
    gives a task up with its first lost worker fails the tasks of a killed
    one, whose pictures then run again one to a task, and all come out."""
    source, out, want = pictures(tmp_path, 60, 60, 80)
    run = at_scheduler(cluster.at, out, source)
    wait_for(lambda: visible(out) or run.poll() is not None, "no output came")
    cluster.workers[0].send_signal(signal.SIGKILL)
    stderr = run.communicate(timeout=120)[1]
    assert run.returncode == 0, stderr
    assert "60 converted, 0 skipped, 0 failed" in stderr
    assert outputs(out) == outputs(want)


def test_a_stop_at_a_scheduler_waits_for_the_writes_under_way(tmp_path, cluster):
    # Lossless WebP, whose writes take a while, so that they go on well past
    # the stop.
    source, out, want = pictures(tmp_path, 8, 1500, 2000, to="webp")
    run = at_scheduler(cluster.at, out, source, to="webp")
    wait_for(lambda: len([p for p in out.iterdir() if p.name.startswith(".")]) == 2 or run.poll() is not None,
             "the workers wrote no pictures side by side")
    run.send_signal(signal.SIGINT)
    stderr = run.communicate(timeout=120)[1]
    assert run.returncode == 128 + signal.SIGINT, stderr
    assert "stopped by SIGINT" in stderr and "Traceback" not in stderr, stderr
    # The writes under way ended before the summary, each with its output in
    # place, and nothing is written after it.
    left = sorted(p.name for p in out.iterdir())
    assert 2 <= len(left) < 8 and not [name for name in left if name.startswith(".")], left
    for name in left:
        assert (out / name).read_bytes() == (want / name).read_bytes(), name
