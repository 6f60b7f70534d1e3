// The detached spawner: the command, its environment and the daemon spawn.

#include "procsup/detached_spawner.hpp"

#include "platform/environment.hpp"

namespace quor::procsup {

SpawnCommand& SpawnCommand::arg(std::string value) {
    args_.push_back(std::move(value));
    return *this;
}

SpawnCommand& SpawnCommand::args(std::vector<std::string> values) {
    for (auto& value : values) args_.push_back(std::move(value));
    return *this;
}

// The change is stored under the platform's key of the name, so two spellings the platform treats
// as one name share one entry, which keeps the spelling of the last call.
SpawnCommand& SpawnCommand::env(std::string name, std::string value) {
    std::string key = platform::environment_name_key(name);
    changes_.insert_or_assign(std::move(key), EnvChange{std::move(name), std::move(value)});
    return *this;
}

SpawnCommand& SpawnCommand::env_remove(std::string name) {
    std::string key = platform::environment_name_key(name);
    // A removal is kept as a change with no value, replacing any earlier setting of the same name.
    changes_.insert_or_assign(std::move(key), EnvChange{std::move(name), std::nullopt});
    return *this;
}

SpawnCommand& SpawnCommand::current_dir(std::filesystem::path dir) {
    cwd_ = std::move(dir);
    return *this;
}

std::vector<SpawnCommand::EnvChange> SpawnCommand::collect_env_changes() const {
    std::vector<EnvChange> out;
    out.reserve(changes_.size());
    // Map order makes the result sorted by key, not by the order of the calls.
    for (const auto& [key, change] : changes_) out.push_back(change);
    return out;
}

std::expected<std::optional<platform::EnvPairs>, SpawnError> spawn_environment(const SpawnCommand& command,
                                                                               EnvironmentPolicy policy) {
    const auto changes = command.collect_env_changes();
    // This is checked before the policy switch, so Auto never takes the shortcut and always
    // reaches its error below.
    if (policy == EnvironmentPolicy::Inherit && changes.empty()) return std::nullopt;

    platform::EnvPairs base;
    switch (policy) {
        case EnvironmentPolicy::Auto:
            return std::unexpected(SpawnError::invalid_input(std::string(kAutoPolicyUnresolved)));
        case EnvironmentPolicy::Inherit:
            base = platform::environment_variables();
            break;
        case EnvironmentPolicy::UserDefault: {
            auto user = platform::default_user_environment();
            if (!user) return std::unexpected(SpawnError::of_os(user.error()));
            base = std::move(*user);
            break;
        }
        case EnvironmentPolicy::Empty:
            break;
    }

    // key -> (name as last written, value)
    std::map<std::string, std::pair<std::string, std::string>> merged;
    // Base entries whose names share a key collapse into one, and the later entry wins.
    for (auto& [name, value] : base) {
        std::string key = platform::environment_name_key(name);
        merged.insert_or_assign(std::move(key), std::pair{std::move(name), std::move(value)});
    }
    // Changes are applied after the whole base, so a change always wins over the base entry of its
    // key.
    for (const auto& [name, value] : changes) {
        std::string key = platform::environment_name_key(name);
        if (value)
            merged.insert_or_assign(std::move(key), std::pair{name, *value});
        else
            merged.erase(key);
    }
    platform::EnvPairs out;
    out.reserve(merged.size());
    // Example: a base of "Path"="a" on a platform that ignores case, plus a change setting "PATH"
    // to "b", gives the single entry "PATH"="b".
    for (auto& [key, entry] : merged) out.push_back(std::move(entry));
    return out;
}

std::expected<SpawnedProcess, SpawnError> spawn_with_stdio(const SpawnCommand& command, SpawnStdio out,
                                                           SpawnStdio err, EnvironmentPolicy policy, bool breakaway) {
    // An environment failure is returned before any request is built, so nothing is started.
    auto env = spawn_environment(command, policy);
    if (!env) return std::unexpected(env.error());
    platform::DetachedRequest request;
    request.program = command.program();
    request.args = command.arguments();
    request.env = std::move(*env);
    request.cwd = command.working_dir();
    request.out = out;
    request.err = err;
    request.breakaway = breakaway;
    auto started = platform::spawn_detached(request);
    if (!started) return std::unexpected(started.error());
    // The handle is moved into the result, and from here the caller owns it.
    return SpawnedProcess{std::move(started->handle), started->pid};
}

std::expected<SpawnedProcess, SpawnError> spawn_daemon_process(SpawnCommand command, EnvironmentPolicy policy) {
    // The command is taken by value, so this change never reaches the caller's own command.
    command.env(std::string(kIsDaemonVar), "1");
    if (policy == EnvironmentPolicy::Auto) policy = EnvironmentPolicy::UserDefault;
    return spawn_with_stdio(command, SpawnStdio::null(), SpawnStdio::null(), policy, true);
}

void close_handle(SpawnedProcess& process) { process.handle.close(); }

}  // namespace quor::procsup
