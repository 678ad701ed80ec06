// Replacing a file whole: a temporary beside the target, written, synced and
// renamed over it, so that readers never see a partial file and concurrent
// writers never interleave. A run stopped by a signal during the write
// removes its temporary, and a later write removes those of runs that no
// longer exist.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <functional>
#include <string>

namespace atomicfile {

// Writes target through write(F) (false: a write failed). Before the rename,
// veto() may refuse with a reason, which is returned; nothing is then
// replaced. A temporary that cannot be created or written leaves the target
// as it was, quietly (empty result); createError, when given, then receives
// the errno of a temporary that could not be created (0 otherwise). mode:
// the new file's permission bits, or -1 for the default.
std::string replace(const std::string& target, int mode, const std::function<bool(FILE*)>& write,
                    const std::function<std::string()>& veto, int* createError = nullptr);

}  // namespace atomicfile
