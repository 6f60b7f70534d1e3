#pragma once
// Shell texts for tests that run a reader over many inputs: the pieces the
// scanners treat specially in every order (the totality texts), every string
// literal of the existing test tables, and random texts over a shell-ish
// alphabet. All made from fixed seeds, so a failure can be made again.

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace quor::testing {

// Texts built from the characters and words the scanners treat specially,
// so that unbalanced quotes, escapes at the end, unclosed substitutions and
// heredoc words that run off the line all occur.
inline std::vector<std::string> totality_texts() {
    static const std::vector<std::string> pieces = {
        "$", "(", ")", "((", "))", "{", "}", "[", "]", "`", "'", "\"", "\\", "<", "<<", "<<-", ">", "&", "|",
        ";", "#", "-", "\n", "\r", "\t", " ", "a", "EOF", "for", "env", "-S", "bash", "-c", "=", "^", "D:",
        "\\\\?\\", "/", "..", ".", "\xC2\xA0", "\xE3\x80\x80", "\xFF", "\xC3", "$'", "$[",
    };
    std::mt19937 rng(12345);
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    std::uniform_int_distribution<int> length(0, 24);
    std::vector<std::string> texts;
    for (int n = 0; n < 4000; ++n) {
        std::string text;
        for (int k = length(rng); k > 0; --k) text += pieces[pick(rng)];
        texts.push_back(std::move(text));
    }
    return texts;
}

// Random texts over single characters a shell reads specially, letters,
// a few names and non-ASCII bytes.
inline std::vector<std::string> random_shell_texts(std::uint32_t seed, int count, int max_length) {
    static const std::vector<std::string> alphabet = {
        "'", "\"", "\\", "$", "`", "(", ")", "{", "}", ";", "&", "|", "<", ">", "#", "\n", " ", "\t", "\r",
        "a", "b", "x", "X", "D", "0", "7", "/", "=", "-", "~", "*", "[", "]", ",", "?", "^", "c", "u",
        "rm", "cd", "EOF", "<<", "$(", "${", "$'", "\xC2\xA0", "\xC3\xA9", "\xFF", "\x85",
    };
    std::mt19937 rng(seed);
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::uniform_int_distribution<int> length(0, max_length);
    std::vector<std::string> texts;
    texts.reserve(static_cast<std::size_t>(count));
    for (int n = 0; n < count; ++n) {
        std::string text;
        for (int k = length(rng); k > 0; --k) text += alphabet[pick(rng)];
        texts.push_back(std::move(text));
    }
    return texts;
}

// The C++ string literals of a source file ("..." with its escapes, and raw
// R"(...)" literals), decoded; adjacent literals are joined as the compiler
// joins them.
inline std::vector<std::string> string_literals(std::string_view src) {
    std::vector<std::string> out;
    std::string current;
    bool open = false;  // `current` holds a literal that may continue
    std::size_t i = 0;
    const auto flush = [&] {
        if (open) out.push_back(std::move(current));
        current.clear();
        open = false;
    };
    while (i < src.size()) {
        const char c = src[i];
        if (c == '/' && i + 1 < src.size() && src[i + 1] == '/') {
            while (i < src.size() && src[i] != '\n') ++i;
            continue;
        }
        if (c == '\'') {  // a character literal
            i += 1;
            while (i < src.size() && src[i] != '\'') i += src[i] == '\\' ? 2 : 1;
            i += 1;
            flush();
            continue;
        }
        if (c == 'R' && i + 1 < src.size() && src[i + 1] == '"') {
            const std::size_t paren = src.find('(', i + 2);
            if (paren == std::string_view::npos) break;
            const std::string close = ")" + std::string(src.substr(i + 2, paren - i - 2)) + "\"";
            const std::size_t end = src.find(close, paren + 1);
            if (end == std::string_view::npos) break;
            current += src.substr(paren + 1, end - paren - 1);
            open = true;
            i = end + close.size();
            continue;
        }
        if (c == '"') {
            ++i;
            while (i < src.size() && src[i] != '"') {
                if (src[i] != '\\' || i + 1 >= src.size()) {
                    current.push_back(src[i++]);
                    continue;
                }
                const char e = src[i + 1];
                i += 2;
                switch (e) {
                    case 'n': current.push_back('\n'); break;
                    case 't': current.push_back('\t'); break;
                    case 'r': current.push_back('\r'); break;
                    case 'f': current.push_back('\f'); break;
                    case 'v': current.push_back('\v'); break;
                    case 'a': current.push_back('\a'); break;
                    case 'b': current.push_back('\b'); break;
                    case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': {
                        unsigned v = static_cast<unsigned>(e - '0');
                        for (int k = 0; k < 2 && i < src.size() && src[i] >= '0' && src[i] <= '7'; ++k)
                            v = v * 8 + static_cast<unsigned>(src[i++] - '0');
                        current.push_back(static_cast<char>(v));
                        break;
                    }
                    case 'x': {
                        unsigned v = 0;
                        while (i < src.size() && std::isxdigit(static_cast<unsigned char>(src[i]))) {
                            const char h = src[i++];
                            v = v * 16 + static_cast<unsigned>(h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
                        }
                        current.push_back(static_cast<char>(v));
                        break;
                    }
                    default: current.push_back(e); break;
                }
            }
            ++i;
            open = true;
            continue;
        }
        if (c != ' ' && c != '\n' && c != '\t' && c != '\r') flush();
        ++i;
    }
    flush();
    return out;
}

// The string literals of the test sources in `folders` (below tests/ of the
// source tree at `source_dir`), non-empty ones only, in file-name order.
inline std::vector<std::string> table_texts(const std::string& source_dir, const std::vector<std::string>& folders) {
    std::vector<std::string> out;
    for (const auto& folder : folders) {
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(source_dir + "/tests/" + folder))
            if (entry.path().extension() == ".cpp") files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        for (const auto& file : files) {
            std::ifstream in(file);
            std::stringstream buffer;
            buffer << in.rdbuf();
            for (auto& literal : string_literals(buffer.str()))
                if (!literal.empty()) out.push_back(std::move(literal));
        }
    }
    return out;
}

}  // namespace quor::testing
