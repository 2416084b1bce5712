#pragma once

// Stand-ins for the memory benchmarks, which run everything on one io_context so that nothing
// but the measured work allocates.

#include <chrono>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "platform/main_thread.hpp"
#include "platform/scheduler.hpp"

namespace bench {

/// The "main thread" is the io_context's own thread.
class SameThread final : public inkwarden::MainThread {
public:
    explicit SameThread(boost::asio::io_context& io) : io_(io) {}
    void post(Job job) override { boost::asio::post(io_, std::move(job)); }
    bool isCurrent() const override { return true; }

private:
    boost::asio::io_context& io_;
};

/// Delayed jobs never run: no benchmark lasts until they fall due.
class NoScheduler final : public inkwarden::Scheduler {
public:
    void after(std::chrono::milliseconds, Job) override {}
};

}  // namespace bench
