#include "platform/Thread.h"

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

namespace pellion {

Thread::Thread(std::function<void()> body, size_t stackSize) : body_(std::move(body)) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stackSize);
  int rc = pthread_create(&handle_, &attr, &Thread::Run, this);
  pthread_attr_destroy(&attr);
  if (rc != 0)
    throw std::runtime_error(std::string("Cannot create thread: ") + std::strerror(rc));
  joinable_ = true;
}

Thread::~Thread() {
  if (joinable_) {
    RequestTerminate();
    Join();
  }
}

void* Thread::Run(void* self) {
  auto* thread = static_cast<Thread*>(self);
  thread->runningId_.store(std::this_thread::get_id());
  try {
    thread->body_();
  } catch (...) {
    // A body that throws ends its thread; the owner learns it through Finished().
  }
  thread->finished_.store(true);
  return nullptr;
}

void Thread::Join() {
  if (!joinable_)
    return;
  if (IsCurrent())
    throw std::logic_error("A thread cannot join itself");
  pthread_join(handle_, nullptr);
  joinable_ = false;
}

bool Thread::IsCurrent() const {
  return runningId_.load() == std::this_thread::get_id();
}

void Thread::RequestTerminate() {
  {
    std::lock_guard<std::mutex> lock(waitMutex_);
    terminate_.store(true);
  }
  waitCondition_.notify_all();
}

bool Thread::WaitForTerminate(std::chrono::milliseconds duration) {
  std::unique_lock<std::mutex> lock(waitMutex_);
  return waitCondition_.wait_for(lock, duration, [this] { return terminate_.load(); });
}

namespace {
void* RunDetached(void* body) {
  std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(body));
  try {
    (*owned)();
  } catch (...) {
    // Nobody waits for this thread: it ends quietly.
  }
  return nullptr;
}
} // namespace

void StartDetachedThread(std::function<void()> body, size_t stackSize) {
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stackSize);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t handle;
  int rc = pthread_create(&handle, &attr, &RunDetached, owned.get());
  pthread_attr_destroy(&attr);
  if (rc != 0)
    throw std::runtime_error(std::string("Cannot create thread: ") + std::strerror(rc));
  owned.release();
}

} // namespace pellion
