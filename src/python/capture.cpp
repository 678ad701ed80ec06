/*
 * Swaps descriptor 2 for a memory file and back; take() and release() both end through finish(),
 * which restores the descriptor before reading.
 */
#include "capture.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>

namespace pyseq {

StderrCapture::StderrCapture() {
    std::fflush(stderr);
    file_ = ::memfd_create("seqtools-messages", MFD_CLOEXEC);
    if (file_ < 0)
        return;
    saved_ = ::dup(2);
    if (saved_ < 0 || ::dup2(file_, 2) < 0) {
        if (saved_ >= 0)
            ::close(saved_);
        ::close(file_);
        saved_ = file_ = -1;
    }
}

StderrCapture::~StderrCapture() {
    release();
}

std::string StderrCapture::finish() {
    std::string text;
    if (file_ < 0)
        return text;
    // Text still buffered belongs to the capture, so it is flushed before descriptor 2 switches
    // back.
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    char buf[4096];
    off_t at = 0;
    for (;;) {
        // Reads by position from 0, since the writes moved the file's own offset.
        const ssize_t n = ::pread(file_, buf, sizeof buf, at);
        if (n <= 0)
            break;
        text.append(buf, static_cast<size_t>(n));
        at += n;
    }
    ::close(file_);
    // Makes a second call return empty, as when the destructor runs after take().
    saved_ = file_ = -1;
    return text;
}

std::string StderrCapture::take() {
    std::string text = finish();
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

void StderrCapture::release() {
    const std::string text = finish();
    size_t done = 0;
    while (done < text.size()) {
        // A write may be partial: 10 of 30 bytes leaves 20 for the next pass.
        const ssize_t n = ::write(2, text.data() + done, text.size() - done);
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
}

}  // namespace pyseq
