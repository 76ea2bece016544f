"""The Dask side of pixcodec.batch: the local cluster, its nannies and
workers, and what the batch asks of any cluster's workers. A module of its
own, so that the batch's process and the workers name these by one path
whether the batch runs as __main__ or not."""

import fcntl
import os
import shutil
import signal
import tempfile
import threading

import dask
from distributed import Client, LocalCluster, Nanny, Worker
from distributed.core import Status

import pixcodec

# Set in the batch's process once it stops: its nannies start no worker again.
_stopping = threading.Event()


class ConvertingWorker(Worker):
    """A worker of the local cluster, which does nothing but convert. SIGTERM
    removes the scratch files of its writes under way and ends it at once.
    SIGINT and SIGHUP, which a terminal sends the whole process group, are
    left to the batch's process, which ends its workers in order. Each holds
    a shared lock on the file batch_lock while it lives, so that the batch
    knows they have all ended when it can take the lock for itself; one that
    starts after that leaves at once."""

    def __init__(self, *args, batch_lock, **kwargs):
        pixcodec.remove_scratch_files_on_signal()
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        signal.signal(signal.SIGHUP, signal.SIG_IGN)
        self._batch_lock = os.open(batch_lock, os.O_RDONLY | os.O_CLOEXEC)
        try:
            fcntl.flock(self._batch_lock, fcntl.LOCK_SH | fcntl.LOCK_NB)
        except BlockingIOError:
            os._exit(0)
        super().__init__(*args, **kwargs)


class ConvertingNanny(Nanny):
    """Dask's nanny over a ConvertingWorker, which starts a worker that ended
    again only while the batch runs."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, worker_class=ConvertingWorker, **kwargs)

    async def instantiate(self):
        if _stopping.is_set() and self.process is not None:
            return Status.closed
        return await super().instantiate()


class LocalWorkers:
    """A local cluster: the scheduler in this process and count worker
    processes, each under a nanny. The workers are forked from one process
    that has imported Dask already, start side by side, and each takes
    pictures as soon as it is up: the constructor does not wait for them."""

    def __init__(self, count):
        # No statistical profile of the workers' threads: nobody reads it, and
        # its sampling costs the conversions about a hundredth of their time.
        dask.config.set({"distributed.worker.multiprocessing-method": "forkserver",
                         "distributed.worker.profile.enabled": False})
        # Scratch space of the run's own: Dask purges what it takes for another
        # run's stale space in a shared one, and says so.
        self.space = tempfile.mkdtemp(prefix="pixcodec-batch-")
        self.lock = os.path.join(self.space, "workers.lock")
        self.client = self.cluster = None
        self.count = count
        try:
            open(self.lock, "wb").close()
            # One thread a worker: the pictures side by side are the workers'.
            # Each gets its share of the memory, as Dask gives count workers.
            self.cluster = LocalCluster(n_workers=0, threads_per_worker=1, processes=True, dashboard_address=None,
                                        local_directory=self.space, worker_class=ConvertingNanny,
                                        memory_limit=1 / count, batch_lock=self.lock)
            self.cluster.scale(count)
            self.client = Client(self.cluster)
        except BaseException:
            self.close(stopping=True)
            raise

    def close(self, stopping):
        """Closes the cluster and returns once every worker process has
        ended. When stopping, the workers end at once (their writes under way
        remove their scratch files) and none is started again; what the batch
        gave them is to be cancelled before."""
        if stopping:
            _stopping.set()
            if self.client is not None:
                # Workers still starting get nothing to do any more; their
                # nannies end them as the cluster closes.
                self.client.run(end_worker, on_error="ignore")
        if self.client is not None:
            self.client.close()
        if self.cluster is not None:
            self.cluster.close()
        # The nannies have ended their workers or killed them; a worker that
        # was still starting holds the lock until it is gone.
        lock = os.open(self.lock, os.O_RDONLY | os.O_CLOEXEC) if os.path.exists(self.lock) else -1
        if lock >= 0:
            fcntl.flock(lock, fcntl.LOCK_EX)
            os.close(lock)
        shutil.rmtree(self.space, ignore_errors=True)


def end_worker():
    """Run on every worker of a local cluster by Client.run: a
    ConvertingWorker ends at once, as SIGTERM ends it."""
    os.kill(os.getpid(), signal.SIGTERM)


def running_keys(dask_worker):
    """Run on every worker by Client.run: the keys of the tasks it runs,
    cancelled ones whose function has not returned yet included."""
    return [task.key for task in dask_worker.state.executing | dask_worker.state.long_running]
