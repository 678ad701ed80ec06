// The converter of seqrecast: IG sequence text (FASTA passes through) to
// FASTA, each FRAGMENT annotation carried into its header and the sequence
// letters re-flowed into lines of a chosen width.
//
// The conversion streams: the input is read in large blocks, the output goes
// through one large block, and sequence lines are handled whole rather than
// per character. A physical line of any length is one line; lines longer
// than the input block arrive as consecutive pieces. The only text held
// beyond the blocks is the FRAGMENT annotation waiting for its header, which
// has to be written whole.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "io/blockio.h"
#include "seq/text.h"

namespace recast {

enum ExitStatus : int {
    kExitOk = 0,
    // First real line is neither IG nor FASTA (or compressed other than by
    // gzip, or ended by CR alone), or a gzip input is damaged.
    kExitNotSequenceText = 3,
    kExitNoSequenceText = 4,   // no line longer than a bare line break
    kExitBadInput = 10,        // unknown option, bad "-n", no input, input unreadable
    kExitBadOutput = 20,       // output cannot be created or written, or is the input
};

// Lines shorter than this are not asked for: a smaller width gives the
// default one.
constexpr int kMinLineLen = text::kMinLineWidth;

struct Settings {
    // Letters per output line; below kMinLineLen the default.
    int lineLen = text::kDefaultLineWidth;
    bool toUpper = false;  // upper-case the letters
    bool oneLine = false;  // each body on one line, whatever lineLen
    bool noN = false;      // drop n and N
};


// Converts the text of in to out and writes the output out, messages going
// to `messages`; inputName names the input in them. Returns kExitOk,
// kExitNotSequenceText (also when the input's source found its data damaged:
// "<inputName>: <fault>", or when the first line shows that the lines end
// with CR alone: "'<inputName>' ends its lines with CR only", nothing
// written), kExitNoSequenceText, kExitBadInput when reading failed, or
// kExitBadOutput when writing failed. An input that ends inside
// an IG comment block ends the output where it stands, with kExitOk.
int convert(const Settings& settings, blockio::Input& in, blockio::Output& out,
            const std::string& inputName, std::FILE* messages);

// The same over two open descriptors, read on the calling thread (the
// system reads a file ahead already, and a thread reading a pipe ahead
// measured slower, even on an idle machine: the pipe's writer wants a core
// too); a gzip input is inflated on the way (gzstream), on a second thread
// where the run has one.
int convert(const Settings& settings, int inFd, int outFd, const std::string& inputName,
            std::FILE* messages);

// Reports a failed write of the output, with its errno and, when given,
// the name of the output file, and returns kExitBadOutput.
int writeFailure(std::FILE* messages, int err, const char* outputName = nullptr);

}  // namespace recast
