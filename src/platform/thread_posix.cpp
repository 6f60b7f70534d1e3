/*
 * Starts detached pthreads. spawn_detached_thread moves the body to the heap and passes its
 * pointer to run_body, which takes it over and frees it when the body returns.
 */
#include <pthread.h>

#include <memory>

#include "platform/thread.hpp"

namespace quor::platform {

namespace {

void* run_body(void* arg) {
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
    (*body)();
    return nullptr;
}

}  // namespace

bool spawn_detached_thread(std::function<void()> body, std::size_t stack_bytes) {
    auto owned = std::make_unique<std::function<void()>>(std::move(body));
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attr, stack_bytes);
    pthread_t thread;
    const int rc = pthread_create(&thread, &attr, run_body, owned.get());
    pthread_attr_destroy(&attr);
    if (rc != 0) return false;
    // Ownership passes to run_body only once pthread_create has succeeded; on failure the
    // unique_ptr frees the body here.
    owned.release();
    return true;
}

}  // namespace quor::platform
