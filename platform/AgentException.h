#pragma once
// Base of the agent's exceptions: carries the call stack of the place that made it, which the
// report of an unhandled exception prints (C++ exceptions carry none of their own).

#include <stdexcept>
#include <string>
#include <vector>

namespace pellion {

class EAgent : public std::runtime_error {
public:
  explicit EAgent(const std::string& message);
  // The class name shown in reports ("EPrinter", ...); derived classes override it.
  virtual const char* ClassName() const { return "EAgent"; }
  // Return addresses, innermost first; the first is where the exception was made.
  const std::vector<void*>& Frames() const { return frames_; }

private:
  std::vector<void*> frames_;
};

// Declares an exception class with its report name in one line.
#define PELLION_EXCEPTION(Name, Base)                                                              \
  class Name : public Base {                                                                       \
  public:                                                                                          \
    using Base::Base;                                                                              \
    const char* ClassName() const override { return #Name; }                                       \
  }

// The call stack here, innermost first, without this function's own frame.
std::vector<void*> CaptureStack(int skip = 0);

} // namespace pellion
