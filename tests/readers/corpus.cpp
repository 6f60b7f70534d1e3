#include "readers/corpus.hpp"

#include "bashdiff/generator.hpp"
#include "helpers/shell_corpus.hpp"

namespace quor::readers {

namespace {

std::vector<std::string> make_corpus() {
    std::vector<std::string> texts = testing::totality_texts();
    for (auto& t : testing::table_texts(QUOR_SOURCE_DIR, {"rules", "guards", "hook", "e2e", "bashdiff"}))
        texts.push_back(std::move(t));
    // Every family, every shell, the later rounds too; a fixed machine so the
    // texts do not depend on what is installed here.
    bashdiff::Machine machine;
    machine.shells = {"sh", "bash", "dash", "ksh", "mksh", "zsh"};
    machine.busybox = true;
    for (const std::uint64_t seed : {1u, 2u}) {
        const bashdiff::Generator generator(seed, machine, true);
        for (std::size_t i = 0; i < 3000; ++i) texts.push_back(generator.make(i).command);
    }
    for (auto& t : testing::random_shell_texts(20261215, 40000, 40)) texts.push_back(std::move(t));
    for (auto& t : testing::random_shell_texts(7, 2000, 400)) texts.push_back(std::move(t));
    return texts;
}

}  // namespace

const std::vector<std::string>& corpus() {
    static const std::vector<std::string> texts = make_corpus();
    return texts;
}

}  // namespace quor::readers
