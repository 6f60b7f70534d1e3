/*
 * Checks Channel's two halves: a producer thread's 100 values arrive in send order, and a receive
 * after the producer ends reports Disconnected. A timed receive on an empty channel times out,
 * then returns a value once one is sent. Send returns false once the receiver is closed.
 */
#include <gtest/gtest.h>

#include <thread>

#include "base/channel.hpp"

namespace quor {
namespace {

using namespace std::chrono_literals;

TEST(Channel, ValuesInOrderThenDisconnect) {
    auto [tx, rx] = Channel<int>::make();
    std::thread producer([tx = std::move(tx)]() mutable {
        for (int i = 0; i < 100; ++i) tx.send(i);
    });
    std::optional<int> v;
    for (int i = 0; i < 100; ++i) {
        v.reset();
        ASSERT_EQ(rx.recv(v), RecvStatus::Value);
        EXPECT_EQ(*v, i);
    }
    // Joining waits for the thread, and with it the sender it was given, to finish before the
    // final receive expects Disconnected.
    producer.join();
    EXPECT_EQ(rx.recv(v), RecvStatus::Disconnected);
}

TEST(Channel, TimedReceiveTimesOut) {
    auto [tx, rx] = Channel<int>::make();
    std::optional<int> v;
    EXPECT_EQ(rx.recv_until(std::chrono::steady_clock::now() + 10ms, v), RecvStatus::Timeout);
    tx.send(7);
    EXPECT_EQ(rx.recv_until(std::chrono::steady_clock::now() + 10ms, v), RecvStatus::Value);
    EXPECT_EQ(*v, 7);
}

TEST(Channel, SendFailsOnceTheReceiverIsGone) {
    auto [tx, rx] = Channel<int>::make();
    EXPECT_TRUE(tx.send(1));
    rx.close();
    EXPECT_FALSE(tx.send(2));
}

}  // namespace
}  // namespace quor
