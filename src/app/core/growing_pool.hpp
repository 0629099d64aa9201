#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Threads for work that spends its time waiting (on the web service, on the user, on the disk):
// a job never queues behind a waiting one while the pool may still grow. It keeps `kept`
// threads; a job that finds none idle starts one more, up to `most`; a thread beyond `kept`
// ends after `idle_end` without work.
namespace vensilor::core {

struct PoolSize {
    std::size_t kept = 1;
    std::size_t most = 512;
    std::chrono::milliseconds idle_end = std::chrono::seconds(10);
};

class GrowingPool {
public:
    explicit GrowingPool(PoolSize size);
    // Joins, as `join` does.
    ~GrowingPool();
    GrowingPool(GrowingPool const&) = delete;
    GrowingPool& operator=(GrowingPool const&) = delete;

    void post(std::function<void()> job);

    bool running_in_this_thread() const;

    // Runs what was posted, then ends and joins every thread.
    void join();

    // The threads now running, idle ones included.
    std::size_t threads() const;

private:
    struct State;
    void start_thread(std::unique_lock<std::mutex>& lock);
    static void serve(std::shared_ptr<State> state, bool kept);

    std::shared_ptr<State> m_state;
};

} // namespace vensilor::core
