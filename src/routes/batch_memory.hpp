#pragma once
// Memory held by parsed request batches, shared by every request. A batch
// takes room before it is read, as much as its body could need, and keeps
// what it really holds until its handler returns; requests that find no
// room wait their turn, in the order they came.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>

namespace routes {

class BatchMemory {
 public:
  // Room for one request's batch, given back when destroyed.
  class Hold {
   public:
    Hold(Hold&& other) noexcept;
    Hold& operator=(Hold&&) = delete;
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold();

    // Gives back what the batch turned out not to need.
    void shrink_to(std::uint64_t bytes);

   private:
    friend class BatchMemory;
    Hold(BatchMemory& memory, std::uint64_t bytes) : memory_(&memory), bytes_(bytes) {}
    BatchMemory* memory_;
    std::uint64_t bytes_;
  };

  BatchMemory(std::uint64_t limit, std::chrono::milliseconds wait) : limit_(limit), wait_(wait) {}

  // Room for `bytes`, waiting up to the wait given at construction for the
  // requests before it and for the room itself; nullopt when the time is up.
  // A request that needs more than the whole limit gets it once nothing else
  // is held. Blocks: only on the blocking pool.
  std::optional<Hold> take(std::uint64_t bytes);

  // Bytes held, and requests waiting for room; for tests and diagnostics.
  std::uint64_t held() const;
  std::size_t waiting() const;

 private:
  void give_back(std::uint64_t bytes);

  const std::uint64_t limit_;
  const std::chrono::milliseconds wait_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t held_ = 0;
  std::uint64_t next_ticket_ = 0;
  std::list<std::uint64_t> queue_;  // tickets of the waiting requests, oldest first
};

}  // namespace routes
