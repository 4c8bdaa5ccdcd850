// The stream's stages, each on a thread of its own.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

// One stage of the stream's pipeline: a thread of its own that does its
// work on items, in order, as the stage before hands them over.  Two items
// go back and forth between the two, so that memory holds a frame or two
// more, not a stream more.  A failure ends the stage's work (the items
// still handed over are passed back undone); the stage before learns of it
// when it asks for the next item, or when it finishes.  A thread that the
// system will not start is a std::system_error that says so.
template <class Item>
struct stage {
    std::function<void(Item&)> work;
    std::mutex lock;
    std::condition_variable changed;
    Item items[2];
    std::deque<Item*> queued;
    std::vector<Item*> free = {&items[0], &items[1]};
    bool no_more = false;
    std::exception_ptr failed;
    std::thread thread;

    explicit stage(std::function<void(Item&)> what) : work(std::move(what))
    {
        try {
            thread = std::thread([this] { run(); });
        } catch (const std::system_error& e) {
            throw std::system_error(e.code(), "cannot start a thread");
        }
    }
    stage(const stage&) = delete;
    stage& operator=(const stage&) = delete;
    ~stage()
    {
        if (thread.joinable())
            finish_quietly();
    }

    void run()
    {
        std::unique_lock<std::mutex> held(lock);
        for (;;) {
            changed.wait(held, [this] { return !queued.empty() || no_more; });
            if (queued.empty())
                return;
            Item* item = queued.front();
            queued.pop_front();
            const bool working = !failed;
            held.unlock();
            std::exception_ptr fault;
            if (working) {
                try {
                    work(*item);
                } catch (...) {
                    fault = std::current_exception();
                }
            }
            held.lock();
            if (fault)
                failed = fault;
            free.push_back(item);
            changed.notify_all();
        }
    }

    // An item to fill for the stage; throws the failure that ended its work.
    Item& next()
    {
        std::unique_lock<std::mutex> held(lock);
        changed.wait(held, [this] { return !free.empty() || failed; });
        if (failed)
            std::rethrow_exception(failed);
        Item* item = free.back();
        free.pop_back();
        return *item;
    }

    void hand_over(Item& item)
    {
        const std::lock_guard<std::mutex> held(lock);
        queued.push_back(&item);
        changed.notify_all();
    }

    void finish_quietly()
    {
        {
            const std::lock_guard<std::mutex> held(lock);
            no_more = true;
            changed.notify_all();
        }
        thread.join();
    }

    // Waits for the work on every item handed over; throws the failure
    // that ended it.
    void finish()
    {
        finish_quietly();
        if (failed)
            std::rethrow_exception(failed);
    }
};
