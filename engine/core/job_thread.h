#pragma once
// One worker thread running jobs in the order given, made with the first job. stop()
// joins it, after the jobs left (Finish) or dropping them (Drop); a later job starts it
// again. Destroying it stops it as its policy says.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace eng {

class JobThread {
public:
    enum class AtStop { Finish, Drop };
    explicit JobThread(AtStop policy) : policy_(policy) {}
    ~JobThread() { stop(); }
    JobThread(const JobThread&) = delete;
    JobThread& operator=(const JobThread&) = delete;

    void run(std::function<void()> job) {
        std::lock_guard<std::mutex> lock(m_);
        jobs_.push_back(std::move(job));
        if (!thread_.joinable()) {
            stopping_ = false;
            thread_ = std::thread([this] { loop(); });
        }
        cv_.notify_one();
    }
    void stop() {
        std::thread t;
        {
            std::lock_guard<std::mutex> lock(m_);
            stopping_ = true;
            t = std::move(thread_);
        }
        cv_.notify_one();
        if (t.joinable()) t.join();
        std::lock_guard<std::mutex> lock(m_);
        jobs_.clear();
    }
    // Whether the thread is there (from the first job until stop()).
    bool active() {
        std::lock_guard<std::mutex> lock(m_);
        return thread_.joinable();
    }

private:
    void loop() {
        std::unique_lock<std::mutex> lock(m_);
        while (true) {
            cv_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty() || (stopping_ && policy_ == AtStop::Drop)) return;
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            job();
            lock.lock();
        }
    }
    const AtStop policy_;
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace eng
