#include "BusThread.h"

#include <algorithm>

namespace kalo::busserver {

namespace {

// The abandoned flag of the job the calling thread runs, on the bus thread alone.
thread_local const std::atomic<bool>* runningJobAbandoned = nullptr;

}  // namespace

void CommandCost::took(std::chrono::nanoseconds duration) noexcept {
    const std::int64_t sample = std::max<std::int64_t>(duration.count(), 1);
    std::int64_t average = average_.load(std::memory_order_relaxed);
    std::int64_t next = 0;
    do next = average == 0 ? sample : average + (sample - average) / 8;
    while (!average_.compare_exchange_weak(average, next, std::memory_order_relaxed));
}

std::chrono::nanoseconds CommandCost::perCommand() const noexcept {
    const std::int64_t average = average_.load(std::memory_order_relaxed);
    return std::chrono::nanoseconds(average != 0 ? average : prior_);
}

std::chrono::milliseconds CommandCost::allowance(std::size_t commands) const noexcept {
    const auto cost = perCommand() * static_cast<std::int64_t>(commands) * 3;
    return std::chrono::ceil<std::chrono::milliseconds>(cost) + std::chrono::seconds(2);
}

BusThread::BusThread(Run run, std::function<void()> finished)
    : run_(std::move(run)), finished_(std::move(finished)) {
    thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
}

BusThread::~BusThread() {
    abandoned_ = true;
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
}

void BusThread::start(BusJob job) {
    abandoned_ = false;
    current_ = job;
    current_->body.clear();  // the loop keeps what it shows, the thread what it runs
    {
        std::lock_guard lock(mutex_);
        given_ = std::move(job);
    }
    wake_.notify_one();
}

std::optional<BusJob> BusThread::takeFinished() {
    std::optional<BusJob> job;
    {
        std::lock_guard lock(mutex_);
        job.swap(done_);
    }
    if (job) current_.reset();
    return job;
}

bool BusThread::abandoned() noexcept {
    return runningJobAbandoned != nullptr && runningJobAbandoned->load();
}

void BusThread::serve(std::stop_token stop) {
    runningJobAbandoned = &abandoned_;
    for (;;) {
        BusJob job;
        {
            std::unique_lock lock(mutex_);
            if (!wake_.wait(lock, stop, [this] { return given_.has_value(); })) return;
            job = std::move(*given_);
            given_.reset();
        }
        job.reply = run_(job.body, job.settings);
        {
            std::lock_guard lock(mutex_);
            done_ = std::move(job);
        }
        finished_();
    }
}

}  // namespace kalo::busserver
