// The detached start on Windows: CreateProcessW with DETACHED_PROCESS,
// CREATE_NEW_PROCESS_GROUP and, when asked for, CREATE_BREAKAWAY_FROM_JOB
// (tried once more without it when the caller's job refuses), the three
// standard handles passed through the handle-list attribute alone.
#include <windows.h>
#include <io.h>
#include <userenv.h>

#include <vector>

#include "base/text.hpp"
#include "platform/detached_spawn.hpp"
#include "platform/windows_spawn_text.hpp"
#include "platform/windows_support.hpp"

namespace quor::platform {

namespace {

using win::Handle;

// Windows reads these texts as NUL-terminated, so an embedded NUL would silently shorten them; the
// callers refuse such input instead.
bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Copies each UTF-16 unit into one wchar_t, which is 16 bits on Windows, so the units pass
// unchanged.
std::wstring wide_of(const std::u16string& text) { return std::wstring(text.begin(), text.end()); }

// An inheritable handle on the NUL device.
std::expected<Handle, OsError> open_nul(bool for_writing) {
    // bInheritHandle TRUE makes the handle inheritable, which every entry of the handle list below
    // must be.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    Handle nul(::CreateFileW(L"NUL", nul_device_access(for_writing), FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!nul.valid()) return std::unexpected(win::last_error());
    return nul;
}

// The handle a standard output of the process gets: an inheritable copy of
// the caller's descriptor's handle, or the NUL device.
std::expected<Handle, OsError> output_handle(const DetachedOutput& output) {
    // A negative descriptor means the output is discarded, and the process writes to the NUL
    // device.
    if (output.descriptor < 0) return open_nul(true);
    // _get_osfhandle maps the C runtime descriptor to the Windows handle behind it, giving
    // INVALID_HANDLE_VALUE when the descriptor is not open.
    const auto own = reinterpret_cast<HANDLE>(::_get_osfhandle(output.descriptor));
    if (own == INVALID_HANDLE_VALUE) return std::unexpected(win::error_of(ERROR_INVALID_HANDLE));
    HANDLE copy = nullptr;
    // An inheritable duplicate with the same access is made, so the caller's own handle keeps its
    // inheritance setting.
    if (!::DuplicateHandle(::GetCurrentProcess(), own, ::GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
        return std::unexpected(win::last_error());
    return Handle(copy);
}

// The program's file: a name without a folder is searched on PATH (with
// ".exe" added when it has no extension), a path is taken as it is.
std::expected<std::wstring, SpawnError> resolve_program(const std::string& program) {
    const std::wstring name = win::wide(program);
    // A slash, backslash or colon makes the name a path that is used without search, for example
    // "bin\tool" or "C:tool".
    if (program.find_first_of("/\\:") != std::string::npos) return name;
    std::vector<wchar_t> found(MAX_PATH);
    for (;;) {
        const DWORD n = ::SearchPathW(nullptr, name.c_str(), L".exe", static_cast<DWORD>(found.size()), found.data(),
                                      nullptr);
        // On success n is the length without the NUL. When the buffer is too small, n is the size
        // needed including the NUL, which is at least found.size(). For example, a 300-character
        // result with 260 slots returns 301, the buffer grows to 302, and the next call returns
        // 300.
        if (n == 0) return std::unexpected(SpawnError::of_os(win::last_error()));
        if (n < found.size()) return std::wstring(found.data(), n);
        found.resize(n + 1);
    }
}

// Owns the storage of an attribute list with one handle-list attribute, together with the handle
// array it points into. The array must outlive CreateProcessW, and holding it in handles_ keeps it
// alive. Copying is deleted because the list points into its own storage.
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
        // This first call only reports the size needed for one attribute; it fails by design, so
        // its result is ignored.
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_.resize(size);
        if (!::InitializeProcThreadAttributeList(list(), 1, 0, &size)) return std::unexpected(win::last_error());
        // Set before the update, so the destructor deletes the list even when the update fails.
        initialised_ = true;
        // The attribute points at handles_.data() rather than copying it, so handles_ must not
        // change after this.
        if (!::UpdateProcThreadAttribute(list(), 0, kProcThreadAttributeHandleList, handles_.data(),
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

// The handle is closed only when windows_handle_needs_close says so. raw_ becomes kNone either
// way, so a second close does nothing.
void ProcessHandle::close() {
    if (raw_ != kNone && windows_handle_needs_close(static_cast<std::uintptr_t>(raw_)))
        ::CloseHandle(reinterpret_cast<HANDLE>(raw_));
    raw_ = kNone;
}

// Upper-cases ASCII letters only, so "Path" and "PATH" both give "PATH". Other bytes, including
// non-ASCII ones, stay as they are.
std::string environment_name_key(const std::string& name) {
    std::string key = name;
    for (char& c : key)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return key;
}

std::expected<DetachedProcess, SpawnError> spawn_detached(const DetachedRequest& request) {
    // Every text is checked before any handle is opened or any conversion of the environment is
    // made.
    if (holds_nul(request.program)) return std::unexpected(SpawnError::invalid_input("program name holds a NUL character"));
    for (const auto& arg : request.args)
        if (holds_nul(arg)) return std::unexpected(SpawnError::invalid_input("argument holds a NUL character"));
    auto program = resolve_program(request.program);
    if (!program) return std::unexpected(program.error());
    // The command line is built from the caller's program text, not from the resolved path.
    std::wstring command_line = win::wide(windows_spawn_command_line(request.program, request.args));

    std::optional<std::wstring> block;
    if (request.env) {
        for (const auto& [name, value] : *request.env)
            if (holds_nul(name) || holds_nul(value))
                return std::unexpected(SpawnError::invalid_input("environment holds a NUL character"));
        block = wide_of(environment_block(environment_map_of(*request.env)));
    }
    std::optional<std::wstring> cwd;
    if (request.cwd) cwd = request.cwd->native();

    // Standard input is always the NUL device, so the process reads nothing from the caller.
    auto in = open_nul(false);
    if (!in) return std::unexpected(SpawnError::of_os(in.error()));
    auto out = output_handle(request.out);
    if (!out) return std::unexpected(SpawnError::of_os(out.error()));
    auto err = output_handle(request.err);
    if (!err) return std::unexpected(SpawnError::of_os(err.error()));
    // With the handle-list attribute, only the listed handles are inherited, even though
    // bInheritHandles is TRUE below.
    std::vector<HANDLE> inherited{in->get(), out->get()};
    if (err->get() != out->get()) inherited.push_back(err->get());
    AttributeList attributes;
    if (auto made = attributes.init_handle_list(inherited); !made) return std::unexpected(SpawnError::of_os(made.error()));

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = kStartfUseStdHandles;
    startup.StartupInfo.hStdInput = in->get();
    startup.StartupInfo.hStdOutput = out->get();
    startup.StartupInfo.hStdError = err->get();
    startup.lpAttributeList = attributes.list();

    DWORD flags = detached_creation_flags(request.breakaway, block.has_value());
    PROCESS_INFORMATION info{};
    for (;;) {
        // The command line is passed as a writable buffer because CreateProcessW may modify it.
        if (::CreateProcessW(program->c_str(), command_line.data(), nullptr, nullptr, TRUE, flags,
                             block ? block->data() : nullptr, cwd ? cwd->c_str() : nullptr, &startup.StartupInfo,
                             &info))
            break;
        const DWORD error = ::GetLastError();
        // When retry_without_breakaway accepts the error, the breakaway bit is cleared and the
        // loop tries again without it; any other error is returned.
        if (retry_without_breakaway(flags, error)) {
            flags &= ~static_cast<DWORD>(CREATE_BREAKAWAY_FROM_JOB);
            continue;
        }
        return std::unexpected(SpawnError::of_os(win::error_of(error)));
    }
    ::CloseHandle(info.hThread);
    DetachedProcess started;
    // The process handle is stored as an integer in ProcessHandle, whose close() closes it.
    started.handle = ProcessHandle(reinterpret_cast<std::intptr_t>(info.hProcess));
    started.pid = info.dwProcessId;
    return started;
}

// Builds the environment of the current user's token rather than the one this process inherited,
// because CreateEnvironmentBlock is called with FALSE for inheritance.
std::expected<EnvPairs, OsError> default_user_environment() {
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE, &raw))
        return std::unexpected(win::last_error());
    Handle token(raw);
    void* block = nullptr;
    if (!::CreateEnvironmentBlock(&block, token.get(), FALSE)) return std::unexpected(win::last_error());
    const auto* units = static_cast<const char16_t*>(block);
    std::size_t length = 0;
    while (units[length] != u'\0' || units[length + 1] != u'\0') ++length;
    const auto pairs = parse_environment_block(std::u16string_view(units, length + 2));
    ::DestroyEnvironmentBlock(block);
    EnvPairs result;
    // Each UTF-16 name and value is converted to WTF-8, so unpaired surrogates survive the
    // conversion.
    for (const auto& [name, value] : pairs) result.emplace_back(utf16_to_wtf8(name), utf16_to_wtf8(value));
    return result;
}

}  // namespace quor::platform
