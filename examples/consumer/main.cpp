// A program built on the installed library: opens a database (its index is
// found, made or refreshed as extract does) and prints one range as FASTA.
//   consumer DB NAME FROM TO    (1-based, inclusive; FROM > TO: reverse strand)
#include <cstdio>
#include <cstdlib>
#include <string>

#include "BioSequence.h"
#include "cdb.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s DB NAME FROM TO\n", argv[0]);
        return 2;
    }
    try {
        CDb db(argv[1]);
        // The sequence object carries the source coordinates into its header.
        BioSubSequence piece;
        if (db.fragment(argv[2], std::atol(argv[3]), std::atol(argv[4]), piece, false) == 0)
            return 1;
        piece.printFASTA(stdout);
        // The letters alone, into a string the caller keeps between calls.
        std::string letters;
        if (db.fetch(argv[2], std::atol(argv[3]), std::atol(argv[4]), letters) < 0)
            return 1;
        std::printf("%zu letters, %s long\n", letters.size(),
                    std::to_string(db.length(argv[2])).c_str());
    } catch (const badfilename_exception& e) {
        std::fprintf(stderr, "cannot open the database '%s'\n", e.what());
        return 1;
    }
    return 0;
}
