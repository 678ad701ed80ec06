"""extract and seqrecast as functions: the same bytes as the programs."""
import gzip
import io
import shutil
import subprocess

import pytest

import seqtools
from conftest import program

MAP = "chr1 100 250\nchr2 900 801 matchB 1 100\nchrShort 2 5\nchr3 1 70 m 5 9\n"

CASES = [
    ([], {}),
    (["-xl", "20", "-xr", "20", "-i1"], {"xl": 20, "xr": 20, "naming": "i1"}),
    (["-fl", "5,10", "-fr", "3,7", "-cat1", "-i2"],
     {"fl": (5, 10), "fr": (3, 7), "cat": 1, "naming": "i2"}),
    (["-xl", "30", "-cat0", "-u", "-c"], {"xl": 30, "cat": 0, "naming": "u", "complement": True}),
    (["-xr", "10", "-cat2", "-fa"], {"xr": 10, "cat": 2, "fasta": True}),
]


def run_program(args, cwd):
    return subprocess.run([program("extract"), *args], cwd=cwd, capture_output=True,
                          check=False).stdout.decode("latin-1")


@pytest.mark.parametrize("flags,kwargs", CASES)
def test_extract_gives_the_programs_output(genome, tmp_path, flags, kwargs):
    shutil.copy(genome["plain"], tmp_path / "db.fa")
    (tmp_path / "regions.map").write_text(MAP)
    want = run_program(["regions.map", "db.fa", *flags], tmp_path)
    assert want  # the program wrote records
    db = str(tmp_path / "db.fa")
    assert seqtools.extract(str(tmp_path / "regions.map"), db, **kwargs) == want
    rows = [line.split() for line in MAP.splitlines()]
    assert seqtools.extract(rows, db, **kwargs) == want
    assert seqtools.extract(MAP.splitlines(), seqtools.Database(db), **kwargs) == want


def test_extract_bed_gzip_map_and_output_files(genome, tmp_path):
    shutil.copy(genome["plain"], tmp_path / "db.fa")
    bed = "chr1\t99\t250\tgeneA\t0\t+\nchr2\t800\t900\tgeneB\t0\t-\n"
    (tmp_path / "m.bed.gz").write_bytes(gzip.compress(bed.encode()))
    want = run_program(["m.bed.gz", "db.fa", "-bed"], tmp_path)
    db = str(tmp_path / "db.fa")
    assert seqtools.extract(tmp_path / "m.bed.gz", db, bed=True) == want
    text = io.StringIO()
    assert seqtools.extract(tmp_path / "m.bed.gz", db, bed=True, output=text) == 2
    assert text.getvalue() == want
    raw = io.BytesIO()
    seqtools.extract(tmp_path / "m.bed.gz", db, bed=True, output=raw)
    assert raw.getvalue().decode() == want


@pytest.mark.parametrize("flags,kwargs", [
    (["-ir", "-fa"], {"naming": "ir", "fasta": True}),
    (["-tab", "-ir"], {"tab": True, "naming": "ir"}),
    (["-fa", "-n", "25", "-xl", "5"], {"fasta": True, "width": 25, "xl": 5})])
def test_extract_region_lists_give_the_programs_output(genome, tmp_path, flags, kwargs):
    shutil.copy(genome["plain"], tmp_path / "db.fa")
    regions = ["chr1:100-250", "chr2:900-801", "chrShort", "chr3:60-"]
    (tmp_path / "list.txt").write_text("".join(r + "\n" for r in regions))
    want = run_program(["-R", "list.txt", "db.fa", *flags], tmp_path)
    assert want.count("chr") >= 4
    db = str(tmp_path / "db.fa")
    assert seqtools.extract(regions, db, regions=True, **kwargs) == want
    assert seqtools.extract(tmp_path / "list.txt", db, regions=True, **kwargs) == want


def test_extract_failures_raise(genome, tmp_path):
    with pytest.raises(seqtools.Error, match="Failed to open"):
        seqtools.extract(["chr1 1 10"], tmp_path / "none.fa")
    with pytest.raises(seqtools.Error, match="Failed to open"):
        seqtools.extract(tmp_path / "none.map", genome["plain"])
    damaged = gzip.compress(MAP.encode())[:-12]
    (tmp_path / "cut.map.gz").write_bytes(damaged)
    shutil.copy(genome["plain"], tmp_path / "db.fa")
    with pytest.raises(seqtools.Error, match="map '.*cut.map.gz'"):
        seqtools.extract(tmp_path / "cut.map.gz", tmp_path / "db.fa")

    class Broken:
        def write(self, data):
            raise OSError("disk full")
    with pytest.raises(OSError, match="disk full"):
        seqtools.extract(["chr1 1 10"], tmp_path / "db.fa", output=Broken())
    with pytest.raises(ValueError):
        seqtools.extract(["chr1 1 10"], tmp_path / "db.fa", naming="i3")
    with pytest.raises(ValueError, match="bed"):
        seqtools.extract(["chr1:1-10"], tmp_path / "db.fa", regions=True, bed=True)


@pytest.mark.parametrize("flags,kwargs", [
    ([], {}), (["-n", "33", "-uc"], {"width": 33, "upper": True}),
    (["-ol", "-unseq"], {"one_line": True, "no_n": True})])
def test_recast_gives_the_programs_output(genome, tmp_path, flags, kwargs):
    shutil.copy(genome["plain"], tmp_path / "db.fa")
    ig = subprocess.run([program("extract"), "-", "db.fa"], input=MAP.encode(), cwd=tmp_path,
                        capture_output=True, check=True).stdout
    (tmp_path / "pieces.ig.gz").write_bytes(gzip.compress(ig))
    want = subprocess.run([program("seqrecast"), "pieces.ig.gz", *flags], cwd=tmp_path,
                          capture_output=True, check=True).stdout.decode()
    assert seqtools.recast(tmp_path / "pieces.ig.gz", **kwargs) == want
    out = io.StringIO()
    assert seqtools.recast(tmp_path / "pieces.ig.gz", output=out, **kwargs) is None
    assert out.getvalue() == want


def test_recast_refuses_what_the_program_refuses(tmp_path):
    (tmp_path / "junk.txt").write_text("hello\nworld\n")
    with pytest.raises(seqtools.Error, match="not in IG or FASTA format"):
        seqtools.recast(tmp_path / "junk.txt")
    with pytest.raises(seqtools.Error, match="Failed to open"):
        seqtools.recast(tmp_path / "none.ig")
