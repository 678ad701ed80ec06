// The one way the programs and the library say something to the user: every
// message goes to the standard error stream through here, as the bytes it
// is given. The stream is unbuffered, so messages keep their order with each
// other and with the output whatever unit writes them.
#pragma once

#include <string>
#include <string_view>

namespace report {

// Writes the text as it is.
void text(std::string_view s);

// Writes the text printf makes of fmt and its arguments.
void format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// While alive, what this thread says is appended to `into` instead: work done
// on a helper thread is said, in its order, by the thread that hands on its
// output. Diversions nest; the innermost holds.
class Divert {
public:
    explicit Divert(std::string& into);
    ~Divert();
    Divert(const Divert&) = delete;
    Divert& operator=(const Divert&) = delete;

private:
    std::string* previous_;
};

}  // namespace report
