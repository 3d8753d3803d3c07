"""Recoveries as tasks of a batch engine: one file a task, one recovery at a time per process.

The library keeps process-wide state and runs one recovery at a time, so a cluster runs
recoveries in parallel through worker *processes*, each with one thread. With Dask's
distributed scheduler (Debian: python3-distributed):

    from distributed import Client, LocalCluster
    from docmend.batch import recover_many

    if __name__ == "__main__":
        with LocalCluster(n_workers=4, threads_per_worker=1, processes=True) as cluster, \\
                Client(cluster) as client:
            for result in recover_many(client, sources, "fixed"):
                print(result.source, result.status, result.output)

A task returns a ``docmend.Result`` (a failed recovery too: its status says why), so one bad
file never fails the batch. Each worker needs the docmend package and library installed (or
PYTHONPATH and DOCMEND_LIBRARY set in its environment). Sources of the same name written into
one output folder by two workers in the same second may get names the library tells apart
only by a counter, if at all: give such sources their own output folders.

This module imports nothing from Dask; ``recover_many`` takes any object with Dask's
``Client.map`` and ``Client.gather``.
"""

from __future__ import annotations

import os
from pathlib import Path
from typing import Any, Iterable, List, Optional, Union

from . import Result, StrPath, recover

__all__ = ["recover_many", "recover_task"]


def recover_task(source: StrPath,
                 output_dir: StrPath,
                 password: Optional[Union[str, bytes]] = None,
                 log_dir: Optional[StrPath] = None) -> Result:
    """One task: recovers `source` into `output_dir` and returns its Result, whatever the
    status. With `log_dir`, each worker process logs to its own file there
    (docmend-<pid>.log)."""
    log_path = None
    if log_dir is not None:
        os.makedirs(log_dir, exist_ok=True)
        log_path = os.path.join(os.fspath(log_dir), "docmend-%d.log" % os.getpid())
    return recover(source, output_dir, password=password, log_path=log_path, check=False)


def recover_many(client: Any,
                 sources: Iterable[StrPath],
                 output_dir: StrPath,
                 password: Optional[Union[str, bytes]] = None,
                 log_dir: Optional[StrPath] = None) -> List[Result]:
    """Recovers every source as one task on the cluster behind `client`; the results come
    back in the order of `sources`. Paths are made absolute first: workers may run in other
    folders."""
    paths = [str(Path(s).resolve()) for s in sources]
    folder = str(Path(output_dir).resolve())
    logs = str(Path(log_dir).resolve()) if log_dir is not None else None
    os.makedirs(folder, exist_ok=True)  # the library itself creates one level only
    # pure=False: two tasks on the same file are two recoveries, never one cached result.
    futures = client.map(recover_task, paths, output_dir=folder, password=password,
                         log_dir=logs, pure=False)
    return list(client.gather(futures))
