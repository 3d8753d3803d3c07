"""The binding over the installed library: results, failures, passwords, progress, cancel."""
import os
import re
import shutil
import threading
from pathlib import Path

import pytest

import docmend
from conftest import CORPUS, FIXTURES, PREFIX

NAME = re.compile(r"^Recovered (.+) \d\d-\d\d-\d{4} \d\d\.\d\d\.\d\d.*\.pdf$")


def only_files(folder: Path):
    return sorted(p.name for p in folder.iterdir())


def test_the_installed_package_and_library_are_used():
    assert Path(docmend.__file__).resolve().is_relative_to(PREFIX)
    assert Path(docmend.library_path()).resolve().is_relative_to(PREFIX)


def test_recovery_result(tmp_path, sample):
    result = docmend.recover(sample, tmp_path)
    assert result.ok and result.status == 0
    assert result.meaning == "the recovered file was written"
    assert result.output is not None and result.output.parent == tmp_path
    assert only_files(tmp_path) == [result.output.name]
    assert NAME.match(result.output.name).group(1) == "damaged-report"
    assert result.output.read_bytes().startswith(b"%PDF-1.4")
    assert result.pages == 1
    assert result.source_size == sample.stat().st_size
    assert result.output_size == result.output.stat().st_size
    assert set(result.pass_seconds) == {"open", "parse", "recover", "write"}


@pytest.mark.parametrize("name, password, status, pages", [
    ("good/20-pages.pdf", "user", 0, 20),
    ("good/20-pages.pdf", "owner", 0, 20),
    ("good/20-pages.pdf", b"owner", 0, 20),
    ("good/20-pages.pdf", "wrong", -10, None),
    ("good/20-pages.pdf", None, -10, None),
    ("damaged/bad1.pdf", None, -3, None),
    ("damaged/no-such-file.pdf", None, -4, None),
])
def test_statuses(tmp_path, name, password, status, pages):
    source = CORPUS / name
    result = docmend.recover(source, tmp_path, password=password, check=False)
    assert result.status == status
    assert result.meaning == docmend.meaning(status)
    assert result.pages == pages
    if result.ok:
        assert only_files(tmp_path) == [result.output.name]
    else:
        assert result.output is None and not list(tmp_path.iterdir())
        with pytest.raises(docmend.RecoveryError) as caught:
            docmend.recover(source, tmp_path, password=password)
        assert caught.value.status == status and caught.value.result.source == source


def test_every_status_has_a_meaning():
    for status in (0, -26, -2, -3, -4, -5, -10, -20, -1000, 5, 7):
        assert docmend.meaning(status) == docmend.STATUS_MEANINGS[status]
    assert "public-key" in docmend.meaning(3)
    assert "unknown" in docmend.meaning(-77)


def test_progress_reports_the_passes_in_order(tmp_path, sample):
    seen = []
    docmend.recover(sample, tmp_path, progress=lambda text, percent: seen.append((text, percent)))
    passes = [t for t, _ in seen]
    assert sorted(set(passes)) == ["Pass 1: opening file...", "Pass 2: parsing file...",
                                   "Pass 3: recovering file data...",
                                   "Pass 4: writing recovered data..."]
    assert passes == sorted(passes)
    percents = [p for _, p in seen]
    assert percents == sorted(percents) and percents[-1] == 100


def test_cancel_from_the_progress_callback(tmp_path, sample):
    def stop(text, percent):
        if text.startswith("Pass 2"):
            docmend.cancel()

    result = docmend.recover(sample, tmp_path, progress=stop, check=False)
    assert result.status in (docmend.CANCELLED, -5) and not result.ok
    assert not list(tmp_path.iterdir())
    # The next call starts with the cancel byte cleared.
    assert docmend.recover(sample, tmp_path).ok


def test_an_exception_in_the_callback_cancels_and_comes_back(tmp_path, sample):
    def fail(text, percent):
        raise KeyError("from the callback")

    with pytest.raises(KeyError):
        docmend.recover(sample, tmp_path, progress=fail)
    assert not list(tmp_path.iterdir())
    assert docmend.recover(sample, tmp_path).ok


def test_recover_inside_the_callback_is_refused(tmp_path, sample):
    def nested(text, percent):
        docmend.recover(sample, tmp_path)

    with pytest.raises(RuntimeError):
        docmend.recover(sample, tmp_path, progress=nested)


def test_same_name_twice_gives_two_files(tmp_path, sample):
    # Two sources of one name in quick succession: neither replaces the other, and each
    # result names its own file.
    other = tmp_path / "other"
    other.mkdir()
    shutil.copy(CORPUS / "good/20-pages.pdf", other / "damaged-report.pdf")
    out = tmp_path / "out"
    first = docmend.recover(sample, out)
    second = docmend.recover(other / "damaged-report.pdf", out, password="user")
    assert first.output != second.output
    assert only_files(out) == sorted([first.output.name, second.output.name])
    assert (first.pages, second.pages) == (1, 20)


def test_calls_in_one_second_each_find_their_own_file(tmp_path, sample):
    # The library gives a taken name a counter; each result is the file its call wrote.
    results = [docmend.recover(sample, tmp_path) for _ in range(3)]
    outputs = [r.output.name for r in results]
    assert len(set(outputs)) == 3 and only_files(tmp_path) == sorted(outputs)
    assert all(r.pages == 1 for r in results)


def test_threads_take_turns(tmp_path):
    sources = [FIXTURES / "e2e" / n for n in
               ("junk-in-front.pdf", "startxref-wrong.pdf", "xref-junk.pdf", "truncated-70.pdf")]
    results = {}

    def run(source):
        results[source.name] = docmend.recover(source, tmp_path, check=False)

    threads = [threading.Thread(target=run, args=(s,)) for s in sources]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert all(r.ok for r in results.values())
    outputs = {r.output.name for r in results.values()}
    assert len(outputs) == 4 and set(only_files(tmp_path)) == outputs


def test_log_path(tmp_path, sample):
    log = tmp_path / "run.log"
    docmend.recover(sample, tmp_path / "out", log_path=log)
    assert "S: FileRecover()" in log.read_text(errors="replace")


def test_a_zero_byte_in_an_argument_is_refused(tmp_path, sample):
    with pytest.raises(ValueError):
        docmend.recover(str(sample) + "\0x", tmp_path)
    with pytest.raises(ValueError):
        docmend.recover(sample, tmp_path, password="a\0b")


def test_errors_cross_process_boundaries(tmp_path):
    import pickle

    with pytest.raises(docmend.RecoveryError) as caught:
        docmend.recover(CORPUS / "damaged/bad1.pdf", tmp_path)
    again = pickle.loads(pickle.dumps(caught.value))
    assert again.status == -3 and again.result == caught.value.result


def test_the_written_file_is_found_among_others(tmp_path):
    # What the folder listing must tell apart: a counter added to a taken name, a file of
    # another source written meanwhile, a name cut short, a file that was already there.
    import time

    from docmend import _find_output, _snapshot

    def _output_name(base, t):
        lt = time.localtime(t)
        return "Recovered %s %02d-%02d-%04d %02d.%02d.%02d.pdf" % (
            base, lt.tm_mday, lt.tm_mon, lt.tm_year, lt.tm_hour, lt.tm_min, lt.tm_sec)

    now = time.time()
    (tmp_path / _output_name("a", now)).write_bytes(b"old")
    before = _snapshot(str(tmp_path))
    counted = _output_name("a", now)[:-4] + " (2).pdf"
    (tmp_path / counted).write_bytes(b"new")
    (tmp_path / _output_name("a b", now)).write_bytes(b"other source")
    (tmp_path / "unrelated.pdf").write_bytes(b"")
    assert _find_output(str(tmp_path), before, "a", now, now) == tmp_path / counted

    cut = "Recovered " + "x" * 40
    before = _snapshot(str(tmp_path))
    (tmp_path / cut).write_bytes(b"cut")
    assert _find_output(str(tmp_path), before, "x" * 300, now, now) == tmp_path / cut
    assert _find_output(str(tmp_path), _snapshot(str(tmp_path)), "x", now, now) is None
