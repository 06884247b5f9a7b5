#include "platform/Thread.h"

#include <cstdio>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

namespace pellion {

namespace {
thread_local Thread* currentThread = nullptr;
}

Thread::Thread(std::function<void()> body, size_t stackSize) : state_(std::make_shared<State>()) {
  state_->body = std::move(body);
  state_->owner = this;
  // The new thread owns a reference of its own from its first instruction.
  auto* running = new std::shared_ptr<State>(state_);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stackSize);
  int rc = pthread_create(&handle_, &attr, &Thread::Run, running);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete running;
    throw std::runtime_error(std::string("Cannot create thread: ") + std::strerror(rc));
  }
  joinable_ = true;
}

Thread::~Thread() {
  if (!joinable_)
    return;
  RequestTerminate();
  if (IsCurrent()) {
    currentThread = nullptr; // the body may go on, but this object is gone
    pthread_detach(handle_);
    return;
  }
  Join();
}

Thread* Thread::Current() {
  return currentThread;
}

void* Thread::Run(void* running) {
  std::shared_ptr<State> state = std::move(*static_cast<std::shared_ptr<State>*>(running));
  delete static_cast<std::shared_ptr<State>*>(running);
  // Set before the thread was created; the object lives until this body ends or is destroyed on
  // this very thread, which clears currentThread.
  currentThread = state->owner;
  state->runningId.store(std::this_thread::get_id());
  try {
    state->body();
  } catch (...) {
    // A body that throws ends its thread; the owner learns it through Failure().
    state->failure = std::current_exception();
  }
  currentThread = nullptr;
  state->finished.store(true);
  return nullptr;
}

std::exception_ptr Thread::Failure() const {
  return state_->finished.load() ? state_->failure : nullptr;
}

std::string Thread::FailureText() const {
  std::exception_ptr failure = Failure();
  if (!failure)
    return {};
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "unknown error";
  }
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
  return state_->runningId.load() == std::this_thread::get_id();
}

void Thread::RequestTerminate() {
  {
    std::lock_guard<std::mutex> lock(state_->waitMutex);
    state_->terminate.store(true);
  }
  state_->waitCondition.notify_all();
}

bool Thread::WaitForTerminate(std::chrono::milliseconds duration) {
  std::unique_lock<std::mutex> lock(state_->waitMutex);
  return state_->waitCondition.wait_for(lock, duration,
                                        [this] { return state_->terminate.load(); });
}

namespace {
void* RunDetached(void* body) {
  std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(body));
  try {
    (*owned)();
  } catch (const std::exception& error) {
    // Nobody waits for this thread: its bodies catch what they can report; this is the last word.
    std::fprintf(stderr, "A thread ended by an error: %s\n", error.what());
  } catch (...) {
    std::fprintf(stderr, "A thread ended by an unknown error\n");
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
