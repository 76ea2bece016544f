"""Many pictures at once on a Dask cluster, with pixconvert's batch rules.

    python3 -m pixcodec.batch [--scheduler ADDRESS] -o OUTDIR --to EXT [options] FILE|FOLDER...

Every FILE, and every picture file of each FOLDER (hidden files left out),
becomes OUTDIR/NAME.EXT. Every output is planned before the first conversion
starts: inputs that would meet on one output are not converted, an input is
never replaced unless --in-place allows it for its own output, and an output
that exists is skipped unless --overwrite is given. Each output is written
beside its name and put in place only when complete, so no visible file is
ever partial. Without --scheduler the conversions run on a local Dask cluster
of processes; with one they are submitted to that Dask scheduler, whose
workers read and write the paths given (a file system they share). Dask does
the scheduling, and runs a picture again when its worker is lost.

A terminal shows a progress bar, otherwise one line per picture; a summary
ends the run, once no worker converts for it any more, and the hidden
scratch files its conversions left (a lost worker's, .NAME-PID-XXXXXX) are
removed before. The
exit status is 1 when any picture failed; after SIGINT, SIGTERM or SIGHUP,
which cancel what is left, 128 + the signal.
"""

import argparse
import contextlib
import importlib
import logging
import os
import re
import signal
import stat
import sys
import time
import warnings

import pixcodec

PROGRAM = "pixcodec.batch"
CONVERTED, FAILED, SKIPPED = "converted", "failed", "skipped"


def convert(source, target, replace, options, max_pixels, accept_truncated=False, rotate=True, strip=False,
            background=(255, 255, 255)):
    """One conversion, run on a worker: (outcome, message). The picture is
    turned upright unless rotate is False, and its profile, EXIF and XMP go
    on with it unless strip. The output is kept when replace is False and it
    appears meanwhile; a file that ends early fails unless accept_truncated."""
    pixcodec.set_max_pixels(max_pixels)
    pixcodec.set_background(background)
    try:
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always", pixcodec.ReadWarning)
            picture, metadata = pixcodec.load(source, upright=rotate, metadata=True)
    except pixcodec.Error as e:
        return FAILED, str(e)
    for warning in caught:
        if issubclass(warning.category, pixcodec.ReadWarning) and not accept_truncated:
            why = str(warning.message).removeprefix(source + ": ")
            return FAILED, f"cannot read {source}: {why} (--accept-truncated converts what there is)"
    options = dict(options, metadata=None if strip else metadata)
    try:
        pixcodec.save(picture, target, overwrite=replace, **options)
    except FileExistsError:
        # Dask runs a picture again when its worker is lost, which may have
        # been after the output was in place: that output is this one's.
        if same_bytes(target, pixcodec.encode(picture, target[target.rfind(".") + 1:], **options)):
            return CONVERTED, ""
        return SKIPPED, f"skipped {source}: {target} exists"
    except pixcodec.Error as e:
        return FAILED, str(e)
    return CONVERTED, ""


def convert_run(items, **settings):
    """A run of conversions in one task: convert's (outcome, message) for each
    (source, target, replace) of items, one failing alone."""
    outcomes = []
    for source, target, replace in items:
        try:
            outcomes.append(convert(source, target, replace, **settings))
        except Exception as e:  # not the picture's: the worker's memory, say
            outcomes.append((FAILED, f"cannot convert {source}: {type(e).__name__}: {e}"))
    return outcomes


# A task's own cost on a cluster (about a millisecond of the scheduler's and
# the worker's) outweighs the conversion of a small picture; pictures whose
# files hold less than this together share one task.
RUN_BYTES = 64 * 1024


def runs(jobs, threads):
    """The jobs in runs of consecutive ones, one task each: small pictures
    together up to RUN_BYTES of files, yet so few in a run that each of the
    cluster's threads gets eight runs or more; larger pictures alone."""
    most = max(1, len(jobs) // (8 * max(threads, 1)))
    found, run, size = [], [], 0
    for job in jobs:
        try:
            bytes_ = os.stat(job.source).st_size
        except OSError:
            bytes_ = RUN_BYTES
        if run and (size + bytes_ > RUN_BYTES or len(run) == most):
            found.append(run)
            run, size = [], 0
        run.append(job)
        size += bytes_
    if run:
        found.append(run)
    return found


class Stopped(BaseException):
    """SIGINT, SIGTERM or SIGHUP reached the batch; like KeyboardInterrupt,
    no handler of failures takes it."""

    def __init__(self, signal_number):
        super().__init__(signal_number)
        self.signal = signal_number


class StopSignals:
    """SIGINT, SIGTERM and SIGHUP. The first raises Stopped in the main
    thread, or as a step held from it ends (such as handing the cluster its
    work); the later ones are only counted, so that the stop's own steps run
    through."""

    NUMBERS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)

    def __init__(self):
        self.first, self.count, self.holding, self.due = None, 0, 0, False
        for number in self.NUMBERS:
            signal.signal(number, self.on_signal)

    def on_signal(self, number, frame):
        self.count += 1
        if self.first is None:
            self.first = number
            if self.holding:
                self.due = True
            else:
                raise Stopped(number)

    @contextlib.contextmanager
    def held(self):
        self.holding += 1
        try:
            yield
        finally:
            self.holding -= 1
        if self.due and not self.holding:
            self.due = False
            raise Stopped(self.first)


def quiet_dask():
    """After a stop: workers that it ended, and calls that it cut, are no news."""
    logging.getLogger("distributed").setLevel(logging.CRITICAL)


def same_bytes(path, data):
    """Whether the file at path holds exactly data."""
    try:
        with open(path, "rb") as f:
            return f.read(len(data) + 1) == data
    except OSError:
        return False


def is_picture_name(name, extensions):
    """Whether a folder's entry is taken: not hidden, with a codec's extension."""
    dot = name.rfind(".")
    return not name.startswith(".") and dot >= 0 and name[dot + 1:].lower() in extensions


def inputs(names, extensions):
    """(path, error) for every file named and every picture file of each
    folder named, in order; error says why an entry cannot be read at all."""
    found = []
    for name in names:
        if not os.path.isdir(name):
            found.append((name, ""))
            continue
        try:
            entries = sorted(os.listdir(name))
        except OSError as e:
            found.append((name, f"cannot list {name}: {e.strerror}"))
            continue
        for leaf in entries:
            if not is_picture_name(leaf, extensions):
                continue
            path = os.path.join(name, leaf)
            try:
                if stat.S_ISREG(os.stat(path).st_mode):
                    found.append((path, ""))
            except OSError as e:
                found.append((path, f"cannot read {path}: {e.strerror}"))
    return found


def output_name(folder, path, ext):
    """FOLDER/NAME.EXT for an input, NAME being its name up to its last dot."""
    stem = os.path.basename(path)
    dot = stem.rfind(".")
    if dot > 0:
        stem = stem[:dot]
    return os.path.join(folder, f"{stem}.{ext}")


def file_id(path):
    """The (device, inode) of the file a path ends at; None when there is none."""
    try:
        st = os.stat(path)
    except OSError:
        return None
    return st.st_dev, st.st_ino


SCRATCH_RANDOM = re.compile(rb"-[A-Za-z0-9]{6}")


def scratch_prefix(target):
    """Where the write of target puts its scratch file, and how that file's
    name begins: the folder and name of the file that target's links end at,
    as a dot, the name cut to at most 200 bytes where no UTF-8 sequence is
    split, and a dash. The writing process's id, a dash and six letters or
    digits end it."""
    folder, name = os.path.split(os.fsencode(os.path.realpath(target)))
    keep = min(len(name), 200)
    while 0 < keep < len(name) and name[keep] & 0xC0 == 0x80:
        keep -= 1
    return folder, b"." + name[:keep] + b"-"


def scratch_name_prefix(name):
    """The prefix of a scratch file's name (see scratch_prefix); None for a
    name that is none."""
    if not SCRATCH_RANDOM.fullmatch(name[-7:]):
        return None
    prefix, dash, pid = name[:-7].rpartition(b"-")
    return prefix + dash if dash and pid.isdigit() else None


class ScratchFiles:
    """The hidden scratch files that the writes of a batch's outputs make
    beside them, told apart from any that were there before the batch."""

    def __init__(self, targets):
        self.prefixes = {}
        for target in targets:
            folder, prefix = scratch_prefix(target)
            self.prefixes.setdefault(folder, set()).add(prefix)
        self.before = {folder: set(self.found(folder)) for folder in self.prefixes}

    def found(self, folder):
        try:
            names = os.listdir(folder)
        except OSError:
            return []
        prefixes = self.prefixes[folder]
        return [name for name in names if scratch_name_prefix(name) in prefixes]

    def sweep(self, spare=()):
        """Removes those that came since, once no write of the batch runs, but
        those of the outputs in spare."""
        spared = {scratch_prefix(target) for target in spare}
        for folder in self.prefixes:
            for name in self.found(folder):
                if name in self.before[folder] or (folder, scratch_name_prefix(name)) in spared:
                    continue
                path = os.path.join(folder, name)
                try:
                    if stat.S_ISREG(os.lstat(path).st_mode):
                        os.unlink(path)
                except OSError:
                    pass


class Job:
    """One input: its output, what the plan says of it, and why."""

    def __init__(self, source, target):
        self.source, self.target = source, target
        self.planned, self.message, self.replace = CONVERTED, "", False


def plan(found, folder, ext, overwrite, in_place):
    """What happens to each input, decided before anything is written."""
    jobs, input_ids, ids = [], {}, []
    for path, error in found:
        job = Job(path, output_name(folder, path, ext))
        if error:
            job.planned, job.message = FAILED, error
        identity = file_id(path) if not error else None
        if identity is not None:
            first = input_ids.setdefault(identity, len(jobs))
            if first != len(jobs) and jobs[first].target == job.target:
                continue  # the same file named twice
        ids.append(identity)
        jobs.append(job)
    # Outputs by the file they would be: what exists by its identity, the
    # rest by the name the links end at.
    by_output = {}
    for i, job in enumerate(jobs):
        if job.planned == CONVERTED:
            identity = file_id(job.target)
            key = ("id",) + identity if identity else ("name", os.path.realpath(job.target))
            by_output.setdefault(key, []).append(i)
    for group in by_output.values():
        if len(group) < 2:
            continue
        for i in group:
            others = " and ".join(jobs[j].source for j in group if j != i)
            verb = "also become" if len(group) > 2 else "also becomes"
            jobs[i].planned = FAILED
            jobs[i].message = f"cannot convert {jobs[i].source}: {others} {verb} {jobs[i].target}"
    for i, job in enumerate(jobs):
        identity = file_id(job.target) if job.planned == CONVERTED else None
        if identity is None:
            continue
        if identity in input_ids:
            if in_place and ids[i] == identity:
                job.replace = True
                continue
            what = "the input itself (--in-place replaces it)" if ids[i] == identity else "another input of this run"
            job.planned, job.message = FAILED, f"cannot convert {job.source}: {job.target} is {what}"
        elif not overwrite:
            job.planned, job.message = SKIPPED, f"skipped {job.source}: {job.target} exists"
    for job in jobs:
        if job.planned == CONVERTED and overwrite:
            job.replace = True
    return jobs


class Progress:
    """A bar redrawn in place on a terminal, otherwise one line per picture."""

    def __init__(self, total, terminal):
        self.total, self.done, self.terminal = total, 0, terminal

    def message(self, line):
        self.clear()
        print(line, file=sys.stderr)
        self.draw()

    def finished(self, name):
        self.done += 1
        if not self.terminal:
            print(name, file=sys.stderr)
        self.draw()

    def clear(self):
        if self.terminal:
            sys.stderr.write("\r\033[K")

    def draw(self):
        if self.terminal:
            filled = self.done * 40 // self.total if self.total else 40
            sys.stderr.write(f"\r[{'#' * filled}{' ' * (40 - filled)}] {self.done}/{self.total}")
            sys.stderr.flush()


def colour(text):
    """#RRGGBB (the # may be left out) or R,G,B, as (red, green, blue)."""
    digits = text.removeprefix("#")
    if re.fullmatch(r"[0-9a-fA-F]{6}", digits):
        return tuple(int(digits[i:i + 2], 16) for i in (0, 2, 4))
    if re.fullmatch(r"\d+,\d+,\d+", text):
        rgb = tuple(int(part) for part in text.split(","))
        if max(rgb) <= 255:
            return rgb
    raise ValueError(text)


def word(text):
    """A flags word, decimal or 0x-hexadecimal."""
    return int(text, 16) if text.lower().startswith("0x") else int(text, 10)


def arguments(argv):
    """The command line, checked as pixconvert checks its own."""
    parser = argparse.ArgumentParser(
        prog=f"python3 -m {PROGRAM}",
        description="Converts every FILE, and every picture file in each FOLDER, into OUTDIR as NAME.EXT, "
        "on a Dask cluster.")
    parser.add_argument("names", nargs="+", metavar="FILE|FOLDER")
    parser.add_argument("-o", dest="folder", required=True, metavar="OUTDIR", help="the folder of the outputs")
    parser.add_argument("--to", required=True, metavar="EXT", help="the outputs' extension, which names the format")
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="a Dask scheduler (tcp://HOST:PORT) whose workers share the paths; without it a local "
                        "cluster of processes")
    parser.add_argument("-j", dest="workers", type=int, metavar="N",
                        help="local cluster: N worker processes (default: one per processor)")
    parser.add_argument("--flags", metavar="WORD", help="the writer's flags word, decimal or 0x-hexadecimal")
    parser.add_argument("--quality", type=int, metavar="Q", help="JPEG, WebP, HEIC and AVIF quality 1-100")
    parser.add_argument("--dither", choices=["none", "fs"], default="fs",
                        help="Floyd-Steinberg dithering where colours are reduced (.gif, .pbm); default fs")
    parser.add_argument("--overwrite", action="store_true", help="replace outputs that exist")
    parser.add_argument("--in-place", action="store_true",
                        help="an output that is its own input (same name, same folder) replaces it")
    parser.add_argument("--strip", action="store_true", help="write no colour profile, EXIF or XMP")
    parser.add_argument("--no-rotate", action="store_true",
                        help="keep the stored pixels and the EXIF orientation (by default photos come out upright)")
    parser.add_argument("--background", default="#FFFFFF", metavar="COLOR",
                        help="what transparent pixels are put over: #RRGGBB or R,G,B; default white")
    parser.add_argument("--accept-truncated", action="store_true",
                        help="convert a picture whose file ends early as far as it goes")
    parser.add_argument("--max-pixels", type=int, metavar="N",
                        help="refuse pictures of more than N pixels before anything is allocated for them")
    args = parser.parse_args(argv)
    args.to = args.to.removeprefix(".")
    if args.quality is not None and not 1 <= args.quality <= 100:
        parser.error(f"bad quality (1-100): {args.quality}")
    if args.flags is not None:
        try:
            args.flags = word(args.flags)
            if not 0 <= args.flags <= 0xFFFFFFFF:
                raise ValueError
        except ValueError:
            parser.error(f"bad flags word: {args.flags}")
        if args.quality is not None:
            print(f"{PROGRAM}: --quality is ignored: --flags gives the whole flags word", file=sys.stderr)
            args.quality = None
    elif args.quality is not None and not pixcodec.takes_quality(args.to):
        print(f"{PROGRAM}: --quality is ignored: .{args.to} has no quality", file=sys.stderr)
    try:
        args.background = colour(args.background)
    except ValueError:
        parser.error(f"bad background (#RRGGBB or R,G,B): {args.background}")
    if args.max_pixels is not None and args.max_pixels <= 0:
        parser.error(f"bad pixel limit: {args.max_pixels}")
    if args.workers is not None and not 1 <= args.workers <= 4096:
        parser.error(f"bad worker count: {args.workers}")
    if args.scheduler and args.workers:
        parser.error("-j is for the local cluster; the scheduler's workers are its own")
    return args


class Batch:
    """The jobs of a run, the conversions handed to a cluster, and what came
    of them so far."""

    def __init__(self, args):
        self.jobs = plan(inputs(args.names, set(pixcodec.extensions())), args.folder, args.to, args.overwrite,
                         args.in_place)
        self.todo = [job for job in self.jobs if job.planned == CONVERTED]
        self.scratch = ScratchFiles([job.target for job in self.todo])
        options = {"dither": args.dither == "fs"}
        if args.flags is not None:
            options["flags"] = args.flags
        elif args.quality is not None:
            options["quality"] = args.quality
        self.settings = dict(options=options, max_pixels=args.max_pixels or 0,
                             accept_truncated=args.accept_truncated, rotate=not args.no_rotate, strip=args.strip,
                             background=args.background)
        self.progress = Progress(len(self.jobs), sys.stderr.isatty())
        self.counts = {CONVERTED: 0, SKIPPED: 0, FAILED: 0}
        self.pending, self.client = {}, None

    def submit(self, client, threads):
        """Hands the conversions to the cluster of client, which has threads
        threads for them, in one map so that the scheduler takes the whole
        batch at once."""
        self.client = client
        self.hand(runs(self.todo, threads))

    def hand(self, found):
        """Hands the cluster runs of jobs; their futures."""
        # By its module's name, so that workers import it rather than unpickle
        # a copy of __main__'s. Workers may stand in other folders: they get
        # whole paths.
        task = importlib.import_module("pixcodec.batch").convert_run
        futures = self.client.map(task, [[(os.path.abspath(job.source), os.path.abspath(job.target), job.replace)
                                          for job in run] for run in found], pure=False, **self.settings)
        self.pending.update(zip(futures, found))
        return futures

    def collect(self):
        """Reports the planned outcomes, then each conversion as it ends."""
        for job in self.jobs:
            if job.planned != CONVERTED:
                self.counts[job.planned] += 1
                self.progress.message(f"{PROGRAM}: {job.message}")
                self.progress.finished(job.source)

        from distributed import as_completed

        ended = as_completed(list(self.pending))
        for future in ended:
            run = self.pending[future]
            try:
                outcomes = future.result()
            except Exception as e:  # the task could not run at all: its workers kept dying
                if len(run) > 1:
                    # Each picture again on its own, so that only the one
                    # that takes its workers down fails.
                    for alone in self.hand([[job] for job in run]):
                        ended.add(alone)
                    continue
                outcomes = [(FAILED, f"cannot convert {run[0].source}: {type(e).__name__}: {e}")]
            for job, (outcome, message) in zip(run, outcomes):
                # The workers name the paths they were given; the user reads
                # his own.
                message = message.replace(os.path.abspath(job.source), job.source)
                message = message.replace(os.path.abspath(job.target), job.target)
                self.counts[outcome] += 1
                if message:
                    self.progress.message(f"{PROGRAM}: {message}")
                self.progress.finished(job.source)

    def cancel(self, client):
        """Takes back every conversion that has not ended; the scheduler starts
        none of them from now on."""
        client.cancel(list(self.pending), force=True)

    def still_running(self, client, signals):
        """After cancel, for workers that are not the batch's own: waits until
        no worker runs a conversion of the batch any more, or until a further
        stop signal; the outputs whose conversions were still running."""
        running_keys = importlib.import_module("pixcodec._cluster").running_keys
        targets = {future.key: [job.target for job in run] for future, run in self.pending.items()}
        seen = signals.count
        while True:
            # A worker that is gone, or fails to answer, runs nothing of ours.
            try:
                answers = client.run(running_keys, on_error="ignore")
            except Exception:  # no scheduler to ask: any of them may still run
                return [target for run in targets.values() for target in run]
            running = {key for keys in answers.values() for key in keys if key in targets}
            if not running or signals.count != seen:
                return [target for key in running for target in targets[key]]
            time.sleep(0.05)

    def finish(self, stop=None, spare=()):
        """Once no worker converts for the batch any more: removes the
        scratch files its conversions left (but those of the outputs in
        spare, whose conversions still run), prints the summary and returns
        the exit status."""
        self.scratch.sweep(spare)
        self.progress.clear()
        counts = self.counts
        if stop is not None:
            left = len(self.jobs) - sum(counts.values())
            print(f"{PROGRAM}: stopped by {signal.Signals(stop.signal).name}: {counts[CONVERTED]} converted, "
                  f"{counts[SKIPPED]} skipped, {counts[FAILED]} failed, {left} not converted", file=sys.stderr)
            return 128 + stop.signal
        print(f"{PROGRAM}: {counts[CONVERTED]} converted, {counts[SKIPPED]} skipped, {counts[FAILED]} failed",
              file=sys.stderr)
        return 1 if counts[FAILED] else 0


def stopped_early(stop):
    """A stop that came before the batch was planned."""
    print(f"{PROGRAM}: stopped by {signal.Signals(stop.signal).name}", file=sys.stderr)
    return 128 + stop.signal


def start_worker_forks():
    """Starts the process that the local cluster's workers are forked from,
    which imports Dask and pixcodec for all of them while this process does
    the same."""
    import multiprocessing.forkserver

    multiprocessing.set_forkserver_preload(["pixcodec._cluster"])
    multiprocessing.forkserver.ensure_running()


def run_local(args, signals):
    """The batch on a local cluster of its own, whose workers have all ended
    before the summary is printed: its exit status."""
    from pixcodec._cluster import LocalWorkers

    cluster = batch = stop = None
    try:
        # The workers start while the batch is planned.
        with signals.held():
            cluster = LocalWorkers(args.workers or os.cpu_count() or 1)
        batch = Batch(args)
        with signals.held():
            batch.submit(cluster.client, cluster.count)
        batch.collect()
    except Stopped as e:
        stop = e
        quiet_dask()
        if batch is not None:
            batch.cancel(cluster.client)
    except BaseException:
        if cluster is not None:
            cluster.close(stopping=True)
        raise
    if cluster is not None:
        cluster.close(stopping=stop is not None)
    if batch is None:
        return stopped_early(stop)
    return batch.finish(stop)


def run_remote(args, signals):
    """The batch at a scheduler, whose workers share the paths: its exit
    status."""
    from distributed import Client

    try:
        client = Client(args.scheduler)
    except (OSError, ValueError) as e:
        print(f"{PROGRAM}: cannot reach the scheduler at {args.scheduler}: {e}", file=sys.stderr)
        return 1
    with client:
        batch = Batch(args)
        try:
            with signals.held():
                batch.submit(client, sum(w["nthreads"] for w in client.scheduler_info()["workers"].values()))
            batch.collect()
        except Stopped as stop:
            quiet_dask()
            batch.cancel(client)
            return batch.finish(stop, spare=batch.still_running(client, signals))
        return batch.finish()


def main(argv=None):
    """python3 -m pixcodec.batch: the exit status of a run."""
    args = arguments(sys.argv[1:] if argv is None else argv)
    if args.to.lower() not in pixcodec.extensions():
        print(f"{PROGRAM}: unknown extension: {args.to}", file=sys.stderr)
        return 1
    if not os.path.isdir(args.folder):
        print(f"{PROGRAM}: not a folder: {args.folder}", file=sys.stderr)
        return 1
    # Dask's own notes and warnings (workers starting, an event loop slowed by
    # a busy machine) are not the batch's; its errors still come out.
    os.environ.setdefault("DASK_LOGGING__DISTRIBUTED", "error")
    signals = StopSignals()
    try:
        if not args.scheduler:
            start_worker_forks()
        import distributed  # noqa: F401 (sets its loggers up, which the line below narrows)

        logging.getLogger("distributed").setLevel(logging.ERROR)
        # The scheduler's own web port, taken by another program, moves elsewhere.
        warnings.filterwarnings("ignore", message="Port .* is already in use", category=UserWarning)
        return run_remote(args, signals) if args.scheduler else run_local(args, signals)
    except Stopped as stop:  # before the batch was planned
        quiet_dask()
        return stopped_early(stop)


if __name__ == "__main__":
    sys.exit(main())
