#include "sim/scheduler/Fiber.h"

#include <cxxabi.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#include <sanitizer/lsan_interface.h>
#endif
#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace zentrel::sim {
namespace {

// Room for the program's deepest thread; the sanitizers' frames are larger.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t kStackBytes = std::size_t{4} << 20;
#else
constexpr std::size_t kStackBytes = std::size_t{1} << 20;
#endif

[[noreturn]] void Fatal(const char* what) {
  std::fprintf(stderr, "fiber: %s\n", what);
  std::abort();
}

// The fiber a switch leaves, for the one it arrives at to learn its stack
// and to begin.
thread_local Fiber* leaving = nullptr;
thread_local Fiber* arriving = nullptr;

}  // namespace

// A stack from its own mapping, with an inaccessible page below it so that
// an overflow faults at once instead of writing over other memory.
struct Fiber::Stack {
  Stack() : guard(static_cast<std::size_t>(::sysconf(_SC_PAGESIZE))), size(kStackBytes + guard) {
    base = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (base == MAP_FAILED) Fatal("no memory for a stack");
    if (::mprotect(base, guard, PROT_NONE) != 0) Fatal("the stack's guard page cannot be set");
  }
  ~Stack() { ::munmap(base, size); }
  Stack(const Stack&) = delete;
  Stack& operator=(const Stack&) = delete;

  void* Bottom() const { return static_cast<char*>(base) + guard; }

  std::size_t guard;
  std::size_t size;
  void* base;
};

Fiber::Fiber() {
#if defined(__SANITIZE_THREAD__)
  tsanFiber_ = __tsan_get_current_fiber();
#endif
}

Fiber::Fiber(void (*entry)()) : stack_(std::make_unique<Stack>()), entry_(entry) {
  if (::getcontext(&context_) != 0) Fatal("getcontext failed");
  context_.uc_stack.ss_sp = stack_->Bottom();
  context_.uc_stack.ss_size = kStackBytes;
  context_.uc_link = nullptr;
  ::makecontext(&context_, &Fiber::Begin, 0);
  stackBottom_ = stack_->Bottom();
  stackSize_ = kStackBytes;
#if defined(__SANITIZE_THREAD__)
  tsanFiber_ = __tsan_create_fiber(0);
#endif
}

Fiber::~Fiber() {
#if defined(__SANITIZE_THREAD__)
  if (stack_ != nullptr) __tsan_destroy_fiber(tsanFiber_);
#endif
}

void Fiber::Switch(Fiber& from, Fiber& to) {
  Leave(from, to, false);
  if (::swapcontext(&from.context_, &to.context_) != 0) Fatal("swapcontext failed");
  Arrived();
}

void Fiber::SwitchForGood(Fiber& from, Fiber& to) {
  Leave(from, to, true);
  ::setcontext(&to.context_);
  Fatal("setcontext failed");
}

void Fiber::Abandon() {
#if defined(__SANITIZE_ADDRESS__)
  if (stack_ != nullptr) __lsan_register_root_region(stack_->Bottom(), kStackBytes);
#endif
}

void Fiber::Leave(Fiber& from, Fiber& to, bool forGood) {
  void* exceptions = abi::__cxa_get_globals();
  std::memcpy(&from.exceptions_, exceptions, sizeof(ExceptionState));
  std::memcpy(exceptions, &to.exceptions_, sizeof(ExceptionState));
  leaving = &from;
  arriving = &to;
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_start_switch_fiber(forGood ? nullptr : &from.asanFakeStack_, to.stackBottom_, to.stackSize_);
#else
  static_cast<void>(forGood);
#endif
#if defined(__SANITIZE_THREAD__)
  __tsan_switch_to_fiber(to.tsanFiber_, 0);
#endif
}

void Fiber::Arrived() {
#if defined(__SANITIZE_ADDRESS__)
  const void* fromBottom = nullptr;
  std::size_t fromSize = 0;
  __sanitizer_finish_switch_fiber(arriving->asanFakeStack_, &fromBottom, &fromSize);
  if (leaving->stackBottom_ == nullptr) {
    leaving->stackBottom_ = fromBottom;
    leaving->stackSize_ = fromSize;
  }
#endif
}

void Fiber::Begin() {
  Arrived();
  arriving->entry_();
  Fatal("a fiber's entry returned");
}

}  // namespace zentrel::sim
