// seqrecast: converts IG sequence text (FASTA passes through) into FASTA,
// re-flowing the sequence letters into lines of a chosen width. The
// conversion is the recast unit; this is its command line.

#include <cstdio>
#include <string>

#include "io/blockio.h"
#include "util/cli.h"
#include "functions.h"
#include "io/parallel.h"
#include "recast/recast.h"
#include "io/report.h"

using recast::kExitBadInput;
using recast::kExitBadOutput;
using recast::kExitOk;

void usage(char* exec) {
    if (exec == nullptr)
        return;
    const std::string name = cli::programName(exec);
    report::text("NAME\n\t");
    report::text(name.c_str());
    report::text(" - converts IG formated sequences into FASTA format\n");
    report::text("\nSYNOPSIS\n");
    report::text("\t");
    report::text(name.c_str());
    report::text(" [ig_input(-)] [fasta_output]\n");
    report::text("\t[-n len] [-threads #]\n");
    report::text("\nDESCRIPTION\n");
    report::text("\tConverts IG formated sequences into FASTA format\n");
    report::text("\nOPTIONS\n");
    report::text("\t-n # - number of bases per data line in the output.\n");
    report::text("\t-threads # - threads to use; 1 does all the work on one (default: 2\n");
    report::text("\twhen the machine has a second core). The output is the same.\n");
    report::text("\nFLAGS\n");
    report::text("\t-ol - onle line per sequence. Each sequence body will be in one line.\n");
    report::text("\t-uc - converts sequences to upper case.\n");
    report::text("\t-unseq - eliminates N from the sequence, in order to clean unsequenced data.\n");
    report::text("\nAUTHOR\n");
    report::text("\tThe seqtools developers\n");
}

int main(int argc, char** argv) {
    (void)argc;  // the vector is walked to its null pointer instead
    // Before any file is opened, so that none takes a standard stream's place.
    if (!cli::openStandardStreams(argv[0]))
        return kExitBadInput;
    ARGMAP amap;
    const bool valuesComplete = getoptions(argv, amap, 2, "-n", "-threads") >= 0;
    getflags(argv, amap, 5, "--help", "--version", "-unseq", "-uc", "-ol");
    if (amap.count("--help") || amap.count("--version")) {
        usage(argv[0]);
        return kExitOk;
    }
    if (!cli::onlyNamesLeft(argv, valuesComplete)) {
        usage(argv[0]);
        return kExitBadInput;
    }

    recast::Settings settings;
    settings.toUpper = amap.count("-uc") != 0;
    settings.oneLine = amap.count("-ol") != 0;
    settings.noN = amap.count("-unseq") != 0;
    const auto width = amap.find("-n");
    if (width != amap.end() && !text::parseLineWidth(width->second, settings.lineLen)) {
        report::format("Bad argument '%s' to -n option\n", width->second.c_str());
        usage(argv[0]);
        return kExitBadInput;
    }

    if (const auto threads = amap.find("-threads"); threads != amap.end()) {
        unsigned n = 0;
        if (!cli::parseThreads(threads->second, n)) {
            report::format("Bad argument '%s' to -threads option\n", threads->second.c_str());
            usage(argv[0]);
            return kExitBadInput;
        }
        parallel::limitThreads(n);
    }

    FILE* FIG = nullptr;
    char** next = assigninput(FIG, argv);
    blockio::FilePtr input(FIG);
    if (next == nullptr) {
        report::text("Failed to asign input.\n");
        usage(argv[0]);
        return kExitBadInput;
    }
    // Opening the output truncates it: it must not be the input.
    if (const cli::OutputCheck out(next[1]); out.isFile(next[0])) {
        cli::report(argv[0], out.sameFile("the input", next[0]));
        report::text("Failed to asign output.\n");
        usage(argv[0]);
        return kExitBadOutput;
    }
    FILE* FFASTA = nullptr;
    const bool outputAssigned = assignoutput(FFASTA, next) != nullptr;
    blockio::FilePtr output(FFASTA);
    if (!outputAssigned) {
        report::text("Failed to asign output.\n");
        usage(argv[0]);
        return kExitBadOutput;
    }

    const std::string inputName = FIG == stdin ? "standard input" : next[0];
    const std::string outputName = FFASTA == stdout ? "standard output" : next[1];
    int status = recast::convert(settings, fileno(FIG), fileno(FFASTA), inputName, stderr);
    // A write error may show only here (a network file system, a quota);
    // one that showed before has been reported.
    if (const int err = blockio::closeOutput(output); err != 0 && status != kExitBadOutput) {
        recast::writeFailure(stderr, err, outputName.c_str());
        if (status == kExitOk)
            status = kExitBadOutput;
    }
    return status;
}
