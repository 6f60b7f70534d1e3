#pragma once
// Records shared by the parts of the removal prover.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/record.hpp"

namespace quor::guards {

// The outcome of proving one command text.
struct RemovalProof {
    enum class Kind { NotApplicable, Rewritten, Blocked };
    Kind kind = Kind::NotApplicable;
    std::string text;  // the rewritten command, or the refusal message

    static RemovalProof not_applicable() { return {}; }
    static RemovalProof rewritten(std::string command) { return {Kind::Rewritten, std::move(command)}; }
    static RemovalProof blocked(std::string message) { return {Kind::Blocked, std::move(message)}; }

    bool operator==(const RemovalProof&) const = default;
};

// What stands before a statement.
using StatementConnector = shell::Connector;

// One statement of the (masked) command: a trimmed slice of the masked text
// (a view: it lives as long as the text read), its byte offset in the
// command, the connector before it and the separator after it (Start when
// the text ends there).
struct ProofStatement {
    std::string_view text;
    std::size_t offset = 0;
    StatementConnector connector = StatementConnector::Start;
    StatementConnector followed_by = StatementConnector::Start;
    // Its index among the statements of the command's record.
    std::size_t index = 0;

    bool operator==(const ProofStatement&) const = default;
};

// What the prover knows of one variable.
struct ProvenValue {
    enum class Kind { Literal, Empty, Dynamic, DerivedPath };
    Kind kind = Kind::Dynamic;
    std::string literal;  // for Literal
    // A value the shell has before the text runs (HOME, PWD) or that a cd
    // of the text gave (PWD, OLDPWD), not one the text assigned: what runs
    // in a pipeline stage or in the background leaves it as it was.
    bool inherited = false;

    static ProvenValue make_literal(std::string text) { return {Kind::Literal, std::move(text)}; }
    static ProvenValue empty() { return {Kind::Empty, {}}; }
    static ProvenValue dynamic() { return {Kind::Dynamic, {}}; }
    static ProvenValue derived_path() { return {Kind::DerivedPath, {}}; }
    static ProvenValue known(std::optional<std::string> text) {
        return text ? ProvenValue{Kind::Literal, std::move(*text), true} : ProvenValue{Kind::Dynamic, {}, true};
    }

    bool operator==(const ProvenValue&) const = default;
};

using ProvenValues = std::map<std::string, ProvenValue, std::less<>>;

// The folders a removal must never take whole, beside the roots: the home
// folder and the working folder of the command (empty when not known); and
// what the shell that runs the command knows before it runs.
struct ProofPlaces {
    std::string home;
    std::string cwd;
    // HOME as the shell has it (the hook's own); none when not set or empty.
    std::optional<std::string> home_variable;
    // The home folder of a user by name, from the user database ("~NAME");
    // when not given, "~NAME" is judged by the depth of what follows it.
    std::function<std::optional<std::string>(std::string_view)> user_home;
    // Whether relative operands are judged against the folder the shell is
    // in: `folders` are the folders it may be in, or, with `folder_unknown`,
    // the folder is not known.
    bool judge_folders = false;
    bool folder_unknown = false;
    std::vector<std::string> folders;
    // Whether HOME, PWD and OLDPWD count with the values the shell has.
    bool known_values = true;
    // Whether GNU tee may take its options after its operands: no
    // POSIXLY_CORRECT is set in the environment, nor named by the command.
    bool options_after_operands = false;
};

// One planned replacement of a proven reference by a quoted literal. (Its
// span of 32 bits, as the record's positions are: a long command may hold a
// reference for every few bytes of its text.)
struct PathRewrite {
    std::string replacement_text;
    std::uint32_t start = 0;
    std::uint32_t end = 0;

    bool operator==(const PathRewrite&) const = default;
};

}  // namespace quor::guards
