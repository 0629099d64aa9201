#include "app/core/growing_pool.hpp"

#include <algorithm>
#include <system_error>

namespace vensilor::core {

struct GrowingPool::State {
    PoolSize size;
    mutable std::mutex mutex;
    std::condition_variable work;
    std::condition_variable ended;
    std::deque<std::function<void()>> queue;
    std::vector<std::thread> running;
    // Threads that returned from `serve`, to be joined by whoever holds the lock next.
    std::vector<std::thread::id> finished;
    std::size_t idle = 0;
    bool ending = false;

    void join_finished()
    {
        for (auto const id : finished) {
            auto const thread
                = std::find_if(running.begin(), running.end(), [id](std::thread const& t) { return t.get_id() == id; });
            if (thread == running.end())
                continue;
            thread->join();
            running.erase(thread);
        }
        finished.clear();
    }
};

namespace {

// The pool whose thread this is, if any.
thread_local void const* t_serving = nullptr;

} // namespace

GrowingPool::GrowingPool(PoolSize size)
    : m_state(std::make_shared<State>())
{
    size.kept = std::max<std::size_t>(1, size.kept);
    size.most = std::max(size.kept, size.most);
    m_state->size = size;
    std::unique_lock lock(m_state->mutex);
    for (std::size_t i = 0; i < size.kept; ++i)
        start_thread(lock);
}

GrowingPool::~GrowingPool() { join(); }

void GrowingPool::start_thread(std::unique_lock<std::mutex>&)
{
    bool const kept = m_state->running.size() < m_state->size.kept;
    try {
        m_state->running.emplace_back(serve, m_state, kept);
    } catch (std::system_error const&) {
        // No thread to be had: the job waits for one of those running.
    }
}

void GrowingPool::serve(std::shared_ptr<State> state, bool kept)
{
    t_serving = state.get();
    std::unique_lock lock(state->mutex);
    while (true) {
        if (!state->queue.empty()) {
            auto job = std::move(state->queue.front());
            state->queue.pop_front();
            lock.unlock();
            job();
            // What the job captured goes before the thread takes the next one.
            job = nullptr;
            lock.lock();
            continue;
        }
        if (state->ending)
            break;
        ++state->idle;
        bool const woken = kept ? (state->work.wait(lock), true)
                                : state->work.wait_for(lock, state->size.idle_end) == std::cv_status::no_timeout;
        --state->idle;
        if (!woken && state->queue.empty() && !state->ending)
            break;
    }
    state->finished.push_back(std::this_thread::get_id());
    state->ended.notify_all();
}

void GrowingPool::post(std::function<void()> job)
{
    std::unique_lock lock(m_state->mutex);
    m_state->join_finished();
    m_state->queue.push_back(std::move(job));
    // Each idle thread takes one queued job; more jobs than that need threads of their own.
    m_state->work.notify_one();
    if (m_state->queue.size() > m_state->idle && m_state->running.size() < m_state->size.most)
        start_thread(lock);
}

bool GrowingPool::running_in_this_thread() const { return t_serving == m_state.get(); }

void GrowingPool::join()
{
    std::unique_lock lock(m_state->mutex);
    m_state->ending = true;
    m_state->work.notify_all();
    m_state->ended.wait(lock, [&] { return m_state->finished.size() == m_state->running.size(); });
    m_state->join_finished();
}

std::size_t GrowingPool::threads() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->running.size() - m_state->finished.size();
}

} // namespace vensilor::core
