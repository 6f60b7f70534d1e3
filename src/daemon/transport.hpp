#pragma once
// One request to the daemon and its one reply: through the per-user broker
// first (protocol buffers), else one line each way over loopback TCP.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "daemon/client_context.hpp"
#include "daemon/daemon_request.hpp"
#include "daemon/daemon_response.hpp"
#include "daemon/io_error.hpp"
#include "daemon/line_codec.hpp"
#include "platform/tcp_stream.hpp"
#include "procsup/broker_client.hpp"

namespace quor::daemon {

// The number under which the broker carries the daemon service's payloads.
inline constexpr std::uint32_t kDaemonPayloadProtocol = 31820;
// The broker pipe text used when the user's cannot be derived.
inline constexpr std::string_view kNoBrokerPipe = "quor-tm-no-broker";
// The longest reply line (its longest wait is the context's reply bound).
inline constexpr std::size_t kReplyLineCap = 16 * 1024 * 1024;

std::expected<DaemonResponse, IoError> daemon_round_trip(const std::filesystem::path& state_dir,
                                                         const DaemonRequest& request, const ClientContext& context);

// Encodes the request line and writes it whole.
std::expected<void, IoError> write_tcp_request(platform::TcpStream& stream, const DaemonRequest& request,
                                               WireMode mode, platform::TcpStream::Deadline deadline);

// The note for a refusal by the broker; none for every other error.
std::optional<std::string> broker_refusal_note(const procsup::BrokerConnectError& error);
void print_broker_refusal_note(const procsup::BrokerConnectError& error, const ClientContext& context);

// The broker connect parameters for a daemon whose own endpoint is
// `direct_endpoint`.
procsup::BrokerConnectParams daemon_broker_params(std::string broker_pipe_path, std::string direct_endpoint);

}  // namespace quor::daemon
