// Utility library shared by extract and seqrecast: the argument map,
// input/output assignment, comparison-map rows, text and file helpers.
#pragma once

#include <cstdint>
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
// Descriptor forms, for a program that stays clear of the C++ streams: the
// stream forms' conventions and messages, with the descriptor (0 or 1 for
// the standard stream) left in fd. The caller closes one it opened.
char** assigninput(int& fd, char** argv);
char** assignoutput(int& fd, char** argv);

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

// ---------------------------------------------------------------------------
// Comparison-map rows
// ---------------------------------------------------------------------------

// Writes one co row: score, repeat name, repeat range, target name, target
// range ("%-5d %-12s %7ld > %-7ld %12s %7ld > %-7ld\n"). The stream form
// formats through the stream's own settings, adding the left-adjust flag and
// leaving it set; it writes no ">" separators.
void print_co(FILE* FOUT, const char* pcTgtName, int64_t iTgtFrom, int64_t iTgtTo,
              const char* pcRepName, int64_t iRepFrom, int64_t iRepTo, int iScore);
void print_co(std::ostream& out, const char* pcTgtName, int64_t iTgtFrom, int64_t iTgtTo,
              const char* pcRepName, int64_t iRepFrom, int64_t iRepTo, int iScore);

// Reads a co row. Returns the number of fields converted minus one: 8 for a
// complete row, -1 when the first word is not a whole number, -2 for an empty
// or blank row. Outputs past the point where the scan stopped are unchanged.
// The char* form needs name buffers as large as the longest word of the row
// plus its terminator (a buffer of the row's size always fits).
int read_co(const char* pcLine, char* pcTgtName, int64_t& iTgtFrom, int64_t& iTgtTo,
            char* pcRepName, int64_t& iRepFrom, int64_t& iRepTo, int& iScore);
int read_co(const char* pcLine, std::string& sTgtName, int64_t& iTgtFrom, int64_t& iTgtTo,
            std::string& sRepName, int64_t& iRepFrom, int64_t& iRepTo, int& iScore);

// Writes one ft row; the target's six fields come first, so the row is also a
// valid extract map row. dTranz is written in exponent notation below 0.1.
// The stream forms format through the stream's settings and leave them
// changed (the form with percent1/percent2 leaves fixed notation set).
void print_ft(FILE* FOUT, const char* pcTgtName, int64_t iTgtFrom, int64_t iTgtTo,
              const char* pcRepName, int64_t iRepFrom, int64_t iRepTo, double dScore, double dSim,
              double dTranz, bool isDirect);
void print_ft(FILE* FOUT, const char* pcTgtName, int64_t iTgtFrom, int64_t iTgtTo,
              const char* pcRepName, int64_t iRepFrom, int64_t iRepTo, double dScore, double dSim,
              double dTranz, bool isDirect, double percent1, double percent2);
void print_ft(std::ostream& out, const char* pcTgtName, int64_t iTgtFrom, int64_t iTgtTo,
              const char* pcRepName, int64_t iRepFrom, int64_t iRepTo, double dScore, double dSim,
              double dTranz, bool isDirect);
void print_ft(std::ostream& out, const char* pcTgtName, int64_t iTgtFrom, int64_t iTgtTo,
              const char* pcRepName, int64_t iRepFrom, int64_t iRepTo, double dScore, double dSim,
              double dTranz, bool isDirect, double percent1, double percent2);

// Reads an ft row, orientation form: isDirect is true for "d", false for any
// other character. Returns the number of fields converted minus one (9 for a
// complete row, -2 for an empty row); coordinates are truncated towards zero.
// Outputs the scan did not reach are unchanged.
int read_ft(const char* pcLine, char* pcTgtName, int64_t& iTgtFrom, int64_t& iTgtTo,
            char* pcRepName, int64_t& iRepFrom, int64_t& iRepTo, double& dScore, double& dSim,
            double& dTranz, bool& isDirect);
int read_ft(const char* pcLine, std::string& sTgtName, int64_t& iTgtFrom, int64_t& iTgtTo,
            std::string& sRepName, int64_t& iRepFrom, int64_t& iRepTo, double& dScore,
            double& dSim, double& dTranz, bool& isDirect);

// Reads an ft row, marking form: the repeat name gets "@1" for "d" and "@2"
// for "c", and the number of fields converted minus one is returned; any
// other orientation, or a row ending before it, returns 0 and leaves the name
// as read. The char* form's repeat buffer needs room for the two extra bytes.
int read_ft(const char* pcLine, char* pcTgtName, int64_t& iTgtFrom, int64_t& iTgtTo,
            char* pcRepName, int64_t& iRepFrom, int64_t& iRepTo, int& iScore, double& dSim,
            double& dTranz);
int read_ft(const char* pcLine, std::string& sTgtName, int64_t& iTgtFrom, int64_t& iTgtTo,
            std::string& sRepName, int64_t& iRepFrom, int64_t& iRepTo, int& iScore, double& dSim,
            double& dTranz);

// Writes two texts in blocks of 70 positions, each with a match line ("|" for
// equal letters, "-" otherwise) between them; starts with a line feed.
void print_aln(FILE* FOUT, const char* pcS1, const char* pcS2);

// Writes the opening of an IG entry: an empty comment line, then the name.
void printHeader(FILE* FOUT, const char* pcName);

// Returns the next sequence name of a FASTA or IG text, or null at its end.
// The result lives in a static buffer that the next call overwrites.
char* getNextLocus(FILE* F);

// ---------------------------------------------------------------------------
// Text helpers
// ---------------------------------------------------------------------------

// Drops a leading run of cSqz and shortens every other run to one cSqz, in
// place. Returns a pointer to the new terminator.
char* squeeze(char* line, char cSqz);
// Removes every non-graphic character in place; returns the new terminator.
char* squeeze(char* line);
// True when pattern is a prefix of line.
bool starts_with(const char* line, const char* pattern);
// The character an escape ("\t", "\n", ...) at line stands for; a character
// that is not a backslash stands for itself.
char convert_esc(const char* line);
// Replaces every escape pair by its character, in place; returns line.
char* convertline(char* line);
// The complementary base (A/T, C/G in either case); anything else unchanged.
char transpose(char c);
// Upper-cases in place and returns the argument; a null pointer is returned.
char* toUpper(char* s);
std::string& toUpper(std::string& s);
// Reads one line of at most size - 1 bytes and drops its line feed. Returns
// 0 when something was read, 1 at the end of the input. A longer line comes
// in pieces (stdio form) or leaves the stream failed with result 1 (stream
// form).
int readline(char* buff, uint64_t size, FILE* is);
int readline(char* buff, uint64_t size, std::istream* is);
// Reads one whole line of any length into s, without its line feed. Returns
// 1 when a line feed ended it, else the number of bytes read (0 at the end).
int getline(FILE* is, std::string& s);
// True when line holds no graphic character.
bool isEmpty(const char* line);
// Where the num-th blank-separated column begins: the separator just after
// the (num - 1)-th word, or line itself for num <= 1.
const char* getColumn(const char* line, int num);
// A random whole number from 0 to maxval (drawn with rand).
int uirand(uint32_t maxval);
// Does nothing.
void libutil_main();

// ---------------------------------------------------------------------------
// File helpers
// ---------------------------------------------------------------------------

// Plain openers without the "-" convention; null (after a message) on
// failure. The caller owns what they return.
FILE* openifilename(const char* fname);
FILE* openofilename(const char* fname);
std::ifstream* openifs(const char* fname);
std::ofstream* openofs(const char* fname);
// True when the file can be opened for reading.
bool exist(const char* pcFName);
// The first "dir/pcFName" over the colon-separated directories of pcPathVar
// that can be opened for reading, or null. The result lives in a static
// buffer that the next call overwrites.
char* findInPath(const char* pcPathVar, const char* pcFName);
// Copies a file. Returns 0, or -1 after a message.
int fcopy(const char* fsource, const char* fdest);
// Copies a file, then deletes the source. Returns 0, or -1 after a message;
// the source is deleted only after a complete copy.
int fmove(const char* fsource, const char* fdest);
// Writes message unchanged to the standard error stream and ends the process
// with status 255.
[[noreturn]] void error(const char* message);
