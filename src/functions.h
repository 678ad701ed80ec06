// Utility library shared by extract and seqrecast: the argument map,
// input/output assignment, comparison-map rows, text and file helpers.
#pragma once

#include <cstdio>
#include <iosfwd>
#include <map>
#include <string>

// ---------------------------------------------------------------------------
// Argument map
// ---------------------------------------------------------------------------

// Option or flag name (as the program lists it) -> value; a flag maps to "".
typedef std::map<std::string, std::string> ARGMAP;

// Takes every option named in the variable list (argc names, a null name ends
// the list early) out of argv, storing its value in argmap. An option given
// as a separate word takes the next word as its value; "-xl100" is the joined
// form. Returns the number of entries in argmap, or -1 (after a message)
// when an option is the last word with no value after it.
int getoptions(char** argv, ARGMAP& argmap, int argc, ...);

// Takes every exact occurrence of the listed flags out of argv.
int getflags(char** argv, ARGMAP& argmap, int argc, ...);

// ---------------------------------------------------------------------------
// Input and output assignment
// ---------------------------------------------------------------------------

// Argument-vector forms look at argv[1]: a name beginning with "-" is the
// standard stream. assigninput returns argv + 1, or null when no name is left
// or the file cannot be opened. assignoutput returns argv + 1 when a name was
// there, argv when none was (standard output), or null on failure.
char** assigninput(FILE*& F, char** argv);
char** assigninput(std::istream*& fin, char** argv);
char** assignoutput(FILE*& F, char** argv);
char** assignoutput(std::ostream*& fout, char** argv);

// Name forms: exactly "-" is the standard stream; any other name is a file.
// Return the stream now in the variable, or null on failure.
FILE* assigninput(FILE*& F, const char* fname);
FILE* assigninput(FILE*& F, const std::string& fname);
std::istream* assigninput(std::istream*& fin, const char* fname);
std::istream* assigninput(std::istream*& fin, const std::string& fname);
FILE* assignoutput(FILE*& F, const char* fname);
FILE* assignoutput(FILE*& F, const std::string& fname);
std::ostream* assignoutput(std::ostream*& fout, const char* fname);
std::ostream* assignoutput(std::ostream*& fout, const std::string& fname);
