"""The README's Python blocks run as written, each pasted into a file of its
own: the module on the picture it names, and the Dask snippet on its local
cluster."""
import os
import pathlib
import re
import shutil
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
BLOCKS = re.findall(r"^```python\n(.*?)^```$", (ROOT / "README.md").read_text(), re.M | re.S)
CASES = {
    "module": ("import numpy, PIL.Image, rgb2ycbcr", r"^avx512vbmi|^avx512|^avx2|^ssse3|^portable"),
    "dask": ("import dask.array, distributed", r"^\d+(\.\d+)? \d+$"),
}


@pytest.mark.parametrize("name", CASES)
def test_readme_block_runs_as_a_file(name, tmp_path):
    first_line, printed = CASES[name]
    block = next((b for b in BLOCKS if b.startswith(first_line)), None)
    assert block is not None, f"no README block begins with {first_line!r}"
    (tmp_path / "docs").mkdir()
    shutil.copy(ROOT / "docs" / "page.png", tmp_path / "docs")
    (tmp_path / "example.py").write_text(block)
    run = subprocess.run(
        [sys.executable, "example.py"], cwd=tmp_path, capture_output=True, text=True, timeout=600, env=os.environ
    )
    assert run.returncode == 0, run.stderr
    assert re.search(printed, run.stdout.strip()), run.stdout
