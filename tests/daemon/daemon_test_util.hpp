#pragma once
// Helpers of the daemon vocabulary tests: read outcomes as one comparable
// text, and protoc as the oracle of protocol-buffers bytes.

#include <cstdio>
#include <cstdlib>
#include <expected>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include <protozero/pbf_reader.hpp>
#include <protozero/pbf_writer.hpp>

#include "base/json_record.hpp"
#include "helpers/test_os.hpp"

namespace quor::daemon::testing {

// "ok <rendered>" or the error text.
template <class T, class E, class Render>
std::string outcome(const std::expected<T, E>& result, Render render) {
    if (!result) {
        if constexpr (std::is_same_v<E, JsonReadError>)
            return result.error().text();
        else if constexpr (std::is_same_v<E, std::string>)
            return result.error();
        else
            return result.error().display();
    }
    return "ok " + render(*result);
}

// The JSON text read as a buffered value first, as a reply's members are.
inline JsonContent buffered(std::string_view text) {
    auto content = read_json_text(text, json_content());
    if (!content) return JsonContent::of_string("unreadable test input: " + content.error().text());
    return *content;
}

inline std::string source_path(std::string_view relative) { return std::string(QUOR_SOURCE_DIR) + "/" + std::string(relative); }

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Runs protoc over `input`: `--decode=<type>` turns bytes into text format,
// `--encode=<type>` text format into bytes. `proto_paths` are searched for
// `file` and its imports. The output, or "protoc failed: <status> <output>".
inline std::string run_protoc(const std::vector<std::string>& proto_paths, std::string_view file,
                              std::string_view action, std::string_view type, std::string_view input) {
    char in_path[] = "/tmp/quor-protoc-in-XXXXXX";
    const int fd = ::mkstemp(in_path);
    if (fd < 0) return "protoc failed: no temporary file";
    const bool written = ::write(fd, input.data(), input.size()) == static_cast<ssize_t>(input.size());
    ::close(fd);
    if (!written) return "protoc failed: temporary file not written";
    std::string command = "protoc";
    for (const auto& path : proto_paths) command += " --proto_path=" + path;
    command += " " + std::string(action) + "=" + std::string(type) + " " + std::string(file) + " < " + in_path + " 2>&1";
    std::string output;
    // Under wine a process start now and then fails with no fault of the
    // program (see scripts/wine-run.sh): a start that fails is tried once more.
    FILE* pipe = ::popen(command.c_str(), test_os::popen_read_mode());
    if (!pipe) pipe = ::popen(command.c_str(), test_os::popen_read_mode());
    if (pipe) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
        const int status = ::pclose(pipe);
        if (status != 0) output = "protoc failed: " + std::to_string(status) + " " + output;
    } else {
        output = "protoc failed: not started";
    }
    ::unlink(in_path);
    return output;
}

// Runs protoc on `input` with the quor.v1 schema: `--decode=quor.v1.<type>`
// turns bytes into text format, `--encode=quor.v1.<type>` text format into
// bytes. The output, or "protoc failed: <status> <output>".
inline std::string protoc(std::string_view action, std::string_view type, std::string_view input) {
    return run_protoc({source_path("src/proto")}, "quor.proto", action, "quor.v1." + std::string(type), input);
}

inline std::string protoc_decode(std::string_view type, std::string_view bytes) { return protoc("--decode", type, bytes); }
inline std::string protoc_encode(std::string_view type, std::string_view text) { return protoc("--encode", type, text); }

// protoc over many quor.v1.<type> messages in one run (a run is slow where
// every program start is, as under wine). The messages travel as the
// repeated field `item` of a wrapper message, whose schema is written beside
// the input; an embedded message is read and written exactly as the same
// message on its own, only its text is indented by two spaces. Every
// message's result is the whole run's "protoc failed: ..." when the run
// fails.
class ProtocEach {
   public:
    explicit ProtocEach(std::string_view type) {
        static int made = 0;
        name_ = "quor-protoc-each-" + std::to_string(test_os::current_pid()) + "-" + std::to_string(++made) + ".proto";
        std::ofstream(kFolder + name_, std::ios::binary)
            << "syntax = \"proto3\";\npackage quor.test;\nimport \"quor.proto\";\n"
            << "message Each { repeated quor.v1." << type << " item = 1; }\n";
    }
    ~ProtocEach() { std::remove((kFolder + name_).c_str()); }
    ProtocEach(const ProtocEach&) = delete;
    ProtocEach& operator=(const ProtocEach&) = delete;

    // The text format of each message, as protoc_decode gives it.
    std::vector<std::string> decode(const std::vector<std::string>& messages) const {
        std::string wrapper;
        protozero::pbf_writer writer(wrapper);
        for (const auto& message : messages) writer.add_bytes(1, message);
        const std::string text = run("--decode", wrapper);
        if (text.starts_with("protoc failed")) return std::vector<std::string>(messages.size(), text);
        // "item {" opens each message's text and "}" alone closes it; the
        // lines between are indented by two spaces.
        std::vector<std::string> texts;
        std::istringstream lines(text);
        std::string line;
        bool inside = false;
        while (std::getline(lines, line)) {
            if (!inside && line == "item {") {
                texts.emplace_back();
                inside = true;
            } else if (inside && line == "}") {
                inside = false;
            } else if (inside && line.starts_with("  ")) {
                texts.back() += line.substr(2) + "\n";
            } else {
                return std::vector<std::string>(messages.size(), "protoc gave an unexpected line: " + line);
            }
        }
        if (inside || texts.size() != messages.size())
            return std::vector<std::string>(messages.size(), "protoc gave " + std::to_string(texts.size()) + " items");
        return texts;
    }

    // The bytes of each text-format message, as protoc_encode gives them.
    std::vector<std::string> encode(const std::vector<std::string>& texts) const {
        std::string wrapper;
        for (const auto& text : texts) {
            wrapper += "item {\n";
            std::istringstream lines(text);
            std::string line;
            while (std::getline(lines, line)) wrapper += "  " + line + "\n";
            wrapper += "}\n";
        }
        const std::string bytes = run("--encode", wrapper);
        if (bytes.starts_with("protoc failed")) return std::vector<std::string>(texts.size(), bytes);
        std::vector<std::string> messages;
        protozero::pbf_reader reader(bytes);
        while (reader.next(1, protozero::pbf_wire_type::length_delimited)) messages.emplace_back(reader.get_view());
        if (messages.size() != texts.size())
            return std::vector<std::string>(texts.size(), "protoc gave " + std::to_string(messages.size()) + " items");
        return messages;
    }

   private:
    // The schema sits where the input files do, in a folder whose path
    // protoc's search path can hold (Windows names the current drive's
    // folder, which under wine is the machine's own; a drive letter's colon
    // would split the path).
    static constexpr const char* kFolder = "/tmp/";

    std::string run(std::string_view action, std::string_view input) const {
        return run_protoc({source_path("src/proto"), "/tmp"}, name_, action, "quor.test.Each", input);
    }

    std::string name_;
};

// Bytes written as hexadecimal pairs ("0a 00"), for tables of encodings.
inline std::string hex(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        if (!out.empty()) out += ' ';
        out += kHex[static_cast<unsigned char>(c) >> 4];
        out += kHex[static_cast<unsigned char>(c) & 15];
    }
    return out;
}

inline std::string unhex(std::string_view text) {
    std::string out;
    int high = -1;
    for (const char c : text) {
        int v = -1;
        if (c >= '0' && c <= '9') v = c - '0';
        if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        if (v < 0) continue;
        if (high < 0) {
            high = v;
        } else {
            out += static_cast<char>(high * 16 + v);
            high = -1;
        }
    }
    return out;
}

}  // namespace quor::daemon::testing
