// Reading a plain file ahead: every byte served out of a stretch read ahead
// (in batches, through the submission ring or pread) must be the byte a
// pread at that offset gives, and the end of the file must look the same.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "db/dbfile.h"
#include "io/readahead.h"
#include "testutil.h"

using seqdb::BatchReader;
using seqdb::ReadAhead;

namespace {

constexpr size_t kFileSize = 300000;

class ReadAheadTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        std::mt19937 rng(7);
        content_.resize(kFileSize);
        for (char& c : content_)
            c = static_cast<char>('A' + rng() % 26);
        const std::string path = dir_.file("db");
        testutil::writeFile(path, content_);
        fd_ = ::open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd_, 0);
        BatchReader::allowRing(ring());
    }
    void TearDown() override {
        BatchReader::allowRing(true);
        ::close(fd_);
    }
    bool ring() const { return GetParam(); }

    // What the file holds at [pos, pos + n), cut at its end.
    std::string expected(int64_t pos, size_t n) const {
        if (pos >= static_cast<int64_t>(content_.size()))
            return std::string();
        return content_.substr(static_cast<size_t>(pos), n);
    }

    testutil::TempDir dir_;
    std::string content_;
    int fd_ = -1;
};

TEST_P(ReadAheadTest, BatchesReadWhatPreadReads) {
    BatchReader reader(fd_);
    struct Case {
        int64_t pos;
        size_t len;
    };
    // Whole, at the start, across the end, at the end, beyond it, empty.
    const std::vector<Case> cases = {{0, 100},       {1234, 4096},  {kFileSize - 50, 200},
                                     {kFileSize, 10}, {kFileSize + 99, 1}, {777, 0},
                                     {5000, 65536},   {299999, 1}};
    std::vector<std::vector<char>> bufs(cases.size());
    std::vector<BatchReader::Request> reqs;
    for (size_t i = 0; i < cases.size(); ++i) {
        bufs[i].assign(cases[i].len + 1, '#');
        reqs.push_back({bufs[i].data(), cases[i].len, cases[i].pos, 0});
    }
    reader.read(reqs.data(), reqs.size());
    if (!ring())
        EXPECT_FALSE(reader.usesRing());
    else if (!reader.usesRing())
        std::printf("note: no submission ring here; pread served the batch\n");
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string want = expected(cases[i].pos, cases[i].len);
        ASSERT_EQ(reqs[i].got, static_cast<ssize_t>(want.size())) << "case " << i;
        EXPECT_EQ(std::string(bufs[i].data(), want.size()), want) << "case " << i;
        EXPECT_EQ(bufs[i][want.size()], '#') << "nothing written past what was read";
    }
}

// Announced stretches taken in order, as the rows that announced them are
// extracted: some taken at an offset inside, some never taken, some taken
// twice, more announced than there are slots, reads the window makes past a
// stretch's end, and stretches over the end of the file.
TEST_P(ReadAheadTest, ServesEveryByteAsPreadWould) {
    ReadAhead ahead(fd_);
    std::mt19937 rng(11);
    struct Stretch {
        int64_t first, last;
    };
    std::vector<Stretch> announced;
    size_t served = 0;
    auto check = [&](int64_t pos, size_t n) {
        std::vector<char> buf(n + 1, '#');
        const ssize_t got = ahead.take(buf.data(), n, pos);
        if (got < 0)
            return;
        ++served;
        const std::string want = expected(pos, n);
        ASSERT_LE(static_cast<size_t>(got), n);
        if (got == 0) {
            EXPECT_EQ(want, "") << "0 only at the end of the file, pos " << pos;
        } else {
            EXPECT_EQ(std::string(buf.data(), static_cast<size_t>(got)),
                      want.substr(0, static_cast<size_t>(got)))
                << "pos " << pos;
        }
        EXPECT_EQ(buf[n], '#');
    };
    size_t next = 0;
    for (int round = 0; round < 3000; ++round) {
        // Up to 40 ahead: past the slots, so that old stretches give way.
        while (announced.size() < next + 1 + rng() % 40) {
            const int64_t first = static_cast<int64_t>(rng() % (kFileSize + 500));
            const int64_t len = 1 + static_cast<int64_t>(rng() % 3000);
            ahead.want(first, first + len);
            announced.push_back({first, first + len});
        }
        const Stretch s = announced[next++];
        if (rng() % 7 == 0)
            continue;  // a row whose name was not found: never read
        const int64_t span = s.last - s.first;
        const int64_t at = s.first + static_cast<int64_t>(rng() % static_cast<uint64_t>(span));
        check(at, 1 + rng() % 2000);
        if (rng() % 3 == 0)
            check(s.first, static_cast<size_t>(span));  // the flank of the same row
    }
    EXPECT_GT(served, 1000u);
    // Far outside any stretch: the caller reads itself.
    std::vector<char> buf(10);
    EXPECT_EQ(ahead.take(buf.data(), buf.size(), kFileSize * 4), -1);
    ahead.want(kFileSize * 2, kFileSize * 2 + 10);
    EXPECT_EQ(ahead.take(buf.data(), buf.size(), kFileSize * 2), 0) << "past the end";
    EXPECT_EQ(ahead.take(buf.data(), buf.size(), kFileSize * 2 + 1), 0);
}

TEST_P(ReadAheadTest, LongStretchesAreLeftToTheCaller) {
    ReadAhead ahead(fd_);
    ahead.want(0, ReadAhead::kMaxStretch + 1);
    std::vector<char> buf(16);
    EXPECT_EQ(ahead.take(buf.data(), buf.size(), 0), -1);
    ahead.want(10, 10);  // empty
    EXPECT_EQ(ahead.take(buf.data(), buf.size(), 10), -1);
}

// The file source as the database reads it: the same bytes whether or not
// stretches were announced.
TEST_P(ReadAheadTest, FileSourceReadsTheSameWithAndWithoutHints) {
    // The mapped file against the reads ahead of a file that is not mapped.
    seqdb::FileSource plain(fd_);
    seqdb::FileSource::allowMapping(false);
    seqdb::FileSource ahead(fd_);
    seqdb::FileSource::allowMapping(true);
    ASSERT_TRUE(plain.mapped());
    ASSERT_TRUE(ahead.readsAhead());
    std::mt19937 rng(5);
    std::vector<int64_t> queue;
    for (int i = 0; i < 500; ++i) {
        const int64_t first = static_cast<int64_t>(rng() % kFileSize);
        ahead.prefetch(first, first + 1024);
        queue.push_back(first);
        if (queue.size() < 20)
            continue;
        const int64_t pos = queue.front() + static_cast<int64_t>(rng() % 1024);
        queue.erase(queue.begin());
        std::vector<char> a(1500), b(1500);
        const ssize_t ga = plain.readAt(a.data(), a.size(), pos);
        const ssize_t gb = ahead.readAt(b.data(), b.size(), pos);
        ASSERT_GT(gb, 0);
        ASSERT_LE(gb, ga);
        EXPECT_EQ(std::string(a.data(), static_cast<size_t>(gb)),
                  std::string(b.data(), static_cast<size_t>(gb)));
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, ReadAheadTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) {
                             return std::string(p.param ? "Ring" : "Pread");
                         });

}  // namespace
