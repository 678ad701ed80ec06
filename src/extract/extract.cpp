// extract: cuts the regions named by a map out of an indexed sequence
// database, optionally with flanks or adjacent fragments, and writes them as
// IG text whose headers carry the pieces' source coordinates. This file is
// the command line; the run itself is the extraction unit.
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "io/blockio.h"
#include "cdb.h"
#include "util/cli.h"
#include "extract/annotation.h"
#include "extract/extraction.h"
#include "functions.h"
#include "io/gzstream.h"
#include "io/parallel.h"
#include "seq/text.h"
#include "io/report.h"

namespace {

enum ExitStatus : int {
    kExitOk = 0,              // at least one sequence written, or --help
    kExitNothingWritten = 1,  // the run ended without writing anything
    kExitBadArgument = 10,    // unknown option, bad option value, no usable map input, or a
                              // damaged compressed map
    kExitNoDatabase = 20,     // no database argument
    kExitOutput = 40,         // the output cannot be opened or written, or is an input
    kExitBadFileName = 50,    // the database cannot be opened
    kExitException = 60,      // a standard exception during the run
    kExitUnknown = 70,        // anything else thrown during the run
};

using extraction::JoinMode;
using extraction::NamingMode;
using extraction::Settings;

// ---------------------------------------------------------------------------
// Option values: "%ld" for -xl/-xr, "%ld,%ld" for -fl/-fr, as scanf reads them.
// ---------------------------------------------------------------------------

// A number as text::parseNumber reads it: 64 bits, as the map's
// coordinates, saturating at the limits. Returns the position after it, or
// null (value untouched) when no digit follows.
const char* parseInt(const char* p, long& value) {
    int64_t v = 0;
    p = text::parseNumber(p, v);
    if (p)
        value = static_cast<long>(v);
    return p;
}

bool scanLength(const std::string& text, long& len) {
    return parseInt(text.c_str(), len) != nullptr;
}

bool scanDistLength(const std::string& text, long& dist, long& len) {
    long first = 0;
    const char* p = parseInt(text.c_str(), first);
    if (!p || *p != ',')
        return false;
    if (!parseInt(p + 1, len))
        return false;
    dist = first;
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Command line
// ---------------------------------------------------------------------------

void usage(char* exec) {
    if (!exec)
        return;
    const std::string name = cli::programName(exec);
    std::string text;
    text += "NAME\n\t" + name + " V" + "1.0" + " - extracts corresponding fragments\n";
    text += "\nSYNOPSIS\n\t" + name + " inmap(-) db_or_index_file\n";
    text += "\t[-xr #][-xl #][-fl #,#][-fr #,#][-cat0..3][-i1 -i2][-gap][-bed][-fa]\n";
    text += "\t[-gff][-type T,...][-split]\n";
    text += "\t[-threads #] [-idx PATH] [outfile]\n";
    text += "\t" + name + " -r region [-r region ...] db_or_index_file [options] [-o file]\n";
    text += "\t" + name + " -R region_list(-) db_or_index_file [options] [-o file]\n";
    text += "\nDESCRIPTION\n";
    text += "\tExtracts corresponding fragments from 'db', \n";
    text += "\twith optional expansion.\n";
    text += "\nOPTIONS\n";
    text += "\t-xl # (-xr #) - width of expansion flanks.\n";
    text += "\t-fl #,# (-fr #,#) - extract adjacent left (right) fragment\n";
    text += "\tdefined by a pair {distance from left (right) flank, length of the fragment}.\n";
    text += "\t-threads # - threads to use; 1 does all the work on one (default: 2\n";
    text += "\twhen the machine has a second core). The output is the same.\n";
    text += "\t-r region - a region to cut, name, name:from-to, name:from(-) or\n";
    text += "\tname:-to; repeatable. No map is read: the first argument is 'db'.\n";
    text += "\t-R file - the map is a region list, one region a line as for -r.\n";
    text += "\t-o file - writes the output to file instead of outfile.\n";
    text += "\t-n # - letters per line of the output (default 70).\n";
    text += "\t-idx PATH - keep the name index at PATH instead of 'db.idx' (for a\n";
    text += "\tdatabase in a directory you cannot write). Without an index, a fresh\n";
    text += "\tsamtools 'db.fai' beside the database is used instead of a search.\n";
    text += "\nFLAGS\n";
    text += "\t-cat0 - don't concatenate flanking regions, excluding middle from the output.\n";
    text +=
        "\t-cat1 - don't concatenate flanking regions, including middle portion in the output.\n";
    text += "\t-cat2 - concatenate flanking regions, excluding middle from the output.\n";
    text += "\t-cat3 - concatenate flanking regions and middle portion. This is on by default.\n";
    text += "\t-c - complements extracted sequences.\n";
    text += "\t-gap - includes all nonblank symbols in calculating length.\n";
    text += "\t-i1 - includes information about position into sequence names.\n";
    text += "\t-i2 - includes information about position and corresponding\n";
    text += "\tmatching sequence from .map file into sequence names.\n";
    text += "\t-u - gives unique name to each extracted fragment.\n";
    text += "\t-bed - the map is BED: chrom, start (0-based), end (exclusive),\n";
    text += "\t[name, score, strand]; strand '-' is the reverse strand, a name\n";
    text += "\tnames the output when no naming flag is given.\n";
    text += "\t-fa - writes FASTA (as '| seqrecast -' would) instead of IG.\n";
    text += "\t-ir - names each piece by its region, name:from-to, '/rc' after\n";
    text += "\ta reverse one.\n";
    text += "\t-tab - writes one 'name<TAB>letters' line a piece.\n";
    text += "\t-gff - the map is GFF3 or GTF (also chosen for a map named *.gff,\n";
    text += "\t*.gff3, *.gtf, with or without .gz): the features of each parent\n";
    text += "\t(Parent=, transcript_id) joined in genome order, reverse-complemented\n";
    text += "\ton '-', named by the parent; a feature without one is named by its ID.\n";
    text += "\t-type T,... - the feature types a GFF/GTF map selects (default: exon),\n";
    text += "\te.g. -type CDS.\n";
    text += "\t-split - a BED12 line is its blocks joined (columns 10-12), not\n";
    text += "\tits whole span; implies -bed.\n";
    text += "\nMAP LINES\n";
    text += "\tname from to [match_name match_from match_to], a header with\n";
    text += "\t'FRAGMENT from -> to', or a region string name:from-to\n";
    text += "\t(1-based, commas allowed; name:from and name:-to too),\n";
    text += "\te.g. echo 'chr1:1,000-2,000' | extract - db. A map named *.bed\n";
    text += "\tor *.bed.gz is read as BED.\n";
    text += "\nBUG REPORT\n\t";
    text += "";  // no contact address
    text += "\n";
    report::text(text);
}

namespace {

bool has(const ARGMAP& args, const char* key) {
    return args.count(key) != 0;
}

// The mode of the first flag present, in order of precedence; fallback when
// none is.
template <class Mode>
Mode flagMode(const ARGMAP& args, std::initializer_list<std::pair<const char*, Mode>> flags,
              Mode fallback) {
    for (const auto& [flag, mode] : flags) {
        if (has(args, flag))
            return mode;
    }
    return fallback;
}

// One side's flank from "-x<side> #" or, failing that, "-f<side> #,#".
// False after the message for an unreadable value.
bool flankSetting(const ARGMAP& args, const char* exactOpt, const char* fragmentOpt, long& dist,
                  long& len) {
    if (const auto it = args.find(exactOpt); it != args.end()) {
        if (!scanLength(it->second, len)) {
            report::text(std::string("Bad argument '") + it->second + "' to " + exactOpt + " option\n");
            return false;
        }
        dist = 1;
    } else if (const auto jt = args.find(fragmentOpt); jt != args.end()) {
        if (!scanDistLength(jt->second, dist, len)) {
            report::text(std::string("Bad argument '") + jt->second + "' to " + fragmentOpt +
                     " option\n");
            return false;
        }
    }
    return true;
}

// The settings the options and flags give. False after the message for an
// unreadable flank value.
bool readSettings(const ARGMAP& args, Settings& settings) {
    settings.naming = flagMode(args,
                               {{"-i2", NamingMode::kPositionMatch},
                                {"-i1", NamingMode::kPosition},
                                {"-u", NamingMode::kUnique},
                                {"-ir", NamingMode::kRegion}},
                               NamingMode::kNone);
    settings.join = flagMode(args,
                             {{"-cat3", JoinMode::kAllJoined},
                              {"-cat2", JoinMode::kFlanksJoined},
                              {"-cat1", JoinMode::kAllApart},
                              {"-cat0", JoinMode::kFlanksApart}},
                             JoinMode::kAllJoined);
    settings.gap = has(args, "-gap");
    settings.complement = has(args, "-c");
    settings.bed = has(args, "-bed");
    settings.fasta = has(args, "-fa");
    settings.tab = has(args, "-tab");
    if (const auto it = args.find("-n"); it != args.end()) {
        if (!text::parseLineWidth(it->second, settings.lineWidth)) {
            report::text("Bad argument '" + it->second + "' to -n option\n");
            return false;
        }
        settings.lineWidth = text::lineWidthOf(settings.lineWidth);
    }
    if (const auto it = args.find("-idx"); it != args.end()) {
        if (it->second.empty()) {
            report::text("Bad argument '' to -idx option\n");
            return false;
        }
        settings.indexPath = it->second;
    }
    return flankSetting(args, "-xl", "-fl", settings.leftDist, settings.leftLen) &&
           flankSetting(args, "-xr", "-fr", settings.rightDist, settings.rightLen);
}

// The map type an annotation's file name gives (*.gff, *.gff3, *.gtf, also
// gzipped), unless -bed says otherwise.
bool annotationByName(const ARGMAP& args, const char* mapPath) {
    return !has(args, "-bed") && !has(args, "-split") && mapPath &&
           annotation::isAnnotationFileName(mapPath);
}

// -gff, -type and -split into the settings, once the map's name is known.
// False after the message for a combination that cannot be meant.
bool readAnnotationSettings(const ARGMAP& args, const char* mapPath, Settings& settings) {
    settings.gff = has(args, "-gff") || annotationByName(args, mapPath);
    settings.split = has(args, "-split");
    if (has(args, "-gff") && (has(args, "-bed") || settings.split)) {
        report::text("-gff cannot be given with -bed or -split\n");
        return false;
    }
    settings.bed = settings.bed || settings.split;
    if (const auto it = args.find("-type"); it != args.end()) {
        if (!settings.gff) {
            report::text("-type needs a GFF or GTF map (-gff)\n");
            return false;
        }
        annotation::TypeSet check;
        if (!check.parse(it->second)) {
            report::text("Bad argument '" + it->second + "' to -type option\n");
            return false;
        }
        settings.types = it->second;
    }
    return true;
}

// "-threads #" into the run's thread limit. False after the message for an
// unreadable value.
bool readThreads(const ARGMAP& args) {
    const auto it = args.find("-threads");
    if (it == args.end())
        return true;
    unsigned n = 0;
    if (!cli::parseThreads(it->second, n)) {
        report::text("Bad argument '" + it->second + "' to -threads option\n");
        return false;
    }
    parallel::limitThreads(n);
    return true;
}

// The message when the output would be a file the run reads or writes
// besides: opening it would truncate the map, the database or one of its
// indexes before a line is read. Empty when it is none of them.
std::string outputClash(const char* mapName, const std::string& dbName, const char* outName,
                        const std::string& indexPath) {
    const cli::OutputCheck out(outName);
    if (!out.comparable())
        return std::string();
    if (mapName && out.isFile(mapName))
        return out.sameFile("the map", mapName);
    if (out.isFile(dbName))
        return out.sameFile("the database", dbName);
    // The samtools index beside the database is read, never written.
    if (out.isFile(dbName + ".fai"))
        return out.sameFile("the sequence index", dbName + ".fai");
    // The run replaces a compressed file's block index at its end, which
    // would take the output's place.
    auto atBlockIndex = [&out](const std::string& file) {
        const std::string gzi = CDb::blockIndexOf(file);
        return !gzi.empty() && out.isFile(gzi) ? out.sameFile("the block index", gzi)
                                               : std::string();
    };
    if (std::string clash = atBlockIndex(dbName); !clash.empty())
        return clash;
    const std::string idx = indexPath.empty() ? dbName + ".idx" : indexPath;
    const bool atIndex = out.isFile(idx);
    // A file still to be created can only be an index the run will write.
    const std::string outPath = outName ? outName : "";
    const bool gziName = outPath.size() > 4 && outPath.compare(outPath.size() - 4, 4, ".gzi") == 0;
    if (!out.exists() && !atIndex && !gziName)
        return std::string();
    // A database argument that is an index: the run reads the sequence files
    // it names, and has no index of its own.
    const std::string dir = dbName.substr(0, dbName.rfind('/') + 1);
    const std::vector<std::string> files = CDb::indexedFiles(dbName.c_str());
    for (const std::string& f : files) {
        if (out.isFile(dir + f))
            return out.sameFile("the sequence file", dir + f);
        if (std::string clash = atBlockIndex(dir + f); !clash.empty())
            return clash;
    }
    return files.empty() && atIndex ? out.sameFile("the index", idx) : std::string();
}

// The output, and the name that a failure at its close is reported under.
struct OutputFile {
    int fd;
    blockio::FdCloser& closer;
    std::string name;
};

// Runs the map read from raw into the output and ends the program: the
// status of the run, or the output status when what it wrote could not all
// be written (also when that showed only at the close of the output file),
// or the map input's status when a compressed map turned out damaged.
// mapName names the map in that message.
int runToEnd(const char* argv0, const Settings& settings, blockio::Source& raw,
             const std::string& mapName, const std::string& dbName, const OutputFile& outFile) {
    blockio::Output out(outFile.fd, blockio::kExtractBlockSize);
    // A gzip map is inflated on the way; a plain one passes unchanged.
    gzstream::Options inflating;
    inflating.readSize = extraction::kMapBlockSize;
    gzstream::Decoder decoded(raw, inflating);
    blockio::Input map(decoded, extraction::kMapBlockSize);
    long written = 0;
    int status = kExitOk;
    try {
        written = extraction::run(settings, map, dbName, out);
    } catch (const badfilename_exception& e) {
        report::text(std::string(argv0) + " : main() : badfilename '" + e.what() + "'\n");
        status = kExitBadFileName;
    } catch (const std::exception& e) {
        report::text(e.what());
        status = kExitException;
    } catch (...) {
        report::text(std::string(argv0) + " : main() : bad exception\n");
        status = kExitUnknown;
    }

    // What was written before a failure is still handed on.
    if (!out.flush()) {
        std::string msg = std::string(argv0) + " : main() : cannot write the output";
        if (out.error() != 0)
            msg += std::string(": ") + std::strerror(out.error());
        report::text(msg + "\n");
        if (status == kExitOk)
            status = kExitOutput;
    }
    // A network file system or a quota may report a failed write only here.
    // A write that failed before has been reported already.
    if (const int err = outFile.closer.close(); err != 0 && !out.failed()) {
        report::text(std::string(argv0) + " : main() : cannot write the output '" + outFile.name +
                 "': " + std::strerror(err) + "\n");
        if (status == kExitOk)
            status = kExitOutput;
    }
    // The pieces of the rows before the damage are written; the rest of
    // the map is lost, which no other failure outranks but the run's own.
    if (const char* fault = decoded.fault()) {
        report::text(std::string(argv0) + ": map '" + mapName + "': " + fault + "\n");
        if (status == kExitOk)
            status = kExitBadArgument;
    }
    if (status != kExitOk)
        return status;
    return written > 0 ? kExitOk : kExitNothingWritten;
}

// A map file named as BED is read as BED: read as rows it would be one
// position off and without strands.
bool namedAsBed(const char* name) {
    if (!name)
        return false;
    std::string lower(name);
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto endsWith = [&lower](const char* tail) {
        const size_t n = std::strlen(tail);
        return lower.size() > n && lower.compare(lower.size() - n, n, tail) == 0;
    };
    return endsWith(".bed") || endsWith(".bed.gz");
}

// Where the map, database and output are named: by the positional
// arguments, by -R and -o, or with -r by no map at all.
struct Files {
    const char* map = nullptr;  // null: the regions of -r
    const char* db = nullptr;
    const char* out = nullptr;  // null: the standard output
};

// The files of the run from the positional arguments pos (argv + 1) and the
// options; the status to end with when they do not add up, after the
// message, or kExitOk. A missing database is the caller's to report, after
// the map has been opened.
int nameFiles(const char* argv0, char** pos, const ARGMAP& args, bool regions, Files& f) {
    const auto listFile = args.find("-R");
    if (regions && listFile != args.end()) {
        cli::report(argv0, "-r and -R cannot be used together");
        return kExitBadArgument;
    }
    int at = 0;
    if (listFile != args.end())
        f.map = listFile->second.c_str();
    else if (!regions && !(f.map = pos[at++]))
        return kExitBadArgument;
    if (!(f.db = pos[at++]))
        return kExitOk;
    // With a region list the argument after the database could be meant as
    // anything; taken as the output it would be truncated. -o names it.
    if ((regions || listFile != args.end()) && pos[at]) {
        cli::report(argv0, std::string("unexpected argument '") + pos[at] +
                               "': with -r or -R the output is named by -o");
        return kExitBadArgument;
    }
    f.out = pos[at];
    if (const auto o = args.find("-o"); o != args.end()) {
        if (f.out) {
            cli::report(argv0, "two outputs: -o '" + o->second + "' and '" + f.out + "'");
            return kExitBadArgument;
        }
        f.out = o->second.c_str();
    }
    return kExitOk;
}

// The regions of -r as the lines of a region list.
std::string regionLines(const std::vector<std::string>& regions) {
    std::string text;
    for (const std::string& r : regions)
        text += r + '\n';
    return text;
}

}  // namespace

int main(int /*argc*/, char** argv) {
    // Before any file is opened, so that none takes a standard stream's place.
    if (!cli::openStandardStreams(argv[0]))
        return kExitBadArgument;

    ARGMAP args;
    std::vector<std::string> regions;
    const bool valuesComplete =
        cli::takeRepeated(argv, "-r", regions) &&
        getoptions(argv, args, 10, "-xl", "-xr", "-fl", "-fr", "-threads", "-R", "-o", "-n",
                   "-idx", "-type") >= 0;
    getflags(argv, args, 17, "--help", "--version", "-u", "-i1", "-i2", "-gap", "-c", "-cat0",
             "-cat1", "-cat2", "-cat3", "-bed", "-fa", "-ir", "-tab", "-gff", "-split");

    if (has(args, "--help") || has(args, "--version")) {
        usage(argv[0]);
        return kExitOk;
    }
    Settings settings;
    if (!cli::onlyNamesLeft(argv, valuesComplete) || !readSettings(args, settings) ||
        !readThreads(args)) {
        usage(argv[0]);
        return kExitBadArgument;
    }
    Files files;
    if (const int status = nameFiles(argv[0], argv + 1, args, !regions.empty(), files);
        status != kExitOk) {
        usage(argv[0]);
        return status;
    }
    settings.regionList = files.map == nullptr || has(args, "-R");
    // Regions given as such leave the map-type flags nothing to choose.
    if (settings.regionList &&
        (has(args, "-bed") || has(args, "-gff") || has(args, "-split") || has(args, "-type"))) {
        report::text("-bed, -gff, -split and -type do not apply to the regions of -r or -R\n");
        usage(argv[0]);
        return kExitBadArgument;
    }
    settings.bed = settings.bed || (!settings.regionList && namedAsBed(files.map));

    // Descriptors, not C++ streams: a static program that never sets up the
    // stream library starts measurably faster, which a run of one region
    // is mostly made of.
    int mapFd = -1;
    char* mapArgs[] = {argv[0], const_cast<char*>(files.map), nullptr};
    if (files.map && !assigninput(mapFd, mapArgs)) {
        usage(argv[0]);
        return kExitBadArgument;
    }
    const blockio::FdCloser mapCloser(mapFd);
    if (!files.db) {
        usage(argv[0]);
        return kExitNoDatabase;
    }
    // A region list is no annotation, whatever its name.
    if (!readAnnotationSettings(args, settings.regionList || mapFd == STDIN_FILENO ? nullptr
                                                                                   : files.map,
                                settings)) {
        usage(argv[0]);
        return kExitBadArgument;
    }
    const std::string dbName = files.db;
    if (const std::string clash =
            outputClash(files.map, dbName, files.out, settings.indexPath);
        !clash.empty()) {
        cli::report(argv[0], clash);
        usage(argv[0]);
        return kExitOutput;
    }
    int outFd = -1;
    char* outArgs[] = {const_cast<char*>(files.db), const_cast<char*>(files.out), nullptr};
    const bool outOpened = assignoutput(outFd, outArgs) != nullptr;
    blockio::FdCloser outCloser(outFd);
    if (!outOpened) {
        usage(argv[0]);
        return kExitOutput;
    }
    const std::string mapName = !files.map              ? "the command line"
                                : mapFd == STDIN_FILENO ? "standard input"
                                                        : files.map;
    settings.mapName = mapName;
    // Only an output file is closed, and it has a name.
    const OutputFile outFile{outFd, outCloser, files.out ? files.out : "-"};
    const std::string listed = regionLines(regions);
    blockio::TextSource fromCommandLine(listed);
    blockio::FdSource fromFile(mapFd);
    blockio::Source& raw = files.map ? static_cast<blockio::Source&>(fromFile) : fromCommandLine;
    return runToEnd(argv[0], settings, raw, mapName, dbName, outFile);
}
