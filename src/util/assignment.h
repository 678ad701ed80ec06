// The command-line conventions of assigninput and assignoutput, written once
// for every kind of handle they fill (FILE*, C++ stream, descriptor).
#pragma once

namespace assignment {

// The name forms: exactly "-" is the standard stream.
inline bool isStdName(const char* fname) {
    return fname[0] == '-' && fname[1] == '\0';
}

// The argument-vector forms look at argv[1], and any name beginning with "-"
// is the standard stream: useStd() takes it. Otherwise open(name) opens the
// file, true on success.

// argv + 1, or null when no name is left or the file cannot be opened.
template <class UseStd, class Open>
char** input(char** argv, UseStd useStd, Open open) {
    const char* name = argv[1];
    if (!name)
        return nullptr;
    if (name[0] == '-') {
        useStd();
        return argv + 1;
    }
    return open(name) ? argv + 1 : nullptr;
}

// argv + 1 when a name was there, argv when none was (the standard output),
// or null when the file cannot be opened.
template <class UseStd, class Open>
char** output(char** argv, UseStd useStd, Open open) {
    const char* name = argv[1];
    if (!name || name[0] == '-') {
        useStd();
        return name ? argv + 1 : argv;
    }
    return open(name) ? argv + 1 : nullptr;
}

}  // namespace assignment
