"""Fixtures of the Python module's tests: a genome made at test time (random
letters, several line widths, lower case and N runs, one sequence ending on a
full line, one shorter than a line), as plain FASTA and as bgzip, and the
peers' readers over the same files."""
import os
import random
import shutil
import subprocess

import pytest

import seqtools

WIDTHS = [60, 70, 80, 61, 50]


def make_genome(rng, count=5):
    seqs = {}
    for i in range(count):
        n = rng.randint(3000, 20000)
        letters = rng.choices("ACGT", k=n)
        # lower-case stretches and N runs, as soft-masked assemblies have
        for _ in range(5):
            a = rng.randrange(n)
            b = min(n, a + rng.randint(1, 400))
            letters[a:b] = [c.lower() for c in letters[a:b]]
        a = rng.randrange(n)
        letters[a:a + rng.randint(1, 300)] = "N" * len(letters[a:a + 300])
        seqs[f"chr{i + 1}"] = "".join(letters)[:n]
    seqs["chrFull"] = "".join(rng.choices("ACGT", k=60 * 40))  # ends on a full line
    seqs["chrShort"] = "ACGTTGCA"                              # shorter than a line
    return seqs


def write_fasta(path, seqs):
    with open(path, "w") as f:
        for i, (name, s) in enumerate(seqs.items()):
            w = 60 if name == "chrFull" else WIDTHS[i % len(WIDTHS)]
            f.write(f">{name} test sequence {i}\n")
            for p in range(0, len(s), w):
                f.write(s[p:p + w] + "\n")


@pytest.fixture(scope="session")
def genome(tmp_path_factory):
    d = tmp_path_factory.mktemp("genome")
    seqs = make_genome(random.Random(26))
    plain = d / "genome.fa"
    write_fasta(plain, seqs)
    bgz = d / "genome.fa.gz"
    with open(bgz, "wb") as out:
        subprocess.run(["bgzip", "-c", str(plain)], stdout=out, check=True)
    return {"dir": d, "seqs": seqs, "plain": plain, "bgzf": bgz}


@pytest.fixture
def workdir(tmp_path):
    """A fresh copy of the plain genome, so that index files start absent."""
    return tmp_path


@pytest.fixture
def fresh_copy(genome, tmp_path):
    def copy(kind="plain"):
        src = genome[kind]
        dst = tmp_path / src.name
        shutil.copy(src, dst)
        return dst
    return copy


def program(name):
    return os.path.join(os.environ.get("SEQ_BIN_DIR", "build"), name)


def revcomp(s):
    return s[::-1].translate(str.maketrans("ACGTNacgtn", "TGCANtgcan"))
