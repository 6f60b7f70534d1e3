// The removal and replace tables: which words of a program's command line
// name the files it removes or replaces, options read as the program reads
// them. The readings of clusters, abbreviations, option values and the
// place of options were each checked against the programs run by bash.

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "programs/file_operands.hpp"

namespace quor::programs {

using namespace shell;
namespace {

using Texts = std::optional<std::vector<std::string>>;

// The texts of the files a command line (words split at blanks) names:
// what each named word holds from the name on.
Texts named(const std::string& line, bool removal) {
    std::istringstream in(line);
    Words words;
    for (std::string w; in >> w;) words.push_back(w);
    const auto read = plain_program_words(words);
    const auto files = removal ? removed_files(read) : replaced_files(read);
    if (!files) return std::nullopt;
    std::vector<std::string> out;
    for (const NamedFile& f : *files) out.push_back(words[f.word].substr(f.offset));
    return out;
}

struct Case {
    std::string line;
    Texts files;
};

using V = std::vector<std::string>;

TEST(FileOperands, ReplaceTable) {
    const Case cases[] = {
        // cp, mv, install, ln: the destination is the last operand, or the
        // -t argument wherever it stands.
        {"cp a b", V{"b"}},
        {"cp -f a b c", V{"c"}},
        {"cp -t d a b", V{"d"}},
        {"cp a -t d", V{"d"}},
        {"cp --target-directory=d a", V{"d"}},
        {"cp --target d a", V{"d"}},
        {"cp -T a b", V{"b"}},
        {"cp -S .x a b", V{"b"}},
        {"cp --suffix .x -b a b", V{"b"}},
        {"cp --backup a b", V{"b"}},
        {"cp -- -t a", V{"a"}},
        {"cp a", V{}},
        {"mv a b", V{"b"}},
        {"mv -t d a", V{"d"}},
        {"install -m 644 a b", V{"b"}},
        {"install -o root -g root a b", V{"b"}},
        {"install -d a b", std::nullopt},
        {"ln -sf a b", V{"b"}},
        {"ln -sft d a", V{"d"}},
        {"ln -sf a", V{}},
        // What leaves an existing destination as it is: cp -n wherever it
        // stands, mv -n unless a later -f or -i, ln without -f, a backup or -i.
        {"cp -n a b", std::nullopt},
        {"cp --no-clobber a b", std::nullopt},
        {"cp --no-c a b", std::nullopt},
        {"cp a b -n", std::nullopt},
        {"cp -f -n a b", std::nullopt},
        {"cp -n --remove-destination a b", std::nullopt},
        {"cp -n -i a b", V{"b"}},
        {"cp -- a b -n", V{"-n"}},
        {"mv -n a b", std::nullopt},
        {"mv -f -n a b", std::nullopt},
        {"mv a b --no-cl", std::nullopt},
        {"mv -n -f a b", V{"b"}},
        {"mv -n --for a b", V{"b"}},
        {"mv -n -i a b", V{"b"}},
        {"ln -s a b", std::nullopt},
        {"ln a b", std::nullopt},
        {"ln -st d a", std::nullopt},
        {"ln -f a b", V{"b"}},
        {"ln --for a b", V{"b"}},
        {"ln a b --fo", V{"b"}},
        {"ln -sb a b", V{"b"}},
        {"ln --back=numbered a b", V{"b"}},
        {"ln -S .old a b", V{"b"}},
        {"ln --suf .old a b", V{"b"}},
        {"ln -i a b", V{"b"}},
        {"ln --inter a b", V{"b"}},
        {"ln -s a b $Y", V{"a", "b", "$Y"}},
        // Options read no further: every operand and every value.
        {"cp --frobnicate=x a b", V{"a", "b", "x"}},
        {"cp -X a b", V{"a", "b"}},
        {"cp a b $Y", V{"a", "b", "$Y"}},
        {"cp $Y a b", V{"$Y", "a", "b"}},
        {"cp -$Y a b", V{"a", "b"}},
        {"cp -t $Y a b", V{"a", "b", "$Y"}},
        // tee truncates each file unless -a stands before the first; after
        // it, "-a" is a file where POSIXLY_CORRECT is set.
        {"tee a b", V{"a", "b"}},
        {"tee -a a", std::nullopt},
        {"tee --app a", std::nullopt},
        {"tee -ia a", std::nullopt},
        {"tee a -a", V{"a", "-a"}},
        {"tee -- -a a", V{"-a", "a"}},
        {"tee -p --output-error=warn a", V{"a"}},
        // sort -o, attached, abbreviated, after the operands.
        {"sort a", std::nullopt},
        {"sort -o a b", V{"a"}},
        {"sort -oa b", V{"a"}},
        {"sort --output=a b", V{"a"}},
        {"sort --out a b", V{"a"}},
        {"sort --output= b", std::nullopt},
        {"sort b -o a", V{"a"}},
        {"sort -ro a b", V{"a"}},
        {"sort -t o a", std::nullopt},
        {"sort -ko a", std::nullopt},
        // sed -i: every file after the script (-e and -f give it apart).
        {"sed d a", std::nullopt},
        {"sed -n p a", std::nullopt},
        {"sed -i d a b", V{"a", "b"}},
        {"sed -i.bak d a", V{"a"}},
        {"sed --in-place=.b d a", V{"a"}},
        {"sed --in d a", V{"a"}},
        {"sed -ni p a", V{"a"}},
        {"sed -in p a", V{"a"}},
        {"sed -e d -i a", V{"a"}},
        {"sed d -i a", V{"a"}},
        {"sed -f s -i a", V{"a"}},
        {"sed $Y d a", V{"$Y", "d", "a"}},
        // perl -i: switches end at the first word that is none; "-ie" is -i
        // with the extension "e".
        {"perl -pi -e s a", V{"a"}},
        {"perl -pie s a", V{"s", "a"}},
        {"perl -pe s -i a", V{"a"}},
        {"perl -pe s a -i", std::nullopt},
        {"perl -I /tmp -i -pe s a", V{"a"}},
        {"perl -Mstrict -i -pe s a", V{"a"}},
        {"perl -l -0 -i -pe s a", V{"a"}},
        {"perl -ne print a", std::nullopt},
        // curl takes no "=" and no abbreviation; -H takes the next word.
        {"curl -o a u", V{"a"}},
        {"curl -so a u", V{"a"}},
        {"curl -oa u", V{"a"}},
        {"curl u -o a", V{"a"}},
        {"curl --output a u", V{"a"}},
        {"curl -D a u", V{"a"}},
        {"curl -H -o a u", std::nullopt},
        {"curl -s u", std::nullopt},
        {"curl --output=a u", V{"u", "a"}},
        // wget -O and its log -o; -n takes a value (-nv).
        {"wget -O a u", V{"a"}},
        {"wget -qO a u", V{"a"}},
        {"wget --output-document=a u", V{"a"}},
        {"wget --output-d=a u", V{"a"}},
        {"wget -o a u", V{"a"}},
        {"wget -a a u", std::nullopt},
        {"wget -nv u", std::nullopt},
        // The wgetrc commands -e runs write what the options of the same
        // name do: the name in any case, "-" and "_" ignored, blanks
        // around "=" (this reader splits words at blanks: "=" stands apart).
        {"wget -e output_document=a u", V{"a"}},
        {"wget -qeoutput_document=a u", V{"a"}},
        {"wget --execute=OutputDocument=a u", V{"a"}},
        {"wget --exec o_u_t_p_u_t-document=a u", V{"a"}},
        {"wget -e logfile=a -e save_cookies=b u", V{"a", "b"}},
        {"wget -e robots=off u", std::nullopt},
        {"wget -e dir_prefix=a u", std::nullopt},
        {"wget -e output_document u", std::nullopt},
        {"wget -e output_document= u", std::nullopt},
        // A name an expansion may spell, or a whole command it may make (a
        // word an expansion begins leaves the words unread to the end).
        {"wget -e $K=a u", V{"u", "$K=a", "a"}},
        {"wget -e $C u", V{"u", "$C"}},
        {"wget -e out$K=a u", V{"a"}},
        // The compressors: gzip, xz and bzip2 remove each file they name
        // unless -k keeps it, zstd only with --rm; the file each makes
        // replaces one that stands only with -f.
        {"gzip a", V{"a"}},
        {"gzip -9 a", V{"a"}},
        {"gzip -k a", std::nullopt},
        {"gzip a --kee", std::nullopt},
        {"gzip -kf a", V{"a"}},
        {"gzip -k --for a", V{"a"}},
        {"gzip -- a -k", V{"a", "-k"}},
        {"gzip -c a", std::nullopt},
        {"gunzip -f a.gz", V{"a.gz"}},
        {"gunzip -k a.gz", std::nullopt},
        {"xz -T0 a", V{"a"}},
        {"xz -k a", std::nullopt},
        {"xz -kf a", V{"a"}},
        {"unxz --keep a.xz", std::nullopt},
        {"bzip2 -t a", std::nullopt},
        {"bzip2 -k a", std::nullopt},
        {"bzip2 a", V{"a"}},
        {"bzip2 -kf a", V{"a"}},
        {"zstd -19 a", std::nullopt},
        {"zstd -q --rm a", V{"a"}},
        // zstd's last of --rm and -k wins (zstd 1.5 in the sandbox: "--rm
        // -k" keeps the input, "-k --rm" removes it).
        {"zstd --rm -k a", std::nullopt},
        {"zstd -k --rm a", V{"a"}},
        {"zstd --rm --keep a", std::nullopt},
        {"zstd --rm -c a", std::nullopt},
        {"zstd -f a", V{"a"}},
        {"unzstd a.zst", std::nullopt},
        {"zstd -o a b", V{"a"}},
        {"zstd -l a", std::nullopt},
        {"truncate -s 0 a", V{"a"}},
        {"truncate -r ref --reference r2 a b", V{"a", "b"}},
        {"dd if=a of=b bs=1", V{"b"}},
        {"dd if=a", V{}},
        {"shred a", V{"a"}},
        {"shred -u a", std::nullopt},
        // sponge writes over its file; -a appends, before or after it.
        {"sponge a", V{"a"}},
        {"sponge -a a", std::nullopt},
        {"sponge a -a", std::nullopt},
        {"sponge --append a", V{"a"}},
        {"ls a", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(named(c.line, false), c.files);
    }
}

// GNU tee permutes: -a after its files appends too, but after "--"; where
// POSIXLY_CORRECT is set its options end at the first file.
TEST(FileOperands, TeeOptionsAmongItsFiles) {
    const struct {
        std::string line;
        Texts permuted;
        Texts stopping;
    } cases[] = {
        {"tee a -a", std::nullopt, V{"a", "-a"}},
        {"tee a b -a", std::nullopt, V{"a", "b", "-a"}},
        {"tee a --app", std::nullopt, V{"a", "--app"}},
        {"tee a -ia", std::nullopt, V{"a", "-ia"}},
        {"tee -a a", std::nullopt, std::nullopt},
        {"tee a -i", V{"a"}, V{"a", "-i"}},
        {"tee -- a -a", V{"a", "-a"}, V{"a", "-a"}},
        // An option tee does not know, or a word an expansion may make one:
        // every file.
        {"tee a -x -a", V{"a"}, V{"a", "-x", "-a"}},
        {"tee a $O", V{"a", "$O"}, V{"a", "$O"}},
    };
    const auto read = [](const std::string& line, OptionOrder order) -> Texts {
        std::istringstream in(line);
        Words words;
        for (std::string w; in >> w;) words.push_back(w);
        const auto files = replaced_files(plain_program_words(words), order);
        if (!files) return std::nullopt;
        std::vector<std::string> out;
        for (const NamedFile& f : *files) out.push_back(words[f.word].substr(f.offset));
        return out;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(read(c.line, OptionOrder::Permute), c.permuted);
        EXPECT_EQ(read(c.line, OptionOrder::StopAtOperand), c.stopping);
    }
}

TEST(FileOperands, RemovalTable) {
    const Case cases[] = {
        // rm, rmdir and unlink: every word after them.
        {"rm -rf a b", V{"-rf", "a", "b"}},
        {"rmdir -p a", V{"-p", "a"}},
        {"unlink a", V{"a"}},
        // shred removes with -u or --remove, wherever it stands.
        {"shred -u a", V{"-u", "a"}},
        {"shred a -u", V{"a", "-u"}},
        {"shred --rem a", V{"--rem", "a"}},
        {"shred --remove=wipe a", V{"--remove=wipe", "a"}},
        {"shred -n1 -zu a", V{"-n1", "-zu", "a"}},
        {"shred a", std::nullopt},
        {"shred -n 1 a", std::nullopt},
        {"shred -nu a", std::nullopt},
        {"shred $Y a", V{"$Y", "a"}},
        // mv takes its sources away.
        {"mv a b", V{"a"}},
        {"mv a b c", V{"a", "b"}},
        {"mv -t d a b", V{"a", "b"}},
        {"mv -S x a b", V{"a"}},
        {"mv a b $Y", V{"a", "b", "$Y"}},
        {"cp a b", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(named(c.line, true), c.files);
    }
}

TEST(FileOperands, RedirectionsAreNoWordsOfTheProgram) {
    const Words words = {"cp", "a", "b", "2>", "/dev/null"};
    auto read = plain_program_words(words);
    read[3].redirection = read[4].redirection = true;
    EXPECT_EQ(replaced_files(read), (std::vector<NamedFile>{{2, 0}}));
    // A value the option takes stands after the redirection.
    const Words sorted = {"sort", "-o", ">log", "out", "in"};
    auto sort_read = plain_program_words(sorted);
    sort_read[2].redirection = true;
    EXPECT_EQ(replaced_files(sort_read), (std::vector<NamedFile>{{3, 0}}));
}

TEST(FileOperands, ProgramKeysAndTheTextsThatMayNameThem) {
    EXPECT_TRUE(is_file_program("unlink"));
    EXPECT_TRUE(is_file_program("tee"));
    EXPECT_FALSE(is_file_program("cat"));
    EXPECT_TRUE(is_removal_program("mv"));
    EXPECT_FALSE(is_removal_program("cp"));
    // A key in any letter case, or a quote or backslash that may join one.
    const auto may_name_file_program = [](std::string_view text) { return !file_program_marks(text).empty(); };
    EXPECT_TRUE(may_name_file_program("echo x | TEE log"));
    EXPECT_TRUE(may_name_file_program("d''d of=x"));
    EXPECT_TRUE(may_name_file_program("tr\\uncate -s0 x"));
    EXPECT_FALSE(may_name_file_program("echo hi; ls -la"));
}

// A long text is searched in one pass, a short one name by name: each piece
// of a long text holds the places the piece holds alone.
TEST(FileOperands, ALongTextHoldsThePlacesOfItsPieces) {
    const std::string_view pieces[] = {
        "echo x | TEE log; ",
        "d''d of=x ",
        "tr\\uncate -s0 x ",
        "RmDiR a; unxz b; xargs find -exec su -c ssh h ",
        "echo hi; ls -la ",
        "rm",
    };
    for (const std::string_view piece : pieces) {
        SCOPED_TRACE(piece);
        const std::vector<std::size_t> alone = file_program_marks(piece);
        std::string text;
        std::vector<std::size_t> expected;
        while (text.size() < 3 * 4096) {
            for (const std::size_t at : alone) expected.push_back(text.size() + at);
            text += piece;
        }
        EXPECT_EQ(file_program_marks(text), expected);
    }
}

}  // namespace
}  // namespace quor::programs
