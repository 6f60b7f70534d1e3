#pragma once
// Support for the broker tests: the fake broker and its runtime folder
// (helpers/fake_broker_run.hpp), the daemon client's connect parameters, and
// `protoc` as the oracle for the wire bytes.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "helpers/fake_broker_run.hpp"
#include "helpers/process_checks.hpp"
#include "platform/runtime_dir.hpp"
#include "procsup/broker_client.hpp"

namespace quor::testing {

// The connect parameters the daemon client passes, with the given pipe.
inline procsup::BrokerConnectParams daemon_client_params(std::string broker_pipe_path) {
    procsup::BrokerConnectParams params;
    params.broker_pipe_path = std::move(broker_pipe_path);
    params.service_name = "quor";
    params.client_version = "2.8.1";
    params.expected_daemon_version = "2.8.1";
    params.package_name = "taskmote";
    params.package_version = "4.9.0";
    return params;
}

// Runs protoc on the broker schema: `mode` is "decode" or "encode", `type`
// a message of taskmote.broker.v1, `input` what protoc reads. Gives its
// standard output; a failure of protoc fails the test.
inline std::string run_protoc(const std::string& mode, const std::string& type, const std::string& input) {
    TempDir scratch;
    const auto in_path = scratch / "in";
    const auto out_path = scratch / "out";
    const auto err_path = scratch / "err";
    std::ofstream(in_path, std::ios::binary) << input;
    const std::string proto_dir = std::string(QUOR_SOURCE_DIR) + "/src/proto";
    const std::string command = "protoc --proto_path='" + proto_dir + "' --" + mode + "=taskmote.broker.v1." + type +
                                " taskmote_broker.proto < '" + in_path.string() + "' > '" + out_path.string() +
                                "' 2> '" + err_path.string() + "'";
    const int status = std::system(command.c_str());
    std::ifstream out(out_path, std::ios::binary), err(err_path);
    std::stringstream out_text, err_text;
    out_text << out.rdbuf();
    err_text << err.rdbuf();
    EXPECT_EQ(status, 0) << "protoc --" << mode << " " << type << " failed: " << err_text.str();
    return out_text.str();
}

inline std::string protoc_decode(const std::string& type, const std::string& bytes) {
    return run_protoc("decode", type, bytes);
}
inline std::string protoc_encode(const std::string& type, const std::string& text) {
    return run_protoc("encode", type, text);
}

}  // namespace quor::testing
