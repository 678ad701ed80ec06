// A file read through a read-only shared mapping: pages come from the page
// cache as they are touched (nothing is read in advance), and copying out of
// them costs no system call. A file cut short while it is mapped makes a
// touch beyond its new end fault (SIGBUS); a copy catches that fault on its
// own thread and reports it, so that the caller reads the ordinary way.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace seqdb {

class MappedFile {
public:
    // Maps the first `size` bytes of fd (which stays the caller's: the
    // mapping keeps a duplicate of its own). Nothing is mapped (mapped()
    // false) for an empty file, a size the address space cannot hold, or
    // when the kernel refuses the mapping.
    MappedFile(int fd, int64_t size);
    // The mapping of the file open on fd, the same one for every caller of
    // the process that asks for that file at that size while another holds
    // it: its pages are then faulted in once, not once a caller.
    static std::shared_ptr<const MappedFile> share(int fd, int64_t size);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    bool mapped() const { return base_ != nullptr; }
    // Bytes mapped: the file's size when it was mapped.
    int64_t size() const { return size_; }

    // Copies n bytes from pos on (pos + n <= size()) into buf: true, or
    // false when a page faulted because the file no longer reaches it (buf
    // then holds any bytes). Bytes past a new end that share its page read
    // as zeros without a fault: see reaches().
    bool copy(char* buf, int64_t pos, size_t n) const;

    // True when the file still holds every byte before `end` (fstat): what
    // a copy that met a zero byte must ask before it is believed.
    bool reaches(int64_t end) const;

    // Bytes [first, last) will be copied soon: their cache lines are asked
    // for now (a hint; a page not mapped yet is left alone).
    void prefetch(int64_t first, int64_t last) const;

private:
    int fd_ = -1;
    const char* base_ = nullptr;
    int64_t size_ = 0;
};

}  // namespace seqdb
