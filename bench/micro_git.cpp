// The repository-root query the hook makes for a `git clone` or a
// `git worktree add`, against `git rev-parse` started and reaped directly:
// the difference is what the supervisor adds around the child (noticing its
// end, draining its output).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "settings/services.hpp"

extern char** environ;

namespace {

const std::filesystem::path& scratch_repo() {
    static const std::filesystem::path repo = [] {
        char dir[] = "/tmp/quor-bench-git-XXXXXX";
        if (mkdtemp(dir) == nullptr) std::abort();
        const std::string init = std::string("git init -q '") + dir + "'";
        if (std::system(init.c_str()) != 0) std::abort();
        return std::filesystem::path(dir);
    }();
    return repo;
}

void BM_RepoRootQuery(benchmark::State& state) {
    const auto& repo = scratch_repo();
    for (auto _ : state) {
        auto root = quor::settings::repo_root_from_git_common_dir(repo);
        if (!root) state.SkipWithError(root.error().c_str());
        benchmark::DoNotOptimize(root);
    }
}
BENCHMARK(BM_RepoRootQuery)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GitRevParseAlone(benchmark::State& state) {
    const auto& repo = scratch_repo();
    char* argv[] = {const_cast<char*>("git"), const_cast<char*>("-C"), const_cast<char*>(repo.c_str()),
                    const_cast<char*>("rev-parse"), const_cast<char*>("--path-format=absolute"),
                    const_cast<char*>("--git-common-dir"), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    for (auto _ : state) {
        pid_t pid;
        if (posix_spawnp(&pid, "git", &actions, nullptr, argv, environ) != 0) state.SkipWithError("spawn");
        int status = 0;
        waitpid(pid, &status, 0);
    }
    posix_spawn_file_actions_destroy(&actions);
}
BENCHMARK(BM_GitRevParseAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
