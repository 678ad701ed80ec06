// Indexed sequence database: finds named sequences in a multi-sequence FASTA
// or IG file through an index of byte offsets, keeps that index in a
// companion file, and cuts coordinate ranges out of the sequences.
#pragma once

#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "db/entry.h"

class BioSubSequence;

namespace seqdb {
class NameTable;
struct Recorded;
struct SequenceState;
struct FaiEntry;
struct LetterParts;
}

// Thrown by value when the database cannot be built; what() is the name of
// the file that could not be opened (empty for a null argument).
class badfilename_exception : public std::exception {
public:
    std::string message;

    explicit badfilename_exception(const char* pcMessage) noexcept;
    const char* what() const noexcept override;
};

// Writes file, TAB, headPos, TAB, dataPos and a line feed.
std::ostream& operator<<(std::ostream& os, const CLP& clp);

// Last-modification time of a minus that of b, in whole seconds (clamped to
// 32 bits); 0 when either name is null or either file cannot be examined.
int32_t cmpage(const char* a, const char* b);

// How a database is opened, besides its name.
struct CDbOptions {
    // Where the name index is kept instead of "<db>.idx" (for a database in
    // a directory the run cannot write); read and written by the same rules.
    // Empty: beside the database.
    std::string indexPath;
    // False: the index file is never written, whatever the run found. For a
    // second database over a file that another one's run keeps the index of.
    bool writeIndex = true;
};

// The database. Not copyable; one instance serves one thread.
//
// The index file holds one line per sequence, "file\tname\theadPos\tdataPos\n",
// in ascending byte order of the names; a name that occurs twice is listed
// with its first header. Names never contain white space; a file name may
// hold blanks, and one with a tab or a line feed gets no index file.
class CDb {
public:
    // db_or_index_file is either a well-formed index file (every line four
    // fields, the last two integers; the files it names are opened, on
    // demand, in the argument's directory) or a sequence file, whose index
    // "<db_or_index_file>.idx" is loaded when it is not older than it.
    // Throws badfilename_exception when the argument is null or is no index
    // and cannot be opened.
    //
    // A name the index lacks is looked up, before any search, in the
    // samtools index "<sequence file>.fai" when that is not older than the
    // file: its entry is used once the file proves it (the header before
    // the offset carries the name, the layout and the end are where its
    // numbers put them). A .fai that proves wrong, or cannot be read, is
    // said once and not used again in the run; the file is searched.
    explicit CDb(const char* db_or_index_file);
    // As above; the options say where the name index is kept. Given an
    // index as the database, that index is the one read and written.
    CDb(const char* db_or_index_file, const CDbOptions& options);
    // Closes the open file; writes the index file when it gained entries.
    // The write goes through a temporary file renamed over the index, so a
    // failed or interrupted write leaves the old index untouched.
    ~CDb();
    CDb(const CDb&) = delete;
    CDb& operator=(const CDb&) = delete;

    // ---- lookup ----

    // 1 when the name is located and the file holding it is open, else 0.
    // A name missing from the index is searched for in the open file from
    // where the previous search stopped; every header passed is recorded.
    int findLocus(const char* name);
    // The open file positioned at the entry's header (data), or null when the
    // name is not found. The stream stays owned by the database.
    FILE* getHead(const char* name);
    FILE* getData(const char* name);
    // headPos (dataPos) of the name, or -1 when it is not found.
    int64_t getHeadPos(const char* name);
    int64_t getDataPos(const char* name);

    // ---- index file ----

    // Replaces the index with the file's entries; returns how many, 0 when
    // the file cannot be opened or any line is malformed.
    int loadIdx(const char* path);
    // Writes every entry in name order. The path form replaces the file
    // atomically; when it cannot, it says so only where a file is in its
    // way or the directory may not be written.
    void saveIdx(const char* path);
    void saveIdx(FILE* FOUT);
    // The sequence files an index file names, as its entries write them
    // (relative to its directory); empty when the file is no index.
    static std::vector<std::string> indexedFiles(const char* path);
    // The block index file a run may write beside the sequence file at
    // path: "<path>.gzi" when it is blocked gzip, else empty.
    static std::string blockIndexOf(const std::string& path);
    // loadIdx(idx) unless db was modified after idx (then a message, and 0).
    int loadIndexUpToDate(const char* db, const char* idx);

    // ---- files ----

    // Opens dir + name as the sequence file: 1, or 0 after a message (also
    // when it looks like FASTQ or ends its lines with CR only).
    int open_ifs(const char* name);
    void close_ifs();
    // 1 when path can be opened for reading, else 0.
    int exist(const char* path);

    // ---- retrieval ----

    // Data-line width measured at the open file's current position, which is
    // restored; 0 when there is no terminated data line there. A "\r\n"
    // line end does not count as part of the width.
    int64_t getWidth();

    // Fills seq with positions from..to of the named sequence (reverse
    // complement when from > to; positions below 1 count as 1), named and
    // positioned from the stored header; a range running past the end of the
    // sequence is cut there, and one starting past it gets no letters. An IG
    // end mark is never taken as a character. Returns the number of letters;
    // 0, after a message, when the name is unknown, the sequence has no
    // terminated data line, its index entry no longer fits the file, or its
    // line layout (equal line widths, "\n" or "\r\n" ends) does not allow
    // the range to be located.
    long fragment(const char* name, long from, long to, BioSubSequence& seq, bool gap);
    // As above, for a piece that may be too long to hold: with parts not
    // null, letters beyond parts->hold are not kept. The read is made all
    // the same (the same letters counted, the same checks, messages and
    // result), but when it is cut into parts (parts->cut()) seq gets only
    // the name and coordinates, and parts where each part of its letters
    // starts, for fragmentPart(). The letters are those of the forward
    // strand whatever the order of from and to.
    long fragment(const char* name, long from, long to, BioSubSequence& seq, bool gap,
                  seqdb::LetterParts* parts);
    // Part k of a read that fragment() cut into parts, forward, into letters
    // (replaced). False when the file no longer gives it as it did then.
    bool fragmentPart(const seqdb::LetterParts& parts, size_t k, std::string& letters);
    // True when the database has a sequence of that name whose entry fits
    // the file, searching for it as far as needed. A name it lacks is not
    // reported.
    bool contains(const char* name);
    // The number of positions of the named sequence, as fragment() counts
    // them: fragment(name, 1, sequenceLength(name), seq, gap) takes the whole
    // sequence with or without gap. Every character of a data line is a
    // position, so for text of letters (DNA, most protein) it is the number
    // of letters; line ends, trailing blank lines and an IG end mark are not.
    // Finds the sequence's end (searching for the next header when it is not
    // known); 0 when fragment() could take no letter of it (no terminated
    // data line, a broken first line); -1, silently, when the database has no
    // such sequence.
    int64_t sequenceLength(const char* name);
    // Positions from..to of the named sequence will be asked for soon (after
    // those announced before): their bytes are read ahead, or their
    // compressed blocks inflated, in batches or on another thread (a mapped
    // file's are fetched into the memory caches). Only a hint: nothing is
    // searched for or reported.
    void prefetch(const char* name, long from, long to);
    // How many regions ahead of their reading prefetch() is best told of:
    // enough for their bytes to be read (or inflated) meanwhile.
    static constexpr size_t kRegionsAhead = 24;
    // True when prefetch() can start work: the open file is plain, or
    // compressed with a second thread to inflate its blocks.
    bool readsAhead() const;
    // Reads positions a..b (either order) of the sequence whose data starts
    // at the open file's current position into seq. Returns how many of the
    // wanted characters were not read (0: all read).
    int64_t fragment(int64_t a, int64_t b, std::string& seq, bool gap);
    // Read n sequence characters from the stream's position on into seq,
    // stopping at the next header line or the end of input; return how many
    // are still missing. gap: every printing character but the blank is
    // taken; otherwise letters only.
    static int64_t fragment(FILE* F, int64_t n, std::string& seq, bool gap);
    static int64_t fragment(std::istream* fin, int64_t n, std::string& seq, bool gap);

    // ---- for library callers ----

    // The letters fragment(name, from, to, seq, gap) gives, into letters
    // (replaced), without a sequence object: the cheap path for a caller
    // that fetches many small ranges. Returns their number, or -1 when
    // fragment() would have refused the range (unknown name, index entry
    // not matching the file, a layout that cannot locate the range), after
    // the same message.
    long fetch(const char* name, long from, long to, std::string& letters, bool gap = false);
    // As fetch(), the letters appended to those letters holds (left as they
    // were when it returns -1): a batch reads many regions into one buffer.
    long fetchAppend(const char* name, long from, long to, std::string& letters,
                     bool gap = false);
    // fetchAppend() over regions k = 0..n-1 (names[k], from[k]..to[k]) in
    // turn, the end of each one's letters pushed onto ends: a name is looked
    // up once a call for each pointer that carries it (the names must not
    // change during the call), and the bytes of the regions a few ahead are
    // read meanwhile, as prefetch() reads them. Returns how many regions
    // were read: fewer when the next could not be, after its message.
    size_t fetchRegions(const char* const* names, const int64_t* from, const int64_t* to,
                        size_t n, std::string& letters, std::vector<size_t>& ends,
                        bool gap = false);
    // True when the name is in the index already, or its .fai entry has been
    // proven: fetch() then searches nothing and, unless the file changed,
    // says nothing.
    bool indexed(const char* name) const;
    // The number of letters of the named sequence (reading its first and
    // last lines only), or -1 after the message fetch() gives.
    int64_t length(const char* name);
    // ---- for a second database over the same file, on another thread ----

    // True when the open file is plain and read out of a mapping.
    bool mapped() const;
    // Non-negative when a retrieval from the named sequence would search
    // nothing and say nothing of its entry: the entry is indexed (or proven
    // from the .fai), was checked and fits the open file, the layout is
    // measured and regular, and where the sequence ends is known. The value
    // is where the index puts the next header (the file's size when none is
    // listed): two databases over one unchanged file that give the same
    // value for a name give the same letters and messages for its ranges.
    // -1 otherwise. Reads nothing.
    int64_t settled(const char* name) const;
    // Does what a first retrieval does before it reads letters, so that
    // settled(name) may answer: looks the name up in the index and the .fai
    // (searching nothing), checks its entry, measures its layout and finds
    // where it ends. True when settled(name) then answers; anything said on
    // the way is what such a retrieval would say.
    bool settle(const char* name);
    // True when a name the index lacks is in no file of the database, so
    // that looking it up searches nothing: every file's search reached its
    // end, or the .fai of the one file was found to list all its headers.
    bool searchedAll() const;
    // What contains(name) would answer, 1 or 0, when that takes reading,
    // changing and saying nothing: the name is settled, or it is in neither
    // index nor .fai and searchedAll(). -1 when contains() must find out.
    int containsQuietly(const char* name) const;

    // Every name of the database, the open file searched to its end first
    // (its index is then complete); by file, then in file order.
    std::vector<std::string> names();

private:
    struct Impl;

    // The index: names, entries, known headers. Held through a pointer so
    // that this header, which is installed, needs none of the internal ones.
    std::unique_ptr<seqdb::NameTable> idxTable;
    seqdb::NameTable& idx;
    FILE* ifs = nullptr;
    int64_t scanPos = 0;
    std::string dir;
    std::string fileName;
    std::string idxName;
    uint32_t loadedCount = 0;
    std::unique_ptr<Impl> impl;  // read buffers and per-sequence layout cache

    // The entry of name with its file open (searching for it when needed),
    // or null.
    const CLP* locate(const char* name);
    // Searches the open file from scanPos on, recording every header passed,
    // up to the header of name or, with stopAt >= 0, the first header at or
    // after stopAt.
    const CLP* search(const char* name, int64_t stopAt = -1);
    // Makes file the open one, its search resuming where it stopped.
    bool switchTo(const std::string& file);
    // On the first open of path in the run: true, after the message and with
    // the file closed, when its text is no database (textRefusal).
    bool refuseText(const std::string& path);
    // Reports a name that a search met at a second header.
    void noteDuplicate(const std::string& name, const seqdb::Recorded& r);
    // Finds where the sequence whose header and data start at headPos and
    // dataPos ends: the next header, or the end of the file.
    int64_t findSequenceEnd(int64_t headPos, int64_t dataPos);
    void distrust(const std::string& file);
    bool checkEntry(const char* name, const CLP& e, seqdb::SequenceState& st);
    // The entry of name that the .fai gives, proven against the open file
    // (the sequence file then open), or null.
    const CLP* fromFai(const char* name);
    bool proveFai(const char* name, const seqdb::FaiEntry& fe, int64_t& headPos, int64_t& end);
    // True when the .fai is borne out as listing every header of its file
    // (decided once, when first asked), so that a name it lacks is in none.
    bool faiListsAll();
    // report: a name not found, or an entry that does not fit, is said.
    const CLP* checkedEntry(const char* name, seqdb::SequenceState*& st, bool report = true);
    // The sequence's layout, measured on its first use; returns its bound.
    int64_t measureOnce(const CLP& e, seqdb::SequenceState& st);
    // The bound of the sequence once its end is known, searching for the
    // header after it when neither it nor the end of the text is known.
    int64_t knownEnd(const CLP& e, seqdb::SequenceState& st);
    int64_t readRange(const char* name, const CLP& e, seqdb::SequenceState& st, int64_t lo,
                      int64_t hi, std::string& letters, bool gap,
                      seqdb::LetterParts* parts = nullptr);
    // fetchAppend() once the entry is found and checked.
    long appendRange(const char* name, const CLP& e, seqdb::SequenceState& st, long from,
                     long to, std::string& letters, bool gap);
};
