// A worker thread that runs a given function.
#pragma once

#include <functional>
#include <utility>

#include "ui/Thread.h"

namespace zentrel::testing {

class LambdaThread : public ui::Thread {
 public:
  explicit LambdaThread(std::function<void()> body) : body_(std::move(body)) {}

 protected:
  void Execute() override { body_(); }

 private:
  std::function<void()> body_;
};

}  // namespace zentrel::testing
