#pragma once
// The wrapper programs that run the command after their own options (env,
// sudo, nice, timeout, ...), looked through to the program a check is about.

#include <optional>
#include <string>
#include <string_view>

#include "shell/text.hpp"

namespace quor::programs {


// The words of the program a PowerShell or Cmd statement runs: its words
// (`split_words`) with leading "call" / "&", assignments and exec wrappers
// removed. Every reader takes the words of a statement from
// `normalized_argv(statement, dialect)` (posix_words.hpp), which reads
// Posix statements as bash does and these with this.
shell::Words split_argv(std::string_view statement);

// Looks through leading wrapper programs (at most seven), each read with its
// own options: env, sudo, doas, command, exec, builtin, nice, nohup, timeout,
// stdbuf, ionice, chrt, taskset, setsid, time, flock (whose -c TEXT reads as
// sh -c TEXT), and busybox before a shell. None when a wrapper has nothing to
// run or uses an option it cannot follow.
std::optional<shell::Words> strip_exec_wrappers(const shell::Words& words);

// The same on the list itself: false when the result is none (the list is
// then left in an unspecified state).
bool strip_exec_wrappers_in_place(shell::Words& words);

// The program key of a program's first word, where a reader has it already
// (the record's key of a command word).
struct KnownKey {
    std::string_view key;
};

// The same, the key of the first word given (`first`, when known) and the
// key of the program it leaves first handed back (`key`): each word's key
// is worked out once.
// With `basic`, env, command and exec only.
bool strip_exec_wrappers_in_place(shell::Words& words, std::optional<KnownKey> first, std::string& key,
                                  bool basic = false);

// The same, looking through env, command and exec only.
std::optional<shell::Words> strip_basic_exec_wrappers(const shell::Words& words);

// The index of the program word of the command that the words run from
// words[at] on: words[at] itself, or the word behind the wrappers it leads
// (each read with its own options, as `strip_exec_wrappers` reads them).
// None when nothing follows the wrappers, a wrapper's options cannot be
// followed, or the command is written inside one word (env -S TEXT,
// flock -c TEXT).
std::optional<std::size_t> wrapped_program(const shell::Words& words, std::size_t at = 0);

// The index of the command the one wrapper at words[at] runs: the word
// after its own options, as its row reads them. None when words[at] is no
// wrapper, its options cannot be followed, one of them makes it run
// nothing (command -v), or the command is written inside one word.
std::optional<std::size_t> wrapper_command(const shell::Words& words, std::size_t at);

// The word the wrapper at words[at] may run where its options cannot be
// followed, for a row that says so (`Program::command_past_unknown`,
// time): the first word after it that is no option. None for any other
// word, or when no such word follows.
std::optional<std::size_t> command_past_unknown_options(const shell::Words& words, std::size_t at);

// True for the program keys `strip_exec_wrappers` looks through.
bool is_exec_wrapper(std::string_view key);

// True for the program keys whose words `strip_exec_wrappers` may change:
// the wrappers above and busybox. Words led by any other program are their
// own unwrapping.
bool leads_wrappers(std::string_view key);

// The shells that run a -c body or a script from standard input: sh, ash,
// bash, dash, ksh, mksh, zsh.
bool is_shell_program(std::string_view key);

// The command after `sudo` and its options (words[0] is the sudo word). An
// empty list when nothing follows; none when an option lacks its value.
std::optional<shell::Words> skip_sudo_options(const shell::Words& words);

}  // namespace quor::programs
