// A database cut short while extract reads it: the map comes through a FIFO,
// so that the test cuts the file between rows, once the rows before the cut
// have been extracted. The run must neither crash nor give a wrong letter:
// the pieces past the new end are not extracted, and what it writes is what a
// run over the already shortened file writes. A long piece is written while
// it is read: its output goes to a FIFO, and the file is cut once its record
// has begun to come.
#include <fcntl.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "extract/extraction.h"
#include "seqtext.h"
#include "testutil.h"

extern char** environ;

using testutil::TempDir;

namespace {

std::string database() {
    std::string seq;
    uint32_t x = 2463534242u;
    for (int i = 0; i < 200000; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        seq += "ACGT"[x & 3];
    }
    std::string db = ">s1\n";
    for (size_t i = 0; i < seq.size(); i += 60)
        db += seq.substr(i, 60) + "\n";
    return db + ">s2\n" + seq.substr(0, 600) + "\n";
}

// True once the process sleeps in read() with the FIFO drained: it has taken
// every row written so far and extracted those it could.
bool waitingForRows(pid_t pid, int fifo) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    long nr = -1;
    int queued = 0;
    return in >> nr && nr == SYS_read && ::ioctl(fifo, FIONREAD, &queued) == 0 && queued == 0;
}

void writeAll(int fd, const std::string& s) {
    ASSERT_EQ(::write(fd, s.data(), s.size()), static_cast<ssize_t>(s.size()));
}

struct Cut {
    const char* name;
    int64_t size;
};

TEST(DatabaseCutDuringTheRun, PiecesPastTheNewEndAreNotExtracted) {
    // s1's letter p sits at byte 4 + (p - 1) / 60 * 61 + (p - 1) % 60.
    const std::vector<Cut> cuts = {
        {"inside a row's bytes, in the page of the new end", 101650},
        {"on a page boundary", 98304},
        {"just past a page boundary", 98305},
        {"before the second sequence", 203337},
    };
    const std::string first = "s1 1 100\n";
    const std::string rest =
        "s1 100000 100100\ns1 99990 100010\ns1 1 100\ns1 100100 100000\n"
        "s1 90000 110000\ns2 1 10\n";
    const std::string db = database();
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(cut.name);
        TempDir dir;
        testutil::writeFile(dir.file("db.fa"), db);
        ASSERT_EQ(::mkfifo(dir.file("map").c_str(), 0600), 0);

        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, dir.file("out").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&fa, 2, dir.file("err").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const std::string prog = EXTRACT_BIN, mapPath = dir.file("map"), dbPath = dir.file("db.fa");
        std::vector<char*> argv = {const_cast<char*>(prog.c_str()),
                                   const_cast<char*>(mapPath.c_str()),
                                   const_cast<char*>(dbPath.c_str()), nullptr};
        pid_t pid;
        ASSERT_EQ(posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&fa);

        // Blocks until extract opens the map.
        const int fifo = ::open(mapPath.c_str(), O_WRONLY);
        ASSERT_GE(fifo, 0);
        writeAll(fifo, first);
        // Bounded, so that a run that never asks again fails the test.
        bool waiting = false;
        for (int i = 0; i < 60000 && !(waiting = waitingForRows(pid, fifo)); ++i)
            ::usleep(1000);
        ASSERT_TRUE(waiting) << "extract did not come back for more rows";
        ASSERT_EQ(::truncate(dbPath.c_str(), cut.size), 0);
        writeAll(fifo, rest);
        ::close(fifo);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0);

        // The same rows over a copy of the file as short as it became.
        TempDir after;
        testutil::writeFile(after.file("db.fa"), db.substr(0, static_cast<size_t>(cut.size)));
        testutil::writeFile(after.file("map"), first + rest);
        const testutil::RunResult r = testutil::run(EXTRACT_BIN, {"map", "db.fa"}, "", after.path());
        EXPECT_EQ(r.status, 0);
        const std::string out = testutil::readFile(dir.file("out"));
        EXPECT_EQ(out, r.out);
        EXPECT_EQ(out.find('\0'), std::string::npos);
        const std::string err = testutil::readFile(dir.file("err"));
        // The rows wholly past the new end, as the run over the short copy
        // reports them.
        for (const char* row : {"s1\t100000\t100100\t - not extracted\n",
                                "s1\t100100\t100000\t - not extracted\n"}) {
            if (cut.size < 101700) {
                EXPECT_NE(err.find(row), std::string::npos) << row;
            }
            EXPECT_EQ(err.find(row) != std::string::npos, r.err.find(row) != std::string::npos)
                << row;
        }
        EXPECT_NE(err.find("changed during the run"), std::string::npos) << err;
    }
}

struct StreamCut {
    const char* name;
    int64_t size;
    bool inRecord;  // the cut takes letters of the record being written
};

TEST(DatabaseCutDuringTheRun, ALongRecordBeingWrittenFailsTheRunOrIsWhole) {
    // Longer than a piece is held to: read in parts, the first one kept, the
    // others read again as they are written.
    const size_t n = extraction::kHoldLetters + 2000000;
    const std::string seq = seqtext::randomText(n, 21);
    const std::string body = seqtext::reflow(seq, 60);
    const std::string db = ">s\n" + body + ">t\nACGT\n";
    const std::string expected =
        "; FRAGMENT 1 -> " + std::to_string(n) + "\ns\n" + seqtext::reflow(seq, 70);
    const int64_t end = 3 + static_cast<int64_t>(body.size());
    // In the line of letter kHoldLetters + 1,000,000.
    const int64_t pastTheKeptPart =
        3 + static_cast<int64_t>((extraction::kHoldLetters + 1000000) / 60 * 61 + 20);
    const std::vector<StreamCut> cuts = {
        {"inside the record, far past what was written", pastTheKeptPart, true},
        {"inside its last line", end - 5, true},
        {"in the next sequence", end + 3, false},
    };
    for (const StreamCut& cut : cuts) {
        SCOPED_TRACE(cut.name);
        TempDir dir;
        testutil::writeFile(dir.file("db.fa"), db);
        // With its index made, the run has nothing to write at its end.
        ASSERT_EQ(testutil::run(EXTRACT_BIN, {"-r", "t", "db.fa"}, "", dir.path()).status, 0);
        ASSERT_EQ(::mkfifo(dir.file("out").c_str(), 0600), 0);
        // Open for reading first, so that the program's open for writing does
        // not wait (posix_spawn returns only once the program runs).
        const int fifo = ::open(dir.file("out").c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(fifo, 0);

        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, dir.file("out").c_str(), O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, dir.file("err").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const std::string prog = EXTRACT_BIN, dbPath = dir.file("db.fa");
        std::vector<char*> argv = {const_cast<char*>(prog.c_str()), const_cast<char*>("-r"),
                                   const_cast<char*>("s"), const_cast<char*>(dbPath.c_str()),
                                   nullptr};
        pid_t pid;
        ASSERT_EQ(posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&fa);

        ASSERT_EQ(::fcntl(fifo, F_SETFL, 0), 0);
        std::string out;
        char buf[65536];
        bool cutDone = false;
        for (ssize_t r; (r = ::read(fifo, buf, sizeof buf)) > 0;) {
            out.append(buf, static_cast<size_t>(r));
            // The letters were counted before the header came; the run is
            // now writing them, held back by the FIFO.
            if (!cutDone && out.size() >= 65536) {
                ASSERT_EQ(::truncate(dbPath.c_str(), cut.size), 0);
                cutDone = true;
            }
        }
        ::close(fifo);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(cutDone);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        const std::string err = testutil::readFile(dir.file("err"));
        if (cut.inRecord) {
            // No letter made up: what came is the start of the record, and
            // the run says it is cut short.
            EXPECT_EQ(WEXITSTATUS(status), 60);
            EXPECT_EQ(err, "s: the database changed while its letters were written; the record "
                           "is cut short\n");
            EXPECT_LT(out.size(), expected.size());
            EXPECT_TRUE(expected.compare(0, out.size(), out) == 0);
        } else {
            EXPECT_EQ(WEXITSTATUS(status), 0);
            EXPECT_EQ(err, "");
            EXPECT_TRUE(out == expected) << out.size() << " bytes";
        }
    }
}

}  // namespace
