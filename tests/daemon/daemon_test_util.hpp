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

// Runs protoc on `input` with the quor.v1 schema: `--decode=quor.v1.<type>`
// turns bytes into text format, `--encode=quor.v1.<type>` text format into
// bytes. The output, or "protoc failed: <status> <output>".
inline std::string protoc(std::string_view action, std::string_view type, std::string_view input) {
    char in_path[] = "/tmp/quor-protoc-in-XXXXXX";
    const int fd = ::mkstemp(in_path);
    if (fd < 0) return "protoc failed: no temporary file";
    const bool written = ::write(fd, input.data(), input.size()) == static_cast<ssize_t>(input.size());
    ::close(fd);
    if (!written) return "protoc failed: temporary file not written";
    const std::string command = "protoc --proto_path=" + source_path("src/proto") + " " + std::string(action) +
                                "=quor.v1." + std::string(type) + " quor.proto < " + in_path + " 2>&1";
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), test_os::popen_read_mode())) {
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

inline std::string protoc_decode(std::string_view type, std::string_view bytes) { return protoc("--decode", type, bytes); }
inline std::string protoc_encode(std::string_view type, std::string_view text) { return protoc("--encode", type, text); }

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
