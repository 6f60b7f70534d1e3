// Windows back end of supervised child processes.
//
// A child is created suspended with CreateProcessW and an explicit handle
// list (PROC_THREAD_ATTRIBUTE_HANDLE_LIST): it inherits its three standard
// handles and nothing else, whatever other inheritable handles the program
// holds. Placing it in its job assigns it to a new job object with the
// kill-on-close limit and only then lets its first thread run, so that every
// process it starts is in the job from the start. A child that is never
// placed is terminated before it ran a single instruction.
//
// The program's ends of the standard-stream pipes are opened for overlapped
// I/O: a read waits for either its data or the pipe's cancellation event, a
// write waits under a time-out. Each pipe is a named pipe with a name of its
// own, one instance, reachable from this machine only; the child's end is an
// ordinary synchronous handle, as a child expects of an anonymous pipe.

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/env.hpp"
#include "platform/child_process.hpp"
#include "platform/windows_command_line.hpp"
#include "platform/windows_support.hpp"

namespace quor::platform {

namespace {

using Clock = std::chrono::steady_clock;
using win::Handle;

// How long an unplaced child is given to end after it was terminated.
constexpr DWORD kAbandonBoundMs = 5'000;
constexpr DWORD kPipeBuffer = 65536;
constexpr DWORD kJobObjectMsgActiveProcessZero = 4;
constexpr DWORD kJobObjectMsgNewProcess = 6;
constexpr DWORD kJobObjectMsgExitProcess = 7;
constexpr DWORD kJobObjectMsgAbnormalExitProcess = 8;

HANDLE as_handle(RawHandle raw) { return reinterpret_cast<HANDLE>(raw); }
RawHandle as_raw(HANDLE handle) { return reinterpret_cast<RawHandle>(handle); }

DWORD clamp_ms(std::chrono::milliseconds ms) {
    if (ms.count() <= 0) return 0;
    return static_cast<DWORD>(std::min<long long>(ms.count(), INFINITE - 1));
}

// One end of a new pipe for this program, the other for this program or a
// child. `server_inbound`: the server end (ours) reads.
struct PipeEnds {
    Handle server;  // overlapped, never inheritable
    Handle client;
};

std::expected<PipeEnds, OsError> make_named_pipe(bool server_inbound, bool client_inheritable,
                                                 bool client_overlapped) {
    static std::atomic<unsigned long> counter{0};
    const std::wstring name = L"\\\\.\\pipe\\quor-pipe-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                              std::to_wstring(counter.fetch_add(1)) + L"-" + std::to_wstring(::GetTickCount64());
    const DWORD open_mode =
        (server_inbound ? PIPE_ACCESS_INBOUND : PIPE_ACCESS_OUTBOUND) | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE;
    PipeEnds ends;
    ends.server.reset(::CreateNamedPipeW(name.c_str(), open_mode,
                                         PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                         kPipeBuffer, kPipeBuffer, 0, nullptr));
    if (!ends.server.valid()) return std::unexpected(win::last_error());
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, client_inheritable ? TRUE : FALSE};
    ends.client.reset(::CreateFileW(name.c_str(), server_inbound ? GENERIC_WRITE : GENERIC_READ, 0, &inherit,
                                    OPEN_EXISTING, client_overlapped ? FILE_FLAG_OVERLAPPED : 0, nullptr));
    if (!ends.client.valid()) return std::unexpected(win::last_error());
    return ends;
}

std::expected<Handle, OsError> make_event(bool manual_reset) {
    Handle event(::CreateEventW(nullptr, manual_reset ? TRUE : FALSE, FALSE, nullptr));
    if (!event.valid()) return std::unexpected(win::last_error());
    return event;
}

std::expected<Handle, OsError> open_nul(bool for_reading) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle nul(::CreateFileW(L"NUL", for_reading ? GENERIC_READ : GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             &inherit, OPEN_EXISTING, 0, nullptr));
    if (!nul.valid()) return std::unexpected(win::last_error());
    return nul;
}

bool holds_separator(std::string_view text) { return text.find_first_of("\\/:") != std::string_view::npos; }

bool is_file(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The names to try for a program: as written when it has an extension, and
// with ".exe" added.
std::vector<std::wstring> program_names(const std::wstring& program) {
    std::vector<std::wstring> names;
    const auto last_sep = program.find_last_of(L"\\/:");
    const auto dot = program.rfind(L'.');
    if (dot != std::wstring::npos && (last_sep == std::wstring::npos || dot > last_sep)) names.push_back(program);
    names.push_back(program + L".exe");
    return names;
}

std::wstring system_directory() {
    wchar_t buffer[MAX_PATH + 1];
    const UINT n = ::GetSystemDirectoryW(buffer, MAX_PATH + 1);
    if (n == 0 || n > MAX_PATH) return L"C:\\Windows\\System32";
    return std::wstring(buffer, n);
}

// The executable file that a request names. A name with a path is taken as
// it is (".exe" added when the file has no other extension). A bare name is
// looked up in the system folder first for the system's own shell (cmd),
// then on the search path of the request (its own PATH when it replaces the
// environment), never in the current folder.
std::expected<std::wstring, OsError> find_program(const ProcessRequest& request) {
    if (request.program.empty()) return std::unexpected(win::error_of(ERROR_FILE_NOT_FOUND));
    const std::wstring program = win::wide(request.program);
    if (holds_separator(request.program)) {
        for (const auto& name : program_names(program))
            if (is_file(name)) return name;
        return std::unexpected(win::error_of(ERROR_FILE_NOT_FOUND));
    }
    const std::string lower = ascii_lowercase(request.program);
    std::vector<std::wstring> dirs;
    if (lower == "cmd" || lower == "cmd.exe") dirs.push_back(system_directory());
    std::optional<std::string> search;
    if (request.env) {
        for (const auto& [name, value] : *request.env)
            if (ascii_iequals(name, "PATH")) search = value;
    } else {
        search = env_raw("PATH");
    }
    if (search) {
        std::string_view rest = *search;
        while (!rest.empty()) {
            const auto semi = rest.find(';');
            std::string_view dir = rest.substr(0, semi);
            rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
            if (dir.size() >= 2 && dir.front() == '"' && dir.back() == '"') dir = dir.substr(1, dir.size() - 2);
            if (dir.empty()) continue;
            std::filesystem::path as_path(win::wide(dir));
            if (!as_path.is_absolute()) continue;  // never relative to the current folder
            dirs.push_back(as_path.wstring());
        }
    }
    for (const auto& dir : dirs) {
        for (const auto& name : program_names(program)) {
            std::wstring candidate = dir;
            if (!candidate.empty() && candidate.back() != L'\\' && candidate.back() != L'/') candidate.push_back(L'\\');
            candidate += name;
            if (is_file(candidate)) return candidate;
        }
    }
    return std::unexpected(win::error_of(ERROR_FILE_NOT_FOUND));
}

// An inheritable copy of one of the program's own standard handles, or the
// NUL device when the program has none.
std::expected<Handle, OsError> inherited_std_handle(DWORD which, bool for_reading) {
    const HANDLE own = ::GetStdHandle(which);
    if (own == nullptr || own == INVALID_HANDLE_VALUE) return open_nul(for_reading);
    HANDLE copy = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), own, ::GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
        return open_nul(for_reading);
    return Handle(copy);
}

// The list of attributes of one CreateProcessW call, owning its storage.
class AttributeList {
   public:
    AttributeList() = default;
    AttributeList(const AttributeList&) = delete;
    AttributeList& operator=(const AttributeList&) = delete;
    ~AttributeList() {
        if (initialised_) ::DeleteProcThreadAttributeList(list());
    }

    std::expected<void, OsError> init_handle_list(std::vector<HANDLE> handles) {
        handles_ = std::move(handles);
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_.resize(size);
        if (!::InitializeProcThreadAttributeList(list(), 1, 0, &size)) return std::unexpected(win::last_error());
        initialised_ = true;
        if (!::UpdateProcThreadAttribute(list(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                         handles_.size() * sizeof(HANDLE), nullptr, nullptr))
            return std::unexpected(win::last_error());
        return {};
    }
    LPPROC_THREAD_ATTRIBUTE_LIST list() { return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data()); }

   private:
    std::vector<unsigned char> storage_;
    std::vector<HANDLE> handles_;
    bool initialised_ = false;
};

}  // namespace

// ---- shared states -----------------------------------------------------------

namespace detail {

struct CancelState {
    Handle cancelled;  // manual-reset: once set, every read fails
    Handle io_done;    // the reader's own overlapped-completion event
};

struct JobLink {
    Handle job;
};

struct ChildState {
    Handle process;
    Handle thread;  // the first thread, suspended until the child is placed
    DWORD pid = 0;
    bool placed = false;
    std::optional<PipeWriter> stdin_pipe;
    std::optional<PipeReader> stdout_pipe;
    std::optional<PipeReader> stderr_pipe;
};

}  // namespace detail

namespace {

std::expected<std::shared_ptr<detail::CancelState>, OsError> make_cancel_state() {
    auto state = std::make_shared<detail::CancelState>();
    auto cancelled = make_event(true);
    if (!cancelled) return std::unexpected(cancelled.error());
    auto io_done = make_event(true);
    if (!io_done) return std::unexpected(io_done.error());
    state->cancelled = std::move(*cancelled);
    state->io_done = std::move(*io_done);
    return state;
}

// Runs one overlapped operation on `handle` and waits for it: without limit
// (and for `cancel` when given), or until `bound`. A wait that ends before
// the operation is cancelled, and the operation's end awaited.
enum class IoEnd { Done, Cancelled, TimedOut };

template <typename Start>
std::expected<std::pair<IoEnd, DWORD>, OsError> overlapped_io(HANDLE handle, HANDLE event, HANDLE cancel,
                                                              DWORD bound_ms, Start start) {
    OVERLAPPED ov{};
    ov.hEvent = event;
    ::ResetEvent(event);
    DWORD transferred = 0;
    if (start(&ov)) {
        if (!::GetOverlappedResult(handle, &ov, &transferred, FALSE)) return std::unexpected(win::last_error());
        return std::pair{IoEnd::Done, transferred};
    }
    const DWORD error = ::GetLastError();
    if (error != ERROR_IO_PENDING) return std::unexpected(win::error_of(error));
    HANDLE waits[2] = {event, cancel};
    const DWORD count = cancel != nullptr ? 2 : 1;
    const DWORD woken = ::WaitForMultipleObjects(count, waits, FALSE, bound_ms);
    IoEnd end = IoEnd::Done;
    if (woken != WAIT_OBJECT_0) {
        end = woken == WAIT_TIMEOUT ? IoEnd::TimedOut : IoEnd::Cancelled;
        ::CancelIoEx(handle, &ov);
    }
    if (!::GetOverlappedResult(handle, &ov, &transferred, TRUE)) {
        const DWORD failed = ::GetLastError();
        if (failed == ERROR_OPERATION_ABORTED && end != IoEnd::Done) return std::pair{end, DWORD{0}};
        return std::unexpected(win::error_of(failed));
    }
    // The operation finished before the cancellation reached it.
    return std::pair{IoEnd::Done, transferred};
}

}  // namespace

// ---- pipes -------------------------------------------------------------------

void PipeReadCanceller::cancel() const {
    if (state_) ::SetEvent(state_->cancelled.get());
}

PipeReader::PipeReader(PipeReader&& other) noexcept : fd_(other.fd_), cancel_(std::move(other.cancel_)) {
    other.fd_ = kNoHandle;
}

PipeReader& PipeReader::operator=(PipeReader&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.fd_;
        cancel_ = std::move(other.cancel_);
        other.fd_ = kNoHandle;
    }
    return *this;
}

PipeReader::~PipeReader() { close(); }

void PipeReader::close() {
    if (fd_ != kNoHandle) ::CloseHandle(as_handle(fd_));
    fd_ = kNoHandle;
}

PipeReadCanceller PipeReader::canceller() const { return PipeReadCanceller(cancel_); }

std::expected<std::size_t, OsError> PipeReader::read(std::span<char> buffer) {
    if (fd_ == kNoHandle) return std::unexpected(win::error_of(ERROR_INVALID_HANDLE));
    if (::WaitForSingleObject(cancel_->cancelled.get(), 0) == WAIT_OBJECT_0)
        return std::unexpected(win::error_of(ERROR_OPERATION_ABORTED));
    const HANDLE handle = as_handle(fd_);
    const DWORD size = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
    auto result = overlapped_io(handle, cancel_->io_done.get(), cancel_->cancelled.get(), INFINITE,
                                [&](OVERLAPPED* ov) { return ::ReadFile(handle, buffer.data(), size, nullptr, ov); });
    if (!result) {
        // The writers have all closed: the end of the stream.
        if (result.error().code == ERROR_BROKEN_PIPE || result.error().code == ERROR_HANDLE_EOF) return 0;
        return std::unexpected(result.error());
    }
    if (result->first != IoEnd::Done) return std::unexpected(win::error_of(ERROR_OPERATION_ABORTED));
    return static_cast<std::size_t>(result->second);
}

PipeWriter::PipeWriter(PipeWriter&& other) noexcept : fd_(other.fd_) { other.fd_ = kNoHandle; }

PipeWriter& PipeWriter::operator=(PipeWriter&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.fd_;
        other.fd_ = kNoHandle;
    }
    return *this;
}

PipeWriter::~PipeWriter() { close(); }

void PipeWriter::close() {
    if (fd_ != kNoHandle) ::CloseHandle(as_handle(fd_));
    fd_ = kNoHandle;
}

namespace {

// Writes every byte; each write may wait until `next_deadline()`.
template <typename NextDeadline>
std::expected<void, OsError> write_with_deadlines(RawHandle raw, std::string_view bytes, NextDeadline next_deadline) {
    if (raw == kNoHandle) return std::unexpected(win::error_of(ERROR_INVALID_HANDLE));
    const HANDLE handle = as_handle(raw);
    auto event = make_event(true);
    if (!event) return std::unexpected(event.error());
    while (!bytes.empty()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(next_deadline() - Clock::now());
        if (left.count() <= 0) return std::unexpected(win::error_of(ERROR_TIMEOUT));
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), kPipeBuffer));
        auto result = overlapped_io(handle, event->get(), nullptr, clamp_ms(left),
                                    [&](OVERLAPPED* ov) { return ::WriteFile(handle, bytes.data(), chunk, nullptr, ov); });
        if (!result) return std::unexpected(result.error());
        bytes.remove_prefix(result->second);
        if (result->first == IoEnd::TimedOut && result->second == 0)
            return std::unexpected(win::error_of(ERROR_TIMEOUT));
    }
    return {};
}

}  // namespace

std::expected<void, OsError> PipeWriter::write_all(std::string_view bytes, std::chrono::milliseconds stall_limit) {
    // Every chunk that goes through starts the stall limit anew.
    return write_with_deadlines(fd_, bytes, [&] { return Clock::now() + stall_limit; });
}

std::expected<void, OsError> PipeWriter::write_all_until(std::string_view bytes, Clock::time_point deadline) {
    return write_with_deadlines(fd_, bytes, [&] { return deadline; });
}

std::expected<std::pair<PipeReader, PipeWriter>, OsError> create_pipe() {
    auto ends = make_named_pipe(true, false, true);
    if (!ends) return std::unexpected(ends.error());
    auto cancel = make_cancel_state();
    if (!cancel) return std::unexpected(cancel.error());
    return std::pair<PipeReader, PipeWriter>(PipeReader(as_raw(ends->server.release()), std::move(*cancel)),
                                             PipeWriter(as_raw(ends->client.release())));
}

// ---- child processes -----------------------------------------------------------

ChildProcess::ChildProcess(std::unique_ptr<detail::ChildState> state) : state_(std::move(state)) {}
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&&) noexcept = default;

ChildProcess::~ChildProcess() {
    if (!state_ || state_->placed) return;
    // Never placed in its job, so it never ran: end it before letting go.
    ::TerminateProcess(state_->process.get(), 1);
    ::WaitForSingleObject(state_->process.get(), kAbandonBoundMs);
}

std::uint32_t ChildProcess::id() const { return state_->pid; }

std::optional<PipeWriter> ChildProcess::take_stdin() {
    auto pipe = std::move(state_->stdin_pipe);
    state_->stdin_pipe.reset();
    return pipe;
}

std::optional<PipeReader> ChildProcess::take_stdout() {
    auto pipe = std::move(state_->stdout_pipe);
    state_->stdout_pipe.reset();
    return pipe;
}

std::optional<PipeReader> ChildProcess::take_stderr() {
    auto pipe = std::move(state_->stderr_pipe);
    state_->stderr_pipe.reset();
    return pipe;
}

namespace {

std::expected<std::optional<std::int32_t>, OsError> exit_code_after_wait(HANDLE process, DWORD waited) {
    if (waited == WAIT_TIMEOUT) return std::optional<std::int32_t>{};
    if (waited != WAIT_OBJECT_0) return std::unexpected(win::last_error());
    DWORD code = 0;
    if (!::GetExitCodeProcess(process, &code)) return std::unexpected(win::last_error());
    return std::optional<std::int32_t>(static_cast<std::int32_t>(code));
}

}  // namespace

std::expected<std::optional<std::int32_t>, OsError> ChildProcess::try_wait() {
    return exit_code_after_wait(state_->process.get(), ::WaitForSingleObject(state_->process.get(), 0));
}

std::expected<void, OsError> ChildProcess::terminate(std::int32_t exit_code) {
    if (::TerminateProcess(state_->process.get(), static_cast<UINT>(exit_code))) return {};
    const DWORD error = ::GetLastError();
    // Access is denied to a process that has ended or is ending.
    if (error == ERROR_ACCESS_DENIED) {
        DWORD code = 0;
        if (::GetExitCodeProcess(state_->process.get(), &code)) return {};
    }
    return std::unexpected(win::error_of(error));
}

std::expected<std::optional<std::int32_t>, OsError> ChildProcess::wait_for(std::chrono::milliseconds bound) {
    return exit_code_after_wait(state_->process.get(), ::WaitForSingleObject(state_->process.get(), clamp_ms(bound)));
}

// The watch holds a duplicate of the process handle (its value fits 32
// bits, as every kernel handle's).
namespace {
HANDLE watch_handle(int descriptor) { return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(descriptor)); }
}  // namespace

ExitWatch::ExitWatch(ExitWatch&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}

ExitWatch& ExitWatch::operator=(ExitWatch&& other) noexcept {
    if (this != &other) {
        if (descriptor_ != -1) ::CloseHandle(watch_handle(descriptor_));
        descriptor_ = std::exchange(other.descriptor_, -1);
    }
    return *this;
}

ExitWatch::~ExitWatch() {
    if (descriptor_ != -1) ::CloseHandle(watch_handle(descriptor_));
}

bool ExitWatch::wait(std::chrono::milliseconds bound) const {
    if (descriptor_ == -1) {
        std::this_thread::sleep_for(bound);
        return false;
    }
    const DWORD r = ::WaitForSingleObject(watch_handle(descriptor_), clamp_ms(bound));
    return r != WAIT_TIMEOUT;  // a failed wait lets the owner's check tell
}

ExitWatch ChildProcess::exit_watch() const {
    HANDLE copy = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), state_->process.get(), ::GetCurrentProcess(), &copy, SYNCHRONIZE,
                           FALSE, 0))
        return ExitWatch();
    return ExitWatch(static_cast<int>(reinterpret_cast<std::intptr_t>(copy)));
}

std::expected<ChildProcess, OsError> spawn_process(const ProcessRequest& request) {
    auto program = find_program(request);
    if (!program) return std::unexpected(program.error());
    std::wstring command_line = win::wide(build_windows_command_line(request));

    std::u16string block;
    if (request.env) {
        auto built = build_windows_environment_block(*request.env);
        if (!built) return std::unexpected(OsError{ERROR_INVALID_PARAMETER, built.error()});
        block = std::move(*built);
    }
    std::wstring cwd;
    if (request.cwd) cwd = request.cwd->wstring();

    auto state = std::make_unique<detail::ChildState>();
    Handle child_ends[3];
    const StdioMode modes[3] = {request.stdin_mode, request.stdout_mode, request.stderr_mode};
    const DWORD which[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (int i = 0; i < 3; ++i) {
        const bool reading = i == 0;
        if (modes[i] == StdioMode::Pipe) {
            // Ours reads the child's output and writes the child's input.
            auto ends = make_named_pipe(!reading, true, false);
            if (!ends) return std::unexpected(ends.error());
            child_ends[i] = std::move(ends->client);
            if (reading) {
                state->stdin_pipe.emplace(PipeWriter(as_raw(ends->server.release())));
            } else {
                auto cancel = make_cancel_state();
                if (!cancel) return std::unexpected(cancel.error());
                PipeReader reader(as_raw(ends->server.release()), std::move(*cancel));
                (i == 1 ? state->stdout_pipe : state->stderr_pipe).emplace(std::move(reader));
            }
        } else {
            auto handle = modes[i] == StdioMode::Null ? open_nul(reading) : inherited_std_handle(which[i], reading);
            if (!handle) return std::unexpected(handle.error());
            child_ends[i] = std::move(*handle);
        }
    }

    AttributeList attributes;
    if (auto made = attributes.init_handle_list({child_ends[0].get(), child_ends[1].get(), child_ends[2].get()});
        !made)
        return std::unexpected(made.error());
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = child_ends[0].get();
    startup.StartupInfo.hStdOutput = child_ends[1].get();
    startup.StartupInfo.hStdError = child_ends[2].get();
    startup.lpAttributeList = attributes.list();

    const DWORD flags =
        request.creation_flags | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED;
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(program->c_str(), command_line.data(), nullptr, nullptr, TRUE, flags,
                          request.env ? static_cast<void*>(block.data()) : nullptr,
                          request.cwd ? cwd.c_str() : nullptr, &startup.StartupInfo, &info))
        return std::unexpected(win::last_error());
    state->process.reset(info.hProcess);
    state->thread.reset(info.hThread);
    state->pid = info.dwProcessId;
    return ChildProcess(std::move(state));
}

std::expected<KillOnCloseJob, OsError> place_in_kill_on_close_job(ChildProcess& child) {
    if (!child.state_ || child.state_->placed) return std::unexpected(win::error_of(ERROR_INVALID_PARAMETER));
    auto link = std::make_shared<detail::JobLink>();
    link->job.reset(::CreateJobObjectW(nullptr, nullptr));
    if (!link->job.valid()) return std::unexpected(win::last_error());
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_BREAKAWAY_OK;
    if (!::SetInformationJobObject(link->job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits))
        return std::unexpected(win::last_error());
    if (!::AssignProcessToJobObject(link->job.get(), child.state_->process.get()))
        return std::unexpected(win::last_error());
    // From here on the job decides when the child ends.
    child.state_->placed = true;
    if (::ResumeThread(child.state_->thread.get()) == static_cast<DWORD>(-1)) {
        const OsError error = win::last_error();
        return std::unexpected(error);  // releasing the job ends the child
    }
    child.state_->thread.reset();
    KillOnCloseJob job;
    job.link_ = std::move(link);
    return job;
}

ProcessRequest native_shell_request(std::string_view text) { return windows_shell_request(text); }

bool has_console() { return ::GetConsoleCP() != 0; }

namespace {

// The names this program gives its threads (the system's thread
// descriptions are not available on every Windows this runs on).
thread_local std::optional<std::string> thread_name;

}  // namespace

std::optional<std::string> current_thread_name() { return thread_name; }

void set_current_thread_name(const std::string& name) { thread_name = name; }

std::expected<void, OsError> append_with_one_write(const std::filesystem::path& path, std::string_view bytes) {
    if (path.empty()) return std::unexpected(win::error_of(ERROR_PATH_NOT_FOUND));
    auto opened = win::open_disk_file(path, FILE_APPEND_DATA | SYNCHRONIZE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_ALWAYS);
    if (!opened) return std::unexpected(std::move(opened.error()));
    Handle file = std::move(*opened);
    DWORD written = 0;
    if (!::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr))
        return std::unexpected(win::last_error());
    if (written != bytes.size()) return std::unexpected(win::error_of(ERROR_WRITE_FAULT));
    return {};
}

// ---- job notifications -----------------------------------------------------------

struct JobEventPort::State {
    std::atomic<HANDLE> port{nullptr};
    ~State() {
        if (HANDLE p = port.exchange(nullptr)) ::CloseHandle(p);
    }
};

JobEventPort::JobEventPort(const KillOnCloseJob& job) {
    if (!job.link_) return;
    HANDLE port = ::CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
    if (port == nullptr) return;
    JOBOBJECT_ASSOCIATE_COMPLETION_PORT association{};
    association.CompletionKey = job.link_->job.get();
    association.CompletionPort = port;
    if (!::SetInformationJobObject(job.link_->job.get(), JobObjectAssociateCompletionPortInformation, &association,
                                   sizeof association)) {
        ::CloseHandle(port);
        return;
    }
    state_ = std::make_shared<State>();
    state_->port.store(port);
}

void JobEventPort::close() {
    if (!state_) return;
    if (HANDLE p = state_->port.exchange(nullptr)) ::CloseHandle(p);
}

std::optional<JobNotification> JobEventPort::next() {
    if (!state_) return std::nullopt;
    for (;;) {
        const HANDLE port = state_->port.load();
        if (port == nullptr) return std::nullopt;
        DWORD message = 0;
        ULONG_PTR key = 0;
        OVERLAPPED* overlapped = nullptr;
        if (!::GetQueuedCompletionStatus(port, &message, &key, &overlapped, INFINITE)) return std::nullopt;
        const auto pid = static_cast<std::uint32_t>(reinterpret_cast<ULONG_PTR>(overlapped));
        switch (message) {
            case kJobObjectMsgActiveProcessZero:
                return JobNotification{JobMessage::ActiveProcessZero, pid};
            case kJobObjectMsgNewProcess:
                return JobNotification{JobMessage::NewProcess, pid};
            case kJobObjectMsgExitProcess:
                return JobNotification{JobMessage::ExitProcess, pid};
            case kJobObjectMsgAbnormalExitProcess:
                return JobNotification{JobMessage::AbnormalExitProcess, pid};
            default:
                break;  // other notices (limits, time) are not reported
        }
    }
}

}  // namespace quor::platform
