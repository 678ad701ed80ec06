// Unit tests of the utility library: argument map, input/output assignment,
// comparison-map rows, text helpers and file helpers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "functions.h"
#include "testutil.h"

using testutil::dataFile;
using testutil::fileExists;
using testutil::readFile;
using testutil::StderrCapture;
using testutil::TempDir;
using testutil::writeFile;

namespace {

// ---------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------

// A mutable, null-terminated argument vector over owned strings.
class Argv {
public:
    // The pointers are taken from the object's own copies, after strings_ has its final size, so
    // no later growth can move the text they lead to. A copied Argv would still point into the
    // strings of the original, so each test uses the object where it was built.
    explicit Argv(const std::vector<std::string>& args) : strings_(args) {
        for (auto& s : strings_) ptrs_.push_back(&s[0]);
        // The parsers and assigners get no element count, so this null is what tells them where
        // the vector ends, as with the argv of main.
        ptrs_.push_back(nullptr);
    }
    // The functions under test may shift or drop pointers in this array. The strings themselves
    // stay in strings_, so removing an element frees nothing.
    char** data() { return ptrs_.data(); }
    // The elements up to the null pointer, as the functions left them.
    std::vector<std::string> remaining() const {
        std::vector<std::string> out;
        // Counting up to the null instead of using ptrs_.size() matters: after an element is
        // removed the null sits further forward, and whatever lies behind it is no longer part of
        // the vector.
        for (char* const* p = ptrs_.data(); *p; ++p) out.emplace_back(*p);
        return out;
    }

private:
    std::vector<std::string> strings_;
    std::vector<char*> ptrs_;
};

// Passes a runtime list of names through the variable argument list.
int callParser(bool flags, char** argv, ARGMAP& m, const std::vector<std::string>& names) {
    // Both parsers have the same variadic signature, so one pointer serves for either. C++ cannot
    // expand a vector into a variable argument list, hence one call for each supported length
    // below.
    auto fn = flags ? getflags : getoptions;
    const int n = static_cast<int>(names.size());
    switch (n) {
        case 0: return fn(argv, m, 0);
        case 1: return fn(argv, m, n, names[0].c_str());
        case 2: return fn(argv, m, n, names[0].c_str(), names[1].c_str());
        case 3: return fn(argv, m, n, names[0].c_str(), names[1].c_str(), names[2].c_str());
        // No row of kArgCases expects -99, so a row with four or more names fails its result check
        // as well as reporting the failure here.
        default: ADD_FAILURE() << "too many names"; return -99;
    }
}

// Lets a FilePtr hold whatever an assigner hands back: a file is closed, while the three standard
// streams stay open for the rest of the test program.
struct FileCloser {
    void operator()(FILE* F) const {
        if (F && F != stdin && F != stdout && F != stderr) std::fclose(F);
    }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// A temporary stdio stream holding `text`, positioned at its start.
FilePtr fileWith(const std::string& text) {
    // tmpfile() opens for update in binary mode and the file disappears when it is closed, so
    // nothing has to be cleaned up by name.
    FilePtr f(std::tmpfile());
    if (!f) throw std::runtime_error("tmpfile failed");
    // Writing by size rather than with fputs keeps null bytes that the text may contain.
    std::fwrite(text.data(), 1, text.size(), f.get());
    // A stream open for update must be repositioned between writing and reading, so this does more
    // than go back to the first byte.
    std::rewind(f.get());
    return f;
}

// Everything written to a stdio stream so far.
std::string contentOf(FILE* f) {
    // The flush and the rewind make the switch from writing to reading legal. Afterwards the
    // stream stands at its end, so a caller that writes more would append.
    std::fflush(f);
    std::rewind(f);
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    return out;
}

// What `write` sends to a fresh stdio stream.
template <typename Fn>
std::string stdioText(Fn write) {
    // A real FILE is needed because the printing functions take one. It is closed on return, after
    // the text has been copied into the result.
    FilePtr f(std::tmpfile());
    write(f.get());
    return contentOf(f.get());
}

// Changes the working directory for the lifetime of the object.
class ScopedCwd {
public:
    // The old directory is recorded before the change. If the change fails, the constructor
    // throws, the destructor does not run, and the process is still where it was.
    explicit ScopedCwd(const std::string& dir) {
        char buf[4096];
        if (!getcwd(buf, sizeof buf)) throw std::runtime_error("getcwd failed");
        old_ = buf;
        if (chdir(dir.c_str()) != 0) throw std::runtime_error("chdir failed");
    }
    ~ScopedCwd() {
        // A destructor must not throw, so a failed return is reported on standard error instead.
        if (chdir(old_.c_str()) != 0) std::perror("chdir back");
    }

private:
    std::string old_;
};

// ---------------------------------------------------------------------------
// Argument map
// ---------------------------------------------------------------------------

struct ArgCase {
    // The row's description, shown by SCOPED_TRACE when one of its checks fails.
    const char* what;
    // True runs getflags, which takes names without values; false runs getoptions, which takes
    // each name with a value.
    bool flags;
    // The names in the order they are passed. The order counts, because the parser finishes with
    // one name before it looks for the next.
    std::vector<std::string> names;
    std::vector<std::string> before;
    ARGMAP mapBefore;
    // In the rows below this is the size of mapAfter, entries that were there before included, or
    // -1 when an option has no value.
    int result;
    ARGMAP mapAfter;
    // The vector up to its null pointer after the call: what was recognised is gone and the rest
    // keeps its order.
    std::vector<std::string> after;
    std::string err;
};

// Options match by prefix, so "-xl100" and "-xlfoo" give the values "100" and "foo", while flags
// match whole elements, so "-cx" stays for "-c". Names are worked through one at a time: with
// {"-xl", "-n"} the failure at "-xl" leaves "-n 5" in the vector, and with {"-n", "-xl"} the pair
// is already in the map when "-xl" fails. The element that lacks its value is left in place.
const ArgCase kArgCases[] = {
    {"separate value", false, {"-xl"}, {"prog", "-xl", "100", "in", "out"}, {}, 1,
     {{"-xl", "100"}}, {"prog", "in", "out"}, ""},
    {"joined value between positionals", false, {"-xl"}, {"prog", "in", "-xl100", "out"}, {}, 1,
     {{"-xl", "100"}}, {"prog", "in", "out"}, ""},
    {"last occurrence wins", false, {"-xl"}, {"prog", "-xl", "1", "in", "-xl", "2"}, {}, 1,
     {{"-xl", "2"}}, {"prog", "in"}, ""},
    {"value beginning with a dash", false, {"-xl"}, {"prog", "-xl", "-5"}, {}, 1,
     {{"-xl", "-5"}}, {"prog"}, ""},
    {"missing value", false, {"-xl"}, {"prog", "in", "-xl"}, {}, -1, {}, {"prog", "in", "-xl"},
     "Bad argument to -xl option\n"},
    {"missing value stops the name list", false, {"-xl", "-n"}, {"prog", "-n", "5", "-xl"}, {},
     -1, {}, {"prog", "-n", "5", "-xl"}, "Bad argument to -xl option\n"},
    {"work before the failure survives", false, {"-n", "-xl"}, {"prog", "-n", "5", "in", "-xl"},
     {}, -1, {{"-n", "5"}}, {"prog", "in", "-xl"}, "Bad argument to -xl option\n"},
    {"flags taken exactly, repeated flag once", true, {"-c", "-cat0"},
     {"prog", "-cat0", "-c", "x", "-c"}, {}, 2, {{"-c", ""}, {"-cat0", ""}}, {"prog", "x"}, ""},
    {"flags on a bare vector", true, {"-c", "-cat0"}, {"prog"}, {{"-n", "3"}}, 1, {{"-n", "3"}},
     {"prog"}, ""},
    {"options on a bare vector", false, {"-xl"}, {"prog"}, {{"-n", "3"}}, 1, {{"-n", "3"}},
     {"prog"}, ""},
    {"count includes earlier entries", true, {"-c"}, {"prog", "-c"}, {{"-xl", "7"}}, 2,
     {{"-xl", "7"}, {"-c", ""}}, {"prog"}, ""},
    {"element only beginning with a flag stays", true, {"-c"}, {"prog", "-cx", "in"}, {}, 0, {},
     {"prog", "-cx", "in"}, ""},
    {"element beginning with an option is that option", false, {"-xl"}, {"prog", "-xlfoo"}, {},
     1, {{"-xl", "foo"}}, {"prog"}, ""},
    {"zero names does nothing", false, {}, {"prog", "-xl", "1"}, {}, 0, {},
     {"prog", "-xl", "1"}, ""},
    {"program path is matched too", true, {"-c"}, {"-c", "in"}, {}, 1, {{"-c", ""}}, {"in"}, ""},
};

TEST(ArgumentMap, TableOfVectors) {
    for (const ArgCase& c : kArgCases) {
        SCOPED_TRACE(c.what);
        Argv argv(c.before);
        // A copy, since the parsers add to the map they are given and the table is constant.
        ARGMAP m = c.mapBefore;
        int result = 0;
        std::string err;
        {
            // The text has to be read while the capture lives. The inner block then ends it, so
            // descriptor 2 is back in place before the checks run.
            const StderrCapture capture;
            result = callParser(c.flags, argv.data(), m, c.names);
            err = capture.text();
        }
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(m, c.mapAfter);
        EXPECT_EQ(argv.remaining(), c.after);
        EXPECT_EQ(err, c.err);
    }
}

// The order of the two calls decides the outcome. getoptions first removes "-xl" with its value
// "-c", leaving one "-c" for getflags. The other way round both "-c" elements would go as flags
// and "-xl" would take "in" as its value.
TEST(ArgumentMap, OptionValueEqualToFlagIsNotAFlag) {
    Argv argv({"prog", "-xl", "-c", "in", "-c"});
    ARGMAP m;
    EXPECT_EQ(getoptions(argv.data(), m, 1, "-xl"), 1);
    // 2 is the size of the shared map, not the number of flags this call found.
    EXPECT_EQ(getflags(argv.data(), m, 1, "-c"), 2);
    EXPECT_EQ(m, (ARGMAP{{"-xl", "-c"}, {"-c", ""}}));
    EXPECT_EQ(argv.remaining(), (std::vector<std::string>{"prog", "in"}));
}

TEST(ArgumentMap, CountLimitsTheNameList) {
    Argv argv({"prog", "-a", "1", "-b", "2", "-c", "3"});
    ARGMAP m;
    // Three names are passed but the count says two, so "-c" is not looked for and its pair stays
    // in the vector.
    EXPECT_EQ(getoptions(argv.data(), m, 2, "-a", "-b", "-c"), 2);
    EXPECT_EQ(m, (ARGMAP{{"-a", "1"}, {"-b", "2"}}));
    EXPECT_EQ(argv.remaining(), (std::vector<std::string>{"prog", "-c", "3"}));

    Argv flags({"prog", "-x", "-y", "-z"});
    ARGMAP f;
    // The same limit holds for getflags: "-z" is passed, lies beyond the count and is left alone.
    EXPECT_EQ(getflags(flags.data(), f, 2, "-x", "-y", "-z"), 2);
    EXPECT_EQ(flags.remaining(), (std::vector<std::string>{"prog", "-z"}));
}

TEST(ArgumentMap, NullNameEndsTheList) {
    Argv argv({"prog", "-a", "1", "-b", "2"});
    ARGMAP m;
    // The null ends the list before the count of 3 is used up, so "-b" is not processed even
    // though it follows in the arguments. The cast gives the null the same pointer type as the
    // other names.
    EXPECT_EQ(getoptions(argv.data(), m, 3, "-a", static_cast<const char*>(nullptr), "-b"), 1);
    EXPECT_EQ(argv.remaining(), (std::vector<std::string>{"prog", "-b", "2"}));

    Argv flags({"prog", "-x", "-y"});
    ARGMAP f;
    // With the null in first place no name is processed at all: the result is 0 and the vector is
    // unchanged.
    EXPECT_EQ(getflags(flags.data(), f, 2, static_cast<const char*>(nullptr), "-y"), 0);
    EXPECT_EQ(flags.remaining(), (std::vector<std::string>{"prog", "-x", "-y"}));
}

// ---------------------------------------------------------------------------
// Input and output assignment
// ---------------------------------------------------------------------------

TEST(Assignment, StdioInputThenOutputFromVector) {
    TempDir dir;
    writeFile(dir.file("in"), "input text\n");
    Argv argv({"prog", dir.file("in"), dir.file("out")});
    FILE* in = nullptr;
    FILE* out = nullptr;
    // The vector form reads the element after the position it is given and returns the position of
    // the element it used. Here it starts at the program name and returns argv + 1, which is what
    // assignoutput needs to find the next element.
    char** p = assigninput(in, argv.data());
    ASSERT_EQ(p, argv.data() + 1);
    ASSERT_NE(in, nullptr);
    // Takes over the opened file only after the checks above, so it is closed at the end of the
    // test even if a later ASSERT leaves early.
    FilePtr inOwner(in);
    std::string line;
    // 1 means a line that ended in a line feed. The line feed itself is not stored.
    EXPECT_EQ(getline(in, line), 1);
    EXPECT_EQ(line, "input text");

    char** q = assignoutput(out, p);
    ASSERT_EQ(q, argv.data() + 2);
    ASSERT_NE(out, nullptr);
    std::fputs("written", out);
    // Closing flushes the buffer. Without it readFile() could find the file still empty.
    std::fclose(out);
    EXPECT_EQ(readFile(dir.file("out")), "written");
}

TEST(Assignment, StreamInputThenOutputFromVector) {
    TempDir dir;
    writeFile(dir.file("in"), "input text\n");
    // The old text is longer than "written", so any of it that survived the opening would show up
    // behind the new text.
    writeFile(dir.file("out"), "old content that must be truncated");
    Argv argv({"prog", dir.file("in"), dir.file("out")});
    std::istream* in = nullptr;
    std::ostream* out = nullptr;
    char** p = assigninput(in, argv.data());
    ASSERT_EQ(p, argv.data() + 1);
    // In the stream form the caller owns the object that assigninput created, so it goes into a
    // unique_ptr.
    std::unique_ptr<std::istream> inOwner(in);
    std::string line;
    std::getline(*in, line);
    EXPECT_EQ(line, "input text");

    char** q = assignoutput(out, p);
    ASSERT_EQ(q, argv.data() + 2);
    std::unique_ptr<std::ostream> outOwner(out);
    *out << "written";
    // Destroying the stream flushes and closes it, which has to happen before the file is read
    // back.
    outOwner.reset();
    EXPECT_EQ(readFile(dir.file("out")), "written");
}

TEST(Assignment, MissingOutputNameMeansStandardOutput) {
    TempDir dir;
    writeFile(dir.file("in"), "x");
    Argv argv({"prog", dir.file("in")});
    // p stands on the last name, so the element after it is the terminating null. That counts as
    // no output name.
    char** p = argv.data() + 1;
    FILE* F = nullptr;
    // Nothing was consumed, so the position comes back as it was rather than moved onto the null.
    EXPECT_EQ(assignoutput(F, p), p);
    EXPECT_EQ(F, stdout);
    std::ostream* os = nullptr;
    EXPECT_EQ(assignoutput(os, p), p);
    EXPECT_EQ(os, &std::cout);
}

TEST(Assignment, NoInputNameIsNullWithoutMessage) {
    Argv argv({"prog"});
    // An address that no stream has. It is compared but not dereferenced, and finding it unchanged
    // shows that the call did not touch the variable.
    FILE* sentinelF = reinterpret_cast<FILE*>(0x1);
    FILE* F = sentinelF;
    std::istream* is = &std::cin;
    {
        const StderrCapture captured;
        // A vector with no further element gives null and no message. A name that cannot be opened
        // also gives null, but with a message, as MissingInputFileMessages shows.
        EXPECT_EQ(assigninput(F, argv.data()), nullptr);
        EXPECT_EQ(assigninput(is, argv.data()), nullptr);
        EXPECT_EQ(captured.text(), "");
    }
    EXPECT_EQ(F, sentinelF);
    EXPECT_EQ(is, &std::cin);
}

TEST(Assignment, DashesAreStandardStreams) {
    Argv argv({"prog", "-", "-"});
    FILE* F = nullptr;
    FILE* G = nullptr;
    // Each "-" is used up like a file name: input moves to element 1, output to element 2. The
    // streams are the standard ones, so no owner is attached to them.
    char** p = assigninput(F, argv.data());
    EXPECT_EQ(p, argv.data() + 1);
    EXPECT_EQ(F, stdin);
    EXPECT_EQ(assignoutput(G, p), argv.data() + 2);
    EXPECT_EQ(G, stdout);

    std::istream* is = nullptr;
    std::ostream* os = nullptr;
    p = assigninput(is, argv.data());
    EXPECT_EQ(p, argv.data() + 1);
    EXPECT_EQ(is, &std::cin);
    EXPECT_EQ(assignoutput(os, p), argv.data() + 2);
    EXPECT_EQ(os, &std::cout);

    // Name forms: "-" exactly.
    EXPECT_EQ(assigninput(F, "-"), stdin);
    // The name forms have no vector to move along, so on success they return the stream itself
    // instead of a position.
    EXPECT_EQ(assignoutput(F, std::string("-")), stdout);
    EXPECT_EQ(assigninput(is, std::string("-")), &std::cin);
    EXPECT_EQ(assignoutput(os, "-"), &std::cout);
}

TEST(Assignment, DashNameIsStdinInVectorButAFileByName) {
    TempDir dir;
    // Declared after dir so that it is destroyed first: the process leaves the directory before
    // TempDir removes it. The change is needed because the names must begin with a dash, which a
    // full path would not.
    ScopedCwd cwd(dir.path());
    writeFile("-x", "dash file\n");
    Argv argv({"prog", "-x"});

    FILE* F = nullptr;
    // In a vector an element that begins with a dash counts as standard input, here "-x" although
    // a file of that name exists. A leftover option is therefore not opened as a file.
    EXPECT_EQ(assigninput(F, argv.data()), argv.data() + 1);
    EXPECT_EQ(F, stdin);
    // Given directly as a name, the same text is an ordinary file name. Only "-" alone stands for
    // the standard stream in this form.
    ASSERT_NE(assigninput(F, "-x"), nullptr);
    FilePtr owner(F);
    EXPECT_NE(F, stdin);
    std::string line;
    EXPECT_EQ(getline(F, line), 1);
    EXPECT_EQ(line, "dash file");

    std::istream* is = nullptr;
    EXPECT_EQ(assigninput(is, argv.data()), argv.data() + 1);
    EXPECT_EQ(is, &std::cin);
    ASSERT_NE(assigninput(is, std::string("-x")), nullptr);
    std::unique_ptr<std::istream> isOwner(is);
    std::getline(*is, line);
    EXPECT_EQ(line, "dash file");

    // Output: the vector form takes "-x" as standard output, the name form
    // writes a file of that name.
    FILE* G = nullptr;
    EXPECT_EQ(assignoutput(G, argv.data()), argv.data() + 1);
    EXPECT_EQ(G, stdout);
    ASSERT_NE(assignoutput(G, "-out"), nullptr);
    std::fputs("o", G);
    std::fclose(G);
    EXPECT_EQ(readFile("-out"), "o");
}

TEST(Assignment, MissingInputFileMessages) {
    TempDir dir;
    const std::string missing = dir.file("no-such-file");
    Argv argv({"prog", missing});
    const std::string stdioMsg = "Bad file name " + missing + "\n";
    const std::string streamMsg = "Failed to open " + missing + " for reading\n";

    // Starts as a valid stream so that the null checked below must have been written by the
    // failing call.
    FILE* F = stdin;
    {
        const StderrCapture captured;
        EXPECT_EQ(assigninput(F, argv.data()), nullptr);
        EXPECT_EQ(captured.text(), stdioMsg);
    }
    // After a failed opening the stdio form leaves null in the variable, unlike the case of no
    // name, where the variable keeps its value.
    EXPECT_EQ(F, nullptr);

    F = stdin;
    {
        const StderrCapture captured;
        // The const char* and std::string forms share one capture, so the message has to appear
        // once for each call.
        EXPECT_EQ(assigninput(F, missing.c_str()), nullptr);
        EXPECT_EQ(assigninput(F, missing), nullptr);
        EXPECT_EQ(captured.text(), stdioMsg + stdioMsg);
    }

    std::istream* is = nullptr;
    {
        const StderrCapture captured;
        // The stream form also returns null, but its variable now holds a stream object in a
        // failed state, and the caller has to delete it. The returned value alone does not show
        // that.
        EXPECT_EQ(assigninput(is, argv.data()), nullptr);
        EXPECT_EQ(captured.text(), streamMsg);
    }
    // The caller owns the unopened stream object.
    ASSERT_NE(is, nullptr);
    EXPECT_TRUE(is->fail());
    delete is;

    is = nullptr;
    {
        const StderrCapture captured;
        EXPECT_EQ(assigninput(is, missing), nullptr);
        EXPECT_EQ(captured.text(), streamMsg);
    }
    // Releases whatever the name form left in the variable. Deleting null would do no harm.
    delete is;
}

TEST(Assignment, OutputInMissingDirectory) {
    TempDir dir;
    // The parent directory does not exist, and opening a file for writing creates the file but not
    // its directory, so the call fails for any user, root included.
    const std::string bad = dir.file("missing-dir/out");
    const std::string msg = "Failed to open " + bad + " for writing\n";
    Argv argv({"prog", dir.file("in"), bad});

    FILE* F = nullptr;
    {
        const StderrCapture captured;
        // Starts from the position of the input name, as a program does after assigninput, so the
        // element read is the bad output path.
        EXPECT_EQ(assignoutput(F, argv.data() + 1), nullptr);
        EXPECT_EQ(assignoutput(F, bad), nullptr);
        EXPECT_EQ(captured.text(), msg + msg);
    }

    std::ostream* os = nullptr;
    {
        const StderrCapture captured;
        EXPECT_EQ(assignoutput(os, argv.data() + 1), nullptr);
        EXPECT_EQ(captured.text(), msg);
    }
    // As with input, a failed opening leaves the caller a stream object to delete.
    delete os;
    os = nullptr;
    {
        const StderrCapture captured;
        EXPECT_EQ(assignoutput(os, bad.c_str()), nullptr);
        EXPECT_EQ(captured.text(), msg);
    }
    delete os;
}

TEST(Assignment, NullNameLeavesVariable) {
    FILE* F = stdin;
    std::istream* is = &std::cin;
    std::ostream* os = &std::cout;
    // A typed variable is needed: a bare nullptr fits both the vector form and the name form, and
    // the call would be ambiguous.
    const char* none = nullptr;
    // No name is not the same as a name that cannot be opened: null is returned, but the variable
    // keeps what it held.
    EXPECT_EQ(assigninput(F, none), nullptr);
    EXPECT_EQ(assignoutput(F, none), nullptr);
    EXPECT_EQ(assigninput(is, none), nullptr);
    EXPECT_EQ(assignoutput(os, none), nullptr);
    EXPECT_EQ(F, stdin);
    EXPECT_EQ(is, &std::cin);
    EXPECT_EQ(os, &std::cout);
}

// ---------------------------------------------------------------------------
// Comparison-map rows
// ---------------------------------------------------------------------------

struct Row {
    // One comparison of a target range with a repeat range, used for both row formats. A "from"
    // may be greater than its "to", and both formats have to carry that unchanged.
    std::string tgt;
    int64_t tgtFrom, tgtTo;
    std::string rep;
    int64_t repFrom, repTo;
    // print_co and print_ft both take this. The two fields after it and the direction appear only
    // in ft rows.
    int score;
    double sim, tranz;
    bool direct;
};

// The second row has coordinates beyond 32 bits and both ranges running downwards; the third has
// zero and negative ones. The sim values have at most four decimals, as many as print_ft writes,
// so they can be compared exactly after a round trip.
const Row kRows[] = {
    {"tgt", 1, 200, "rep", 30, 40, 17, 0.5, 0.25, true},
    {"chromosome_1_long_name", 5000000000LL, 4999999000LL, "AluY#SINE/Alu", 311, 1, -42, 0.8765,
     0.05, false},
    {"t", -7, 0, "r", 0, -123456789012LL, 0, 1.0, 1e-7, true},
};

TEST(MapRows, CoRowRoundTrip) {
    for (const Row& r : kRows) {
        SCOPED_TRACE(r.tgt);
        const std::string line = stdioText([&](FILE* f) {
            print_co(f, r.tgt.c_str(), r.tgtFrom, r.tgtTo, r.rep.c_str(), r.repFrom, r.repTo,
                     r.score);
        });
        std::string tgt, rep;
        int64_t tf = 0, tt = 0, rf = 0, rt = 0;
        int score = 0;
        // A complete co row is reported as 8, one more than the seven values it fills in. Callers
        // have to compare with that number, not with the number of variables.
        EXPECT_EQ(read_co(line.c_str(), tgt, tf, tt, rep, rf, rt, score), 8);
        EXPECT_EQ(tgt, r.tgt);
        EXPECT_EQ(rep, r.rep);
        EXPECT_EQ(tf, r.tgtFrom);
        EXPECT_EQ(tt, r.tgtTo);
        EXPECT_EQ(rf, r.repFrom);
        EXPECT_EQ(rt, r.repTo);
        EXPECT_EQ(score, r.score);

        // The buffer form, with buffers as large as the line.
        std::vector<char> tbuf(line.size() + 1), rbuf(line.size() + 1);
        int64_t tf2 = 0, tt2 = 0, rf2 = 0, rt2 = 0;
        int score2 = 0;
        EXPECT_EQ(read_co(line.c_str(), tbuf.data(), tf2, tt2, rbuf.data(), rf2, rt2, score2), 8);
        EXPECT_STREQ(tbuf.data(), r.tgt.c_str());
        EXPECT_STREQ(rbuf.data(), r.rep.c_str());
        EXPECT_EQ(tt2, r.tgtTo);
        EXPECT_EQ(rt2, r.repTo);
    }
}

TEST(MapRows, FtRowRoundTrip) {
    for (const Row& r : kRows) {
        SCOPED_TRACE(r.tgt);
        const std::string line = stdioText([&](FILE* f) {
            print_ft(f, r.tgt.c_str(), r.tgtFrom, r.tgtTo, r.rep.c_str(), r.repFrom, r.repTo,
                     r.score, r.sim, r.tranz, r.direct);
        });
        std::string tgt, rep;
        int64_t tf = 0, tt = 0, rf = 0, rt = 0;
        double score = 0, sim = 0, tranz = 0;
        // Starts as the opposite of the expected value, so the check fails if read_ft does not set
        // it.
        bool direct = !r.direct;
        // A complete ft row is reported as 9, although it has ten columns with the orientation
        // letter.
        EXPECT_EQ(read_ft(line.c_str(), tgt, tf, tt, rep, rf, rt, score, sim, tranz, direct), 9);
        EXPECT_EQ(tgt, r.tgt);
        EXPECT_EQ(rep, r.rep);
        EXPECT_EQ(tf, r.tgtFrom);
        EXPECT_EQ(tt, r.tgtTo);
        EXPECT_EQ(rf, r.repFrom);
        EXPECT_EQ(rt, r.repTo);
        EXPECT_EQ(score, r.score);
        EXPECT_EQ(sim, r.sim);
        // tranz is printed with two decimals, or with three significant digits when small, so it
        // comes back rounded. One percent of its size covers that for the rows used here.
        EXPECT_NEAR(tranz, r.tranz, std::fabs(r.tranz) * 0.01);
        EXPECT_EQ(direct, r.direct);
    }
}

TEST(MapRows, CoRowBytes) {
    const std::string row =
        stdioText([](FILE* f) { print_co(f, "tgt", 1, 200, "rep", 30, 40, 17); });
    // Columns and separators are written as separate pieces to keep the widths countable: score 5,
    // names 12, coordinates 7. In each range the first number is right-adjusted and the second
    // left-adjusted, so they meet at the ">".
    EXPECT_EQ(row, std::string("17   ") + " " + "rep         " + " " + "     30" + " > " +
                       "40     " + " " + "         tgt" + " " + "      1" + " > " + "200    " +
                       "\n");
}

struct FtBytesCase {
    double tranz;
    std::string tranzText;
};

TEST(MapRows, FtRowBytesSwitchNotationBelowOneTenth) {
    // The part of the row that does not depend on tranz. The similarity 0.87654 is cut to four
    // decimals and reads 0.8765.
    const std::string head = std::string("chr1        ") + " " + "    100" + " " + "250    " + " " +
                             "         Alu" + " " + "      1" + " " + "151    " + " " + "d   " +
                             "0.8765" + " ";
    // 0.1 itself still prints as "0.10 " while 0.0999 becomes "9.99e-02", so the limit is a strict
    // "less than". NaN compares false with any number and therefore takes the plain notation.
    const FtBytesCase cases[] = {
        {0.25, "0.25 "},     {0.05, "5.00e-02"}, {0.1, "0.10 "},
        {0.0999, "9.99e-02"}, {12.5, "12.50"},   {std::nan(""), "nan  "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tranzText);
        const std::string row = stdioText([&](FILE* f) {
            print_ft(f, "chr1", 100, 250, "Alu", 1, 151, 1234, 0.87654, c.tranz, true);
        });
        EXPECT_EQ(row, head + c.tranzText + " 1234\n");
        // The two extra values follow the score, each after a tab and with six decimals. The
        // columns before them do not change.
        const std::string extra = stdioText([&](FILE* f) {
            print_ft(f, "chr1", 100, 250, "Alu", 1, 151, 1234, 0.87654, c.tranz, true, 12.5, 80);
        });
        EXPECT_EQ(extra, head + c.tranzText + " 1234\t12.500000\t80.000000\n");
    }
    const std::string complementary = stdioText(
        [](FILE* f) { print_ft(f, "chr1", 100, 250, "Alu", 1, 151, 1234, 0.87654, 0.25, false); });
    // Counting back from the end of head: one blank, six characters of similarity and four of
    // orientation make 11, which is where the orientation column starts.
    EXPECT_EQ(complementary.substr(head.size() - 11, 4), "c   ");
}

TEST(MapRows, FtRowIsAnExtractMapRow) {
    const std::string row = stdioText(
        [](FILE* f) { print_ft(f, "chr1", 100, 250, "Alu", 1, 151, 1234, 0.87654, 0.25, true); });
    char tgt[64], rep[64];
    long tf, tt, rf, rt;
    // The first six columns have to be readable by a plain scan: name, from, to, then the same for
    // the repeat. The limit of 63 leaves room for the terminator in the 64-byte arrays.
    ASSERT_EQ(std::sscanf(row.c_str(), "%63s %ld %ld %63s %ld %ld", tgt, &tf, &tt, rep, &rf, &rt),
              6);
    EXPECT_STREQ(tgt, "chr1");
    EXPECT_STREQ(rep, "Alu");
    EXPECT_EQ(tf, 100);
    EXPECT_EQ(rt, 151);
}

TEST(MapRows, StreamCoRowIsLeftAdjustedWithoutSeparators) {
    std::ostringstream os;
    print_co(os, "tgt", 1, 200, "rep", 30, 40, 17);
    // Unlike the stdio row there is no ">" between the numbers, and "from" and "to" touch. They
    // stay apart only because the values are shorter than their 7 columns.
    EXPECT_EQ(os.str(), std::string("17   ") + " " + "rep         " + " " + "30     " + "40     " +
                            "tgt         " + " " + "1      " + "200    " + "\n");
    // The left adjustment stays on the stream.
    EXPECT_TRUE(os.flags() & std::ios::left);
    // Emptying the text does not reset the format flags, so the 7 printed next still shows the
    // adjustment that print_co left behind.
    os.str("");
    os.width(4);
    os << 7;
    EXPECT_EQ(os.str(), "7   ");
}

TEST(MapRows, StreamFtRowUsesGeneralNotation) {
    std::ostringstream os;
    print_ft(os, "chr1", 100, 250, "Alu", 1, 151, 1234, 0.87654, 0.25, true);
    print_ft(os, "chr1", 100, 250, "Alu", 1, 151, 1234, 0.5, 0.05, false);
    const std::string head = std::string("chr1        ") + " " + "    100" + " " + "250    " + " " +
                             "Alu         " + " " + "      1" + " " + "151    " + " ";
    // In general notation the precision counts significant digits, so the score 1234 comes out as
    // 1e+03 with one digit. 0.05 stays as it is, where the stdio form would switch to 5.00e-02.
    EXPECT_EQ(os.str(), head + "d   " + "0.8765" + " " + "0.25 " + " " + "1e+03  " + "\n" +  //
                            head + "c   " + "0.5  " + " " + "0.05 " + " " + "1e+03  " + "\n");
}

TEST(MapRows, StreamFtRowWithExtraValuesLeavesFixedNotation) {
    std::ostringstream os;
    print_ft(os, "chr1", 100, 250, "Alu", 1, 151, 1234, 0.5, 0.25, true, 12.5, 80);
    // With extra values the score is written in fixed notation, where the precision counts
    // decimals, so it reads 1234 in full. The similarity and tranz before it are still in general
    // notation.
    EXPECT_EQ(os.str(), std::string("chr1        ") + " " + "    100" + " " + "250    " + " " +
                            "Alu         " + " " + "      1" + " " + "151    " + " " + "d   " +
                            "0.5  " + " " + "0.25 " + " " + "   1234" + " " + "  12.50" + " " +
                            "  80.00" + "\n");
    // The next row inherits fixed notation and the right flag; adding the left
    // flag to it leaves both set, which pads on the left.
    os.str("");
    print_ft(os, "chr1", 100, 250, "Alu", 1, 151, 1234, 0.5, 0.25, true);
    // Under the inherited fixed notation 0.5 prints as 0.5000 and the score as 1234 instead of
    // 1e+03, so the look of a row depends on what was written to the stream before it.
    EXPECT_EQ(os.str(), std::string("        chr1") + " " + "    100" + " " + "    250" + " " +
                            "         Alu" + " " + "      1" + " " + "    151" + " " + "d   " +
                            "0.5000" + " " + " 0.25" + " " + "   1234" + "\n");
}

TEST(MapRows, StreamCoRowOnRightAdjustedStream) {
    std::ostringstream os;
    // print_co adds the left flag without clearing this one. With both set neither adjustment
    // applies and the padding goes in front, so the columns turn out right-adjusted.
    os << std::right;
    print_co(os, "tgt", 1, 200, "rep", 30, 40, 17);
    EXPECT_EQ(os.str(), std::string("   17") + " " + "         rep" + " " + "     30" + "     40" +
                            "         tgt" + " " + "      1" + "    200" + "\n");
}

TEST(MapRows, StreamFormsSetBadStateForNullName) {
    std::ostringstream co, ft;
    // One null is the target name and the other the repeat name, so each printer is tried with a
    // different one.
    print_co(co, nullptr, 1, 2, "rep", 3, 4, 5);
    print_ft(ft, "tgt", 1, 2, nullptr, 3, 4, 5, 0.5, 0.5, true);
    EXPECT_TRUE(co.bad());
    EXPECT_TRUE(ft.bad());
}

TEST(MapRows, EmptyLineIsMinusTwo) {
    for (const char* line : {"", "   \t\n"}) {
        // PrintToString shows tabs and line feeds as escapes, which keeps the trace readable for
        // lines made of blanks.
        SCOPED_TRACE(testing::PrintToString(line));
        std::string tgt = "T", rep = "R";
        int64_t tf = 1, tt = 2, rf = 3, rt = 4;
        int score = 5;
        double dScore = 0, sim = 0, tranz = 0;
        bool direct = true;
        // -2 sets a blank line apart from a row whose first field cannot be read, which gives -1.
        // The names keep their old values.
        EXPECT_EQ(read_co(line, tgt, tf, tt, rep, rf, rt, score), -2);
        EXPECT_EQ(read_ft(line, tgt, tf, tt, rep, rf, rt, dScore, sim, tranz, direct), -2);
        EXPECT_EQ(tgt, "T");
        EXPECT_EQ(rep, "R");
        // The marking form has no orientation to go by.
        EXPECT_EQ(read_ft(line, tgt, tf, tt, rep, rf, rt, score, sim, tranz), 0);
        EXPECT_EQ(rep, "R");
    }
}

// What a scan that stops early leaves behind. In the expected values "old" and -9 stand for
// variables that were not written.
struct CoScanCase {
    const char* line;
    int result;
    int score;
    const char* rep;
    int64_t repTo;
    const char* tgt;
    int64_t tgtTo;
};

TEST(MapRows, CoRowPartialScans) {
    // Fields are stored as they are read. In "12 R 1 > 2 T x > 4" the score, the repeat with its
    // range and the target name are set before "x" fails as a number, which gives 5. The word
    // between two coordinates may be anything, as the last row shows.
    const CoScanCase cases[] = {
        {"notanumber R 1 > 2 T 3 > 4", -1, -9, "old", -9, "old", -9},
        {"12 R 1 > 2", 4, 12, "R", 2, "old", -9},
        {"12 R 1 > 2 T x > 4", 5, 12, "R", 2, "T", -9},
        {"12 R 1 anyword 2 T 3 := 4", 8, 12, "R", 2, "T", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        std::string tgt = "old", rep = "old";
        int64_t tf = -9, tt = -9, rf = -9, rt = -9;
        int score = -9;
        EXPECT_EQ(read_co(c.line, tgt, tf, tt, rep, rf, rt, score), c.result);
        EXPECT_EQ(score, c.score);
        EXPECT_EQ(rep, c.rep);
        EXPECT_EQ(rt, c.repTo);
        EXPECT_EQ(tgt, c.tgt);
        EXPECT_EQ(tt, c.tgtTo);
    }
}

TEST(MapRows, FtCoordinatesAreTruncatedTowardsZero) {
    const char* texts[] = {"1234", "1234.7", "1.2347e3"};
    for (const char* t : texts) {
        SCOPED_TRACE(t);
        // For 1234.7 this builds "T 1234.7 -1234.7 R 1 2 d 0.5 0.1 7". Coordinates may thus be
        // written with decimals or an exponent and still be read.
        const std::string line = std::string("T ") + t + " -" + t + " R 1 2 d 0.5 0.1 7";
        std::string tgt, rep;
        int64_t tf = 0, tt = 0, rf = 0, rt = 0;
        double score = 0, sim = 0, tranz = 0;
        bool direct = false;
        ASSERT_EQ(read_ft(line.c_str(), tgt, tf, tt, rep, rf, rt, score, sim, tranz, direct), 9);
        EXPECT_EQ(tf, 1234);
        // Truncation drops the fraction on either side of zero, so -1234.7 gives -1234, where
        // rounding down would give -1235.
        EXPECT_EQ(tt, -1234);
    }
}

TEST(MapRows, FtOrientationForm) {
    const struct {
        char orient;
        bool direct;
    } cases[] = {{'d', true}, {'c', false}, {'x', false}, {'D', false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.orient);
        // The two values behind the score are what print_ft adds when given extra values. They are
        // ignored and the result stays 9.
        const std::string line = std::string("T 1 2 R 3 4 ") + c.orient + " 0.5 0.1 7 9.5 10.5";
        std::string tgt, rep;
        int64_t tf = 0, tt = 0, rf = 0, rt = 0;
        double score = 0, sim = 0, tranz = 0;
        bool direct = !c.direct;
        EXPECT_EQ(read_ft(line.c_str(), tgt, tf, tt, rep, rf, rt, score, sim, tranz, direct), 9);
        EXPECT_EQ(direct, c.direct);
        EXPECT_EQ(score, 7);
        EXPECT_EQ(rep, "R");
    }
}

// Expected results of the read_ft overload that has no direction argument and records the
// orientation in the repeat name instead.
struct MarkCase {
    const char* line;
    int result;
    const char* rep;
    int score;
};

TEST(MapRows, FtMarkingForm) {
    // "d" adds "@1" to the name and "c" adds "@2"; with another letter the result is 0 and the
    // name stays bare, though the score is still stored. The last row breaks off after the
    // similarity: its name is already marked, the result is 7 and the score keeps its old value.
    // Scores lose their fraction, so -12.9 becomes -12.
    const MarkCase cases[] = {
        {"T 1 2 R1 3 4 d 0.5 0.1 12.9", 9, "R1@1", 12},
        {"T 1 2 R1 3 4 c 0.5 0.1 -12.9", 9, "R1@2", -12},
        {"T 1 2 R1 3 4 x 0.5 0.1 12", 0, "R1", 12},
        {"T 1 2 R1 3", 0, "R1", -1},
        {"T 1 2 R1 3 4 d 0.5", 7, "R1@1", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        std::string tgt, rep;
        int64_t tf = 0, tt = 0, rf = 0, rt = 0;
        int score = -1;
        double sim = 0, tranz = 0;
        EXPECT_EQ(read_ft(c.line, tgt, tf, tt, rep, rf, rt, score, sim, tranz), c.result);
        EXPECT_EQ(rep, c.rep);
        EXPECT_EQ(score, c.score);

        // The buffer form, with room for the line and the mark.
        const size_t size = std::strlen(c.line) + 3;
        std::vector<char> tbuf(size), rbuf(size);
        int score2 = -1;
        EXPECT_EQ(read_ft(c.line, tbuf.data(), tf, tt, rbuf.data(), rf, rt, score2, sim, tranz),
                  c.result);
        EXPECT_STREQ(rbuf.data(), c.rep);
        EXPECT_STREQ(tbuf.data(), "T");
    }
}

TEST(MapRows, StringFormsTakeNamesOfAnyLength) {
    // The column width of 12 is a minimum, so a long name is printed whole, and the string forms
    // have to read it back whole.
    const std::string tgtName(5000, 't');
    const std::string repName(3000, 'r');
    const std::string co = stdioText([&](FILE* f) {
        print_co(f, tgtName.c_str(), 1, 2, repName.c_str(), 3, 4, 5);
    });
    std::string tgt, rep;
    int64_t tf = 0, tt = 0, rf = 0, rt = 0;
    int score = 0;
    EXPECT_EQ(read_co(co.c_str(), tgt, tf, tt, rep, rf, rt, score), 8);
    EXPECT_EQ(tgt, tgtName);
    EXPECT_EQ(rep, repName);

    const std::string ft = stdioText([&](FILE* f) {
        print_ft(f, tgtName.c_str(), 1, 2, repName.c_str(), 3, 4, 5, 0.5, 0.5, false);
    });
    double dScore = 0, sim = 0, tranz = 0;
    // score is an int here, which selects the marking overload. The row was printed as
    // complementary, hence "@2" on the name.
    EXPECT_EQ(read_ft(ft.c_str(), tgt, tf, tt, rep, rf, rt, score, sim, tranz), 9);
    EXPECT_EQ(tgt, tgtName);
    EXPECT_EQ(rep, repName + "@2");
    bool direct = true;
    // With a double score and a direction argument the same row goes to the other overload, which
    // reports the direction and leaves the name unmarked.
    EXPECT_EQ(read_ft(ft.c_str(), tgt, tf, tt, rep, rf, rt, dScore, sim, tranz, direct), 9);
    EXPECT_EQ(rep, repName);
    EXPECT_FALSE(direct);
}

struct AlnCase {
    const char* what;
    std::string s1, s2, expected;
};

TEST(MapRows, PrintAlnBlocks) {
    const std::string a70(70, 'A'), c70(70, 'C'), g10(10, 'G');
    const std::string long1 = a70 + c70 + g10;
    std::string long2 = long1;
    // The blocks hold 70 positions, so index 71 is the second character of the second block. That
    // is why the dash goes into match2[1].
    long2[71] = 'T';  // one mismatch in the second block
    std::string match2 = std::string(70, '|');
    match2[1] = '-';
    // Each block is the first sequence, a match line and the second sequence, then an empty line.
    // "|" marks equal letters and "-" everything else, so two equal digits or two gaps do not
    // count as a match. The first sequence sets the length: "ACGT" against "AC" gives "||--", but
    // no block is started once the second is used up. An empty sequence on either side leaves a
    // single line feed.
    const AlnCase cases[] = {
        {"gap and mismatch", "ACGT-A", "ACGTTA", "\nACGT-A\n||||-|\nACGTTA\n\n"},
        {"empty first", "", "ACGT", "\n"},
        {"empty second", "ACGT", "", "\n"},
        {"non-letters never match", "a1-n", "a1-n", "\na1-n\n|--|\na1-n\n\n"},
        {"150 positions give 70, 70 and 10", long1, long2,
         "\n" + a70 + "\n" + std::string(70, '|') + "\n" + a70 + "\n\n" + c70 + "\n" + match2 +
             "\n" + long2.substr(70, 70) + "\n\n" + g10 + "\n" + std::string(10, '|') + "\n" +
             g10 + "\n\n"},
        {"second shorter: stops at its end on a block boundary", a70 + "ACGT", a70 + "AC",
         "\n" + a70 + "\n" + std::string(70, '|') + "\n" + a70 + "\n\nACGT\n||--\nAC\n\n"},
        {"second shorter inside the first block", "ACGT", "AC", "\nACGT\n||--\nAC\n\n"},
        {"second ends exactly at a block boundary", a70 + "ACGT", a70,
         "\n" + a70 + "\n" + std::string(70, '|') + "\n" + a70 + "\n\n"},
        {"second longer: its excess is not written", "AC", "ACGT", "\nAC\n||\nAC\n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(stdioText([&](FILE* f) { print_aln(f, c.s1.c_str(), c.s2.c_str()); }),
                  c.expected);
    }
}

TEST(MapRows, PrintHeaderOpensAnIgEntry) {
    EXPECT_EQ(stdioText([](FILE* f) { printHeader(f, "seqA"); }), ";\nseqA\n");
}

std::vector<std::string> allLoci(FILE* f) {
    std::vector<std::string> names;
    while (const char* name = getNextLocus(f)) names.emplace_back(name);
    return names;
}

TEST(MapRows, GetNextLocusOnFastaAndIg) {
    FilePtr f(std::fopen(dataFile("functions_loci.txt").c_str(), "r"));
    ASSERT_TRUE(f);
    EXPECT_EQ(allLoci(f.get()), (std::vector<std::string>{"seqA", "seqB", "seqC"}));
    // Asking again at the end of the file has to give null again.
    EXPECT_EQ(getNextLocus(f.get()), nullptr);

    FilePtr none(std::fopen(dataFile("functions_noheader.txt").c_str(), "r"));
    ASSERT_TRUE(none);
    EXPECT_EQ(getNextLocus(none.get()), nullptr);

    FilePtr fasta(std::fopen(dataFile("lambda.fa").c_str(), "r"));
    ASSERT_TRUE(fasta);
    // The name ends at the first blank of the header line; the bars belong to it.
    EXPECT_STREQ(getNextLocus(fasta.get()), "gi|9626243|ref|NC_001416.1|");
    FilePtr ig(std::fopen(dataFile("lambda.ig").c_str(), "r"));
    ASSERT_TRUE(ig);
    EXPECT_STREQ(getNextLocus(ig.get()), "NC_001416.1");
}

TEST(MapRows, GetNextLocusEdgeCases) {
    // A header is complete only with its name: ";only a comment" has no line after it and gives
    // none, while "last" counts even without a line feed. The lines of 2000 and 3000 characters
    // have to be treated as one line each, or the ">notaname" inside the long header could be
    // taken for a header of its own.
    const struct {
        const char* what;
        std::string text;
        std::vector<std::string> names;
    } cases[] = {
        {"blank after the marker", ">  spaced name\nAC\n", {"spaced"}},
        {"CRLF header", ">crlf desc\r\nAC\r\n", {"crlf"}},
        {"IG header at the end of the input", ";only a comment\n", {}},
        {"IG name line at the end without line feed", ";c\nlast", {"last"}},
        {"long IG comment stays one line", ";" + std::string(3000, 'x') + "\nname\nAC\n", {"name"}},
        {"long FASTA header stays one line",
         ">first " + std::string(2000, 'y') + " >notaname\n>second\n", {"first", "second"}},
        {"long name", ">" + std::string(1500, 'n') + "\n", {std::string(1500, 'n')}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FilePtr f = fileWith(c.text);
        EXPECT_EQ(allLoci(f.get()), c.names);
    }
}

// ---------------------------------------------------------------------------
// Text helpers
// ---------------------------------------------------------------------------

// Applies an in-place function to a copy of text; returns the text and the
// offset of the returned terminator.
template <typename Fn>
std::pair<std::string, long> inPlace(const std::string& text, Fn fn) {
    // The functions write into their argument, so they get a writable copy with its own
    // terminator.
    std::vector<char> buf(text.begin(), text.end());
    buf.push_back('\0');
    char* end = fn(buf.data());
    // The functions return the address of the new terminator, so this difference is the length of
    // the changed text.
    return {std::string(buf.data()), static_cast<long>(end - buf.data())};
}

TEST(TextHelpers, SqueezeRunsOfOneCharacter) {
    // A run at the start disappears and a later run shrinks to one character, at the end too: "  a
    // b  " gives "a b ". The null character as c changes nothing.
    const struct {
        std::string in;
        char c;
        std::string out;
    } cases[] = {
        {"xxaxxbx", 'x', "axbx"}, {"xxx", 'x', ""},       {"abc", 'x', "abc"},
        {"  a  b  ", ' ', "a b "}, {"", 'x', ""},         {"axxxxb", 'x', "axb"},
        {"a b", '\0', "a b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        auto r = inPlace(c.in, [&](char* s) { return squeeze(s, c.c); });
        EXPECT_EQ(r.first, c.out);
        EXPECT_EQ(r.second, static_cast<long>(c.out.size()));
    }
}

TEST(TextHelpers, SqueezeNonGraphic) {
    const struct {
        std::string in, out;
    } cases[] = {
        {" a b ", "ab"}, {"", ""}, {"AC GT\tAC\n", "ACGTAC"}, {"word", "word"}, {"\r\n\v", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        // squeeze is overloaded, so its bare name could not be passed to the template. The lambda
        // picks the form with one argument, which drops blanks and control characters altogether.
        auto r = inPlace(c.in, [](char* s) { return squeeze(s); });
        EXPECT_EQ(r.first, c.out);
        EXPECT_EQ(r.second, static_cast<long>(c.out.size()));
    }
}

TEST(TextHelpers, StartsWith) {
    const struct {
        const char *line, *pattern;
        bool result;
    } cases[] = {
        {"ACGT", "AC", true}, {"AC", "ACGT", false}, {"", "", true},    {"ACGT", "", true},
        {"ACGT", "ACGT", true}, {"ACGT", "ac", false}, {"ACGT", "AG", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.line) + " / " + c.pattern);
        EXPECT_EQ(starts_with(c.line, c.pattern), c.result);
    }
}

TEST(TextHelpers, ConvertEscape) {
    // An unknown escape gives the character after the backslash, so "\\0" is the digit 0 and not a
    // null character. Text without a backslash gives its first character, and a lone backslash
    // gives the terminator behind it.
    const struct {
        const char* in;
        char out;
    } cases[] = {
        {"\\a", '\a'}, {"\\b", '\b'}, {"\\f", '\f'}, {"\\n", '\n'},  {"\\r", '\r'},
        {"\\t", '\t'}, {"\\v", '\v'}, {"\\\\", '\\'}, {"\\0", '0'},  {"\\q", 'q'},
        {"x", 'x'},    {"\\", '\0'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(convert_esc(c.in), c.out);
    }
}

TEST(TextHelpers, ConvertLine) {
    // The result is no longer than the input, which is what allows the work in place: the seven
    // characters of "a\\tb\\\\c" become five. A single backslash at the end is dropped.
    const struct {
        std::string in, out;
    } cases[] = {
        {"a\\tb\\\\c", "a\tb\\c"}, {"ab\\", "ab"}, {"\\n\\r", "\n\r"}, {"plain", "plain"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        std::vector<char> buf(c.in.begin(), c.in.end());
        buf.push_back('\0');
        EXPECT_EQ(convertline(buf.data()), buf.data());
        EXPECT_EQ(std::string(buf.data()), c.out);
    }
}

TEST(TextHelpers, Transpose) {
    const std::string in = "ATCGatcgNnU-5 ";
    // A pairs with T and C with G, each keeping its case. The rest, including U and N, passes
    // through unchanged.
    const std::string out = "TAGCtagcNnU-5 ";
    for (size_t i = 0; i < in.size(); ++i) {
        SCOPED_TRACE(in[i]);
        EXPECT_EQ(transpose(in[i]), out[i]);
    }
}

TEST(TextHelpers, ToUpperBothForms) {
    char text[] = "acgT-n1x";
    EXPECT_EQ(toUpper(text), text);
    EXPECT_STREQ(text, "ACGT-N1X");
    // A null pointer is accepted and handed back.
    EXPECT_EQ(toUpper(static_cast<char*>(nullptr)), nullptr);
    std::string s = "acgT-n1x";
    EXPECT_EQ(&toUpper(s), &s);
    EXPECT_EQ(s, "ACGT-N1X");
}

TEST(TextHelpers, ReadlineStdioComesInPieces) {
    FilePtr f = fileWith("abcdefgh\n\nxy\nabc");
    // Three characters and the terminator fit, so "abcdefgh" arrives as "abc", "def" and "gh". All
    // three return 0, and the caller cannot tell a piece from a whole line by the result.
    char buf[4];
    const char* expected[] = {"abc", "def", "gh", "", "xy", "abc"};
    for (const char* e : expected) {
        SCOPED_TRACE(e);
        ASSERT_EQ(readline(buf, sizeof buf, f.get()), 0);
        EXPECT_STREQ(buf, e);
    }
    EXPECT_EQ(readline(buf, sizeof buf, f.get()), 1);
}

TEST(TextHelpers, ReadlineStreamFailsOnLongLine) {
    char buf[4];
    std::istringstream last("abc");
    EXPECT_EQ(readline(buf, sizeof buf, &last), 0);
    EXPECT_STREQ(buf, "abc");
    // The first read reached the end of the input and still counted as good. Only the next call,
    // which finds nothing, returns 1.
    EXPECT_EQ(readline(buf, sizeof buf, &last), 1);

    std::istringstream lines("ab\n\nxy");
    const char* expected[] = {"ab", "", "xy"};
    for (const char* e : expected) {
        ASSERT_EQ(readline(buf, sizeof buf, &lines), 0);
        EXPECT_STREQ(buf, e);
    }
    EXPECT_EQ(readline(buf, sizeof buf, &lines), 1);

    std::istringstream longLine("abcdef\n");
    // The stream form does not continue a long line: it stores the three characters that fit and
    // reports 1, the same value as at the end of the input. The failed state stays on the stream,
    // so further reads fail until it is cleared.
    EXPECT_EQ(readline(buf, sizeof buf, &longLine), 1);
    EXPECT_STREQ(buf, "abc");
    EXPECT_TRUE(longLine.fail());
}

TEST(TextHelpers, GetlineReadsWholeLines) {
    // With their line feed the shorter two take 1023 and 1024 bytes, just where a reader working
    // in pieces of 1024 would have to join or stop correctly.
    const std::string l3000(3000, 'a'), l1023(1023, 'b'), l1022(1022, 'c');
    FilePtr f = fileWith(l3000 + "\n" + l1023 + "\n" + l1022 + "\n\nab\r\nxyz");
    std::string s = "stale";
    // 1 is a line closed by a line feed, 3 a last line without one, and 0 the end of the input,
    // which also empties the string and can be repeated. A carriage return is kept as part of the
    // line.
    const struct {
        int result;
        std::string line;
    } expected[] = {
        {1, l3000}, {1, l1023}, {1, l1022}, {1, ""}, {1, "ab\r"}, {3, "xyz"}, {0, ""}, {0, ""},
    };
    for (const auto& e : expected) {
        EXPECT_EQ(getline(f.get(), s), e.result);
        EXPECT_EQ(s, e.line);
    }
}

TEST(TextHelpers, IsEmpty) {
    const struct {
        const char* text;
        bool empty;
    } cases[] = {{"", true}, {" \t\n", true}, {" .", false}, {"x", false}, {"\r\n", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        EXPECT_EQ(isEmpty(c.text), c.empty);
    }
}

TEST(TextHelpers, GetColumn) {
    const struct {
        const char* line;
        int num;
        // Where the returned pointer stands, counted from the start of the line. Columns count
        // from 1, and from the second on it is the blank in front of the column: in "  x y" column
        // 2 is at 3, just after the x. A column that does not exist gives the line feed or the
        // terminator.
        long offset;
    } cases[] = {
        {"  x y", 1, 0}, {"  x y", 0, 0},  {"  x y", 2, 3}, {"  x y", 5, 5},
        {"a b c", 3, 3}, {"a\nb c", 3, 1}, {"a b\n", 4, 3}, {"", 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.line) + " " + std::to_string(c.num));
        EXPECT_EQ(getColumn(c.line, c.num) - c.line, c.offset);
    }
}

TEST(TextHelpers, UirandRange) {
    // A set seed makes the 200 draws the same on each run with a given C library.
    std::srand(12345);
    std::set<int> seen1;
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(uirand(0), 0);
        const int v = uirand(1);
        EXPECT_TRUE(v == 0 || v == 1) << v;
        seen1.insert(v);
        const int w = uirand(10);
        EXPECT_GE(w, 0);
        EXPECT_LE(w, 10);
    }
    // Both ends of the range have to occur: maxval itself is a possible result, not an upper limit
    // left out.
    EXPECT_EQ(seen1.size(), 2u);
}

TEST(TextHelpers, UirandFollowsTheGeneratorSeed) {
    // With the largest maxval the draw is returned unscaled.
    std::srand(99);
    std::vector<int> draws;
    for (int i = 0; i < 5; ++i) draws.push_back(std::rand());
    std::srand(99);
    // The generator was seeded again with the same value, so it repeats the stored draws. The
    // match holds only if uirand takes exactly one number from rand() for each call.
    for (int d : draws) EXPECT_EQ(uirand(2147483647u), d);
}

// ---------------------------------------------------------------------------
// File helpers
// ---------------------------------------------------------------------------

TEST(FileHelpers, OpenersSucceedAndReport) {
    TempDir dir;
    writeFile(dir.file("in"), "content\n");
    const std::string missing = dir.file("missing");
    const std::string badOut = dir.file("no-dir/out");

    FilePtr in(openifilename(dir.file("in").c_str()));
    ASSERT_TRUE(in);
    std::string line;
    EXPECT_EQ(getline(in.get(), line), 1);
    EXPECT_EQ(line, "content");

    FilePtr out(openofilename(dir.file("out").c_str()));
    ASSERT_TRUE(out);
    std::fputs("x", out.get());
    // Closes the file so that its content is on disk before it is read.
    out.reset();
    EXPECT_EQ(readFile(dir.file("out")), "x");

    // The stream openers return an object that the caller has to delete.
    std::unique_ptr<std::ifstream> ifs(openifs(dir.file("in").c_str()));
    ASSERT_TRUE(ifs);
    std::getline(*ifs, line);
    EXPECT_EQ(line, "content");

    std::unique_ptr<std::ofstream> ofs(openofs(dir.file("out").c_str()));
    ASSERT_TRUE(ofs);
    *ofs << "y";
    ofs.reset();
    EXPECT_EQ(readFile(dir.file("out")), "y");

    const std::string readMsg = "Failed to open " + missing + " for reading\n";
    const std::string writeMsg = "Failed to open " + badOut + " for writing\n";
    {
        const StderrCapture captured;
        EXPECT_EQ(openifilename(missing.c_str()), nullptr);
        // On failure these return null and hand over no object, unlike assigninput, which leaves a
        // failed stream to delete.
        EXPECT_EQ(openifs(missing.c_str()), nullptr);
        EXPECT_EQ(openofilename(badOut.c_str()), nullptr);
        EXPECT_EQ(openofs(badOut.c_str()), nullptr);
        EXPECT_EQ(captured.text(), readMsg + readMsg + writeMsg + writeMsg);
    }

    // No "-" convention and no message for a null name.
    {
        const StderrCapture captured;
        EXPECT_EQ(openifilename(nullptr), nullptr);
        EXPECT_EQ(openofilename(nullptr), nullptr);
        EXPECT_EQ(openifs(nullptr), nullptr);
        EXPECT_EQ(openofs(nullptr), nullptr);
        EXPECT_EQ(captured.text(), "");
    }
}

TEST(FileHelpers, OpenersHaveNoDashConvention) {
    TempDir dir;
    // Inside the temporary directory, because "-" has to be a relative name to be tested and would
    // otherwise create a file where the tests run.
    ScopedCwd cwd(dir.path());
    FilePtr out(openofilename("-"));
    ASSERT_TRUE(out);
    EXPECT_NE(out.get(), stdout);
    std::fputs("dash", out.get());
    out.reset();
    EXPECT_EQ(readFile("-"), "dash");
    FilePtr in(openifilename("-"));
    ASSERT_TRUE(in);
    EXPECT_NE(in.get(), stdin);
}

TEST(FileHelpers, Exist) {
    TempDir dir;
    // An empty file is enough: existence is asked for, not content.
    writeFile(dir.file("f"), "");
    EXPECT_TRUE(exist(dir.file("f").c_str()));
    EXPECT_FALSE(exist(dir.file("g").c_str()));
}

TEST(FileHelpers, FindInPathOverTwoDirectories) {
    TempDir dir;
    const std::string a = dir.file("usr-bin"), b = dir.file("opt-tools");
    ASSERT_EQ(mkdir(a.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(b.c_str(), 0755), 0);
    writeFile(b + "/tool", "");
    // "both" lies in the two directories, so the result shows which one is searched first.
    writeFile(a + "/both", "");
    writeFile(b + "/both", "");
    const std::string path = a + ":" + b;

    const char* found = findInPath(path.c_str(), "tool");
    ASSERT_NE(found, nullptr);
    // Copied into a string at once, before the next call to findInPath reuses the variable.
    EXPECT_EQ(std::string(found), b + "/tool");
    found = findInPath(path.c_str(), "both");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(std::string(found), a + "/both");
    EXPECT_EQ(findInPath(path.c_str(), "nowhere"), nullptr);

    // Empty directories in the list stand for "/" and do not stop the search.
    const std::string withEmpty = ":" + a + "::" + b + ":";
    found = findInPath(withEmpty.c_str(), "tool");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(std::string(found), b + "/tool");
    EXPECT_EQ(findInPath(withEmpty.c_str(), "nowhere"), nullptr);

    EXPECT_EQ(findInPath(nullptr, "tool"), nullptr);
    EXPECT_EQ(findInPath("", "tool"), nullptr);
}

TEST(FileHelpers, FindInPathTakesLongCandidates) {
    TempDir dir;
    // Directory and file name each stay below the usual limit of 255 characters for one name, but
    // joined they are longer than 300, which a small fixed buffer would not hold.
    const std::string deep = dir.file(std::string(200, 'd'));
    ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
    const std::string name(100, 'n');
    writeFile(deep + "/" + name, "");
    const std::string path = dir.file("other") + ":" + deep;
    const char* found = findInPath(path.c_str(), name.c_str());
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(std::string(found), deep + "/" + name);
}

TEST(FileHelpers, FcopyKeepsEveryByte) {
    TempDir dir;
    // The length 4 is given because the text contains a null byte, at which the plain constructor
    // would stop. With a 3000-character line before it and no line feed at the end, this catches a
    // copy made by lines or by strings.
    std::string content = std::string(3000, 'a') + "\n" + std::string("x\0y\n", 4) + "tail";
    writeFile(dir.file("src"), content);
    writeFile(dir.file("dst"), "older and longer content to be truncated away entirely......");
    EXPECT_EQ(fcopy(dir.file("src").c_str(), dir.file("dst").c_str()), 0);
    EXPECT_EQ(readFile(dir.file("dst")), content);
    EXPECT_EQ(readFile(dir.file("src")), content);
}

TEST(FileHelpers, FcopyAndFmoveFailures) {
    TempDir dir;
    writeFile(dir.file("src"), "keep me\n");
    const std::string src = dir.file("src"), missing = dir.file("missing");
    const struct {
        const char* what;
        std::string from, to, err;
    } cases[] = {
        {"missing source", missing, dir.file("dst"),
         "Cannot open file " + missing + " for reading\n"},
        {"destination in a missing directory", src, dir.file("no-dir/dst"),
         "Cannot open file " + dir.file("no-dir/dst") + " for writing\n"},
        {"destination on a full device", src, "/dev/full", "Cannot write file /dev/full\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            const StderrCapture captured;
            EXPECT_EQ(fcopy(c.from.c_str(), c.to.c_str()), -1);
            EXPECT_EQ(captured.text(), c.err);
        }
        {
            const StderrCapture captured;
            // fmove has to stop when the copy fails and print the same message. The source may be
            // deleted only after a complete copy, as the check below confirms for each row.
            EXPECT_EQ(fmove(c.from.c_str(), c.to.c_str()), -1);
            EXPECT_EQ(captured.text(), c.err);
        }
        EXPECT_EQ(readFile(src), "keep me\n");
    }
    // A source that cannot be opened must not leave an empty destination behind.
    EXPECT_FALSE(fileExists(dir.file("dst")));
}

TEST(FileHelpers, FmoveMovesTheFile) {
    TempDir dir;
    writeFile(dir.file("src"), "moving\n");
    EXPECT_EQ(fmove(dir.file("src").c_str(), dir.file("dst").c_str()), 0);
    EXPECT_FALSE(fileExists(dir.file("src")));
    EXPECT_EQ(readFile(dir.file("dst")), "moving\n");
}

TEST(FileHelpers, FmoveOntoItselfKeepsTheFile) {
    TempDir dir;
    writeFile(dir.file("f"), "precious\n");
    // A second spelling of the same path, which comparing the two names as text would not reveal.
    // Opening the destination for writing would empty the source before it was read, and a move
    // would then delete the one copy.
    const std::string same = dir.path() + "/./f";
    EXPECT_EQ(fcopy(dir.file("f").c_str(), same.c_str()), 0);
    EXPECT_EQ(fmove(dir.file("f").c_str(), same.c_str()), 0);
    EXPECT_EQ(readFile(dir.file("f")), "precious\n");
}

TEST(FileHelpers, FmoveReportsUndeletableSource) {
    // A process file can be read but never deleted, whatever the user.
    const char* source = "/proc/self/cmdline";
    TempDir dir;
    const std::string dst = dir.file("copy");
    {
        const StderrCapture captured;
        EXPECT_EQ(fmove(source, dst.c_str()), -1);
        EXPECT_EQ(captured.text(),
                  std::string("Could not delete file ") + source + "\n");
    }
    EXPECT_TRUE(fileExists(dst));  // the copy stays
    // Files in /proc report a size of 0, so a copy that trusted the reported size would be empty.
    // It has to read until the end.
    EXPECT_FALSE(readFile(dst).empty());
}

TEST(FileHelpers, ErrorEndsTheProcessWith255) {
    TempDir dir;
    const std::string errFile = dir.file("stderr");
    // The conversions must come out as they are: the text is printed as data, not used as a
    // format.
    const char* message = "100% done %s %d\n";
    // fork() copies unwritten stdio buffers, and the child would write them a second time when it
    // exits.
    std::fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child sends its standard error to a file, which the parent can read after it has
        // ended. 99 tells a failed redirection apart from the expected 255.
        if (!std::freopen(errFile.c_str(), "w", stderr)) _exit(99);
        // Must not return, or the child would run on into the parent's part of the test. Ending
        // the process this way does not destroy dir, so the directory is still there for the
        // parent.
        error(message);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    // The system keeps the low eight bits of an exit status, so a status of -1 is also seen as
    // 255.
    EXPECT_EQ(WEXITSTATUS(status), 255);
    EXPECT_EQ(readFile(errFile), message);
}

}  // namespace
