// Tests of the block I/O unit: pieces of lines from a descriptor, block
// output to a descriptor or through a stream buffer, remembered failures,
// and owners that never close a standard stream.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "io/blockio.h"
#include "io/report.h"
#include "testutil.h"

using testutil::TempDir;

namespace {

// A descriptor onto a file of the test's directory, closed at the end.
class Fd {
public:
    Fd(const std::string& path, int flags) : fd_(::open(path.c_str(), flags, 0644)) {
        if (fd_ < 0)
            throw std::runtime_error("cannot open " + path);
    }
    ~Fd() { ::close(fd_); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// ---------------------------------------------------------------------------
// Input
// ---------------------------------------------------------------------------

TEST(BlockInput, LinesComeAsPiecesNoLongerThanTheBlock) {
    TempDir dir;
    testutil::writeFile(dir.file("in"), "ab\nabcdefgh\n\nxy");
    const Fd fd(dir.file("in"), O_RDONLY);
    blockio::Input in(fd.get(), 4);
    struct Want {
        std::string text;
        bool isEnd;
    };
    const std::vector<Want> want = {
        {"ab\n", true}, {"abcd", false}, {"efgh", false}, {"\n", true}, {"\n", true}, {"xy", true},
    };
    blockio::Piece piece;
    for (const Want& w : want) {
        SCOPED_TRACE(w.text);
        ASSERT_TRUE(in.next(piece));
        EXPECT_EQ(std::string(piece.p, piece.n), w.text);
        EXPECT_EQ(piece.isEnd, w.isEnd);
    }
    EXPECT_FALSE(in.next(piece));
    EXPECT_EQ(in.peek(), -1);
    EXPECT_EQ(in.error(), 0);
}

TEST(BlockInput, AFailedReadEndsTheInputAndKeepsItsErrno) {
    TempDir dir;
    testutil::writeFile(dir.file("in"), ">a\n");
    const Fd fd(dir.file("in"), O_WRONLY);
    blockio::Input in(fd.get(), 4);
    blockio::Piece piece;
    EXPECT_FALSE(in.next(piece));
    EXPECT_EQ(in.error(), EBADF);
}

// ---------------------------------------------------------------------------
// Output to a descriptor
// ---------------------------------------------------------------------------

TEST(BlockOutput, WritesWhatWasPutReservedAndWritten) {
    TempDir dir;
    const std::string path = dir.file("out");
    {
        const Fd fd(path, O_WRONLY | O_CREAT | O_TRUNC);
        blockio::Output out(fd.get(), 8);
        out.put('>');
        out.write("a long name\n", 12);  // longer than the block
        char* o = out.reserve(3);
        *o++ = 'A';
        *o++ = 'C';
        out.commit(o);
        out.put('\n');
        EXPECT_TRUE(out.flush());
        EXPECT_FALSE(out.failed());
    }
    EXPECT_EQ(testutil::readFile(path), ">a long name\nAC\n");
}

TEST(BlockOutput, HeldOutputGrowsAndIsCutBack) {
    blockio::Output out(4);
    out.write("abc", 3);
    char* p = out.reserve(4);  // more than is left: the block grows
    std::memcpy(p, "defg", 4);
    out.commit(p + 4);
    for (char c : std::string("hijklmnop"))
        out.put(c);
    EXPECT_EQ(std::string(out.data(), out.length()), "abcdefghijklmnop");
    EXPECT_GE(out.capacity(), out.length());
    EXPECT_TRUE(out.flush());
    EXPECT_EQ(out.length(), 16u);  // held: nothing was handed on
    out.cut(5);
    out.write("XYZ", 3);
    EXPECT_EQ(std::string(out.data(), out.length()), "abcdeXYZ");
    EXPECT_FALSE(out.failed());
}

TEST(BlockOutput, AFailedWriteIsKeptAndLaterOutputDiscarded) {
    TempDir dir;
    testutil::writeFile(dir.file("out"), "");
    const Fd fd(dir.file("out"), O_RDONLY);
    blockio::Output out(fd.get(), 8);
    out.write("ACGTACGTACGT", 12);  // the first block is written on the way
    EXPECT_TRUE(out.failed());
    EXPECT_EQ(out.error(), EBADF);
    EXPECT_FALSE(out.flush());
    EXPECT_EQ(out.error(), EBADF);
}

// ---------------------------------------------------------------------------
// Owners
// ---------------------------------------------------------------------------

TEST(Owners, StandardStreamsAreNeverClosed) {
    blockio::FileCloser{}(stdout);
    blockio::FileCloser{}(stderr);
    EXPECT_NE(::fcntl(STDOUT_FILENO, F_GETFD), -1);
    EXPECT_NE(::fcntl(STDERR_FILENO, F_GETFD), -1);
    for (const std::ios* s :
         {static_cast<const std::ios*>(&std::cin), static_cast<const std::ios*>(&std::cout),
          static_cast<const std::ios*>(&std::cerr), static_cast<const std::ios*>(&std::clog)})
        EXPECT_TRUE(blockio::isStandardStream(s));
    EXPECT_TRUE(blockio::isStandardStream(stdin));
}

TEST(Owners, FilesThatWereOpenedAreClosed) {
    TempDir dir;
    const std::string path = dir.file("f");
    {
        const std::unique_ptr<std::ostream, blockio::StreamDeleter> os(new std::ofstream(path));
        EXPECT_FALSE(blockio::isStandardStream(os.get()));
        *os << "kept";
    }
    // Deleting the stream flushed and closed it.
    EXPECT_EQ(testutil::readFile(path), "kept");
    blockio::FilePtr F(std::fopen(path.c_str(), "r"));
    ASSERT_TRUE(F);
    EXPECT_FALSE(blockio::isStandardStream(F.get()));
    const int fd = fileno(F.get());
    F.reset();
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
}

// A write error may show only when the output is closed (a network file
// system, a quota): the owners hand the close's errno on. A descriptor
// closed behind the owner's back is a close that honestly fails (EBADF).
TEST(Owners, ClosingAnOutputTellsWhetherTheCloseFailed) {
    TempDir dir;
    const std::string path = dir.file("out");
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        blockio::FdCloser closer(fd);
        EXPECT_EQ(closer.close(), 0);
        EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
        // Never closed twice: the number may be another file's by now.
        const int other = ::open(path.c_str(), O_RDONLY);
        EXPECT_EQ(closer.close(), 0);
        EXPECT_NE(::fcntl(other, F_GETFD), -1);
        ::close(other);
    }
    {
        const int fd = ::open(path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        blockio::FdCloser closer(fd);
        ::close(fd);
        EXPECT_EQ(closer.close(), EBADF);
    }
    blockio::FdCloser standard(STDOUT_FILENO);
    EXPECT_EQ(standard.close(), 0);
    EXPECT_NE(::fcntl(STDOUT_FILENO, F_GETFD), -1);
}

TEST(Owners, ClosingAnOutputFileTellsWhetherItsLastWriteOrCloseFailed) {
    TempDir dir;
    const std::string path = dir.file("out");
    blockio::FilePtr F(std::fopen(path.c_str(), "w"));
    ASSERT_TRUE(F);
    std::fputs("kept", F.get());
    EXPECT_EQ(blockio::closeOutput(F), 0);
    EXPECT_FALSE(F);
    EXPECT_EQ(testutil::readFile(path), "kept");
    EXPECT_EQ(blockio::closeOutput(F), 0);  // nothing left to close

    // What the stdio buffer still holds is written at the close.
    F.reset(std::fopen("/dev/full", "w"));
    ASSERT_TRUE(F);
    std::fputs("lost", F.get());
    EXPECT_EQ(blockio::closeOutput(F), ENOSPC);
    EXPECT_FALSE(F);

    F.reset(std::fopen(path.c_str(), "w"));
    ASSERT_TRUE(F);
    ::close(fileno(F.get()));
    EXPECT_EQ(blockio::closeOutput(F), EBADF);

    // A standard stream is flushed and stays open.
    F.reset(stdout);
    EXPECT_EQ(blockio::closeOutput(F), 0);
    EXPECT_NE(::fcntl(STDOUT_FILENO, F_GETFD), -1);
}

}  // namespace

TEST(Report, ADivertedThreadSaysIntoItsStringAndOthersStillToTheStream) {
    std::string outer, inner, other, err;
    {
        const testutil::StderrCapture capture;
        {
            const report::Divert a(outer);
            report::text("one ");
            {
                const report::Divert b(inner);
                report::format("%s %d", "two", 2);
                std::thread([] { report::text("three\n"); }).join();
            }
            report::format("%05d\n", 4);
        }
        report::text("five\n");
        err = capture.text();
    }
    EXPECT_EQ(outer, "one 00004\n");
    EXPECT_EQ(inner, "two 2");
    EXPECT_EQ(err, "three\nfive\n");
}
