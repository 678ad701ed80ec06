// The library reports what went wrong on the standard error stream, as the
// programs do. A call that may fail runs with that stream taken into memory,
// so that a failure can carry the message in its Python exception; on
// success the text goes on to the real stream unchanged.
#pragma once

#include <string>

namespace pyseq {

class StderrCapture {
public:
    // Starts taking descriptor 2. When no memory file can be had, nothing is
    // taken and the messages go where they always go.
    StderrCapture();
    // Ends the capture, passing on what was taken (release()).
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Ends the capture and returns what was written, without its last line
    // feed; the text is not passed on.
    std::string take();
    // Ends the capture and writes what was taken to the real stream.
    void release();

private:
    std::string finish();

    int saved_ = -1;  // the real descriptor 2
    int file_ = -1;   // the memory file in its place
};

}  // namespace pyseq
