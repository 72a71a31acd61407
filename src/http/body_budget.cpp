/*
 * Keeps a shared tally of the bytes held by request bodies. Each BodyHold adds an Entry to the
 * budget's list on its first grow_to with a size above zero, raises that entry's held count as
 * bytes arrive, and on destruction removes the entry and gives back its bytes. When a grow would
 * pass the limit, stalled entries of other bodies that are still reading are cut off, largest
 * first, and their callbacks run under the budget's lock.
 */
#include "http/body_budget.hpp"

#include <algorithm>
#include <vector>

namespace http {

BodyBudget::BodyBudget(std::uint64_t limit, std::uint64_t progress_bytes, Clock::duration stall)
    : limit_(limit), progress_bytes_(std::max<std::uint64_t>(progress_bytes, 1)), stall_(stall) {}

std::uint64_t BodyBudget::used() const {
  std::lock_guard lock(mutex_);
  return used_;
}

void BodyBudget::cut_stalled(std::uint64_t needed, const Entry& asking, Clock::time_point now) {
  std::vector<Entry*> stalled;
  for (auto& entry : entries_) {
    if (&entry != &asking && entry.reading && !entry.cut_off && entry.held > 0 &&
        now - entry.moved > stall_) {
      stalled.push_back(&entry);
    }
  }
  std::sort(stalled.begin(), stalled.end(),
            [](const Entry* a, const Entry* b) { return a->held > b->held; });
  for (Entry* entry : stalled) {
    // Cutting stops as soon as there is room, so no more bodies lose their room than needed. The
    // caller re-checks afterwards, since every stalled body may be gone and the budget still
    // short.
    if (used_ + needed <= limit_) break;
    entry->cut_off = true;
    used_ -= entry->held;
    entry->held = 0;
    if (entry->cut) entry->cut();
  }
}

BodyHold::~BodyHold() {
  if (!entry_) return;
  std::lock_guard lock(budget_.mutex_);
  budget_.used_ -= (*entry_)->held;
  budget_.entries_.erase(*entry_);
}

void BodyHold::on_cut(std::function<void()> cut) {
  if (entry_) {
    std::lock_guard lock(budget_.mutex_);
    (*entry_)->cut = std::move(cut);
  } else {
    cut_ = std::move(cut);
  }
}

bool BodyHold::grow_to(std::uint64_t size) {
  if (size == 0) return true;
  const auto now = BodyBudget::Clock::now();
  std::lock_guard lock(budget_.mutex_);
  if (!entry_) {
    entry_ = budget_.entries_.insert(budget_.entries_.end(), BodyBudget::Entry{});
    (*entry_)->moved = now;
    (*entry_)->cut = std::move(cut_);
  }
  auto& entry = **entry_;
  if (entry.cut_off) return false;
  if (size > entry.held) {
    const std::uint64_t needed = size - entry.held;
    if (budget_.used_ + needed > budget_.limit_) budget_.cut_stalled(needed, entry, now);
    if (budget_.used_ + needed > budget_.limit_) return false;
    budget_.used_ += needed;
    entry.held = size;
  }
  // Movement is measured from the last mark, not the last call. For example, with progress_bytes
  // at 4096, growing from 0 to 5000 moves the mark to 5000. A later grow to 8000 adds only 3000
  // past that mark, so `moved` stays unchanged.
  if (size - entry.progress_mark >= budget_.progress_bytes_) {
    entry.progress_mark = size;
    entry.moved = now;
  }
  return true;
}

bool BodyHold::finish_reading() {
  if (!entry_) return true;
  std::lock_guard lock(budget_.mutex_);
  (*entry_)->reading = false;
  return !(*entry_)->cut_off;
}

}  // namespace http
