#pragma once
// Tests of Windows behaviour that wine does not have skip themselves under
// wine, the reason naming what wine lacks. Each reason has a probe in
// scripts/wine-probes/ that shows the behaviour failing under wine.

#include <gtest/gtest.h>

#include "helpers/test_os.hpp"

namespace quor::test_os {

// scripts/wine-probes/symlink.c
inline constexpr const char* kWineNoSymlinks =
    "wine 8's CreateSymbolicLinkW is a stub: it reports success and makes no link";

// scripts/wine-probes/message_table.c
inline constexpr const char* kWineMessageTable =
    "wine's system message table has texts of its own (error 2 reads \"File not found.\", not "
    "\"The system cannot find the file specified.\")";

// scripts/wine-probes/append_race.c
inline constexpr const char* kWineAppendRace =
    "wine 8 appends through a FILE_APPEND_DATA handle by reading the end of file with fstat and writing "
    "there with pwrite, so writers that read the same end overwrite each other's lines";

}  // namespace quor::test_os

// Skips the rest of the test under wine, with the reason.
#define QUOR_SKIP_UNDER_WINE(reason)                        \
    do {                                                    \
        if (::quor::test_os::under_wine()) GTEST_SKIP() << "wine: " << (reason); \
    } while (0)
