// The failure of a read that the run cannot go past: a corrupt compressed
// block, a batch of reads the kernel refused. Below the database facade it
// is the one exception; the facade turns it into the run's status.
#pragma once

#include <stdexcept>

namespace seqdb {

// what() ends with a line feed.
class ReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace seqdb
