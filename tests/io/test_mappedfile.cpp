// A plain database read out of a shared mapping: whatever happens to the file
// while it is mapped (cut short, grown), every read gives what a pread at the
// same offset gives then, and a cut never ends the process.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "db/dbfile.h"
#include "io/mappedfile.h"
#include "testutil.h"

using seqdb::FileSource;
using seqdb::MappedFile;

namespace {

constexpr int64_t kPage = 4096;
constexpr size_t kSize = 3 * kPage + 100;

std::string letters(size_t n) {
    std::string s(n, 'A');
    for (size_t i = 0; i < n; ++i)
        s[i] = "ACGT\n"[(i * 7 + i / 61) % 5];
    return s;
}

// Reads [pos, pos + n) the way a window refill does: until n bytes, the end
// or a failure.
std::string readAll(FileSource& src, int64_t pos, size_t n) {
    std::string out(n, '\0');
    size_t got = 0;
    while (got < n) {
        const ssize_t r = src.readAt(&out[got], n - got, pos + static_cast<int64_t>(got));
        if (r <= 0)
            break;
        got += static_cast<size_t>(r);
    }
    out.resize(got);
    return out;
}

std::string preadAll(int fd, int64_t pos, size_t n) {
    std::string out(n, '\0');
    size_t got = 0;
    while (got < n) {
        const ssize_t r = ::pread(fd, &out[got], n - got, pos + static_cast<int64_t>(got));
        if (r <= 0)
            break;
        got += static_cast<size_t>(r);
    }
    out.resize(got);
    return out;
}

class MappedTest : public ::testing::Test {
protected:
    void open(const std::string& content) {
        path_ = dir_.file("db.fa");
        testutil::writeFile(path_, content);
        fd_ = ::open(path_.c_str(), O_RDONLY);
        ASSERT_GE(fd_, 0);
    }
    void TearDown() override {
        if (fd_ >= 0)
            ::close(fd_);
    }
    testutil::TempDir dir_;
    std::string path_;
    int fd_ = -1;
};

struct CutCase {
    const char* name;
    int64_t cut;  // the file's new size
    int64_t pos;
    size_t len;
    bool staysMapped;  // no read past the new end was needed
};

TEST_F(MappedTest, ReadsAfterACutGiveWhatPreadGives) {
    const std::vector<CutCase> cases = {
        {"before the cut", 2 * kPage + 100, 10, 500, true},
        {"across a cut inside a page", 2 * kPage + 100, 2 * kPage + 50, 100, false},
        // Past the new end in the page that holds it: the mapping reads zeros.
        {"past a cut, same page", 2 * kPage + 100, 2 * kPage + 200, 10, false},
        // In a page wholly past the new end: the mapping faults.
        {"past a cut, later page", 2 * kPage + 100, 3 * kPage + 10, 10, false},
        {"at a cut on a page boundary", kPage, kPage, 10, false},
        {"cut to nothing", 0, 0, 10, false},
        {"no cut, across the end", static_cast<int64_t>(kSize), kSize - 20, 50, true},
    };
    const std::string content = letters(kSize);
    for (const CutCase& c : cases) {
        SCOPED_TRACE(c.name);
        open(content);
        FileSource src(fd_);
        ASSERT_TRUE(src.mapped());
        ASSERT_EQ(::truncate(path_.c_str(), c.cut), 0);
        const std::string got = readAll(src, c.pos, c.len);
        EXPECT_EQ(got, preadAll(fd_, c.pos, c.len));
        EXPECT_EQ(got.find('\0'), std::string::npos);
        EXPECT_EQ(src.mapped(), c.staysMapped);
        // Once the mapping is given up the reads go on through pread.
        EXPECT_EQ(readAll(src, 0, kSize), preadAll(fd_, 0, kSize));
        ::close(fd_);
        fd_ = -1;
    }
}

TEST_F(MappedTest, ZeroBytesTheFileHoldsAreRead) {
    std::string content = letters(kSize);
    content[kPage + 3] = '\0';
    content[kSize - 1] = '\0';
    open(content);
    FileSource src(fd_);
    ASSERT_TRUE(src.mapped());
    EXPECT_EQ(readAll(src, 0, kSize), content);
    EXPECT_TRUE(src.mapped());
}

TEST_F(MappedTest, BytesAddedAfterTheMappingAreRead) {
    const std::string content = letters(kSize);
    open(content);
    FileSource src(fd_);
    ASSERT_TRUE(src.mapped());
    const std::string more = letters(2 * kPage);
    testutil::writeFile(path_, content + more);  // same file, rewritten longer
    EXPECT_EQ(readAll(src, kSize - 10, 2 * kPage), preadAll(fd_, kSize - 10, 2 * kPage));
    EXPECT_EQ(readAll(src, 0, 4 * kSize).size(), kSize + more.size());
}

TEST_F(MappedTest, OneFileAtOneSizeIsMappedOnceWhileHeld) {
    open("ACGT\nACGT\n");
    const int again = ::open(path_.c_str(), O_RDONLY);
    ASSERT_GE(again, 0);
    auto a = MappedFile::share(fd_, 10);
    auto b = MappedFile::share(again, 10);  // another descriptor, the same file
    EXPECT_EQ(a.get(), b.get());
    EXPECT_NE(MappedFile::share(fd_, 5).get(), a.get());  // another size
    ::close(again);
    char buf[4];
    ASSERT_TRUE(b->copy(buf, 5, 4));  // its own descriptor outlives the caller's
    EXPECT_EQ(std::string(buf, 4), "ACGT");
    EXPECT_TRUE(b->reaches(10));
    a.reset();
    b.reset();
    EXPECT_TRUE(MappedFile::share(fd_, 10)->mapped());  // mapped anew once none holds it
}

TEST_F(MappedTest, WhatCannotBeMappedIsRead) {
    open("");
    FileSource empty(fd_);
    EXPECT_FALSE(empty.mapped());
    EXPECT_EQ(readAll(empty, 0, 10), "");
    ::close(fd_);
    const std::string content = letters(kSize);
    open(content);
    FileSource::allowMapping(false);
    FileSource unmapped(fd_);
    FileSource::allowMapping(true);
    EXPECT_FALSE(unmapped.mapped());
    EXPECT_TRUE(unmapped.readsAhead());
    EXPECT_EQ(readAll(unmapped, 5, kSize), content.substr(5));
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    FileSource piped(fds[0]);
    EXPECT_FALSE(piped.mapped());
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST_F(MappedTest, AFaultOutsideACopyStillEndsTheProcess) {
    const std::string content = letters(kSize);
    open(content);
    MappedFile map(fd_, static_cast<int64_t>(kSize));
    ASSERT_TRUE(map.mapped());
    ASSERT_EQ(::truncate(path_.c_str(), 0), 0);
    char buf[16];
    EXPECT_FALSE(map.copy(buf, kPage, sizeof buf));
    EXPECT_FALSE(map.reaches(1));
    // The handler serves copies only: a SIGBUS anywhere else ends the run,
    // through the handler that was there before (AddressSanitizer's reports
    // it as a finding, so it is not raised there).
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's own handler takes the signal";
#else
    EXPECT_EXIT(::raise(SIGBUS), ::testing::KilledBySignal(SIGBUS), "");
#endif
}

}  // namespace
