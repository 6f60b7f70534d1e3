// The identity of the token user: its security identifier.
#include "platform/user_identity.hpp"
#include "platform/windows_support.hpp"

#include <vector>

namespace quor::platform {

// Windows has no numeric user id here, so this always gives 0.
std::uint32_t current_user_id() { return 0; }

std::expected<std::string, std::string> current_user_identity() {
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw))
        return std::unexpected("OpenProcessToken failed: " + win::last_error().display());
    win::Handle token(raw);
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    // The first call, with no buffer, only reports the size the TokenUser data needs; a size still
    // zero afterwards means that query failed.
    if (size == 0) return std::unexpected("GetTokenInformation failed: " + win::last_error().display());
    std::vector<unsigned char> buffer(size);
    if (!::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size))
        return std::unexpected("GetTokenInformation failed: " + win::last_error().display());
    // The SID pointer points into buffer, so it stays usable only while buffer lives.
    const PSID sid = reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid;
    if (!::IsValidSid(sid)) return std::unexpected(std::string("GetTokenInformation gave an invalid SID"));
    const DWORD length = ::GetLengthSid(sid);
    const auto* bytes = static_cast<const unsigned char*>(sid);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string identity = "windows-sid:";
    // Each SID byte becomes two lowercase hex digits, high half first: a byte 0x1f gives "1f".
    for (DWORD i = 0; i < length; ++i) {
        identity += kDigits[bytes[i] >> 4];
        identity += kDigits[bytes[i] & 0xf];
    }
    return identity;
}

}  // namespace quor::platform
