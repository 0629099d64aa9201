/*
 * Runs a callable on a pthread of a chosen stack size and blocks until it ends, returning pthread
 * error numbers as values.
 */
#include "linux/stack_thread_linux.hpp"

#include <pthread.h>

namespace vensilor::platform::linux_desktop {
namespace {

void* run_work(void* work)
{
    (*static_cast<std::function<void()> const*>(work))();
    return nullptr;
}

} // namespace

std::optional<int> run_on_stack_thread(std::size_t stack_size, std::function<void()> const& work)
{
    pthread_attr_t attributes;
    if (int const error = pthread_attr_init(&attributes))
        return error;
    int error = pthread_attr_setstacksize(&attributes, stack_size);
    pthread_t thread{};
    // Passing the caller's callable by address is enough, because the join below outlasts its use.
    if (!error)
        error = pthread_create(&thread, &attributes, run_work, const_cast<std::function<void()>*>(&work));
    pthread_attr_destroy(&attributes);
    if (error)
        return error;
    pthread_join(thread, nullptr);
    return std::nullopt;
}

} // namespace vensilor::platform::linux_desktop
