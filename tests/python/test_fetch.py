"""Letters of the module against pyfaidx and pysam.FastaFile over random
regions of a generated genome, both strands, plain and bgzip."""
import random
import subprocess

import numpy as np
import pyfaidx
import pysam
import pytest

import seqtools
from conftest import revcomp


def regions(seqs, count, seed):
    rng = random.Random(seed)
    names = list(seqs)
    out = []
    for _ in range(count):
        name = rng.choice(names)
        n = len(seqs[name])
        a = rng.randint(1, n)
        b = min(n, a + rng.randint(0, 700))
        out.append((name, a, b))
    # the edges: first and last letter, whole sequences, one letter
    for name, s in seqs.items():
        out += [(name, 1, 1), (name, len(s), len(s)), (name, 1, len(s))]
    return out


@pytest.mark.parametrize("kind", ["plain", "bgzf"])
def test_letters_match_peers_on_both_strands(genome, fresh_copy, kind):
    path = fresh_copy(kind)
    faidx = pyfaidx.Fasta(str(genome["plain"]), sequence_always_upper=False)
    # pysam indexes the copy (a .fai, and a .gzi for bgzip) beside it
    peer = pysam.FastaFile(str(path))
    db = seqtools.Database(path)
    for name, a, b in regions(genome["seqs"], 600, seed=1):
        want = faidx[name][a - 1:b].seq
        assert want == peer.fetch(name, a - 1, b)
        assert db.fetch(name, a, b) == want, (name, a, b)
        rc = faidx.get_seq(name, a, b, rc=True).seq
        assert rc == revcomp(want)
        # one position reads forward, as its coordinates do (as in extract)
        assert db.fetch(name, b, a) == (rc if a < b else want), (name, b, a)


@pytest.mark.parametrize("kind", ["plain", "bgzf"])
def test_lengths_names_and_slices_match_pyfaidx(genome, fresh_copy, kind):
    db = seqtools.Database(fresh_copy(kind))
    faidx = pyfaidx.Fasta(str(genome["plain"]))
    assert db.names() == list(faidx.keys()) == list(genome["seqs"])
    assert list(db) == db.keys() and len(db) == len(genome["seqs"])
    for name, s in genome["seqs"].items():
        assert db.length(name) == len(faidx[name]) == len(s)
        rec = db[name]
        assert len(rec) == len(s)
        # 0-based, half-open, negative and open ends as Python slices
        for sl in [slice(99, 200), slice(0, 1), slice(-10, None), slice(None, 5),
                   slice(5, 5), slice(len(s) - 3, len(s) + 50), slice(None, None)]:
            assert rec[sl] == s[sl], sl
        assert rec[0] == s[0] and rec[-1] == s[-1]
        assert str(rec) == s
    assert "chr1" in db and "nochr" not in db


def test_batch_equals_single_fetches_and_takes_arrays(genome, fresh_copy):
    db = seqtools.Database(fresh_copy())
    regs = regions(genome["seqs"], 2000, seed=2)
    names = [r[0] for r in regs]
    starts = [r[1] for r in regs]
    ends = [r[2] for r in regs]
    single = [db.fetch(n, a, b) for n, a, b in regs]
    assert db.fetch_many(names, starts, ends) == single
    # NumPy arrays of any integer width, and the strands swapped
    assert db.fetch_many(np.array(names), np.array(ends, dtype=np.int32),
                         np.array(starts, dtype=np.uint32)) == \
        [db.fetch(n, b, a) for n, a, b in regs]
    # a NumPy array of names read in place, also strided; names of another
    # kind or beyond ASCII take the general way
    every_other = np.array(names * 2)[::2]
    assert db.fetch_many(every_other, (starts * 2)[::2], (ends * 2)[::2]) == \
        [db.fetch(n, a, b) for n, a, b in zip((names * 2)[::2], (starts * 2)[::2],
                                               (ends * 2)[::2])]
    with pytest.raises(seqtools.UnknownName, match="chr\u00e9"):
        db.fetch_many(np.array(["chr1", "chr\u00e9"]), [1, 1], [5, 5])
    with pytest.raises(TypeError, match="names must be str"):
        db.fetch_many(np.array([b"chr1", b"chr2"]), [1, 1], [5, 5])
    # one name for every region
    assert db.fetch_many("chr2", [1, 50, 9], [10, 40, 9]) == \
        [db.fetch("chr2", 1, 10), db.fetch("chr2", 50, 40), db.fetch("chr2", 9, 9)]
    assert db.fetch_many([], [], []) == []
    # several rounds of several threads, each on a database of its own
    for threads in (1, 3):
        assert db.fetch_many(names * 4, starts * 4, ends * 4, threads=threads) == single * 4
        assert [bytes(r).decode() for r in db.fetch_array(names * 4, starts * 4,
                [a + 9 for a in starts] * 4, threads=threads)] == \
            [db.fetch(n, a, a + 9) + "N" * (a + 9 - min(len(genome["seqs"][n]), a + 9))
             for n, a in zip(names * 4, starts * 4)]
    # both strands mixed in one batch, over several chunks and threads
    mixed = [(n, a, b) if k % 3 else (n, b, a) for k, (n, a, b) in enumerate(regs * 2)]
    for threads in (1, 2):
        assert db.fetch_many([r[0] for r in mixed], [r[1] for r in mixed],
                             [r[2] for r in mixed], threads=threads) == \
            [db.fetch(*r) for r in mixed]
    # a name missing deep in a batch, in another thread's part
    bad = names * 4
    bad[7000] = "chrZ"
    with pytest.raises(seqtools.UnknownName, match="chrZ not found"):
        db.fetch_many(bad, starts * 4, ends * 4, threads=3)


def test_batch_says_an_unknown_name_once(fresh_copy, capfd):
    db = seqtools.Database(fresh_copy())
    for threads in (1, 2):
        with pytest.raises(seqtools.UnknownName, match="chrZ not found"):
            db.fetch_many(["chr1"] * 3000 + ["chrZ"], [1] * 3001, [50] * 3001, threads=threads)
        assert "chrZ" not in capfd.readouterr().err


@pytest.mark.parametrize("kind", ["plain", "bgzf"])
def test_batch_ranges_cut_by_the_end_or_long(genome, fresh_copy, kind):
    # A batch makes each short range's str before reading it and shortens it
    # to what was read; long ranges take another way. Both, in one chunk and
    # over several chunks and threads, against single fetches and the text.
    db = seqtools.Database(fresh_copy(kind))
    regs, truth = [], []
    for name, s in genome["seqs"].items():
        n = len(s)
        for a, b, t in [(1, n + 50, s), (n - 3, n + 70000, s[-4:]), (n + 1, n + 9, ""),
                        (n + 40, n - 2, revcomp(s[-3:])), (1, 10**9, s),
                        (10**9, 1, revcomp(s)), (2, 5, s[1:5])]:
            regs.append((name, a, b))
            truth.append(t)
    assert [db.fetch(*r) for r in regs] == truth
    for times, threads in [(1, 1), (300, 1), (300, 2), (300, 3)]:
        got = db.fetch_many([r[0] for r in regs] * times, [r[1] for r in regs] * times,
                            [r[2] for r in regs] * times, threads=threads)
        assert got == truth * times, (times, threads)


def test_batch_coordinates_as_python_ints_of_any_kind(genome, fresh_copy):
    db = seqtools.Database(fresh_copy())
    want = [db.fetch("chr1", 1, 5), db.fetch("chr1", 1, 1), db.fetch("chr1", 3, 9)]
    for starts, ends in [([1, True, np.int64(3)], (5, 1, 9)), ((1, 1, 3), [5, True, 9])]:
        assert db.fetch_many("chr1", starts, ends) == want
    for bad in ([1.5], [2**70], ["1"], [None], [1, 2**64]):
        with pytest.raises(RuntimeError):
            db.fetch_many("chr1", bad, [5] * len(bad))


def test_batch_over_a_damaged_block_raises_on_any_thread(tmp_path):
    # The read that meets the damage may run on another thread of the batch:
    # its failure is raised here, as the first thread's would be.
    rng = random.Random(5)
    plain = tmp_path / "g.fa"
    with open(plain, "w") as f:
        for i in range(3):
            s = "".join(rng.choices("ACGT", k=300000))
            f.write(f">s{i}\n" + "".join(s[p:p + 60] + "\n" for p in range(0, len(s), 60)))
    with open(tmp_path / "g.fa.gz", "wb") as out:
        subprocess.run(["bgzip", "-c", str(plain)], stdout=out, check=True)
    data = bytearray((tmp_path / "g.fa.gz").read_bytes())
    for k in range(len(data) // 2, len(data) // 2 + 200):
        data[k] ^= 0x55
    (tmp_path / "g.fa.gz").write_bytes(bytes(data))
    regs = [(f"s{i}", a, a + 99) for i in range(3) for a in range(1, 299000, 97)]
    for threads in (1, 2, 3):
        db = seqtools.Database(tmp_path / "g.fa.gz")
        with pytest.raises(RuntimeError, match="a block is corrupt"):
            db.fetch_many([r[0] for r in regs], [r[1] for r in regs], [r[2] for r in regs],
                          threads=threads)
        assert db.fetch("s0", 1, 5) == db.fetch_many("s0", [1], [5])[0]


def test_fetch_array_gives_windows_filled_past_the_end(genome, fresh_copy):
    db = seqtools.Database(fresh_copy())
    s = genome["seqs"]["chr1"]
    n = len(s)
    starts = np.array([1, 1000, n - 4, 20])
    ends = starts + 9
    ends[3] = 11  # reverse strand: 20..11
    arr = db.fetch_array("chr1", starts, ends)
    assert arr.shape == (4, 10) and arr.dtype == np.uint8
    rows = [bytes(r).decode() for r in arr]
    assert rows[0] == s[0:10] and rows[1] == s[999:1009]
    assert rows[2] == s[n - 5:] + "NNNNN"
    assert rows[3] == revcomp(s[10:20])
    with pytest.raises(ValueError):
        db.fetch_array("chr1", [1, 1], [10, 11])


def test_ig_database_and_index_file_argument(genome, tmp_path):
    # The same sequences as IG text, and an index file given as the database
    seqs = genome["seqs"]
    ig = tmp_path / "genome.ig"
    with open(ig, "w") as f:
        for name, s in seqs.items():
            f.write(f"; comment of {name}\n{name}\n")
            for p in range(0, len(s), 70):
                f.write(s[p:p + 70] + ("1" if p + 70 >= len(s) else "") + "\n")
    db = seqtools.Database(ig)
    for name, s in seqs.items():
        assert db.fetch(name, 1, len(s)) == s
        assert db.length(name) == len(s)
    db.close()
    index = tmp_path / "genome.ig.idx"
    assert index.exists()
    via_index = seqtools.Database(index)
    assert via_index.fetch("chr3", 200, 101) == revcomp(seqs["chr3"][100:200])


def test_batch_over_an_index_naming_two_files(genome, tmp_path):
    # Regions of the two files in turn, over several chunks and threads.
    from conftest import write_fasta
    seqs = genome["seqs"]
    names = list(seqs)
    lines = []
    for part, chosen in (("a", names[::2]), ("b", names[1::2])):
        path = tmp_path / f"{part}.fa"
        write_fasta(path, {n: seqs[n] for n in chosen})
        db = seqtools.Database(path)
        db.names()  # every name found: the index is written at close
        db.close()
        lines += (tmp_path / f"{part}.fa.idx").read_text().splitlines()
    both = tmp_path / "both.idx"
    both.write_text("".join(line + "\n" for line in sorted(lines, key=lambda l: l.split("\t")[1])))
    regs = regions(seqs, 3000, seed=4)
    want = [seqs[n][a - 1:b] for n, a, b in regs]
    for threads in (1, 2):
        db = seqtools.Database(both)
        assert db.fetch_many([r[0] for r in regs], [r[1] for r in regs], [r[2] for r in regs],
                             threads=threads) == want


def test_index_written_at_close_and_refreshed_when_stale(genome, fresh_copy):
    path = fresh_copy()
    idx = path.with_name(path.name + ".idx")
    with seqtools.Database(path) as db:
        assert db.fetch("chr2", 1, 5) == genome["seqs"]["chr2"][:5]
    assert idx.exists() and "chr2" in idx.read_text()
    # a rewritten database whose index is older: the letters follow the file
    text = path.read_text().replace(">chr1 ", ">chrA ")
    path.write_text(">chrNew\nGGGGCCCCAAAATTTT\n" + text)
    import os
    os.utime(idx, (1, 1))
    db = seqtools.Database(path)
    assert db.fetch("chrNew", 3, 6) == "GGCC"
    assert db.fetch("chr2", 1, 5) == genome["seqs"]["chr2"][:5]
    with pytest.raises(KeyError):
        db.fetch("chr1", 1, 5)


def test_errors_carry_the_library_messages(genome, tmp_path, fresh_copy):
    with pytest.raises(seqtools.Error, match="Failed to open .* for reading"):
        seqtools.Database(tmp_path / "missing.fa")
    gz = tmp_path / "plain.fa.gz"
    import gzip
    gz.write_bytes(gzip.compress(genome["plain"].read_bytes()))
    with pytest.raises(seqtools.Error, match="recompress it with bgzip"):
        seqtools.Database(gz)
    db = seqtools.Database(fresh_copy())
    with pytest.raises(seqtools.UnknownName, match="chrZ not found") as e:
        db.fetch("chrZ", 1, 10)
    assert isinstance(e.value, KeyError) and e.value.name == "chrZ"
    with pytest.raises(KeyError):
        db["chrZ"]
    with pytest.raises(KeyError):
        db.fetch_many(["chr1", "chrZ"], [1, 1], [5, 5])
    with pytest.raises(ValueError):
        db.fetch_many(["chr1"], [1, 2], [5])
    with pytest.raises(ValueError):
        db["chr1"][10:1:-1]
    db.close()
    with pytest.raises(ValueError, match="closed"):
        db.fetch("chr1", 1, 2)


def test_broken_layout_raises_with_the_message(tmp_path):
    bad = tmp_path / "bad.fa"
    bad.write_text(">s\nACGTACGT\nACG\nACGTACGT\nAC\n")
    db = seqtools.Database(bad)
    with pytest.raises(seqtools.Error, match="unequal length"):
        db.fetch("s", 1, 20)


def test_threads_share_one_database(genome, fresh_copy):
    import threading
    db = seqtools.Database(fresh_copy())
    regs = regions(genome["seqs"], 500, seed=3)
    want = [genome["seqs"][n][a - 1:b] for n, a, b in regs]
    results = [None] * 4

    def work(k):
        results[k] = db.fetch_many([r[0] for r in regs], [r[1] for r in regs],
                                   [r[2] for r in regs])

    threads = [threading.Thread(target=work, args=(k,)) for k in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert all(r == want for r in results)


def _child_fetches(args):
    db, name, n = args
    return db.fetch_many(name, list(range(1, n, 7)), list(range(60, n + 59, 7))), \
        db.fetch(name, 5, 1)


def test_forked_workers_read_on_their_own(genome, fresh_copy):
    # Data loaders fork their workers after the parent has read (and started
    # the database's reading-ahead thread); a child must not wait for it.
    import multiprocessing
    db = seqtools.Database(fresh_copy())
    s = genome["seqs"]["chr1"]
    n = len(s) - 100
    want = _child_fetches((db, "chr1", n))
    assert want[1] == revcomp(s[:5])
    global _forked_db
    _forked_db = db
    with multiprocessing.get_context("fork").Pool(2) as pool:
        got = pool.map_async(_forked, [("chr1", n)] * 4).get(timeout=60)
    assert all(g == want for g in got)
    db.close()


def _forked(args):
    return _child_fetches((_forked_db,) + tuple(args))
