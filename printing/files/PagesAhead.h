#pragma once
// Page images made ahead of the drawing on worker threads: item i of a job is produced on some
// worker while the caller draws earlier ones, and handed out in order. At most `window` items
// wait made and untaken, so the memory held does not grow with the number of pages.
//
// Lifetime: the destructor stops the workers (an item being made is finished first) and joins
// them; items not taken are dropped. `produce` runs on the workers only, one item per call, with
// the index of the worker (each worker may keep its own state, such as an open document).
// Workers that cannot start (a thread limit) leave the work to those that did; when none did, Take
// makes each item on the caller's thread, as worker 0.

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "printing/canvas/PostScriptImage.h"

namespace pellion {

class TPagesAhead {
public:
  using TProduce = std::function<TPostScriptImage(size_t item, int worker)>;

  TPagesAhead(size_t count, int workers, TProduce produce);
  ~TPagesAhead();
  TPagesAhead(const TPagesAhead&) = delete;
  TPagesAhead& operator=(const TPagesAhead&) = delete;

  // Item `item` once made (items are taken in order, each once); rethrows what its making raised.
  TPostScriptImage Take(size_t item);

  // The workers worth starting on this machine beside the caller's thread (0: none), for items
  // made by helper processes (a core each).
  static int SpareWorkers();

private:
  struct TSlot {
    TPostScriptImage Image;
    std::exception_ptr Failure;
  };
  void Run(int worker);

  const size_t count_;
  const size_t window_;
  TProduce produce_;
  std::mutex lock_;
  std::condition_variable changed_;
  size_t next_ = 0;  // the next item a worker starts
  size_t taken_ = 0; // items the caller has taken
  std::map<size_t, TSlot> made_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

} // namespace pellion
