#pragma once
// How many texts `shell::read_shell_record` has read in this test program.
// Programs that link helpers/record_reads.cpp have their calls of it routed
// through a counter at link time (quor_count_record_reads in
// tests/CMakeLists.txt), so the tests can hold a run to one reading of each
// text while the product keeps no count of its own.

#include <cstddef>

namespace quor::test {

std::size_t record_reads();

}  // namespace quor::test
