"""The Python tests run against an installed docmend: DOCMEND_PREFIX names the prefix
(scripts/test.sh installs build/ into build/prefix, the default). The package is imported from
the prefix, and finds the library there by itself."""
import os
import sys
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]
FIXTURES = REPO / "tests" / "fixtures"
CORPUS = FIXTURES / "corpus"
PREFIX = Path(os.environ.get("DOCMEND_PREFIX", REPO / "build" / "prefix")).resolve()
SITE = PREFIX / "lib" / "python3" / "dist-packages"

if not (SITE / "docmend" / "__init__.py").is_file():
    pytest.exit("no installed docmend under %s (cmake --install build --prefix %s)"
                % (PREFIX, PREFIX), returncode=2)
sys.path.insert(0, str(SITE))
# Worker processes started by the tests import the same package.
os.environ["PYTHONPATH"] = os.pathsep.join(
    [str(SITE)] + [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p])
os.environ.pop("DOCMEND_LIBRARY", None)
os.environ.pop("DOCMEND_SETTINGS", None)


@pytest.fixture
def command() -> Path:
    return PREFIX / "bin" / "docmend"


@pytest.fixture
def sample() -> Path:
    return REPO / "samples" / "damaged-report.pdf"
