// Concurrent runs of extract on one database: several runs started at once,
// none of them finding an index, each search and each write its own index at
// the end. Their outputs must equal those of the same runs made one after
// the other, and the index file left behind must be whole and correct.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "testutil.h"

extern char** environ;

using testutil::TempDir;

namespace {

constexpr int kRuns = 8;
constexpr int kSequences = 3000;

std::string seqName(int i) {
    return "chr" + std::to_string(i);
}

// Sequences of varying length and line width, FASTA and IG mixed, so that
// every run has a few megabytes to search through.
std::string database() {
    static const char kBases[] = "ACGT";
    uint32_t x = 2463534242u;
    std::string db;
    for (int i = 0; i < kSequences; ++i) {
        const int width = 50 + i % 31;
        const int len = 200 + (i * 37) % 1500;
        if (i % 5 == 0)
            db += ";comment " + std::to_string(i) + "\n" + seqName(i) + " description\n";
        else
            db += ">" + seqName(i) + " description " + std::to_string(i) + "\n";
        for (int p = 0; p < len; ++p) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            db += kBases[x & 3];
            if ((p + 1) % width == 0 || p + 1 == len)
                db += '\n';
        }
    }
    return db;
}

// Run k asks for its own spread of sequences, always including the last, so
// that every run passes every header and writes the whole index.
std::string map(int k) {
    std::string m;
    for (int i = k; i < kSequences; i += 97 + k)
        m += seqName(i) + " " + std::to_string(10 + k) + " " + std::to_string(150 + 3 * k) + "\n";
    m += seqName(kSequences - 1) + " 120 20\n";
    m += "missing" + std::to_string(k) + " 1 10\n";
    return m;
}

// Starts extract with its standard error in a file; does not wait.
pid_t start(const std::string& dir, int k) {
    const std::string mapFile = dir + "/map" + std::to_string(k);
    const std::string outFile = dir + "/out" + std::to_string(k);
    const std::string errFile = dir + "/err" + std::to_string(k);
    const std::string db = dir + "/db.fa";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> args = {EXTRACT_BIN, mapFile, db, outFile};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, EXTRACT_BIN, &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : -1;
}

int finish(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct RunSet {
    std::vector<int> status;
    std::vector<std::string> out, err;
};

RunSet collect(const TempDir& d, const std::vector<int>& statuses) {
    RunSet r;
    r.status = statuses;
    for (int k = 0; k < kRuns; ++k) {
        r.out.push_back(testutil::readFile(d.file("out" + std::to_string(k))));
        r.err.push_back(testutil::readFile(d.file("err" + std::to_string(k))));
    }
    return r;
}

void prepare(const TempDir& d, const std::string& db) {
    testutil::writeFile(d.file("db.fa"), db);
    for (int k = 0; k < kRuns; ++k)
        testutil::writeFile(d.file("map" + std::to_string(k)), map(k));
}

// The index a single run that passes every header writes: one line per
// sequence, names in byte order.
std::string fullIndex(const std::string& db) {
    std::vector<std::pair<std::string, std::string>> lines;
    for (const testutil::SeqRecord& r : testutil::readRecords(db))
        lines.emplace_back(r.name, "db.fa\t" + r.name + "\t" + std::to_string(r.headerAt) + "\t" +
                                       std::to_string(r.dataAt) + "\n");
    std::sort(lines.begin(), lines.end());
    std::string idx;
    for (const auto& l : lines)
        idx += l.second;
    return idx;
}

TEST(Concurrency, SimultaneousRunsMatchSequentialRunsAndLeaveAWholeIndex) {
    if (std::string(EXTRACT_BIN).empty())
        GTEST_SKIP() << "extract not built";
    const std::string db = database();
    const std::string wantIndex = fullIndex(db);

    // One after the other, each without an index.
    TempDir seqDir;
    prepare(seqDir, db);
    std::vector<int> seqStatus;
    for (int k = 0; k < kRuns; ++k) {
        ::unlink(seqDir.file("db.fa.idx").c_str());
        const pid_t pid = start(seqDir.path(), k);
        ASSERT_GT(pid, 0);
        seqStatus.push_back(finish(pid));
        ASSERT_EQ(wantIndex, testutil::readFile(seqDir.file("db.fa.idx"))) << "run " << k;
    }
    const RunSet sequential = collect(seqDir, seqStatus);

    // All at once, several rounds, each starting without an index.
    for (int round = 0; round < 3; ++round) {
        TempDir d;
        prepare(d, db);
        std::vector<pid_t> pids;
        for (int k = 0; k < kRuns; ++k) {
            pids.push_back(start(d.path(), k));
            ASSERT_GT(pids.back(), 0);
        }
        std::vector<int> statuses;
        for (pid_t pid : pids)
            statuses.push_back(finish(pid));
        const RunSet together = collect(d, statuses);
        for (int k = 0; k < kRuns; ++k) {
            EXPECT_EQ(0, together.status[k]) << "round " << round << " run " << k;
            EXPECT_EQ(sequential.status[k], together.status[k]) << "run " << k;
            EXPECT_TRUE(sequential.out[k] == together.out[k]) << "round " << round << " run " << k;
            EXPECT_EQ(sequential.err[k], together.err[k]) << "round " << round << " run " << k;
        }
        EXPECT_EQ(wantIndex, testutil::readFile(d.file("db.fa.idx"))) << "round " << round;
        for (const std::string& n : testutil::listDir(d.path()))
            EXPECT_EQ(std::string::npos, n.find(".tmp")) << n;
    }
    // The runs found what they asked for, and named the missing sequences.
    for (int k = 0; k < kRuns; ++k) {
        EXPECT_NE(std::string::npos, sequential.out[k].find("\n" + seqName(kSequences - 1) + "\n"));
        EXPECT_NE(std::string::npos,
                  sequential.err[k].find("missing" + std::to_string(k) + "\t1\t10\t - not extracted"));
    }
}

// Runs that start while others are writing find either no index or a whole
// one: when a fresh index appears part way, later runs use it and still give
// the same output.
TEST(Concurrency, RunsStartedWhileOthersFinishAgreeWithTheIndex) {
    if (std::string(EXTRACT_BIN).empty())
        GTEST_SKIP() << "extract not built";
    const std::string db = database();
    TempDir ref;
    prepare(ref, db);
    std::vector<std::string> want;
    for (int k = 0; k < kRuns; ++k) {
        ::unlink(ref.file("db.fa.idx").c_str());
        ASSERT_EQ(0, finish(start(ref.path(), k)));
        want.push_back(testutil::readFile(ref.file("out" + std::to_string(k))));
    }

    TempDir d;
    prepare(d, db);
    // Staggered: each run starts when the one before has been started, and
    // the second half waits for the first run, so it may load its index.
    std::vector<pid_t> pids;
    for (int k = 0; k < kRuns / 2; ++k)
        pids.push_back(start(d.path(), k));
    const int first = finish(pids[0]);
    EXPECT_EQ(0, first);
    for (int k = kRuns / 2; k < kRuns; ++k)
        pids.push_back(start(d.path(), k));
    for (size_t i = 1; i < pids.size(); ++i)
        EXPECT_EQ(0, finish(pids[i])) << "run " << i;
    for (int k = 0; k < kRuns; ++k)
        EXPECT_TRUE(want[k] == testutil::readFile(d.file("out" + std::to_string(k)))) << "run " << k;
    EXPECT_EQ(fullIndex(db), testutil::readFile(d.file("db.fa.idx")));
}

}  // namespace
