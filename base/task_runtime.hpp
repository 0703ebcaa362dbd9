#pragma once
// The asynchronous runtime: one pool for tasks (the four task commands, each
// addition's run and its part tasks) and one pool for blocking work (every
// archive extraction). Both pools start on first use and are joined when the
// runtime is destroyed.

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

namespace orvane {

class TaskRuntime {
public:
    // Sizes of 0 pick defaults from the number of cores.
    explicit TaskRuntime(std::size_t task_threads = 0, std::size_t blocking_threads = 0);
    ~TaskRuntime();
    TaskRuntime(const TaskRuntime&) = delete;
    TaskRuntime& operator=(const TaskRuntime&) = delete;

    asio::thread_pool& tasks();
    asio::thread_pool& blocking();

    void spawn(std::function<void()> task) { asio::post(tasks(), std::move(task)); }
    void spawn_blocking(std::function<void()> work) { asio::post(blocking(), std::move(work)); }

    // Waits for all queued work to finish (tests and clean shutdown).
    void join();

private:
    void start();

    std::size_t task_threads_;
    std::size_t blocking_threads_;
    std::once_flag started_;
    std::unique_ptr<asio::thread_pool> tasks_;
    std::unique_ptr<asio::thread_pool> blocking_;
};

}  // namespace orvane
