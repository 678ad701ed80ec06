/*
 * Sends each message to stderr or, while a Divert is alive on the calling thread, to the end of
 * its string.
 */
#include "io/report.h"

#include <cstdarg>
#include <cstdio>

namespace report {

namespace {

thread_local std::string* diverted = nullptr;

}  // namespace

void text(std::string_view s) {
    if (diverted)
        diverted->append(s);
    else
        std::fwrite(s.data(), 1, s.size(), stderr);
}

void format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    if (!diverted) {
        std::vfprintf(stderr, fmt, args);
        va_end(args);
        return;
    }
    // The measuring pass uses up args, so the writing pass needs a copy of its own.
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, fmt, args);
    va_end(args);
    if (n > 0) {
        const size_t at = diverted->size();
        // One byte more than the text, for the null vsnprintf writes; the last resize drops it.
        diverted->resize(at + static_cast<size_t>(n) + 1);
        std::vsnprintf(&(*diverted)[at], static_cast<size_t>(n) + 1, fmt, again);
        diverted->resize(at + static_cast<size_t>(n));
    }
    va_end(again);
}

Divert::Divert(std::string& into) : previous_(diverted) {
    diverted = &into;
}

Divert::~Divert() {
    diverted = previous_;
}

}  // namespace report
