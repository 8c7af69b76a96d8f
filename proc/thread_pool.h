// A minimal pool of one-shot workers: each added executor runs on its own thread when the
// pool holds more than one, or on the calling thread when it holds one. WaitFor joins them.
#pragma once

#include <memory>
#include <system_error>
#include <thread>
#include <vector>

namespace tessaly {

class TIEExecutor {
  public:
    virtual ~TIEExecutor() = default;
    virtual void Execute() = 0;
};

class TIEThreadPool {
  public:
    TIEThreadPool() = default;
    TIEThreadPool(const TIEThreadPool&) = delete;
    TIEThreadPool& operator=(const TIEThreadPool&) = delete;
    ~TIEThreadPool() { WaitFor(); }

    void Add(std::unique_ptr<TIEExecutor> Executor) { fExecutors.push_back(std::move(Executor)); }

    // Runs every executor and returns when all have finished; frees them.
    void WaitFor() {
        if (fExecutors.size() == 1) {
            fExecutors[0]->Execute();
        } else if (fExecutors.size() > 1) {
            std::vector<std::thread> threads;
            threads.reserve(fExecutors.size());
            for (auto& e : fExecutors) {
                // Without a thread to be had the work is done here instead.
                try {
                    threads.emplace_back([p = e.get()] { p->Execute(); });
                } catch (const std::system_error&) {
                    e->Execute();
                }
            }
            for (auto& t : threads) t.join();
        }
        fExecutors.clear();
    }

  private:
    std::vector<std::unique_ptr<TIEExecutor>> fExecutors;
};

}  // namespace tessaly
