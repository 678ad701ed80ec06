// The one unit that names the process's C++ standard streams. In a static
// program, naming them sets up the whole stream library before main (about
// a third of a millisecond here), so it is kept apart: only a program that
// takes the stream forms of assigninput/assignoutput pays for it.
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iostream>

#include "util/assignment.h"
#include "io/blockio.h"
#include "functions.h"
#include "io/report.h"

namespace blockio {

bool isStandardStream(const std::ios* s) {
    return s == &std::cin || s == &std::cout || s == &std::cerr || s == &std::clog;
}

void StreamDeleter::operator()(std::ios* s) const noexcept {
    if (!isStandardStream(s))
        delete s;
}

}  // namespace blockio

using assignment::isStdName;

std::istream* assigninput(std::istream*& fin, const char* fname) {
    if (!fname) return nullptr;
    if (isStdName(fname)) return fin = &std::cin;
    fin = new std::ifstream(fname, std::ios::in);
    // A directory opens, but a stream reads it as empty without any error:
    // refuse it here, where the name is still known.
    struct stat st;
    if (fin->fail() || (::stat(fname, &st) == 0 && S_ISDIR(st.st_mode))) {
        report::format("Failed to open %s for reading\n", fname);
        return nullptr;
    }
    return fin;
}

std::istream* assigninput(std::istream*& fin, const std::string& fname) {
    return assigninput(fin, fname.c_str());
}

std::ostream* assignoutput(std::ostream*& fout, const char* fname) {
    if (!fname) return nullptr;
    if (isStdName(fname)) return fout = &std::cout;
    fout = new std::ofstream(fname, std::ios::out | std::ios::trunc);
    if (fout->fail()) {
        report::format("Failed to open %s for writing\n", fname);
        return nullptr;
    }
    return fout;
}

std::ostream* assignoutput(std::ostream*& fout, const std::string& fname) {
    return assignoutput(fout, fname.c_str());
}

char** assigninput(std::istream*& fin, char** argv) {
    return assignment::input(
        argv, [&] { fin = &std::cin; }, [&](const char* name) { return assigninput(fin, name); });
}

char** assignoutput(std::ostream*& fout, char** argv) {
    return assignment::output(
        argv, [&] { fout = &std::cout; }, [&](const char* name) { return assignoutput(fout, name); });
}
