"""Recoveries as tasks on a Dask cluster of two single-threaded worker processes (loopback
only) give the same files and statuses as the command run on each file in turn."""
import re
import shutil
import subprocess
from pathlib import Path

import pytest

import docmend
from conftest import CORPUS, FIXTURES

distributed = pytest.importorskip("distributed")
from docmend.batch import recover_many  # noqa: E402

STAMP = re.compile(rb"D:\d{14}Z")
# A word of the command's reason for each failure the folder can give.
REASONS = {-3: "no recoverable PDF document", -10: "encrypted", -4: "cannot open",
           -11: "information needed to decrypt it is lost", -27: "no page kept readable content"}


def damaged_folder(folder: Path) -> list:
    """The folder of damaged files: the hand-made error cases, a deeply nested file, an
    encrypted one without its password, and the end-to-end fixtures."""
    folder.mkdir()
    sources = sorted((CORPUS / "damaged").glob("bad*.pdf"))
    sources += [CORPUS / "damaged/issue-146.pdf", CORPUS / "damaged/c-r5-in.pdf"]
    sources += sorted((FIXTURES / "e2e").glob("*.pdf"))
    for s in sources:
        shutil.copy(s, folder / s.name)
    return sorted(folder.iterdir())


def normalized(path: Path) -> bytes:
    # The recovered file records the time of its recovery; nothing else may differ.
    return STAMP.sub(b"D:00000000000000Z", path.read_bytes())


def stem(name: str) -> str:
    return re.match(r"Recovered (.+) \d\d-\d\d-\d{4} ", name).group(1)


def test_cluster_matches_the_command(tmp_path, command):
    sources = damaged_folder(tmp_path / "in")
    assert len(sources) > 40

    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  host="127.0.0.1", dashboard_address=None,
                                  silence_logs=40) as cluster, \
            distributed.Client(cluster) as client:
        workers = client.scheduler_info()["workers"]
        assert len(workers) == 2
        assert all(w["nthreads"] == 1 for w in workers.values())
        assert all(address.startswith("tcp://127.0.0.1:") for address in workers)
        results = recover_many(client, sources, tmp_path / "dask", log_dir=tmp_path / "logs")
        # One log per worker process that ran tasks.
        assert 1 <= len(list((tmp_path / "logs").iterdir())) <= 2

    assert [r.source for r in results] == sources
    statuses = {r.status for r in results}
    assert {0, -3, -10} <= statuses

    by_command = tmp_path / "command"
    for source, result in zip(sources, results):
        run = subprocess.run([str(command), "-q", "-o", str(by_command), str(source)],
                             capture_output=True, text=True, stdin=subprocess.DEVNULL)
        assert (run.returncode == 0) == result.ok, (source.name, result, run.stderr)
        if not result.ok:
            assert result.output is None
            assert REASONS[result.status] in run.stderr, (source.name, run.stderr)
            continue
        written = Path(run.stdout.strip())
        assert written.parent == by_command
        assert stem(written.name) == stem(result.output.name) == source.stem
        assert normalized(written) == normalized(result.output), source.name
        assert result.pages == docmend.recover(written, tmp_path / "again").pages

    recovered = [r for r in results if r.ok]
    assert sorted(p.name for p in (tmp_path / "dask").iterdir()) == \
        sorted(r.output.name for r in recovered)
    assert len(list(by_command.iterdir())) == len(recovered)
