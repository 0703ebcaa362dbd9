#include "base/task_runtime.hpp"

#include <algorithm>
#include <thread>

namespace orvane {

TaskRuntime::TaskRuntime(std::size_t task_threads, std::size_t blocking_threads)
    : task_threads_(task_threads), blocking_threads_(blocking_threads) {}

TaskRuntime::~TaskRuntime() { join(); }

void TaskRuntime::start() {
    std::call_once(started_, [this] {
        const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
        // Tasks mostly wait (network, the library lock), so keep a few more
        // than cores; blocking work is extraction, which may run one per part.
        tasks_ = std::make_unique<asio::thread_pool>(task_threads_ ? task_threads_ : std::max<std::size_t>(4, cores));
        blocking_ = std::make_unique<asio::thread_pool>(blocking_threads_ ? blocking_threads_ : std::max<std::size_t>(8, cores * 2));
    });
}

asio::thread_pool& TaskRuntime::tasks() {
    start();
    return *tasks_;
}

asio::thread_pool& TaskRuntime::blocking() {
    start();
    return *blocking_;
}

void TaskRuntime::join() {
    if (tasks_) tasks_->join();
    if (blocking_) blocking_->join();
}

}  // namespace orvane
