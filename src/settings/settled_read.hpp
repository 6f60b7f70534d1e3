#pragma once
// Reading a settings file that an editor or a script may be rewriting in
// place: a read that meets the file between its truncation and its new
// content must not be taken for an empty or broken file, or the run would
// drop the file's rules without a word.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/os_error.hpp"

namespace quor::settings {

struct SettledRead {
    std::string content;
    // True when the last read was not usable and the file had changed
    // within a second of it, or during it: an empty file is then reported
    // as malformed rather than taken for a file without settings.
    bool unsettled = false;
};

// The file's content. A read during which the file changed, or one that
// `usable` refuses while the file changed within the last second, is made
// again after a short wait (five reads in all, within 80 ms). Only the time
// a file has been left alone tells a file written empty or broken from one
// being rewritten: file times are coarse, and a writer may be held up after
// truncating for as long as the machine is busy, so two reads that agree
// prove nothing. `usable` is asked only of recently changed files.
std::expected<SettledRead, OsError> read_settled_file(const std::filesystem::path& path,
                                                      const std::function<bool(std::string_view)>& usable);

}  // namespace quor::settings
