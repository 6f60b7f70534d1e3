/*
 * Reads and writes the session record as JSON and as debug text. One reader, built once, accepts
 * the record either as an object keyed by field name or as an array in the same field order.
 * serialize writes the keys in that order, and fmt_debug lists the fields in it too, so all three
 * agree. The kind enum has its own lowercase JSON names and capitalised debug names.
 */
#include "daemon/session_snapshot.hpp"

#include "daemon/record_text.hpp"

namespace quor::daemon {

std::string_view session_kind_json_text(SessionKind kind) {
    // Any kind other than Pty is written as "subprocess", matching the two names the reader
    // accepts.
    return kind == SessionKind::Pty ? "pty" : "subprocess";
}

std::string_view session_kind_debug_text(SessionKind kind) {
    return kind == SessionKind::Pty ? "Pty" : "Subprocess";
}

const JsonValueReader<SessionKind>& session_kind_reader() {
    // A function-local static, so the table is built on first use and shared by every later read.
    static const JsonValueReader<SessionKind> reader =
        json_unit_enum<SessionKind>({{"subprocess", SessionKind::Subprocess}, {"pty", SessionKind::Pty}});
    return reader;
}

std::string_view session_snapshot_expecting() { return "struct SessionSnapshot"; }

const JsonValueReader<SessionSnapshot>& session_snapshot_reader() {
    static const JsonValueReader<SessionSnapshot> reader = [] {
        // Absent from an object: required, or the default. In the array form
        // only positions 0, 1, 15 to 18 and 22 must be present.
        const auto R = JsonMissing::Required;
        const auto D = JsonMissing::Default;
        using S = SessionSnapshot;
        const auto opt_text = json_optional(json_string());
        const auto opt_u64 = json_optional(json_u64());
        // The field order fixes the array positions: id is 0, kind 1, daemon_pid 15, worker_pid
        // 16, worker_port 17, root_pid 18 and exit_code 22. root_pid and exit_code pass D and then
        // R, so they may be left out of an object but must fill their slots in an array.
        return JsonRecord<S>(std::string(session_snapshot_expecting()))
            .field("id", &S::id, json_string())
            .field("kind", &S::kind, session_kind_reader())
            .field("backend", &S::backend, opt_text, D)
            .field("launch_mode", &S::launch_mode, opt_text, D)
            .field("repo_root", &S::repo_root, opt_text, D)
            .field("command", &S::command, json_list(json_string()), D)
            .field("cwd", &S::cwd, opt_text, D)
            .field("name", &S::name, opt_text, D)
            .field("created_at", &S::created_at, opt_u64, D)
            .field("detachable", &S::detachable, json_bool(), D)
            .field("background", &S::background, json_bool(), D)
            .field("attachable", &S::attachable, json_bool(), D)
            .field("repeat_interval_secs", &S::repeat_interval_secs, opt_u64, D)
            .field("repeat_next_run_at", &S::repeat_next_run_at, opt_u64, D)
            .field("repeat_running", &S::repeat_running, json_bool(), D)
            .field("daemon_pid", &S::daemon_pid, json_u32())
            .field("worker_pid", &S::worker_pid, json_u32())
            .field("worker_port", &S::worker_port, json_u16())
            .field("root_pid", &S::root_pid, json_optional(json_u32()), D, R)
            .field("daemon_pid_start", &S::daemon_pid_start, json_u64(), D)
            .field("worker_pid_start", &S::worker_pid_start, json_u64(), D)
            .field("root_pid_start", &S::root_pid_start, json_u64(), D)
            .field("exit_code", &S::exit_code, json_optional(json_i32()), D, R)
            .field("exited_at", &S::exited_at, opt_u64, D)
            .field("ctrl_c", &S::ctrl_c, json_optional(ctrl_c_profile_reader()), D)
            .value_reader();
    }();
    return reader;
}

// Both readers share one table, so text and already-parsed content accept and reject the same
// records.
std::expected<SessionSnapshot, JsonReadError> read_session_snapshot_json(std::string_view text) {
    return read_json_text(text, session_snapshot_reader());
}

std::expected<SessionSnapshot, JsonReadError> read_session_snapshot_content(const JsonContent& value) {
    return read_json_content(value, session_snapshot_reader());
}

OrderedJson SessionSnapshot::serialize() const {
    // Keys are written in the same order as the reader's fields, so the output's order matches the
    // array positions above.
    OrderedJson out = OrderedJson::object();
    out["id"] = id;
    // kind is written as its lowercase JSON name, not as a number.
    out["kind"] = session_kind_json_text(kind);
    out["backend"] = json_or_null(backend);
    out["launch_mode"] = json_or_null(launch_mode);
    out["repo_root"] = json_or_null(repo_root);
    out["command"] = command;
    out["cwd"] = json_or_null(cwd);
    out["name"] = json_or_null(name);
    out["created_at"] = json_or_null(created_at);
    // The three flags and repeat_running are written as plain values; the reader defaults them
    // when they are missing.
    out["detachable"] = detachable;
    out["background"] = background;
    out["attachable"] = attachable;
    out["repeat_interval_secs"] = json_or_null(repeat_interval_secs);
    out["repeat_next_run_at"] = json_or_null(repeat_next_run_at);
    out["repeat_running"] = repeat_running;
    // The pid and port fields are always written and have no default in the reader, so every
    // written object carries them.
    out["daemon_pid"] = daemon_pid;
    out["worker_pid"] = worker_pid;
    out["worker_port"] = worker_port;
    out["root_pid"] = json_or_null(root_pid);
    out["daemon_pid_start"] = daemon_pid_start;
    out["worker_pid_start"] = worker_pid_start;
    out["root_pid_start"] = root_pid_start;
    out["exit_code"] = json_or_null(exit_code);
    out["exited_at"] = json_or_null(exited_at);
    // ctrl_c is the one key left out when absent instead of being written as null; the reader
    // defaults it when it is missing.
    if (ctrl_c) out["ctrl_c"] = ctrl_c->serialize();
    return out;
}

std::string SessionSnapshot::fmt_debug() const {
    // Fields follow the same order. Texts are quoted, optionals print as None or Some(x), and an
    // empty command prints as [].
    return DebugRecord("SessionSnapshot")
        .field("id", debug_text(id))
        .field("kind", std::string(session_kind_debug_text(kind)))
        .field("backend", debug_option(backend))
        .field("launch_mode", debug_option(launch_mode))
        .field("repo_root", debug_option(repo_root))
        .field("command", debug_list(command, [](const std::string& arg) { return debug_text(arg); }))
        .field("cwd", debug_option(cwd))
        .field("name", debug_option(name))
        .field("created_at", debug_option(created_at))
        .field("detachable", debug_bool(detachable))
        .field("background", debug_bool(background))
        .field("attachable", debug_bool(attachable))
        .field("repeat_interval_secs", debug_option(repeat_interval_secs))
        .field("repeat_next_run_at", debug_option(repeat_next_run_at))
        .field("repeat_running", debug_bool(repeat_running))
        .field("daemon_pid", debug_integer(daemon_pid))
        .field("worker_pid", debug_integer(worker_pid))
        .field("worker_port", debug_integer(worker_port))
        .field("root_pid", debug_option(root_pid))
        .field("daemon_pid_start", debug_integer(daemon_pid_start))
        .field("worker_pid_start", debug_integer(worker_pid_start))
        .field("root_pid_start", debug_integer(root_pid_start))
        .field("exit_code", debug_option(exit_code))
        .field("exited_at", debug_option(exited_at))
        .field("ctrl_c", debug_option(ctrl_c, [](const CtrlCProfile& p) { return p.fmt_debug(); }))
        .finish();
}

}  // namespace quor::daemon
