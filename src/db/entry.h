// One entry of the database's index: where a named sequence's header and
// data start. Public: the database facade hands entries out, so this header
// is installed beside cdb.h and includes nothing of ours.
#pragma once

#include <cstdint>
#include <string>

// The sequence name is the key it is stored under.
struct CLP {
    int64_t headPos = 0;  // first byte of the header ('>' line or first ';' line)
    std::string file;     // sequence file, relative to the database directory
    int64_t dataPos = 0;  // first byte after the line that carries the name
};
